#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "paint/brush_engine_random.h"
#include "paint/brush_tip.h"

namespace {

// A square tip of size n: a filled disc.
std::unique_ptr<c_brush_bitmap> disc(int n)
{
    auto b = std::make_unique<c_brush_bitmap>(n);
    const double c = n / 2.0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            *b->pixel(x, y) = std::hypot(x + 0.5 - c, y + 0.5 - c) < c ? 255 : 0;
    return b;
}

int max_value(const c_brush_bitmap& b)
{
    int m = 0;
    for (int y = 0; y < b.size(); ++y)
        for (int x = 0; x < b.size(); ++x)
            m = std::max<int>(m, *b.pixel(x, y));
    return m;
}

} // namespace

TEST(BrushRandom, TableStartAndWrap)
{
    EXPECT_EQ(brush_random_entry(0), 24258);
    EXPECT_EQ(brush_random_entry(1), 5578);
    EXPECT_EQ(brush_random_entry(2), 29245);
    EXPECT_EQ(brush_random_entry(3), 16213);
    for (int i = 0; i < brush_random_table_size; ++i)
        ASSERT_LT(brush_random_entry(i), 32768);

    c_brush_random r;
    EXPECT_EQ(r.next_random(), 2 * 5578); // a fresh index draws entry 1 first
    EXPECT_EQ(r.next_random(), 2 * 29245);
    r.set_index(brush_random_table_size - 1);
    EXPECT_EQ(r.next_random(), 2 * 24258); // wraps to entry 0
    EXPECT_EQ(r.index(), 0);
}

TEST(BrushTip, BitmapFromGreyImageAndBorder)
{
    // 3 × 2 image: size is the shorter side; value = 255 − blue.
    const uint8_t rows[2][9] = {{0, 9, 9, 100, 9, 9, 255, 9, 9}, {10, 9, 9, 20, 9, 9, 30, 9, 9}};
    c_brush_bitmap b(3, 2, [&](int y) { return rows[y]; });
    ASSERT_EQ(b.size(), 2);
    EXPECT_EQ(*b.pixel(0, 0), 255);
    EXPECT_EQ(*b.pixel(1, 0), 155);
    EXPECT_EQ(*b.pixel(1, 1), 235);
    *b.pixel(-1, -1) = 7;
    *b.pixel(2, 1) = 7;
    b.clear_border();
    EXPECT_EQ(*b.pixel(-1, -1), 0);
    EXPECT_EQ(*b.pixel(2, 1), 0);
    EXPECT_FALSE(b.set_size(3));
    EXPECT_TRUE(b.set_size(1));
}

TEST(BrushTip, SourceChangeBuildsTwentySizes)
{
    auto src = disc(400);
    c_brush_bitmap_factory f;
    f.set_source(src.get());
    EXPECT_EQ(f.cached_count(), 20);
    for (int s : {320, 160, 80, 40, 20, 10, 5, 240, 120, 60, 30, 15, 7, 3, 200, 100, 50, 25, 12, 6}) {
        ASSERT_TRUE(f.has_cached(s)) << s;
        EXPECT_EQ(f.cached(s)->size(), s);
    }
    f.set_source(src.get()); // the same source keeps the cache
    EXPECT_EQ(f.cached_count(), 20);
    auto other = disc(300);
    f.set_source(other.get());
    EXPECT_EQ(f.cached_count(), 20);
    EXPECT_FALSE(f.has_cached(0));
    EXPECT_EQ(f.cached(0), nullptr);
    EXPECT_EQ(f.cached(602), nullptr);
}

