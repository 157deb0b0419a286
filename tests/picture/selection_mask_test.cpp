// The selection mask held by tiles: every operation gives the values a plain
// byte-per-pixel mask gives, whole-mask operations hold no pixels, and the
// largest picture's mask stays small through select all, invert and none.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "picture/selection_mask.h"

namespace {

// The reference: one byte a pixel over the whole grid.
struct dense_mask {
    int w, h;
    std::vector<uint8_t> v;
    dense_mask(int tiles_x, int tiles_y) : w(tiles_x * 64), h(tiles_y * 64), v(size_t(w) * size_t(h), 0) {}
    uint8_t& at(int x, int y) { return v[size_t(y) * size_t(w) + size_t(x)]; }
};

void expect_same(const c_selection_mask& m, dense_mask& d, const std::string& step)
{
    std::vector<uint8_t> row(size_t(d.w) + 10);
    for (int y = 0; y < d.h; ++y) {
        m.read_row(-5, y, d.w + 10, row.data());
        ASSERT_EQ(row[0], 0) << step;
        ASSERT_EQ(row[size_t(d.w) + 9], 0) << step;
        for (int x = 0; x < d.w; ++x)
            ASSERT_EQ(row[size_t(x) + 5], d.at(x, y)) << step << " at " << x << "," << y;
        for (int x = 0; x < d.w; x += 23) {
            ASSERT_EQ(m.at(x, y), d.at(x, y)) << step;
            ASSERT_EQ(*m.row(x, y), d.at(x, y)) << step;
        }
        for (int x = -1; x < d.w; x += (x % 64 == 62 ? 1 : 13)) { // tile edges too
            uint8_t b[4];
            m.read_block(x, y, b);
            auto cell = [&](int cx, int cy) { return cx >= 0 && cy < d.h && cx < d.w ? d.at(cx, cy) : 0; };
            ASSERT_EQ(b[0], cell(x, y)) << step;
            ASSERT_EQ(b[1], cell(x + 1, y)) << step;
            ASSERT_EQ(b[2], cell(x, y + 1)) << step;
            ASSERT_EQ(b[3], cell(x + 1, y + 1)) << step;
        }
    }
    EXPECT_EQ(m.at(-1, 0), 0);
    EXPECT_EQ(m.row(d.w, 0), nullptr);
    EXPECT_EQ(m.row(0, -1), nullptr);
}

} // namespace

TEST(SelectionMask, OperationsMatchAPlainMask)
{
    const int tx = 5, ty = 3; // more than one block of tiles across
    std::mt19937 rng(7);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    struct op {
        const char* name;
        std::function<void(c_selection_mask&, dense_mask&)> run;
    };
    const std::vector<op> ops = {
        {"select all", [](c_selection_mask& m, dense_mask& d) { m.fill(255), std::fill(d.v.begin(), d.v.end(), 255); }},
        {"select none", [](c_selection_mask& m, dense_mask& d) { m.fill(0), std::fill(d.v.begin(), d.v.end(), 0); }},
        {"invert",
         [](c_selection_mask& m, dense_mask& d) {
             m.invert();
             for (uint8_t& b : d.v)
                 b = uint8_t(255 - b);
         }},
        {"rectangle",
         [&](c_selection_mask& m, dense_mask& d) {
             const int x = pick(-70, d.w), y = pick(-70, d.h), w = pick(0, 200), h = pick(0, 200);
             const uint8_t v = uint8_t(pick(0, 255));
             m.fill_rect(x, y, w, h, v);
             for (int yy = std::max(y, 0); yy < std::min(y + h, d.h); ++yy)
                 for (int xx = std::max(x, 0); xx < std::min(x + w, d.w); ++xx)
                     d.at(xx, yy) = v;
         }},
        {"brush run", // what a selection stroke's kernel writes: runs within a tile row
         [&](c_selection_mask& m, dense_mask& d) {
             const int y = pick(0, d.h - 1), x = pick(0, d.w - 1), n = pick(1, 64 - x % 64);
             uint8_t* p = m.writable_row(x, y);
             for (int i = 0; i < n; ++i)
                 p[i] = d.at(x + i, y) = uint8_t(std::min(255, p[i] + pick(0, 300)));
             m.compact_tile(x / 64, y / 64);
         }},
        {"copy tile", // the undo of a stroke: tiles back from a saved mask
         [&](c_selection_mask& m, dense_mask& d) {
             c_selection_mask saved(tx, ty);
             saved.fill(uint8_t(pick(0, 1) * 255));
             saved.fill_rect(pick(0, d.w), pick(0, d.h), 40, 40, 77);
             const int cx = pick(0, tx - 1), cy = pick(0, ty - 1);
             m.copy_tile(saved, cx, cy);
             for (int y = cy * 64; y < cy * 64 + 64; ++y)
                 for (int x = cx * 64; x < cx * 64 + 64; ++x)
                     d.at(x, y) = saved.at(x, y);
         }},
    };
    for (int run = 0; run < 6; ++run) {
        c_selection_mask m(tx, ty);
        dense_mask d(tx, ty);
        std::string trail;
        for (int step = 0; step < 25; ++step) {
            const op& o = ops[size_t(pick(0, int(ops.size()) - 1))];
            trail += std::string(o.name) + "; ";
            o.run(m, d);
            expect_same(m, d, trail);
            if (HasFatalFailure())
                return;
            const bool all = std::all_of(d.v.begin(), d.v.end(), [](uint8_t b) { return b == 255; });
            const bool none = std::all_of(d.v.begin(), d.v.end(), [](uint8_t b) { return b == 0; });
            EXPECT_EQ(m.is_uniform(255), all) << trail;
            EXPECT_EQ(m.is_uniform(0), none) << trail;
        }
    }
}

TEST(SelectionMask, WholeMaskOperationsHoldNoPixels)
{
    // 16384 x 16384: 65536 tiles, 256 MiB were the mask one byte a pixel.
    c_selection_mask m(256, 256);
    EXPECT_EQ(m.held_bytes(), 0u);
    m.fill(255);
    EXPECT_EQ(m.held_bytes(), 0u);
    EXPECT_TRUE(m.is_uniform(255));
    EXPECT_EQ(m.at(16383, 16383), 255);
    m.invert();
    EXPECT_TRUE(m.is_uniform(0));
    m.fill(0);
    EXPECT_EQ(m.held_bytes(), 0u);

    // A partial selection costs its tiles only; invert and select all keep it so.
    m.fill(255);
    m.fill_rect(1000, 1000, 300, 5, 0); // crosses 6 tiles partly
    EXPECT_EQ(m.pixel_tiles(), 6u);
    const size_t partial = m.held_bytes();
    EXPECT_LT(partial, 64u * 1024u);
    m.invert();
    EXPECT_EQ(m.held_bytes(), partial);
    EXPECT_EQ(m.at(1100, 1002), 255);
    EXPECT_EQ(m.at(1100, 1006), 0);
    EXPECT_EQ(m.at(5, 5), 0);
    m.fill_rect(0, 0, 16384, 16384, 255); // whole tiles held as a value
    EXPECT_EQ(m.pixel_tiles(), 0u);
    EXPECT_TRUE(m.is_uniform(255));
    EXPECT_LT(m.held_bytes(), 2u * 1024u * 1024u);
    m.fill(0);
    EXPECT_EQ(m.held_bytes(), 0u);
}
