/*
 * The walker reads a file front to back with one cursor over a borrowed byte vector: header,
 * colour mode data, image resources, then every layer record before any channel data, then the
 * global mask and the merged image. Each section length is checked twice, first with need so its
 * end lies inside the file, then with expect_at so parsing stops exactly there. Pixel rows are
 * decoded as PackBits into plain planes, so tests can compare single pixel values. The builder
 * only appends, except block, which writes its length after the callback has filled the block.
 */
#pragma once
// Test-side PSD tools: a strict byte walker that parses a whole layered file and
// checks every length field against the bytes it actually covers, and a small
// big-endian byte builder for hand-made files. Both are independent of the
// reader under test: the walker throws std::runtime_error naming the offending
// field and offset whenever the file does not add up.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace psdt {

using bytes = std::vector<uint8_t>;

inline bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    // The extra parentheses around the first iterator keep the line from parsing as a function
    // declaration.
    return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncating means a shorter b leaves none of the old bytes behind.
inline void write_file(const std::string& path, const bytes& b)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Big-endian builder for hand-made files.
struct builder {
    // The bytes built so far; tests take the finished file straight from this field.
    bytes b;
    builder& u8(uint32_t v)
    {
        // Only the low 8 bits are kept, so u8(0x1234) appends 0x34; u16 and u32 rely on this.
        b.push_back(uint8_t(v));
        return *this;
    }
    builder& u16(uint32_t v)
    {
        // High byte first: u16(1005) appends 03 ED.
        u8(v >> 8);
        return u8(v);
    }
    builder& u32(uint32_t v)
    {
        // u32(600 << 16) appends 02 58 00 00.
        u16(v >> 16);
        return u16(v);
    }
    // Two's complement, so i16(-1) appends FF FF.
    builder& i16(int v) { return u16(uint16_t(int16_t(v))); }
    builder& i32(int v) { return u32(uint32_t(v)); }
    builder& str(const std::string& s)
    {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    builder& raw(const bytes& x)
    {
        b.insert(b.end(), x.begin(), x.end());
        return *this;
    }
    builder& zeros(size_t n)
    {
        b.insert(b.end(), n, 0);
        return *this;
    }
    // A u32 length field followed by the block the callback writes.
    template <class F>
    builder& block(F&& f)
    {
        // The length counts only the bytes after the field itself and adds no padding: a callback
        // writing 12 bytes yields 00 00 00 0C.
        size_t at = b.size();
        u32(0);
        f(*this);
        uint32_t n = uint32_t(b.size() - at - 4);
        // Shifts of 24, 16, 8 and 0 patch the placeholder high byte first.
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(n >> (24 - 8 * i));
        return *this;
    }
    size_t size() const { return b.size(); }
};

// One entry of a record's channel list, later filled by channel_data; length covers the 2-byte
// compression word, the row table and the rows.
struct channel {
    int id = 0;
    uint32_t length = 0; // as declared in the record
    // Stays -1 until the channel's data has been read.
    int compression = -1;
    int width = 0, height = 0;
    std::vector<int> row_counts;
    bytes pixels; // decoded, width x height
};

// One layer record as parsed by record(), with the sizes of its variable parts kept for tests.
struct layer {
    int top = 0, left = 0, bottom = 0, right = 0;
    std::vector<channel> channels;
    std::string blend_key;
    int opacity = 0, clipping = 0, flags = 0, filler = 0;
    // Length of everything after this field in the record: mask block, blending ranges, name and
    // additional information.
    uint32_t extra_length = 0;
    uint32_t mask_length = 0;
    int mask_top = 0, mask_left = 0, mask_bottom = 0, mask_right = 0;
    int mask_default = 0, mask_flags = 0;
    uint32_t ranges_length = 0;
    std::string name;
    size_t name_field_size = 0; // the counted name with its padding
    size_t record_size = 0;     // the whole layer record, channel infos included
    struct info {
        std::string key;
        bytes data;
    };
    std::vector<info> infos; // additional layer information blocks ("8BIM" key len data)
    bytes divider_block;     // the raw "8BIM" "lsct" ... block, empty when none
    // Returns the first channel with this id, or nullptr; the mask channel is -2.
    const channel* find(int id) const
    {
        for (auto& c : channels)
            if (c.id == id)
                return &c;
        return nullptr;
    }
};

// One image resource; data leaves out the pad byte that follows odd sizes.
struct resource {
    int id = 0;
    std::string name;
    bytes data;
};

struct file {
    int version = 0, channels = 0, depth = 0, mode = 0;
    uint32_t height = 0, width = 0;
    uint32_t color_mode_length = 0;
    uint32_t resources_length = 0;
    std::vector<resource> resources;
    uint32_t layer_and_mask_length = 0;
    uint32_t layer_info_length = 0;
    int layer_count = 0; // as stored (signed)
    std::vector<layer> layers;
    uint32_t global_mask_length = 0;
    int merged_compression = -1;
    std::vector<bytes> merged; // one w x h plane per channel, in file order
    // The first resource with this id, or nullptr when absent.
    const resource* find_resource(int id) const
    {
        for (auto& r : resources)
            if (r.id == id)
                return &r;
        return nullptr;
    }
};

// Keeps only a reference to the bytes, so they must outlive the walker.
class walker {
public:
    explicit walker(const bytes& b) : m_b(b) {}

