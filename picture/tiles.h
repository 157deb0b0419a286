#pragma once
// Tiles, tile grids and tile managers.
//
// Every pixel of a picture lives in a square tile of 64x64 pixels. A tile record
// (`c_tile`) owns at most one pixel buffer, allocated 16-byte aligned on its first
// write and handed back to its manager's pool when the tile is emptied, so that
// untouched areas cost no memory. A manager (`c_tile_mgr`) describes one tile
// format and keeps the pool of freed buffers of that format; a grid (`c_tiles`)
// holds the tile records of one layer, mask or work grid, made on first use in
// small blocks, so records cost memory only where something was written.
//
// Formats in use:
//   rgba8_tile  4 bytes a pixel, B G R A, 16384 bytes (c_tile_mgr_rgb, kind 0)
//   mask8_tile  1 byte a pixel, 0 hidden .. 255 shown, 4096 bytes (c_sc_tile_mgr, kind 3)
// A 2-byte manager (c_tile_mgr_gray, kind 1) exists as a kind; no grid of it is made.
//
// Errors follow the convention of the picture code: an exception carrying a C
// string ("error", "nop").
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

inline constexpr int tile_size = 64;                      // pixels a side
inline constexpr int tile_pixels = tile_size * tile_size; // 4096
inline constexpr int rgba8_tile_bytes = tile_pixels * 4;  // 16384
inline constexpr int mask8_tile_bytes = tile_pixels;      // 4096

class c_tile;

// Process-wide bound on picture memory. Every tile buffer of every manager (the
// pooled ones included), the paper's 16-bit tiles, the undo copies and the blocks
// of the sparse tables below are counted in one counter; a buffer that would carry
// it past the limit is not made and the making throws std::bad_alloc, which the
// paint-log player and the paint manager turn into a refused line or operation. The per-user layer share decides alike on
// every client; this limit is a last guard of one process against peers sending
// more than the machine holds, so a client that reaches it may show an image that
// differs from the other clients'.
inline constexpr std::size_t picture_memory_min = std::size_t(512) << 20;       // 512 MiB
inline constexpr std::size_t picture_memory_max_default = std::size_t(8) << 30; // 8 GiB
// min(8 GiB, half the physical memory), at least 512 MiB.
std::size_t picture_memory_default_limit();
std::size_t picture_memory_limit();
// Sets the limit (0: the default). Memory already held stays; new buffers wait
// until the count is below the limit again.
void set_picture_memory_limit(std::size_t bytes);
std::size_t picture_memory_used();
// Counts bytes about to be allocated; throws std::bad_alloc, counting nothing,
// when they would pass the limit (inside a display_memory_scope: the display's share).
void picture_memory_take(std::size_t bytes);

// While one lives on a thread, what that thread makes is a display's (the
// composites of folders and clip groups, made while a display tile is
// composed): it may bring the count to three quarters of the limit only. The
// last quarter is kept for what commands make, so a display that would compose
// more never takes the memory that replay and the user's own painting need; it
// shows less instead (c_pic::show_display_tile).
class display_memory_scope {
public:
    display_memory_scope();
    ~display_memory_scope();
    display_memory_scope(const display_memory_scope&) = delete;
    display_memory_scope& operator=(const display_memory_scope&) = delete;
};
// What a display may bring the count to under the limit.
std::size_t display_memory_share(std::size_t limit);
// Uncounts bytes that were freed (or whose allocation failed after the take).
void picture_memory_give(std::size_t bytes) noexcept;
// Grows whenever memory may have come back for a display short of it: bytes
// given back outside a display_memory_scope (what a display's own composing
// gives back it took just before), or a new limit.
uint64_t picture_memory_returns();
// Memory held only to go faster (the display's caches) is given back before a
// take fails: when a take would pass the limit, `release` runs (not from within
// itself) and the take is tried once more.
void set_picture_memory_release(void (*release)());

