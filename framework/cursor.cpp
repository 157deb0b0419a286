/*
 * Reads a cursor file's first directory entry, finds that entry's image bytes, and decodes them
 * into an ARGB32 image paired with its hotspot, then builds a QCursor from the result. The image
 * is either a PNG or an uncompressed bottom-up bitmap followed by a 1-bit mask. le_reader checks
 * the bounds of every header field it reads. decode_bitmap checks that the palette, colour rows
 * and mask all lie inside the data before it reads any pixel. load_cursor_file limits and reads
 * the file, and parse_cursor_file checks the directory, image size and hotspot.
 */
#include "framework/cursor.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <cstdint>

#include "platform/small_image.h"

namespace zk {

namespace {

// Little-endian reads inside the bytes; false when the field lies outside.
class le_reader {
public:
    explicit le_reader(std::string_view b) : m_b(b) {}
    bool u16(size_t at, uint32_t& v) const
    {
        // The check is split into two comparisons so that at + 2 is never computed and cannot
        // wrap; an offset equal to the size fails because 0 bytes remain.
        if (at > m_b.size() || m_b.size() - at < 2)
            return false;
        v = byte(at) | (byte(at + 1) << 8);
        return true;
    }
    bool u32(size_t at, uint32_t& v) const
    {
        if (at > m_b.size() || m_b.size() - at < 4)
            return false;
        // The top byte is widened to uint32_t before the shift, so a value of 0x80 or more lands
        // in bit 31 without going through a signed int.
        v = byte(at) | (byte(at + 1) << 8) | (byte(at + 2) << 16) | (uint32_t(byte(at + 3)) << 24);
        return true;
    }
    uint32_t byte(size_t at) const { return uint8_t(m_b[at]); }

private:
    std::string_view m_b;
};

constexpr uint32_t cursor_type = 2;
constexpr size_t dir_header_size = 6;
constexpr size_t dir_entry_size = 16;
constexpr uint32_t bitmap_info_min = 40;

std::optional<QImage> decode_bitmap(std::string_view d)
{
    const le_reader r(d);
    // These are the standard bitmap info header offsets: width at 4, doubled height at 8, planes
    // at 12, bits per pixel at 14, compression at 16 and used colours at 32.
    uint32_t header = 0, w = 0, h2 = 0, planes = 0, bpp = 0, compression = 0, used = 0;
    if (!r.u32(0, header) || header < bitmap_info_min || !r.u32(4, w) || !r.u32(8, h2) || !r.u16(12, planes) ||
        !r.u16(14, bpp) || !r.u32(16, compression) || !r.u32(32, used))
        return std::nullopt;
    // The height counts the colour rows and the mask rows; a negative (top-down)
    // or odd height is not a cursor bitmap.
    if (int32_t(w) <= 0 || int32_t(h2) <= 0 || h2 % 2 != 0 || compression != 0 || planes != 1)
        return std::nullopt;
    const uint32_t h = h2 / 2;
    if (w > uint32_t(max_cursor_side) || h > uint32_t(max_cursor_side))
        return std::nullopt;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
        return std::nullopt;
    uint32_t palette_count = 0;
    if (bpp <= 8) {
        // A used count of 0 means the full table. For example, bpp 4 gives 16 entries of 4 bytes
        // each (blue, green, red, unused), so pixels_at is header + 64.
        const uint32_t full = 1u << bpp;
        palette_count = used == 0 ? full : used;
        if (palette_count > full)
            return std::nullopt;
    }
    const size_t palette_at = header;
    const size_t pixels_at = palette_at + size_t(palette_count) * 4;
    // Rows are padded to whole 32-bit words. For example, w 20 at 24 bpp gives (480 + 31) / 32 * 4
    // = 60 bytes, and the mask row for w 20 is 4 bytes.
    const size_t stride = (size_t(w) * bpp + 31) / 32 * 4;
    const size_t mask_stride = (size_t(w) + 31) / 32 * 4;
    const size_t mask_at = pixels_at + stride * h;
    // The mask ends last, so this one check covers the palette, colour rows and mask; every u8
    // read below stays inside d.
    if (mask_at > d.size() || d.size() - mask_at < mask_stride * h)
        return std::nullopt;

    auto u8 = [&](size_t at) { return uint8_t(d[at]); };
    QImage img(int(w), int(h), QImage::Format_ARGB32);
    bool any_alpha = false;
    for (uint32_t y = 0; y < h; ++y) {
        const size_t row = pixels_at + size_t(h - 1 - y) * stride;
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t b = 0, g = 0, rr = 0, a = 255;
            if (bpp <= 8) {
                const size_t bit = size_t(x) * bpp;
                // Pixels are packed from the high bits down. For example, bpp 4 and x 3 give bit
                // 12, which reads byte 1 shifted by 0, the low nibble.
                const uint32_t index = (u8(row + bit / 8) >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                // An index past a shortened palette rejects the whole image rather than reading
                // beyond the table.
                if (index >= palette_count)
                    return std::nullopt;
                const size_t p = palette_at + size_t(index) * 4;
                b = u8(p);
                g = u8(p + 1);
                rr = u8(p + 2);
            } else {
                const size_t p = row + size_t(x) * (bpp / 8);
                b = u8(p);
                g = u8(p + 1);
                rr = u8(p + 2);
                if (bpp == 32) {
                    a = u8(p + 3);
                    any_alpha = any_alpha || a != 0;
                }
            }
            img.setPixel(int(x), int(y), qRgba(int(rr), int(g), int(b), int(a)));
        }
    }
    // Without an alpha channel (or with one that is all zero) the mask says which
    // pixels are transparent.
    if (bpp != 32 || !any_alpha) {
        for (uint32_t y = 0; y < h; ++y) {
            const size_t row = mask_at + size_t(h - 1 - y) * mask_stride;
            for (uint32_t x = 0; x < w; ++x) {
                // A mask bit of 1 makes the pixel fully transparent; any other pixel gets alpha
                // 255, including a 32-bit pixel whose alpha was 0.
                const bool transparent = (u8(row + x / 8) >> (7 - x % 8)) & 1;
                const QRgb c = img.pixel(int(x), int(y));
                img.setPixel(int(x), int(y),
                             transparent ? qRgba(0, 0, 0, 0) : qRgba(qRed(c), qGreen(c), qBlue(c), 255));
            }
        }
    }
    return img;
}

} // namespace

std::optional<cursor_image> parse_cursor_file(std::string_view bytes)
{
    const le_reader r(bytes);
    uint32_t reserved = 1, type = 0, count = 0;
    if (!r.u16(0, reserved) || !r.u16(2, type) || !r.u16(4, count) || reserved != 0 || type != cursor_type ||
        count == 0)
        return std::nullopt;
    const size_t e = dir_header_size;
    uint32_t hot_x = 0, hot_y = 0, size = 0, offset = 0;
    // In a cursor entry, the two 16-bit fields at +4 and +6 carry the hotspot.
    if (!r.u16(e + 4, hot_x) || !r.u16(e + 6, hot_y) || !r.u32(e + 8, size) || !r.u32(e + 12, offset))
        return std::nullopt;
    if (offset > bytes.size() || bytes.size() - offset < size)
        return std::nullopt;
    const std::string_view data = bytes.substr(offset, size);

    std::optional<QImage> img;
    static constexpr std::string_view png_signature("\x89PNG\r\n\x1a\n", 8);
    // Data that begins with the PNG signature is decoded as PNG; anything else goes to
    // decode_bitmap.
    if (data.substr(0, png_signature.size()) == png_signature) {
        const QImage png = sys::read_small_image(QByteArray(data.data(), qsizetype(data.size())), max_cursor_side);
        if (!png.isNull())
            img = png.convertToFormat(QImage::Format_ARGB32);
    } else {
        img = decode_bitmap(data);
    }
    // The size is checked again here because the PNG path does not pass through decode_bitmap's
    // limits.
    if (!img || img->isNull() || img->width() > max_cursor_side || img->height() > max_cursor_side)
        return std::nullopt;
    // The hotspot must be a pixel of the image; for a 32×32 image, 0 to 31 are accepted on each
    // axis.
    if (int(hot_x) >= img->width() || int(hot_y) >= img->height())
        return std::nullopt;
    return cursor_image{*img, QPoint(int(hot_x), int(hot_y))};
}

std::optional<QCursor> load_cursor_file(const QString& path)
{
    // QPixmap needs a QGuiApplication, so a console-only QCoreApplication gets no cursor.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return std::nullopt;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > max_cursor_file_size)
        return std::nullopt;
    // Reading one byte past the limit catches a file that grew after the size check.
    const QByteArray bytes = f.read(max_cursor_file_size + 1);
    if (bytes.size() > max_cursor_file_size)
        return std::nullopt;
    const auto c = parse_cursor_file(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!c)
        return std::nullopt;
    return QCursor(QPixmap::fromImage(c->image), c->hotspot.x(), c->hotspot.y());
}

} // namespace zk
