#include "paint/paper.h"

#include "base/bitmap.h"
#include "picture/backend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "platform/sanitizer.h"

namespace {

void set_px(c_tile& t, int x, int y, uint8_t b, uint8_t g, uint8_t r, uint8_t a)
{
    uint8_t* p = t.data() + (y * 64 + x) * 4;
    p[0] = b, p[1] = g, p[2] = r, p[3] = a;
}

const uint8_t* px(const c_tile& t, int x, int y) { return t.data() + (y * 64 + x) * 4; }

} // namespace

TEST(Paper, SizeOfA100x70Picture)
{
    c_paper_rgb paper(100, 70);
    EXPECT_EQ(paper.current_image(), nullptr); // made on first use, not by the constructor
    EXPECT_EQ(paper.tiles_x(), 2);
    EXPECT_EQ(paper.tiles_y(), 2);
    EXPECT_EQ(paper.grid_width(), 128);
    EXPECT_EQ(paper.grid_height(), 128);
    c_paper_image* im = paper.image();
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->bytes(), 0u); // no pixel memory until a tile is touched
    EXPECT_EQ(im->stride, 64 * 8);
    EXPECT_EQ(im->stride16, 64 * 4);
    // A new image, margin included, reads as an empty layer (the same on every client).
    for (auto [x, y] : {std::pair{-1, -1}, std::pair{5, 5}, std::pair{128, 0}, std::pair{0, 128}, std::pair{128, 128}})
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(im->pixel(x, y)[c], c == 3 ? 0 : 65535) << x << "," << y;
    EXPECT_EQ(im->bytes(), 64u * 64 * 8); // only the tile of (5, 5) was made
    EXPECT_EQ(im->pixel(129, 0), nullptr);
    // Within a tile rows lie stride16 apart and pixels follow each other.
    EXPECT_EQ(im->pixel(70, 9), im->pixel(64, 8) + im->stride16 + 6 * 4);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(im->pixel(0, 0)) % 16, 0u);
    // The paper-alpha plane: zero, made per tile on request, none outside.
    EXPECT_EQ(paper.current_alpha(), nullptr);
    ASSERT_NE(paper.alpha_pixel(127, 127), nullptr);
    EXPECT_EQ(*paper.alpha_pixel(127, 127), 0);
    EXPECT_EQ(paper.current_alpha()->bytes(), 64u * 64 * 2);
    EXPECT_EQ(paper.alpha_pixel(128, 0), nullptr);
    EXPECT_EQ(paper.alpha_pixel(0, -1), nullptr);
    // The image can be released (with the alpha plane) and comes back on the next access.
    paper.clear_image();
    EXPECT_EQ(paper.current_alpha(), nullptr);
    EXPECT_EQ(paper.current_image(), nullptr);
    EXPECT_NE(paper.image(), nullptr);
    // Kinds other than 1..3 make no buffer.
    c_paper_image bad(4, 10, 10);
    EXPECT_FALSE(bad.valid());
    c_paper_image huge(1, 1 << 20, 1 << 20);
    EXPECT_FALSE(huge.valid());
}

// A viewer lets a peer's paper go at the end of each of its strokes, and the
// display keeps composites before the next one: the next paper is made in the
// memory let go all the same (not in pages never touched), and reads as new,
// with nothing of the stroke before.
TEST(Paper, ThePaperLetGoServesTheNextPaperWithNothingOfItsContents)
{
    std::set<const void*> let_go;
    {
        c_paper_rgb before(256, 256);
        for (int ty = 0; ty < 4; ++ty)
            for (int tx = 0; tx < 4; ++tx) {
                uint16_t* t = before.image()->tile(tx, ty, false);
                std::memset(t, 0x5a, 64 * before.image()->stride);
                uint16_t* a = before.alpha_pixel(tx * 64, ty * 64);
                std::memset(a, 0x5a, 64 * before.current_alpha()->stride);
                let_go.insert(t);
                let_go.insert(a);
            }
        before.clear_image();
    }
    std::vector<std::unique_ptr<uint8_t[]>> display_keeps;
    for (int i = 0; i < 64; ++i)
        display_keeps.emplace_back(new uint8_t[12 * 1024]);
    // (The sanitizer build keeps none: its allocator holds what was let go.)
    const size_t reused = zk::sys::address_sanitizer ? 0 : 1;
    c_paper_rgb next(256, 256);
    for (int ty = 0; ty < 4; ++ty)
        for (int tx = 0; tx < 4; ++tx) {
            EXPECT_EQ(let_go.count(next.image()->pixel(tx * 64, ty * 64)), reused) << tx << "," << ty;
            EXPECT_EQ(let_go.count(next.alpha_pixel(tx * 64, ty * 64)), reused) << tx << "," << ty;
            for (int y = ty * 64; y < ty * 64 + 64; ++y)
                for (int x = tx * 64; x < tx * 64 + 64; ++x) {
                    const uint16_t* p = next.image()->pixel(x, y);
                    ASSERT_TRUE(p[0] == 65535 && p[1] == 65535 && p[2] == 65535 && p[3] == 0) << x << "," << y;
                    ASSERT_EQ(*next.alpha_pixel(x, y), 0) << x << "," << y;
                }
        }
}

