/*
 * Implements fill, the Qt view and rectangle copy on the shared 24-bit view, and allocation for
 * both block kinds through one pair of helpers that work on references to the owner's fields.
 * c_dib24 and c_dib32 keep separate members, so each passes its bits, sizes, stride and header in
 * a block_fields. create always releases first, so a failed create leaves the same empty block
 * that release gives.
 */
#include "base/dib24.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zk {

void c_dib24_base::fill(uint8_t r, uint8_t g, uint8_t b)
{
    for (int y = 0; y < height_; ++y) {
        // Each row starts a stride apart, so the padding bytes at row ends are never written; an
        // empty block has height 0 and loops nothing.
        uint8_t* p = bits_ + int64_t(stride_) * y;
        for (int x = 0; x < width_; ++x, p += 3) {
            p[0] = b;
            p[1] = g;
            p[2] = r;
        }
    }
}

QImage c_dib24_base::image_view()
{
    if (!bits_ || width_ <= 0 || height_ <= 0)
        return QImage();
    // The QImage borrows the memory, so it must not outlive the block or be used after a later
    // create or release.
    return QImage(bits_, width_, height_, stride_, QImage::Format_BGR888);
}

void c_dib24_base::copy_rect(c_dib24_base* dst, const c_dib24_base* src, int x, int y, int w, int h)
{
    if (!dst || !src)
        return;
    const int max_w = std::min(dst->width_, src->width_);
    const int max_h = std::min(dst->height_, src->height_);
    // Clipped to both blocks; the int64_t sums keep x + w from overflowing. Example: dst 100 wide,
    // src 80 wide, x = -10 and w = 30 give x0 = 0 and x1 = 20.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = int(std::min<int64_t>(int64_t(x) + w, max_w));
    const int y1 = int(std::min<int64_t>(int64_t(y) + h, max_h));
    if (x0 >= x1 || y0 >= y1)
        return;
    const size_t bytes = size_t(x1 - x0) * 3;
    // Copied one row at a time because rows are bottom-up and padded; memmove allows dst and src
    // to be the same block.
    for (int yy = y0; yy < y1; ++yy)
        std::memmove(dst->pixel(x0, yy), src->pixel(x0, yy), bytes);
}

namespace {
// The pixel memory and geometry of a block, as both block kinds keep them.
struct block_fields {
    uint8_t*& bits;
    int& width;
    int& height;
    int& stride;
    dib_info_header& info;
};

void release_block(block_fields b)
{
    // Matches the aligned nothrow new in create_block.
    if (b.bits)
        ::operator delete[](b.bits, std::align_val_t(16));
    b.bits = nullptr;
    b.width = b.height = b.stride = 0;
    b.info.width = b.info.height = 0;
}

// A black w x h block of `bytes_per_pixel` bytes a pixel, rows rounded up to 4
// bytes, 16-byte aligned; false (and an empty block) for a side outside 1..max_side
// or when memory is short.
bool create_block(block_fields b, int w, int h, int max_side, int bytes_per_pixel)
{
    release_block(b);
    if (w < 1 || h < 1 || w > max_side || h > max_side)
        return false;
    // Example: w = 5 gives 16 bytes a row at 3 bytes a pixel and 20 bytes at 4.
    const int stride = (bytes_per_pixel * w + 3) / 4 * 4;
    const size_t bytes = size_t(stride) * size_t(h);
    auto* mem = static_cast<uint8_t*>(::operator new[](bytes, std::align_val_t(16), std::nothrow));
    if (!mem)
        return false;
    // Zero bytes make the block black, and for 4-byte pixels also set alpha to 0.
    std::memset(mem, 0, bytes);
    b.bits = mem;
    b.width = w;
    b.height = h;
    b.stride = stride;
    b.info = dib_info_header();
    b.info.width = w;
    b.info.height = h;
    b.info.bit_count = uint16_t(8 * bytes_per_pixel);
    return true;
}
} // namespace

// The base only points at a header, so c_dib24 aims it at its own info_.
c_dib24::c_dib24() { header_ = &info_; }

c_dib24::~c_dib24() { release(); }

void c_dib24::release() { release_block({bits_, width_, height_, stride_, info_}); }

bool c_dib24::create(int w, int h) { return create_block({bits_, width_, height_, stride_, info_}, w, h, max_side, 3); }

c_dib32::~c_dib32() { release(); }

void c_dib32::release() { release_block({bits_, width_, height_, stride_, info_}); }

bool c_dib32::create(int w, int h) { return create_block({bits_, width_, height_, stride_, info_}, w, h, max_side, 4); }

void c_dib32::fill(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    // Rows of 4-byte pixels need no padding, so the block is walked as one run of width * height
    // pixels.
    const size_t n = size_t(width_) * size_t(height_);
    for (size_t i = 0; i < n; ++i) {
        uint8_t* p = bits_ + 4 * i;
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = a;
    }
}

} // namespace zk
