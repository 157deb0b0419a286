// The real ZelkPaint program under a virtual X display, driven with xdotool and
// checked through screenshots:
// - a new image through the file menu and one stroke with the mouse: the pixels
//   under the stroke changed, those away from it did not;
// - the first-start layout at 1280 x 800 and 1920 x 1080 shows the colour wheel,
//   the brush size and opacity sliders, the brush list and room for five layer
//   rows without any dragging;
// - at scale 1 and 2: after the layer's blend-mode box was used (and closed with
//   Esc), Space held over the canvas drags the view and leaves the blend mode as
//   it was; a one-pixel line stays one device pixel wide, with the same pixels,
//   on a fresh view and after that drag, navigator clicks and window resizes.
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
#include <memory>

#include "e2e_screen.h"
#include "framework/qt_app.h"
#include "virtual_display.h"

using zk_test::poll_until;

namespace {

// The longest run of white pixels in row y: its first column and its length.
std::pair<int, int> longest_white_run(const QImage& img, int y)
{
    int best = 0, best_len = 0, start = 0, len = 0;
    for (int x = 0; x < img.width(); ++x) {
        if (img.pixel(x, y) == qRgb(255, 255, 255)) {
            if (len++ == 0)
                start = x;
            if (len > best_len)
                best = start, best_len = len;
        } else {
            len = 0;
        }
    }
    return {best, best_len};
}

void spin(int ms)
{
    poll_until([] { return false; }, ms);
}

#ifdef ZK_PAINT_PROGRAM
// A copy of the program in a folder of its own (its settings, key file and
// cursors land there), with the resource folders it reads from the build,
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
        const QString program = dir.path() + QStringLiteral("/ZelkPaint");
        if (!QFile::copy(QStringLiteral(ZK_PAINT_PROGRAM), program))
            return QStringLiteral("the program could not be copied");
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        for (const char* folder : {"files", "icon", "brush_bitmap", "texture"}) {
            const QString source = QStringLiteral(ZK_BIN_DIR "/") + folder;
            if (QFileInfo::exists(source))
                QFile::link(source, dir.path() + QLatin1Char('/') + folder);
        }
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
        xdo({"windowfocus", "--sync", window});
        spin(300);
        return QString();
    }
    ~PaintProgram()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }

    void xdo(const QStringList& args) const { started.display->run(xdotool, args); }
    // The window's size in screen pixels; waits until it holds.
    bool resize(QSize size)
    {
        const QString w = QString::number(size.width()), h = QString::number(size.height());
        xdo({"windowsize", "--sync", window, w, h});
        window_size = size;
        return poll_until([&] { return started.display->run(xdotool, {"getwindowgeometry", window}).contains(w + "x" + h); },
                          5000);
    }
    // The screen where the window lies (at the top left corner).
    QImage shot(const QString& name = QStringLiteral("shot.png")) const
    {
        const QString file = dir.path() + QLatin1Char('/') + name;
        started.display->run(import, {"-window", "root", file});
        return QImage(file).convertToFormat(QImage::Format_RGB32).copy(QRect(QPoint(0, 0), window_size));
    }
    // A new image through the file menu; its white area across the middle row of
    // the window (first column, length), or length 0 when none showed.
    std::pair<int, int> new_image(QImage* seen = nullptr)
    {
        xdo({"key", "--delay", "80", "alt+f", "Return"});
        QImage img;
        std::pair<int, int> run;
        poll_until(
            [&] {
                img = shot();
                run = img.isNull() ? std::pair<int, int>{0, 0} : longest_white_run(img, img.height() / 2);
                return run.second >= 200;
            },
            10000);
        if (seen)
            *seen = img;
        return run.second >= 200 ? run : std::pair<int, int>{0, 0};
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

#define START_OR_SKIP(program, ...)                                        \
    do {                                                                   \
        const QString why = (program).start(__VA_ARGS__);                  \
        if ((program).skip)                                                \
            GTEST_SKIP() << why.toStdString();                             \
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();                   \
    } while (0)

// A thin horizontal line on the canvas, found on a screenshot: the row with the
// most dark pixels between the dock columns, and where it starts.
struct found_line {
    int y = -1;      // its darkest row
    int start = -1;  // its first column
};
found_line find_line(const QImage& img, int margin)
{
    found_line f;
    int best = 0;
    for (int y = 0; y < img.height(); ++y) {
        int n = 0;
        for (int x = margin; x < img.width() - margin; ++x)
            n += zk_e2e::darkness(img.pixel(x, y)) > 100 && !zk_e2e::same(img.pixel(x, y), zk_e2e::outside_grey);
        if (n > best)
            best = n, f.y = y;
    }
    if (f.y < 0)
        return f;
    // From the canvas's left: past the grey around the picture, on white, then the line.
    bool on_white = false;
    for (int x = margin; x < img.width() - margin; ++x) {
        const QRgb p = img.pixel(x, f.y);
        if (zk_e2e::same(p, zk_e2e::white))
            on_white = true;
        else if (on_white) {
            f.start = x;
            break;
        }
    }
    return f;
}

// The pixels from `from` on, `count` steps of `step`, cross the picture's edges
// sharply: only the grey around the picture and its white, at least one edge
// between them, no blended pixel.
bool edges_sharp(const QImage& img, QPoint from, QPoint step, int count)
{
    int edges = 0;
    QPoint p = from;
    for (int i = 0; i < count; ++i, p += step) {
        if (!img.rect().contains(p) || !img.rect().contains(p + step))
            return false;
        const QRgb a = img.pixel(p), b = img.pixel(p + step);
        for (const QRgb c : {a, b})
            if (!zk_e2e::same(c, zk_e2e::outside_grey) && !zk_e2e::same(c, zk_e2e::white))
                return false;
        edges += !zk_e2e::same(a, b);
    }
    return edges >= 1;
}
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
        stroke << "sleep" << "0.01" << "mousemove" << QString::number(px) << QString::number(y);
    stroke << "mouseup" << "1" << "mousemove" << "1020" << "760";
    paint.xdo(stroke);
    spin(700);
    const QImage after = paint.shot(QStringLiteral("after.png"));
    ASSERT_FALSE(after.isNull());
    ASSERT_EQ(after.size(), before.size());
    if (const QByteArray keep = qgetenv("ZK_E2E_SCREENSHOT"); !keep.isEmpty())
        after.save(QString::fromLocal8Bit(keep));

    // Under the stroke (its ends left out): painted.
    int under = 0, changed = 0;
    for (int px = x0 + 8; px <= x1 - 8; px += 4, ++under)
        changed += after.pixel(px, y) != before.pixel(px, y);
    EXPECT_GE(changed, under * 9 / 10) << changed << " of " << under << " pixels under the stroke changed";
    // Away from it, above and below on the picture: untouched.
    int away = 0;
    for (int py : {y - 120, y - 60, y + 60, y + 120})
        for (int px = x0; px <= x1; px += 2)
            away += after.pixel(px, py) != before.pixel(px, py);
    EXPECT_EQ(away, 0) << away << " pixels away from the stroke changed";

    // Stopped from outside, the program still saves its window settings.
    paint.proc.terminate();
    ASSERT_TRUE(paint.proc.waitForFinished(10000));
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
        spin(500);
        img = paint.shot();
        const QStringList failures = zk_e2e::first_start_failures(img);
        EXPECT_TRUE(failures.isEmpty()) << failures.join("; ").toStdString();
        if (!failures.isEmpty())
            img.save(QStringLiteral(ZK_BIN_DIR "/../e2e-paint-layout-%1.png").arg(screen.width()));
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
        auto num = [](int v) { return QString::number(v); };
        QImage img;
        const std::pair<int, int> picture = paint.new_image(&img);
        ASSERT_GT(picture.second, 0) << "no new image showed up";
        const int margin = 260 * scale; // the dock columns

        // A one-pixel black brush: size 1 and opacity 100 typed into the sliders
        // while the button holds them.
        const brush_sliders s = find_brush_sliders(img);
        ASSERT_GE(s.size.len, 8) << "the brush size slider does not show";
        for (const auto& [row, value] : {std::pair{s.size, "1"}, std::pair{s.opacity, "100"}}) {
            paint.xdo({"mousemove", "--sync", num(s.left + 4), num(row.from + row.len / 2), "mousedown", "1"});
            paint.xdo({"type", "--delay", "40", value});
            paint.xdo({"mouseup", "1"});
        }
        // A straight line (Shift) across the picture's middle.
        const int x0 = picture.first + 40, x1 = picture.first + picture.second - 40;
        const int y = img.height() / 2;
        paint.xdo({"mousemove", "--sync", num(x0), num(y), "keydown", "shift", "mousedown", "1", "mousemove",
                   num((x0 + x1) / 2), num(y), "mousemove", num(x1), num(y), "mouseup", "1", "keyup", "shift",
                   "mousemove", num(x0), num(y + 100 * scale)});
        spin(700);
        img = paint.shot();
        const found_line fresh = find_line(img, margin);
        ASSERT_GE(fresh.y, 0) << "no line showed";
        ASSERT_GE(fresh.start, 0);
        const int probe = (x0 + x1) / 2 - fresh.start; // a column of the line, from its start
        const int band = 12 * scale;
        const std::vector<int> profile = column_profile(img, fresh.start + probe, fresh.y - band, fresh.y + band);
        // A one-pixel brush covers one row of the picture, or two where the pen
        // lands between two rows; at zoom 1 each is one device pixel.
        EXPECT_GE(dark_width(profile), 1) << "the fresh view";
        EXPECT_LE(dark_width(profile), 2) << "the fresh view";
        // The picture's edges, across a row below the line and down a column left of it.
        auto edges = [&](const QImage& shown, const found_line& at) {
            return edges_sharp(shown, QPoint(margin, at.y + 40 * scale), QPoint(1, 0), shown.width() - 2 * margin) &&
                   edges_sharp(shown, QPoint(at.start - 10 * scale, 100 * scale), QPoint(0, 1),
                               shown.height() - 110 * scale);
        };
        EXPECT_TRUE(edges(img, fresh)) << "the fresh view shows the picture's edges blended";

        // The same line, wherever the view put it: the same pixels across it.
        auto line_unchanged = [&](const char* what, const QImage& shown, int dx, int dy, bool known) {
            const found_line now = find_line(shown, margin);
            ASSERT_GE(now.y, 0) << what;
            if (known) {
                EXPECT_EQ(now.y, fresh.y + dy) << what;
                EXPECT_EQ(now.start, fresh.start + dx) << what;
            }
            const std::vector<int> p = column_profile(shown, now.start + probe, now.y - band, now.y + band);
            EXPECT_EQ(p, profile) << what; // the same device pixels, none blended
            EXPECT_TRUE(edges(shown, now)) << what << ": the picture's edges are blended";
        };

        // The blend-mode box, opened with a click and closed with Esc.
        const run bar = find_layer_opacity(img);
        ASSERT_GE(bar.from, 0) << "the layer opacity slider does not show";
        const int bx = right_column_x(img), by = bar.from - bar.len * 2 / 3;
        const QRect box(bx - 100, by - 4 * scale, 190, 8 * scale);
        const QImage box_before = img.copy(box);
        paint.xdo({"mousemove", "--sync", num(bx), num(by), "click", "1"});
        ASSERT_TRUE(poll_until([&] { return find_layer_opacity(paint.shot()).from != bar.from; }, 5000))
            << "the blend-mode list did not open";
        paint.xdo({"key", "Escape"});
        ASSERT_TRUE(poll_until([&] { return find_layer_opacity(paint.shot()).from == bar.from; }, 5000))
            << "the blend-mode list did not close";

        // Space held over the canvas and a drag: the hand tool moves the view.
        const int dx = 60 * scale, dy = 40 * scale;
        const int hx = fresh.start + probe, hy = fresh.y + 120 * scale;
        paint.xdo({"mousemove", "--sync", num(hx), num(hy), "sleep", "0.3", "keydown", "space", "sleep", "0.5"});
        EXPECT_EQ(find_layer_opacity(paint.shot()).from, bar.from) << "Space opened the blend-mode list";
        QStringList drag = {"mousedown", "1"};
        for (int i = 1; i <= 6; ++i)
            drag << "sleep" << "0.03" << "mousemove" << num(hx + dx * i / 6) << num(hy + dy * i / 6);
        drag << "sleep" << "0.1" << "mouseup" << "1" << "keyup" << "space";
        paint.xdo(drag);
        spin(800);
        img = paint.shot();
        EXPECT_EQ(find_layer_opacity(img).from, bar.from) << "the blend-mode list opened";
        EXPECT_EQ(img.copy(box), box_before) << "the blend mode changed";
        line_unchanged("after Space and a drag", img, dx, dy, true);

        // The navigator: the white area below the brush list in the right column.
        const int nx = right_column_x(img);
        const std::vector<run> whites =
            runs_down(img, nx, 0, bar.from, [](QRgb p) { return same(p, white); }, 40 * scale);
        ASSERT_GE(whites.size(), 2u) << "the navigator does not show";
        const run navi = whites.back();
        // Drags on it both ways (small enough to keep the line in view), and a click.
        const int ny = navi.from + navi.len / 2;
        for (const int side : {1, -2}) {
            paint.xdo({"mousemove", "--sync", num(nx), num(ny), "mousedown", "1", "mousemove", num(nx + side * 5 * scale),
                       num(ny + side * 3 * scale), "mouseup", "1"});
            spin(600);
            line_unchanged("after a navigator drag", paint.shot(), 0, 0, false);
        }
        paint.xdo({"mousemove", "--sync", num(nx), num(ny), "click", "1"});
        spin(600);
        line_unchanged("after a navigator click", paint.shot(), 0, 0, false);

        // Window sizes of both parities.
        for (const QSize size : {QSize(screen.width() - 1, screen.height() - 3), QSize(screen.width() - 4, screen.height() - 2)}) {
            ASSERT_TRUE(paint.resize(size));
            spin(800);
            line_unchanged("after a window resize", paint.shot(), 0, 0, false);
        }
    }
#endif
}
