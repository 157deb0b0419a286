/*
 * Reads an 8-bit RGB PSD file into a new picture. load_psd wraps the stream in a psd_input, and
 * psd_read_header checks the file header and builds the RGB loader, which creates the picture.
 * load then reads the colour mode length, the image resources and the layer section. Layers are
 * read in two passes: every layer record first, then each layer's channel data, which is decoded,
 * clipped to the tile grid and copied into tiles before its buffers are freed. Malformed or
 * unsupported input throws a C string ("error" or "nop"), which nothing here catches.
 */
#include "picture/psd_reader.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <QByteArrayView>
#include <QDebug>
#include <QStringDecoder>

#include "base/streams.h"
#include "picture/backend.h"
#include "picture/layer.h"
#include "picture/pic.h"

namespace {

// A name field as UTF-8 text. Names are written in UTF-8; a name that is not
// valid UTF-8 comes from a system whose local code page is Shift-JIS.
std::string name_text(const std::string& bytes)
{
    // The view is given an explicit size, so names containing zero bytes are decoded whole.
    const QByteArrayView view(bytes.data(), qsizetype(bytes.size()));
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    [[maybe_unused]] const QString as_utf8 = utf8.decode(view); // decoding runs when the result is taken
    if (!utf8.hasError())
        return bytes;
    // When the platform has no Shift_JIS codec the decoder is not valid and the bytes are returned
    // unchanged.
    QStringDecoder sjis("Shift_JIS", QStringConverter::Flag::Stateless);
    const QString text = sjis.decode(view);
    return sjis.isValid() ? text.toUtf8().toStdString() : bytes;
}

// Slot of a channel id in c_psd_data::channel_slots, -1 for ids without one.
int channel_slot(int id)
{
    // Slots 0 to 3 are the ones store_color_tile reads (ids -1, 0, 1, 2), slot 4 is the layer mask
    // store_layer reads, and slot 5 holds id 3.
    switch (id) {
    case -1: return 0;
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    case -2: return 4;
    case 3: return 5;
    default: return -1;
    }
}

// Indexed by slot; slot 5 has no entry, so a repeated id 3 is not reported.
const char* const multi_channel_warning[5] = {"warning: multi ach", "warning: multi rch", "warning: multi gch",
                                              "warning: multi bch", "warning: multi mch"};

// Smallest layer record: rectangle 16, channel count 2, "8BIM" and key 8, four
// bytes, extra length 4, and inside the extra data the mask and blending-range
// lengths and an empty name field, 12.
constexpr int64_t min_record_bytes = 46;
// Tile records (two grids and the bookkeeping, about 100 bytes) that the layers of
// a file may make for each byte of the file, and in all.
constexpr int64_t tile_records_per_file_byte = 4;
// 1 << 24 caps a file at 16,777,216 tile records, whatever its size.
constexpr int64_t max_tile_records = int64_t(1) << 24;

struct rect {
    int64_t top = 0, left = 0, bottom = 0, right = 0;
    int64_t width() const { return right - left; }
    int64_t height() const { return bottom - top; }
    bool empty() const { return width() <= 0 || height() <= 0; }
    rect intersect(const rect& o) const
    {
        rect r{std::max(top, o.top), std::max(left, o.left), std::min(bottom, o.bottom), std::min(right, o.right)};
        // Empty results become the zero rect, so width and height are never negative and buffers
        // sized from them are empty.
        if (r.empty())
            r = rect{};
        return r;
    }
};

// Reads a rectangle (top, left, bottom, right as signed 32-bit values) whose sides
// must lie in 0..psd_max_side.
rect read_rect(psd_input& in)
{
    rect r;
    r.top = in.i32();
    r.left = in.i32();
    r.bottom = in.i32();
    r.right = in.i32();
    // Only width and height are bounded: top and left may be negative or lie beyond the picture,
    // which is why the channel and tile code intersects rectangles with the tile grid.
    if (r.width() < 0 || r.height() < 0 || r.width() > psd_max_side || r.height() > psd_max_side)
        throw "error";
    return r;
}

rect grid_rect(const c_pic* pic)
{
    // The grid spans tiles_x by tiles_y whole tiles, measured in pixels.
    return rect{0, 0, int64_t(pic->tiles_y()) * tile_size, int64_t(pic->tiles_x()) * tile_size};
}

rect tile_rect(int tx, int ty)
{
    return rect{int64_t(ty) * tile_size, int64_t(tx) * tile_size, int64_t(ty + 1) * tile_size,
                int64_t(tx + 1) * tile_size};
}

rect channel_rect(const c_psd_channel& ch) { return rect{ch.top, ch.left, ch.bottom, ch.right}; }

// Decodes one PackBits row of exactly `count` source bytes into exactly `width`
// bytes; "error" otherwise. A header of -128 is a no-op.
void unpack_row(const uint8_t* src, int count, uint8_t* out, int width)
{
    int i = 0, got = 0;
    while (i < count) {
        // Example: header 2 copies the next 3 bytes, header -2 repeats the next byte 3 times;
        // either throws if it would read past count or write past width.
        const int h = int8_t(src[i++]);
        if (h >= 0) {
            const int n = h + 1;
            if (n > count - i || n > width - got)
                throw "error";
            std::memcpy(out + got, src + i, size_t(n));
            i += n;
            got += n;
        } else if (h != -128) {
            const int n = 1 - h;
            if (i >= count || n > width - got)
                throw "error";
            std::memset(out + got, src[i++], size_t(n));
            got += n;
        }
    }
    // A row that decodes short is refused as well, so every kept row is fully written.
    if (got != width)
        throw "error";
}

// Smallest number of bytes a row of `width` pixels takes: raw, or PackBits with
// its row count (2 bytes per 128 pixels, runs at their longest).
int64_t min_row_bytes(int64_t width) { return std::min<int64_t>(width, 2 + 2 * ((width + 127) / 128)); }

} // namespace

