// The paper: the 16-bit working copy of the current layer's touched tiles, as
// large as the picture's tile grid, into which the paint engine loads a layer's
// 8-bit tiles before the brush engine paints them and from which it stores them
// back. Channels are a tile byte shifted left by 8 (full intensity 0xFF00), in
// the tile's byte order (B, G, R, A); a transparent pixel holds 65535 in its
// colour channels.
//
// The image is kept per 64 x 64 tile, each made when first touched, so a
// picture's paper costs memory for the tiles its strokes reach, not for the
// whole grid, and the first dab on a new picture does not wait for a full-size
// fill. A tile that was never loaded reads as an empty layer.
//
// The image can be released while the picture is idle (clear_image) and is made
// again on the next access; when it cannot be made (no memory) the pixel
// operations do nothing and image() answers none. The tile buffers of a
// released image serve the next tiles made (of any paper), filled or loaded
// whole like new ones: the memory is kept, never the contents.
//
// Also here: the selection bitmap <-> tile routines of the engine's selection work.
#pragma once

#include "picture/tiles.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class c_pic;

// The paper's value of one pixel of a layer's 8-bit tile (B, G, R, A at s): each
// byte shifted left by 8, a transparent pixel transparent white.
inline void paper_pixel_from_tile(const uint8_t* s, uint16_t* d)
{
    if (s[3] == 0) {
        d[0] = d[1] = d[2] = 65535;
        d[3] = 0;
    } else {
        d[0] = uint16_t(s[0] << 8);
        d[1] = uint16_t(s[1] << 8);
        d[2] = uint16_t(s[2] << 8);
        d[3] = uint16_t(s[3] << 8);
    }
}

class c_paper_image {
public:
    // kind 1: four 16-bit channels; 2: five; 3: one. Other kinds (and sides
    // beyond a picture's grid) leave the image invalid. No pixel memory is taken here.
    c_paper_image(int kind, int width, int height);
    virtual ~c_paper_image();
    c_paper_image(const c_paper_image&) = delete;
    c_paper_image& operator=(const c_paper_image&) = delete;

    bool valid() const { return channels != 0; }

    // The pixel at (x, y) for −1 ≤ x ≤ width, −1 ≤ y ≤ height. Inside the
    // image its tile is made on first access, reading as an empty layer
    // (transparent white; zero for the other kinds). The one-pixel margin reads
    // as an empty pixel and must not be written. None outside, or when the tile
    // cannot be made. Within a tile the pixels of a row follow each other and
    // rows lie stride16 units apart; across a tile edge, ask again.
    uint16_t* pixel(int x, int y)
    {
        if (x >= 0 && y >= 0 && x < width && y < height) {
            uint16_t* t = tiles_[size_t(y / tile_size) * size_t(tiles_x_) + size_t(x / tile_size)];
            if (!t)
                t = make_tile(x / tile_size, y / tile_size, true);
            return t ? t + ptrdiff_t(y % tile_size) * stride16 + ptrdiff_t(x % tile_size) * channels : nullptr;
        }
        if (x >= -1 && y >= -1 && x <= width && y <= height && valid())
            return margin_;
        return nullptr;
    }
    // The first pixel of tile (tx, ty), made when missing; filled as empty only
    // when fill is set (a caller that overwrites the whole tile passes false).
    uint16_t* tile(int tx, int ty, bool fill);
    // The first pixel of tile (tx, ty) when it was made, else none.
    uint16_t* tile_if_made(int tx, int ty) const
    {
        return valid() && tx >= 0 && ty >= 0 && tx < tiles_x_ && ty < tiles_y_
                   ? tiles_[size_t(ty) * size_t(tiles_x_) + size_t(tx)]
                   : nullptr;
    }
    // Bytes of pixel memory the made tiles hold.
    size_t bytes() const { return tile_count_ * tile_bytes(); }

    ptrdiff_t stride = 0;   // bytes between rows within a tile
    ptrdiff_t stride16 = 0; // 16-bit units between rows within a tile
    int channels = 0;
    int width = 0;
    int height = 0;

private:
    size_t tile_bytes() const { return size_t(tile_size) * size_t(stride); }
    uint16_t* make_tile(int tx, int ty, bool fill);
    void fill_empty(uint16_t* p, size_t units) const;

    int tiles_x_ = 0;
    int tiles_y_ = 0;
    size_t tile_count_ = 0;
    std::vector<uint16_t*> tiles_; // owned, row by row; none until made
    uint16_t margin_[5] = {65535, 65535, 65535, 0, 0};
};

class c_paper {
public:
    // The grid of a width x height picture; pic may be none.
    c_paper(int width, int height, c_pic* pic);
    virtual ~c_paper();
    c_paper(const c_paper&) = delete;
    c_paper& operator=(const c_paper&) = delete;

