/*
 * Checks the colour conversions and 2-D vector helpers against expected values, including
 * out-of-range hues and degenerate vectors; each failing table row prints its inputs.
 */
#include "base/color.h"
#include "base/vector2d.h"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

TEST(Color, RgbToHsvTable)
{
    struct Case {
        int r, g, b;
        hsv expect;
    };
    // Hue is rounded and wraps at 360: (255, 0, 5) gives 360 - 60 * 5 / 255 = 358.8, so 359, while
    // (255, 0, 1) gives 359.76, which rounds to 360 and wraps to 0. For (100, 50, 25) the span is
    // 75, so saturation is 75 * 255 / 100 = 191 and hue is 60 * 25 / 75 = 20.
    const Case cases[] = {
        {255, 0, 0, {0, 255, 255}},   {0, 255, 0, {120, 255, 255}},  {0, 0, 255, {240, 255, 255}},
        {255, 0, 5, {359, 255, 255}}, {255, 0, 1, {0, 255, 255}},    {90, 90, 90, {0, 0, 90}},
        {0, 0, 0, {0, 0, 0}},         {255, 255, 0, {60, 255, 255}}, {100, 50, 25, {20, 191, 100}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zk::rgb_to_hsv(c.r, c.g, c.b), c.expect) << c.r << "," << c.g << "," << c.b;
}

TEST(Color, HsvToRgbTables)
{
    struct Case {
        int h, s, v;
        rgb24 exact, fast;
    };
    // The fast variant may be one off the exact one: hue 40 gives green 255 * 40 / 60 = 170
    // exactly but 171 fast. Hues are reduced modulo 360, so -320 also acts as 40.
    const Case cases[] = {
        {0, 255, 255, {255, 0, 0}, {255, 0, 0}},        {120, 255, 255, {0, 255, 0}, {0, 255, 0}},
        {240, 255, 255, {0, 0, 255}, {0, 0, 255}},      {60, 255, 255, {255, 255, 0}, {254, 255, 0}},
        {30, 255, 200, {200, 100, 0}, {200, 100, 0}},   {77, 0, 123, {123, 123, 123}, {123, 123, 123}},
        {400, 255, 255, {255, 170, 0}, {255, 171, 0}}, // 400 is taken as 40
        {-320, 255, 255, {255, 170, 0}, {255, 171, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zk::hsv_to_rgb(c.h, c.s, c.v), c.exact) << c.h << "," << c.s << "," << c.v;
        EXPECT_EQ(zk::hsv_to_rgb_fast(c.h, c.s, c.v), c.fast) << c.h << "," << c.s << "," << c.v;
    }
    color_entry hc(hsv(0, 255, 255));
    EXPECT_EQ(hc.rgb, rgb24(255, 0, 0));
}

TEST(Vectors, AnglesAndReflection)
{
    const double pi = std::numbers::pi;
    EXPECT_DOUBLE_EQ(zk::vector_angle(0, -1), -pi / 2);
    EXPECT_EQ(zk::vector_angle(0, 0), 0.0);
    EXPECT_EQ(zk::vector_angle(1e-300, 0), 0.0);
    EXPECT_FALSE(std::isnan(zk::vector_angle(-3, 1e-17)));
    // The angle runs counter-clockwise from the first point to the second around the third and
    // lies in [0, 2 pi), so (0, -1) gives 3 pi / 2 rather than -pi / 2; a zero-length arm gives 0.
    EXPECT_EQ(zk::angle_between({0, 0}, {1, 1}, {0, 0}), 0.0);
    EXPECT_NEAR(zk::angle_between({1, 0}, {0, 1}, {0, 0}), pi / 2, 1e-12);
    EXPECT_NEAR(zk::angle_between({1, 0}, {0, -1}, {0, 0}), 3 * pi / 2, 1e-12);

    // The bisector of (0, 0) and (2, 0) is x = 1, so (0.5, 3) maps to (1.5, 3).
    const point2d r = zk::reflect_across_bisector({0, 0}, {2, 0}, {0.5, 3});
    EXPECT_NEAR(r.x, 1.5, 1e-12);
    EXPECT_NEAR(r.y, 3, 1e-12);
    EXPECT_EQ(zk::reflect_across_bisector({1, 1}, {1, 1}, {4, 5}), point2d(4, 5));

    EXPECT_EQ(zk::normalize_or_zero(0, 0), point2d(0, 0));
    EXPECT_EQ(zk::normalize_or_zero(0, 3), point2d(0, 1));
    EXPECT_THROW(zk::normalize(0, 0), const char*);
    EXPECT_DOUBLE_EQ(zk::distance(1, 1, 4, 5), 5);
    EXPECT_EQ(zk::vector_scale(2, {1, -2}), point2d(2, -4));
    EXPECT_EQ(zk::vector_sub({3, 3}, {1, 2}), point2d(2, 1));
}
