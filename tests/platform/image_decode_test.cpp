// The PNG decoder against crafted files: a chunk that declares more bytes than
// the file holds is refused before libpng allocates its length.
#include "platform/image_decode.h"

#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

void put_u32(std::string& s, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(char((v >> shift) & 0xFF));
}

// Signature and the IHDR of a 1 x 1 RGB picture, with its CRC.
std::string png_head()
{
    std::string s("\x89PNG\r\n\x1a\n", 8);
    put_u32(s, 13);
    s += "IHDR";
    put_u32(s, 1);
    put_u32(s, 1);
    s += std::string("\x08\x02\x00\x00\x00", 5);
    put_u32(s, 0x907753DE);
    return s;
}

long peak_rss_kb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace

// 261 bytes: a text chunk that declares 0x50000000 bytes (1.3 GB) and holds 220.
// libpng takes the oversize chunk for a benign fault and used to allocate and
// zero the declared length before finding the file short.
TEST(PngDecoder, ChunkLongerThanTheFileIsRefusedWithoutAllocatingIt)
{
    for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT", "IDAT"}) {
        std::string png = png_head();
        put_u32(png, 0x50000000);
        png += type;
        png += std::string(220, 'x');
        ASSERT_EQ(png.size(), 261u);
        const long before = peak_rss_kb();
        const auto img = zk::sys::decode_png(reinterpret_cast<const uint8_t*>(png.data()), png.size());
        EXPECT_TRUE(img.empty()) << type;
        EXPECT_LT(peak_rss_kb() - before, 64 * 1024) << type << ": the declared length was allocated";
    }
}

TEST(PngDecoder, ChunksThatFitStillDecode)
{
    // The same head with a well-formed IDAT (one filter byte and one BGR pixel) and IEND.
    std::string png = png_head();
    const std::string idat("\x78\x9c\x63\x60\x60\xf8\x0f\x00\x01\x03\x01\x00", 12); // zlib of 00 00 00 ff
    put_u32(png, uint32_t(idat.size()));
    png += "IDAT" + idat;
    put_u32(png, 0x0889c2ec);
    put_u32(png, 0);
    png += "IEND";
    put_u32(png, 0xAE426082);
    const auto img = zk::sys::decode_png(reinterpret_cast<const uint8_t*>(png.data()), png.size());
    ASSERT_EQ(img.width, 1);
    ASSERT_EQ(img.height, 1);
    EXPECT_EQ(img.bgr, (std::vector<uint8_t>{0xff, 0x00, 0x00})); // red 0, green 0, blue 255
    // Cut inside the IDAT data: refused as before.
    EXPECT_TRUE(zk::sys::decode_png(reinterpret_cast<const uint8_t*>(png.data()), png.size() - 20).empty());
}
