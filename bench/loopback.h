// Helpers of the benchmarks that drive a relay server core in a child process
// over TCP on 127.0.0.1: the child is this program started again with other
// arguments, and the load generators' sockets are plain non-blocking ones.
#pragma once

#include <QCoreApplication>
#include <QHostAddress>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/prctl.h>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "server/server.h"

namespace bench_loopback {

// The child's part: a server core set up by `set_up` on a free port of
// 127.0.0.1, the port printed as the first line, quiet, until killed (also
// when the parent dies).
inline int run_server_child(const std::function<void(Server&)>& set_up)
{
    int argc = 1;
    char name[] = "server";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    Server server;
    set_up(server);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 1;
    std::printf("%d\n", server.serverPort());
    std::fflush(stdout);
    return app.exec();
}

struct child_process {
    pid_t pid = -1;
    int port = 0; // the first line the child printed, read as a number: a server's port
};

// Starts the program `self` with `args`; returns once the child printed its
// first line (the port of a server, or any line once it is ready).
inline child_process start_child(const std::string& self, const std::vector<std::string>& args)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        std::vector<char*> argv{const_cast<char*>(self.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(self.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string text;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        text += c;
    ::close(fds[0]);
    return child_process{pid, std::atoi(text.c_str())};
}

inline void stop_child(const child_process& child)
{
    if (child.pid > 0) {
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, nullptr, 0);
    }
}

// A non-blocking connection to `port` of 127.0.0.1 without Nagle's delay; -1
// when it cannot be made.
inline int connect_loopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Sends what the socket takes now of `out` and keeps the rest there.
inline void send_pending(int fd, std::string& out)
{
    while (!out.empty()) {
        const ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        out.erase(0, static_cast<size_t>(n));
    }
}

} // namespace bench_loopback
