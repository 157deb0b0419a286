/*
 * Writes a picture as an 8-bit RGB layered document: header, empty colour mode data, image
 * resources, the layer and mask section, then the merged image. Lengths are not known in advance.
 * psd_length_block writes a zero u32 and patches it when it goes out of scope.
 * c_psd_saver::add_channel records each layer channel's length slot while the records are written,
 * and write_channel_data patches the slot once that channel's pixel data has followed. So all
 * layer records must be written before any channel data, and channel data must follow in the order
 * the slots were added. save_psd wraps write_psd in a temporary output that is committed only when
 * writing succeeds.
 */
#include "picture/psd_writer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include <QDebug>

#include "base/packbits.h"
#include "base/streams.h"
#include "picture/layer.h"
#include "picture/pic.h"

namespace {

void write_u8(zk::c_stream* s, unsigned v) { s->write_uchar(uint8_t(v)); }
void write_u16(zk::c_stream* s, unsigned v) { s->write_uint16_be(uint16_t(v)); }
void write_u32(zk::c_stream* s, uint32_t v) { s->write_int32_be(int32_t(v)); }
void write_text(zk::c_stream* s, const char* text) { s->write(text, uint32_t(std::strlen(text))); }

// A blend key's four characters in memory order (the first is the lowest byte).
void write_key(zk::c_stream* s, uint32_t key)
{
    // Byte 0 goes out first, so the key's lowest byte becomes the first character in the file,
    // unlike the big-endian u32 fields.
    const char c[4] = {char(key & 0xFF), char((key >> 8) & 0xFF), char((key >> 16) & 0xFF), char(key >> 24)};
    s->write(c, 4);
}

// Patches a u32 at `at` and comes back to the end.
void patch_u32(zk::c_write_stream* s, int64_t at, uint32_t value)
{
    // The current position is taken as the end, so callers patch only after everything the value
    // measures has been written.
    const int64_t end = s->tell();
    s->seek_set(at);
    write_u32(s, value);
    s->seek_set(end);
}

bool picture_fits_format(c_pic* pic)
{
    // Rejects empty pictures and those beyond the format's side or layer limits, so write_psd can
    // return false before anything is written.
    return pic->width() >= 1 && pic->height() >= 1 && pic->width() <= psd_max_side && pic->height() <= psd_max_side &&
           pic->layer_count() <= psd_max_layers;
}

} // namespace

size_t psd_name_length(const std::string& name, size_t max_bytes)
{
    if (name.size() <= max_bytes)
        return name.size();
    // Back over the continuation bytes (10xxxxxx) of the character the cut
    // would split, at most three; a name that is not UTF-8 there is cut as it is.
    size_t n = max_bytes;
    // name[n] is the first byte the cut drops; while it is a continuation byte, the cut moves
    // back. Example: with max_bytes 5 and a two-byte character at bytes 4 and 5, name[5] is
    // 10xxxxxx, so n becomes 4; name[4] is a lead byte, so 4 bytes are kept.
    for (int back = 0; back < 3 && n > 0 && (uint8_t(name[n]) & 0xC0) == 0x80; ++back)
        --n;
    // Still on a continuation byte after three steps means the bytes are not UTF-8 there, so the
    // plain cut at max_bytes is used.
    return (uint8_t(name[n]) & 0xC0) == 0x80 ? max_bytes : n;
}

// ---------------------------------------------------------------- length block

psd_length_block::psd_length_block(zk::c_write_stream* stream)
    : m_stream(stream), m_pos(stream->tell()), m_exceptions(std::uncaught_exceptions())
{
    // Placeholder for the length of everything written after it until the destructor runs.
    write_u32(stream, 0);
}

// Declared noexcept(false) because the patch writes to the stream, which may throw. Comparing with
// the count taken at construction, rather than with zero, keeps patching working when the block
// lives inside a catch handler.
psd_length_block::~psd_length_block() noexcept(false)
{
    // Leaving by an exception: the output is abandoned, nothing to patch.
    if (std::uncaught_exceptions() > m_exceptions)
        return;
    const int64_t end = m_stream->tell();
    // The length excludes the four-byte field itself: with the placeholder at position 100 and the
    // stream ending at 114, the patched value is 10.
    patch_u32(m_stream, m_pos, uint32_t(end - m_pos - 4));
}

// ---------------------------------------------------------------- rows

