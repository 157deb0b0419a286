#include <gtest/gtest.h>

#include "paint/pressure_table.h"

TEST(PressureTable, SamplesTheCurveClampedToFullScale)
{
    pressure_table t{};
    sample_pressure_curve(t, ""); // empty text: identity
    for (int i : {0, 1, 2048, 4095, 4096})
        EXPECT_EQ(t[size_t(i)], i);
    sample_pressure_curve(t, "0 0 4096 0");
    for (int i : {0, 2048, 4096})
        EXPECT_EQ(t[size_t(i)], 0);
    // A curve that overshoots 1 is clamped before scaling.
    sample_pressure_curve(t, "0 0 1024 4096 2048 4096 4096 4096");
    for (uint16_t v : t)
        ASSERT_LE(v, 4096);
    EXPECT_EQ(t[4096], 4096);
    sample_pressure_curve(t, "0 4096 4096 2048");
    EXPECT_EQ(t[0], 4096);
    EXPECT_EQ(t[4096], 2048);
}

TEST(PressureTable, CacheIsLeastRecentlyUsedAndStartsEmpty)
{
    c_prs_table_cache_list list;
    EXPECT_EQ(list.size(), 0); // entries are made as tables are built
    EXPECT_EQ(list.find("."), nullptr);

    pressure_table t{};
    build_pressure_table(t, ".", list); // a peer's "." builds a table like any text
    EXPECT_EQ(t[4096], 4096);
    ASSERT_NE(list.find("."), nullptr);

    for (int i = 0; i < 19; ++i)
        build_pressure_table(t, "0 0 " + std::to_string(4096 - i) + " 4096", list);
    EXPECT_NE(list.find("."), nullptr); // refreshed: now most recent
    EXPECT_EQ(list.size(), 20);
    // A twenty-first distinct text evicts the least recently used one.
    build_pressure_table(t, "0 0 4096 1", list);
    EXPECT_EQ(list.size(), 20);
    EXPECT_EQ(list.find("0 0 4096 4096"), nullptr);
    EXPECT_NE(list.find("."), nullptr);

    // A hit copies the cached entries without building.
    pressure_table u{};
    c_prs_table_cache* hit = list.find("0 0 4096 1");
    ASSERT_NE(hit, nullptr);
    hit->table[100] = 1234; // mark the cached copy
    build_pressure_table(u, "0 0 4096 1", list);
    EXPECT_EQ(u[100], 1234);
}

TEST(PressureTable, PressureToSize)
{
    EXPECT_DOUBLE_EQ(pressure_to_size(10, 0, 0, false), 0.5);
    EXPECT_DOUBLE_EQ(pressure_to_size(10, 0, 0, true), 0.0);
    for (double p : {0.0, 1000.0, 4096.0})
        EXPECT_DOUBLE_EQ(pressure_to_size(10, p, 100, true), 10.0);
    EXPECT_DOUBLE_EQ(pressure_to_size(10, 2048, 0, true), 5.0);
    EXPECT_DOUBLE_EQ(pressure_to_size(10, 8192, 0, true), 10.0); // never above base
}