bool psd_layer_records_fit(int64_t layer_count, int64_t tiles_per_layer, int64_t file_bytes)
{
    // Example: 10 layers of 100 tiles make 1,000 records, allowed only when the file has at least
    // 250 bytes.
    const int64_t records = layer_count * tiles_per_layer;
    return records <= tile_records_per_file_byte * file_bytes && records <= max_tile_records;
}

// ---------------------------------------------------------------- c_psd_loader

c_psd_loader::c_psd_loader(c_paint* paint, zk::c_read_stream* source, psd_input& in)
    : c_loader(source), m_paint(paint), m_in(in)
{
}

c_psd_loader::~c_psd_loader() = default;

// After this the loader holds no picture.
std::unique_ptr<c_pic> c_psd_loader::take_picture() { return std::move(m_pic); }

void c_psd_loader::load()
{
    // Reading starts right after the header psd_read_header checked; the colour mode data length
    // must be zero.
    if (m_in.u32() != 0)
        throw "error"; // colour mode data must be empty for RGB
    read_resources();

    // The layer section's length gives its end; the scope keeps layer reading inside it, and the
    // seek moves past any bytes the layer info leaves unread.
    const int64_t end = m_in.end_of(m_in.u32());
    {
        psd_input::scope section(m_in, end);
        // A section of length 0 leaves the picture without layers.
        if (end > m_in.pos())
            read_layer_info(end);
        m_in.seek(end);
    }

    c_layer* current = nullptr;
    // The current layer is the one at the index from the resources when that index names a layer,
    // else the first layer, else none.
    if (m_current_index >= 0 && m_current_index < m_layers.size())
        current = m_layers.at(m_current_index);
    else if (!m_layers.empty())
        current = m_layers.at(0);
    m_pic->set_current_layer_field(current);
}

