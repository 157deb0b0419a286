#pragma once
// The PSD writer: stores a picture as an 8-bit RGB layered document (version 1)
// with its layers, folders (section dividers), layer masks and a merged image
// taken from the display image. Every number in the file is big-endian; channel
// data is PackBits throughout.
//
// File layout, front to back (lengths marked * count the bytes after their own
// field and are filled in afterwards through psd_length_block):
//   header (26 bytes) | colour mode data: u32 0
//   | image resources*: 1005 resolution, [1006 alpha names], kept resources,
//     1024 layer state (current layer index, 0xFFFF for none)
//   | layer and mask*: layer info* (u16 count, records, channel data), u32 0
//   | merged image: compression 1, row tables of R G B [alphas], rows of the same.
// A layer record's channel lengths (compression word + row table + rows) are
// patched in as each channel's data is written.
//
// Limits the format imposes, refused rather than written wrong: a picture side
// above 30000 pixels and a layer count above 32767 (the count is read back as a
// signed 16-bit number); a name (layer, alpha channel, resource) longer than 255
// bytes is cut to at most 255 bytes at a UTF-8 character boundary.
//
// save_psd never lets an exception out: any failure abandons the temporary file,
// leaves an existing file at the path byte for byte as it was, and returns false.
#include <cstdint>
#include <string>

#include "base/bitmap.h"
#include "base/ptrvector.h"

namespace zk {
class c_stream;
class c_write_stream;
} // namespace zk
class c_pic;
class c_layer;

inline constexpr int psd_max_side = 30000;
inline constexpr int psd_max_layers = 32767;
inline constexpr int psd_max_name_bytes = 255;

// The number of leading bytes of a UTF-8 name that a counted field of at most
// max_bytes holds: all of it when it fits, else cut before the character that
// would be split.
size_t psd_name_length(const std::string& name, size_t max_bytes);

// Progress of a PSD save or load: a position (layers done) and a text (the layer
// at work). Nothing displays it; the notifications are hooks that do nothing.
struct psd_progress {
    int position = 0;
    std::string text;

    void set_position(int p)
    {
        position = p;
        notify();
    }
    void set_text(const std::string& t)
    {
        text = t;
        notify();
    }
    virtual void notify() {}
    virtual ~psd_progress() = default;
};

// A u32 length field over the bytes written during the block's life: opening
// writes a placeholder, closing seeks back and writes the number of bytes after
// the field, then returns to the end.
class psd_length_block {
public:
    explicit psd_length_block(zk::c_write_stream* stream);
    ~psd_length_block() noexcept(false);
    psd_length_block(const psd_length_block&) = delete;
    psd_length_block& operator=(const psd_length_block&) = delete;

private:
    zk::c_write_stream* m_stream;
    int64_t m_pos;
    int m_exceptions;
};

class c_psd_saver {
public:
    // One channel info written in a layer record, whose image data follows later.
    struct c_saver_channel {
        c_layer* layer = nullptr;
        int top = 0, left = 0, bottom = 0, right = 0; // tile units, bottom/right exclusive
        int id = 0;                                   // -1 transparency, 0 red, 1 green, 2 blue, -2 mask
        int64_t length_pos = 0;                       // position of the channel's u32 length field
        int width() const { return (right - left) * 64; }
        int height() const { return (bottom - top) * 64; }
    };

    c_psd_saver(c_pic* pic, zk::c_write_stream* stream);
    virtual ~c_psd_saver();
    c_psd_saver(const c_psd_saver&) = delete;
    c_psd_saver& operator=(const c_psd_saver&) = delete;

    // Layer count, the layer records, then the image data of every channel.
    virtual void write_layer_info();

    c_saver_channel* add_channel(c_layer* layer, int top, int left, int bottom, int right, int id, int64_t length_pos);
    c_saver_channel* find_channel(c_layer* layer, int id);

    void write_channel_data();

    zk::c_write_stream* stream;
    c_pic* picture;
    psd_progress progress;
    zk::ptrvector<c_saver_channel> channels;

private:
    void fill_channel(const c_saver_channel& ch, zk::c_bitmap<unsigned char>& bm);
};

// Writes the picture to the path through the safe-save writer; marks the picture
// saved after a successful commit. False on any failure (nothing escapes).
bool save_psd(c_pic* pic, const std::string& path);
// Writes the whole document; false for a null picture or one the format cannot
// hold, with nothing written. Other failures throw (C strings).
bool write_psd(c_pic* pic, zk::c_write_stream* stream);

void psd_write_header(c_pic* pic, zk::c_write_stream* s);
void psd_write_color_mode_data(zk::c_write_stream* s);
void psd_write_image_resources(c_pic* pic, zk::c_write_stream* s);
void psd_write_layer_and_mask(c_psd_saver& saver);
void psd_write_merged_image(c_pic* pic, zk::c_write_stream* s);
// One layer record; registers its channels with the saver.
void psd_write_layer_record(c_psd_saver& saver, c_layer* layer);
// The layer mask data: u32 0 without a mask, else the 20-byte block.
void psd_write_layer_mask(c_psd_saver& saver, c_layer* layer);
// The "lsct" block of a folder or divider; nothing for a normal layer.
void psd_write_section_divider(zk::c_stream* s, const c_layer* layer);
// The layer name field: length byte, bytes, zero pad to a multiple of 4.
void psd_write_layer_name(zk::c_stream* s, const std::string& name);
// Per row from the top: the PackBits size of the row (u16) / the packed row.
void psd_write_row_counts(zk::c_stream* s, const zk::c_bitmap<unsigned char>& bm);
void psd_write_rows(zk::c_stream* s, const zk::c_bitmap<unsigned char>& bm);
// A path point record: selector, then three points (vertical, horizontal) in
// 8.24 fixed point relative to the picture's height and width.
void psd_write_path_record(zk::c_stream* s, int selector, const double* ys, const double* xs, int width, int height);
