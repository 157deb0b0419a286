/*
 * Tests cx_image loading of PNG, BMP and JPEG files built on the fly with libpng, libjpeg or
 * hand-made bytes. Each case pairs what was written with the colours load must give back, then
 * truncates the file and expects load to fail. Size limits, unknown extensions, garbage,
 * directories and pipes are all refused. A c_dib24 is then saved and read back through
 * save_image_file and load_image_file, and bilinear resampling is checked on a two-pixel source.
 */
#include "base/cx_image.h"
#include "base/dib24.h"
#include "base/types.h"
#include "platform/image_decode.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include "test_util.h"

namespace {

// Writes a PNG of the colour type and depth from a function giving each sample
// (channel c of pixel x, y), with an optional palette.
void write_png(const std::string& path, int w, int h, int color_type, int depth,
               const std::function<int(int, int, int)>& sample, const std::vector<png_color>& palette = {})
{
    FILE* f = fopen(path.c_str(), "wb");
    // An ASSERT inside a void helper returns only from the helper; the caller's later load then
    // fails the test.
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), depth, color_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
    png_write_info(png, info);
    // Grey and palette images carry one sample per pixel, which for a palette is the index.
    const int channels = color_type == PNG_COLOR_TYPE_RGB ? 3 : color_type == PNG_COLOR_TYPE_RGBA ? 4 : 1;
    // depth is 8 or 16 here, so a sample takes 1 or 2 bytes.
    const int bytes = depth / 8;
    std::vector<uint8_t> row(size_t(w * channels * bytes));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                int v = sample(x, y, c);
                uint8_t* p = &row[size_t((x * channels + c) * bytes)];
                // PNG stores 16-bit samples high byte first.
                if (bytes == 2) {
                    p[0] = uint8_t(v >> 8);
                    p[1] = uint8_t(v);
                } else {
                    p[0] = uint8_t(v);
                }
            }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
}

// Writes a JPEG whose every pixel holds the samples given, in the colour space of the
// input (1 grey, 3 RGB, 4 CMYK); `stored` is the space inside the file and `adobe`
// whether the Adobe marker is written (libjpeg writes it for CMYK and YCCK).
void write_jpeg(const std::string& path, int w, int h, J_COLOR_SPACE input, J_COLOR_SPACE stored, bool adobe,
                const std::vector<uint8_t>& samples)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = JDIMENSION(w);
    cinfo.image_height = JDIMENSION(h);
    // The sample count gives the components: 1 for grey, 3 for RGB, 4 for CMYK.
    cinfo.input_components = int(samples.size());
    cinfo.in_color_space = input;
    jpeg_set_defaults(&cinfo);
    // This has to follow jpeg_set_defaults, which picks a stored space from the input; RGB input
    // can then be stored as YCbCr.
    jpeg_set_colorspace(&cinfo, stored);
    // Set after jpeg_set_colorspace, which turns the marker on for CMYK and YCCK, so passing false
    // gives a CMYK file with no marker.
    cinfo.write_Adobe_marker = adobe;
    // Top quality keeps the round-trip error within the tests' small tolerance.
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row;
    // Every row is the same: the samples repeated w times.
    for (int x = 0; x < w; ++x)
        row.insert(row.end(), samples.begin(), samples.end());
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    fclose(f);
}

// Fields are copied in host byte order, and BMP headers are little-endian, so the BMP tests assume
// a little-endian host.
void put16(std::string& s, size_t at, uint16_t v) { std::memcpy(&s[at], &v, 2); }
void put32(std::string& s, size_t at, uint32_t v) { std::memcpy(&s[at], &v, 4); }