void c_psd_loader::read_resources()
{
    const int64_t end = m_in.end_of(m_in.u32());
    psd_input::scope section(m_in, end);
    // Each resource block is "8BIM", a 16-bit id, a name padded to an even field, a 32-bit size
    // and its data; odd sizes are followed by one pad byte.
    while (m_in.pos() < end) {
        if (!m_in.signature("8BIM")) {
            qDebug() << "psd resource signature error at" << m_in.pos() - 4;
            throw "error";
        }
        const int id = m_in.u16();
        m_in.counted(2); // name
        const uint32_t size = m_in.u32();
        const int64_t data_end = m_in.end_of(size);
        {
            psd_input::scope data(m_in, data_end);
            // Only three ids are used: 1005 with at least 16 bytes fills the picture's six
            // resolution values, 1024 with exactly 2 bytes gives the current layer's index, and
            // 1006 is a run of unpadded counted names kept as alpha names.
            if (id == 1005 && size >= 16) {
                // m_pic already exists here: the RGB loader's constructor creates it before load
                // runs.
                int32_t* res = m_pic->data()->resolution;
                res[0] = int32_t(m_in.u32());
                res[1] = m_in.i16();
                res[2] = m_in.i16();
                res[3] = int32_t(m_in.u32());
                res[4] = m_in.i16();
                res[5] = m_in.i16();
            } else if (id == 1024 && size == 2) {
                m_current_index = m_in.u16();
            } else if (id == 1006) {
                while (m_in.pos() < data_end)
                    m_alpha_names.add(name_text(m_in.counted(1)));
            }
        }
        // Whatever a branch consumed, seeking to the data's end skips unread or unknown data.
        m_in.seek(data_end);
        // The pad byte is skipped only while inside the section, so an odd last block ending
        // exactly at the section's end does not throw.
        if ((size & 1) && m_in.pos() < end)
            m_in.skip(1);
    }
    m_in.seek(end);
}

void c_psd_loader::read_layer_info(int64_t end)
{
    m_in.u32(); // layer info length: the section's end bounds the reading
    // A negative count is taken by its absolute value; -32768 becomes 32768, which an int holds.
    int count = m_in.i16();
    if (count < 0)
        count = -count;
    // Each record needs at least 46 bytes, so counts the section cannot hold are refused before
    // any layer is created.
    if (int64_t(count) * min_record_bytes > end - m_in.pos())
        throw "error";
    if (!psd_layer_records_fit(count, int64_t(m_pic->tiles_x()) * m_pic->tiles_y(), m_in.size()))
        throw "error";

    // All records precede all channel data in the file, so every layer is created and described
    // first; the second loop then reads channel data in that same order.
    for (int i = 0; i < count; ++i) {
        c_layer* layer = create_layer();
        m_layers.push_back(layer);
        read_layer_record(layer);
    }

    m_progress.set_position(0);
    std::chrono::steady_clock::duration store_time{};
    for (int i = 0; i < m_layers.size(); ++i) {
        c_layer* layer = m_layers.at(i);
        m_progress.set_text(layer->name());
        // Every channel is visited, unknown and duplicate ones included, because read_channel_data
        // must step over each one's bytes to stay aligned with the file.
        for (auto& ch : layer->data()->psd_data->channels)
            read_channel_data(layer, *ch);
        const auto t0 = std::chrono::steady_clock::now();
        store_layer(layer);
        store_time += std::chrono::steady_clock::now() - t0;
        // Progress advances by one per layer.
        m_progress.set_position(m_progress.position + 1);
    }
    qDebug() << "psd store time:" << std::chrono::duration_cast<std::chrono::milliseconds>(store_time).count();
}