void psd_write_row_counts(zk::c_stream* s, const zk::c_bitmap<unsigned char>& bm)
{
    // One u16 PackBits byte count per row, and all of a channel's counts come before any of its
    // row data; each count is kept to the field's 16 bits.
    for (int y = 0; y < bm.height; ++y)
        write_u16(s, zk::packbits_size(bm.pixel(0, y), uint32_t(bm.width)) & 0xFFFF);
}

void psd_write_rows(zk::c_stream* s, const zk::c_bitmap<unsigned char>& bm)
{
    for (int y = 0; y < bm.height; ++y)
        zk::packbits_write(*s, bm.pixel(0, y), uint32_t(bm.width));
}

void psd_write_layer_name(zk::c_stream* s, const std::string& name)
{
    const size_t n = psd_name_length(name, psd_max_name_bytes);
    write_u8(s, unsigned(n));
    s->write(name.data(), uint32_t(n));
    static const char zeros[4] = {};
    // Pads the count byte plus the name to a multiple of four: n = 5 gives 1 + 5 + 2 zeros = 8,
    // and n = 0 gives the count byte and 3 zeros.
    s->write(zeros, uint32_t(3 - n % 4));
}

void psd_write_path_record(zk::c_stream* s, int selector, const double* ys, const double* xs, int width, int height)
{
    write_u16(s, unsigned(selector));
    for (int i = 0; i < 3; ++i) {
        // Each coordinate is a fraction of the picture side in 24-bit fixed point, so y = height /
        // 2 gives 8388608. For each of the three points, y is written before x.
        write_u32(s, uint32_t(int(ys[i] * 16777216.0 / height)));
        write_u32(s, uint32_t(int(xs[i] * 16777216.0 / width)));
    }
}

// ---------------------------------------------------------------- sections

void psd_write_header(c_pic* pic, zk::c_write_stream* s)
{
    // Signature, version 1, six reserved zero bytes, channel count (three colour channels plus one
    // per alpha channel), height before width, 8 bits per channel, and colour mode 3.
    write_text(s, "8BPS");
    write_u16(s, 1);
    static const char zeros[6] = {};
    s->write(zeros, 6);
    write_u16(s, 3 + unsigned(pic->data()->alpha_channels.size()));
    write_u32(s, uint32_t(pic->height()));
    write_u32(s, uint32_t(pic->width()));
    write_u16(s, 8);
    write_u16(s, 3);
}

// An empty colour mode data section, the only form the reader accepts.
void psd_write_color_mode_data(zk::c_write_stream* s) { write_u32(s, 0); }

namespace {

// "8BIM", id, counted name padded to an even field, u32 size.
void write_resource_head(zk::c_stream* s, unsigned id, const std::string& name, uint32_t size)
{
    write_text(s, "8BIM");
    write_u16(s, id);
    const size_t n = psd_name_length(name, 255);
    write_u8(s, unsigned(n));
    s->write(name.data(), uint32_t(n));
    // The counted name field must have even length: an empty name is its count byte plus one zero,
    // while "Layer State" (11 bytes) takes 12 bytes with no pad.
    if (n % 2 == 0)
        write_u8(s, 0);
    write_u32(s, size);
}

void write_pad_if_odd(zk::c_stream* s, uint32_t size)
{
    // Resource data is padded to an even length, while the size field keeps the unpadded count.
    if (size & 1)
        write_u8(s, 0);
}

} // namespace

void psd_write_image_resources(c_pic* pic, zk::c_write_stream* s)
{
    // Patched on return with the length of all resources written below.
    psd_length_block block(s);

    // Resolution resource 1005 has six fields of 4 + 2 + 2 + 4 + 2 + 2 = 16 bytes, matching the
    // declared size.
    const int32_t* res = pic->data()->resolution;
    write_resource_head(s, 1005, "", 16);
    write_u32(s, uint32_t(res[0]));
    write_u16(s, unsigned(res[1]));
    write_u16(s, unsigned(res[2]));
    write_u32(s, uint32_t(res[3]));
    write_u16(s, unsigned(res[4]));
    write_u16(s, unsigned(res[5]));

    auto& alphas = pic->data()->alpha_channels;
    if (!alphas.empty()) {
        // Resource 1006 holds the alpha names as counted strings, so its size is the sum of the
        // cut name lengths plus one count byte per name.
        uint32_t size = 0;
        for (int i = 0; i < alphas.size(); ++i)
            size += uint32_t(psd_name_length(alphas.at(i)->name, 255) + 1);
        write_resource_head(s, 1006, "", size);
        for (int i = 0; i < alphas.size(); ++i) {
            const std::string& name = alphas.at(i)->name;
            const size_t n = psd_name_length(name, 255);
            write_u8(s, unsigned(n));
            s->write(name.data(), uint32_t(n));
        }
        write_pad_if_odd(s, size);
    }

    // Resources kept from a read file are written back verbatim, with their own ids and names.
    auto& kept = pic->image_resources();
    for (int i = 0; i < kept.size(); ++i) {
        const c_psd_image_resource* r = kept.at(i);
        write_resource_head(s, r->id, r->name, uint32_t(r->bytes.size()));
        s->write(r->bytes.data(), uint32_t(r->bytes.size()));
        write_pad_if_odd(s, uint32_t(r->bytes.size()));
    }

    write_resource_head(s, 1024, "Layer State", 2);
    c_layer* current = pic->current_layer();
    const int index = current ? pic->index_of(current) : -1;
    // Layer State holds the current layer's index, or 0xFFFF when there is none or it is not found
    // in the picture.
    write_u16(s, index < 0 ? 0xFFFF : unsigned(index) & 0xFFFF);
}