    file walk()
    {
        file f;
        sig("8BPS", "header signature");
        f.version = u16();
        // The six reserved bytes after the version are skipped unchecked; the version is stored
        // but not checked either.
        skip(6);
        f.channels = u16();
        f.height = u32();
        f.width = u32();
        f.depth = u16();
        f.mode = u16();
        f.color_mode_length = u32();
        // Colour mode data is skipped whole.
        skip(f.color_mode_length);

        f.resources_length = u32();
        size_t res_end = m_pos + f.resources_length;
        need(res_end, "image resources length");
        while (m_pos < res_end) {
            resource r;
            sig("8BIM", "resource signature");
            r.id = u16();
            // The name field is padded to an even size counting its length byte: an empty name
            // takes 2 bytes, "Layer State" takes 12.
            r.name = pascal(2);
            uint32_t n = u32();
            need(m_pos + n, "resource size");
            r.data.assign(m_b.begin() + long(m_pos), m_b.begin() + long(m_pos + n));
            m_pos += n;
            // The pad byte after odd data is not part of n but is counted by resources_length.
            if (n & 1)
                skip(1);
            f.resources.push_back(r);
        }
        // A resource that ends past res_end fails here, not in the loop test.
        expect_at(res_end, "image resources length");

        f.layer_and_mask_length = u32();
        size_t lm_end = m_pos + f.layer_and_mask_length;
        need(lm_end, "layer and mask length");
        // A zero length means no layer section at all; layer fields then stay zero.
        if (f.layer_and_mask_length > 0) {
            f.layer_info_length = u32();
            size_t li_end = m_pos + f.layer_info_length;
            need(li_end, "layer info length");
            // The count is sign-extended and taken by magnitude.
            f.layer_count = int16_t(u16());
            int count = f.layer_count < 0 ? -f.layer_count : f.layer_count;
            for (int i = 0; i < count; ++i)
                f.layers.push_back(record());
            // All records come first, then the data of each layer's channels in record order, so
            // data is matched to records only by position.
            for (auto& l : f.layers)
                for (auto& c : l.channels)
                    channel_data(l, c);
            // No bytes may sit between the last channel data and the global mask length.
            expect_at(li_end, "layer info length");
            f.global_mask_length = u32();
            skip(f.global_mask_length);
        }
        expect_at(lm_end, "layer and mask length");

        f.merged_compression = u16();
        // Only RLE (compression 1) merged images are accepted.
        if (f.merged_compression != 1)
            fail("merged image compression");
        // One row count per row of every channel, channel by channel: a 1-row, 3-channel image has
        // three counts.
        size_t rows = size_t(f.height) * size_t(f.channels);
        std::vector<int> counts;
        for (size_t i = 0; i < rows; ++i)
            counts.push_back(u16());
        f.merged.assign(f.channels, bytes(size_t(f.width) * f.height));
        for (int c = 0; c < f.channels; ++c)
            for (uint32_t y = 0; y < f.height; ++y)
                unpack_row(counts[size_t(c) * f.height + y], f.width, &f.merged[c][size_t(y) * f.width]);
        // Nothing may follow the merged image.
        expect_at(m_b.size(), "end of file after the merged image");
        return f;
    }

private:
    layer record()
    {
        layer l;
        size_t start = m_pos;
        l.top = i32();
        l.left = i32();
        l.bottom = i32();
        l.right = i32();
        int nch = u16();
        for (int i = 0; i < nch; ++i) {
            channel c;
            // Sign-extended, so 0xFFFF becomes -1 and 0xFFFE becomes -2.
            c.id = int16_t(u16());
            c.length = u32();
            l.channels.push_back(c);
        }
        sig("8BIM", "blend signature");
        l.blend_key = text(4);
        l.opacity = u8();
        l.clipping = u8();
        l.flags = u8();
        l.filler = u8();
        l.extra_length = u32();
        // Measured from just after the length field, as the field itself is not counted.
        size_t extra_end = m_pos + l.extra_length;
        need(extra_end, "extra data length");
        l.mask_length = u32();
        size_t mask_end = m_pos + l.mask_length;
        // Reads the 18 bytes of rectangle, default and flags, then skips the rest: a 20-byte mask
        // block leaves 2 bytes skipped.
        if (l.mask_length) {
            l.mask_top = i32();
            l.mask_left = i32();
            l.mask_bottom = i32();
            l.mask_right = i32();
            l.mask_default = u8();
            l.mask_flags = u8();
            skip(mask_end - m_pos);
        }
        expect_at(mask_end, "layer mask length");
        l.ranges_length = u32();
        skip(l.ranges_length);
        size_t name_at = m_pos;
        // Padded to a multiple of 4: "abc" takes 4 bytes, "abcd" 8, and a 255-byte name 256.
        l.name = pascal(4);
        l.name_field_size = m_pos - name_at;
        // Additional information blocks fill the rest of the record up to extra_end.
        while (m_pos < extra_end) {
            size_t at = m_pos;
            sig("8BIM", "additional layer information signature");
            layer::info inf;
            inf.key = text(4);
            uint32_t n = u32();
            need(m_pos + n, "additional layer information length");
            inf.data.assign(m_b.begin() + long(m_pos), m_b.begin() + long(m_pos + n));
            m_pos += n;
            if (inf.key == "lsct")
                l.divider_block.assign(m_b.begin() + long(at), m_b.begin() + long(m_pos));
            l.infos.push_back(inf);
        }
        expect_at(extra_end, "extra data length");
        l.record_size = m_pos - start;
        return l;
    }

