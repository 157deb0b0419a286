#pragma once
// Whole programs under a virtual X display, for the end-to-end tests: an Xvfb of
// the test's own, tools run on it (xdotool, import, xclip), a program started on
// it until its window shows, the text of a box it shows, and a server program
// started until it listens. A program a test starts must still run when the test
// is done with it (end_program), or end as the test asks (ask_to_end,
// ended_well): one that ended by itself fails the test, which tells how it ended
// and what it printed last. Needs a Qt application object (any kind).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "deadline.h"
#include "free_port.h"

extern char** environ;

namespace zk_test {

// The last bytes of a file from the start of a line (all of it when shorter),
// trimmed; empty when it holds nothing or cannot be read.
inline QString file_tail(const QString& path, qint64 bytes = 1500)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const qint64 from = std::max<qint64>(0, f.size() - bytes);
    f.seek(from);
    QByteArray text = f.readAll();
    if (from > 0 && text.contains('\n'))
        text = text.mid(text.indexOf('\n') + 1);
    return QString::fromLocal8Bit(text).trimmed();
}

// "signal 11 (Segmentation fault)".
inline QString signal_text(int sig)
{
    return QStringLiteral("signal %1 (%2)").arg(sig).arg(QString::fromLocal8Bit(::strsignal(sig)));
}

// What a tool run on the display did: whether it ended by itself within its
// deadline, its exit code and its output.
struct tool_result {
    bool finished = false;
    int code = -1;
    QString out; // trimmed
    QString err;
    bool ok() const { return finished && code == 0; }
};

// An Xvfb on a display it picks itself (-displayfd); stopped with the object.
// Xvfb is found on PATH. Where it is missing, missing() tells so: the only
// reason an end-to-end test may skip for want of a display. One that does not
// start fails the test, with what error() says (the display it took, if any,
// and what Xvfb printed).
class VirtualDisplay {
public:
    // A screen of that size in pixels.
    explicit VirtualDisplay(QSize screen = QSize(1024, 768))
    {
        live().push_back(this);
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) {
            m_missing = true;
            m_error = QStringLiteral("Xvfb is not installed");
            return;
        }
        static int made = 0;
        m_log = QDir::temp().filePath(QStringLiteral("zk-xvfb-%1-%2.log").arg(::getpid()).arg(++made));
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            m_error = QStringLiteral("no pipe for Xvfb");
            return;
        }
        const QByteArray log = m_log.toLocal8Bit();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const QByteArray path = xvfb.toLocal8Bit();
        const QByteArray geometry = QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()).toLatin1();
        // -noreset: by default the server resets whenever its last client leaves,
        // and a program connecting during that reset is refused; the tests' short
        // xdotool runs leave it clientless between programs. -r: no key repeats
        // by itself, so a key that a busy machine holds up between its press and
        // its release (xdotool waits between them) still comes once.
        const char* argv[] = {path.constData(), "-displayfd", "3",        "-screen", "0",    geometry.constData(),
                              "-nolisten",      "tcp",        "-noreset", "-r",      nullptr};
        const int rc = posix_spawn(&m_pid, path.constData(), &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            m_pid = -1;
            ::close(fds[0]);
            m_error = QStringLiteral("%1 could not be started: %2").arg(xvfb, QString::fromLocal8Bit(::strerror(rc)));
            return;
        }
        // Xvfb writes the display number once it accepts clients.
        constexpr int start_ms = 15000;
        QByteArray number;
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            const qint64 left = deadline_ms(start_ms) - waited.elapsed();
            if (number.contains('\n') || left <= 0)
                break;
            pollfd p{fds[0], POLLIN, 0};
            const int ready = ::poll(&p, 1, int(left));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            char buf[16];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break; // Xvfb ended
            number.append(buf, n);
        }
        ::close(fds[0]);
        bool ok = false;
        const int display = number.trimmed().toInt(&ok);
        if (ok) {
            m_display = QStringLiteral(":") + QString::number(display);
            return;
        }
        // Why not: Xvfb ended, or it is still on its way (the display it took
        // clients on, if any); and what it printed.
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_error = QStringLiteral("%1 ended before it started a display (%2)")
                          .arg(xvfb, WIFSIGNALED(status) ? QStringLiteral("by ") + signal_text(WTERMSIG(status))
                                                         : QStringLiteral("exit code %1").arg(WEXITSTATUS(status)));
        } else {
            const QString taken = display_served_by(m_pid);
            m_error = QStringLiteral("%1 (pid %2) told no display within %3 ms (x%4); %5")
                          .arg(xvfb)
                          .arg(m_pid)
                          .arg(start_ms)
                          .arg(time_scale())
                          .arg(taken.isEmpty() ? QStringLiteral("it took clients on no display yet")
                                               : QStringLiteral("it took clients on the display ") + taken);
        }
        const QString printed = file_tail(m_log);
        m_error += printed.isEmpty() ? QStringLiteral("; it printed nothing")
                                     : QStringLiteral("; what it printed last:\n") + printed;
    }

    ~VirtualDisplay()
    {
        std::erase(live(), this);
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (!m_log.isEmpty())
            QFile::remove(m_log);
    }

    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // The displays of this process that exist now, oldest first (a failing
    // test shows what is on them: tests/failure_shot.h).
    static std::vector<const VirtualDisplay*>& live()
    {
        static std::vector<const VirtualDisplay*> displays;
        return displays;
    }

    bool ok() const { return !m_display.isEmpty(); }
    // Xvfb is not installed here.
    bool missing() const { return m_missing; }
    // The display's name (":5"); empty unless it started.
    const QString& name() const { return m_display; }
    // The display server is still running (the machine is shared: another
    // program may stop it under us).
    bool alive() const { return m_pid > 0 && ::kill(m_pid, 0) == 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; }
    // Why the display did not start.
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

    // Runs a tool on the display: what it did. One that has not ended by the
    // deadline is killed.
    tool_result run_tool(const QString& program, const QStringList& args) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program, args);
        tool_result r;
        r.finished = p.waitForFinished(deadline_ms(10000)) && p.exitStatus() == QProcess::NormalExit;
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
        }
        r.code = p.exitCode();
        r.out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
        r.err = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
        return r;
    }
    // Runs a tool on the display; its standard output, trimmed.
    QString run(const QString& program, const QStringList& args) const { return run_tool(program, args).out; }

    // Whether the window was told gone before (told once each).
    bool tell_gone_once(const QString& window) const
    {
        if (m_told_gone.contains(window))
            return false;
        m_told_gone.insert(window);
        return true;
    }

