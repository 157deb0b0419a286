// Files from the PSD writer as an independent reader sees them: ImageMagick's
// identify and convert (skipped when they are not installed). ImageMagick lists
// the merged image as frame 0 and every layer holding pixels as a frame of its
// own; empty layers and folder records are not listed.
#include <cstdio>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "psd_test_util.h"

namespace fs = std::filesystem;

namespace {

// Fixed install paths; the test skips unless both exist.
const char* const identify_tool = "/usr/bin/identify";
const char* const convert_tool = "/usr/bin/convert";

// Output of a command (stdout only).
std::string run(const std::string& command)
{
    // Returns what the command printed, empty if the pipe cannot open; stderr goes to /dev/null so
    // tool warnings stay out of the parsed lines.
    std::string out;
    FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!p)
        return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

TEST(PsdImageMagick, ReadsLayersNamesSizesAndPixels)
{
    if (!fs::exists(identify_tool) || !fs::exists(convert_tool))
        GTEST_SKIP() << "ImageMagick is not installed";

    c_paint paint;
    // 150 x 100 is 3 x 2 tiles. Only first, second layer and masked hold pixels; the divider, the
    // folder and the empty layer must not appear among the frames.
    c_pic pic(&paint, 0, 150, 100, true);
    c_layer* a = psdt::add_layer(&pic, "first");
    psdt::paint_tile(a, 0, 0, 1);
    c_layer* divider = psdt::add_layer(&pic, divider_name);
    divider->set_section(section_divider);
    c_layer* b = psdt::add_layer(&pic, "second layer");
    // second layer's tiles (1, 0) and (2, 1) give bounds from x 64 to 192 and y 0 to 128, which
    // identify reports as 128 x 128 at +64.
    psdt::paint_tile(b, 1, 0, 2);
    psdt::paint_tile(b, 2, 1, 3);
    c_layer* folder = psdt::add_layer(&pic, "folder");
    folder->set_section(section_open_folder);
    psdt::add_layer(&pic, "empty");
    c_layer* c = psdt::add_layer(&pic, "masked");
    psdt::paint_tile(c, 2, 0, 4);
    c->data()->mask = std::make_unique<c_layer_mask>(c);
    c_tile* mt = c->mask()->tile_at(2, 0);
    mt->alloc();
    // The mask over masked's tile is all 255, so the pixels read back must equal the layer's own.
    std::memset(mt->data(), 255, 4096);
    pic.set_current_layer_field(b);

    // The process id keeps the file name apart from other runs sharing the temp directory.
    const fs::path path = fs::temp_directory_path() / ("psd_im_" + std::to_string(::getpid()) + ".psd");
    ASSERT_TRUE(save_psd(&pic, path.string()));

    // Frame, label, width, height, offsets.
    std::istringstream lines(
        run(std::string(identify_tool) + " -format '%s|%l|%w|%h|%X|%Y\\n' '" + path.string() + "'"));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);)
        got.push_back(line);
    // Frame 0 is the merged image at full size with an empty label; each layer frame has the size
    // and offsets of its tile bounds in pixels.
    const std::vector<std::string> expected = {
        "0||150|100|+0|+0",
        "1|first|64|64|+0|+0",
        "2|second layer|128|128|+64|+0",
        "3|masked|64|64|+128|+0",
    };
    EXPECT_EQ(got, expected);

    struct frame {
        int index;
        c_layer* layer;
        int left, top, width, height;
    };
    for (const frame& f : {frame{1, a, 0, 0, 64, 64}, frame{2, b, 64, 0, 128, 128}, frame{3, c, 128, 0, 64, 64}}) {
        SCOPED_TRACE(f.index);
        // convert writes the frame as raw 8-bit RGBA with no header, so its length must be exactly
        // width x height x 4.
        const std::string rgba = run(std::string(convert_tool) + " '" + path.string() + "[" + std::to_string(f.index) +
                                     "]' -depth 8 rgba:-");
        ASSERT_EQ(rgba.size(), size_t(f.width) * f.height * 4);
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) {
                const int px = f.left + x, py = f.top + y;
                const rgba_pixel want = layer_get_pixel(f.layer, px, py);
                const uint8_t* p = reinterpret_cast<const uint8_t*>(rgba.data()) + (size_t(y) * f.width + x) * 4;
                ASSERT_EQ(p[3], want.a) << x << "," << y; // 0 where no tile holds data
                if (p[3] != 0) {
                    ASSERT_EQ(p[0], want.r) << x << "," << y;
                    ASSERT_EQ(p[1], want.g) << x << "," << y;
                    ASSERT_EQ(p[2], want.b) << x << "," << y;
                }
            }
    }
    fs::remove(path);
}

} // namespace
