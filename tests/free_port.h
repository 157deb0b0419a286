#pragma once
// A port for a server that a test starts later (another program, or a window
// that binds the port from its form). Nothing holds the port from the moment
// it is found until the server binds it, so it is taken outside the system's
// ephemeral range (net.ipv4.ip_local_port_range), where every connection of the
// machine gets its own port from: on a busy machine one of them may otherwise
// take it first. Ports are picked at random, so tests running at once seldom
// pick the same; a server that still finds its port taken should be started
// again on another. Where the range leaves no port outside it, the system picks
// one (from the range, as for any connection).
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace zk_test {

// The first and last port of the ephemeral range as the text of
// ip_local_port_range gives them ("32768\t60999"); Linux's default when the text
// says nothing usable.
inline std::pair<int, int> ephemeral_range_of(const QByteArray& text)
{
    const QList<QByteArray> parts = text.simplified().split(' ');
    bool first_ok = false, last_ok = false;
    const int first = parts.value(0).toInt(&first_ok);
    const int last = parts.value(1).toInt(&last_ok);
    if (parts.size() != 2 || !first_ok || !last_ok || first < 1 || last > 65535 || first > last)
        return {32768, 60999};
    return {first, last};
}

// The machine's ephemeral range.
inline std::pair<int, int> ephemeral_range()
{
    QFile f(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    return ephemeral_range_of(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
}

// A port from 1024 to 65535 outside the ephemeral range given, that nothing
// listens on when this returns (as the servers bind: every IPv4 address),
// picked again (a line says so) while the pick is in use by another program; where
// none is found outside the range (it may cover every port), one that the system
// picks; 0 when not even that could be had.
inline quint16 free_port_in(std::pair<int, int> range)
{
    const auto [first, last] = range;
    const int below = std::max(first - 1024, 0); // 1024 .. first - 1
    const int above = std::max(65535 - last, 0); // last + 1 .. 65535
    for (int attempt = 0; below + above > 0 && attempt < 200; ++attempt) {
        const int pick = int(QRandomGenerator::global()->bounded(below + above));
        const int port = pick < below ? 1024 + pick : last + 1 + (pick - below);
        QTcpServer probe;
        if (probe.listen(QHostAddress::AnyIPv4, quint16(port)))
            return quint16(port);
        std::fprintf(stderr, "port %d is in use: picking another\n", port);
    }
    QTcpServer probe;
    return probe.listen(QHostAddress::AnyIPv4, 0) ? probe.serverPort() : 0;
}

// A free port outside the machine's ephemeral range (see free_port_in).
inline quint16 free_port() { return free_port_in(ephemeral_range()); }

// Whether the text of a server's box says that it could not listen on the port
// because another program listens there (so the server should be started again
// on another port); anything else it says is a failure of its own.
inline bool box_says_port_taken(const QString& text, quint16 port)
{
    const QString head = QStringLiteral("Could not listen on port %1\n").arg(port);
    return text.startsWith(head) &&
           text.mid(head.size()).contains(QLatin1String("already in use"), Qt::CaseInsensitive);
}

// Whether a server on the port of 127.0.0.1 answers a new connection with
// `first` as its first line (a relay server greets with "hello:<its name>"), so
// the server a test started listens there, not another that took the port.
inline bool port_greets(quint16 port, const QByteArray& first)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(1000))
        return false;
    while (!s.canReadLine())
        if (!s.waitForReadyRead(1000))
            return false;
    return s.readLine().trimmed() == first;
}

} // namespace zk_test
