// The real ZelkPaint program under a virtual X display: a new image through the
// file menu, one stroke with the mouse, and screenshots before and after: the
// pixels under the stroke changed, those away from it did not. Skipped where no
// virtual display or xdotool can run. With ZK_E2E_SCREENSHOT=<file> the screen
// after the stroke is kept. Stopped with SIGTERM, the program saves its settings.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "framework/qt_app.h"
#include "virtual_display.h"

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

} // namespace

TEST(PaintProgram, NewImageThenAMouseStrokeChangesOnlyThePixelsUnderIt)
{
#ifndef ZK_PAINT_PROGRAM
    GTEST_SKIP() << "the program ZelkPaint is not part of this build";
#else
    zk_test::qt_app();
    const QString import = QStringLiteral("/usr/bin/import");
    if (!QFileInfo(import).isExecutable())
        GTEST_SKIP() << "ImageMagick's import is not installed: the test needs it for its screenshots";
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));

    // A copy of the program in a folder of its own (its settings, key file and
    // cursors land there), with the resource folders it reads from the build.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = dir.path() + QStringLiteral("/ZelkPaint");
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZK_PAINT_PROGRAM), program));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const char* folder : {"files", "icon", "brush_bitmap", "texture"}) {
        const QString source = QStringLiteral(ZK_BIN_DIR "/") + folder;
        if (QFileInfo::exists(source))
            QFile::link(source, dir.path() + QLatin1Char('/') + folder);
    }

    QProcess paint;
    const zk_test::program_on_display started =
        zk_test::start_on_display(paint, program, dir.path(), {"--class", "^ZelkPaint$"});
    if (!started.skip.isEmpty())
        GTEST_SKIP() << started.skip.toStdString();
    ASSERT_TRUE(started.failure.isEmpty()) << started.failure.toStdString();
    const zk_test::VirtualDisplay& x = *started.display;
    const QString& window = started.window;
    auto xdo = [&](const QStringList& args) { x.run(xdotool, args); };
    auto shot = [&](const QString& name) {
        const QString file = dir.path() + QLatin1Char('/') + name;
        x.run(import, {"-window", "root", file});
        return QImage(file).convertToFormat(QImage::Format_RGB32);
    };

    // No window manager: the test places and sizes the window itself.
    xdo({"windowmove", "--sync", window, "0", "0"});
    xdo({"windowsize", "--sync", window, "1024", "768"});
    xdo({"windowfocus", "--sync", window});
    zk_test::poll_until([] { return false; }, 300);

    // file -> new image: the first entry of the file menu.
    xdo({"key", "--delay", "80", "alt+f", "Return"});
    QImage before;
    int y = 0;
    std::pair<int, int> run;
    // The new picture shows as a white area across the middle of the window.
    ASSERT_TRUE(zk_test::poll_until(
        [&] {
            before = shot(QStringLiteral("before.png"));
            if (before.isNull())
                return false;
            y = before.height() / 2;
            run = longest_white_run(before, y);
            return run.second >= 200;
        },
        8000))
        << "no new image showed up";
    const int x0 = run.first + run.second / 4;
    const int x1 = run.first + run.second * 3 / 4;

    // A stroke from x0 to x1 on row y, in small steps.
    QStringList stroke = {"mousemove", "--sync", QString::number(x0), QString::number(y), "mousedown", "1"};
    for (int px = x0; px <= x1; px += 8)
        stroke << "sleep" << "0.01" << "mousemove" << QString::number(px) << QString::number(y);
    stroke << "mouseup" << "1" << "mousemove" << "1020" << "760";
    xdo(stroke);
    zk_test::poll_until([] { return false; }, 700);
    const QImage after = shot(QStringLiteral("after.png"));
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
    paint.terminate();
    ASSERT_TRUE(paint.waitForFinished(10000));
    EXPECT_EQ(paint.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(paint.exitCode(), 0);
    QSettings ini(dir.path() + QStringLiteral("/.ini"), QSettings::IniFormat);
    EXPECT_FALSE(ini.value("ZelkPaint/windowState").toByteArray().isEmpty());
#endif
}
