// Fuzz target: the brush inputs that come from outside. The first byte picks
// what the rest is: a preset text (applied, then painted as a short stroke), or
// the bytes of a brush-set file (read, and each item painted).
#include <QByteArray>
#include <QDataStream>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <string>

#include "paint/brush_engine.h"
#include "paint/brush_preset.h"
#include "paint/brush_set.h"
#include "tests/paint/brush_test_host.h"

namespace {

void paint_with(const c_brush_param& p)
{
    test_brush_host host(96, 64);
    host.param = p;
    c_brush_engine e(&host);
    e.begin_stroke();
    e.pen_down(-5, 10, 500, 0);
    e.pen_move(30, 40, 4096, 1);
    e.pen_move(70, 20, 2000, 2);
    e.pen_move(120, 50, 100, 3);
    e.pen_up(0, 0, 0, 4);
    e.curve_segment(0, 60, 30, -20, 60, 90, 100, 0, 4096, 0);
    e.end_stroke();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return true;
    }();
    (void)quiet;
    if (size == 0)
        return 0;
    const char* body = reinterpret_cast<const char*>(data + 1);
    const size_t n = size - 1;
    if (data[0] % 2 == 0) {
        paint_with(brush_preset_record(std::string(body, n)));
    } else {
        QByteArray bytes(body, qsizetype(n));
        QDataStream in(bytes);
        c_brushes set;
        set.read(in);
        for (size_t i = 0; i < set.items.size() && i < 4; ++i)
            paint_with(set.items[i]->param);
    }
    return 0;
}
