#pragma once
// Cursor files (".cur"): an icon directory whose entries carry the hotspot, each
// pointing at a PNG image or a device-independent bitmap (1, 4, 8, 24 or 32 bits
// per pixel, bottom-up, colour rows followed by a 1-bit transparency mask). The
// first entry is used. Every size, count and offset is checked against the file;
// a file that fails any check gives no cursor, never a crash.
#include <QCursor>
#include <QImage>
#include <QPoint>
#include <QString>
#include <optional>
#include <string_view>

namespace zk {

struct cursor_image {
    QImage image; // ARGB32
    QPoint hotspot;
};

// Files larger than this are not cursors.
inline constexpr qint64 max_cursor_file_size = 1 << 20;
// Neither side of a cursor image may exceed this.
inline constexpr int max_cursor_side = 256;

// The image and hotspot of the first entry of a cursor file's bytes; none when
// the bytes are not a sound cursor file (the hotspot must lie inside the image).
std::optional<cursor_image> parse_cursor_file(std::string_view bytes);

// The cursor of the file at path; none when it is missing, too large or damaged,
// or when there is no GUI application to make a cursor with.
std::optional<QCursor> load_cursor_file(const QString& path);

} // namespace zk
