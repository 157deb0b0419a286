// Tiles, tile grids, managers and the back end's grid factory.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "picture/backend.h"
#include "picture/selection_mask.h"
#include "picture/tiles.h"

#include <new>

TEST(Tiles, FreshGridTileHasNoBufferAndIsEmpty)
{
    c_paint paint;
    auto grid = paint.make_tiles(0, 3, 2);
    c_tile* t = grid->tile_at(2, 1);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->has_data());
    EXPECT_TRUE(t->is_empty());
    EXPECT_EQ(tile_ref(t).data, nullptr);
    EXPECT_EQ(t->size(), 16384u);
    EXPECT_EQ(tile_ref(t).pixel_count(), 4096);
    EXPECT_EQ(t->kind(), 0);
    // tile_at: outside the grid, negative coordinates included
    EXPECT_EQ(grid->tile_at(3, 0), nullptr);
    EXPECT_EQ(grid->tile_at(0, 2), nullptr);
    EXPECT_EQ(grid->tile_at(-1, 0), nullptr);
    EXPECT_EQ(grid->tile_at(0, -1), nullptr);
}

TEST(Tiles, RgbaEmptinessLooksOnlyAtAlpha)
{
    c_paint paint;
    c_tile t(paint.rgba_tile_mgr());
    t.alloc();
    t.clear();
    tile_ref r(&t);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r.data) % 16, 0u);
    r.pixel(10, 20)[0] = 200; // colour only
    EXPECT_TRUE(t.is_empty());
    r.pixel(63, 63)[3] = 1;
    EXPECT_FALSE(t.is_empty());
    EXPECT_EQ(r.pixel(63, 63), t.data() + 64 * 4 * 63 + 4 * 63);

    c_tile m(paint.sc_tile_mgr());
    m.alloc();
    m.clear();
    EXPECT_TRUE(m.is_empty());
    m.data()[4095] = 9;
    EXPECT_FALSE(m.is_empty());
    EXPECT_EQ(m.size(), 4096u);
    EXPECT_EQ(m.kind(), 3);
}

TEST(Tiles, PoolReturnsLastFreedBufferWithOldContents)
{
    c_paint paint;
    c_tile_mgr_rgb* mgr = paint.rgba_tile_mgr();
    c_tile a(mgr), b(mgr);
    a.alloc();
    b.alloc();
    a.data()[0] = 11;
    b.data()[0] = 22;
    uint8_t* pa = a.data();
    uint8_t* pb = b.data();
    a.release();
    b.release();
    EXPECT_FALSE(a.has_data());
    EXPECT_EQ(mgr->pool_size(), 2u);
    c_tile c(mgr);
    c.alloc();
    EXPECT_EQ(c.data(), pb); // last in, first out
    EXPECT_EQ(c.data()[0], 22);
    c.alloc(); // a tile with a buffer keeps it
    EXPECT_EQ(c.data(), pb);
    a.alloc();
    EXPECT_EQ(a.data(), pa);
    EXPECT_EQ(mgr->pool_size(), 0u);
}

TEST(Tiles, DestroyedGridGivesBuffersBack)
{
    c_paint paint;
    {
        auto grid = paint.make_rgba_tiles(2, 2);
        grid->tile_at(0, 0)->alloc();
        grid->tile_at(1, 1)->alloc();
    }
    EXPECT_EQ(paint.rgba_tile_mgr()->pool_size(), 2u);
}

TEST(Tiles, SwapAndCopyAcrossManagersThrow)
{
    c_paint p1, p2;
    c_tile a(p1.rgba_tile_mgr()), b(p2.rgba_tile_mgr()), c(p1.rgba_tile_mgr());
    EXPECT_THROW(a.swap(b), const char*);
    EXPECT_THROW(a.copy_from(b), const char*);
    a.alloc();
    a.fill_ff();
    // copy between a tile with data and one without copies nothing
    c.copy_from(a);
    EXPECT_FALSE(c.has_data());
    c.alloc();
    c.clear();
    c.copy_from(a);
    EXPECT_EQ(c.data()[100], 255);
    uint8_t* pa = a.data();
    uint8_t* pc = c.data();
    a.swap(c);
    EXPECT_EQ(a.data(), pc);
    EXPECT_EQ(c.data(), pa);
    c_tile orphan;
    try {
        orphan.alloc();
        FAIL();
    } catch (const char* e) {
        EXPECT_EQ(std::string(e), "error");
    }
}

