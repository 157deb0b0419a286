// Outside bytes that reach the base library: image files (tips and textures),
// curve texts (clipboard, brush sets, peers) and PackBits data. The first byte
// chooses the reader; the rest is its input. None of them may crash or run away.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/packbits.h"
#include "base/spline.h"
#include "base/streams.h"
#include "platform/image_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t kind = data[0] % 5;
    const uint8_t* in = data + 1;
    const size_t n = size - 1;
    switch (kind) {
    case 0:
    case 1:
    case 2: {
        const auto fmt = kind == 0   ? zk::sys::image_format::png
                         : kind == 1 ? zk::sys::image_format::jpeg
                                     : zk::sys::image_format::bmp;
        auto img = zk::sys::decode_image(fmt, in, n);
        if (!img.empty() && img.bgr.size() != size_t(img.width) * size_t(img.height) * 3)
            __builtin_trap();
        break;
    }
    case 3: {
        std::unique_ptr<zk::c_spline> s(zk::c_spline::from_text(std::string(reinterpret_cast<const char*>(in), n)));
        if (s->point_count() > zk::c_spline::max_points)
            __builtin_trap();
        for (double x = -0.5; x <= 1.5; x += 0.125)
            (void)s->value_at(x);
        break;
    }
    case 4: {
        zk::c_read_stream r(new zk::t_memory_stream(std::string(reinterpret_cast<const char*>(in), n)));
        std::vector<uint8_t> out(1000);
        try {
            zk::packbits_read(r, out.data(), uint32_t(out.size()), int32_t(n));
        } catch (const char*) {
        }
        break;
    }
    }
    return 0;
}