void c_psd_loader::read_layer_record(c_layer* layer)
{
    auto rec = std::make_unique<c_psd_data>();
    const rect r = read_rect(m_in);
    rec->top = int32_t(r.top);
    rec->left = int32_t(r.left);
    rec->bottom = int32_t(r.bottom);
    rec->right = int32_t(r.right);

    const int channels = m_in.i16();
    if (channels < 0 || channels > psd_max_channels)
        throw "error";
    for (int i = 0; i < channels; ++i) {
        auto ch = std::make_unique<c_psd_channel>();
        ch->id = m_in.i16();
        ch->length = m_in.u32();
        ch->owner = layer;
        const int slot = channel_slot(ch->id);
        if (slot < 0) {
            qDebug() << "psd channel id" << ch->id;
        } else {
            // A repeated id replaces the slot's pointer; the earlier channel stays in channels and
            // its data is skipped later.
            if (rec->channel_slots[slot] && slot < 5)
                qDebug() << multi_channel_warning[slot];
            rec->channel_slots[slot] = ch.get();
        }
        rec->channels.push_back(std::move(ch));
    }

    if (!m_in.signature("8BIM"))
        throw "error";
    std::string key = m_in.key();
    // A key whose last byte is zero gets a space there instead.
    if (key[3] == '\0')
        key[3] = ' ';
    // The first key byte goes to the lowest byte: 'a','b','c','d' pack to 0x64636261.
    layer->set_blend_key(uint32_t(uint8_t(key[0])) | uint32_t(uint8_t(key[1])) << 8 | uint32_t(uint8_t(key[2])) << 16 |
                         uint32_t(uint8_t(key[3])) << 24);
    rec->opacity = m_in.u8();
    rec->clipping = m_in.u8();
    rec->flags = m_in.u8();
    m_in.u8(); // filler
    layer->set_opacity(rec->opacity);
    layer->set_clipping(rec->clipping != 0);
    // Flag value 2 hides the layer; flag value 1 turns on transparency protection.
    layer->set_visible((rec->flags & 2) == 0);
    layer->set_protect_transparency((rec->flags & 1) != 0);

    // The reference stays valid after the move because the record lives on the heap and only its
    // owner changes.
    c_psd_data& kept = *rec;
    layer->data()->psd_data = std::move(rec);

    const int64_t extra_end = m_in.end_of(m_in.u32());
    // The extra data scope keeps mask, ranges, name and additional blocks inside the record; the
    // final seek skips what they leave unread.
    psd_input::scope extra(m_in, extra_end);
    read_mask_data(kept);
    read_blending_ranges(kept);
    // The layer name field is padded to a multiple of 4 bytes.
    layer->set_name(name_text(m_in.counted(4)));
    read_additional_info(layer, extra_end);
    m_in.seek(extra_end);
}

void c_psd_loader::read_mask_data(c_psd_data& rec)
{
    const uint32_t length = m_in.u32();
    if (length == 0)
        return;
    const int64_t end = m_in.end_of(length);
    // Only the 20-byte layout is read: 16 bytes of rectangle, default colour, flags and two pad
    // bytes; any other non-zero length throws "nop".
    if (length != 20)
        throw "nop"; // the real user mask (36 bytes) and other layouts are not read
    const rect r = read_rect(m_in);
    rec.mask.length = length;
    rec.mask.top = int32_t(r.top);
    rec.mask.left = int32_t(r.left);
    rec.mask.bottom = int32_t(r.bottom);
    rec.mask.right = int32_t(r.right);
    rec.mask.default_color = m_in.u8();
    rec.mask.flags = m_in.u8();
    rec.mask.pad[0] = m_in.u8();
    rec.mask.pad[1] = m_in.u8();
    // The four single bytes must end exactly at the block's end.
    if (m_in.pos() != end)
        throw "error";
}

void c_psd_loader::read_blending_ranges(c_psd_data& rec)
{
    const uint32_t length = m_in.u32();
    if (length == 0)
        return;
    const int64_t end = m_in.end_of(length);
    psd_input::scope block(m_in, end);
    // The leading pair is read first; a length under 8 throws, since these reads pass the block's
    // limit.
    rec.blending_ranges.push_back(m_in.u32());
    rec.blending_ranges.push_back(m_in.u32());
    const int channels = int(rec.channels.size());
    // Example: length 40 holds the leading pair plus 4 channel pairs, so k is 4 for a layer with
    // at least 4 channels; pairs beyond the channel count are left to the final seek.
    const int k = std::min(int(length / 8) - 1, channels);
    for (int i = 0; i < k; ++i) {
        rec.channels[size_t(i)]->blend_src = m_in.u32();
        rec.channels[size_t(i)]->blend_dst = m_in.u32();
    }
    if (int64_t(channels) * 8 + 8 < int64_t(length))
        qDebug() << "LoadLayerBlendingRanges Error?";
    m_in.seek(end);
}

