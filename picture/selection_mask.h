#pragma once
// The selection mask of a picture: one byte a pixel, 0 unselected .. 255
// selected, over the picture's whole tile grid (tiles_x x tiles_y tiles of
// 64 x 64), held by tiles as layers are.
//
// A tile either is uniform (every pixel one value, no pixel storage) or holds
// its 4096 bytes. The tile records are made per block of 8 x 8 tiles on first
// write (`sparse_tile_table`); a tile never made reads as the mask's
// background value. So selecting all or nothing (fill) frees every tile and
// sets the background, and invert flips the background and the tiles made:
// none of them works per tile of the grid, and only tiles holding partial
// values cost pixel work or memory.
//
// Readers take values by tile: row() gives the pixels of one tile row from a
// position on (a uniform tile gives a shared row of its value), at() one
// pixel, read_row() a run copied out. Writers ask writable_row(), which gives
// a uniform tile its own pixels first; compact_tile() drops them again when
// they became uniform.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "picture/tiles.h"

class c_selection_mask {
public:
    c_selection_mask(int tiles_x, int tiles_y);
    c_selection_mask(const c_selection_mask&) = delete;
    c_selection_mask& operator=(const c_selection_mask&) = delete;

    int tiles_x() const { return m_tiles_x; }
    int tiles_y() const { return m_tiles_y; }
    int width() const { return m_tiles_x * tile_size; }
    int height() const { return m_tiles_y * tile_size; }

    // The value of pixel (x, y); 0 outside the grid.
    uint8_t at(int x, int y) const;
    // The values from (x, y) to the end of that tile's row (64 - x % 64 of
    // them), read only and valid until the mask next changes; none outside
    // the grid.
    const uint8_t* row(int x, int y) const;
    // The same, writable: a uniform tile gets its own pixels first.
    uint8_t* writable_row(int x, int y);
    // The 2 x 2 values at (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1) into
    // out; 0 outside the grid.
    void read_block(int x, int y, uint8_t* out) const;
    // Copies the n values of row y from x on into out; 0 outside the grid.
    void read_row(int64_t x, int64_t y, int64_t n, uint8_t* out) const;

    // Every pixel becomes v (select all: 255, select none: 0).
    void fill(uint8_t v);
    // The rectangle, clipped to the grid, becomes v; tiles it covers whole
    // hold v alone.
    void fill_rect(int x, int y, int w, int h, uint8_t v);
    // Every pixel p becomes 255 - p.
    void invert();
    // True when every pixel of the grid is v.
    bool is_uniform(uint8_t v) const;
    // True when tile (tx, ty) holds one value, given in *v; false for a tile
    // with partial values and outside the grid.
    bool tile_uniform(int tx, int ty, uint8_t* v) const;
    // A tile whose pixels all hold one value keeps that value alone.
    void compact_tile(int tx, int ty);
    // Tile (tx, ty) becomes what it is in src (a mask of the same grid).
    void copy_tile(const c_selection_mask& src, int tx, int ty);

    // Bytes held: tile records and the pixels of the tiles with partial values.
    std::size_t held_bytes() const;
    // Tiles that hold pixels.
    std::size_t pixel_tiles() const { return m_pixel_tiles; }

private:
    // A tile's pixels count in the picture memory limit while they exist.
    struct pixels_delete {
        void operator()(uint8_t* p) const noexcept;
    };
    struct tile {
        uint8_t value = 0;                               // every pixel, when there are no pixels
        std::unique_ptr<uint8_t[], pixels_delete> bytes; // 64 x 64, rows top-down
    };
    using table = sparse_tile_table<tile>;
    tile* make(int tx, int ty);
    const tile* find(int tx, int ty) const { return m_tiles->find(tx, ty); }

    int m_tiles_x;
    int m_tiles_y;
    uint8_t m_fill = 0; // the value of every tile never made
    std::size_t m_pixel_tiles = 0;
    std::unique_ptr<table> m_tiles;
};
