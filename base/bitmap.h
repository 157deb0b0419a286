#pragma once
// Plain element bitmaps (8-bit masks, 16-bit paper alpha, 32-bit work planes) and a
// shifted view over one.
//
// c_bitmap<T>: rows top-down, `stride` (== width) elements apart; one spare row
// stands before row 0 (`data` = `buffer` + width), so element (x, y) is
// data[y * stride + x] and row -1 is addressable. New bitmaps are zeroed. A failed
// allocation (or a size whose element count does not fit in memory) throws
// zk_bad_alloc, and so does a request above max_bytes (4 GiB); negative sizes
// count as 0.
//
// c_bitmap_shift<T>: a view whose origin is the bitmap's element at (shift_x,
// shift_y), so that view pixel (-shift_x, -shift_y) is the first element of the
// full image; it deletes the bitmap with itself when `owns` is set.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace zk {

struct zk_bad_alloc {};

using paper_alpha_t = uint16_t;

template <class T>
class c_bitmap {
public:
    // Larger requests are refused outright instead of being tried.
    static constexpr size_t max_bytes = size_t(1) << 32;

    c_bitmap(int w, int h)
    {
        width = std::max(w, 0);
        height = std::max(h, 0);
        stride = stride2 = width;
        const size_t count = size_t(width) * (size_t(height) + 1);
        if (width != 0 && count / size_t(width) != size_t(height) + 1)
            throw zk_bad_alloc();
        if (count > max_bytes / sizeof(T))
            throw zk_bad_alloc();
        buffer = new (std::nothrow) T[count == 0 ? 1 : count]();
        if (!buffer)
            throw zk_bad_alloc();
        data = buffer + width;
    }
    virtual ~c_bitmap() { delete[] buffer; }
    c_bitmap(const c_bitmap&) = delete;
    c_bitmap& operator=(const c_bitmap&) = delete;

    T* pixel(int x, int y) { return data + ptrdiff_t(y) * stride + x; }
    const T* pixel(int x, int y) const { return data + ptrdiff_t(y) * stride + x; }
    T* row(int y) { return pixel(0, y); }

    // Sets the rectangle, clipped to the bitmap, to v.
    void fill_rect(int x, int y, int w, int h, T v)
    {
        int x0 = std::max(x, 0), y0 = std::max(y, 0);
        int x1 = int(std::min<int64_t>(int64_t(x) + w, width));
        int y1 = int(std::min<int64_t>(int64_t(y) + h, height));
        if (x0 >= x1 || y0 >= y1)
            return;
        for (int yy = y0; yy < y1; ++yy)
            std::fill(pixel(x0, yy), pixel(x1, yy), v);
    }
    void fill(T v) { fill_rect(0, 0, width, height, v); }

    T* buffer = nullptr; // owned; (height + 1) * width elements
    T* data = nullptr;   // row 0
    int width = 0;
    int height = 0;
    int stride = 0;  // elements per row (== width)
    int stride2 = 0; // the same row length, kept for callers that take the second one
};

template <class T>
class c_bitmap_shift {
public:
    // View of `view_w` x `view_h` over `bm` with its origin at (sx, sy) of the bitmap.
    c_bitmap_shift(c_bitmap<T>* bm, int sx, int sy, int view_w, int view_h, bool owns_bitmap)
        : bitmap(bm), shift_x(sx), shift_y(sy), origin(bm->pixel(sx, sy)), width(view_w), height(view_h),
          stride(bm->stride), owns(owns_bitmap)
    {
    }
    // A view of w x h over a new owned bitmap of (w + 2 sx) x (h + 2 sy) elements.
    static c_bitmap_shift* create(int w, int h, int sx, int sy)
    {
        auto* bm = new c_bitmap<T>(w + 2 * sx, h + 2 * sy);
        return new c_bitmap_shift(bm, sx, sy, w, h, true);
    }
    virtual ~c_bitmap_shift()
    {
        if (owns)
            delete bitmap;
    }
    c_bitmap_shift(const c_bitmap_shift&) = delete;
    c_bitmap_shift& operator=(const c_bitmap_shift&) = delete;

    T* pixel(int x, int y) { return origin + ptrdiff_t(y) * stride + x; }
    const T* pixel(int x, int y) const { return origin + ptrdiff_t(y) * stride + x; }
    // Clears the whole underlying bitmap (margin included).
    void clear(T v = T()) { bitmap->fill(v); }

    c_bitmap<T>* bitmap;
    int shift_x;
    int shift_y;
    T* origin;
    int width;
    int height;
    int stride;
    bool owns;
};

} // namespace zk
