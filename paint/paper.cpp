#include "paint/paper.h"

#include "picture/pic.h"
#include "platform/sanitizer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace {

// Tile buffers of paper images that went, kept for the next tiles made. A
// viewer lets a peer's paper go at the end of each of its strokes
// (c_pic::reset_paper); handed back to the allocator, those blocks were taken
// by what the display keeps meanwhile, and every stroke's paper came from
// pages never touched. Only the memory is kept: a tile made from here is
// filled or loaded whole like a fresh one, so nothing of one stroke reaches
// the next, and it counts in the picture memory only while an image holds it.
// The most recent buffers are kept, at most spare_bytes of each tile size.
// Under AddressSanitizer nothing is kept: every buffer goes back to the
// sanitizer's allocator, whose quarantine reports any later use of a pointer
// into a released paper, before and after later papers are made.
class spare_tiles {
public:
    // Never destroyed: a picture that lives until the process ends (a static
    // one) may let its paper go after every static object is gone.
    static spare_tiles& shared()
    {
        static auto* spares = new spare_tiles;
        return *spares;
    }

    // A kept buffer of that size, or none.
    uint16_t* take(size_t bytes)
    {
        const std::lock_guard lock(mutex_);
        std::vector<uint16_t*>* l = list(bytes);
        if (!l || l->empty())
            return nullptr;
        uint16_t* t = l->back();
        l->pop_back();
        return t;
    }

    // Takes every buffer of tiles (none left there): the newest are kept,
    // those that do not fit are freed, older ones first.
    void keep(std::vector<uint16_t*>& tiles, size_t bytes) noexcept
    {
        const std::lock_guard lock(mutex_);
        std::vector<uint16_t*>* l = list(bytes);
        const size_t room = l ? l->capacity() : 0;
        size_t incoming = 0;
        for (uint16_t* t : tiles)
            incoming += t != nullptr;
        if (l && l->size() + incoming > room) {
            const size_t old = std::min(l->size(), l->size() + incoming - room);
            for (size_t i = 0; i < old; ++i)
                std::free((*l)[i]);
            l->erase(l->begin(), l->begin() + ptrdiff_t(old));
        }
        for (uint16_t*& t : tiles) {
            if (t && l && l->size() < room)
                l->push_back(t);
            else
                std::free(t);
            t = nullptr;
        }
    }

private:
    static constexpr size_t spare_bytes = zk::sys::address_sanitizer ? 0 : size_t(8) << 20;

    // The list of that tile size, its room reserved; none when it cannot be
    // made, and none where nothing is kept.
    std::vector<uint16_t*>* list(size_t bytes) noexcept
    {
        if (bytes == 0 || spare_bytes == 0) // bytes 0: an invalid image, which holds no tile
            return nullptr;
        for (auto& [size, l] : lists_)
            if (size == bytes)
                return &l;
        try {
            std::vector<uint16_t*> l;
            l.reserve(std::max<size_t>(spare_bytes / bytes, 1));
            lists_.emplace_back(bytes, std::move(l));
            return &lists_.back().second;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    std::mutex mutex_;
    std::vector<std::pair<size_t, std::vector<uint16_t*>>> lists_;
};

} // namespace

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
    spare_tiles::shared().keep(tiles_, tile_bytes());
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
    slot = spare_tiles::shared().take(tile_bytes());
    if (!slot)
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
