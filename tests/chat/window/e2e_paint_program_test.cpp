// The real ZelkPaint program under a virtual X display, driven with xdotool and
// checked through screenshots:
// - a new image through the file menu and one stroke with the mouse: the pixels
//   under the stroke changed, those away from it did not;
// - the first-start layout at 1280 x 800 and 1920 x 1080 shows the colour wheel,
//   the brush size and opacity sliders, the brush list and room for five layer
//   rows without any dragging, and at 1280 x 800 the brush panel scrolls;
// - at 1280 x 800 the wheel over the brush panel scrolls it to its end and back
//   without changing a brush parameter on the way (none of its controls was clicked),
//   and a wheel gesture that began scrolling it (over a slider that passes the
//   wheel on) goes on doing so, down and back up, when a drop-down the user
//   clicked before slides under the pointer;
// - at scale 1 and 2: after the layer's blend-mode box was used (and closed with
//   Esc), Space held over the canvas drags the view and leaves the blend mode as
//   it was; a one-pixel line stays one device pixel wide, with the same pixels,
//   on a fresh view and after that drag, navigator clicks and window resizes;
//   keypad 1 sets the zoom back to 100 %.
// Skipped only where Xvfb, xdotool or ImageMagick's import is not installed; the
// program must still run at each test's end. With ZK_E2E_SCREENSHOT=<file>
// the screen after the stroke is kept; a failing test leaves the screen beside
// the build (tests/failure_shot.h). Stopped with SIGTERM, the program saves its
// settings.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "e2e_screen.h"
#include "failure_shot.h"
#include "framework/qt_app.h"
#include "program_folder.h"
#include "virtual_display.h"

using zk_e2e::check_keypad_zoom_100;
using zk_e2e::check_space_drag_and_thin_line;
using zk_e2e::longest_white_run;
using zk_e2e::program_driver;
using zk_test::poll_until;

namespace {

#ifdef ZK_PAINT_PROGRAM
// The program in a folder of its own (its settings, key file and cursors land
// there), with copies of the resource folders it reads from the build,
// started on a display of its own and sized to fill the screen (there is no
// window manager).
class PaintProgram {
public:
    // Empty when it runs; otherwise why not (skip tells a test to skip).
    QString start(QSize screen = QSize(1024, 768), int scale = 1)
    {
        zk_test::qt_app();
        if (!QFileInfo(import).isExecutable()) {
            skip = true;
            return QStringLiteral("ImageMagick's import is not installed: the test needs it for its screenshots");
        }
        if (!dir.isValid())
            return QStringLiteral("no temporary folder");
        if (!zk_test::make_program_folder(dir.path(), QStringLiteral(ZK_PAINT_PROGRAM),
                                          {"files", "icon", "brush_bitmap", "texture"}))
            return QStringLiteral("the program folder could not be made");
        const QString program = dir.path() + QLatin1Char('/') + QFileInfo(QStringLiteral(ZK_PAINT_PROGRAM)).fileName();
        started = zk_test::start_on_display(proc, program, dir.path(), {"--class", "^ZelkPaint$"}, screen, scale);
        if (!started.skip.isEmpty()) {
            skip = true;
            return started.skip;
        }
        if (!started.failure.isEmpty())
            return started.failure;
        window = started.window;
        xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        xdo({"windowmove", "--sync", window, "0", "0"});
        if (!resize(screen))
            return QStringLiteral("the window could not be sized to the screen");
        if (!zk_test::focus_window(*started.display, window))
            return QStringLiteral("the window did not take the keyboard");
        return QString();
    }
    // The program must still run when the test is done with it.
    ~PaintProgram() { EXPECT_TRUE(zk_test::end_program(proc)); }