void c_psd_loader::read_additional_info(c_layer* layer, int64_t end)
{
    // Fewer than 12 bytes left cannot hold a block: padding.
    while (end - m_in.pos() >= 12) {
        m_in.key(); // signature ("8BIM" or "8B64"), not compared
        const std::string key = m_in.key();
        const uint32_t length = m_in.u32();
        const int64_t block_end = m_in.end_of(length);
        psd_input::scope block(m_in, block_end);
        // An "lsct" block sets the section type, refusing values above section_divider; when 12
        // bytes or more, it also holds a signature and a key, and the key "pass" marks the layer
        // pass-through.
        if (key == "lsct") {
            const uint32_t type = m_in.u32();
            if (type > section_divider)
                throw "error";
            layer->set_section(int(type));
            if (length >= 12) {
                m_in.key();
                if (m_in.key() == "pass")
                    layer->set_pass_through(true);
            }
        } else if (length <= 1200) {
            std::vector<uint8_t> bytes(length);
            m_in.read(bytes.data(), length);
            QDebug dbg = qDebug();
            dbg << key.c_str();
            for (uint8_t b : bytes)
                dbg << b;
        } else {
            auto extra = std::make_unique<c_layer_extra_data>();
            extra->key = key;
            extra->size = length;
            extra->bytes.resize(length);
            m_in.read(extra->bytes.data(), length);
            layer->data()->extra.push_back(std::move(extra));
        }
        m_in.seek(block_end);
    }
}

void c_psd_loader::read_channel_data(c_layer* layer, c_psd_channel& ch)
{
    c_psd_data& rec = *layer->data()->psd_data;
    // The channel's stated length must fit inside the current limit, and the scope keeps decoding
    // within it.
    const int64_t end = m_in.end_of(ch.length);
    psd_input::scope channel(m_in, end);

    const int slot = channel_slot(ch.id);
    // A channel is kept only if its slot still points to it, that is, the last channel with its
    // id.
    const bool kept = slot >= 0 && rec.channel_slots[slot] == &ch;
    const bool mask = ch.id == -2;
    // A kept mask channel without a mask record also has its slot cleared, so store_layer builds
    // no mask for it.
    if (!kept || (mask && rec.mask.length == 0)) {
        // Nothing will use it (an unknown id, a replaced duplicate, or a mask
        // channel without its mask record): skip it by its length.
        if (slot >= 0 && rec.channel_slots[slot] == &ch)
            rec.channel_slots[slot] = nullptr;
        m_in.seek(end);
        return;
    }

    // 0 means raw rows, 1 PackBits rows with a 16-bit count table; any other value throws "nop".
    const int compression = m_in.i16();
    const rect full = mask ? rect{rec.mask.top, rec.mask.left, rec.mask.bottom, rec.mask.right}
                           : rect{rec.top, rec.left, rec.bottom, rec.right};
    // The channel keeps only its part inside the grid: ch.top to ch.right and ch.width describe
    // that clipped buffer, which store_color_tile and store_mask_tile index.
    const rect clip = full.intersect(grid_rect(m_pic.get()));
    ch.top = int32_t(clip.top);
    ch.left = int32_t(clip.left);
    ch.bottom = int32_t(clip.bottom);
    ch.right = int32_t(clip.right);
    ch.width = int32_t(clip.width());
    ch.bytes.assign(size_t(clip.width() * clip.height()), 0);

    // Rows are decoded at the full rectangle's width, since the file stores them that way, even
    // when only part is kept.
    const int width = int(full.width()), height = int(full.height());
    std::vector<uint8_t> row(static_cast<size_t>(width));
    // Example: a layer with left -10 and a grid starting at 0 copies from offset 10 of each
    // decoded row.
    auto keep_row = [&](int y, const uint8_t* src) {
        const int64_t py = full.top + y;
        if (py < clip.top || py >= clip.bottom || clip.empty())
            return;
        std::memcpy(&ch.bytes[size_t((py - clip.top) * clip.width())], src + (clip.left - full.left),
                    size_t(clip.width()));
    };

    if (compression == 0) {
        // The whole raw block must fit before any row is read.
        if (int64_t(width) * height > m_in.left())
            throw "error";
        for (int y = 0; y < height; ++y) {
            m_in.read(row.data(), width);
            keep_row(y, row.data());
        }
    } else if (compression == 1) {
        // The count table, 2 bytes per row, must fit before it is read.
        if (int64_t(height) * 2 > m_in.left())
            throw "error";
        std::vector<int> counts(static_cast<size_t>(height));
        for (int& c : counts) {
            c = m_in.i16();
            if (c < 0)
                throw "error";
        }
        std::vector<uint8_t> src;
        for (int y = 0; y < height; ++y) {
            src.resize(size_t(counts[size_t(y)]));
            m_in.read(src.data(), counts[size_t(y)]);
            unpack_row(src.data(), counts[size_t(y)], row.data(), width);
            keep_row(y, row.data());
        }
    } else {
        throw "nop";
    }
    // Moves past any bytes the decoding left unread.
    m_in.seek(end);
}

