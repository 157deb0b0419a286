// The real ZelkChatServer program under a virtual X display: the operator fills
// in the start form with keys and starts it, then a client logs in over TCP,
// creates an image, sends lines and reads them back. Skipped where no virtual
// display can run. With ZK_E2E_SCREENSHOT=<file> the running window is saved.
#include "server/server_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
#include <memory>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace test;

namespace {

// An Xvfb on a display it picks itself (-displayfd); stopped with the object.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            m_error = QStringLiteral("Xvfb is not installed");
            return;
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            m_error = QStringLiteral("no pipe");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const QByteArray path = xvfb.toLocal8Bit();
        const char* argv[] = {path.constData(), "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                              nullptr};
        const int rc = posix_spawn(&m_pid, path.constData(), &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            m_pid = -1;
            ::close(fds[0]);
            m_error = QStringLiteral("Xvfb could not be started");
            return;
        }
        // Xvfb writes the display number once it accepts clients.
        QByteArray number;
        pollfd p{fds[0], POLLIN, 0};
        while (!number.contains('\n') && ::poll(&p, 1, 15000) > 0) {
            char buf[16];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            number.append(buf, n);
        }
        ::close(fds[0]);
        bool ok = false;
        const int display = number.trimmed().toInt(&ok);
        if (!ok)
            m_error = QStringLiteral("Xvfb did not start a display");
        else
            m_display = QStringLiteral(":") + QString::number(display);
    }

    ~VirtualDisplay()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    bool ok() const { return !m_display.isEmpty(); }
    // The display server is still running (the machine is shared: another
    // program may stop it under us).
    bool alive() const { return m_pid > 0 && ::kill(m_pid, 0) == 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }
    const QString& error() const { return m_error; }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("XAUTHORITY"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        return env;
    }

    // Runs a tool on the display; its standard output, trimmed.
    QString run(const QString& program, const QStringList& args) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program, args);
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished();
        }
        return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    }

private:
    pid_t m_pid = -1;
    QString m_display;
    QString m_error;
};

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
    // A copy of the program in its own folder, so its settings file is its own.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString program = dir.path() + QStringLiteral("/ZelkChatServer");
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZK_SERVER_PROGRAM), program));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::AnyIPv4, 0));
    const quint16 port = probe.serverPort();
    probe.close();

    // The program on a fresh display. The machine's displays are shared with
    // other programs, so when the display went away or the program could not
    // reach it (it ended before its window showed) there is a second try on a
    // new display; a window that never appears fails at once, and so does a
    // second early end.
    std::unique_ptr<VirtualDisplay> display;
    QProcess server;
    QString window;
    QString why;
    for (int attempt = 0; attempt < 2 && window.isEmpty(); ++attempt) {
        if (server.state() != QProcess::NotRunning) {
            server.kill();
            server.waitForFinished(5000);
        }
        display = std::make_unique<VirtualDisplay>();
        if (!display->ok())
            GTEST_SKIP() << "no virtual X display can run here (" << display->error().toStdString() << ")";
        server.setProcessEnvironment(display->environment());
        server.setWorkingDirectory(dir.path());
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(program, {});
        ASSERT_TRUE(server.waitForStarted(5000));
        const bool shown = wait_until(
            [&] {
                window = display->run(xdotool, {"search", "--onlyvisible", "--name", "^MainWindow$"}).section('\n', 0, 0);
                return !window.isEmpty() || !display->alive() || server.state() == QProcess::NotRunning;
            },
            15000);
        if (!window.isEmpty())
            break;
        if (!shown)
            FAIL() << "the server window did not appear";
        why = !display->alive() ? QStringLiteral("the virtual display went away")
                                : QStringLiteral("the program ended with exit code %1").arg(server.exitCode());
    }
    ASSERT_FALSE(window.isEmpty()) << "twice before its window showed: " << why.toStdString();
    const VirtualDisplay& x = *display;

    // The operator: the address first (it has the focus), then the port and the
    // name further down the form, then Tab to "listen" and press it.
    auto key = [&](const QStringList& keys) { x.run(xdotool, QStringList{"key", "--delay", "30"} + keys); };
    auto type = [&](const QString& text) { x.run(xdotool, {"type", "--delay", "30", text}); };
    x.run(xdotool, {"windowfocus", "--sync", window});
    test::spin(300);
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
        test::spin(1200);  // the sent label is refreshed every second
        x.run(QStringLiteral("/usr/bin/import"), {"-window", "root", QString::fromLocal8Bit(shot)});
    }

    // Stopped from outside, the program still writes its settings.
    server.terminate();
    ASSERT_TRUE(server.waitForFinished(10000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    QSettings ini(dir.path() + QStringLiteral("/ZelkChatServer.ini"), QSettings::IniFormat);
    EXPECT_EQ(ini.value("ZelkChatServer/port").toInt(), port);
    EXPECT_EQ(ini.value("ZelkChatServer/server_name").toString(), "e2e relay");
#endif
}
