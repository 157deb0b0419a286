#pragma once
// Image-file decoders behind the image-file wrapper: PNG and JPEG through libpng and
// libjpeg called directly, BMP through Qt's image reader. The output is always 24-bit
// BGR, rows top-down and packed (width * 3 bytes each); alpha is dropped, 16-bit
// channels are scaled to 8 bits, palettes and grey are expanded, CMYK and YCCK JPEGs
// are converted to RGB (the Adobe marker says the samples are stored inverted).
//
// Files come from anywhere, so the decoders never abort the process: library errors
// return through error managers, a truncated or corrupt file gives an empty image
// (0 x 0), and the size is checked before any pixel memory is taken (at most
// max_side on each side and max_pixels in all; files above max_file_bytes are not
// read).
#include <cstdint>
#include <string>
#include <vector>

namespace zk::sys {

constexpr int max_image_side = 16384;
constexpr int64_t max_image_pixels = int64_t(1) << 26; // 64 Mpixel
constexpr int64_t max_image_file_bytes = int64_t(256) << 20;

struct decoded_image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgr; // height rows of width * 3 bytes, top row first
    bool empty() const { return width <= 0 || height <= 0; }
};

enum class image_format { bmp, jpeg, png };

decoded_image decode_png(const uint8_t* data, size_t size);
decoded_image decode_jpeg(const uint8_t* data, size_t size);
decoded_image decode_bmp(const uint8_t* data, size_t size);
decoded_image decode_image(image_format format, const uint8_t* data, size_t size);
// Reads the file (a regular file of up to max_image_file_bytes) and decodes it;
// empty on any failure.
decoded_image decode_image_file(image_format format, const std::string& path);

// Writes packed top-down BGR rows as a file of the format; false on failure.
bool encode_image_file(image_format format, const std::string& path, int width, int height, const uint8_t* bgr);

// True when every chunk of the PNG bytes after the signature, up to IEND, fits
// in the bytes that follow its header. A chunk declaring more makes libpng
// allocate the declared length (up to 2 GB) before it finds the file short, so
// every PNG reader is given only bytes that pass this.
bool png_chunks_fit(const uint8_t* data, size_t size);

// True when a width x height image is within the decoders' limits.
bool image_size_allowed(int64_t width, int64_t height);

} // namespace zk::sys
