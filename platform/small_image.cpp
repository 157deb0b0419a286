/*
 * Reads small PNG and BMP images from bytes or a file into a QImage, null whenever a bound fails.
 * The file reader checks for a regular file under the byte cap and passes the bytes on.
 * read_small_image picks the format from the leading signature, screens PNG chunks, and runs Qt's
 * reader with that format fixed, an allocation limit and a header size check before any pixels are
 * decoded.
 */
#include "platform/small_image.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include "platform/image_decode.h"

namespace zk::sys {

namespace {
// Qt's reader counts its limit in whole megabytes; room for a 32-bit image and
// one converted copy of it.
int allocation_limit_mb(int max_side)
{
    // For max_icon_side 512: 512 * 512 * 4 * 2 is 2 MB exactly, so the limit is 2; a side of 1
    // gives 8 bytes, rounded up to 1.
    const qint64 bytes = qint64(max_side) * max_side * 4 * 2;
    return int(std::max<qint64>(1, (bytes + (1 << 20) - 1) >> 20));
}
} // namespace

QImage read_small_image(const QByteArray& bytes, int max_side)
{
    if (bytes.size() > max_small_image_file_bytes || max_side < 1)
        return QImage();
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    const size_t size = size_t(bytes.size());
    const char* format = nullptr;
    if (bytes.startsWith("\x89PNG\r\n\x1a\n")) {
        if (!png_chunks_fit(data, size))
            return QImage();
        format = "png";
    } else if (bytes.startsWith("BM")) {
        format = "bmp";
    } else {
        return QImage();
    }
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return QImage();
    QImageReader reader(&buffer, format);
    // The signature alone chose the format, so the reader may not switch to another decoder.
    reader.setDecideFormatFromContent(false);
    reader.setAllocationLimit(allocation_limit_mb(max_side));
    const QSize header = reader.size();
    // A top-down BMP reports a negative height; a header without a size is refused.
    if (header.width() <= 0 || header.width() > max_side || header.height() == 0 ||
        std::abs(header.height()) > max_side)
        return QImage();
    QImage img;
    if (!reader.read(&img) || img.isNull() || img.width() > max_side || img.height() > max_side)
        return QImage();
    return img;
}

QImage read_small_image_file(const QString& path, int max_side)
{
    QFile f(path);
    if (!QFileInfo(path).isFile() || f.size() > max_small_image_file_bytes || !f.open(QIODevice::ReadOnly))
        return QImage();
    // One byte past the cap lets read_small_image refuse a file that grew after its size was
    // checked.
    const QByteArray bytes = f.read(max_small_image_file_bytes + 1);
    return read_small_image(bytes, max_side);
}

} // namespace zk::sys
