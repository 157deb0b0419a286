/*
 * Stores a selection mask as a grid of square tiles in a sparse table, where each tile is either a
 * single uniform value or a full array of pixel bytes. Tiles that were never made read as the
 * background value m_fill. Pixel arrays are made only when a row is written, and compact_tile and
 * fill_rect fold them back to uniform values. Their memory is charged through picture_memory_take
 * and refunded by pixels_delete, and m_pixel_tiles counts them for held_bytes.
 */
#include "picture/selection_mask.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace {

// One tile row of every value: what row() gives for a uniform tile.
const uint8_t* uniform_row(uint8_t v)
{
    // Built once on first use, one tile-wide row per byte value, so a uniform tile can hand out a
    // row pointer without allocating.
    static const auto rows = [] {
        std::array<std::array<uint8_t, tile_size>, 256> r{};
        for (int i = 0; i < 256; ++i)
            r[size_t(i)].fill(uint8_t(i));
        return r;
    }();
    return rows[v].data();
}

// Casting to unsigned turns negative coordinates into huge values, so one comparison per axis
// rejects both sides: x = -1 fails just like x = w.
bool inside(int x, int y, int w, int h) { return unsigned(x) < unsigned(w) && unsigned(y) < unsigned(h); }

} // namespace

void c_selection_mask::pixels_delete::operator()(uint8_t* p) const noexcept
{
    // Each pixel array's charge is returned when it is freed, balancing the picture_memory_take in
    // writable_row.
    delete[] p;
    picture_memory_give(tile_pixels);
}

// Negative tile counts are clamped to zero, which gives an empty mask.
c_selection_mask::c_selection_mask(int tiles_x, int tiles_y)
    : m_tiles_x(std::max(tiles_x, 0)), m_tiles_y(std::max(tiles_y, 0)),
      m_tiles(std::make_unique<table>(m_tiles_x, m_tiles_y))
{
}

c_selection_mask::tile* c_selection_mask::make(int tx, int ty)
{
    // A newly made tile starts at the background, so making it does not change what it reads.
    const uint8_t fill = m_fill;
    return m_tiles->at(tx, ty, [fill](tile& t) { t.value = fill; });
}

uint8_t c_selection_mask::at(int x, int y) const
{
    if (!inside(x, y, width(), height()))
        return 0;
    const tile* t = find(x / tile_size, y / tile_size);
    if (!t)
        return m_fill;
    // The pixel offset is the row within the tile times tile_size, plus the column within the
    // tile.
    return t->bytes ? t->bytes[size_t(y % tile_size * tile_size + x % tile_size)] : t->value;
}

const uint8_t* c_selection_mask::row(int x, int y) const
{
    if (!inside(x, y, width(), height()))
        return nullptr;
    const tile* t = find(x / tile_size, y / tile_size);
    if (t && t->bytes)
        return t->bytes.get() + (y % tile_size * tile_size + x % tile_size);
    // The returned pointer is valid up to the end of that tile row, so callers may read at most
    // tile_size - x % tile_size bytes.
    return uniform_row(t ? t->value : m_fill) + x % tile_size;
}

uint8_t* c_selection_mask::writable_row(int x, int y)
{
    if (!inside(x, y, width(), height()))
        return nullptr;
    tile* t = make(x / tile_size, y / tile_size);
    if (!t)
        return nullptr;
    if (!t->bytes) {
        // The charge is taken before allocating. If the nothrow allocation fails, it is refunded
        // before throwing, so the accounting stays balanced.
        picture_memory_take(tile_pixels); // throws at the limit
        uint8_t* p = new (std::nothrow) uint8_t[tile_pixels];
        if (!p) {
            picture_memory_give(tile_pixels);
            throw std::bad_alloc();
        }
        t->bytes.reset(p);
        // The new pixels copy the tile's uniform value, so the tile reads the same as before it
        // was expanded.
        std::memset(t->bytes.get(), t->value, tile_pixels);
        ++m_pixel_tiles;
    }
    return t->bytes.get() + (y % tile_size * tile_size + x % tile_size);
}