    void xdo(const QStringList& args) const { started.display->run(xdotool, args); }
    // The window's size in screen pixels; waits until it holds.
    bool resize(QSize size)
    {
        const QString w = QString::number(size.width()), h = QString::number(size.height());
        xdo({"windowsize", "--sync", window, w, h});
        window_size = size;
        return poll_until(
            [&] {
                return started.display->run(xdotool, {"getwindowgeometry", window}).contains(w + "x" + h);
            },
            5000);
    }
    // The screen where the window lies (at the top left corner); null once the
    // program ended (the screen shows no window of it then).
    QImage shot(const QString& name = QStringLiteral("shot.bmp"))
    {
        if (!zk_test::still_runs(proc))
            return QImage();
        const QString file = dir.path() + QLatin1Char('/') + name;
        return zk_test::take_shot(*started.display, QStringLiteral("root"), file)
            .copy(QRect(QPoint(0, 0), window_size));
    }
    // A new image through the file menu; its white area across the middle row of
    // the window (first column, length), or length 0 when none showed.
    std::pair<int, int> new_image(QImage* seen = nullptr)
    {
        // Return once the file menu shows: its first entry.
        if (zk_test::keys_through_window(*started.display, {"alt+f"}, {"Return"}, 20000).isEmpty()) {
            std::cerr << "the file menu did not show\n";
            return {0, 0};
        }
        QImage img;
        std::pair<int, int> run;
        poll_until(
            [&] {
                img = shot();
                run = img.isNull() ? std::pair<int, int>{0, 0} : longest_white_run(img, img.height() / 2);
                return run.second >= 200;
            },
            20000);
        if (seen)
            *seen = img;
        return run.second >= 200 ? run : std::pair<int, int>{0, 0};
    }

    // The left dock column (the brush panel's controls show every parameter of
    // the brush in use), seen with the pointer parked over the empty middle,
    // once the program has drawn what came before.
    QImage left_column()
    {
        xdo({"mousemove", "--sync", "640", "400"});
        return zk_e2e::settled_shot([&] { return column_now(); });
    }
    // The same column as it shows now.
    QImage column_now()
    {
        const QImage img = shot();
        return img.copy(0, 0, img.width() / 3, img.height());
    }

    const QString import = QStringLiteral("/usr/bin/import");
    QTemporaryDir dir;
    QProcess proc;
    zk_test::program_on_display started;
    QString window;
    QSize window_size;
    QString xdotool;
    bool skip = false;
};

#define START_OR_SKIP(program, ...)                                                                                    \
    do {                                                                                                               \
        const QString why = (program).start(__VA_ARGS__);                                                              \
        if ((program).skip)                                                                                            \
            GTEST_SKIP() << why.toStdString();                                                                         \
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();                                                               \
    } while (0)

#endif

} // namespace

TEST(PaintProgram, NewImageThenAMouseStrokeChangesOnlyThePixelsUnderIt)
{
#ifndef ZK_PAINT_PROGRAM
    GTEST_SKIP() << "the program ZelkPaint is not part of this build";
#else
    PaintProgram paint;
    START_OR_SKIP(paint);

    QImage before;
    const std::pair<int, int> run = paint.new_image(&before);
    ASSERT_GT(run.second, 0) << "no new image showed up";
    const int y = before.height() / 2;
    const int x0 = run.first + run.second / 4;
    const int x1 = run.first + run.second * 3 / 4;

    // A stroke from x0 to x1 on row y, in small steps.
    QStringList stroke = {"mousemove", "--sync", QString::number(x0), QString::number(y), "mousedown", "1"};
    for (int px = x0; px <= x1; px += 8)
        stroke << "sleep"
               << "0.01"
               << "mousemove" << QString::number(px) << QString::number(y);
    stroke << "mouseup"
           << "1"
           << "mousemove"
           << "1020"
           << "760";
    paint.xdo(stroke);
    // Under the stroke (its ends left out): painted, once the program shows it.
    int under = 0, changed = 0;
    auto painted = [&](const QImage& after) {
        under = changed = 0;
        for (int px = x0 + 8; px <= x1 - 8; px += 4, ++under)
            changed += after.size() == before.size() && after.pixel(px, y) != before.pixel(px, y);
        return changed >= under * 9 / 10;
    };
    poll_until([&] { return painted(paint.shot(QStringLiteral("after.bmp"))); }, 15000);
    const QImage after = zk_e2e::settled_shot([&] { return paint.shot(QStringLiteral("after.bmp")); });
    ASSERT_FALSE(after.isNull());
    ASSERT_EQ(after.size(), before.size());
    if (const QByteArray keep = qgetenv("ZK_E2E_SCREENSHOT"); !keep.isEmpty())
        after.save(QString::fromLocal8Bit(keep));
    EXPECT_TRUE(painted(after)) << changed << " of " << under << " pixels under the stroke changed";
    // Away from it, above and below on the picture: untouched.
    int away = 0;
    for (int py : {y - 120, y - 60, y + 60, y + 120})
        for (int px = x0; px <= x1; px += 2)
            away += after.pixel(px, py) != before.pixel(px, py);
    EXPECT_EQ(away, 0) << away << " pixels away from the stroke changed";

    // Stopped from outside, the program still saves its window settings.
    ASSERT_TRUE(zk_test::ask_to_end(paint.proc));
    QSettings ini(paint.dir.path() + QStringLiteral("/.ini"), QSettings::IniFormat);
    EXPECT_FALSE(ini.value("ZelkPaint/windowState").toByteArray().isEmpty());
#endif
}