class c_tile_mgr {
public:
    c_tile_mgr(int bytes_per_pixel, int planes);
    virtual ~c_tile_mgr();
    c_tile_mgr(const c_tile_mgr&) = delete;
    c_tile_mgr& operator=(const c_tile_mgr&) = delete;

    // True when the tile has no buffer or holds nothing visible.
    virtual bool is_empty(const c_tile& tile) const = 0;

    // Gives a tile without buffer one: the most recently pooled buffer (old
    // contents kept), else a fresh 16-byte aligned block. A tile with a buffer keeps it.
    void alloc(c_tile& tile);
    // Hands the tile's buffer to the pool and leaves the tile without one.
    void free(c_tile& tile);

    int kind() const { return m_kind; }
    int bytes_per_pixel() const { return m_bytes_per_pixel; }
    int planes() const { return m_planes; }
    std::size_t tile_bytes() const { return std::size_t(m_planes) * tile_pixels * m_bytes_per_pixel; }
    std::size_t pool_size() const { return m_pool.size(); }

protected:
    int m_kind = -1;

private:
    int m_bytes_per_pixel;
    int m_planes;
    std::vector<uint8_t*> m_pool;
};

// One byte a pixel (selection and mask tiles). Empty: every byte 0.
class c_sc_tile_mgr final : public c_tile_mgr {
public:
    c_sc_tile_mgr();
    bool is_empty(const c_tile& tile) const override;
};

// Two bytes a pixel; kept as a kind, never used for a grid.
class c_tile_mgr_gray : public c_tile_mgr {
public:
    c_tile_mgr_gray();
};

// Four bytes a pixel, B G R A. Empty: every alpha byte 0.
class c_tile_mgr_rgb final : public c_tile_mgr {
public:
    c_tile_mgr_rgb();
    bool is_empty(const c_tile& tile) const override;
};

class c_tile {
public:
    explicit c_tile(c_tile_mgr* mgr = nullptr);
    virtual ~c_tile();
    c_tile(const c_tile&) = delete;
    c_tile& operator=(const c_tile&) = delete;

    // Attaches a manager to a record made without one (grids do this).
    void attach(c_tile_mgr* mgr);

    void alloc();   // throws "error" without a manager
    void release(); // buffer back to the pool
    bool has_data() const { return m_data != nullptr; }
    bool is_empty() const;               // the manager's test; true without buffer
    void swap(c_tile& other);            // exchanges buffers; "error" across managers
    void copy_from(const c_tile& other); // "error" across managers; copies only when both have buffers
    void clear();                        // all bytes 0 (needs a buffer)
    void fill_ff();                      // all bytes 255 (needs a buffer)

    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    uint8_t* data_end() { return m_data ? m_data + m_size : nullptr; }
    uint32_t size() const { return m_size; }
    int planes() const { return m_planes; }
    int bytes_per_pixel() const { return m_bytes_per_pixel; }
    int kind() const;
    c_tile_mgr* mgr() const { return m_mgr; }

    // The counter of buffers this tile adds to while it holds one (its grid's);
    // none for a tile of no grid.
    void count_buffers_in(int32_t* counter) { m_counter = counter; }

private:
    friend class c_tile_mgr;
    void count(int delta)
    {
        if (m_counter)
            *m_counter += delta;
    }
    int m_planes = 1;
    int m_bytes_per_pixel = 0;
    uint32_t m_size = 0;
    uint8_t* m_data = nullptr;
    c_tile_mgr* m_mgr = nullptr;
    int32_t* m_counter = nullptr;
};

// A tiles_x x tiles_y table of per-tile entries that are made on first use, in
// blocks of sparse_block x sparse_block tiles; the list of blocks itself is made
// with the first block. A table nothing was written to costs a few bytes, one
// written to costs a null pointer per untouched block, so the empty layers of
// many users' pictures of the largest size stay cheap. Readers that must not
// make entries use find(); writers use at(). Entries never move once made.
inline constexpr int sparse_block = 8;