    // (x, y) is the tile's top-left pixel. T may be none (load only).
    virtual void load(const c_tile* tile, int x, int y) = 0;
    virtual void store(c_tile* tile, int x, int y) = 0;
    virtual void store_keep_alpha(c_tile* tile, int x, int y, const c_tile* saved) = 0;
    virtual c_paper_image* make_image() = 0;

    // The image, made again when it was released; none when it cannot be made.
    c_paper_image* image();
    c_paper_image* current_image() const { return image_.get(); }
    // Releases the image and the paper-alpha plane.
    void clear_image()
    {
        image_.reset();
        alpha_.reset();
    }

    // The paper-alpha work plane of the border kernel (two bytes a pixel:
    // inner, outer), kept per tile like the image and made on first request;
    // a tile reads as zero until written, and loading a tile clears it. None
    // outside the grid.
    uint16_t* alpha_pixel(int x, int y);
    c_paper_image* current_alpha() const { return alpha_.get(); }

    int grid_width() const { return grid_width_; }
    int grid_height() const { return grid_height_; }
    int tiles_x() const { return tiles_x_; }
    int tiles_y() const { return tiles_y_; }
    c_pic* pic() const { return pic_; }

protected:
    int grid_width_;
    int grid_height_;
    int tiles_x_;
    int tiles_y_;
    c_pic* pic_;
    std::unique_ptr<c_paper_image> image_;
    std::unique_ptr<c_paper_image> alpha_;
};

class c_paper_rgb : public c_paper {
public:
    explicit c_paper_rgb(c_pic* pic);
    c_paper_rgb(int width, int height, c_pic* pic = nullptr);

    void load(const c_tile* tile, int x, int y) override;
    void store(c_tile* tile, int x, int y) override;
    void store_keep_alpha(c_tile* tile, int x, int y, const c_tile* saved) override;
    c_paper_image* make_image() override;

private:
    // True when (x, y) is the top-left pixel of a tile of the grid.
    bool tile_inside(int x, int y) const;
};

// ---- selection bitmaps and single-channel tiles -------------------------------
// Bitmap: anything with pixel(x, y) -> uint8_t*, width and height (the
// picture's work bitmap view, or a plain bitmap). (tx, ty) is a tile position.

template <class Bitmap>
void copy_bitmap_to_tile(const Bitmap& bm, int tx, int ty, c_tile* tile)
{
    if (!tile || !tile->has_data())
        return;
    int x0 = tx * tile_size, y0 = ty * tile_size;
    int w = std::min(tile_size, bm.width - x0), h = std::min(tile_size, bm.height - y0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            tile->data()[y * tile_size + x] = *const_cast<Bitmap&>(bm).pixel(x0 + x, y0 + y);
}

template <class Bitmap>
void copy_tile_to_bitmap(Bitmap& bm, int tx, int ty, const c_tile* tile)
{
    if (!tile || !tile->has_data())
        return;
    int x0 = tx * tile_size, y0 = ty * tile_size;
    int w = std::min(tile_size, bm.width - x0), h = std::min(tile_size, bm.height - y0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            *bm.pixel(x0 + x, y0 + y) = tile->data()[y * tile_size + x];
}

template <class Bitmap>
bool bitmap_tile_has_data(const Bitmap& bm, int tx, int ty)
{
    int x0 = tx * tile_size, y0 = ty * tile_size;
    int w = std::min(tile_size, bm.width - x0), h = std::min(tile_size, bm.height - y0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (*const_cast<Bitmap&>(bm).pixel(x0 + x, y0 + y))
                return true;
    return false;
}

// The full 64 x 64 area; both bitmaps span the whole grid.
template <class BitmapA, class BitmapB>
bool bitmaps_differ_in_tile(const BitmapA& a, const BitmapB& b, int tx, int ty)
{
    int x0 = tx * tile_size, y0 = ty * tile_size;
    for (int y = 0; y < tile_size; ++y)
        for (int x = 0; x < tile_size; ++x)
            if (*const_cast<BitmapA&>(a).pixel(x0 + x, y0 + y) != *const_cast<BitmapB&>(b).pixel(x0 + x, y0 + y))
                return true;
    return false;
}

template <class BitmapA, class BitmapB>
void copy_bitmap_tile(BitmapA& dest, const BitmapB& src, int tx, int ty)
{
    int x0 = tx * tile_size, y0 = ty * tile_size;
    for (int y = 0; y < tile_size; ++y)
        for (int x = 0; x < tile_size; ++x)
            *dest.pixel(x0 + x, y0 + y) = *const_cast<BitmapB&>(src).pixel(x0 + x, y0 + y);
}
