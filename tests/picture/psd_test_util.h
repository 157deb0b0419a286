#pragma once
// Pictures for the PSD tests: painted tiles with a recognisable pattern, and the
// writer's output as bytes.
#include <cstdint>
#include <memory>
#include <string>

#include "base/streams.h"
#include "picture/backend.h"
#include "picture/layer.h"
#include "picture/pic.h"
#include "picture/psd_reader.h"
#include "picture/psd_writer.h"
#include "psd_test_walker.h"

namespace psdt {

// The B, G, R, A bytes painted at tile pixel (x, y) with a seed.
inline void pattern(int x, int y, int seed, uint8_t* px)
{
    px[0] = uint8_t(x * 3 + seed);
    px[1] = uint8_t(y * 5 + seed * 7);
    px[2] = uint8_t((x ^ y) + seed * 13);
    px[3] = uint8_t(1 + (x + y + seed) % 255);
}

inline void paint_tile(c_layer* layer, int tx, int ty, int seed)
{
    c_tile* t = layer->get_tile(tx, ty);
    t->alloc();
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            pattern(x, y, seed, t->data() + (y * 64 + x) * 4);
}

inline c_layer* add_layer(c_pic* pic, const std::string& name)
{
    return pic->add_named_layer(pic->layer_count(), name, 0);
}

// The document as the writer produces it.
inline bytes write_bytes(c_pic* pic, bool* ok = nullptr)
{
    auto* mem = new zk::t_memory_stream;
    zk::c_write_stream out(mem);
    const bool result = write_psd(pic, &out);
    if (ok)
        *ok = result;
    out.flush();
    return bytes(mem->data().begin(), mem->data().end());
}

// Reads a document from bytes.
inline std::unique_ptr<c_pic> read_bytes(c_paint* paint, const bytes& b)
{
    zk::c_read_stream in(new zk::t_memory_stream(std::string(b.begin(), b.end())));
    return load_psd(paint, &in);
}

} // namespace psdt
