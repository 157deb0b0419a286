/*
 * Tests zk::parse_cursor_file on the cursor files in the sources, on a hand-built 2 x 2 cursor, on
 * damaged copies of it and on crafted PNG payloads. It then checks that the app loads tool cursors
 * and icons from the program folder and falls back when a file is missing, damaged or a PNG bomb.
 * tiny_cursor lays out the CUR format by hand: a 6-byte header, one 16-byte entry with size,
 * hotspot, image length and offset 22, then a bitmap header, a palette, colour rows and mask rows.
 * Each damaged case patches bytes of that layout at known offsets. The memory checks compare the
 * peak resident size before and after loading.
 */
#include <QDir>
#include <QFile>

#include "app_fixture.h"
#include "app/view/cmd_menu.h"
#include "framework/cursor.h"
#include "png_bomb.h"

namespace {

const char* const cursor_names[] = {"brush.cur", "erase.cur",  "selbrush.cur", "selerase.cur",
                                    "hand.cur",  "rotate.cur", "spuit.cur"};

std::string project_cursor(const char* name)
{
    return zk_test::read_bytes(QString(ZK_SOURCE_DIR) + "/resources/files/cursor/" + name);
}

// Writes v as two little-endian bytes starting at at, the byte order of the CUR fields.
void put16(std::string& b, size_t at, int v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}

TEST(CursorFile, TheProjectsCursorsParse)
{
    for (const char* name : cursor_names) {
        const std::string bytes = project_cursor(name);
        ASSERT_FALSE(bytes.empty()) << name;
        const auto c = zk::parse_cursor_file(bytes);
        ASSERT_TRUE(c.has_value()) << name;
        EXPECT_EQ(c->image.size(), QSize(32, 32)) << name;
        // Line art on a clear ground: both kinds of pixel occur.
        int clear = 0, drawn = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                (qAlpha(c->image.pixel(x, y)) == 0 ? clear : drawn)++;
        EXPECT_GT(clear, 0) << name;
        EXPECT_GT(drawn, 0) << name;
    }
    const auto spuit = zk::parse_cursor_file(project_cursor("spuit.cur"));
    EXPECT_EQ(spuit->hotspot, QPoint(1, 30));
    const auto hand = zk::parse_cursor_file(project_cursor("hand.cur"));
    EXPECT_EQ(hand->hotspot, QPoint(15, 15));
}

// A 2 x 2 cursor with a 1-bit colour table: pixel (0, 0) black, (1, 0) white,
// the lower row masked out; hotspot (1, 0).
std::string tiny_cursor()
{
    std::string img;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            img += char((v >> (8 * i)) & 0xFF);
    };
    auto u16 = [&](uint32_t v) {
        for (int i = 0; i < 2; ++i)
            img += char((v >> (8 * i)) & 0xFF);
    };
    // Bitmap header: size 40, width 2, height 4 because the colour and mask images are stacked,
    // one plane, 1 bit per pixel, no compression, two palette entries.
    u32(40);
    u32(2);
    u32(4);
    u16(1);
    u16(1);
    u32(0);
    u32(0);
    u32(0);
    u32(0);
    u32(2);
    u32(0);
    u32(0x000000);
    u32(0xFFFFFF); // palette: black, white
    u32(0x00000000);
    // Rows are padded to 4 bytes and stored bottom-up; the top bits of 0x40 are 0 then 1, so pixel
    // (0, 0) takes palette entry 0, black, and (1, 0) takes entry 1, white.
    u32(0x00000040); // colour rows, bottom-up: row 1, row 0 (0 1)
    u32(0x000000C0);
    // A set mask bit hides a pixel: 0xC0 covers both pixels of row 1, and 0 leaves row 0 shown.
    u32(0x00000000); // mask rows, bottom-up: row 1 hidden, row 0 shown
    std::string f;
    // Reserved 0, type 2 for a cursor, one image; then entry width 2, height 2, no colour count,
    // reserved byte.
    f += std::string("\0\0\2\0\1\0", 6);
    f += char(2);
    f += char(2);
    f += char(0);
    f += char(0);
    f += std::string("\1\0\0\0", 4); // hotspot (1, 0)
    // The image starts at 22, just after the 6-byte header and the 16-byte entry.
    const uint32_t size = uint32_t(img.size()), offset = 22;
    for (int i = 0; i < 4; ++i)
        f += char((size >> (8 * i)) & 0xFF);
    for (int i = 0; i < 4; ++i)
        f += char((offset >> (8 * i)) & 0xFF);
    return f + img;
}

TEST(CursorFile, PaletteBitmapWithMask)
{
    const auto c = zk::parse_cursor_file(tiny_cursor());
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->hotspot, QPoint(1, 0));
    EXPECT_EQ(c->image.pixel(0, 0), qRgba(0, 0, 0, 255));
    EXPECT_EQ(c->image.pixel(1, 0), qRgba(255, 255, 255, 255));
    EXPECT_EQ(qAlpha(c->image.pixel(0, 1)), 0);
}

