// The replay path's sine, cosine and arc cosine against a more precise
// reference (the long double functions, 11 more bits): every result must be the
// correctly rounded one, except where the reference lies too close to a
// rounding boundary to tell (skipped and counted), and the axis angles must be
// exact.
#include "base/replay_math.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <string>

namespace {

constexpr double pi = 3.14159265358979323846;

// The double nearest v, or false when v is within two units of the long
// double's last place of a point halfway between two doubles.
bool nearest_double(long double v, double& out)
{
    out = double(v);
    const long double d = out;
    const long double other = v >= d ? std::nextafter(out, INFINITY) : std::nextafter(out, -INFINITY);
    const long double mid = (d + other) / 2;
    return std::fabs(v - mid) > 2 * std::fabs(v) * LDBL_EPSILON;
}

struct tally {
    long checked = 0, skipped = 0, wrong = 0;
    std::string first;
    void check(const char* name, double x, double got, long double ref)
    {
        double want;
        if (!nearest_double(ref, want)) {
            ++skipped;
            return;
        }
        ++checked;
        if (got != want && ++wrong == 1)
            first = std::string(name) + "(" + std::to_string(x) + ")";
    }
};

void check_sin_cos(tally& t, double x)
{
    double s, c;
    zk::replay_sincos(x, s, c);
    t.check("sin", x, s, std::sin((long double)x));
    t.check("cos", x, c, std::cos((long double)x));
    EXPECT_EQ(zk::replay_sin(x), s);
    EXPECT_EQ(zk::replay_cos(x), c);
}

} // namespace

TEST(ReplayMath, SinCosCorrectlyRoundedOverTheEngineRanges)
{
    std::mt19937_64 rng(27);
    std::uniform_real_distribution<double> unit(-1, 1);
    // Angles within the table's first reach, dab and tip angles, small ones,
    // whole-turn multiples, and unwrapped spin angles up to about 1e6.
    const double scales[] = {pi / 4, 7, 100, 1e6};
    for (double scale : scales) {
        tally t;
        for (int i = 0; i < 100000; ++i)
            check_sin_cos(t, unit(rng) * scale);
        EXPECT_EQ(t.wrong, 0) << "scale " << scale << ", first " << t.first;
        EXPECT_LT(t.skipped, t.checked / 50) << scale;
    }
    tally t;
    for (int i = 0; i < 100000; ++i) {
        const double x = unit(rng);
        check_sin_cos(t, std::ldexp(x, -int(rng() % 40)));                   // down to 2^-40
        check_sin_cos(t, std::nearbyint(x * 1000) * (pi / 2) + x * 1e-6);    // near an axis
        check_sin_cos(t, std::nearbyint(x * 10) * 15 * pi / 180 + x * 1e-9); // near a 15° step
    }
    EXPECT_EQ(t.wrong, 0) << t.first;
}

TEST(ReplayMath, AcosCorrectlyRounded)
{
    std::mt19937_64 rng(270);
    std::uniform_real_distribution<double> unit(-1, 1);
    tally t;
    for (int i = 0; i < 200000; ++i) {
        const double x = unit(rng);
        t.check("acos", x, zk::replay_acos(x), std::acos((long double)x));
        // near ±1 (short steps, nearly straight strokes), near ±1/2 (the switch of method)
        const double near_one = std::copysign(1 - std::ldexp(std::fabs(x), -int(rng() % 52)), x);
        t.check("acos", near_one, zk::replay_acos(near_one), std::acos((long double)near_one));
        const double near_half = std::copysign(0.5 + x * 1e-3, x);
        t.check("acos", near_half, zk::replay_acos(near_half), std::acos((long double)near_half));
        const double tiny = std::ldexp(x, -int(rng() % 60));
        t.check("acos", tiny, zk::replay_acos(tiny), std::acos((long double)tiny));
    }
    EXPECT_EQ(t.wrong, 0) << t.first;
    EXPECT_LT(t.skipped, t.checked / 50);
}

// The axis angles as the engine computes them give exact zeros and ones, so a
// quarter or half turn of a tip is the same square as no turn.
TEST(ReplayMath, AxisAnglesAreExact)
{
    struct Case {
        double a;
        double s, c;
    };
    const Case cases[] = {
        {0, 0, 1},
        {pi / 2, 1, 0},
        {pi, 0, -1},
        {3 * pi / 2, -1, 0},
        {2 * pi, 0, 1},
        {-pi / 2, -1, 0},
        {90 * pi / 180, 1, 0},
        {180 * pi / 180, 0, -1},
        {270 * pi / 180, -1, 0},
        {pi / 2 + pi / 2, 0, -1},        // a + pi/2 of the rotated tip
        {2 * pi - 90 * pi / 180, -1, 0}, // the tilt mode's 2 pi − angle
        {2 * pi * 3 / 4, -1, 0},         // rotational symmetry, four copies
        {1000 * (pi / 2), 0, 1},
        {12345 * (pi / 2), 1, 0},
    };
    for (const Case& k : cases) {
        double s, c;
        zk::replay_sincos(k.a, s, c);
        EXPECT_EQ(s, k.s) << k.a;
        EXPECT_EQ(c, k.c) << k.a;
        EXPECT_FALSE(std::signbit(s == 0 ? s : c == 0 ? c : 0.0)) << k.a; // one zero for every client
    }
    // a quarter turn off by more than the rounding of the engine's angles is not an axis
    double s, c;
    zk::replay_sincos(pi / 2 + 1e-12, s, c);
    EXPECT_NE(c, 0);
    EXPECT_EQ(zk::replay_acos(1), 0);
    EXPECT_EQ(zk::replay_acos(0), pi / 2);
    EXPECT_EQ(zk::replay_acos(-1), pi);
    EXPECT_EQ(zk::replay_acos(0.5), double(std::acos(0.5L)));
}

TEST(ReplayMath, HugeAndInvalidArgumentsStayBoundedAndRepeatable)
{
    for (double x : {2e7, -3.5e10, 1e22, -1e300, DBL_MAX}) {
        double s, c, s2, c2;
        zk::replay_sincos(x, s, c);
        zk::replay_sincos(x, s2, c2);
        EXPECT_TRUE(std::fabs(s) <= 1 && std::fabs(c) <= 1) << x;
        EXPECT_EQ(s, s2);
        EXPECT_EQ(c, c2);
    }
    for (double x : {double(INFINITY), -double(INFINITY), double(NAN)}) {
        EXPECT_TRUE(std::isnan(zk::replay_sin(x)));
        EXPECT_TRUE(std::isnan(zk::replay_cos(x)));
    }
    for (double x : {1.0000000000000002, -1.5, double(NAN), double(INFINITY)})
        EXPECT_TRUE(std::isnan(zk::replay_acos(x))) << x;
    EXPECT_EQ(zk::replay_atan2(0, 0), 0);
    EXPECT_EQ(zk::replay_atan2(0, 5), 0);
    EXPECT_EQ(zk::replay_atan2(3, 0), pi / 2);
    EXPECT_EQ(zk::replay_atan2(0, -2), pi);
    EXPECT_NEAR(zk::replay_atan2(-1, -1), -3 * pi / 4, 1e-15);
}
