#pragma once
// Shared by the server fuzz targets.
#include "server/server.h"

#include <QBuffer>
#include <QDataStream>
#include <cstdlib>

namespace fuzz {

inline void silence_debug()
{
    static const bool once =
        (qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {}), true);
    (void)once;
}

// The server's state saved to memory and read back; aborts when it does not read.
inline ImageLog save_and_reread(const Server& server)
{
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        server.write_log(out);
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    ImageLog log;
    if (Server::read_log(buffer, log) != LoadStatus::Ok || log.users.size() != server.users.size() ||
        log.images.size() != server.images.size())
        std::abort();
    return log;
}

} // namespace fuzz