void c_selection_mask::read_block(int x, int y, uint8_t* out) const
{
    const int last = tile_size - 1;
    // This fast path is taken only when all four samples at (x, y), (x+1, y), (x, y+1) and (x+1,
    // y+1) lie in one tile inside the mask.
    if (x >= 0 && y >= 0 && x + 1 < width() && y + 1 < height() && (x & last) != last && (y & last) != last) {
        // Within one tile: one look-up.
        const tile* t = find(x / tile_size, y / tile_size);
        if (!t || !t->bytes) {
            std::memset(out, t ? t->value : m_fill, 4);
            return;
        }
        const uint8_t* p = t->bytes.get() + ((y & last) * tile_size + (x & last));
        out[0] = p[0], out[1] = p[1], out[2] = p[tile_size], out[3] = p[tile_size + 1];
        return;
    }
    // The slow path samples each corner separately, and corners outside the mask read as 0.
    out[0] = at(x, y), out[1] = at(x + 1, y), out[2] = at(x, y + 1), out[3] = at(x + 1, y + 1);
}

void c_selection_mask::read_row(int64_t x, int64_t y, int64_t n, uint8_t* out) const
{
    if (n <= 0)
        return;
    if (y < 0 || y >= height()) {
        std::memset(out, 0, size_t(n));
        return;
    }
    int64_t i = 0;
    // Pixels left of the mask, and whole rows above or below it, read as 0, not as the background.
    for (; i < n && x + i < 0; ++i)
        out[i] = 0;
    while (i < n && x + i < width()) {
        const int px = int(x + i);
        // Each copy stops at a tile edge. For px = tile_size + 3, the run is at most tile_size -
        // 3.
        const int64_t run = std::min<int64_t>(n - i, tile_size - px % tile_size);
        std::memcpy(out + i, row(px, int(y)), size_t(run));
        i += run;
    }
    if (i < n)
        std::memset(out + i, 0, size_t(n - i));
}

void c_selection_mask::fill(uint8_t v)
{
    // Replacing the table drops every tile, and the deleters refund all the pixel memory at once.
    m_tiles = std::make_unique<table>(m_tiles_x, m_tiles_y);
    m_pixel_tiles = 0;
    m_fill = v;
}

void c_selection_mask::fill_rect(int x, int y, int w, int h, uint8_t v)
{
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = int(std::min<int64_t>(int64_t(x) + std::max(w, 0), width()));
    const int y1 = int(std::min<int64_t>(int64_t(y) + std::max(h, 0), height()));
    if (x0 >= x1 || y0 >= y1)
        return;
    for (int ty = y0 / tile_size; ty <= (y1 - 1) / tile_size; ++ty)
        for (int tx = x0 / tile_size; tx <= (x1 - 1) / tile_size; ++tx) {
            const int left = std::max(x0, tx * tile_size), right = std::min(x1, (tx + 1) * tile_size);
            const int top = std::max(y0, ty * tile_size), bottom = std::min(y1, (ty + 1) * tile_size);
            // A fully covered tile becomes uniform and frees its pixels. A partly covered one is
            // written row by row and then compacted if it ended up uniform.
            if (right - left == tile_size && bottom - top == tile_size) {
                tile* t = make(tx, ty);
                if (t->bytes) {
                    t->bytes.reset();
                    --m_pixel_tiles;
                }
                t->value = v;
                continue;
            }
            for (int yy = top; yy < bottom; ++yy)
                std::memset(writable_row(left, yy), v, size_t(right - left));
            compact_tile(tx, ty);
        }
}

void c_selection_mask::invert()
{
    // Tile values, pixels and the background are all flipped, so tiles that were never made still
    // read as the inverted background.
    m_fill = uint8_t(255 - m_fill);
    m_tiles->for_each([](tile& t) {
        t.value = uint8_t(255 - t.value);
        if (t.bytes)
            for (int i = 0; i < tile_pixels; ++i)
                t.bytes[size_t(i)] = uint8_t(255 - t.bytes[size_t(i)]);
    });
}

