#include "base/dib24.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zk {

void c_dib24_base::fill(uint8_t r, uint8_t g, uint8_t b)
{
    for (int y = 0; y < height_; ++y) {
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
    return QImage(bits_, width_, height_, stride_, QImage::Format_BGR888);
}

void c_dib24_base::copy_rect(c_dib24_base* dst, const c_dib24_base* src, int x, int y, int w, int h)
{
    if (!dst || !src)
        return;
    const int max_w = std::min(dst->width_, src->width_);
    const int max_h = std::min(dst->height_, src->height_);
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = int(std::min<int64_t>(int64_t(x) + w, max_w));
    const int y1 = int(std::min<int64_t>(int64_t(y) + h, max_h));
    if (x0 >= x1 || y0 >= y1)
        return;
    const size_t bytes = size_t(x1 - x0) * 3;
    for (int yy = y0; yy < y1; ++yy)
        std::memmove(dst->pixel(x0, yy), src->pixel(x0, yy), bytes);
}

c_dib24::c_dib24()
{
    header_ = &info_;
}

c_dib24::~c_dib24()
{
    release();
}

void c_dib24::release()
{
    if (bits_)
        ::operator delete[](bits_, std::align_val_t(16));
    bits_ = nullptr;
    width_ = height_ = stride_ = 0;
    info_.width = info_.height = 0;
}

bool c_dib24::create(int w, int h)
{
    release();
    if (w < 1 || h < 1 || w > max_side || h > max_side)
        return false;
    const int stride = stride_for(w);
    const size_t bytes = size_t(stride) * size_t(h);
    auto* mem = static_cast<uint8_t*>(::operator new[](bytes, std::align_val_t(16), std::nothrow));
    if (!mem)
        return false;
    std::memset(mem, 0, bytes);
    bits_ = mem;
    width_ = w;
    height_ = h;
    stride_ = stride;
    info_ = dib_info_header();
    info_.width = w;
    info_.height = h;
    return true;
}

} // namespace zk
