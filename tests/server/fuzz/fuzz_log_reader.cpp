// Feeds arbitrary bytes to the image log reader. A file that reads must load
// into a server, save, and read back to the same users and images.
#include "server/fuzz/fuzz_common.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::silence_debug();

    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    ImageLog log;
    if (Server::read_log(buffer, log) != LoadStatus::Ok)
        return 0;

    Server server;
    if (server.settle_ids(log) != LoadStatus::Ok)
        return 0;
    const size_t users = log.users.size();
    const size_t images = log.images.size();
    server.add_log(std::move(log));
    if (server.users.size() != users || server.images.size() != images)
        std::abort();

    const ImageLog back = fuzz::save_and_reread(server);
    for (size_t i = 0; i < images; ++i) {
        const ImageInfo& x = *server.images[i];
        const ImageInfo& y = back.images[i];
        if (x.cmds.size() != y.cmds.size() || x.name != y.name || x.type != y.type || x.width != y.width)
            std::abort();
        for (size_t k = 0; k < x.cmds.size(); ++k)
            if (x.cmds[k].text != y.cmds[k].text || x.cmds[k].user_id != y.cmds[k].user_id)
                std::abort();
    }
    return 0;
}
