// Fuzz target of the PSD reader: any bytes must either load or throw a C string,
// never crash, leak or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include <QtGlobal>

#include "base/streams.h"
#include "picture/backend.h"
#include "picture/pic.h"
#include "picture/psd_reader.h"

namespace {
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool once = (qInstallMessageHandler(quiet), true);
    (void)once;
    c_paint paint; // per input, so that tile pools do not carry over
    zk::c_read_stream in(new zk::t_memory_stream(std::string(reinterpret_cast<const char*>(data), size)));
    try {
        std::unique_ptr<c_pic> pic = load_psd(&paint, &in);
        if (pic)
            pic->refresh_display();
    } catch (const char*) {
    }
    return 0;
}