void c_psd_loader::store_layer(c_layer* layer)
{
    c_psd_data& rec = *layer->data()->psd_data;
    const int tx_count = m_pic->tiles_x(), ty_count = m_pic->tiles_y();
    const rect area = rect{rec.top, rec.left, rec.bottom, rec.right}.intersect(grid_rect(m_pic.get()));
    // Without any colour or transparency channel the file holds no pixels for the
    // rectangle: the layer stays empty.
    const bool has_pixels =
        rec.channel_slots[0] || rec.channel_slots[1] || rec.channel_slots[2] || rec.channel_slots[3];
    // Tile rows and columns run from the one holding the area's top-left pixel to the one holding
    // its last, capped at the grid's tile counts.
    if (has_pixels && !area.empty()) {
        for (int64_t ty = area.top / tile_size; ty < std::min<int64_t>(ty_count, (area.bottom + 63) / tile_size); ++ty)
            for (int64_t tx = area.left / tile_size; tx < std::min<int64_t>(tx_count, (area.right + 63) / tile_size);
                 ++tx)
                store_color_tile(layer, int(tx), int(ty));
    }
    // Swapping with an empty vector frees each channel's memory once its tiles are filled.
    for (int slot : {0, 1, 2, 3, 5})
        if (c_psd_channel* ch = rec.channel_slots[slot])
            std::vector<uint8_t>().swap(ch->bytes);

    c_psd_channel* mask_channel = rec.channel_slots[4];
    // A mask is built only when a mask channel was kept and the mask record was read.
    if (!mask_channel || rec.mask.length == 0)
        return;
    auto mask = std::make_unique<c_layer_mask>(layer);
    mask->default_color = rec.mask.default_color;
    // Flag value 2 disables the mask and flag value 4 inverts it.
    mask->disabled = (rec.mask.flags & 2) ? 1 : 0;
    mask->invert = (rec.mask.flags & 4) ? 1 : 0;
    layer->data()->mask = std::move(mask);
    // This is the clipped rectangle read_channel_data stored in the channel.
    const rect marea = channel_rect(*mask_channel);
    if (!marea.empty()) {
        for (int64_t ty = marea.top / tile_size; ty < std::min<int64_t>(ty_count, (marea.bottom + 63) / tile_size);
             ++ty)
            for (int64_t tx = marea.left / tile_size; tx < std::min<int64_t>(tx_count, (marea.right + 63) / tile_size);
                 ++tx)
                store_mask_tile(layer, int(tx), int(ty));
    }
    std::vector<uint8_t>().swap(mask_channel->bytes);
}

void c_psd_loader::store_mask_tile(c_layer* layer, int tx, int ty)
{
    c_psd_data& rec = *layer->data()->psd_data;
    const c_psd_channel* ch = rec.channel_slots[4];
    c_layer_mask* mask = layer->mask();
    if (!ch || !mask)
        return;
    const rect tr = tile_rect(tx, ty);
    const rect part = channel_rect(*ch).intersect(tr);
    if (part.empty())
        return; // outside the mask rectangle: no buffer, the default colour applies
    c_tile* tile = mask->tile_at(tx, ty);
    if (!tile)
        throw "error";
    tile->alloc();
    // The default colour fills the tile first, so its pixels outside the mask rectangle take that
    // colour.
    std::memset(tile->data(), rec.mask.default_color, tile->size());
    for (int64_t y = part.top; y < part.bottom; ++y)
        std::memcpy(tile->data() + (y - tr.top) * tile_size + (part.left - tr.left),
                    &ch->bytes[size_t((y - ch->top) * ch->width + (part.left - ch->left))], size_t(part.width()));
}

// ---------------------------------------------------------------- RGB

c_psd_loader_rgb::c_psd_loader_rgb(c_paint* paint, zk::c_read_stream* source, psd_input& in, int width, int height)
    : c_psd_loader(paint, source, in)
{
    m_pic = std::make_unique<c_pic>(paint, 0, width, height, true);
}