TEST(PaintProgram, FirstStartLayoutShowsTheToolsAtBothScreenSizes)
{
#ifndef ZK_PAINT_PROGRAM
    GTEST_SKIP() << "the program ZelkPaint is not part of this build";
#else
    for (const QSize screen : {QSize(1280, 800), QSize(1920, 1080)}) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(screen.width()).arg(screen.height()).toStdString());
        PaintProgram paint;
        START_OR_SKIP(paint, screen);
        QImage img;
        ASSERT_GT(paint.new_image(&img).second, 0) << "no new image showed up";
        // The docks may still be laid out: the screen is read again until all show.
        QStringList failures;
        poll_until(
            [&] {
                img = paint.shot();
                failures = zk_e2e::first_start_failures(img);
                return failures.isEmpty();
            },
            10000);
        EXPECT_TRUE(failures.isEmpty()) << failures.join("; ").toStdString();
        if (!failures.isEmpty())
            img.save(zk_test::failure_shot_path(QStringLiteral("layout-%1").arg(screen.width())));
        if (screen.height() == 800) {
            EXPECT_TRUE(
                zk_e2e::brush_panel_scrolls([&](const QStringList& a) { paint.xdo(a); }, [&] { return paint.shot(); }))
                << "the brush panel does not scroll";
        }
    }
#endif
}

TEST(PaintProgram, TheWheelOverTheBrushPanelScrollsItAndChangesNoBrushParameter)
{
#ifndef ZK_PAINT_PROGRAM
    GTEST_SKIP() << "the program ZelkPaint is not part of this build";
#else
    PaintProgram paint;
    START_OR_SKIP(paint, QSize(1280, 800));
    auto left_column = [&] { return paint.left_column(); };
    auto column_now = [&] { return paint.column_now(); };
    auto wheel = [&](int notches, const char* button) {
        paint.xdo({"mousemove", "--sync", "120", "640", "click", "--repeat", QString::number(notches), "--delay", "40",
                   button});
    };
    const QImage top = left_column();
    ASSERT_FALSE(top.isNull());
    ASSERT_GE(zk_e2e::find_brush_sliders(top).left, 0) << "the brush panel does not show";

    // Ten notches down over the panel, then on to its end.
    wheel(10, "5");
    EXPECT_TRUE(poll_until([&] { return column_now() != top; }, 10000)) << "ten notches did not scroll the brush panel";
    wheel(40, "5");
    const QImage end = left_column();
    wheel(5, "5");
    EXPECT_EQ(left_column(), end) << "the brush panel did not reach its end";

    // Back to the top: every control shows what it showed before.
    wheel(60, "4");
    poll_until([&] { return left_column() == top; }, 10000);
    const QImage back = left_column();
    EXPECT_EQ(back, top) << "the wheel changed what the brush panel shows";
    if (back != top) {
        top.save(zk_test::failure_shot_path(QStringLiteral("before")));
        back.save(zk_test::failure_shot_path(QStringLiteral("after")));
    }
#endif
}

#ifdef ZK_PAINT_PROGRAM
namespace {

// The drop-downs down column x, each as its rows with the frame rows above and
// below it: a face of light greys at least 12 rows tall between two rows of the
// frame's colour.
std::vector<zk_e2e::run> drop_downs(const QImage& img, int x)
{
    constexpr QRgb frame = 0xFFABABABu;
    auto face = [](QRgb p) { return qRed(p) == qGreen(p) && qGreen(p) == qBlue(p) && qRed(p) >= 0xE8; };
    std::vector<zk_e2e::run> out;
    for (const zk_e2e::run& f : zk_e2e::runs_down(img, x, 0, img.height(), face, 12))
        if (f.from > 0 && f.end() < img.height() && zk_e2e::same(img.pixel(x, f.from - 1), frame) &&
            zk_e2e::same(img.pixel(x, f.end()), frame))
            out.push_back({f.from - 1, f.len + 2});
    return out;
}

// Whether two pictures are the same but in the rows given (and two on each side
// of them).
bool same_but_rows(const QImage& a, const QImage& b, const std::vector<zk_e2e::run>& rows)
{
    if (a.size() != b.size())
        return false;
    int y = 0;
    for (const zk_e2e::run& r : rows) {
        const int top = std::max(r.from - 2, y);
        if (a.copy(0, y, a.width(), top - y) != b.copy(0, y, b.width(), top - y))
            return false;
        y = std::max(y, std::min(r.end() + 2, a.height()));
    }
    return a.copy(0, y, a.width(), a.height() - y) == b.copy(0, y, b.width(), b.height() - y);
}

} // namespace
#endif