private:
    // The display the process takes clients on, as ":N" (its socket in
    // /tmp/.X11-unix); empty when it takes them on none (yet).
    static QString display_served_by(pid_t pid)
    {
        QSet<QByteArray> sockets; // "socket:[inode]" of its descriptors
        const QString fd_dir = QStringLiteral("/proc/%1/fd").arg(pid);
        for (const QString& fd : QDir(fd_dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char target[64];
            const ssize_t n = ::readlink((fd_dir + QLatin1Char('/') + fd).toLocal8Bit().constData(), target,
                                         sizeof target - 1);
            if (n > 0)
                sockets.insert(QByteArray(target, int(n)));
        }
        QFile unix_sockets(QStringLiteral("/proc/net/unix"));
        if (!unix_sockets.open(QIODevice::ReadOnly))
            return QString();
        // Num RefCount Protocol Flags Type St Inode Path
        for (const QByteArray& line : unix_sockets.readAll().split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            const qsizetype x = f.size() >= 8 ? f[7].indexOf("/tmp/.X11-unix/X") : -1;
            if (x >= 0 && sockets.contains("socket:[" + f[6] + "]"))
                return QStringLiteral(":") + QString::fromLatin1(f[7].mid(x + 16));
        }
        return QString();
    }

    pid_t m_pid = -1;
    QString m_display;
    QString m_error;
    QString m_log; // what Xvfb prints
    bool m_missing = false;
    mutable QSet<QString> m_told_gone;
};

// ---- Programs a test starts.

namespace program_keys {
inline constexpr char started[] = "zk_test_started";   // started through start_program
inline constexpr char output[] = "zk_test_output";     // the file its output goes to; empty: to the test
inline constexpr char ended[] = "zk_test_ended";       // ended as the test asked
} // namespace program_keys

// The program's end needs no telling at the test's end (end_program): the test
// asked for it, or a failure told how it ended already.
inline void end_told(QProcess& p) { p.setProperty(program_keys::ended, true); }

