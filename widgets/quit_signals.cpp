/*
 * Quits the application on stop signals through a self-pipe: the handler writes one byte, and a
 * socket notifier on the pipe's read end quits the event loop on the GUI thread.
 */
#include "widgets/quit_signals.h"

#include <QCoreApplication>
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

} // namespace

void quit_on_signals(QCoreApplication& app)
{
    // A second call returns here, as does a failed pipe; the signals then keep their default
    // action.
    if (g_signal_pipe[0] >= 0 || ::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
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