template <class T>
class sparse_tile_table {
public:
    sparse_tile_table(int tiles_x, int tiles_y)
        : m_tiles_x(tiles_x < 0 ? 0 : tiles_x), m_tiles_y(tiles_y < 0 ? 0 : tiles_y),
          m_blocks_x((m_tiles_x + sparse_block - 1) / sparse_block)
    {
    }
    // Blocks count with the picture memory (a block whose buffers the limit
    // refused would otherwise cost memory unbounded).
    ~sparse_tile_table() { picture_memory_give(blocks_made() * block_bytes); }
    sparse_tile_table(const sparse_tile_table&) = delete;
    sparse_tile_table& operator=(const sparse_tile_table&) = delete;

    int tiles_x() const { return m_tiles_x; }
    int tiles_y() const { return m_tiles_y; }

    // The entry when it was made; none otherwise and outside the table.
    T* find(int tx, int ty) const
    {
        if (!inside(tx, ty) || m_blocks.empty())
            return nullptr;
        const std::unique_ptr<T[]>& b = m_blocks[block_index(tx, ty)];
        return b ? &b[entry_index(tx, ty)] : nullptr;
    }
    // The entry, made (with its whole block) when missing; init(entry) runs on
    // every entry a new block holds. None outside the table.
    template <class Init>
    T* at(int tx, int ty, Init init)
    {
        if (!inside(tx, ty))
            return nullptr;
        if (m_blocks.empty())
            m_blocks.resize(std::size_t(m_blocks_x) * std::size_t((m_tiles_y + sparse_block - 1) / sparse_block));
        std::unique_ptr<T[]>& b = m_blocks[block_index(tx, ty)];
        if (!b) {
            picture_memory_take(block_bytes);
            try {
                b.reset(new T[sparse_block * sparse_block]());
            } catch (...) {
                picture_memory_give(block_bytes);
                throw;
            }
            ++m_made;
            for (int i = 0; i < sparse_block * sparse_block; ++i)
                init(b[i]);
        }
        return &b[entry_index(tx, ty)];
    }
    T* at(int tx, int ty)
    {
        return at(tx, ty, [](T&) {});
    }
    // fn(entry) for every entry made, the unused ones at the table's edges included.
    template <class F>
    void for_each(F fn) const
    {
        for (const std::unique_ptr<T[]>& b : m_blocks)
            if (b)
                for (int i = 0; i < sparse_block * sparse_block; ++i)
                    fn(b[i]);
    }
    // fn(tx, ty, entry) for every entry made inside the table, block by block;
    // a table nothing was written to costs nothing to walk.
    template <class F>
    void for_each_made(F fn) const
    {
        if (m_made == 0)
            return;
        for (std::size_t i = 0; i < m_blocks.size(); ++i) {
            if (!m_blocks[i])
                continue;
            const int x0 = int(i % std::size_t(m_blocks_x)) * sparse_block;
            const int y0 = int(i / std::size_t(m_blocks_x)) * sparse_block;
            for (int y = y0; y < std::min(y0 + sparse_block, m_tiles_y); ++y)
                for (int x = x0; x < std::min(x0 + sparse_block, m_tiles_x); ++x)
                    fn(x, y, m_blocks[i][entry_index(x, y)]);
        }
    }
    // Blocks made so far.
    std::size_t blocks_made() const { return m_made; }
    // Bytes of the list of blocks (made with the first block) and of one block.
    std::size_t block_list_bytes() const { return m_blocks.capacity() * sizeof(std::unique_ptr<T[]>); }
    static constexpr std::size_t block_bytes = sizeof(T) * sparse_block * sparse_block;

private:
    bool inside(int tx, int ty) const
    {
        return unsigned(tx) < unsigned(m_tiles_x) && unsigned(ty) < unsigned(m_tiles_y);
    }
    std::size_t block_index(int tx, int ty) const
    {
        return std::size_t(ty / sparse_block) * std::size_t(m_blocks_x) + std::size_t(tx / sparse_block);
    }
    static int entry_index(int tx, int ty) { return (ty % sparse_block) * sparse_block + tx % sparse_block; }

