#pragma once
// Helpers for the server tests: a Qt core application, a server listening on an
// ephemeral port of 127.0.0.1 and line clients on real TCP sockets, all on the
// test's own thread (waiting runs the event loop).
#include "server/server.h"

#include <QCoreApplication>

#include "core_app.h"
#include "deadline.h"
#include "qt_text_print.h"
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace test {

inline QCoreApplication& app() { return zk_test::core_app(); }

// Runs the event loop until pred() holds or ms (a deadline, stretched as
// zk_test::deadline_ms gives it) have passed; false on time-out, which it tells
// (zk_test::tell_deadline_passed).
inline bool wait_until(const std::function<bool()>& pred, int ms = 5000,
                       const std::source_location& where = std::source_location::current())
{
    app();
    const qint64 deadline = zk_test::deadline_ms(ms);
    QElapsedTimer t;
    t.start();
    QTimer wake;
    wake.start(2);
    while (!pred()) {
        if (t.elapsed() > deadline) {
            zk_test::tell_deadline_passed("wait_until", ms, where);
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs the event loop for ms (a pause, not stretched).
inline void spin(int ms)
{
    QElapsedTimer t;
    t.start();
    wait_until([&] { return t.elapsed() >= ms; }, ms + 1000);
}

using DebugCapture = zk_test::debug_capture;

class Client {
public:
    // Connects from `from` when given (another loopback address).
    explicit Client(quint16 port, const QHostAddress& from = QHostAddress())
    {
        if (!from.isNull())
            socket.bind(from);
        socket.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(wait_until([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    }

    void send(const QByteArray& line) { socket.write(line + "\n"); }

    // The next line (without "\n"), or "<timeout>".
    QString next(int ms = 5000)
    {
        if (!wait_until([&] { return socket.canReadLine(); }, ms))
            return QStringLiteral("<timeout>");
        QByteArray l = socket.readLine();
        l.chop(1);
        return QString::fromUtf8(l);
    }

    // Every line up to and including the first that starts with `prefix`, or a
    // refusal (the server's last line on a connection: nothing follows it).
    QStringList until(const QString& prefix)
    {
        QStringList out;
        for (;;) {
            const QString l = next();
            out << l;
            if (l.startsWith(prefix) || l.startsWith(QLatin1String("refused:")) || l == QLatin1String("<timeout>"))
                return out;
        }
    }

    // Sends a request that is always answered and returns what came before it:
    // the lines the earlier requests produced.
    QStringList sync()
    {
        send("max_image_size");
        QStringList out = until(QStringLiteral("max_image_size:"));
        out.removeLast();
        return out;
    }

    bool closed()
    {
        return wait_until([&] { return socket.state() == QAbstractSocket::UnconnectedState; });
    }

    // Logs in and returns the login reply (user_id ... max_image_size).
    QStringList login(const QString& name, const QString& pass = QString())
    {
        hello = next();
        send(("login:" + name + ":" + pass).toUtf8());
        QStringList reply = until(QStringLiteral("max_image_size:"));
        if (!reply.isEmpty() && reply[0].startsWith("user_id:"))
            id = reply[0].mid(8).toInt();
        if (reply.size() > 1 && reply[1].startsWith("pass:"))
            pass_issued = reply[1].mid(5);
        return reply;
    }

    QTcpSocket socket;
    QString hello;
    int id = -1;
    QString pass_issued;
};

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        server = std::make_unique<Server>();
        server->server_name = QStringLiteral("test");
        QObject::connect(server.get(), &Server::output, [this](const QString& l) { output << l; });
        ASSERT_TRUE(server->listen(QHostAddress::LocalHost, 0));
        port = server->serverPort();
    }

    std::unique_ptr<Client> client() { return std::make_unique<Client>(port); }
    std::unique_ptr<Client> logged_in(const QString& name)
    {
        auto c = client();
        c->login(name);
        return c;
    }

    QStringList output;
    std::unique_ptr<Server> server;
    quint16 port = 0;
};

} // namespace test
