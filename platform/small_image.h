#pragma once
// Small images the programs show as they are, alpha kept: cursor pictures and
// icons. They come from files anyone may replace, so they are read as bounded as
// the brush tips: only PNG and BMP (told by their content, whatever the file's
// name), PNG chunks checked against the file before the reader sees them, the
// size from the header checked before any pixel memory is taken, and Qt's image
// reader held to an allocation limit a little above what the largest allowed
// image needs. Anything else gives a null image.
#include <QByteArray>
#include <QImage>
#include <QString>

namespace zk::sys {

// Larger files are not small images.
inline constexpr qint64 max_small_image_file_bytes = 1 << 20;
// The largest side of an icon.
inline constexpr int max_icon_side = 512;

QImage read_small_image(const QByteArray& bytes, int max_side);
// The file at path; null when it is missing, too large or not a sound image.
QImage read_small_image_file(const QString& path, int max_side);
inline QImage read_icon_file(const QString& path) { return read_small_image_file(path, max_icon_side); }

} // namespace zk::sys