void psd_write_layer_and_mask(c_psd_saver& saver)
{
    // Outer length of the layer and mask section. write_layer_info opens its own inner block,
    // whose patch runs first, when that function returns.
    psd_length_block block(saver.stream);
    saver.write_layer_info();
    write_u32(saver.stream, 0); // global layer mask information
}

void psd_write_merged_image(c_pic* pic, zk::c_write_stream* s)
{
    zk::c_dib24* dib = pic->image() ? pic->image()->dib() : nullptr;
    // The display image is read with a one-pixel offset, so it must be at least one pixel larger
    // than the picture in each direction.
    if (!dib || dib->width() < pic->width() + 1 || dib->height() < pic->height() + 1)
        throw "error";

    const int w = pic->width(), h = pic->height();
    auto& alphas = pic->data()->alpha_channels;
    const int channels = 3 + alphas.size();
    zk::c_bitmap<unsigned char> bm(w, h);

    // Fills bm with channel c. Colour channels come from the display image; alpha channels come
    // from their bitmaps, clipped to the picture and zero elsewhere, and all zero when the bitmap
    // is missing.
    auto build = [&](int c) {
        if (c < 3) {
            const int byte = 2 - c; // red, green, blue = display bytes 2, 1, 0
            for (int y = 0; y < h; ++y) {
                unsigned char* row = bm.pixel(0, y);
                for (int x = 0; x < w; ++x)
                    row[x] = dib->pixel(x + 1, y + 1)[byte];
            }
            return;
        }
        bm.fill(0);
        const zk::c_bitmap<unsigned char>* src = alphas.at(c - 3)->bitmap.get();
        if (!src)
            return;
        const int cw = std::min(w, src->width), ch = std::min(h, src->height);
        for (int y = 0; y < ch; ++y)
            std::memcpy(bm.pixel(0, y), src->pixel(0, y), size_t(cw));
    };

    // One compression word covers the whole merged image, followed by every channel's row counts
    // and then every channel's rows.
    write_u16(s, 1);
    // Each channel is built twice, once for its counts and once for its rows, so only one channel
    // bitmap is held at a time.
    for (int c = 0; c < channels; ++c) {
        build(c);
        psd_write_row_counts(s, bm);
    }
    for (int c = 0; c < channels; ++c) {
        build(c);
        psd_write_rows(s, bm);
    }
}

// ---------------------------------------------------------------- the saver

c_psd_saver::c_psd_saver(c_pic* pic, zk::c_write_stream* s) : stream(s), picture(pic) {}

c_psd_saver::~c_psd_saver() { channels.delete_all(); }

c_psd_saver::c_saver_channel* c_psd_saver::add_channel(c_layer* layer, int top, int left, int bottom, int right, int id,
                                                       int64_t length_pos)
{
    // length_pos is the stream position of this channel's zero length placeholder, which
    // write_channel_data patches later.
    auto* ch = new c_saver_channel;
    ch->layer = layer;
    ch->top = top;
    ch->left = left;
    ch->bottom = bottom;
    ch->right = right;
    ch->id = id;
    ch->length_pos = length_pos;
    channels.push_back(ch);
    return ch;
}

c_psd_saver::c_saver_channel* c_psd_saver::find_channel(c_layer* layer, int id)
{
    // Linear search that returns the first record of that layer and id, or null.
    for (int i = 0; i < channels.size(); ++i) {
        c_saver_channel* ch = channels.at(i);
        if (ch->layer == layer && ch->id == id)
            return ch;
    }
    return nullptr;
}

