#include <gtest/gtest.h>

#include "paint/tablet.h"

namespace {

// Feeds samples one by one and takes what the reader hands out after each.
struct Feeder {
    c_tablet t{nullptr};
    int handed = 0;
    std::vector<double> xs;
    Feeder(int family, int level)
    {
        t.set_table_family(family);
        t.set_correction_level(level);
        t.reset();
        t.stroke = true;
    }
    void add(int x, int y = 0)
    {
        t.add_sample(x, y, 1000);
        drain();
    }
    void drain()
    {
        while (t.next_packet()) {
            ++handed;
            xs.push_back(t.x);
        }
    }
};

} // namespace

TEST(TabletSmoothing, LevelZeroNeverHoldsBack)
{
    Feeder f(0, 0);
    for (int i = 0; i < 10; ++i) {
        f.add(i * 3);
        EXPECT_EQ(f.handed, i + 1);
    }
}

TEST(TabletSmoothing, HoldBackTable)
{
    struct Case {
        int family, level, released_at;
    };
    // Samples on one spot: the waiting path stays under 10 pixels, so the 10-pixel
    // entry's count + 3 samples must wait before the second sample comes out.
    for (Case c : {Case{0, 9, 43}, Case{0, 1, 4}, Case{1, 9, 73}, Case{0, 4, 10}}) {
        Feeder f(c.family, c.level);
        f.add(0); // the first sample comes out at once
        int n = 1;
        while (f.handed < 2 && n < 200) {
            f.add(0);
            ++n;
        }
        EXPECT_EQ(n - 1, c.released_at) << "family " << c.family << " level " << c.level;
    }
}

TEST(TabletSmoothing, PenUpFlushesAndHandedOutSamplesStay)
{
    Feeder f(0, 9);
    const int xs[] = {0, 10, 0, 10, 0, 10, 0};
    for (int x : xs)
        f.add(x, 0);
    ASSERT_EQ(f.handed, 1);
    EXPECT_EQ(f.xs[0], 0) << "the first sample is never smoothed";
    f.t.stroke = false;
    f.drain();
    ASSERT_EQ(f.handed, 7);
    // Smoothing pulls the zigzag inwards: no sample keeps its corner.
    for (int i = 1; i < 6; ++i) {
        EXPECT_GT(f.xs[size_t(i)], 0) << i;
        EXPECT_LT(f.xs[size_t(i)], 10) << i;
    }
}

TEST(TabletSmoothing, LevelIsClampedToTheTables)
{
    c_tablet t(nullptr);
    t.set_correction_level(10);
    EXPECT_EQ(t.correction_level(), 9);
    t.set_correction_level(-1);
    EXPECT_EQ(t.correction_level(), 0);
    EXPECT_EQ(t.table(0, 0).entries.size(), 0);
    EXPECT_EQ(t.table(1, 9).entries.size(), 9);
    EXPECT_DOUBLE_EQ(t.table(1, 9).weight2, 0.05);
}

TEST(TabletSmoothing, ResetReturnsEverySample)
{
    c_tablet t(nullptr);
    for (int stroke = 0; stroke < 3; ++stroke) {
        t.reset();
        for (int i = 0; i < 12; ++i)
            t.add_sample(i, 0, 100);
        while (t.next_packet()) {
        }
    }
    EXPECT_EQ(t.queue().count() + t.pool().count(), 12);
}