TEST(Tiles, OnlyKindZeroGridsAreMade)
{
    c_paint paint;
    try {
        paint.make_tiles(1, 2, 2);
        FAIL();
    } catch (const char* e) {
        EXPECT_EQ(std::string(e), "nop");
    }
}

// Records are made in blocks on first write; readers never make one.
TEST(Tiles, RecordsAreMadeOnFirstWriteOnly)
{
    c_paint paint;
    c_tiles grid(paint.rgba_tile_mgr(), 256, 256); // the largest picture's grid
    EXPECT_EQ(grid.find(100, 200), nullptr);
    EXPECT_EQ(grid.blocks_made(), 0u);
    c_tile* t = grid.tile_at(100, 200);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->mgr(), paint.rgba_tile_mgr());
    EXPECT_EQ(grid.find(100, 200), t);
    EXPECT_NE(grid.find(101, 201), nullptr); // same block of 8 x 8
    EXPECT_EQ(grid.find(108, 200), nullptr); // the next block
    EXPECT_EQ(grid.blocks_made(), 1u);
    for (auto [x, y] : {std::pair{-1, 0}, std::pair{0, -1}, std::pair{256, 0}, std::pair{0, 256}}) {
        EXPECT_EQ(grid.tile_at(x, y), nullptr);
        EXPECT_EQ(grid.find(x, y), nullptr);
    }
    EXPECT_EQ(grid.blocks_made(), 1u);

    // An edge block of a grid that is no multiple of 8 holds only cells inside.
    sparse_tile_table<int> table(10, 3);
    *table.at(9, 2) = 7;
    EXPECT_EQ(table.at(10, 2), nullptr);
    int made = 0, sum = 0;
    table.for_each([&](int& v) { ++made, sum += v; });
    EXPECT_EQ(made, sparse_block * sparse_block);
    EXPECT_EQ(sum, 7);
}

// The process-wide picture memory limit: buffers past it are not made (the
// making throws std::bad_alloc, counting nothing), pooled buffers count until
// their manager goes, blocks of tile records count while the grid lives, and
// the count returns to where it was.
TEST(Tiles, PictureMemoryLimitRefusesBuffersAndCountsBackToZero)
{
    const std::size_t before = picture_memory_used();
    const std::size_t old_limit = picture_memory_limit();
    EXPECT_GE(picture_memory_default_limit(), picture_memory_min);
    EXPECT_LE(picture_memory_default_limit(), picture_memory_max_default);
    {
        c_paint paint;
        auto grid = paint.make_tiles(0, 8, 8);
        grid->tile_at(0, 0); // its block of records counts too
        const std::size_t with_records = picture_memory_used();
        EXPECT_GT(with_records, before);
        set_picture_memory_limit(with_records + 10 * std::size_t(rgba8_tile_bytes));
        int made = 0;
        bool refused = false;
        for (int i = 0; i < 64 && !refused; ++i) {
            try {
                grid->tile_at(i % 8, i / 8)->alloc();
                ++made;
            } catch (const std::bad_alloc&) {
                refused = true;
            }
        }
        EXPECT_TRUE(refused);
        EXPECT_EQ(made, 10);
        EXPECT_EQ(picture_memory_used(), with_records + 10 * std::size_t(rgba8_tile_bytes));
        // A pooled buffer is reused without counting again; a mask tile is refused
        // while the count stands at the limit.
        grid->tile_at(0, 0)->release();
        EXPECT_NO_THROW(grid->tile_at(7, 7)->alloc());
        c_tile mask(paint.sc_tile_mgr());
        EXPECT_THROW(mask.alloc(), std::bad_alloc);
        EXPECT_FALSE(mask.has_data());
        // So are a selection tile's pixels, and what was selected stays.
        {
            c_selection_mask selection(2, 1);
            set_picture_memory_limit(old_limit);
            selection.writable_row(0, 0)[0] = 255; // the block of records and one tile's pixels
            set_picture_memory_limit(picture_memory_used());
            EXPECT_THROW(selection.writable_row(tile_size, 0), std::bad_alloc);
            EXPECT_EQ(selection.at(0, 0), 255);
            EXPECT_EQ(selection.pixel_tiles(), 1u);
        }
        grid.reset();
        EXPECT_EQ(picture_memory_used(), before + 10 * std::size_t(rgba8_tile_bytes)); // records gone, buffers pooled
    }
    EXPECT_EQ(picture_memory_used(), before);
    set_picture_memory_limit(old_limit);
}