void c_psd_saver::write_layer_info()
{
    // After the inner length come the layer count as a u16, then every record, then every
    // channel's data in the order the records added their channels.
    psd_length_block block(stream);
    const int count = picture->layer_count();
    write_u16(stream, unsigned(count));
    for (int i = 0; i < count; ++i)
        psd_write_layer_record(*this, picture->layer(i));
    write_channel_data();
}

void psd_write_layer_record(c_psd_saver& saver, c_layer* layer)
{
    zk::c_write_stream* stream = saver.stream;
    const int top = layer->content_top(), left = layer->content_left();
    const int bottom = layer->content_bottom(), right = layer->content_right();
    // A layer whose content_top is negative gets an empty rectangle in the file, but its channels
    // are still added with its raw bounds.
    const bool has_data = top >= 0;
    for (int v : {top, left, bottom, right})
        stream->write_int32_be(has_data ? v * 64 : 0);

    c_layer_mask* mask = layer->mask();
    // The channel count covers transparency and the three colours, plus the user mask (-2) when
    // there is one.
    write_u16(stream, mask ? 5 : 4);
    for (int id : {-1, 0, 1, 2}) {
        stream->write_int16_be(int16_t(id));
        // The placeholder position is taken before its zero is written.
        saver.add_channel(layer, top, left, bottom, right, id, stream->tell());
        write_u32(stream, 0);
    }
    if (mask) {
        const c_tiles* grid = mask->tiles.get();
        stream->write_int16_be(-2);
        // The mask channel covers the mask's own tile grid; psd_write_layer_mask looks this record
        // up to write the same rectangle.
        saver.add_channel(layer, grid_content_top(grid), grid_content_left(grid), grid_content_bottom(grid),
                          grid_content_right(grid), -2, stream->tell());
        write_u32(stream, 0);
    }

    write_text(stream, "8BIM");
    // A pass-through folder is stored with key_pass; any other layer uses its own blend key.
    write_key(stream, layer->is_pass_through() ? key_pass : layer->blend_key());
    write_u8(stream, unsigned(layer->opacity()));
    write_u8(stream, layer->is_clipping() ? 1 : 0);
    // In the flags, bit 0 means transparency is protected and bit 1 is set when the layer is
    // hidden; the byte after it is filler.
    write_u8(stream, (layer->protects_transparency() ? 1 : 0) | (layer->is_visible() ? 0 : 2));
    write_u8(stream, 0);

    // Length of the extra data (mask data, blending ranges, name and section divider), patched
    // when the function returns.
    psd_length_block extra(stream);
    psd_write_layer_mask(saver, layer);
    write_u32(stream, 0); // blending ranges
    psd_write_layer_name(stream, layer->name());
    psd_write_section_divider(stream, layer);
}

void psd_write_section_divider(zk::c_stream* s, const c_layer* layer)
{
    const int section = layer->section();
    if (section == 0)
        return;
    write_text(s, "8BIM");
    write_text(s, "lsct");
    // A pass-through folder uses the 12-byte form, with a signature and the "pass" key after the
    // section type.
    if (layer->is_pass_through()) {
        write_u32(s, 12);
        write_u32(s, uint32_t(section));
        write_text(s, "8BIM");
        write_text(s, "pass");
    } else {
        write_u32(s, 4);
        write_u32(s, uint32_t(section));
    }
}

void psd_write_layer_mask(c_psd_saver& saver, c_layer* layer)
{
    zk::c_write_stream* stream = saver.stream;
    c_layer_mask* mask = layer->mask();
    if (!mask) {
        write_u32(stream, 0);
        return;
    }
    const c_psd_saver::c_saver_channel* ch = saver.find_channel(layer, -2);
    // The -2 channel must already have been added by the layer record, which
    // psd_write_layer_record does before calling this.
    if (!ch)
        throw "program error";
    // 20 bytes: the rectangle (16), the default colour, the flags and two zero bytes.
    write_u32(stream, 20);
    for (int v : {ch->top, ch->left, ch->bottom, ch->right})
        stream->write_int32_be(v * 64);
    write_u8(stream, mask->default_color);
    // Flag 2 marks a disabled mask and flag 4 an inverted one.
    write_u8(stream, (mask->disabled ? 2 : 0) | (mask->invert ? 4 : 0));
    write_u16(stream, 0);
}

