/*
 * Tests list_files, which splits a wildcard listing into folder and file lists joined by CRLF, and
 * the curve drawers on a 24-bit bitmap. The drawing tests count painted pixels to check clipping,
 * channel order, step spacing, and non-finite or extreme inputs.
 */
#include "base/dib24.h"
#include "base/dir_draw.h"
#include "base/string_list.h"

#include <climits>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "test_util.h"

TEST(ListFiles, FoldersFilesAndPatterns)
{
    zk_test::temp_dir dir;
    for (const char* f : {"b.png", "A.PNG", "c.bmp", "d.txt"})
        zk_test::write_all(dir.file(f), "x");
    std::filesystem::create_directory(dir.path / "sub");
    std::filesystem::create_directory(dir.path / "z.png");

    zk::c_string_list folders, files;
    zk::list_files(dir.file("*"), &folders, &files);
    // A directory goes to the folder list even when its name matches a file pattern.
    EXPECT_EQ(folders.text(), "sub\r\nz.png");
    EXPECT_EQ(files.text(), "A.PNG\r\nb.png\r\nc.bmp\r\nd.txt");

    zk::c_string_list png;
    // The pattern matches without regard to case, so A.PNG is included; the directory z.png is
    // not.
    zk::list_files(dir.file("*.png"), nullptr, &png);
    EXPECT_EQ(png.text(), "A.PNG\r\nb.png");

    zk::c_string_list keep;
    keep.add("kept");
    // No match and a missing directory both leave the lists as they were, without clearing them.
    zk::list_files(dir.file("*.gif"), &keep, &keep);
    zk::list_files(dir.file("missing/*"), &keep, &keep);
    EXPECT_EQ(keep.text(), "kept");
}

namespace {
// Counts pixels with any nonzero channel.
int painted(const zk::c_dib24& d)
{
    int n = 0;
    for (int y = 0; y < d.height(); ++y)
        for (int x = 0; x < d.width(); ++x)
            n += d.pixel(x, y)[0] != 0 || d.pixel(x, y)[1] != 0 || d.pixel(x, y)[2] != 0;
    return n;
}
} // namespace

TEST(DrawCurves, Bezier)
{
    zk::c_dib24 d;
    d.create(20, 10);
    zk::draw_bezier(&d, -5, 1, -4, 2, -3, 3, -1, 4, 0xFFFFFF);
    EXPECT_EQ(painted(d), 0);
    // All four points coincide, so only the pixel holding (3.5, 4.2) is painted. The low byte of
    // the colour lands in byte 2, which is red.
    zk::draw_bezier(&d, 3.5, 4.2, 3.5, 4.2, 3.5, 4.2, 3.5, 4.2, 0x0000FF); // one red pixel
    EXPECT_EQ(painted(d), 1);
    EXPECT_EQ(d.pixel(3, 4)[2], 255);
    EXPECT_EQ(d.pixel(3, 4)[0], 0);
    d.fill(0, 0, 0);
    zk::draw_bezier(&d, -10, 5, 0, 5, 20, 5, 40, 5, 0x00FF00); // crosses the block
    // Only the 20 pixels of row 5 that lie inside the image are painted.
    EXPECT_EQ(painted(d), 20);
    for (int x = 0; x < 20; ++x)
        EXPECT_EQ(d.pixel(x, 5)[1], 255) << x;
    d.fill(0, 0, 0);
    const double inf = std::numeric_limits<double>::infinity();
    zk::draw_bezier(&d, 0, 0, inf, 0, 5, 5, 9, 9, 0xFFFFFF); // a point that is not finite: nothing
    zk::draw_bezier(&d, std::nan(""), 0, 1, 1, 2, 2, 3, 3, 0xFFFFFF);
    EXPECT_EQ(painted(d), 0);
    // Control points of 1e300 must still let the call finish and keep the painted count bounded.
    zk::draw_bezier(&d, 1, 1, 1e300, -1e300, -1e300, 1e300, 5, 5, 0xFFFFFF); // returns, capped
    EXPECT_EQ(d.pixel(1, 1)[0], 255);                                        // it starts where it should
    EXPECT_LT(painted(d), 200);
}

TEST(DrawCurves, Line)
{
    zk::c_dib24 d;
    d.create(12, 4);
    zk::draw_line(&d, 0.5, 0.5, 10.5, 0.5, rgb24(9, 8, 7), 1);
    // Points are placed every step from the start and the end point is left out: 0.5 to 10.5
    // paints x = 0..9.
    EXPECT_EQ(painted(d), 10);
    EXPECT_EQ(d.pixel(9, 0)[2], 9);
    EXPECT_EQ(d.pixel(10, 0)[2], 0);
    d.fill(0, 0, 0);
    // Stepping back by 2 from 10.5 gives 10.5, 8.5, 6.5, 4.5 and 2.5, which is five pixels; 0.5 is
    // the end and is not painted.
    zk::draw_line(&d, 10.5, 0.5, 0.5, 0.5, rgb24(9, 8, 7), 2);
    EXPECT_EQ(painted(d), 5);
    EXPECT_NE(d.pixel(2, 0)[2], 0);
    EXPECT_EQ(d.pixel(1, 0)[2], 0);
    d.fill(0, 0, 0);
    zk::draw_line(&d, 2, -3, 2, 10, rgb24(1, 1, 1), 0); // vertical, clipped; step raised to 1
    EXPECT_EQ(painted(d), 4);
    d.fill(0, 0, 0);
    zk::draw_line(&d, 3, 3, 3, 3, rgb24(1, 1, 1), 1);
    EXPECT_EQ(painted(d), 0);
    zk::draw_line(&d, 0.5, 1.5, 11.5, 1.5, rgb24(1, 1, 1), INT_MAX); // one point, no overflow
    EXPECT_EQ(painted(d), 1);
}