TEST(BrushTip, Size60BoundaryAndOffsets)
{
    auto src = disc(400);
    c_brush_bitmap_factory f;
    f.set_source(src.get());
    // Above 60: the cached bitmap of the integer size, offsets ignored.
    c_brush_bitmap* big = f.get_tip(60.5, 0.3, 0.3);
    EXPECT_EQ(big, f.cached(60));
    // 60 itself renders with the offsets into the reusable bitmap.
    c_brush_bitmap* small = f.get_tip(60, 0.5, 0.25);
    ASSERT_NE(small, nullptr);
    EXPECT_NE(small, f.cached(60));
    EXPECT_EQ(small->size(), 61); // ceil(60 + 0.5)
    // A negative offset is raised by 1: −0.25 renders like 0.75.
    c_brush_bitmap* a = f.get_tip(10, -0.25, 0);
    std::vector<uint16_t> va(a->pixel(0, 0), a->pixel(0, 0) + a->size());
    c_brush_bitmap* b = f.get_tip(10, 0.75, 0);
    std::vector<uint16_t> vb(b->pixel(0, 0), b->pixel(0, 0) + b->size());
    EXPECT_EQ(va, vb);
    // No tip above 600 or with offsets outside 0..1.
    EXPECT_EQ(f.get_tip(601, 0, 0), nullptr);
    EXPECT_EQ(f.get_tip(8000, 0, 0), nullptr);
    EXPECT_EQ(f.get_tip(10, 1.5, 0), nullptr);
    EXPECT_EQ(f.get_tip(NAN, 0, 0), nullptr);
}

TEST(BrushTip, SmallSourceIsEnlargedAndValuesStayInRange)
{
    // A 60-pixel source (a long, thin tip image) asked for sizes far above it.
    auto src = disc(60);
    c_brush_bitmap_factory f;
    f.set_source(src.get());
    for (double size : {20.0, 59.5, 61.0, 200.0, 400.0, 600.0}) {
        c_brush_bitmap* t = f.get_tip(size, 0.5, 0.5);
        ASSERT_NE(t, nullptr) << size;
        EXPECT_LE(max_value(*t), 255) << size;
        EXPECT_GE(max_value(*t), 250) << size; // the middle of the disc stays solid
        int margin = 0;
        c_brush_bitmap* r = f.get_rotated_tip(size, 0.5, 0.5, 0.7, nullptr, &margin);
        ASSERT_NE(r, nullptr) << size;
        EXPECT_LE(max_value(*r), 255) << size;
    }
}

TEST(BrushTip, RotatedTipMarginsAndCapacity)
{
    c_brush_bitmap_factory f; // default circle source
    int margin = -1;
    c_brush_bitmap* t = f.get_rotated_tip(40, 0, 0, 0, nullptr, &margin);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(margin, 0);
    EXPECT_EQ(t->size(), 43);
    t = f.get_rotated_tip(40, 0, 0, M_PI / 4, nullptr, &margin);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(margin, int(std::ceil(40 * (std::sqrt(2.0) - 1) / 2)));
    EXPECT_EQ(t->size(), 43 + 2 * margin);
    // The largest rotated tip fits its buffer; anything larger yields none.
    t = f.get_rotated_tip(600, 0.9, 0.9, M_PI / 4, nullptr, &margin);
    ASSERT_NE(t, nullptr);
    EXPECT_LE(t->size(), c_brush_bitmap_factory::rotated_capacity);
    EXPECT_EQ(f.get_rotated_tip(8000, 0, 0, 1, nullptr, &margin), nullptr);
    EXPECT_EQ(f.get_rotated_tip(20, 0, 0, NAN, nullptr, &margin), nullptr);
    c_brush_bitmap tiny(10);
    EXPECT_EQ(f.get_rotated_tip(40, 0, 0, 0, &tiny, &margin), nullptr);
}

// A quarter, half or three-quarter turn as the dab computes it (degrees × pi /
// 180, or 2 pi minus that in the tilt mode) keeps the unturned square: no
// margin at any axis angle, on every client alike.
TEST(BrushTip, AxisTurnsKeepTheSquare)
{
    const double pi = 3.14159265358979323846;
    c_brush_bitmap_factory f;
    c_brush_bitmap straight(c_brush_bitmap_factory::rotated_capacity);
    int margin = -1;
    ASSERT_NE(f.get_rotated_tip(40, 0.25, 0.25, 0, &straight, &margin), nullptr);
    for (double degrees : {90.0, 180.0, 270.0, 360.0, -90.0}) {
        for (double a : {degrees * pi / 180, 2 * pi - degrees * pi / 180}) {
            c_brush_bitmap turned(c_brush_bitmap_factory::rotated_capacity);
            ASSERT_NE(f.get_rotated_tip(40, 0.25, 0.25, a, &turned, &margin), nullptr) << a;
            EXPECT_EQ(margin, 0) << degrees;
            EXPECT_EQ(turned.size(), straight.size()) << degrees;
        }
    }
}

