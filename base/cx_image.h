#pragma once
// The program's image-file wrapper: one 24-bit image held bottom-up (rows of
// row_size() bytes, rounded up to 4), loaded from BMP, JPEG or PNG files by the
// platform decoders, resampled with our own fixed-point bilinear filter (integer
// arithmetic, so every client gets identical pixels) and saved again.
//
// A file with another extension loads nothing; a file that fails to decode (corrupt,
// truncated, too large) leaves an empty 0 x 0 image whose valid() is false.
#include <cstdint>
#include <string>
#include <vector>

namespace zk {

class c_dib24;

class cx_image {
public:
    cx_image() = default;
    // A black image of that size (24 bits per pixel whatever `bpp` asks for; sizes
    // outside the decoders' limits give an empty image).
    cx_image(int width, int height, int bpp);
    virtual ~cx_image() = default;

    bool valid() const { return width_ > 0 && height_ > 0; }
    int width() const { return width_; }
    int height() const { return height_; }
    int row_size() const { return row_size_; }
    int bytes_per_pixel() const { return 3; }
    // Pixel (x, y), y counted from the top; bytes B, G, R.
    uint8_t* pixel(int x, int y) { return data_.data() + size_t(row_size_) * size_t(height_ - y - 1) + 3 * size_t(x); }
    const uint8_t* pixel(int x, int y) const
    {
        return data_.data() + size_t(row_size_) * size_t(height_ - y - 1) + 3 * size_t(x);
    }

    // ".jpg"/".jpeg", ".png" and ".bmp" (any case) load; false when nothing loaded.
    bool load(const std::string& path);
    // False without an image; the image is always 24-bit otherwise.
    bool to_24bpp();
    // This image scaled to width x height into dest (bilinear, pixel centres aligned).
    bool resample(int width, int height, cx_image* dest) const;
    bool save(const std::string& path) const;

private:
    void assign(int width, int height);

    std::vector<uint8_t> data_;
    int width_ = 0;
    int height_ = 0;
    int row_size_ = 0;
};

// Loads an image file into dest: a missing file leaves dest untouched; a file that
// fails to decode makes dest 0 x 0.
void load_image_file(c_dib24& dest, const std::string& path);
bool save_image_file(const c_dib24* source, const std::string& path);

} // namespace zk