// A BMP of w x h with 24 or 8 bits; pixel colour (r, g, b) from a function; rows
// stored bottom-up (positive height) or top-down (negative height).
std::string make_bmp(int w, int h, int bits, bool top_down, const std::function<rgb24(int, int)>& color)
{
    // Each palette entry is 4 bytes: blue, green, red, then a reserved byte.
    const int palette_entries = bits == 8 ? 256 : 0;
    // Rows are padded to 4 bytes: at width 5, 24 bits give 15 bytes, rounded to 16, and 8 bits
    // give 5, rounded to 8.
    const int stride = (w * bits / 8 + 3) / 4 * 4;
    // A 14-byte file header, a 40-byte info header, then the palette; an 8-bit file starts its
    // pixels at 54 + 1024 = 1078.
    const size_t offset = 14 + 40 + size_t(palette_entries) * 4;
    std::string s(offset + size_t(stride * h), '\0');
    s[0] = 'B';
    s[1] = 'M';
    // Offsets 2, 10, 14, 18, 22, 26 and 28 hold the file size, pixel offset, header size, width,
    // height, planes and bits per pixel. The compression field at 30 stays 0, which means
    // uncompressed.
    put32(s, 2, uint32_t(s.size()));
    put32(s, 10, uint32_t(offset));
    put32(s, 14, 40);
    put32(s, 18, uint32_t(w));
    put32(s, 22, uint32_t(top_down ? -h : h));
    put16(s, 26, 1);
    put16(s, 28, uint16_t(bits));
    for (int i = 0; i < palette_entries; ++i) { // grey ramp reversed: index i is grey 255 - i
        s[54 + 4 * size_t(i)] = char(255 - i);
        s[55 + 4 * size_t(i)] = char(255 - i);
        s[56 + 4 * size_t(i)] = char(255 - i);
    }
    for (int y = 0; y < h; ++y) {
        const int stored_row = top_down ? y : h - 1 - y;
        for (int x = 0; x < w; ++x) {
            rgb24 c = color(x, y);
            char* p = &s[offset + size_t(stored_row * stride)];
            if (bits == 24) {
                p[3 * x] = char(c.b);
                p[3 * x + 1] = char(c.g);
                p[3 * x + 2] = char(c.r);
            } else {
                // Only red is used, so the colour function must return greys; index 255 - r maps
                // back to grey r through the reversed ramp.
                p[x] = char(255 - c.r);
            }
        }
    }
    return s;
}

rgb24 at(const zk::cx_image& img, int x, int y)
{
    // cx_image pixels are stored blue first; this returns them as rgb24.
    const uint8_t* p = img.pixel(x, y);
    return rgb24(p[2], p[1], p[0]);
}

void truncate_file(const std::string& path, size_t keep)
{
    std::string bytes = zk_test::read_all(path);
    zk_test::write_all(path, bytes.substr(0, keep));
}

} // namespace

