// The real ZelkPaint program under a virtual X display, driven with xdotool and
// checked through screenshots:
// - a new image through the file menu and one stroke with the mouse: the pixels
//   under the stroke changed, those away from it did not;
// - the first-start layout at 1280 x 800 and 1920 x 1080 shows the colour wheel,
//   the brush size and opacity sliders, the brush list and room for five layer
//   rows without any dragging, and at 1280 x 800 the brush panel scrolls;
// - at 1280 x 800 the wheel over the brush panel scrolls it to its end and back
//   without changing a brush parameter on the way (none of its controls was clicked),
//   and a wheel gesture that began scrolling it goes on doing so when a drop-down
//   the user clicked before slides under the pointer;
// - at scale 1 and 2: after the layer's blend-mode box was used (and closed with
//   Esc), Space held over the canvas drags the view and leaves the blend mode as
//   it was; a one-pixel line stays one device pixel wide, with the same pixels,
//   on a fresh view and after that drag, navigator clicks and window resizes;
//   keypad 1 sets the zoom back to 100 %.
// Skipped where no virtual display or xdotool can run. With ZK_E2E_SCREENSHOT=<file>
// the screen after the stroke is kept. Stopped with SIGTERM, the program saves
// its settings.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>

#include "e2e_screen.h"
#include "framework/qt_app.h"
#include "program_folder.h"
#include "virtual_display.h"

using zk_e2e::check_keypad_zoom_100;
using zk_e2e::check_space_drag_and_thin_line;
using zk_e2e::longest_white_run;
using zk_e2e::program_driver;
using zk_e2e::spin;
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
    ~PaintProgram()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(zk_test::deadline_ms(5000));
        }
    }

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
    // The screen where the window lies (at the top left corner).
    QImage shot(const QString& name = QStringLiteral("shot.bmp")) const
    {
        const QString file = dir.path() + QLatin1Char('/') + name;
        return zk_e2e::take_shot(*started.display, QStringLiteral("root"), file).copy(QRect(QPoint(0, 0), window_size));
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
    QImage left_column() const
    {
        xdo({"mousemove", "--sync", "640", "400"});
        return zk_e2e::settled_shot([&] { return column_now(); });
    }
    // The same column as it shows now.
    QImage column_now() const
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
    paint.proc.terminate();
    ASSERT_TRUE(paint.proc.waitForFinished(zk_test::deadline_ms(10000)));
    EXPECT_EQ(paint.proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(paint.proc.exitCode(), 0);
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
            img.save(QStringLiteral(ZK_BIN_DIR "/../e2e-paint-layout-%1.png").arg(screen.width()));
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
        top.save(QStringLiteral(ZK_BIN_DIR "/../e2e-wheel-before.png"));
        back.save(QStringLiteral(ZK_BIN_DIR "/../e2e-wheel-after.png"));
    }
#endif
}

// The texture drop-down clicked and its list closed with Esc keeps the keyboard;
// then ten notches down with the pointer on the spacing row just above it scroll
// the panel, which slides the drop-down under the pointer: the gesture goes on
// scrolling the panel and the texture stays as it was.
TEST(PaintProgram, AWheelGestureThatScrollsTheBrushPanelIsNotTakenByADropDownSlidingUnderIt)
{
#ifndef ZK_PAINT_PROGRAM
    GTEST_SKIP() << "the program ZelkPaint is not part of this build";
#else
    PaintProgram paint;
    START_OR_SKIP(paint, QSize(1280, 800));
    ASSERT_GT(paint.new_image().second, 0) << "no new image showed up";
    auto left_column = [&] { return paint.left_column(); };
    // The sliders down the panel from the opacity slider: opacity, pressure
    // opacity, spacing, then (after the two texture drop-downs) texture.
    const QImage first = left_column();
    const zk_e2e::brush_sliders s = zk_e2e::find_brush_sliders(first);
    ASSERT_GE(s.left, 0) << "the brush panel does not show";
    const int x = s.left + 100;
    const std::vector<zk_e2e::run> rows = zk_e2e::runs_down(
        first, x, s.opacity.from, first.height(),
        [](QRgb p) {
            return zk_e2e::same(p, zk_e2e::slider_ground) || zk_e2e::same(p, zk_e2e::slider_bar) ||
                   zk_e2e::same(p, zk_e2e::opacity_bar);
        },
        8);
    ASSERT_GE(rows.size(), 4u) << "the spacing and texture sliders do not show";
    const zk_e2e::run spacing = rows[2];
    const int drop_down_y = spacing.end() + (rows[3].from - spacing.end()) / 4;

    // Clicked, the drop-down opens its list; Esc closes it again.
    paint.xdo({"mousemove", "--sync", QString::number(x), QString::number(drop_down_y), "click", "1"});
    spin(500);
    const QImage open = paint.shot();
    paint.xdo({"key", "Escape"});
    spin(300);
    EXPECT_NE(open.copy(0, 0, open.width() / 3, open.height()), left_column()) << "the drop-down did not open";
    const QImage top = left_column();

    // Ten notches down on the spacing row.
    paint.xdo({"mousemove", "--sync", QString::number(x), QString::number(spacing.from + spacing.len / 2), "click",
               "--repeat", "10", "--delay", "40", "5"});
    spin(300);
    EXPECT_NE(left_column(), top) << "ten notches did not scroll the brush panel";

    // Back to the top: the drop-down shows what it showed before.
    spin(700); // a new gesture
    paint.xdo({"mousemove", "--sync", "120", "640", "click", "--repeat", "60", "--delay", "40", "4"});
    spin(300);
    const QImage back = left_column();
    EXPECT_EQ(back, top) << "the wheel changed a brush parameter";
    if (back != top) {
        top.save(QStringLiteral(ZK_BIN_DIR "/../e2e-gesture-before.png"));
        back.save(QStringLiteral(ZK_BIN_DIR "/../e2e-gesture-after.png"));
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
