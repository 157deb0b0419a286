/*
 * PackBits coding over raw byte ranges. One encoder walk serves both sizing and writing, so
 * packbits_size and packbits_write agree byte for byte. The decoder counts the source bytes it
 * consumes and checks every packet against the room left in the output.
 */
#include "base/packbits.h"

#include <algorithm>

#include "base/streams.h"

namespace zk {

int packbits_run_length(const uint8_t* p, const uint8_t* limit)
{
    const uint8_t* q = p + 1;
    // Example: AA AA AA 01 gives 3.
    while (q < limit && *q == *p)
        ++q;
    return int(q - p);
}

namespace {
// One walk over the input for both the size and the encoder; `out` null only counts.
uint32_t encode(c_stream* out, const uint8_t* src, uint32_t n)
{
    const uint8_t* pos = src;
    const uint8_t* end = src + n;
    int lit = 0;
    uint32_t total = 0;
    // The pending literal is the lit bytes just before pos, since each literal byte advanced pos
    // by exactly one.
    auto flush_literal = [&]() {
        if (out) {
            out->write_int8(int8_t(lit - 1));
            out->write(pos - lit, uint32_t(lit));
        }
        total += uint32_t(lit) + 1;
        lit = 0;
    };
    while (pos < end) {
        // Runs are capped at 127 bytes so that their header 1 - r fits.
        const uint8_t* limit = end - pos > 127 ? pos + 127 : end;
        const int r = packbits_run_length(pos, limit);
        // A run of 3 or more ends the literal before it; a literal also closes once it reaches 127
        // bytes.
        if ((r >= 3 && lit > 0) || lit >= 127)
            flush_literal();
        if (r >= 3) {
            if (out) {
                out->write_int8(int8_t(1 - r));
                out->write_uchar(*pos);
            }
            pos += r;
            total += 2;
        } else {
            ++lit;
            ++pos;
        }
    }
    if (lit > 0)
        flush_literal();
    return total;
}
} // namespace

uint32_t packbits_size(const uint8_t* src, uint32_t n) { return encode(nullptr, src, n); }

uint32_t packbits_write(c_stream& stream, const uint8_t* src, uint32_t n) { return encode(&stream, src, n); }

void packbits_read(c_stream& stream, uint8_t* out, uint32_t out_size, int32_t src_size)
{
    uint32_t at = 0;
    int64_t consumed = 0;
    // The last packet may carry consumed past src_size; a src_size of 0 or less reads nothing.
    while (consumed < src_size) {
        const int h = stream.read_int8();
        if (h == -128) {
            consumed += 1;
            continue;
        }
        if (h < 0) {
            const uint32_t n = uint32_t(1 - h);
            // at never exceeds out_size, so this subtraction cannot wrap.
            if (n > out_size - at)
                throw "error";
            const uint8_t v = stream.read_uchar();
            std::fill(out + at, out + at + n, v);
            at += n;
            consumed += 2;
        } else {
            const uint32_t n = uint32_t(h + 1);
            if (n > out_size - at)
                throw "error";
            stream.read(out + at, n);
            at += n;
            consumed += n + 1;
        }
    }
}

} // namespace zk
