/*
 * Tests the tool-kind predicates, colour packing, the int_grid and circle-mask helpers, and
 * slope-intercept lines that may be vertical.
 */
#include "base/geometry.h"

#include <gtest/gtest.h>

TEST(Geometry, ToolPredicates)
{
    struct Case {
        int kind;
        bool brush, selection, layer;
    };
    // Each row gives a tool kind and whether it counts as a brush, a selection-paint tool and a
    // layer-paint tool; kinds 1 and 4 are none of these.
    const Case cases[] = {
        {2, true, false, true},   {3, true, false, true},   {5, true, true, false},   {6, true, true, false},
        {7, false, true, false},  {8, false, false, true},  {33, false, false, true}, {34, false, true, false},
        {4, false, false, false}, {1, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_brush_tool(c.kind), c.brush) << c.kind;
        EXPECT_EQ(is_selection_paint_tool(c.kind), c.selection) << c.kind;
        EXPECT_EQ(is_layer_paint_tool(c.kind), c.layer) << c.kind;
    }
    EXPECT_TRUE(is_layer_paint_or_4(4));
    EXPECT_TRUE(is_any_tool_or_11(-1));
}

TEST(Geometry, PackingAndGrid)
{
    // Eight-bit channels are shifted up by 8, so 255 becomes 0xFF00 and not 0xFFFF.
    EXPECT_EQ(to_rgb16(rgb24(255, 128, 0)), rgb16(0xFF00, 0x8000, 0));
    // The first argument goes in the low byte: 'n' is 0x6E.
    EXPECT_EQ(pack_rgba('n', 'o', 'r', 'm'), 0x6D726F6Eu);
    EXPECT_FALSE(use_english_layer_names());
    int_grid g(3, 2);
    EXPECT_EQ(g.at(2, 1), 0);
    g.set(2, 1, 7);
    // Cells are row-major: (2, 1) in a grid 3 wide is 1 * 3 + 2 = 5.
    EXPECT_EQ(g.cells[5], 7);
    g.fill(1);
    EXPECT_EQ(g.at(0, 0), 1);
    g.release();
    int_grid empty(0, 5);
    EXPECT_EQ(empty.cells, nullptr);
    empty.release();

    zk::c_bitmap<unsigned char> bm(5, 5);
    // (0, 2) is 2 from the centre (2, 2) and is set; (0, 0) is 2.83 away and is not.
    fill_circle_mask(bm, 2);
    EXPECT_EQ(*bm.pixel(2, 2), 1);
    EXPECT_EQ(*bm.pixel(0, 2), 1);
    EXPECT_EQ(*bm.pixel(0, 0), 0);
}

TEST(Geometry, Lines)
{
    // Through (0, 1) and (2, 5): slope 4 / 2 = 2, intercept 1.
    const line2d a = line_through_points(0, 1, 2, 5);
    EXPECT_DOUBLE_EQ(a.slope, 2);
    EXPECT_DOUBLE_EQ(a.intercept, 1);
    EXPECT_TRUE(line_through_points(3, 0, 3, 9).vertical);

    const line2d parallel(2, 7);
    // For parallel lines the expected result is a's point at x = 0.
    EXPECT_EQ(line_intersection(a, parallel), point2d(0, 1));
    const line2d horizontal(0, 4);
    // The perpendicular to a horizontal line through (3, 9) is the vertical line x = 3, which
    // meets a at 2 * 3 + 1 = 7.
    const line2d perp = line_perpendicular_through(horizontal, 3, 9);
    EXPECT_TRUE(perp.vertical);
    EXPECT_EQ(perp.x, 3);
    EXPECT_EQ(line_intersection(perp, a), point2d(3, 7));
    EXPECT_EQ(line_intersection(perp, perp), point2d(0, 0));
    const line2d p2 = line_perpendicular_through(a, 0, 0);
    EXPECT_DOUBLE_EQ(p2.slope, -0.5);
    // 2x + 1 = -x + 4 gives x = 1, y = 3.
    const point2d x = line_intersection(a, line2d(-1, 4));
    EXPECT_DOUBLE_EQ(x.x, 1);
    EXPECT_DOUBLE_EQ(x.y, 3);
    EXPECT_EQ(line_parallel_through(horizontal, 5, 6).intercept, 6);
    // The second point minus the first.
    EXPECT_EQ(point_sub({1, 1}, {4, 5}), point2d(3, 4));
    const point2d r = point_rotate(1, 0, 3.14159265358979323846 / 2);
    EXPECT_NEAR(r.x, 0, 1e-15);
    EXPECT_NEAR(r.y, 1, 1e-15);
}
