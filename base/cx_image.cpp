/*
 * Holds 24-bit images with rows padded to four bytes and moves them between files and c_dib24
 * through the platform decoder and encoder, choosing the format from the file extension; it also
 * resamples bilinearly. Files are read and written as packed rows of width * 3 bytes, so load and
 * save copy row by row between the packed and padded layouts.
 */
#include "base/cx_image.h"

#include <algorithm>
#include <cstring>

#include "base/dib24.h"
#include "base/files.h"
#include "base/strings.h"
#include "platform/image_decode.h"

namespace zk {

namespace {
bool format_for(const std::string& path, sys::image_format& fmt)
{
    // The extension is compared in lower case, so ".JPG" is accepted; any other extension is
    // refused.
    const std::string ext = to_lower(file_ext(path));
    if (ext == ".jpg" || ext == ".jpeg")
        fmt = sys::image_format::jpeg;
    else if (ext == ".png")
        fmt = sys::image_format::png;
    else if (ext == ".bmp")
        fmt = sys::image_format::bmp;
    else
        return false;
    return true;
}
} // namespace

// The third argument is not used.
cx_image::cx_image(int width, int height, int) { assign(width, height); }

void cx_image::assign(int width, int height)
{
    // A size the platform refuses leaves an empty image, which valid() then reports.
    if (!sys::image_size_allowed(width, height)) {
        data_.clear();
        width_ = height_ = row_size_ = 0;
        return;
    }
    width_ = width;
    height_ = height;
    // Rows are padded to a multiple of four bytes: a width of 5 gives 15 bytes of pixels stored in
    // 16.
    row_size_ = (3 * width + 3) / 4 * 4;
    data_.assign(size_t(row_size_) * size_t(height), 0);
}

bool cx_image::load(const std::string& path)
{
    sys::image_format fmt;
    if (!format_for(path, fmt))
        return false;
    sys::decoded_image img = sys::decode_image_file(fmt, path);
    // A decode whose size assign refuses leaves the image empty, so load returns false.
    assign(img.width, img.height);
    if (!valid())
        return false;
    const size_t row = size_t(width_) * 3;
    for (int y = 0; y < height_; ++y)
        std::memcpy(pixel(0, y), img.bgr.data() + row * size_t(y), row);
    return true;
}

// Nothing is converted here; the call only reports whether the image is valid.
bool cx_image::to_24bpp() { return valid(); }

bool cx_image::resample(int width, int height, cx_image* dest) const
{
    if (!dest || !valid())
        return false;
    dest->assign(width, height);
    if (!dest->valid())
        return false;
    // Source coordinate of a destination pixel centre, 16.16 fixed point:
    // (d + 1/2) * src / dst - 1/2, clamped to the image.
    auto source_pos = [](int d, int dst, int src) {
        // For example, scaling 4 columns down to 2 maps column 0 to 0.5 (32768) and column 1 to
        // 2.5 (163840).
        int64_t fp = ((2 * int64_t(d) + 1) * src * 65536) / (2 * int64_t(dst)) - 32768;
        return std::clamp<int64_t>(fp, 0, int64_t(src - 1) * 65536);
    };
    const size_t n = static_cast<size_t>(width);
    std::vector<int> x0(n), x1(n), fx(n);
    for (int x = 0; x < width; ++x) {
        const int64_t p = source_pos(x, width, width_);
        x0[size_t(x)] = int(p >> 16);
        // The right neighbour is clamped to the last column, so the edge column repeats.
        x1[size_t(x)] = std::min(x0[size_t(x)] + 1, width_ - 1);
        // Only the top 8 fraction bits are kept, as a weight in 256ths.
        fx[size_t(x)] = int(p & 0xFFFF) >> 8; // 0..255
    }
    for (int y = 0; y < height; ++y) {
        const int64_t py = source_pos(y, height, height_);
        const int y0 = int(py >> 16);
        const int y1 = std::min(y0 + 1, height_ - 1);
        const int fy = int(py & 0xFFFF) >> 8;
        const uint8_t* r0 = pixel(0, y0);
        const uint8_t* r1 = pixel(0, y1);
        uint8_t* out = dest->pixel(0, y);
        for (int x = 0; x < width; ++x) {
            const size_t a = size_t(x0[size_t(x)]) * 3, b = size_t(x1[size_t(x)]) * 3;
            const int wx = fx[size_t(x)];
            for (int c = 0; c < 3; ++c) {
                const int top = r0[a + c] * (256 - wx) + r0[b + c] * wx;
                const int bottom = r1[a + c] * (256 - wx) + r1[b + c] * wx;
                // Each product carries two 8-bit weight scales, so adding 32768 and shifting by 16
                // rounds to a byte. The largest sum, 255 * 65536, fits in an int.
                out[3 * x + c] = uint8_t((top * (256 - fy) + bottom * fy + 32768) >> 16);
            }
        }
    }
    return true;
}

bool cx_image::save(const std::string& path) const
{
    sys::image_format fmt;
    if (!valid() || !format_for(path, fmt))
        return false;
    const size_t row = size_t(width_) * 3;
    // The encoder takes unpadded rows.
    std::vector<uint8_t> packed(row * size_t(height_));
    for (int y = 0; y < height_; ++y)
        std::memcpy(packed.data() + row * size_t(y), pixel(0, y), row);
    return sys::encode_image_file(fmt, path, width_, height_, packed.data());
}

void load_image_file(c_dib24& dest, const std::string& path)
{
    // dest is left as it was when the file is missing or create fails.
    if (!file_exists(path))
        return;
    cx_image img;
    img.load(path);
    img.to_24bpp();
    if (!dest.create(img.width(), img.height()))
        return;
    for (int y = 0; y < img.height(); ++y)
        std::memcpy(dest.pixel(0, y), img.pixel(0, y), size_t(img.width()) * 3);
}

bool save_image_file(const c_dib24* source, const std::string& path)
{
    if (!source)
        return false;
    // The image takes the source's size, and each row is copied across as width * 3 bytes.
    cx_image img(source->width(), source->height(), 24);
    if (!img.valid())
        return false;
    for (int y = 0; y < img.height(); ++y)
        std::memcpy(img.pixel(0, y), source->pixel(0, y), size_t(img.width()) * 3);
    return img.save(path);
}

} // namespace zk