TEST(ImageDecoders, PngKinds)
{
    zk_test::temp_dir dir;
    const int w = 5, h = 3;
    struct Case {
        const char* name;
        int type, depth;
        std::function<int(int, int, int)> sample;
        std::function<rgb24(int, int)> expect;
        std::vector<png_color> palette;
    };
    // RGBA with alpha 0 still expects the colour channels, so alpha is dropped and not blended.
    // The 16-bit case keeps the high byte: x = 3 gives 0x3030, hence 0x30.
    const std::vector<Case> cases = {
        {"rgb",
         PNG_COLOR_TYPE_RGB,
         8,
         [](int x, int y, int c) { return c == 0   ? x * 50
                                          : c == 1 ? y * 100
                                                   : 7; },
         [](int x, int y) { return rgb24(uint8_t(x * 50), uint8_t(y * 100), 7); },
         {}},
        {"grey",
         PNG_COLOR_TYPE_GRAY,
         8,
         [](int x, int y, int) { return x * 10 + y; },
         [](int x, int y) {
             uint8_t v = uint8_t(x * 10 + y);
             return rgb24(v, v, v);
         },
         {}},
        {"palette",
         PNG_COLOR_TYPE_PALETTE,
         8,
         [](int x, int, int) { return x % 2; },
         [](int x, int) { return x % 2 ? rgb24(0, 0, 255) : rgb24(255, 128, 0); },
         {{255, 128, 0}, {0, 0, 255}}},
        {"rgba",
         PNG_COLOR_TYPE_RGBA,
         8,
         [](int x, int, int c) { return c == 3   ? 0
                                        : c == 0 ? 200
                                                 : x; },
         [](int x, int) { return rgb24(200, uint8_t(x), uint8_t(x)); },
         {}},
        {"rgb16",
         PNG_COLOR_TYPE_RGB,
         16,
         [](int x, int, int c) { return c == 0   ? 0xFFFF
                                        : c == 1 ? x * 0x1010
                                                 : 0; },
         [](int x, int) { return rgb24(255, uint8_t(x * 0x10), 0); },
         {}},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(std::string(c.name) + ".png");
        write_png(path, w, h, c.type, c.depth, c.sample, c.palette);
        zk::cx_image img;
        ASSERT_TRUE(img.load(path)) << c.name;
        ASSERT_EQ(img.width(), w);
        ASSERT_EQ(img.height(), h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(at(img, x, y), c.expect(x, y)) << c.name << " " << x << "," << y;
        // Cutting the file in half must fail and leave the image 0 wide.
        truncate_file(path, zk_test::read_all(path).size() / 2);
        zk::cx_image cut;
        EXPECT_FALSE(cut.load(path)) << c.name;
        EXPECT_EQ(cut.width(), 0);
    }
}

TEST(ImageDecoders, BmpRowOrdersAndPalette)
{
    zk_test::temp_dir dir;
    auto color = [](int x, int y) { return rgb24(uint8_t(x * 40), uint8_t(y * 60), uint8_t(100 + x)); };
    auto grey = [](int x, int y) {
        uint8_t v = uint8_t(x * 30 + y);
        return rgb24(v, v, v);
    };
    struct Case {
        const char* name;
        int bits;
        bool top_down;
        std::function<rgb24(int, int)> c;
    };
    // The upper-case .BMP extension must be recognised as well.
    for (const Case& c : {Case{"up", 24, false, color}, Case{"down", 24, true, color}, Case{"pal", 8, false, grey}}) {
        const std::string path = dir.file(std::string(c.name) + ".BMP");
        zk_test::write_all(path, make_bmp(5, 3, c.bits, c.top_down, c.c));
        zk::cx_image img;
        ASSERT_TRUE(img.load(path)) << c.name;
        ASSERT_EQ(img.width(), 5);
        ASSERT_EQ(img.height(), 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                ASSERT_EQ(at(img, x, y), c.c(x, y)) << c.name << " " << x << "," << y;
        // 60 bytes is just past the headers, so the palette or the pixel data is cut short.
        truncate_file(path, 60);
        zk::cx_image cut;
        EXPECT_FALSE(cut.load(path));
    }
    // Run-length coded 8-bit rows (bottom row first: 4 x index 250, then 4 x index 5):
    // whole, it decodes; cut anywhere in its pixel data, it gives nothing.
    std::string rle = make_bmp(4, 2, 8, false, grey).substr(0, 14 + 40 + 1024);
    // The palette is reversed, so index 250 is grey 5 and lies in the bottom row y = 1, and index
    // 5 is grey 250 in the top row. The two-byte codes 0, 0 and 0, 1 end the line and the bitmap.
    const std::string rows("\x04\xFA\x00\x00\x04\x05\x00\x01", 8);
    rle += rows;
    put32(rle, 2, uint32_t(rle.size()));
    put32(rle, 30, 1); // RLE8
    // The image-size field holds the length of the coded data.
    put32(rle, 34, uint32_t(rows.size()));
    zk_test::write_all(dir.file("rle.bmp"), rle);
    zk::cx_image whole;
    ASSERT_TRUE(whole.load(dir.file("rle.bmp")));
    EXPECT_EQ(at(whole, 0, 0), rgb24(250, 250, 250));
    EXPECT_EQ(at(whole, 3, 1), rgb24(5, 5, 5));
    // Every cut inside the 8 coded bytes must fail, including those that keep the pixels but lose
    // the end codes.
    for (size_t keep = 1; keep < rows.size(); ++keep) {
        zk_test::write_all(dir.file("rle_cut.bmp"), rle.substr(0, rle.size() - rows.size() + keep));
        zk::cx_image cut;
        EXPECT_FALSE(cut.load(dir.file("rle_cut.bmp"))) << keep;
    }

    // The old 12-byte core header (16-bit sizes): a 2 x 1 24-bit image, whole and cut.
    std::string core(14 + 12, '\0');
    core[0] = 'B';
    core[1] = 'M';
    put32(core, 10, 26);
    put32(core, 14, 12);
    put16(core, 18, 2);
    put16(core, 20, 1);
    put16(core, 22, 1);
    put16(core, 24, 24);
    core += std::string("\x01\x02\x03\x04\x05\x06\0\0", 8);
    put32(core, 2, uint32_t(core.size()));
    zk_test::write_all(dir.file("core.bmp"), core);
    ASSERT_TRUE(whole.load(dir.file("core.bmp")));
    EXPECT_EQ(at(whole, 1, 0), rgb24(6, 5, 4));
    // Dropping 4 bytes leaves only 4 of the 6 pixel bytes.
    zk_test::write_all(dir.file("core.bmp"), core.substr(0, core.size() - 4));
    EXPECT_FALSE(whole.load(dir.file("core.bmp")));

    // A header claiming an enormous image is refused before anything is allocated.
    std::string huge = make_bmp(2, 2, 24, false, color);
    // 100000 x 100000 x 3 is about 3e10 bytes.
    put32(huge, 18, 100000);
    put32(huge, 22, 100000);
    zk_test::write_all(dir.file("huge.bmp"), huge);
    zk::cx_image img;
    EXPECT_FALSE(img.load(dir.file("huge.bmp")));
}

TEST(ImageDecoders, JpegAndLimits)
{
    zk_test::temp_dir dir;
    // encode_image_file takes its pixels blue first, as set below.
    std::vector<uint8_t> bgr(16 * 8 * 3);
    for (size_t i = 0; i < bgr.size(); i += 3) {
        bgr[i] = 20;      // blue
        bgr[i + 1] = 120; // green
        bgr[i + 2] = 220; // red
    }
    const std::string path = dir.file("a.JPG");
    ASSERT_TRUE(zk::sys::encode_image_file(zk::sys::image_format::jpeg, path, 16, 8, bgr.data()));
    zk::cx_image img;
    ASSERT_TRUE(img.load(path));
    ASSERT_EQ(img.width(), 16);
    ASSERT_EQ(img.height(), 8);
    const rgb24 c = at(img, 7, 4);
    EXPECT_NEAR(c.r, 220, 4);
    EXPECT_NEAR(c.g, 120, 4);
    EXPECT_NEAR(c.b, 20, 4);
    const std::string full = zk_test::read_all(path);
    // The cuts fall in the markers, the headers, the coded data, and just before the last two
    // bytes, where a JPEG file ends with its end-of-image marker.
    for (size_t keep : {size_t(2), size_t(20), full.size() / 2, full.size() - 2}) {
        zk_test::write_all(path, full.substr(0, keep));
        zk::cx_image cut;
        EXPECT_FALSE(cut.load(path)) << keep;
    }

    // Too wide for the limits.
    write_png(dir.file("wide.png"), 20000, 1, PNG_COLOR_TYPE_GRAY, 8, [](int, int, int) { return 0; });
    // The failed load also resets the object that still held the JPEG, leaving width 0.
    EXPECT_FALSE(img.load(dir.file("wide.png")));
    EXPECT_EQ(img.width(), 0);
    // Unknown extension and garbage.
    zk_test::write_all(dir.file("x.gif"), "GIF89a");
    // The decoder is chosen from the extension, and .gif is not one of them.
    EXPECT_FALSE(img.load(dir.file("x.gif")));
    zk_test::write_all(dir.file("junk.png"), std::string(100, '\x89'));
    // The first byte matches the PNG signature, but the rest does not.
    EXPECT_FALSE(img.load(dir.file("junk.png")));
    // Not regular files: nothing is read (a pipe would block a read forever).
    std::filesystem::create_directory(dir.file("folder.png"));
    EXPECT_FALSE(img.load(dir.file("folder.png")));
    ASSERT_EQ(mkfifo(dir.file("pipe.bmp").c_str(), 0600), 0);
    EXPECT_FALSE(img.load(dir.file("pipe.bmp")));
}

TEST(ImageDecoders, JpegColourSpaces)
{
    zk_test::temp_dir dir;
    struct Case {
        const char* name;
        J_COLOR_SPACE input, stored;
        bool adobe;
        std::vector<uint8_t> samples;
        rgb24 expect;
    };
    // Ink (0, 128, 255, 64) leaves red 255 * 191 / 255, green 127 * 191 / 255, no blue.
    const rgb24 orange(191, 95, 0);
    const Case cases[] = {
        {"grey", JCS_GRAYSCALE, JCS_GRAYSCALE, false, {90}, {90, 90, 90}},
        {"rgb", JCS_RGB, JCS_YCbCr, false, {200, 40, 10}, {200, 40, 10}},
        {"cmyk_adobe", JCS_CMYK, JCS_CMYK, true, {255, 127, 0, 191}, orange}, // stored inverted
        {"ycck_adobe", JCS_CMYK, JCS_YCCK, true, {255, 127, 0, 191}, orange},
        {"cmyk_plain", JCS_CMYK, JCS_CMYK, false, {0, 128, 255, 64}, orange},
        {"cmyk_black", JCS_CMYK, JCS_CMYK, true, {255, 255, 255, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(std::string(c.name) + ".jpg");
        write_jpeg(path, 16, 8, c.input, c.stored, c.adobe, c.samples);
        zk::cx_image img;
        ASSERT_TRUE(img.load(path)) << c.name;
        ASSERT_EQ(img.width(), 16) << c.name;
        ASSERT_EQ(img.height(), 8) << c.name;
        // Two corners and an inner point; the tolerance of 3 allows for JPEG loss.
        for (auto [x, y] : {std::pair{0, 0}, {15, 7}, {6, 3}}) {
            const rgb24 got = at(img, x, y);
            EXPECT_NEAR(got.r, c.expect.r, 3) << c.name;
            EXPECT_NEAR(got.g, c.expect.g, 3) << c.name;
            EXPECT_NEAR(got.b, c.expect.b, 3) << c.name;
        }
        const std::string full = zk_test::read_all(path);
        zk_test::write_all(path, full.substr(0, full.size() / 2));
        zk::cx_image cut;
        EXPECT_FALSE(cut.load(path)) << c.name;
    }
    // A CMYK file from another encoder (orange, Adobe marker): (254, 165, 0).
    zk::cx_image other;
    ASSERT_TRUE(other.load(std::string(ZK_TEST_DATA_DIR) + "/cmyk_orange.jpg"));
    const rgb24 got = at(other, 8, 4);
    EXPECT_NEAR(got.r, 254, 3);
    EXPECT_NEAR(got.g, 165, 3);
    EXPECT_NEAR(got.b, 0, 3);
}

TEST(ImageFiles, LoadIntoDibAndSaveBack)
{
    zk_test::temp_dir dir;
    zk::c_dib24 dib;
    dib.create(3, 2);
    dib.fill(1, 2, 3);
    dib.pixel(2, 0)[2] = 200;
    ASSERT_TRUE(zk::save_image_file(&dib, dir.file("s.png")));
    EXPECT_FALSE(zk::save_image_file(nullptr, dir.file("n.png")));

    zk::c_dib24 back;
    zk::load_image_file(back, dir.file("s.png"));
    ASSERT_EQ(back.width(), 3);
    ASSERT_EQ(back.height(), 2);
    EXPECT_EQ(back.pixel(2, 0)[2], 200);
    EXPECT_EQ(back.pixel(0, 1)[0], 3);

    zk::load_image_file(back, dir.file("missing.png")); // untouched
    EXPECT_EQ(back.width(), 3);
    zk_test::write_all(dir.file("bad.png"), "not a png");
    zk::load_image_file(back, dir.file("bad.png")); // 0 x 0
    EXPECT_EQ(back.width(), 0);
    EXPECT_EQ(back.height(), 0);
}

TEST(ImageFiles, BilinearResample)
{
    zk::cx_image src(2, 1, 24);
    src.pixel(0, 0)[0] = 0;
    src.pixel(1, 0)[0] = 200;
    zk::cx_image dst;
    // Doubling the width maps destination centres to source x = -0.25, 0.25, 0.75 and 1.25,
    // clamped to 0..1. That gives 0, 50, 150 and 200, and both rows match.
    ASSERT_TRUE(src.resample(4, 2, &dst));
    ASSERT_EQ(dst.width(), 4);
    const int expect[4] = {0, 50, 150, 200};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(dst.pixel(x, y)[0], expect[x]) << x;
    zk::cx_image same;
    ASSERT_TRUE(src.resample(2, 1, &same));
    EXPECT_EQ(same.pixel(1, 0)[0], 200);
    zk::cx_image empty;
    // An empty source or a zero target size fails.
    EXPECT_FALSE(empty.resample(4, 4, &dst));
    EXPECT_FALSE(src.resample(0, 4, &dst));
}
