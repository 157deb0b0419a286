// ZelkChatServer: the relay server program.
//
// SIGTERM, SIGINT and SIGHUP end the event loop like closing the window does,
// so a server stopped from outside still writes its settings. Every client
// holds a descriptor: the soft limit of open descriptors is raised to the hard
// limit first.
#include "server/window/main_window.h"
#include "server/server.h"
#include "server/window/server_ui.h"

#include <QApplication>
#include <QLocale>
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_signal_pipe[2] = {-1, -1};

void on_signal(int)
{
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[1], &b, 1);
}

// Turns the stop signals into a quit of the event loop.
void quit_on_signals(QApplication& app)
{
    if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char b[16];
        while (::read(g_signal_pipe[0], b, sizeof b) > 0) {
        }
        app.quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

int server_main(int argc, char** argv)
{
    raise_descriptor_limit();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("ZelkChatServer"));
    set_server_japanese(QLocale::system().language() == QLocale::Japanese);
    quit_on_signals(app);
    auto* window = new MainWindow;
    window->show();
    const int rc = app.exec();
    delete window;
    return rc;
}

} // namespace

int main(int argc, char** argv) { return server_main(argc, argv); }
