// The real ZelkChatServer program under a virtual X display: the operator fills
// in the start form with keys and starts it, then a client logs in over TCP,
// creates an image, sends lines and reads them back. Skipped where no virtual
// display can run. With ZK_E2E_SCREENSHOT=<file> the running window is saved.
#include "server/server_fixture.h"

#include "program_folder.h"
#include "virtual_display.h"

#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace test;

namespace {

bool port_open(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    return s.waitForConnected(200);
}

} // namespace

TEST(ServerProgram, OperatorStartsItAndAClientPaintsAndChats)
{
#ifndef ZK_SERVER_PROGRAM
    GTEST_SKIP() << "the program ZelkChatServer is not part of this build";
#else
    app();
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xdotool.isEmpty())
        GTEST_SKIP() << "xdotool is not installed: the end-to-end test needs it to drive the window";
    // The program in its own folder, so its settings file is its own.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(zk_test::make_program_folder(dir.path(), QStringLiteral(ZK_SERVER_PROGRAM), {}));
    const QString program = dir.path() + QLatin1Char('/') + QFileInfo(QStringLiteral(ZK_SERVER_PROGRAM)).fileName();

    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::AnyIPv4, 0));
    const quint16 port = probe.serverPort();
    probe.close();

    QProcess server;
    const zk_test::program_on_display started =
        zk_test::start_on_display(server, program, dir.path(), {"--name", "^MainWindow$"});
    if (!started.skip.isEmpty())
        GTEST_SKIP() << started.skip.toStdString();
    ASSERT_TRUE(started.failure.isEmpty()) << started.failure.toStdString();
    const QString& window = started.window;
    const zk_test::VirtualDisplay& x = *started.display;

    // The operator: the address first (it has the focus), then the port and the
    // name further down the form, then Tab to "listen" and press it.
    auto key = [&](const QStringList& keys) { x.run(xdotool, QStringList{"key", "--delay", "30"} + keys); };
    auto type = [&](const QString& text) { x.run(xdotool, {"type", "--delay", "30", text}); };
    ASSERT_TRUE(zk_test::focus_window(x, window)) << "the window did not take the keyboard";
    key({"ctrl+a"});
    type("127.0.0.1");
    key({"Tab", "Tab", "Tab", "ctrl+a"});
    type(QString::number(port));
    key({"Tab"});
    type("e2e relay");
    key({"Tab", "Tab", "Tab", "Tab", "space"});

    ASSERT_TRUE(wait_until([&] { return port_open(port); }, 15000)) << "the server did not start listening";

    Client alice(port);
    const QStringList login = alice.login("alice");
    EXPECT_EQ(alice.hello, "hello:e2e relay");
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
    server.terminate();
    ASSERT_TRUE(server.waitForFinished(zk_test::deadline_ms(10000)));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    QSettings ini(dir.path() + QStringLiteral("/ZelkChatServer.ini"), QSettings::IniFormat);
    EXPECT_EQ(ini.value("ZelkChatServer/port").toInt(), port);
    EXPECT_EQ(ini.value("ZelkChatServer/server_name").toString(), "e2e relay");
#endif
}
