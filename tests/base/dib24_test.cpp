/*
 * Tests the 24- and 32-bit bitmap classes: padded row stride, bottom-up row order, 16-byte aligned
 * pixel memory, fill's reversed channel order, refused sizes that leave an empty object, clipped
 * rectangle copies, and a QImage view over the same memory.
 */
#include "base/dib24.h"

#include <vector>

#include <gtest/gtest.h>

TEST(Dib24, StrideAndBottomUpAddressing)
{
    // Rows are width * 3 bytes rounded up to a multiple of 4: width 1 gives 4, 3 gives 9 rounded
    // to 12, 5 gives 15 rounded to 16.
    for (auto [w, stride] : {std::pair{1, 4}, {3, 12}, {4, 12}, {5, 16}}) {
        zk::c_dib24 d;
        ASSERT_TRUE(d.create(w, 2));
        EXPECT_EQ(d.stride(), stride) << w;
    }
    zk::c_dib24 d;
    ASSERT_TRUE(d.create(3, 4));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d.bits()) % 16, 0u);
    // Row 0 is the top and is stored last: with stride 12 and 4 rows it starts at offset 36.
    EXPECT_EQ(d.pixel(0, 0), d.bits() + 12 * 3);
    EXPECT_EQ(d.bits()[0], 0);
    d.fill(10, 20, 30);
    // fill's first argument lands in byte 2 and its third in byte 0.
    EXPECT_EQ(d.pixel(2, 3)[0], 30);
    EXPECT_EQ(d.pixel(2, 3)[2], 10);
    EXPECT_EQ(d.header()->width, 3);
    EXPECT_EQ(d.header()->bit_count, 24);
}

TEST(Dib24, CreateRefusesBadSizes)
{
    zk::c_dib24 d;
    for (auto [w, h] : {std::pair{0, 5},
                        {5, -1},
                        {zk::c_dib24::max_side + 1, 1},
                        {1, zk::c_dib24::max_side + 1},
                        {1 << 30, 1 << 30}}) {
        EXPECT_FALSE(d.create(w, h));
        EXPECT_EQ(d.width(), 0);
        EXPECT_EQ(d.height(), 0);
        EXPECT_EQ(d.bits(), nullptr);
    }
    EXPECT_TRUE(d.create(zk::c_dib24::max_side, 1));
    EXPECT_TRUE(d.create(16384 + 3, 1)); // a display image of the widest picture
}

TEST(Dib24, CopyRectClipsToTheSmallerImage)
{
    zk::c_dib24 big, small;
    big.create(10, 10);
    small.create(4, 3);
    big.fill(1, 2, 3);
    // The origin (-2, 1) is in the destination, so row 0 of the small image stays zero, while the
    // negative x and the 100 x 100 size are clipped to it.
    zk::c_dib24_base::copy_rect(&small, &big, -2, 1, 100, 100);
    EXPECT_EQ(small.pixel(0, 0)[0], 0);
    EXPECT_EQ(small.pixel(0, 1)[0], 3);
    EXPECT_EQ(small.pixel(3, 2)[2], 1);
    zk::c_dib24_base::copy_rect(&small, &big, 5, 0, 3, 3); // entirely right of the small image
}

TEST(Dib24, ImageViewSharesMemory)
{
    zk::c_dib24 d;
    d.create(2, 2);
    d.pixel(0, 0)[2] = 255; // red at the top-left
    QImage img = d.image_view();
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.constBits(), d.bits());
    // The view keeps the stored row order, so its row 0 is the bitmap's bottom row.
    EXPECT_EQ(img.pixelColor(0, 1).red(), 255); // upside down
}

TEST(Dib32, FourBytesPerPixelBottomUp)
{
    zk::c_dib32 d;
    ASSERT_TRUE(d.create(3, 2));
    EXPECT_EQ(d.stride(), 12);
    EXPECT_EQ(d.header()->bit_count, 32);
    EXPECT_EQ(d.header()->height, 2);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d.bits()) % 16, 0u);
    EXPECT_EQ(d.pixel(0, 0), d.bits() + 12); // the top row is the last in memory
    EXPECT_EQ(d.pixel(2, 1), d.bits() + 8);
    EXPECT_EQ(d.bits()[0], 0);
    d.fill(1, 2, 3, 4);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(std::vector<int>(d.bits() + 4 * i, d.bits() + 4 * i + 4), (std::vector<int>{3, 2, 1, 4}));
    for (auto [w, h] : {std::pair{0, 1}, {1, -2}, {zk::c_dib32::max_side + 1, 1}}) {
        EXPECT_FALSE(d.create(w, h));
        EXPECT_EQ(d.width(), 0);
        EXPECT_EQ(d.bits(), nullptr);
    }
}