// A pointer kept into a released paper must show when it is used, before and
// after later papers are made (one of which may take its buffer): the sanitizer
// build keeps no buffer for reuse, so its allocator sees every such use.
TEST(Paper, AWriteIntoAReleasedPaperDiesUnderTheAddressSanitizer)
{
    if (!zk::sys::address_sanitizer)
        GTEST_SKIP() << "only the address sanitizer sees a use of released memory";
    volatile uint16_t* stale = nullptr;
    {
        c_paper_rgb before(128, 128);
        stale = before.image()->pixel(10, 10);
        ASSERT_NE(stale, nullptr);
    }
    EXPECT_DEATH(*stale = 1, "heap-use-after-free");

    // The next paper of that size, a tile of it touched: the write still dies,
    // and never lands in the new paper.
    c_paper_rgb next(128, 128);
    const uint16_t* fresh = next.image()->pixel(0, 0);
    ASSERT_NE(fresh, nullptr);
    const auto at = [](const volatile uint16_t* p) { return reinterpret_cast<uintptr_t>(p); };
    EXPECT_FALSE(at(fresh) <= at(stale) && at(stale) < at(fresh) + 64 * 64 * 8)
        << "the new paper took the released buffer";
    EXPECT_DEATH(*stale = 1, "heap-use-after-free");
}

TEST(Paper, LoadStoreRoundTripAndTransparentPixels)
{
    c_paint paint;
    c_tile t(paint.rgba_tile_mgr());
    t.alloc();
    t.clear();
    set_px(t, 0, 0, 10, 20, 30, 255);
    set_px(t, 1, 0, 10, 20, 30, 0);
    set_px(t, 63, 63, 1, 2, 3, 4);
    c_paper_rgb paper(100, 70);
    paper.load(&t, 64, 64);
    const uint16_t* p = paper.image()->pixel(64, 64);
    EXPECT_EQ(p[0], 2560);
    EXPECT_EQ(p[1], 5120);
    EXPECT_EQ(p[2], 7680);
    EXPECT_EQ(p[3], 65280);
    const uint16_t* q = paper.image()->pixel(65, 64);
    EXPECT_EQ(q[0], 65535);
    EXPECT_EQ(q[3], 0);
    c_tile out(paint.rgba_tile_mgr());
    out.alloc();
    paper.store(&out, 64, 64);
    EXPECT_EQ(px(out, 0, 0)[0], 10);
    EXPECT_EQ(px(out, 0, 0)[3], 255);
    const uint8_t* w = px(out, 1, 0);
    EXPECT_EQ(w[0], 255);
    EXPECT_EQ(w[1], 255);
    EXPECT_EQ(w[2], 255);
    EXPECT_EQ(w[3], 0);
    EXPECT_EQ(px(out, 63, 63)[2], 3);
    // A missing tile loads as transparent white.
    paper.load(nullptr, 0, 0);
    EXPECT_EQ(paper.image()->pixel(5, 5)[1], 65535);
    EXPECT_EQ(paper.image()->pixel(5, 5)[3], 0);
    // A tile without buffer is not stored; a tile outside the grid is ignored.
    c_tile none(paint.rgba_tile_mgr());
    paper.store(&none, 0, 0);
    EXPECT_FALSE(none.has_data());
    paper.load(&t, 128, 0);
    paper.store(&out, -64, 0);
}

TEST(Paper, StoreKeepAlphaNeedsASavedTileWithData)
{
    c_paint paint;
    c_tile t(paint.rgba_tile_mgr()), saved(paint.rgba_tile_mgr()), target(paint.rgba_tile_mgr());
    t.alloc();
    t.clear();
    set_px(t, 0, 0, 50, 60, 70, 200);
    c_paper_rgb paper(64, 64);
    paper.load(&t, 0, 0);
    target.alloc();
    target.clear();
    set_px(target, 0, 0, 1, 1, 1, 9);
    paper.store_keep_alpha(&target, 0, 0, &saved); // saved holds no data
    EXPECT_EQ(px(target, 0, 0)[0], 1);
    EXPECT_EQ(px(target, 0, 0)[3], 9);
    saved.alloc();
    saved.clear();
    set_px(saved, 0, 0, 0, 0, 0, 33);
    paper.store_keep_alpha(&target, 0, 0, &saved);
    EXPECT_EQ(px(target, 0, 0)[0], 50);
    EXPECT_EQ(px(target, 0, 0)[2], 70);
    EXPECT_EQ(px(target, 0, 0)[3], 33);
}

TEST(Paper, SelectionBitmapTiles)
{
    c_paint paint;
    zk::c_bitmap<uint8_t> bm(100, 70); // smaller than the 2 x 2 grid: clipped
    EXPECT_FALSE(bitmap_tile_has_data(bm, 1, 1));
    *bm.pixel(99, 69) = 7;
    EXPECT_TRUE(bitmap_tile_has_data(bm, 1, 1));
    c_tile t(paint.sc_tile_mgr());
    t.alloc();
    t.clear();
    copy_bitmap_to_tile(bm, 1, 1, &t);
    EXPECT_EQ(t.data()[5 * 64 + 35], 7);
    t.data()[0] = 9;
    copy_tile_to_bitmap(bm, 1, 1, &t);
    EXPECT_EQ(*bm.pixel(64, 64), 9);
    zk::c_bitmap<uint8_t> a(128, 128), b(128, 128);
    EXPECT_FALSE(bitmaps_differ_in_tile(a, b, 1, 0));
    *b.pixel(127, 63) = 1;
    EXPECT_TRUE(bitmaps_differ_in_tile(a, b, 1, 0));
    EXPECT_FALSE(bitmaps_differ_in_tile(a, b, 0, 0));
    copy_bitmap_tile(a, b, 1, 0);
    EXPECT_EQ(*a.pixel(127, 63), 1);
}