bool c_selection_mask::is_uniform(uint8_t v) const
{
    // blocks_made() times sparse_block squared is the number of tile entries allocated. If there
    // are fewer entries than grid cells, some cell reads as the background, which differs from v.
    if (m_fill != v && m_tiles->blocks_made() * sparse_block * sparse_block < size_t(m_tiles_x) * size_t(m_tiles_y))
        return false; // some tile was never made and reads as the background
    // Every tile made must hold v; entries past the grid's edges hold the
    // background and never pixels.
    bool all = true;
    m_tiles->for_each([&](const tile& t) {
        if (t.bytes)
            all = all && std::all_of(t.bytes.get(), t.bytes.get() + tile_pixels, [v](uint8_t p) { return p == v; });
        else
            all = all && (t.value == v || t.value == m_fill);
    });
    if (!all)
        return false;
    // When the background equals v, tiles holding the background are already acceptable.
    if (m_fill == v)
        return true;
    // The background differs, yet every tile is made: each must hold v.
    for (int ty = 0; ty < m_tiles_y; ++ty)
        for (int tx = 0; tx < m_tiles_x; ++tx)
            if (const tile* t = find(tx, ty); !t->bytes && t->value != v)
                return false;
    return true;
}

bool c_selection_mask::tile_uniform(int tx, int ty, uint8_t* v) const
{
    if (!inside(tx, ty, m_tiles_x, m_tiles_y))
        return false;
    const tile* t = find(tx, ty);
    if (t && t->bytes)
        return false;
    // A tile that was never made reports the background value.
    if (v)
        *v = t ? t->value : m_fill;
    return true;
}

void c_selection_mask::compact_tile(int tx, int ty)
{
    tile* t = m_tiles->find(tx, ty);
    if (!t || !t->bytes)
        return;
    const uint8_t* b = t->bytes.get();
    // Compaction happens only when every byte equals the first one. One differing byte keeps the
    // pixel array.
    if (std::any_of(b + 1, b + tile_pixels, [v = b[0]](uint8_t p) { return p != v; }))
        return;
    t->value = b[0];
    t->bytes.reset();
    --m_pixel_tiles;
}

void c_selection_mask::copy_tile(const c_selection_mask& src, int tx, int ty)
{
    if (!inside(tx, ty, m_tiles_x, m_tiles_y) || !inside(tx, ty, src.m_tiles_x, src.m_tiles_y))
        return;
    uint8_t v = 0;
    if (src.tile_uniform(tx, ty, &v)) {
        tile* t = m_tiles->find(tx, ty);
        // Nothing is made here, which avoids allocating a block just to store the background.
        if (!t && v == m_fill)
            return; // reads as the background already
        t = make(tx, ty);
        if (t->bytes) {
            t->bytes.reset();
            --m_pixel_tiles;
        }
        t->value = v;
        return;
    }
    uint8_t* d = writable_row(tx * tile_size, ty * tile_size);
    // Reaching this line means the source tile holds pixels, so its array is copied whole into the
    // tile just expanded.
    std::memcpy(d, src.find(tx, ty)->bytes.get(), tile_pixels);
}

std::size_t c_selection_mask::held_bytes() const
{
    const std::size_t blocks = m_tiles->blocks_made();
    if (blocks == 0)
        return 0;
    // This counts one pointer per block slot, rounding up: 5 tiles across with blocks 4 tiles wide
    // gives 2 block columns.
    const std::size_t block_list = std::size_t((m_tiles_x + sparse_block - 1) / sparse_block) *
                                   std::size_t((m_tiles_y + sparse_block - 1) / sparse_block) * sizeof(void*);
    return block_list + blocks * sparse_block * sparse_block * sizeof(tile) + m_pixel_tiles * tile_pixels;
}
