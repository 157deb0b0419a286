/*
 * Builds the fixed brush random table at compile time and serves it two ways: brush_random_entry
 * reads any index wrapped into range, and c_brush_random steps its own index through it.
 */
#include "paint/brush_engine_random.h"

#include <array>
#include <cstddef>

namespace {

constexpr std::array<uint16_t, brush_random_table_size> make_table()
{
    std::array<uint16_t, brush_random_table_size> t{};
    t[0] = 24258;
    t[1] = 5578;
    t[2] = 29245;
    t[3] = 16213;
    uint32_t state = 0x5EED1234u;
    for (int i = 4; i < brush_random_table_size; ++i) {
        state = state * 1103515245u + 12345u;
        // The state advances by multiply-add modulo 2^32, and bits 16 to 30 are kept, so each
        // entry lies in 0..32767.
        t[std::size_t(i)] = uint16_t((state >> 16) & 0x7FFF);
    }
    return t;
}

constexpr std::array<uint16_t, brush_random_table_size> brush_random_table = make_table();

} // namespace

// The size is a power of two, so masking wraps any int, negative ones included: -1 reads entry
// 32767.
uint16_t brush_random_entry(int i) { return brush_random_table[std::size_t(i & (brush_random_table_size - 1))]; }

int c_brush_random::next_random()
{
    ++m_index;
    if (m_index >= brush_random_table_size)
        m_index = 0;
    return 2 * int(brush_random_table[std::size_t(m_index)]);
}
