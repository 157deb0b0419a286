#pragma once
// A scripted relay for a history download that the link cuts short. It greets,
// takes the login as user 1 ("me"), tells user 2 ("peer") and two images (7 "a"
// and 8 "b", of 64 x 48 unless told otherwise), answers every count request
// with `announced` and an image's first fetch window with the first
// `history.size()` commands only.
// The link ends as the test says: closed by the server (at once when both
// images were served, if asked to), or reset.
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <set>
#include <sys/socket.h>

#include "chat/chat_fixture.h"

namespace chat_test {

class cut_history_server {
public:
    static constexpr int local_user = 1;
    static constexpr int peer_user = 2;
    static constexpr int images[2] = {7, 8};

    // `served` commands of each image's history: a stroke of the local user,
    // one of the peer, the rest chat lines of both.
    cut_history_server(int announced, int served) : m_announced(announced)
    {
        // The strokes are written by a painter's logger, on a picture that
        // needs its paint engine.
        install_paint_engine();
        for (const QString& l : stroke_lines(10, 10))
            history << QStringLiteral("%1:p@%2").arg(local_user).arg(l);
        for (const QString& l : stroke_lines(30, 20))
            history << QStringLiteral("%1:p@%2").arg(peer_user).arg(l);
        for (int i = 0; history.size() < served; ++i)
            history << QStringLiteral("%1:m@line %2").arg(i % 2 ? local_user : peer_user).arg(i);
        EXPECT_TRUE(m_listener.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_listener, &QTcpServer::newConnection, &m_listener, [this] { accept(); });
    }

    quint16 port() const { return m_listener.serverPort(); }
    QString address() const { return QStringLiteral("127.0.0.1:%1:20").arg(port()); }
    bool connected() const { return m_peer != nullptr; }
    // Both images' histories were written.
    bool served() const { return m_served.size() == 2; }

    // The server closes the link (its lines written first).
    void close()
    {
        if (m_peer)
            m_peer->disconnectFromHost();
    }
    // The link is reset: what the server had not sent is dropped.
    void reset()
    {
        if (!m_peer)
            return;
        const linger at_once{1, 0};
        ::setsockopt(int(m_peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
        m_peer->abort();
    }

    QStringList history;
    bool close_when_served = false;
    // The images' size, told at the greeting: a program driven by the mouse
    // wants room to paint.
    QSize image_size{64, 48};

private:
    void accept()
    {
        QTcpSocket* s = m_listener.nextPendingConnection();
        if (!s || m_peer)
            return;
        m_peer = s;
        QByteArray greeting = "hello:srv\nuser_id:1\nuser_info:1:me:1:7:0\nuser_info:2:peer:1:7:0\n";
        for (int id : images)
            greeting += QStringLiteral("image_info:2:%1:%2:%3:%4:0\n")
                            .arg(id)
                            .arg(image_size.width())
                            .arg(image_size.height())
                            .arg(id == 7 ? "a" : "b")
                            .toUtf8();
        m_peer->write(greeting);
        QObject::connect(m_peer, &QTcpSocket::readyRead, m_peer, [this] { read(); });
    }

    void read()
    {
        while (m_peer && m_peer->canReadLine()) {
            const QStringList f = QString::fromUtf8(m_peer->readLine()).trimmed().split(QLatin1Char(':'));
            if ((f[0] == QLatin1String("img_cmd_count") || f[0] == QLatin1String("ic")) && f.size() == 2)
                m_peer->write(QStringLiteral("img_cmd_count:%1:%2\n").arg(f[1]).arg(m_announced).toUtf8());
            else if (f[0] == QLatin1String("get_img_cmd") && f.size() == 4 && f[2] == QLatin1String("0") &&
                     m_served.insert(f[1].toInt()).second) {
                QByteArray lines;
                for (const QString& c : history)
                    lines += QStringLiteral("i:%1:%2\n").arg(f[1], c).toUtf8();
                m_peer->write(lines);
                if (served() && close_when_served) {
                    m_peer->flush();
                    close();
                    return;
                }
            }
        }
    }

    int m_announced;
    QTcpServer m_listener;
    QTcpSocket* m_peer = nullptr;
    std::set<int> m_served;
};

} // namespace chat_test