    // Sizes come from the mask rectangle for channel -2 and from the layer rectangle otherwise.
    // With an empty rectangle only the compression word is read, its value unchecked, so the
    // declared length must be 2.
    void channel_data(const layer& l, channel& c)
    {
        size_t start = m_pos;
        need(start + c.length, "channel length");
        c.compression = u16();
        if (c.id == -2) {
            c.width = l.mask_right - l.mask_left;
            c.height = l.mask_bottom - l.mask_top;
        } else {
            c.width = l.right - l.left;
            c.height = l.bottom - l.top;
        }
        if (c.width > 0 && c.height > 0) {
            if (c.compression != 1)
                fail("channel compression");
            for (int y = 0; y < c.height; ++y)
                c.row_counts.push_back(u16());
            c.pixels.assign(size_t(c.width) * c.height, 0);
            for (int y = 0; y < c.height; ++y)
                unpack_row(c.row_counts[y], c.width, &c.pixels[size_t(y) * c.width]);
        }
        // The declared length must match the bytes read exactly.
        expect_at(start + c.length, "channel length (2 + row table + rows)");
    }

    void unpack_row(int count, int width, uint8_t* out)
    {
        // PackBits: h from 0 to 127 copies h + 1 literal bytes, -1 to -127 repeats the next byte 1
        // - h times, and -128 does nothing. The bytes 01 FF FF decode to two bytes of 255.
        size_t end = m_pos + size_t(count);
        need(end, "row byte count");
        int got = 0;
        while (m_pos < end) {
            int h = int8_t(u8());
            if (h >= 0) {
                // Checked before writing, so out never gets more than width bytes.
                if (got + h + 1 > width)
                    fail("literal packet past the row");
                for (int i = 0; i <= h; ++i)
                    out[got++] = u8();
            } else if (h != -128) {
                if (got + 1 - h > width)
                    fail("run packet past the row");
                uint8_t v = u8();
                for (int i = 0; i < 1 - h; ++i)
                    out[got++] = v;
            }
        }
        // A packet that reads past the row's counted bytes leaves the cursor beyond end and fails
        // here.
        expect_at(end, "row byte count");
        // A row must decode to exactly width bytes.
        if (got != width)
            fail("row decodes to " + std::to_string(got) + " bytes, not " + std::to_string(width));
    }

    [[noreturn]] void fail(const std::string& what) const
    {
        // The offset is the cursor after the last read, not the start of the offending field.
        throw std::runtime_error(what + " at offset " + std::to_string(m_pos));
    }
    void need(size_t end, const char* what) const
    {
        // end is an absolute offset; equal to the file size is allowed.
        if (end > m_b.size())
            fail(std::string(what) + " runs past the end of the file");
    }
    void expect_at(size_t pos, const std::string& what) const
    {
        if (m_pos != pos)
            fail(what + ": expected to stand at " + std::to_string(pos));
    }
    void skip(size_t n)
    {
        need(m_pos + n, "skip");
        m_pos += n;
    }
    // Returns a 32-bit value so u16 and u32 can shift it without a cast.
    uint32_t u8()
    {
        need(m_pos + 1, "byte");
        return m_b[m_pos++];
    }
    uint32_t u16()
    {
        uint32_t h = u8();
        return (h << 8) | u8();
    }
    uint32_t u32()
    {
        uint32_t h = u16();
        return (h << 16) | u16();
    }
    // Reinterprets the 32-bit value as two's complement, so negative rectangle coordinates
    // survive.
    int i32() { return int32_t(u32()); }
    std::string text(size_t n)
    {
        need(m_pos + n, "text");
        std::string s(m_b.begin() + long(m_pos), m_b.begin() + long(m_pos + n));
        m_pos += n;
        return s;
    }
    void sig(const char* s, const char* what)
    {
        if (text(4) != s)
            fail(std::string(what) + " is not " + s);
    }
    // Counted string padded so that the field is a multiple of `pad` bytes.
    std::string pascal(size_t pad)
    {
        size_t at = m_pos;
        std::string s = text(u8());
        // Padding is counted from the length byte, and every pad byte must be zero.
        while ((m_pos - at) % pad) {
            if (u8() != 0)
                fail("non-zero pad byte");
        }
        return s;
    }

    // Borrowed, never copied.
    const bytes& m_b;
    size_t m_pos = 0;
};

// The temporary walker lives only for this call, so b needs to outlive just the call.
inline file walk(const bytes& b) { return walker(b).walk(); }

} // namespace psdt
