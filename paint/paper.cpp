#include "paint/paper.h"

#include "picture/pic.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

c_paper_image::c_paper_image(int kind, int w, int h)
{
    int ch = 0;
    switch (kind) {
    case 1: ch = 4; break;
    case 2: ch = 5; break;
    case 3: ch = 1; break;
    default: return;
    }
    // Tiles are made one by one as strokes reach them: any picture size has a
    // paper (pic_max_side bounds the grid of tile pointers).
    if (w < 0 || h < 0 || w > pic_max_side + tile_size || h > pic_max_side + tile_size)
        return;
    if (ch != 4)
        std::fill_n(margin_, 5, uint16_t(0));
    tiles_x_ = (w + tile_size - 1) / tile_size;
    tiles_y_ = (h + tile_size - 1) / tile_size;
    tiles_.assign(size_t(tiles_x_) * size_t(tiles_y_), nullptr);
    channels = ch;
    width = w;
    height = h;
    stride16 = ptrdiff_t(tile_size) * ch;
    stride = stride16 * 2;
}

c_paper_image::~c_paper_image()
{
    for (uint16_t* t : tiles_)
        std::free(t);
    picture_memory_give(tile_count_ * tile_bytes());
}

void c_paper_image::fill_empty(uint16_t* p, size_t units) const
{
    if (channels != 4) {
        std::memset(p, 0, units * 2);
        return;
    }
    // Never-loaded pixels read as an empty layer (transparent white): the brush
    // engine may read them, and what it reads must be the same on every client.
    const uint64_t empty = 0x0000FFFFFFFFFFFFull;
    for (size_t i = 0; i < units; i += 4)
        std::memcpy(p + i, &empty, 8);
}

uint16_t* c_paper_image::make_tile(int tx, int ty, bool fill)
{
    uint16_t*& slot = tiles_[size_t(ty) * size_t(tiles_x_) + size_t(tx)];
    if (slot)
        return slot;
    // Counted with the picture tiles; a tile the limit or the system refuses
    // throws std::bad_alloc, so the line or operation is refused as a whole.
    picture_memory_take(tile_bytes());
    slot = static_cast<uint16_t*>(std::aligned_alloc(64, tile_bytes()));
    if (!slot) {
        picture_memory_give(tile_bytes());
        throw std::bad_alloc();
    }
    ++tile_count_;
    if (fill)
        fill_empty(slot, tile_bytes() / 2);
    return slot;
}

uint16_t* c_paper_image::tile(int tx, int ty, bool fill)
{
    if (!valid() || tx < 0 || ty < 0 || tx >= tiles_x_ || ty >= tiles_y_)
        return nullptr;
    return make_tile(tx, ty, fill);
}

c_paper::c_paper(int width, int height, c_pic* pic) : pic_(pic)
{
    width = std::max(width, 0);
    height = std::max(height, 0);
    tiles_x_ = (width + tile_size - 1) / tile_size;
    tiles_y_ = (height + tile_size - 1) / tile_size;
    grid_width_ = tiles_x_ * tile_size;
    grid_height_ = tiles_y_ * tile_size;
}

c_paper::~c_paper() = default;

c_paper_image* c_paper::image()
{
    if (!image_) {
        c_paper_image* made = make_image();
        if (!made)
            return nullptr;
        image_.reset(made);
    }
    return image_->valid() ? image_.get() : nullptr;
}

uint16_t* c_paper::alpha_pixel(int x, int y)
{
    if (x < 0 || y < 0 || x >= grid_width_ || y >= grid_height_)
        return nullptr;
    if (!alpha_)
        alpha_.reset(new (std::nothrow) c_paper_image(3, grid_width_, grid_height_));
    return alpha_ ? alpha_->pixel(x, y) : nullptr;
}

// The 8 bytes a pixel of the paper image are made on the first dab (image()), not
// here: a large picture per user would otherwise cost hundreds of megabytes unused.
c_paper_rgb::c_paper_rgb(int width, int height, c_pic* pic) : c_paper(width, height, pic) {}

c_paper_image* c_paper_rgb::make_image() { return new (std::nothrow) c_paper_image(1, grid_width_, grid_height_); }

bool c_paper_rgb::tile_inside(int x, int y) const
{
    return x >= 0 && y >= 0 && x % tile_size == 0 && y % tile_size == 0 && x + tile_size <= grid_width_ &&
           y + tile_size <= grid_height_;
}

void c_paper_rgb::load(const c_tile* tile, int x, int y)
{
    c_paper_image* im = image();
    if (!im || !tile_inside(x, y))
        return;
    if (uint16_t* a = alpha_ ? alpha_->tile_if_made(x / tile_size, y / tile_size) : nullptr)
        std::memset(a, 0, size_t(tile_size) * size_t(alpha_->stride));
    const bool data = tile && tile->has_data() && tile->bytes_per_pixel() == 4;
    uint16_t* t = im->tile(x / tile_size, y / tile_size, false);
    if (!t)
        return;
    for (int r = 0; r < tile_size; ++r) {
        uint16_t* d = t + r * im->stride16;
        if (!data) {
            for (int c = 0; c < tile_size * 4; ++c)
                d[c] = (c & 3) == 3 ? 0 : 65535;
            continue;
        }
        const uint8_t* s = tile->data() + r * tile_size * 4;
        for (int c = 0; c < tile_size; ++c, s += 4, d += 4)
            paper_pixel_from_tile(s, d);
    }
}

void c_paper_rgb::store(c_tile* tile, int x, int y)
{
    c_paper_image* im = image();
    if (!im || !tile || !tile->has_data() || tile->bytes_per_pixel() != 4 || !tile_inside(x, y))
        return;
    const uint16_t* t = im->tile(x / tile_size, y / tile_size, true);
    if (!t)
        return;
    for (int r = 0; r < tile_size; ++r) {
        const uint16_t* s = t + r * im->stride16;
        uint8_t* d = tile->data() + r * tile_size * 4;
        for (int c = 0; c < tile_size * 4; ++c)
            d[c] = uint8_t(s[c] >> 8);
    }
}

void c_paper_rgb::store_keep_alpha(c_tile* tile, int x, int y, const c_tile* saved)
{
    c_paper_image* im = image();
    if (!im || !tile || !tile->has_data() || !saved || !saved->has_data() || tile->bytes_per_pixel() != 4 ||
        saved->bytes_per_pixel() != 4 || !tile_inside(x, y))
        return;
    const uint16_t* t = im->tile(x / tile_size, y / tile_size, true);
    if (!t)
        return;
    for (int r = 0; r < tile_size; ++r) {
        const uint16_t* s = t + r * im->stride16;
        const uint8_t* a = saved->data() + r * tile_size * 4;
        uint8_t* d = tile->data() + r * tile_size * 4;
        for (int c = 0; c < tile_size; ++c, s += 4, a += 4, d += 4) {
            d[0] = uint8_t(s[0] >> 8);
            d[1] = uint8_t(s[1] >> 8);
            d[2] = uint8_t(s[2] >> 8);
            d[3] = a[3];
        }
    }
}
