#include "platform/image_decode.h"

#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

namespace zk::sys {

bool image_size_allowed(int64_t width, int64_t height)
{
    return width > 0 && height > 0 && width <= max_image_side && height <= max_image_side &&
           width * height <= max_image_pixels;
}

// ---- PNG --------------------------------------------------------------------

namespace {

struct png_source {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

void png_read_from_memory(png_structp png, png_bytep out, size_t n)
{
    auto* src = static_cast<png_source*>(png_get_io_ptr(png));
    if (n > src->size - src->pos)
        png_error(png, "truncated");
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
}

[[noreturn]] void png_error_return(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void png_warning_silent(png_structp, png_const_charp) {}

// The libpng part, kept free of objects with destructors so the long jump back to
// setjmp leaves nothing behind. `out` and `rows` live in the caller.
bool png_decode_into(png_source* src, decoded_image* out, std::vector<png_bytep>* rows)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_return, png_warning_silent);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_user_limits(png, max_image_side, max_image_side);
    png_set_chunk_cache_max(png, 1000);
    png_set_chunk_malloc_max(png, 16u << 20);
    png_set_read_fn(png, src, png_read_from_memory);
    png_read_info(png, info);

    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    if (!image_size_allowed(w, h))
        png_error(png, "too large");
    const int color = png_get_color_type(png, info);
    if (png_get_bit_depth(png, info) == 16)
        png_set_scale_16(png);
    if (color == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_expand_gray_1_2_4_to_8(png);
        png_set_gray_to_rgb(png);
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    png_set_strip_alpha(png);
    png_set_bgr(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(w) * 3)
        png_error(png, "unexpected layout");

    out->bgr.resize(size_t(w) * h * 3);
    rows->resize(h);
    for (png_uint_32 y = 0; y < h; ++y)
        (*rows)[y] = out->bgr.data() + size_t(y) * w * 3;
    png_read_image(png, rows->data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    out->width = int(w);
    out->height = int(h);
    return true;
}

} // namespace

// Whether every chunk up to IEND fits in the bytes after its header. libpng
// reports an ancillary chunk longer than its chunk limit as a benign error,
// which on reading is only a warning, and then allocates and zeroes the whole
// declared length (up to 2 GB) before it finds the file short. A chunk that
// does not fit makes the file unreadable anyway, so it is refused here, before
// libpng allocates anything; the files libpng can read are not affected. (Making
// every benign error an error would also refuse readable files whose ancillary
// chunks are merely odd.) A header cut short is left to libpng, which reports
// the truncation.
bool png_chunks_fit(const uint8_t* data, size_t size)
{
    if (!data || size < 8)
        return false;
    size_t pos = 8;
    while (size - pos >= 8) {
        const uint8_t* h = data + pos;
        const uint32_t length = uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
        pos += 8;
        if (size - pos < 4 || length > size - pos - 4) // data and CRC
            return false;
        pos += length + size_t(4);
        if (std::memcmp(h + 4, "IEND", 4) == 0)
            break;
    }
    return true;
}

decoded_image decode_png(const uint8_t* data, size_t size)
{
    decoded_image out;
    if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0 || !png_chunks_fit(data, size))
        return out;
    png_source src{data, size, 0};
    std::vector<png_bytep> rows;
    if (!png_decode_into(&src, &out, &rows))
        return decoded_image();
    return out;
}

// ---- JPEG -------------------------------------------------------------------

namespace {

struct jpeg_error_return {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    bool truncated;
};

[[noreturn]] void jpeg_error_exit_return(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<jpeg_error_return*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

void jpeg_message_silent(j_common_ptr cinfo, int level)
{
    // A file that ends early decodes as grey filler with a warning: treat it as broken.
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF)
        reinterpret_cast<jpeg_error_return*>(cinfo->err)->truncated = true;
}

void jpeg_output_silent(j_common_ptr) {}

void rgb_to_bgr(uint8_t* row, size_t width)
{
    for (size_t i = 0; i < width * 3; i += 3)
        std::swap(row[i], row[i + 2]);
}

// Each colour channel is what its ink and the black leave of the light:
// (255 - ink) * (255 - black) / 255, rounded. Inverted samples already hold 255 - ink.
void cmyk_to_bgr(const uint8_t* cmyk, uint8_t* bgr, size_t width, bool inverted)
{
    for (size_t i = 0; i < width; ++i, cmyk += 4, bgr += 3) {
        const int flip = inverted ? 0 : 255;
        const int k = std::abs(flip - cmyk[3]);
        const int c = std::abs(flip - cmyk[0]), m = std::abs(flip - cmyk[1]), y = std::abs(flip - cmyk[2]);
        bgr[0] = uint8_t((y * k + 127) / 255);
        bgr[1] = uint8_t((m * k + 127) / 255);
        bgr[2] = uint8_t((c * k + 127) / 255);
    }
}

bool jpeg_decode_into(const uint8_t* data, size_t size, decoded_image* out)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_return err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_error_exit_return;
    err.mgr.emit_message = jpeg_message_silent;
    err.mgr.output_message = jpeg_output_silent;
    err.truncated = false;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = 512l << 20;
    jpeg_mem_src(&cinfo, const_cast<unsigned char*>(data), static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK ||
        !image_size_allowed(cinfo.image_width, cinfo.image_height)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Four-channel files decode as CMYK (libjpeg turns YCCK into CMYK) and are
    // converted below; everything else as RGB.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    // Files written with the Adobe marker store CMYK inverted (0 is full ink).
    const bool inverted = cinfo.saw_Adobe_marker;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const int components = cmyk ? 4 : 3;
    if (cinfo.output_components != components || !image_size_allowed(cinfo.output_width, cinfo.output_height)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const size_t w = cinfo.output_width, h = cinfo.output_height;
    out->bgr.resize(w * h * 3);
    // CMYK rows go through a row buffer from the decoder's own pool (freed with the
    // decoder, also after an error jumps back), RGB rows straight into place.
    JSAMPARRAY cmyk_row =
        cmyk ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, JDIMENSION(w * 4), 1)
             : nullptr;
    while (cinfo.output_scanline < cinfo.output_height) {
        uint8_t* dst = out->bgr.data() + size_t(cinfo.output_scanline) * w * 3;
        JSAMPROW row = cmyk ? cmyk_row[0] : dst;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
            break;
        if (cmyk)
            cmyk_to_bgr(cmyk_row[0], dst, w, inverted);
        else
            rgb_to_bgr(dst, w);
    }
    const bool complete = cinfo.output_scanline == cinfo.output_height;
    if (complete)
        jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (!complete || err.truncated)
        return false;
    out->width = int(w);
    out->height = int(h);
    return true;
}

} // namespace

decoded_image decode_jpeg(const uint8_t* data, size_t size)
{
    decoded_image out;
    if (!data || size < 4)
        return out;
    if (!jpeg_decode_into(data, size, &out))
        return decoded_image();
    return out;
}

// ---- BMP --------------------------------------------------------------------

namespace {
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Whether the run-length coded rows (RLE8, or RLE4 with `nibbles`) from `pos` on
// reach their end-of-bitmap code, or at least the end of their last row, before
// the data ends.
bool bmp_rle_complete(const uint8_t* data, size_t size, size_t pos, int64_t rows, bool nibbles)
{
    int64_t rows_done = 0;
    while (pos + 2 <= size) {
        const unsigned n = data[pos], code = data[pos + 1];
        pos += 2;
        if (n > 0)
            continue; // a run
        if (code == 0) {
            ++rows_done; // end of a row
        } else if (code == 1) {
            return true; // end of the bitmap
        } else if (code == 2) {
            if (pos + 2 > size)
                return false;
            rows_done += data[pos + 1]; // a move down and right
            pos += 2;
        } else {
            size_t bytes = nibbles ? (code + 1) / 2 : code; // literal pixels, padded to 16 bits
            pos += bytes + (bytes & 1);
        }
    }
    return pos <= size && rows_done >= rows;
}

// Qt's reader fills a short file with zeros rather than failing: check that the
// pixel rows are all there (plain and bit-field rows by size, run-length coded rows
// by walking their codes; other compressions are left to the reader).
bool bmp_pixels_complete(const uint8_t* data, size_t size)
{
    const uint32_t offset = le32(data + 10);
    const uint32_t header = le32(data + 14);
    int64_t w, h;
    int bits;
    uint32_t compression = 0;
    if (header == 12) { // the old core header: 16-bit sizes, no compression
        w = data[18] | data[19] << 8;
        h = data[20] | data[21] << 8;
        bits = data[24] | data[25] << 8;
    } else if (header >= 40 && size >= 54) {
        w = int32_t(le32(data + 18));
        h = int32_t(le32(data + 22));
        bits = data[28] | data[29] << 8;
        compression = le32(data + 30);
    } else {
        return false;
    }
    if (w <= 0 || h == 0 || w > max_image_side || h > max_image_side || h < -max_image_side)
        return false;
    if (compression == 1 || compression == 2)
        return offset < size && bmp_rle_complete(data, size, offset, h < 0 ? -h : h, compression == 2);
    if (compression != 0 && compression != 3)
        return true;
    const int64_t stride = (w * bits + 31) / 32 * 4;
    return int64_t(offset) + stride * (h < 0 ? -h : h) <= int64_t(size);
}
} // namespace

decoded_image decode_bmp(const uint8_t* data, size_t size)
{
    decoded_image out;
    if (!data || size < 26 || data[0] != 'B' || data[1] != 'M' || !bmp_pixels_complete(data, size))
        return out;
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "bmp");
    reader.setDecideFormatFromContent(false);
    const QSize sz = reader.size();
    if (!image_size_allowed(sz.width(), std::abs(sz.height()))) // top-down files report a negative height
        return out;
    QImage img;
    if (!reader.read(&img) || img.isNull() || !image_size_allowed(img.width(), img.height()))
        return out;
    img = img.convertToFormat(QImage::Format_BGR888);
    if (img.isNull())
        return out;
    const size_t row = size_t(img.width()) * 3;
    out.bgr.resize(row * size_t(img.height()));
    for (int y = 0; y < img.height(); ++y)
        std::memcpy(out.bgr.data() + row * size_t(y), img.constScanLine(y), row);
    out.width = img.width();
    out.height = img.height();
    return out;
}

// ---- files ------------------------------------------------------------------

decoded_image decode_image(image_format format, const uint8_t* data, size_t size)
{
    switch (format) {
    case image_format::png: return decode_png(data, size);
    case image_format::jpeg: return decode_jpeg(data, size);
    case image_format::bmp: return decode_bmp(data, size);
    }
    return decoded_image();
}

decoded_image decode_image_file(image_format format, const std::string& path)
{
    // Only regular files: a folder or a pipe under an image's name would block or
    // read as nonsense.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return decoded_image();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return decoded_image();
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0 || size > max_image_file_bytes)
        return decoded_image();
    in.seekg(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size))
        return decoded_image();
    return decode_image(format, bytes.data(), bytes.size());
}