void c_psd_saver::fill_channel(const c_saver_channel& ch, zk::c_bitmap<unsigned char>& bm)
{
    c_layer* layer = ch.layer;
    c_layer_mask* mask = ch.id == -2 ? layer->mask() : nullptr;
    if (ch.id == -2 && !mask)
        throw "program error";
    // Byte of a B G R A pixel that each channel id takes.
    const int byte = ch.id == -1 ? 3 : ch.id == 0 ? 2 : ch.id == 1 ? 1 : 0;

    for (int ty = ch.top; ty < ch.bottom; ++ty) {
        for (int tx = ch.left; tx < ch.right; ++tx) {
            // Offset of this tile in the channel bitmap, counting tiles from the channel's
            // top-left tile.
            const int bx = (tx - ch.left) * tile_size, by = (ty - ch.top) * tile_size;
            // Records are made on first write: a tile without one holds nothing.
            const c_tile* tile = mask ? mask->find_tile(tx, ty) : layer->shown_tile(tx, ty);
            if (!tile_has_data(tile)) {
                // A tile without data takes the mask's default colour in a mask channel and 0 in
                // colour and transparency channels.
                bm.fill_rect(bx, by, tile_size, tile_size, mask ? mask->default_color : 0);
                continue;
            }
            const uint8_t* src = tile->data();
            for (int y = 0; y < tile_size; ++y) {
                unsigned char* out = bm.pixel(bx, by + y);
                if (mask) {
                    // Mask tiles hold one byte per pixel and are copied a row at a time.
                    std::memcpy(out, src + y * tile_size, tile_size);
                } else {
                    // Colour tiles hold four bytes per pixel, so every fourth byte from the
                    // channel's offset is taken.
                    const uint8_t* p = src + y * tile_size * 4 + byte;
                    for (int x = 0; x < tile_size; ++x)
                        out[x] = p[x * 4];
                }
            }
        }
    }
}

void c_psd_saver::write_channel_data()
{
    // Progress counts layers: it starts at 0 and goes up once each time the channel's layer
    // differs from the previous one.
    progress.set_position(0);
    c_layer* previous = nullptr;
    for (int i = 0; i < channels.size(); ++i) {
        const c_saver_channel& ch = *channels.at(i);
        const std::string name = ch.layer->name();
        if (name != progress.text)
            progress.set_text(name);

        const int64_t start = stream->tell();
        // Each channel starts with compression 1 (PackBits). An empty channel gets only this word,
        // so its length is 2.
        write_u16(stream, 1);
        if (ch.width() > 0 && ch.height() > 0) {
            zk::c_bitmap<unsigned char> bm(ch.width(), ch.height());
            fill_channel(ch, bm);
            psd_write_row_counts(stream, bm);
            psd_write_rows(stream, bm);
        }
        // The length, from the compression word to the end of the rows, goes into the slot
        // recorded while the layer record was written.
        patch_u32(stream, ch.length_pos, uint32_t(stream->tell() - start));

        if (ch.layer != previous)
            progress.set_position(progress.position + 1);
        previous = ch.layer;
    }
}

// ---------------------------------------------------------------- entry points

bool write_psd(c_pic* pic, zk::c_write_stream* stream)
{
    // Returns false without writing when an argument is null or the picture is out of the format's
    // range; later failures throw.
    if (!pic || !stream || !picture_fits_format(pic))
        return false;
    c_psd_saver saver(pic, stream);
    psd_write_header(pic, stream);
    psd_write_color_mode_data(stream);
    psd_write_image_resources(pic, stream);
    psd_write_layer_and_mask(saver);
    psd_write_merged_image(pic, stream);
    return true;
}

bool save_psd(c_pic* pic, const std::string& path)
{
    try {
        zk::c_write_stream_temp out(path);
        // When write_psd fails or throws, commit is not reached.
        if (!write_psd(pic, out.stream()))
            return false;
        if (!out.commit()) {
            qDebug().noquote() << "save_psd error:" << QString::fromLocal8Bit(out.error());
            return false;
        }
    } catch (const char* e) {
        qDebug() << "save_psd error:" << e;
        return false;
    } catch (const std::exception& e) {
        qDebug() << "save_psd error:" << e.what();
        return false;
    } catch (...) {
        qDebug() << "save_psd error";
        return false;
    }
    // Recording the saved mark is kept separate so that a failure there does not report a written
    // file as a failed save.
    try {
        pic->mark_saved();
    } catch (...) {
        qDebug() << "save_psd: the saved mark could not be recorded";
    }
    return true;
}
