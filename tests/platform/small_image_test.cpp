// Cursor and icon pictures: alpha kept, crafted files refused before they cost
// memory, whatever name the file has.
#include "platform/small_image.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "png_bomb.h"

namespace {

// The picture encoded in the given Qt format into memory: the file bytes a reader would receive.
QByteArray encoded(const QImage& img, const char* format)
{
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    img.save(&b, format);
    return bytes;
}

// Copies the crafted bytes, embedded zeros included, since the length is passed explicitly.
QByteArray bytes_of(const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); }

} // namespace

TEST(SmallImage, CraftedFilesAreRefusedWithoutTheirCost)
{
    QByteArray huge_bmp = encoded(QImage(2, 2, QImage::Format_RGB888), "bmp");
    // A BMP holds its width at byte 18 and its height at byte 22, little-endian; setting the low
    // two bytes declares 16000 x 16000 over the pixel data of a 2 x 2 picture.
    huge_bmp[18] = char(0x80); // width 0x3E80 = 16000
    huge_bmp[19] = char(0x3E);
    huge_bmp[22] = char(0x80); // height 16000
    huge_bmp[23] = char(0x3E);
    // Every case must come back null: two crafted PNGs, the huge BMP, a tiny GIF, no bytes at all,
    // and a file one byte over the size limit.
    const std::pair<const char*, QByteArray> cases[] = {
        {"chunk bomb", bytes_of(zk_test::png_chunk_bomb())},
        {"size bomb", bytes_of(zk_test::png_size_bomb())},
        {"huge bmp", huge_bmp},
        {"gif", QByteArray("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14)},
        {"empty", QByteArray()},
        {"one byte past the file limit", QByteArray(zk::sys::max_small_image_file_bytes + 1, 'B')},
    };
    for (const auto& [what, bytes] : cases) {
        // Peak resident size only grows, so a rise under 32 MB shows that no declared size was
        // allocated; 16000 x 16000 RGBA alone would be about 1 GB.
        const long before = zk_test::peak_rss_kb();
        EXPECT_TRUE(zk::sys::read_small_image(bytes, 256).isNull()) << what;
        EXPECT_LT(zk_test::peak_rss_kb() - before, 32 * 1024) << what << ": the declared size was allocated";
    }
}

TEST(SmallImage, SoundPicturesKeepTheirAlphaAndTheContentTellsTheFormat)
{
    QImage img(8, 6, QImage::Format_ARGB32);
    img.fill(qRgba(10, 20, 30, 255));
    img.setPixel(1, 2, qRgba(0, 0, 0, 0));
    // The second argument caps the size: 8 admits this 8-pixel-wide picture and 7 refuses it.
    const QImage png = zk::sys::read_small_image(encoded(img, "png"), 8);
    ASSERT_EQ(png.size(), QSize(8, 6));
    EXPECT_EQ(qAlpha(png.pixel(1, 2)), 0);
    EXPECT_EQ(png.pixel(0, 0), qRgba(10, 20, 30, 255));
    EXPECT_TRUE(zk::sys::read_small_image(encoded(img, "png"), 7).isNull()) << "wider than allowed";
    EXPECT_EQ(zk::sys::read_small_image(encoded(img.convertToFormat(QImage::Format_RGB888), "bmp"), 8).size(),
              QSize(8, 6));

    QTemporaryDir dir;
    // PNG bytes under a .bmp name still load, so the format comes from the content, not the file
    // name.
    const QString named_bmp = dir.filePath("layer_visible1.bmp"); // PNG content
    ASSERT_TRUE(img.save(named_bmp, "png"));
    EXPECT_EQ(zk::sys::read_icon_file(named_bmp).size(), QSize(8, 6));
    EXPECT_TRUE(zk::sys::read_icon_file(dir.filePath("missing.png")).isNull());
    // A folder path, like a missing file, gives a null image.
    EXPECT_TRUE(zk::sys::read_icon_file(dir.path()).isNull());
}