TEST(CursorFile, DamagedFilesGiveNoCursor)
{
    const std::string good = tiny_cursor();
    std::vector<std::pair<const char*, std::string>> bad;
    bad.emplace_back("empty", std::string());
    bad.emplace_back("truncated header", good.substr(0, 10));
    bad.emplace_back("truncated image", good.substr(0, good.size() - 3));
    std::string b = good;
    // Type 1 marks an icon.
    put16(b, 2, 1);
    bad.emplace_back("an icon, not a cursor", b);
    b = good;
    // A hotspot x of 2 lies outside a 2-pixel width.
    put16(b, 10, 2);
    bad.emplace_back("hotspot outside", b);
    b = good;
    // Byte 18 is the low byte of the image offset; 240 lies beyond the end of the file.
    b[18] = char(0xF0); // offset far past the end
    bad.emplace_back("offset outside", b);
    b = good;
    b[22 + 4] = char(0x10);
    // Bytes 26 and 27 hold the bitmap width, little-endian 0x2710.
    b[22 + 5] = char(0x27); // width 10000
    bad.emplace_back("huge width", b);
    b = good;
    b[22 + 14] = 7; // 7 bits per pixel
    bad.emplace_back("odd depth", b);
    b = good;
    b[22 + 8] = 3; // odd doubled height
    bad.emplace_back("odd height", b);
    for (const auto& [what, bytes] : bad)
        EXPECT_FALSE(zk::parse_cursor_file(bytes).has_value()) << what;
}

// A cursor file whose picture is a crafted PNG: no cursor, and no memory spent on it.
TEST(CursorFile, PngBombsGiveNoCursorAndCostNothing)
{
    for (const std::string& payload : {zk_test::png_chunk_bomb(), zk_test::png_size_bomb()}) {
        std::string cur("\0\0\2\0\1\0", 6);
        cur += std::string("\x20\x20\0\0\1\0\1\0", 8); // 32 x 32, hotspot (1, 1)
        // Only two size bytes are filled in, so this assumes each payload is under 64 KiB; the
        // image offset is 22.
        cur += {char(payload.size() & 0xFF), char(payload.size() >> 8), 0, 0, 22, 0, 0, 0};
        cur += payload;
        const long before = zk_test::peak_rss_kb();
        EXPECT_FALSE(zk::parse_cursor_file(cur).has_value());
        // Parsing may raise the peak by less than 32 MiB.
        EXPECT_LT(zk_test::peak_rss_kb() - before, 32 * 1024);
    }
}

// Icons too: a bomb under an icon's name gives no icon and costs nothing.
TEST_F(AppTest, IconBombsGiveNoIcon)
{
    QDir().mkpath(path("icon/cmd"));
    zk_test::write_bytes(path("icon/layer_visible1.bmp"), zk_test::png_chunk_bomb());
    zk_test::write_bytes(path("icon/cmd/undo.png"), zk_test::png_size_bomb());
    const long before = zk_test::peak_rss_kb();
    c_app& a = make_app();
    EXPECT_TRUE(a.layer_icons[c_app::icon_visible].isNull());
    EXPECT_TRUE(cmd_icon(0x8301).isNull());
    // The whole app build is measured here, hence the 64 MiB allowance.
    EXPECT_LT(zk_test::peak_rss_kb() - before, 64 * 1024);
}

TEST_F(AppTest, ToolCursorsComeFromTheFilesBesideTheProgram)
{
    // rotate.cur is left out and hand.cur is written damaged, as the first 30 bytes of
    // tiny_cursor, so both fall back to Qt shapes.
    for (const char* name : cursor_names)
        if (std::string(name) != "rotate.cur" && std::string(name) != "hand.cur")
            zk_test::write_bytes(path(QString("cursor/") + name), project_cursor(name));
    zk_test::write_bytes(path("cursor/hand.cur"), tiny_cursor().substr(0, 30)); // damaged
    c_app& a = make_app();
    EXPECT_TRUE(a.tool_cursor_loaded(tool_id::brush));
    EXPECT_EQ(a.tool_cursor(tool_id::brush).shape(), Qt::BitmapCursor);
    EXPECT_EQ(a.tool_cursor(tool_id::spuit).hotSpot(), QPoint(1, 30));
    EXPECT_FALSE(a.tool_cursor_loaded(tool_id::rotate)) << "missing";
    EXPECT_EQ(a.tool_cursor(tool_id::rotate).shape(), Qt::SizeAllCursor);
    EXPECT_FALSE(a.tool_cursor_loaded(tool_id::hand)) << "damaged";
    EXPECT_EQ(a.tool_cursor(tool_id::hand).shape(), Qt::OpenHandCursor);
    // A tool id with no cursor gives the arrow.
    EXPECT_EQ(a.tool_cursor(42).shape(), Qt::ArrowCursor);
}

} // namespace
