/*
 * Tests c_spline, a curve through control points that value_at evaluates once build has run. The
 * text form is whitespace-separated integer x y pairs on a 0 to 4096 scale, mapped onto 0 to 1.
 * from_text clamps values, drops points whose x does not increase, and stops at a line break or a
 * sign; to_text writes the same form back, truncating the scaled values. With zero or one point
 * the built curve returns x unchanged. With more points, build computes natural cubic
 * second-derivative terms, and value_at extends the last segment's cubic past the final point.
 */
#include "base/spline.h"

#include <cmath>
#include <memory>

#include <gtest/gtest.h>

using zk::c_spline;

namespace {
// from_text hands back a raw pointer, and wrapping it ties each parsed curve's lifetime to the
// returned unique_ptr.
std::unique_ptr<c_spline> parse(const std::string& text)
{
    return std::unique_ptr<c_spline>(c_spline::from_text(text));
}
} // namespace

TEST(Spline, IdentityAndStraightCurves)
{
    // Built with no points or with a single point, the curve still maps x to itself.
    c_spline none;
    none.build();
    EXPECT_DOUBLE_EQ(none.value_at(0.3), 0.3);
    c_spline one;
    one.add_point(0.5, 0.9);
    one.build();
    EXPECT_DOUBLE_EQ(one.value_at(0.3), 0.3);

    // A flat curve gives 0 even at -1 and 2, outside the points' range.
    auto flat = parse("0 0 4096 0");
    for (double x : {-1.0, 0.0, 0.5, 2.0})
        EXPECT_DOUBLE_EQ(flat->value_at(x), 0.0);
    // Empty text yields the same two-point identity curve as the explicit diagonal.
    for (const char* text : {"0 0 4096 4096", ""}) {
        auto id = parse(text);
        EXPECT_EQ(id->point_count(), 2);
        EXPECT_DOUBLE_EQ(id->value_at(0.25), 0.25);
    }
    // A trailing x without its y still adds a second point, with y 0.
    auto cut = parse("0 0 4096");
    ASSERT_EQ(cut->point_count(), 2);
    EXPECT_DOUBLE_EQ(cut->point(1)->y, 0.0);
}

TEST(Spline, NaturalCubicThroughThreePoints)
{
    c_spline s;
    s.add_point(0, 0);
    s.add_point(0.5, 0.8);
    s.add_point(1, 1);
    s.build();
    EXPECT_DOUBLE_EQ(s.value_at(0), 0);
    EXPECT_NEAR(s.value_at(0.5), 0.8, 1e-12);
    EXPECT_NEAR(s.value_at(1), 1, 1e-12);
    // A natural spline has zero second-derivative terms at both ends.
    EXPECT_EQ(s.second_derivative_terms()[0], 0.0);
    EXPECT_EQ(s.second_derivative_terms()[2], 0.0);
    // z1 = (s2 - s1) / (2 * (x2 - x0)) = (0.4 - 1.6) / 2 = -0.6; on the first segment
    // b = 1.6 + 0.6 * 0.5 = 1.9 and y(0.25) = ((-0.6 * 0.25 / 0.5) * 0.25 + 1.9) * 0.25.
    EXPECT_NEAR(s.second_derivative_terms()[1], -0.6, 1e-12);
    EXPECT_NEAR(s.value_at(0.25), 0.45625, 1e-12);
    // Beyond the last point the last segment's cubic continues (not clamped).
    const double h = 0.5, t = 0.7, z1 = -0.6;
    // t = 0.7 is the distance from the last segment's start at x 0.5, so x 1.2 lies 0.2 beyond the
    // final point.
    const double b = (1 - 0.8) / h - (2 * z1 + 0) * h;
    EXPECT_NEAR(s.value_at(1.2), (((0 - z1) * t / h + 3 * z1) * t + b) * t + 0.8, 1e-12);
}

TEST(Spline, TextRoundTripAndForms)
{
    const std::string text = "0 0 1856 563 3392 2662 4096 4096";
    EXPECT_EQ(c_spline::to_text(parse(text).get()), text);
    EXPECT_EQ(c_spline::to_text(parse("\t\t0  0   4096\t4096 ").get()), "0 0 4096 4096");
    EXPECT_EQ(c_spline::to_text(nullptr), "");
    c_spline s;
    s.add_point(0, 0);
    s.add_point(0.5, 0.3);
    s.add_point(1, 1);
    // 0.3 * 4096 = 1228.8 is written as 1228, while 0.5 gives exactly 2048.
    EXPECT_EQ(c_spline::to_text(&s), "0 0 2048 1228 4096 4096");
}

TEST(Spline, OutsideTextIsBounded)
{
    struct Case {
        std::string text;
        std::string expect;
    };
    const Case cases[] = {
        {"0 0 99999 70000", "0 0 4096 4096"},                          // clamped
        {"0 0 2048 100 1024 200 4096 4096", "0 0 2048 100 4096 4096"}, // x not increasing: dropped
        {"0 0 0 4096 4096 4096", "0 0 4096 4096"},                     // duplicate x
        {"0 0 4096 4096\n9 9", "0 0 4096 4096"},                       // stops at a line break
        {"0 0 -5 7", "0 0"},                                           // stops at a sign
    };
    for (const auto& c : cases)
        EXPECT_EQ(c_spline::to_text(parse(c.text).get()), c.expect) << c.text;

    // 200 pairs with increasing x from 0 to 1990, all inside the scale, so only the max_points cap
    // limits the count.
    std::string many;
    for (int i = 0; i < 200; ++i)
        many += std::to_string(i * 10) + " 5 ";
    EXPECT_EQ(parse(many)->point_count(), c_spline::max_points);
    // A single 100000-digit run is at most one value, so it can produce at most one point.
    EXPECT_LE(parse(std::string(100000, '1'))->point_count(), 1);
}

TEST(Spline, EditingKeepsEndsAndNeverDividesByZero)
{
    c_spline s;
    s.add_point(0, 0);
    s.add_point(1, 1);
    // insert_point takes the index as its last argument. Removing the first or last point is
    // refused, so the count stays at three until the middle point is removed.
    s.insert_point(0.5, 0.5, 1);
    s.remove_point(0);
    s.remove_point(2);
    EXPECT_EQ(s.point_count(), 3);
    s.remove_point(1);
    EXPECT_EQ(s.point_count(), 2);
    s.build();
    EXPECT_EQ(s.built_count(), 2);
    s.insert_point(0.5, 0.2, 1);
    // Two points on the same x give a zero-width segment, yet value_at must still return finite
    // values everywhere.
    s.insert_point(0.5, 0.9, 1); // two points on one x
    s.build();
    EXPECT_EQ(s.built_count(), 4);
    for (double x : {0.0, 0.25, 0.5, 0.75, 1.0})
        EXPECT_TRUE(std::isfinite(s.value_at(x))) << x;
}