// Where a program writes what it prints: a file of the system's temporary
// folder, removed with the process object (the program may never block on a
// full pipe, and what it printed last tells why it ended).
class output_file : public QObject {
public:
    explicit output_file(QProcess& p) : QObject(&p)
    {
        static int made = 0;
        path = QDir::temp().filePath(QStringLiteral("zk-e2e-%1-%2.out").arg(::getpid()).arg(++made));
    }
    ~output_file() override { QFile::remove(path); }
    QString path;
};

// How the program a test started goes by in messages: its name and the folder
// it runs in ("ZelkChat in alice").
inline QString program_name(const QProcess& p)
{
    return QStringLiteral("%1 in %2").arg(QFileInfo(p.program()).fileName(), QDir(p.workingDirectory()).dirName());
}

// Kills the program, if it runs, and waits for its end.
inline void kill_program(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.kill();
    p.waitForFinished(deadline_ms(5000));
}

// Where the program's output goes.
enum class output {
    file,  // to a file of its own (program_output, and how_it_ended tells its end)
    caller // to the test, which reads it from the QProcess
};

// Starts the program in the folder dir with the environment; false, with a
// failure of the test telling why, when it did not start.
inline bool start_program(QProcess& p, const QString& program, const QStringList& args, const QString& dir,
                          const QProcessEnvironment& env, output out = output::file)
{
    kill_program(p);
    p.setProperty(program_keys::started, true);
    p.setProperty(program_keys::ended, false);
    p.setProperty(program_keys::output, QString());
    if (out == output::file) {
        auto* file = new output_file(p);
        p.setProperty(program_keys::output, file->path);
        p.setStandardOutputFile(file->path, QIODevice::Append);
        p.setStandardErrorFile(file->path, QIODevice::Append);
    } else {
        p.setStandardOutputFile(QString());
        p.setStandardErrorFile(QString());
        p.setProcessChannelMode(QProcess::SeparateChannels);
    }
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir);
    p.start(program, args);
    if (p.waitForStarted(deadline_ms(5000)))
        return true;
    ADD_FAILURE() << program.toStdString() << " did not start: " << p.errorString().toStdString();
    return false;
}

