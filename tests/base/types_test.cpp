/*
 * Checks the small value types (distances, packed colours and pairs, rectangles), the keyboard
 * modifier tracker and the bitmap layout, including its spare row, clipped fills and
 * margin-shifted views.
 */
#include "base/types.h"
#include "base/bitmap.h"

#include <gtest/gtest.h>

TEST(ValueTypes, DistancePackingAndRect)
{
    EXPECT_DOUBLE_EQ(point_distance(0, 0, 3, 4), 5.0);
    // The first component goes into the lowest byte, so (1, 2, 3) packs to 0x030201.
    EXPECT_EQ(rgb24(1, 2, 3).packed(), 0x030201u);
    EXPECT_EQ(rgb24::from_packed(0x030201u), rgb24(1, 2, 3));
    // The first value fills the low 32 bits and -1 fills the high 32 bits with ones.
    EXPECT_EQ(zk::pack_pair(1, -1), 0xFFFFFFFF00000001ull);
    zk::TRect r(1, 2, 5, 7);
    r.offset(10, 20);
    // offset moves both corners, and width is right minus left: 15 - 11 = 4.
    EXPECT_EQ(r, zk::TRect(11, 22, 15, 27));
    EXPECT_EQ(r.width(), 4);
}

TEST(KeyState, ModifiersAndTrackedKeys)
{
    zk::key_state k;
    // Shift follows the flag passed with each key event, whatever the key code is.
    k.on_key_down(zk::key_state::other, true, false, false); // Shift pressed
    EXPECT_TRUE(k.shift);
    k.on_key_down(zk::key_state::other, false, false, false); // another key: keeps shift
    EXPECT_TRUE(k.shift);
    k.on_key_up(zk::key_state::other, true, false, false); // released while Shift still held
    EXPECT_TRUE(k.shift);
    k.on_key_up(zk::key_state::other, false, false, false);
    EXPECT_FALSE(k.shift);

    k.on_key_down(zk::key_state::space, false, false, false);
    k.on_key_down(zk::key_state::convert, false, true, false);
    EXPECT_TRUE(k.space_key);
    // matches needs exactly the held keys: leaving one out fails, naming one not held fails, and
    // an empty pattern matches only when nothing is held.
    EXPECT_TRUE(k.matches("ctrl space henkan_"));
    EXPECT_FALSE(k.matches("ctrl space"));
    k.on_key_up(zk::key_state::space, false, true, false);
    EXPECT_FALSE(k.space_key);
    EXPECT_TRUE(k.convert_key);
    k.clear();
    EXPECT_TRUE(k.matches(""));
    k.on_key_down(zk::key_state::other, true, false, false);
    EXPECT_TRUE(k.matches("shift"));
    EXPECT_FALSE(k.matches("shift katakana"));
}

TEST(Bitmap, LayoutSpareRowAndClippedFill)
{
    zk::c_bitmap<uint8_t> bm(5, 3);
    // data starts one row (stride 5) into buffer, leaving a spare row before the image; pixel(2,
    // 1) is 1 * 5 + 2 = 7 bytes on.
    EXPECT_EQ(bm.data, bm.buffer + 5);
    EXPECT_EQ(bm.stride, 5);
    EXPECT_EQ(bm.pixel(2, 1), bm.data + 7);
    // Four 9s in the whole 20-byte buffer show that nothing landed in the spare row or outside the
    // clipped 2 by 2 area.
    bm.fill_rect(-2, 1, 4, 10, 9); // clipped to x 0..1, y 1..2
    int nine = 0;
    for (int i = 0; i < 20; ++i)
        nine += bm.buffer[i] == 9;
    EXPECT_EQ(nine, 4);
    EXPECT_EQ(*bm.pixel(1, 2), 9);
    EXPECT_EQ(*bm.pixel(2, 2), 0);
    // A zero width writes nothing.
    bm.fill_rect(4, 0, 0, 3, 1); // empty
    EXPECT_EQ(*bm.pixel(4, 0), 0);

    zk::c_bitmap<uint32_t> wide(0, 4);
    EXPECT_EQ(wide.width, 0);
    EXPECT_THROW(zk::c_bitmap<uint32_t>(1 << 30, 1 << 30), zk::zk_bad_alloc);
}

TEST(Bitmap, ShiftedViewReachesTheMargin)
{
    std::unique_ptr<zk::c_bitmap_shift<zk::paper_alpha_t>> v(
        zk::c_bitmap_shift<zk::paper_alpha_t>::create(64, 64, 1, 1));
    // Margins of 1 on each side make the backing bitmap 66 wide. View (-1, -1) is the backing
    // bitmap's first data pixel, so view (63, 63) is backing (64, 64).
    EXPECT_EQ(v->bitmap->width, 66);
    EXPECT_EQ(v->width, 64);
    EXPECT_EQ(v->pixel(-1, -1), v->bitmap->data);
    *v->pixel(63, 63) = 7;
    EXPECT_EQ(*v->bitmap->pixel(64, 64), 7);
    // clear also zeroes the margin pixels the view reaches.
    v->clear();
    EXPECT_EQ(*v->bitmap->pixel(64, 64), 0);
}
