// The real ZelkChatServer program under a virtual X display: the operator fills
// in the start form with keys and starts it, then a client logs in over TCP,
// creates an image, sends lines and reads them back; asked to end (SIGTERM), it
// writes its settings and ends with exit code 0. Skipped only where Xvfb,
// xdotool, xclip or ImageMagick's import is not installed (the test reads the
// text of a box the program shows with the last two). With
// ZK_E2E_SCREENSHOT=<file> the running window is saved; a failing test leaves
// the screen beside the build (tests/failure_shot.h).
#include "server/server_fixture.h"

#include "failure_shot.h"
#include "free_port.h"
#include "program_folder.h"
#include "virtual_display.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <iostream>

using namespace test;

TEST(ServerProgram, OperatorStartsItAndAClientPaintsAndChats)
{
#ifndef ZK_SERVER_PROGRAM
    GTEST_SKIP() << "the program ZelkChatServer is not part of this build";
#else
    app();
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xdotool.isEmpty())
        GTEST_SKIP() << "xdotool is not installed: the end-to-end test needs it to drive the window";
    if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty() ||
        !QFileInfo(QStringLiteral("/usr/bin/import")).isExecutable())
        GTEST_SKIP() << "xclip or ImageMagick's import is not installed: the test reads a box's text with them";
    // The program in its own folder, so its settings file is its own.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(zk_test::make_program_folder(dir.path(), QStringLiteral(ZK_SERVER_PROGRAM), {}));
    const QString program = dir.path() + QLatin1Char('/') + QFileInfo(QStringLiteral(ZK_SERVER_PROGRAM)).fileName();

    // The operator: the address first (it has the focus), then the port and the
    // name further down the form, then Tab to "listen" and press it. A port that
    // another program took meanwhile shows the box "Could not listen on port N"
    // (the address in use): the program starts again on another; any other box
    // fails the test. The name is this test's own, so the server that answers is
    // the one started here.
    const QString name = QStringLiteral("e2e relay %1").arg(QCoreApplication::applicationPid());
    const QByteArray hello = "hello:" + name.toUtf8();
    quint16 port = 0;
    QProcess server;
    zk_test::program_on_display started;
    const zk_test::ends_programs ends{&server}; // before the display goes
    bool listening = false;
    for (int attempt = 0; attempt < 3 && !listening; ++attempt) {
        port = zk_test::free_port();
        ASSERT_NE(port, 0) << "no free port";
        started = zk_test::start_on_display(server, program, dir.path(), {"--name", "^MainWindow$"});
        if (!started.skip.isEmpty())
            GTEST_SKIP() << started.skip.toStdString();
        ASSERT_TRUE(started.failure.isEmpty()) << started.failure.toStdString();
        const zk_test::VirtualDisplay& x = *started.display;
        auto key = [&](const QStringList& keys) { x.run(xdotool, QStringList{"key", "--delay", "30"} + keys); };
        auto type = [&](const QString& text) { x.run(xdotool, {"type", "--delay", "30", text}); };
        ASSERT_TRUE(zk_test::focus_window(x, started.window)) << "the window did not take the keyboard";
        key({"ctrl+a"});
        type("127.0.0.1");
        key({"Tab", "Tab", "Tab", "ctrl+a"});
        type(QString::number(port));
        key({"Tab"});
        type(name);
        key({"Tab", "Tab", "Tab", "Tab", "space"});

        const zk_test::server_start start = zk_test::wait_listening(x, server, port, hello);
        if (start.how == zk_test::server_start::failed)
            FAIL() << "the server did not start listening: " << start.why.toStdString();
        listening = start.how == zk_test::server_start::listening;
        if (!listening) {
            std::cerr << "port " << port << " was taken before the server listened on it: starting it again\n";
            ASSERT_TRUE(zk_test::end_program(server));
        }
    }
    ASSERT_TRUE(listening) << "the server found its port taken each time";
    const zk_test::VirtualDisplay& x = *started.display;

    Client alice(port);
    const QStringList login = alice.login("alice");
    EXPECT_EQ(alice.hello.toUtf8(), hello);
    ASSERT_FALSE(login.isEmpty());
    EXPECT_EQ(login.first(), "user_id:0");
    alice.send("new_image:320:240:board:0");
    EXPECT_EQ(alice.next(), "new_image:0:0:320:240:board:0");
    EXPECT_EQ(alice.next(), "image_info:0:0:320:240:board:0");
    alice.send("i:0:m@hello everyone");
    alice.send("i:0:p@80");
    alice.send("i:0:m@second line");
    alice.send("ic:0");
    EXPECT_EQ(alice.next(), "img_cmd_count:0:3");
    alice.send("get_img_cmd:0:0:3");
    EXPECT_EQ(alice.next(), "i:0:0:m@hello everyone");
    EXPECT_EQ(alice.next(), "i:0:0:p@80");
    EXPECT_EQ(alice.next(), "i:0:0:m@second line");
    alice.send("get_img_scmd:0:0:1");
    EXPECT_EQ(alice.next(), "si:0:0:p@80,1");

    const QByteArray shot = qgetenv("ZK_E2E_SCREENSHOT");
    if (!shot.isEmpty()) {
        test::spin(1200); // the sent label is refreshed every second
        x.run(QStringLiteral("/usr/bin/import"), {"-window", "root", QString::fromLocal8Bit(shot)});
    }

    // Stopped from outside, the program still writes its settings.
    ASSERT_TRUE(zk_test::ask_to_end(server));
    QSettings ini(dir.path() + QStringLiteral("/ZelkChatServer.ini"), QSettings::IniFormat);
    EXPECT_EQ(ini.value("ZelkChatServer/port").toInt(), port);
    EXPECT_EQ(ini.value("ZelkChatServer/server_name").toString(), name);
#endif
}