c_psd_loader_rgb::~c_psd_loader_rgb() = default;

c_layer* c_psd_loader_rgb::create_layer()
{
    auto layer = std::make_unique<c_layer>(m_paint, m_pic.get(), 0);
    c_layer* l = layer.get();
    // The picture's layer list takes ownership through release; the returned pointer lives as long
    // as the picture.
    m_pic->layers().push_back(layer.release());
    return l;
}

void c_psd_loader_rgb::store_color_tile(c_layer* layer, int tx, int ty)
{
    c_psd_data& rec = *layer->data()->psd_data;
    const rect tr = tile_rect(tx, ty);
    const rect part = rect{rec.top, rec.left, rec.bottom, rec.right}.intersect(tr).intersect(grid_rect(m_pic.get()));
    if (part.empty())
        return;
    c_tile* tile = layer->get_tile(tx, ty);
    if (!tile)
        throw "error";
    tile->alloc();
    tile->clear();

    // Tile byte (B G R A) each source channel fills: blue 2, green 1, red 0, alpha -1.
    const c_psd_channel* src[4] = {rec.channel_slots[3], rec.channel_slots[2], rec.channel_slots[1],
                                   rec.channel_slots[0]};
    for (int64_t y = part.top; y < part.bottom; ++y) {
        // Tile pixels are 4 bytes each, so the offset is the pixel index times 4.
        uint8_t* out = tile->data() + ((y - tr.top) * tile_size + (part.left - tr.left)) * 4;
        const int n = int(part.width());
        for (int b = 0; b < 4; ++b) {
            const c_psd_channel* ch = src[b];
            if (!ch) {
                // A missing transparency channel makes the pixels opaque; a missing colour channel
                // leaves what clear() wrote.
                if (b == 3)
                    for (int x = 0; x < n; ++x)
                        out[x * 4 + 3] = 255;
                continue;
            }
            const uint8_t* in = &ch->bytes[size_t((y - ch->top) * ch->width + (part.left - ch->left))];
            for (int x = 0; x < n; ++x)
                out[x * 4 + b] = in[x];
        }
    }
    // A tile left empty by the copy gives its memory back.
    if (tile->is_empty())
        tile->release();
}

// ---------------------------------------------------------------- entry points

std::unique_ptr<c_psd_loader> psd_read_header(c_paint* paint, zk::c_read_stream* stream, psd_input& in)
{
    if (!in.signature("8BPS"))
        throw "error";
    if (in.i16() != 1)
        throw "error";
    // Skips the 6 bytes between the version and the channel count.
    in.skip(6);
    in.u16(); // channel count
    const uint32_t height = in.u32();
    const uint32_t width = in.u32();
    // Height is stored before width; both must lie in 1..psd_max_side.
    if (height < 1 || height > uint32_t(psd_max_side) || width < 1 || width > uint32_t(psd_max_side))
        throw "error";
    // Only 8 is accepted in the depth field.
    if (in.u16() != 8)
        throw "error";
    const int mode = in.u16();
    // Only mode 3 is read; modes 1 and 4 throw without the debug message, any other mode is logged
    // first.
    if (mode != 3) {
        if (mode != 1 && mode != 4)
            qDebug() << "対応していないモード" << mode;
        throw "error";
    }
    if (!pic_size_ok(int(width), int(height)))
        throw "error";
    // Colour mode, resources and layer section lengths, then the merged image of
    // three channels at its smallest.
    const int64_t least = 12 + 2 + 3 * int64_t(height) * min_row_bytes(width);
    // Example: 100 rows of 300 pixels need 14 + 3 * 100 * 8 = 2414 bytes after the header.
    if (in.left() < least)
        throw "error";
    return std::make_unique<c_psd_loader_rgb>(paint, stream, in, int(width), int(height));
}

std::unique_ptr<c_pic> load_psd(c_paint* paint, zk::c_read_stream* stream)
{
    const auto t0 = std::chrono::steady_clock::now();
    // Exceptions from the header, the layers or the stream pass straight to the caller; a picture
    // is returned only after a complete load.
    psd_input in(stream);
    std::unique_ptr<c_psd_loader> loader = psd_read_header(paint, stream, in);
    loader->load();
    qDebug() << "time:"
             << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    return loader->take_picture();
}
