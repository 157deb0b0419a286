#pragma once
// 24-bit device-independent pixel blocks: 3 bytes per pixel in the order B, G, R,
// rows stored bottom-up (the first row in memory is the bottom row), each row
// `stride` = (3 * width + 3) / 4 * 4 bytes. All operations count y from the top:
// pixel (x, y) lives at bits + stride * (height - y - 1) + 3 * x.
//
// c_dib24_base is the view (header, bits, geometry); c_dib24 owns a 16-byte-aligned,
// zero-filled buffer of that layout. create() refuses sides above max_side (the
// largest picture side, 16384, plus room for a display image's frame) or non-positive
// sizes: it then leaves a 0 x 0 image without memory and returns
// false.
//
// Drawing with Qt: image_view() wraps the memory as QImage::Format_BGR888 without a
// copy; since the rows are bottom-up that image is upside down (mirror it, or paint
// with a flipped transform).
//
// c_dib32 is the same scheme with 4 bytes per pixel (B, G, R, A; stride 4 * width)
// and its own geometry; it has the same size limits.
#include <cstdint>

#include <QImage>

namespace zk {

// The layout of the 40-byte bitmap info header the block describes itself with.
struct dib_info_header {
    uint32_t size = 40;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 1;
    uint16_t bit_count = 24;
    uint32_t compression = 0; // uncompressed RGB
    uint32_t image_size = 0;
    int32_t x_pels_per_meter = 0;
    int32_t y_pels_per_meter = 0;
    uint32_t colors_used = 0;
    uint32_t colors_important = 0;
};
static_assert(sizeof(dib_info_header) == 40);

class c_dib24_base {
public:
    virtual ~c_dib24_base() = default;

    uint8_t* pixel(int x, int y) { return bits_ + int64_t(stride_) * (height_ - y - 1) + 3 * int64_t(x); }
    const uint8_t* pixel(int x, int y) const { return bits_ + int64_t(stride_) * (height_ - y - 1) + 3 * int64_t(x); }
    // Every pixel becomes (r, g, b).
    void fill(uint8_t r, uint8_t g, uint8_t b);

    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; }
    int bytes_per_pixel() const { return bpp_; }
    uint8_t* bits() { return bits_; }
    const uint8_t* bits() const { return bits_; }
    const dib_info_header* header() const { return header_; }

    // Upside-down QImage over the memory (no copy); null for an empty block.
    QImage image_view();

    // Copies the rectangle (x, y, w, h) of src into the same place of dst, clipped to
    // both images and at 0.
    static void copy_rect(c_dib24_base* dst, const c_dib24_base* src, int x, int y, int w, int h);

    static int stride_for(int width) { return (3 * width + 3) / 4 * 4; }

protected:
    dib_info_header* header_ = nullptr; // not owned by the base
    uint8_t* bits_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;
    int bpp_ = 3;
};

class c_dib24 : public c_dib24_base {
public:
    static constexpr int max_side = 16384 + 64;

    c_dib24();
    ~c_dib24() override;
    c_dib24(const c_dib24&) = delete;
    c_dib24& operator=(const c_dib24&) = delete;

    // Allocates a black w x h block (replacing any earlier one). False, and a 0 x 0
    // block, when a side is not in 1..max_side or memory is short.
    bool create(int w, int h);
    void release();

private:
    dib_info_header info_;
};

class c_dib32 {
public:
    static constexpr int max_side = c_dib24::max_side;

    c_dib32() = default;
    virtual ~c_dib32();
    c_dib32(const c_dib32&) = delete;
    c_dib32& operator=(const c_dib32&) = delete;

    // Allocates a transparent black w x h block (replacing any earlier one). False,
    // and a 0 x 0 block, when a side is not in 1..max_side or memory is short.
    bool create(int w, int h);
    void release();

    uint8_t* pixel(int x, int y) { return bits_ + int64_t(stride_) * (height_ - y - 1) + 4 * int64_t(x); }
    const uint8_t* pixel(int x, int y) const { return bits_ + int64_t(stride_) * (height_ - y - 1) + 4 * int64_t(x); }
    // Every pixel becomes (r, g, b, a).
    void fill(uint8_t r, uint8_t g, uint8_t b, uint8_t a);

    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; }
    int bytes_per_pixel() const { return 4; }
    uint8_t* bits() { return bits_; }
    const uint8_t* bits() const { return bits_; }
    const dib_info_header* header() const { return &info_; }

private:
    dib_info_header info_;
    uint8_t* bits_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;
};

} // namespace zk