namespace {
// The libjpeg part, kept free of objects with destructors (and of anything the
// compiler might keep in a register across setjmp). `row` holds one row of
// `width` pixels and lives in the caller, like the open file.
bool jpeg_encode_into(std::FILE* f, int width, int height, const uint8_t* bgr, uint8_t* row)
{
    jpeg_compress_struct cinfo;
    jpeg_error_return err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_error_exit_return;
    err.mgr.output_message = jpeg_output_silent;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        const uint8_t* src = bgr + size_t(cinfo.next_scanline) * size_t(width) * 3;
        for (size_t i = 0; i < size_t(width) * 3; i += 3) {
            row[i] = src[i + 2];
            row[i + 1] = src[i + 1];
            row[i + 2] = src[i];
        }
        JSAMPROW r = row;
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

bool encode_jpeg_file(const std::string& path, int width, int height, const uint8_t* bgr)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::vector<uint8_t> row(size_t(width) * 3);
    if (!jpeg_encode_into(f, width, height, bgr, row.data())) {
        std::fclose(f);
        return false;
    }
    return std::fclose(f) == 0;
}
} // namespace

bool encode_image_file(image_format format, const std::string& path, int width, int height, const uint8_t* bgr)
{
    if (!bgr || !image_size_allowed(width, height))
        return false;
    if (format == image_format::jpeg)
        return encode_jpeg_file(path, width, height, bgr);
    QImage img(bgr, width, height, width * 3, QImage::Format_BGR888);
    const char* fmt = format == image_format::png ? "png" : "bmp";
    QImageWriter writer(QString::fromStdString(path), fmt);
    return writer.write(img);
}

} // namespace zk::sys
