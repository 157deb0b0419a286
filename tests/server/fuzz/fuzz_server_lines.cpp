// Feeds arbitrary lines to the server's line handler over two in-process
// connections. The input is split at "\n"; a line that begins with byte 0x01
// goes to the second connection, one that begins with 0x02 closes the first
// connection and opens a new one, every other line goes to the first. At the
// end the server's state must survive a save and reload unchanged in size.
#include "server/fuzz/fuzz_common.h"

#include <QCoreApplication>
#include <cstdint>
#include <cstdlib>

namespace {

void run(const uint8_t* data, size_t size);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::silence_debug();
    run(data, size);
    // There is no event loop: release what deleteLater left queued.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}

namespace {

void run(const uint8_t* data, size_t size)
{
    Server server;
    server.server_name = QStringLiteral("fuzz");
    server.max_image_width = 64;
    server.max_image_height = 64;
    server.max_history_bytes = 1 << 20;
    qint64 received = 0;
    auto sink = [&received](const QByteArray& b) { received += b.size(); };
    Connection* a = server.open_local(sink, QStringLiteral("a"));
    Connection* b = server.open_local(sink, QStringLiteral("b"));

    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const QByteArray& piece : input.split('\n')) {
        if (piece.startsWith('\x01')) {
            server.feed(b, piece.mid(1) + '\n');
        } else if (piece.startsWith('\x02')) {
            server.close_local(a);
            a = server.open_local(sink, QStringLiteral("a"));
        } else {
            server.feed(a, piece + '\n');
        }
    }
    server.close_local(a);
    server.close_local(b);
    if (received != server.bytes_sent)
        std::abort();

    const ImageLog log = fuzz::save_and_reread(server);
    for (size_t i = 0; i < log.images.size(); ++i)
        if (log.images[i].cmds.size() != server.images[i]->cmds.size())
            std::abort();
}

} // namespace
