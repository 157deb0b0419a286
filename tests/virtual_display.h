#pragma once
// Whole programs under a virtual X display, for the end-to-end tests: an Xvfb of
// the test's own, tools run on it (xdotool, import, xclip), a program started on
// it until its window shows, the text of a box it shows, and a server program
// started until it listens. Needs a Qt application object (any kind).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "deadline.h"
#include "free_port.h"

extern char** environ;

namespace zk_test {

// An Xvfb on a display it picks itself (-displayfd); stopped with the object.
class VirtualDisplay {
public:
    // A screen of that size in pixels.
    explicit VirtualDisplay(QSize screen = QSize(1024, 768))
    {
        live().push_back(this);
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
            m_error = QStringLiteral("Xvfb could not be started");
            return;
        }
        // Xvfb writes the display number once it accepts clients.
        QByteArray number;
        pollfd p{fds[0], POLLIN, 0};
        while (!number.contains('\n') && ::poll(&p, 1, deadline_ms(15000)) > 0) {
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
        std::erase(live(), this);
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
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
        if (!p.waitForFinished(deadline_ms(10000))) {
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

// A screenshot of the window ("root": the screen) through ImageMagick's import
// and the file (of a format without compression, which a busy machine writes
// quickest), taken again while it cannot be read, up to the deadline; null
// after it.
inline QImage take_shot(const VirtualDisplay& d, const QString& window, const QString& file, int ms = 30000)
{
    QImage img;
    poll_until(
        [&] {
            QFile::remove(file);
            d.run(QStringLiteral("/usr/bin/import"), {"-window", window, file});
            img = QImage(file);
            return !img.isNull();
        },
        ms);
    return img.isNull() ? img : img.convertToFormat(QImage::Format_RGB32);
}

// The window as it shows now (take_shot through a file of the system's temporary
// folder, named after the process and the window, removed after); null when it
// could not be taken by the deadline.
inline QImage window_shot(const VirtualDisplay& d, const QString& window, int ms = 30000)
{
    const QString file = QDir::temp().filePath(QStringLiteral("zk-e2e-%1-%2.bmp").arg(::getpid()).arg(window));
    QImage img = take_shot(d, window, file, ms);
    QFile::remove(file);
    return img;
}

// What the keys (xdotool key names, such as "ctrl+a", "ctrl+c") copy to the
// clipboard from the window with the keyboard, read back with xclip (the
// clipboard is emptied before, so that no earlier copy answers); empty when
// nothing was copied by the deadline.
inline QString copied_text(const VirtualDisplay& d, const QStringList& keys, int ms = 10000,
                           const std::source_location& where = std::source_location::current())
{
    const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
    d.run(xclip, {"-selection", "clipboard", "-i", "/dev/null"});
    d.run(xdotool_program(), QStringList{"key", "--delay", "40"} + keys);
    QString copied;
    poll_until(
        [&] {
            copied = d.run(xclip, {"-selection", "clipboard", "-o"});
            return !copied.isEmpty();
        },
        ms, wait_kind::deadline, where);
    return copied;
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

// A program started on a display of its own, with its window showing.
struct program_on_display {
    std::unique_ptr<VirtualDisplay> display;
    QString window;  // the xdotool id of the program's window; empty unless started
    QString skip;    // why no display can run here (the test should skip)
    QString failure; // why the window never showed (the test should fail)
};

// Starts the program (in the working folder dir) on a fresh virtual display and
// waits for a visible window that xdotool's search finds with the given terms
// (for example {"--name", "^MainWindow$"} or {"--class", "^ZelkPaint$"}).
// The machine's displays are shared with other programs, so when the display
// went away or the program could not reach it (it ended before its window
// showed) there is a second try on a new display; a window that never appears
// fails at once, and so does a second early end.
// The display has a screen of the given size; scale, when not 1, is the program's
// QT_SCALE_FACTOR.
inline program_on_display start_on_display(QProcess& proc, const QString& program, const QString& dir,
                                           const QStringList& search, QSize screen = QSize(1024, 768), int scale = 1)
{
    program_on_display r;
    const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
    if (xdotool.isEmpty()) {
        r.skip = QStringLiteral("xdotool is not installed: the end-to-end test needs it to drive the window");
        return r;
    }
    QString why;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(deadline_ms(5000));
        }
        r.display = std::make_unique<VirtualDisplay>(screen);
        if (!r.display->ok()) {
            r.skip = QStringLiteral("no virtual X display can run here (%1)").arg(r.display->error());
            return r;
        }
        QProcessEnvironment env = r.display->environment();
        if (scale != 1)
            env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
        proc.setProcessEnvironment(env);
        proc.setWorkingDirectory(dir);
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc.start(program, {});
        if (!proc.waitForStarted(deadline_ms(5000))) {
            r.failure = QStringLiteral("the program did not start");
            return r;
        }
        QString window;
        const bool shown = poll_until(
            [&] {
                window = r.display->run(xdotool, QStringList{"search", "--onlyvisible"} + search).section('\n', 0, 0);
                return !window.isEmpty() || !r.display->alive() || proc.state() == QProcess::NotRunning;
            },
            15000);
        if (!window.isEmpty()) {
            r.window = window;
            return r;
        }
        if (!shown) {
            r.failure = QStringLiteral("the program's window did not appear");
            return r;
        }
        why = !r.display->alive() ? QStringLiteral("the virtual display went away")
                                  : QStringLiteral("the program ended with exit code %1").arg(proc.exitCode());
    }
    r.failure = QStringLiteral("twice before its window showed: ") + why;
    return r;
}

// How a server program that a test started on the display came up on the
// port: it listens there (a new connection is greeted with `hello`), or its
// box "error" says that the port was taken meanwhile (it should be started
// again on another: see free_port), or it failed otherwise. `why` tells the
// last two: what its box said, or that nothing came by the deadline.
struct server_start {
    enum result { listening, port_taken, failed };
    result how = failed;
    QString why;
};
inline server_start wait_listening(const VirtualDisplay& d, qint64 pid, quint16 port, const QByteArray& hello,
                                   int ms = 15000)
{
    QString box;
    const bool came = poll_until(
        [&] {
            box = box_of(d, pid, QStringLiteral("error"));
            return !box.isEmpty() || port_greets(port, hello);
        },
        ms);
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