// The drop-downs clicked (the texture's alone, or the blend mode's and then the
// texture's) and their lists closed with Esc: the texture drop-down keeps the
// keyboard. With the pointer on a slider above it, on a row the drop-down
// reaches as the panel scrolls to its end, a wheel gesture of ten notches down
// and ten up scrolls the panel to its end and back: the slider passes the first
// notches on to the panel, and the drop-down under the pointer takes none of
// the rest, so the texture stays none and the blend mode as it was.
TEST(PaintProgram, AWheelGestureThatScrollsTheBrushPanelIsNotTakenByADropDownSlidingUnderIt)
{
#ifndef ZK_PAINT_PROGRAM
    GTEST_SKIP() << "the program ZelkPaint is not part of this build";
#else
    using zk_e2e::run;
    auto num = [](int v) { return QString::number(v); };
    for (const bool blend_mode_first : {false, true}) {
        SCOPED_TRACE(blend_mode_first ? "the blend mode clicked, then the texture" : "the texture clicked");
        PaintProgram paint;
        START_OR_SKIP(paint, QSize(1280, 800));
        ASSERT_GT(paint.new_image().second, 0) << "no new image showed up";
        // The menu and the tool bar along the top of the window (the undo
        // buttons there follow the keyboard).
        const QRect tool_bar(0, 0, paint.window_size.width(), 50);
        // The column below them as it shows now.
        auto column_now = [&] {
            QImage img = paint.column_now();
            QPainter(&img).fillRect(tool_bar, Qt::black);
            return img;
        };
        // The same seen with the pointer parked on the empty end of the tool
        // bar (over the canvas it would hand the canvas the keyboard), once the
        // program has drawn what came before.
        auto column = [&] {
            paint.xdo({"mousemove", "--sync", num(paint.window_size.width() / 2), "35"});
            return zk_e2e::settled_shot(column_now);
        };
        const QImage first = column();
        const zk_e2e::brush_sliders s = zk_e2e::find_brush_sliders(first);
        ASSERT_GE(s.size.len, 8) << "the brush size and opacity sliders do not show";
        // Down the brush panel: the brush tip's and the blend mode's drop-downs
        // above the size slider, the texture's and its effect's below the spacing.
        const int x = s.left + 100;
        std::optional<run> blend_mode, texture;
        for (const run& d : drop_downs(first, x)) {
            if (d.end() <= s.size.from)
                blend_mode = d;
            else if (d.from >= s.opacity.end() && !texture)
                texture = d;
        }
        ASSERT_TRUE(blend_mode && texture) << "the blend mode and texture drop-downs do not show";
        const QRect texture_face(s.left, texture->from, 180, texture->len);
        // How far the texture drop-down moved up from where `was` shows it; 0
        // when it does not show as it did there.
        auto texture_moved = [&](const QImage& now, const QImage& was) {
            for (int d = 1; d <= texture_face.top(); ++d)
                if (now.copy(texture_face.translated(0, -d)) == was.copy(texture_face))
                    return d;
            return 0;
        };
        // Notches (xdotool's click commands) with the pointer at (x, y), then
        // the pointer on a tool button at the start of the tool bar: once the
        // button shows its frame, the program has handled every notch. False
        // when it never does. The pointer must not be on that button before.
        auto wheel = [&](int y, const QStringList& notches) {
            const QImage tool_bar_parked = paint.shot().copy(tool_bar);
            paint.xdo(QStringList{"mousemove", "--sync", num(x), num(y)} + notches +
                      QStringList{"mousemove", "--sync", "160", "35"});
            return poll_until([&] { return paint.shot().copy(tool_bar) != tool_bar_parked; }, 10000);
        };
        // The notches of a gesture leave with no pause between them: a busy
        // machine may hold xdotool back between two for longer than the pause
        // that ends a gesture (the window system times the notches).
        auto clicks = [](int notches, const char* button) {
            return QStringList{"click", "--repeat", QString::number(notches), "--delay", "0", button};
        };
        const QStringList down = clicks(20, "5"), up = clicks(20, "4");

        // How far the panel scrolls: no drop-down has the keyboard yet, so
        // every notch scrolls it, to its end and back.
        const char* const unhandled = "the tool button under the pointer did not show its frame";
        ASSERT_TRUE(wheel(s.opacity.from + s.opacity.len / 2, down)) << unhandled;
        const int range = texture_moved(column(), first);
        ASSERT_GT(range, 0) << "the panel did not scroll, or at its end it does not show the texture drop-down";
        ASSERT_TRUE(wheel(s.opacity.from + s.opacity.len / 2, up)) << unhandled;
        ASSERT_EQ(column(), first) << "the panel did not scroll back";
        // The pointer's row: on a slider above the texture drop-down, where
        // the drop-down comes when the panel is at its end.
        int y = -1;
        for (const run& r : zk_e2e::runs_down(
                 first, x, s.size.from, texture->from,
                 [](QRgb p) {
                     return zk_e2e::same(p, zk_e2e::slider_ground) || zk_e2e::same(p, zk_e2e::slider_bar) ||
                            zk_e2e::same(p, zk_e2e::opacity_bar);
                 },
                 8)) {
            const int from = std::max(r.from, texture->from - range + 2);
            const int to = std::min(r.end(), texture->end() - range - 2);
            if (from < to && y < 0)
                y = (from + to) / 2;
        }
        ASSERT_GE(y, 0) << "no slider lies where the texture drop-down comes, " << range << " pixels up";

        // Clicked, a drop-down opens its list; Esc closes it again. The
        // drop-downs clicked (in the order of the rows) may show the focus and
        // the pointer otherwise.
        std::vector<run> clicked;
        for (const run& d : blend_mode_first ? std::vector<run>{*blend_mode, *texture} : std::vector<run>{*texture}) {
            const QImage before = column_now();
            clicked.push_back(d);
            paint.xdo({"mousemove", "--sync", num(x), num(d.from + d.len / 2), "click", "1"});
            ASSERT_TRUE(poll_until([&] { return !same_but_rows(column_now(), before, clicked); }, 10000))
                << "the drop-down's list did not open";
            paint.xdo({"key", "Escape"});
            ASSERT_TRUE(poll_until([&] { return same_but_rows(column_now(), before, clicked); }, 10000))
                << "the drop-down's list did not close";
        }
        const QImage top = column();

        // Ten notches down and ten up in one gesture.
        ASSERT_TRUE(wheel(y, clicks(10, "5") + clicks(10, "4"))) << unhandled;
        const QImage back = column();
        EXPECT_EQ(back, top) << "the panel did not scroll back, or a drop-down took the wheel";
        if (back != top) {
            top.save(zk_test::failure_shot_path(QStringLiteral("before")));
            back.save(zk_test::failure_shot_path(QStringLiteral("after")));
        }

        // Notches down alone: the panel at its end shows the texture drop-down
        // as it was, under the pointer.
        ASSERT_TRUE(wheel(y, down)) << unhandled;
        const QImage end = column();
        EXPECT_EQ(texture_moved(end, top), range) << "the texture drop-down does not show as it was";
        if (texture_moved(end, top) != range) {
            top.save(zk_test::failure_shot_path(QStringLiteral("before")));
            end.save(zk_test::failure_shot_path(QStringLiteral("end")));
        }
    }
#endif
}

TEST(PaintProgram, SpaceAfterTheBlendModeBoxDragsTheViewAndThinLinesStaySharp)
{
#ifndef ZK_PAINT_PROGRAM
    GTEST_SKIP() << "the program ZelkPaint is not part of this build";
#else
    using namespace zk_e2e;
    for (const int scale : {1, 2}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        // Room for the whole 800 x 600 picture between the dock columns.
        const QSize screen = scale == 1 ? QSize(1440, 900) : QSize(2560, 1600);
        PaintProgram paint;
        START_OR_SKIP(paint, screen, scale);
        QImage img;
        const std::pair<int, int> picture = paint.new_image(&img);
        ASSERT_GT(picture.second, 0) << "no new image showed up";
        const program_driver driver{[&](const QStringList& a) { paint.xdo(a); }, [&] { return paint.shot(); },
                                    [&](QSize size) { return paint.resize(size); }};
        check_keypad_zoom_100(driver, picture, img.height() / 2);
        if (HasFatalFailure())
            return;
        img = paint.shot();

        check_space_drag_and_thin_line(driver, img, picture, scale, screen, true);
    }
#endif
}