// All that the program printed so far (standard output and error), from its file.
inline QByteArray program_output(const QProcess& p)
{
    QFile f(p.property(program_keys::output).toString());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the program printed last, as a message tells it.
inline QString printed_last(const QProcess& p)
{
    const QString file = p.property(program_keys::output).toString();
    if (file.isEmpty())
        return QStringLiteral("its output went to the test");
    const QString tail = file_tail(file);
    return tail.isEmpty() ? QStringLiteral("it printed nothing") : QStringLiteral("what it printed last:\n") + tail;
}

// How the program that ended did so: its exit code or the signal that ended it,
// and what it printed last.
inline QString how_it_ended(const QProcess& p)
{
    const QString how = p.exitStatus() == QProcess::CrashExit
                            ? QStringLiteral("it was ended by ") + signal_text(p.exitCode())
                            : QStringLiteral("it ended with exit code %1").arg(p.exitCode());
    return how + QStringLiteral("; ") + printed_last(p);
}

// Whether the program still runs. Its end is taken at once, before the event
// loop tells it (the exit code and what it printed are there then).
inline bool still_runs(QProcess& p)
{
    if (p.state() == QProcess::NotRunning)
        return false;
    siginfo_t info{};
    const pid_t pid = pid_t(p.processId());
    if (pid > 0 && ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0)
        return true;
    p.waitForFinished(deadline_ms(5000));
    return p.state() != QProcess::NotRunning;
}

// Ends the program once the test is done with it (at the test's end, or when
// the test stops it): it must still run then, unless it ended as the test asked
// (ask_to_end, ended_well). One that ended by itself is a failure that tells
// how. A failing test is told what each program printed last.
inline ::testing::AssertionResult end_program(QProcess& p)
{
    if (!p.property(program_keys::started).toBool() || p.property(program_keys::ended).toBool()) {
        kill_program(p);
        return ::testing::AssertionSuccess();
    }
    end_told(p);
    const bool ran = still_runs(p);
    if (ran) {
        kill_program(p);
        if (::testing::Test::HasFailure())
            std::cerr << program_name(p).toStdString() << " still ran at the end; " << printed_last(p).toStdString()
                      << "\n";
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << program_name(p).toStdString()
                                         << " ended before the test was done with it: " << how_it_ended(p).toStdString();
}

// The program ended by itself as the test expected, with exit code 0.
inline ::testing::AssertionResult ended_well(QProcess& p)
{
    if (still_runs(p))
        return ::testing::AssertionFailure() << program_name(p).toStdString() << " still runs";
    end_told(p);
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << program_name(p).toStdString() << " did not end well: "
                                         << how_it_ended(p).toStdString();
}

// Asks the program to end as its user would from outside (SIGTERM): it must
// still run, and end with exit code 0 by the deadline.
inline ::testing::AssertionResult ask_to_end(QProcess& p, int ms = 10000)
{
    if (!still_runs(p)) {
        end_told(p);
        return ::testing::AssertionFailure() << program_name(p).toStdString()
                                             << " had ended before it was asked to: " << how_it_ended(p).toStdString();
    }
    p.terminate();
    if (!p.waitForFinished(deadline_ms(ms))) {
        end_told(p);
        kill_program(p);
        return ::testing::AssertionFailure() << program_name(p).toStdString() << " did not end within " << ms
                                             << " ms (x" << time_scale() << ") of SIGTERM; "
                                             << printed_last(p).toStdString();
    }
    return ended_well(p);
}

// Ends the programs when it goes, at the end of the test's scope (end_program).
struct ends_programs {
    std::vector<QProcess*> procs;
    ends_programs(std::initializer_list<QProcess*> list) : procs(list) {}
    ends_programs(const ends_programs&) = delete;
    ends_programs& operator=(const ends_programs&) = delete;
    ~ends_programs()
    {
        for (QProcess* p : procs)
            EXPECT_TRUE(end_program(*p));
    }
};

// Runs the event loop until pred() holds or ms have passed (ms taken as it
// is, for a pause; otherwise as a deadline, stretched as deadline_ms gives it);
// false on time-out. A deadline that passes is told (tell_deadline_passed).
enum class wait_kind { deadline, pause };
inline bool poll_until(const std::function<bool()>& pred, int ms, wait_kind kind = wait_kind::deadline,
                       const std::source_location& where = std::source_location::current())
{
    const qint64 limit = kind == wait_kind::deadline ? deadline_ms(ms) : ms;
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > limit) {
            if (kind == wait_kind::deadline)
                tell_deadline_passed("poll_until", ms, where);
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

// Runs the event loop for ms: a pause that lets the programs settle.
inline void settle(int ms)
{
    poll_until([] { return false; }, ms, wait_kind::pause);
}

// ---- Waiting for what the keys need. A key goes to the window that has the
// keyboard when it is sent, so a key meant for a menu or dialog waits until it
// shows, and the first key waits until the program's window has the keyboard;
// keys into one window need no pause between them (the program takes them in
// the order sent).

inline QString xdotool_program() { return QStandardPaths::findExecutable(QStringLiteral("xdotool")); }

// The visible windows of the display (xdotool's ids), menus and dialogs included.
inline QStringList visible_windows(const VirtualDisplay& d)
{
    return d.run(xdotool_program(), {"search", "--onlyvisible", "--class", "."}).split('\n', Qt::SkipEmptyParts);
}

// Gives the window the keyboard; false when the display did not say it has it
// by the deadline.
inline bool focus_window(const VirtualDisplay& d, const QString& window, int ms = 5000,
                         const std::source_location& where = std::source_location::current())
{
    const QString xdo = xdotool_program();
    d.run(xdo, {"windowfocus", "--sync", window});
    return poll_until([&] { return d.run(xdo, {"getwindowfocus"}) == window; }, ms, wait_kind::deadline, where);
}

// Waits for a visible window that is not one of `before` (ids of
// visible_windows); its id, or empty at the deadline.
inline QString window_not_in(const VirtualDisplay& d, const QStringList& before, int ms = 10000,
                             const std::source_location& where = std::source_location::current())
{
    QString shown;
    poll_until(
        [&] {
            for (const QString& w : visible_windows(d))
                if (!before.contains(w)) {
                    shown = w;
                    return true;
                }
            return false;
        },
        ms, wait_kind::deadline, where);
    return shown;
}

// Sends the keys `opening` (xdotool key names, such as "alt+f") to the window
// with the keyboard and waits until a visible window shows that did not show
// before (the menu or dialog they open); then sends the keys `then` to it. The
// new window's id, or empty when none showed by the deadline (and nothing more
// was sent).
inline QString keys_through_window(const VirtualDisplay& d, const QStringList& opening, const QStringList& then = {},
                                   int ms = 10000, const std::source_location& where = std::source_location::current())
{
    const QString xdo = xdotool_program();
    const QStringList before = visible_windows(d);
    d.run(xdo, QStringList{"key"} + opening);
    const QString opened = window_not_in(d, before, ms, where);
    if (!opened.isEmpty() && !then.isEmpty())
        d.run(xdo, QStringList{"key"} + then);
    return opened;
}

// Waits until the window no longer shows; false at the deadline.
inline bool window_gone(const VirtualDisplay& d, const QString& window, int ms = 10000,
                        const std::source_location& where = std::source_location::current())
{
    return poll_until([&] { return !visible_windows(d).contains(window); }, ms, wait_kind::deadline, where);
}

// Whether the window ("root": the screen) is still there.
inline bool window_exists(const VirtualDisplay& d, const QString& window)
{
    if (window == QLatin1String("root"))
        return d.alive();
    return d.run_tool(xdotool_program(), {"getwindowgeometry", window}).ok();
}

// A screenshot of the window ("root": the screen) through ImageMagick's import
// and the file (of a format without compression, which a busy machine writes
// quickest). A file that cannot be read (import held up past its deadline, or
// failed) is taken again, up to the deadline, with a line each time. A window
// that is gone gives none: a failure of the test (told once a window), as is
// the deadline. Null unless taken.
inline QImage take_shot(const VirtualDisplay& d, const QString& window, const QString& file, int ms = 30000,
                        const std::source_location& where = std::source_location::current())
{
    QImage img;
    bool gone = false;
    const bool taken = poll_until(
        [&] {
            // import, given a window that is not there, waits for one to be picked with the mouse.
            if (!window_exists(d, window))
                return gone = true;
            QFile::remove(file);
            const tool_result r = d.run_tool(QStringLiteral("/usr/bin/import"), {"-window", window, file});
            img = QImage(file);
            if (!img.isNull())
                return true;
            if (!window_exists(d, window))
                return gone = true;
            std::cerr << "the screenshot of window " << window.toStdString() << " could not be read ("
                      << (r.finished ? QStringLiteral("import: exit code %1 %2").arg(r.code).arg(r.err)
                                     : QStringLiteral("import did not finish in time"))
                             .toStdString()
                      << "): taking it again\n";
            return false;
        },
        ms, wait_kind::deadline, where);
    if (gone) {
        if (d.tell_gone_once(window))
            ADD_FAILURE_AT(where.file_name(), int(where.line()))
                << "the window " << window.toStdString() << " is gone: no screenshot of it"
                << (d.alive() ? "" : " (the display went away)");
        return QImage();
    }
    if (!taken)
        ADD_FAILURE_AT(where.file_name(), int(where.line())) << "no screenshot of window " << window.toStdString()
                                                             << " could be read by the deadline";
    return img.isNull() ? img : img.convertToFormat(QImage::Format_RGB32);
}

// The window as it shows now (take_shot through a file of the system's temporary
// folder, named after the process and the window, removed after); null when it
// could not be taken.
inline QImage window_shot(const VirtualDisplay& d, const QString& window, int ms = 30000,
                          const std::source_location& where = std::source_location::current())
{
    const QString file = QDir::temp().filePath(QStringLiteral("zk-e2e-%1-%2.bmp").arg(::getpid()).arg(window));
    QImage img = take_shot(d, window, file, ms, where);
    QFile::remove(file);
    return img;
}

// What the keys (xdotool key names, such as "ctrl+a", "ctrl+c") copy to the
// clipboard from the window with the keyboard, read back with xclip; empty
// when nothing was copied by the deadline. The clipboard first holds a mark of
// this call's own, so that no earlier copy answers, and the keys go only once
// the mark reads back: the xclip that holds it takes the clipboard in the
// background after it returned, and on a busy machine it would otherwise take
// it over the program's copy.
inline QString copied_text(const VirtualDisplay& d, const QStringList& keys, int ms = 10000,
                           const std::source_location& where = std::source_location::current())
{
    static int marks = 0;
    const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
    const QString mark = QStringLiteral("zk-e2e clipboard mark %1.%2").arg(::getpid()).arg(++marks);
    QTemporaryFile mark_file;
    if (!mark_file.open() || mark_file.write(mark.toUtf8()) != mark.toUtf8().size() || !mark_file.flush()) {
        ADD_FAILURE_AT(where.file_name(), int(where.line())) << "the clipboard's mark could not be written";
        return QString();
    }
    d.run(xclip, {"-selection", "clipboard", "-i", mark_file.fileName()});
    if (!poll_until([&] { return d.run(xclip, {"-selection", "clipboard", "-o"}) == mark; }, ms,
                    wait_kind::deadline, where))
        return QString();
    d.run(xdotool_program(), QStringList{"key", "--delay", "40"} + keys);
    QString copied;
    poll_until(
        [&] {
            copied = d.run(xclip, {"-selection", "clipboard", "-o"});
            return !copied.isEmpty() && copied != mark;
        },
        ms, wait_kind::deadline, where);
    return copied == mark ? QString() : copied;
}

// A visible window of that title (the whole name) of the process pid, a box
// it shows; empty when none shows.
inline QString box_of(const VirtualDisplay& d, qint64 pid, const QString& title)
{
    return d
        .run(xdotool_program(),
             {"search", "--all", "--onlyvisible", "--pid", QString::number(pid), "--name", "^" + title + "$"})
        .section('\n', 0, 0);
}

// The text of a message box of the display: a click on its text gives the
// text the keyboard (the boxes' text can be selected), and all of it is
// copied (copied_text). The text is found on the box's screenshot: the first
// pixel from the top, right of the box's first quarter (where its icon
// shows), that is not of the box's ground (the text comes above the buttons,
// dark, or on the highlight once selected). Empty when nothing showed there
// or nothing was copied.
inline QString box_text(const VirtualDisplay& d, const QString& box)
{
    const QImage img = window_shot(d, box, 10000);
    if (img.isNull())
        return QString();
    const QRgb ground = img.pixel(0, 0);
    auto off_ground = [&](QRgb p) {
        const int apart = std::abs(qRed(p) - qRed(ground)) + std::abs(qGreen(p) - qGreen(ground)) +
                          std::abs(qBlue(p) - qBlue(ground));
        return apart >= 96;
    };
    for (int y = 0; y < img.height(); ++y)
        for (int x = img.width() / 4; x < img.width(); ++x) {
            if (!off_ground(img.pixel(x, y)))
                continue;
            if (!focus_window(d, box))
                return QString();
            d.run(xdotool_program(),
                  {"mousemove", "--window", box, QString::number(x), QString::number(y), "click", "1"});
            return copied_text(d, {"ctrl+a", "ctrl+c"});
        }
    return QString();
}

// The window of a program started on the display, once it shows: a visible
// window that xdotool's search finds with the given terms (for example
// {"--name", "^MainWindow$"} or {"--class", "^ZelkPaint$"}). Or why none
// showed: the program ended (how, and what it printed last), the display went
// away, or the deadline passed. start_again tells an end that the display
// caused: it went away, or the program could not connect to it (Qt's xcb
// platform says so).
struct shown_window {
    QString window; // the xdotool id; empty when none showed
    QString why;    // why none showed
    bool start_again = false;
};
inline shown_window wait_window(const VirtualDisplay& d, QProcess& proc, const QStringList& search, int ms = 15000,
                                const std::source_location& where = std::source_location::current())
{
    shown_window r;
    const QString xdotool = xdotool_program();
    const bool came = poll_until(
        [&] {
            r.window = d.run(xdotool, QStringList{"search", "--onlyvisible"} + search).section('\n', 0, 0);
            return !r.window.isEmpty() || !d.alive() || !still_runs(proc);
        },
        ms, wait_kind::deadline, where);
    if (!r.window.isEmpty())
        return r;
    const QString name = program_name(proc);
    if (!came) {
        r.why = QStringLiteral("%1 showed no window within %2 ms (x%3)").arg(name).arg(ms).arg(time_scale());
    } else if (!d.alive()) {
        r.why = QStringLiteral("the virtual display %1 went away before %2 showed its window").arg(d.name(), name);
        r.start_again = true;
    } else if (program_output(proc).contains("could not connect to display")) {
        r.why = QStringLiteral("%1 could not connect to the virtual display %2").arg(name, d.name());
        r.start_again = true;
    } else {
        r.why = QStringLiteral("%1 ended before its window showed: %2").arg(name, how_it_ended(proc));
    }
    if (came && !still_runs(proc))
        end_told(proc); // `why` tells it
    return r;
}

// A program started on a display of its own, with its window showing.
struct program_on_display {
    std::unique_ptr<VirtualDisplay> display;
    QString window;  // the xdotool id of the program's window; empty unless started
    QString skip;    // why no display can run here (the test should skip): a tool is missing
    QString failure; // why the window never showed (the test should fail)
};

// Starts the program (in the working folder dir) on a fresh virtual display and
// waits for its window (wait_window). The machine's displays are shared with
// other programs: when the display went away, or the program could not connect
// to it, the program is started again on a new display (a line says so each
// time), up to three starts. Any other end of the program before its window
// showed fails at once, telling how it ended and what it printed last; so does
// a window that never appears, and a display that does not start.
// The display has a screen of the given size; scale, when not 1, is the program's
// QT_SCALE_FACTOR.
inline program_on_display start_on_display(QProcess& proc, const QString& program, const QString& dir,
                                           const QStringList& search, QSize screen = QSize(1024, 768), int scale = 1)
{
    program_on_display r;
    if (xdotool_program().isEmpty()) {
        r.skip = QStringLiteral("xdotool is not installed: the end-to-end test needs it to drive the window");
        return r;
    }
    constexpr int starts = 3;
    for (int start = 1;; ++start) {
        r.display = std::make_unique<VirtualDisplay>(screen);
        if (r.display->missing()) {
            r.skip = QStringLiteral("no virtual X display can run here (%1)").arg(r.display->error());
            return r;
        }
        if (!r.display->ok()) {
            r.failure = QStringLiteral("the virtual X display did not start: ") + r.display->error();
            return r;
        }
        QProcessEnvironment env = r.display->environment();
        if (scale != 1)
            env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
        if (!start_program(proc, program, {}, dir, env)) {
            r.failure = QStringLiteral("the program did not start");
            return r;
        }
        const shown_window shown = wait_window(*r.display, proc, search);
        if (!shown.window.isEmpty()) {
            r.window = shown.window;
            return r;
        }
        if (!shown.start_again || start == starts) {
            r.failure = start == 1 ? shown.why : QStringLiteral("start %1 of %2: %3").arg(start).arg(starts).arg(shown.why);
            end_program(proc); // the failure tells why
            return r;
        }
        std::cerr << shown.why.toStdString() << ": starting it again on a new display\n";
        end_program(proc);
    }
}

// How a server program that a test started on the display came up on the
// port: it listens there (a new connection is greeted with `hello`), or its
// box "error" says that the port was taken meanwhile (it should be started
// again on another: see free_port), or it failed otherwise. `why` tells the
// last two: what its box said, that it ended (how, and what it printed last),
// or that nothing came by the deadline.
struct server_start {
    enum result { listening, port_taken, failed };
    result how = failed;
    QString why;
};
inline server_start wait_listening(const VirtualDisplay& d, QProcess& server, quint16 port, const QByteArray& hello,
                                   int ms = 15000)
{
    QString box;
    bool ended = false;
    const bool came = poll_until(
        [&] {
            ended = !still_runs(server);
            box = ended ? QString() : box_of(d, server.processId(), QStringLiteral("error"));
            return ended || !box.isEmpty() || port_greets(port, hello);
        },
        ms);
    if (ended) {
        end_told(server);
        return {server_start::failed, QStringLiteral("it ended: ") + how_it_ended(server)};
    }
    if (!came)
        return {server_start::failed, QStringLiteral("it neither listened on port %1 nor showed a box").arg(port)};
    if (box.isEmpty())
        return {server_start::listening, QString()};
    const QString text = box_text(d, box);
    if (text.isEmpty())
        return {server_start::failed, QStringLiteral("its box \"error\" showed, and its text could not be read")};
    return {box_says_port_taken(text, port) ? server_start::port_taken : server_start::failed,
            QStringLiteral("its box \"error\" said: ") + text};
}

} // namespace zk_test