TEST(BrushTip, SizesMadeOnDemandStayWithinTheBudget)
{
    auto src = disc(400);
    c_brush_bitmap_factory f;
    f.set_source(src.get());
    for (int s = 61; s < 600; ++s)
        ASSERT_NE(f.get_tip(s + 0.5, 0, 0), nullptr) << s;
    int64_t pixels = 0;
    for (int s = 1; s < c_brush_bitmap_factory::slot_count; ++s)
        if (f.has_cached(s))
            pixels += int64_t(s + 2) * (s + 2);
    const int64_t prepared = 322 * 322 + 242 * 242 + 202 * 202 + 162 * 162 + 122 * 122 + 102 * 102;
    EXPECT_LE(pixels, c_brush_bitmap_factory::on_demand_budget + prepared + 100000);
    // The prepared chains survive.
    for (int s : {320, 240, 200, 160, 120, 100, 60, 5, 3})
        EXPECT_TRUE(f.has_cached(s)) << s;
}

TEST(BrushTip, SmallTipsKeptPerPhaseMatchAFreshRender)
{
    // Tips up to 60 are kept per size and offset; each must equal what
    // render_scaled makes at that moment, also after the cached sizes it draws
    // from change (65 becomes the source of size 52 once it exists).
    auto src = disc(400);
    c_brush_bitmap_factory f;
    f.set_source(src.get());
    c_brush_bitmap fresh(c_brush_bitmap_factory::slot_count);
    c_brush_random rnd;
    const double sizes[] = {0.7, 2, 10, 10.4, 52, 60};
    for (int i = 0; i < 600; ++i) {
        if (i == 300) {
            ASSERT_NE(f.get_tip(65.3, 0, 0), nullptr);
        }
        const double size = sizes[rnd.next_random() % 6];
        const double fx = (rnd.next_random() % 8) / 8.0;
        const double fy = (rnd.next_random() % 3) / 3.0;
        const c_brush_bitmap* t = f.get_tip(size, fx, fy);
        ASSERT_NE(t, nullptr);
        ASSERT_NE(f.render_scaled(size, fx, fy, &fresh), nullptr);
        ASSERT_EQ(t->size(), fresh.size());
        for (int y = 0; y < t->size(); ++y)
            for (int x = 0; x < t->size(); ++x)
                ASSERT_EQ(*t->pixel(x, y), *fresh.pixel(x, y)) << size << " " << fx << " " << fy << " " << i;
    }
}

TEST(BrushTip, DefaultCircleChainsAreThoseItsSourceBuilds)
{
    // A factory without a source takes the default circle's chains from a copy
    // made once; they must equal what building from that circle gives.
    c_brush_bitmap circle(400);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 400; ++x)
            *circle.pixel(x, y) = (x - 200) * (x - 200) + (y - 200) * (y - 200) < 200 * 200 ? 255 : 0;
    c_brush_bitmap_factory built;
    built.set_source(&circle);
    c_brush_bitmap_factory copied;
    ASSERT_NE(copied.get_tip(20, 0.5, 0.5), nullptr); // needs a source: the default circle
    EXPECT_EQ(copied.cached_count(), built.cached_count());
    for (int s = 1; s < c_brush_bitmap_factory::slot_count; ++s) {
        ASSERT_EQ(copied.has_cached(s), built.has_cached(s)) << s;
        if (!built.has_cached(s))
            continue;
        const c_brush_bitmap* a = copied.cached(s);
        const c_brush_bitmap* b = built.cached(s);
        ASSERT_EQ(a->size(), b->size()) << s;
        for (int y = 0; y < a->size(); ++y)
            ASSERT_TRUE(std::equal(a->pixel(0, y), a->pixel(0, y) + a->size(), b->pixel(0, y))) << s << " " << y;
    }
}