    int m_tiles_x;
    int m_tiles_y;
    int m_blocks_x;
    std::size_t m_made = 0;
    std::vector<std::unique_ptr<T[]>> m_blocks;
};

// A grid of tile records. A record is made on first use (tile_at); find()
// answers none for a record never made, which holds no pixels. The grid counts
// the buffers its records hold (a buffer swapped with a tile of another grid
// is counted there), so what a layer or an undo step holds is known without
// a walk over the grid.
class c_tiles {
public:
    c_tiles(c_tile_mgr* mgr, int tiles_x, int tiles_y);
    virtual ~c_tiles() = default;
    c_tiles(const c_tiles&) = delete;
    c_tiles& operator=(const c_tiles&) = delete;

    // The record at (tx, ty), made when missing; none outside the grid
    // (negative coordinates included).
    c_tile* tile_at(int tx, int ty)
    {
        return m_tiles.at(tx, ty, [this](c_tile& t) {
            t.attach(m_mgr);
            t.count_buffers_in(&m_buffers);
        });
    }
    // The record when it was made; none otherwise. Never makes one: for readers.
    c_tile* find(int tx, int ty) const { return m_tiles.find(tx, ty); }

    c_tile_mgr* mgr() const { return m_mgr; }
    int tiles_x() const { return m_tiles.tiles_x(); }
    int tiles_y() const { return m_tiles.tiles_y(); }
    std::size_t blocks_made() const { return m_tiles.blocks_made(); }
    // fn(tx, ty) for every tile holding a buffer, in no fixed order; the walk
    // passes only the blocks of records made. fn must not make records here.
    template <class F>
    void for_each_with_data(F fn) const
    {
        if (m_buffers == 0)
            return;
        m_tiles.for_each_made([&](int tx, int ty, const c_tile& t) {
            if (t.has_data())
                fn(tx, ty);
        });
    }
    // Buffers the grid's records hold now.
    int buffers() const { return m_buffers; }
    // What the grid holds: its buffers, its blocks of records and their list.
    std::size_t held_bytes() const;
    // The list of blocks alone (made with the first block).
    std::size_t block_list_bytes() const { return m_tiles.block_list_bytes(); }

private:
    c_tile_mgr* m_mgr;
    int32_t m_buffers = 0; // before the records: they give their buffers back as they go
    sparse_tile_table<c_tile> m_tiles;
};

// Byte addressing of one tile; made on the stack for each use.
template <class Byte, class Tile>
struct basic_tile_ref {
    Byte* data = nullptr; // none when the tile is none or has no buffer
    int row_stride = 0;   // 64 * bytes per pixel * planes
    int pixel_stride = 0; // bytes per pixel
    Tile* tile = nullptr;

    explicit basic_tile_ref(Tile* t) : tile(t)
    {
        if (t) {
            data = t->data();
            pixel_stride = t->bytes_per_pixel();
            row_stride = tile_size * t->bytes_per_pixel() * t->planes();
        }
    }
    Byte* pixel(int x, int y) const { return data + row_stride * y + pixel_stride * x; }
    uint32_t size() const { return tile ? tile->size() : 0; }
    int pixel_count() const { return pixel_stride ? int(size() / uint32_t(pixel_stride * tile->planes())) : 0; }
};

struct tile_ref : basic_tile_ref<uint8_t, c_tile> {
    using basic_tile_ref::basic_tile_ref;
    void clear()
    {
        if (tile && tile->has_data())
            tile->clear();
    }
};
using const_tile_ref = basic_tile_ref<const uint8_t, const c_tile>;

// True when the tile exists and has a buffer.
inline bool tile_has_data(const c_tile* t) { return t && t->has_data(); }
