// The PSD reader: a round trip through the writer, hand-made files for what the
// writer never produces, and the table of files it must refuse.
#include <functional>

#include <gtest/gtest.h>

#include "psd_test_util.h"

using psdt::bytes;

namespace {

// A hand-made document: a 2 x 1 picture with one layer over it whose channels
// are described by the options; the merged image is white.
struct doc {
    // The defaults make a file that loads: a 2 x 1 RGB picture (mode 3) with one layer named L at
    // opacity 200, holding alpha and three colour channels in PackBits rows.
    uint32_t width = 2, height = 1;
    int mode = 3;
    int stored_layer_count = 1;
    std::string key = "norm";
    int compression = 1;
    bool with_alpha = true;
    bool with_colour = true;
    bytes red_row = {1, 10, 20}; // PackBits row of red (alpha, green, blue alike)
    uint32_t mask_length = 0;    // 0, 20 or 36
    int current_index = -1;      // resource 1024 when >= 0
    int32_t rect_right = 2;      // the layer's rectangle is 0, 0, 1, rect_right
    bytes raw_row = {10, 20};    // raw row of every colour channel
    int channel_pad = 0;         // bytes after each channel's data, counted in its length
    int declared_channels = -1;  // channel count written in the record, when >= 0
    bytes extra_info;            // additional layer information after the name
    bytes name = {'L'};          // the layer name's bytes

    // Writes the header, the image resources, the layer and mask section and the merged image, in
    // that order.
    bytes build() const
    {
        psdt::builder b;
        // Header: signature, version 1, six reserved bytes, 3 channels, height, width, depth 8,
        // colour mode and an empty colour mode data section. The version's low byte thus sits at
        // offset 5, the depth's at 23 and the colour mode data length ends at 29, the offsets
        // patched below.
        b.str("8BPS").u16(1).zeros(6).u16(3).u32(height).u32(width).u16(8).u16(unsigned(mode)).u32(0);
        b.block([&](psdt::builder& r) {
            // Resource 1024 carries the current layer index in two bytes and is written only when
            // current_index is set.
            if (current_index >= 0)
                r.str("8BIM").u16(1024).u16(0).u32(2).u16(unsigned(current_index));
        });
        const bytes packed_row = red_row;
        b.block([&](psdt::builder& lm) {
            lm.block([&](psdt::builder& li) {
                li.i16(stored_layer_count);
                // Layer rectangle as top, left, bottom, right: one row high and rect_right wide.
                li.i32(0).i32(0).i32(1).i32(rect_right);
                // Channel ids follow the PSD layout: -1 transparency, 0 to 2 red, green and blue,
                // -2 the user mask, in the same order in the table and in the data.
                std::vector<int> ids;
                if (with_alpha)
                    ids.push_back(-1);
                if (with_colour)
                    ids.insert(ids.end(), {0, 1, 2});
                if (mask_length)
                    ids.push_back(-2);
                li.u16(unsigned(declared_channels >= 0 ? declared_channels : int(ids.size())));
                // A channel's length counts its 2-byte compression field, for PackBits a 2-byte
                // row count, then the row and any padding: 2 + 2 + 3 = 7 for the default row, and
                // 2 + 2 = 4 for a raw row.
                auto channel_length = [&](int id) -> uint32_t {
                    if (id == -2)
                        return 2 + 2 + 3 + channel_pad; // 2 x 1 mask rows
                    return channel_pad +
                           (compression == 1 ? uint32_t(2 + 2 + packed_row.size()) : uint32_t(2 + raw_row.size()));
                };
                for (int id : ids)
                    li.i16(id).u32(channel_length(id));
                // Blend signature and key, opacity 200, clipping 0, flags 0 and a filler byte.
                li.str("8BIM").str(key).u8(200).u8(0).u8(0).u8(0);
                li.block([&](psdt::builder& x) {
                    // The mask record is a 16-byte rectangle (0, 0, 1, 2), default colour 0 and
                    // flags 4, 18 bytes in all, padded with zeros to mask_length; an empty
                    // blending-ranges record and the name follow it.
                    x.u32(mask_length);
                    if (mask_length) {
                        x.i32(0).i32(0).i32(1).i32(2).u8(0).u8(4);
                        x.zeros(mask_length - 18);
                    }
                    x.u32(0).u8(uint8_t(name.size())).raw(name);
                    // The Pascal name, length byte included, is padded to a multiple of 4: the
                    // one-byte name L takes 2 bytes, so 2 zeros follow.
                    x.zeros((4 - (1 + name.size()) % 4) % 4);
                    x.raw(extra_info);
                });
                for (int id : ids) {
                    if (id == -2) {
                        // Mask data: PackBits, one row of 3 bytes in which header 1 means two
                        // literal bytes, 77 and 88.
                        li.u16(1).u16(3).u8(1).u8(77).u8(88);
                    } else if (compression == 1) {
                        li.u16(1).u16(unsigned(packed_row.size())).raw(packed_row);
                    } else {
                        li.u16(unsigned(compression)).raw(raw_row);
                    }
                    li.zeros(size_t(channel_pad));
                }
            });
            // The global layer mask info is empty.
            lm.u32(0);
        });
        // Merged image: compression 1, a 2-byte count for each row of each channel, then each row
        // as one run. Its header 1 - width is the byte 255 for width 2, read as -1, which repeats
        // the next byte twice, so the merged image is white.
        b.u16(1);
        for (int c = 0; c < 3; ++c)
            for (uint32_t y = 0; y < height; ++y)
                b.u16(2);
        for (int c = 0; c < 3; ++c)
            for (uint32_t y = 0; y < height; ++y)
                b.u8(uint8_t(1 - int(width))).u8(255);
        return b.b;
    }
};

class PsdReader : public ::testing::Test {
protected:
    std::unique_ptr<c_pic> read(const bytes& b) { return psdt::read_bytes(&paint, b); }
    // The C string thrown by reading the bytes, "" when they load.
    std::string failure(const bytes& b)
    {
        try {
            read(b);
        } catch (const char* e) {
            return e;
        }
        return "";
    }
    c_paint paint;
};

// Reads pixel (x, y) of the layer at index in a picture that has been read back.
rgba_pixel pixel(c_pic* pic, int index, int x, int y) { return layer_get_pixel(pic->layer(index), x, y); }

TEST_F(PsdReader, RefusesBrokenFiles)
{
    struct row {
        const char* what;
        std::function<void(doc&)> change;
        const char* thrown;
    };
    // Each row changes the default document and names the C string it must throw: "nop" for the
    // 36-byte mask record and ZIP compression, "error" for every other row.
    const row rows[] = {
        {"width 0", [](doc& d) { d.width = 0; }, "error"},
        {"height 30001", [](doc& d) { d.height = 30001; }, "error"},
        {"bitmap mode", [](doc& d) { d.mode = 1; }, "error"},
        {"CMYK mode", [](doc& d) { d.mode = 4; }, "error"},
        {"Lab mode", [](doc& d) { d.mode = 9; }, "error"},
        {"36-byte mask", [](doc& d) { d.mask_length = 36; }, "nop"},
        {"zip compression", [](doc& d) { d.compression = 2; }, "nop"},
        {"row overrun",
         [](doc& d) {
             // Header 2 asks for 3 literal bytes where the row holds 2 pixels.
             d.red_row = {2, 10, 20, 30};
         },
         "error"},
        {"row short",
         [](doc& d) {
             // Header 0 gives one literal byte, half the row.
             d.red_row = {0, 10};
         },
         "error"},
        {"run past the row",
         [](doc& d) {
             // Header 0xFE is -2, a run of 3 copies of 10, one byte past the row.
             d.red_row = {0xFE, 10};
         },
         "error"},
        {"picture larger than its file", [](doc& d) { d.width = d.height = 16000; }, "error"},
        {"more layers than the section holds", [](doc& d) { d.stored_layer_count = 300; }, "error"},
        {"rectangle side above 30000", [](doc& d) { d.rect_right = 30001; }, "error"},
        {"negative rectangle side", [](doc& d) { d.rect_right = -1; }, "error"},
        {"negative layer count beyond the section", [](doc& d) { d.stored_layer_count = -300; }, "error"},
        {"57 channels", [](doc& d) { d.declared_channels = 57; }, "error"},
        {"raw row shorter than the width",
         [](doc& d) {
             d.compression = 0;
             d.raw_row = {10};
         },
         "error"},
        {"block past the extra data", [](doc& d) { d.extra_info = psdt::builder().str("8BIMluni").u32(1000).u32(0).b; },
         "error"},
        {"section type 4", [](doc& d) { d.extra_info = psdt::builder().str("8BIMlsct").u32(4).u32(4).b; }, "error"},
    };
    for (const row& r : rows) {
        doc d;
        r.change(d);
        EXPECT_EQ(failure(d.build()), r.thrown) << r.what;
    }

    // Damaged bytes of a good file.
    const bytes good = doc{}.build();
    ASSERT_EQ(failure(good), "");
    auto patched = [&](size_t at, std::initializer_list<uint8_t> v) {
        bytes b = good;
        std::copy(v.begin(), v.end(), b.begin() + long(at));
        return b;
    };
    EXPECT_EQ(failure(patched(0, {'8', 'B', 'P', 'X'})), "error");
    EXPECT_EQ(failure(patched(5, {2})), "error");   // version 2
    EXPECT_EQ(failure(patched(23, {16})), "error"); // depth 16
    EXPECT_EQ(failure(patched(29, {1})), "error");  // colour mode data
    // Every truncation before the merged image (which is not read) is refused.
    const size_t merged = 2 + 3 * 2 + 3 * 2;
    // Each prefix shorter than the file minus the merged image's 14 bytes must throw, the empty
    // prefix included.
    for (size_t n = 0; n < good.size() - merged; ++n)
        EXPECT_NE(failure(bytes(good.begin(), good.begin() + long(n))), "") << n;
}

TEST(PsdReaderLimits, LayerTileRecordsFollowTheFileAndACap)
{
    struct row {
        int64_t layers, tiles, file_bytes;
        bool fit;
    };
    // psd_layer_records_fit takes a layer count, tile records per layer and the file's length. Per
    // the row comments: at most 4 records per byte of file (130 fits in 100 bytes, 4 x 130 = 520
    // does not) and at most 2^24 in all, which 256 x 65536 meets and 257 x 65536 exceeds at any
    // file length.
    const int64_t largest = 256 * 256;               // tiles of a 16384 x 16384 picture
    const int64_t least_file = 14 + 3 * 16384 * 258; // its smallest merged image
    const row rows[] = {
        {1, 130, 100, true},
        {4, 130, 100, false},             // 4 tile records a byte of file
        {256, largest, least_file, true}, // the cap: 2^24 records in all
        {257, largest, least_file, false},
        {257, largest, int64_t(1) << 40, false}, // however long the file
        {32767, 256, int64_t(1) << 30, true},    // 1024 x 1024: every count the format has
    };
    for (const row& r : rows)
        EXPECT_EQ(psd_layer_records_fit(r.layers, r.tiles, r.file_bytes), r.fit) << r.layers << " x " << r.tiles;
}

TEST_F(PsdReader, ReadsHandMadeVariants)
{
    {
        doc d;
        d.stored_layer_count = -1; // negative count: its absolute value
        auto pic = read(d.build());
        ASSERT_EQ(pic->layer_count(), 1);
        EXPECT_EQ(pic->layer(0)->name(), "L");
        EXPECT_EQ(pic->layer(0)->opacity(), 200);
        // Without resource 1024 the one layer is current.
        EXPECT_EQ(pic->current_layer(), pic->layer(0));
        // The default row is header 1 with literals 10 and 20, so pixel 1 holds 20 in every
        // channel, alpha included.
        const rgba_pixel p = pixel(pic.get(), 0, 1, 0);
        EXPECT_EQ(p.r, 20);
        EXPECT_EQ(p.g, 20);
        EXPECT_EQ(p.b, 20);
        EXPECT_EQ(p.a, 20);
    }
    {
        doc d;
        d.with_alpha = false; // no transparency channel: opaque
        d.compression = 0;    // raw rows
        // A key with a NUL as its fourth byte still reads as key_mul.
        d.key = std::string("mul\0", 4);
        d.current_index = 7; // beyond the list: the first layer
        auto pic = read(d.build());
        const rgba_pixel p = pixel(pic.get(), 0, 0, 0);
        EXPECT_EQ(p.r, 10);
        EXPECT_EQ(p.a, 255);
        EXPECT_EQ(pixel(pic.get(), 0, 5, 0).a, 0); // outside the layer's rectangle
        EXPECT_EQ(pic->layer(0)->blend_key(), key_mul);
        EXPECT_EQ(pic->current_layer(), pic->layer(0));
    }
    {
        doc d;
        d.with_alpha = d.with_colour = false; // no channel at all: no pixels
        auto pic = read(d.build());
        EXPECT_FALSE(pic->layer(0)->get_tile(0, 0)->has_data());
    }
    {
        doc d;
        d.channel_pad = 5; // channel data shorter than declared: each is skipped by its length
        // lsct with length 12 holds section type 1, then the 8BIM signature and the key pass; the
        // layer reads as an open folder that passes through.
        d.extra_info = psdt::builder().str("8BIMlsct").u32(12).u32(1).str("8BIMpass").b;
        auto pic = read(d.build());
        EXPECT_EQ(pixel(pic.get(), 0, 1, 0).r, 20);
        EXPECT_EQ(pixel(pic.get(), 0, 1, 0).a, 20);
        EXPECT_EQ(pic->layer(0)->section(), section_open_folder);
        EXPECT_TRUE(pic->layer(0)->is_pass_through());
    }
    {
        doc d;
        d.red_row = {0x80, 1, 7, 9, 0x80}; // -128 headers are no-ops
        auto pic = read(d.build());
        // Both 0x80 bytes are skipped, and header 1 gives literals 7 and 9, so pixel 1 is 9.
        EXPECT_EQ(pixel(pic.get(), 0, 1, 0).r, 9);
    }
    {
        doc d;
        // A 20-byte mask record with flags 4 reads back as invert set and disabled clear, and its
        // tile holds the two mask bytes from the data.
        d.mask_length = 20;
        auto pic = read(d.build());
        c_layer_mask* m = pic->layer(0)->mask();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->invert, 1);
        EXPECT_EQ(m->disabled, 0);
        c_tile* t = m->tile_at(0, 0);
        ASSERT_TRUE(t->has_data());
        EXPECT_EQ(t->data()[0], 77);
        EXPECT_EQ(t->data()[1], 88);
        EXPECT_EQ(t->data()[2], 0); // outside the mask rectangle: default colour
    }
}

TEST_F(PsdReader, NamesThatAreNotUtf8ReadAsShiftJis)
{
    struct row {
        bytes name;
        std::string text; // UTF-8
    };
    // A name whose bytes are valid UTF-8 is kept as it is; any other name is decoded as Shift-JIS.
    const row rows[] = {
        // "レイヤー1" in Shift-JIS
        {{0x83, 0x8C, 0x83, 0x43, 0x83, 0x84, 0x81, 0x5B, 0x31}, "\u30EC\u30A4\u30E4\u30FC1"},
        // the same in UTF-8 stays as it is
        {{0xE3, 0x83, 0xAC, 0xE3, 0x82, 0xA4, 0xE3, 0x83, 0xA4, 0xE3, 0x83, 0xBC, 0x31}, "\u30EC\u30A4\u30E4\u30FC1"},
        {{'a', 'b', 'c'}, "abc"},
        // UTF-8 cut inside a character is not UTF-8; in Shift-JIS E3 83 is one kanji
        {{'a', 0xE3, 0x83}, "a\u7E5D"},
    };
    for (const row& r : rows) {
        doc d;
        d.name = r.name;
        auto pic = read(d.build());
        ASSERT_EQ(pic->layer_count(), 1);
        EXPECT_EQ(pic->layer(0)->name(), r.text);
    }
}

TEST_F(PsdReader, RoundTripThroughTheWriter)
{
    c_pic pic(&paint, 0, 130, 70, true); // 3 x 2 tiles
    c_layer* bottom = psdt::add_layer(&pic, "bottom");
    psdt::paint_tile(bottom, 0, 0, 1);
    psdt::paint_tile(bottom, 2, 1, 2);
    bottom->set_opacity(77);
    c_layer* clip = psdt::add_layer(&pic, "clip");
    psdt::paint_tile(clip, 1, 1, 3);
    clip->set_clipping(true);
    clip->set_blend_key(key_scrn);
    c_layer* divider = psdt::add_layer(&pic, divider_name);
    divider->set_section(section_divider);
    c_layer* hidden = psdt::add_layer(&pic, "hidden");
    psdt::paint_tile(hidden, 1, 0, 4);
    hidden->set_visible(false);
    hidden->set_protect_transparency(true);
    hidden->set_blend_key(key_diff);
    hidden->data()->mask = std::make_unique<c_layer_mask>(hidden);
    hidden->mask()->default_color = 255;
    hidden->mask()->disabled = 1;
    c_tile* mt = hidden->mask()->tile_at(2, 0);
    mt->alloc();
    for (int i = 0; i < 4096; ++i)
        mt->data()[i] = uint8_t(i * 7);
    c_layer* folder = psdt::add_layer(&pic, "pass folder");
    folder->set_section(section_open_folder);
    folder->set_pass_through(true);
    folder->set_opacity(99);
    c_layer* divider2 = psdt::add_layer(&pic, divider_name);
    divider2->set_section(section_divider);
    c_layer* folder2 = psdt::add_layer(&pic, "normal folder");
    folder2->set_section(section_closed_folder);
    folder2->set_blend_key(key_over);
    // hidden, at index 3, is made current, and the reader must restore that index.
    pic.set_current_layer_field(hidden);
    // Resolution slots 0 and 4 are set to distinct values and must come back unchanged.
    pic.data()->resolution[0] = 72 << 16;
    pic.data()->resolution[4] = 2;

    auto back = read(psdt::write_bytes(&pic));
    ASSERT_EQ(back->layer_count(), pic.layer_count());
    EXPECT_EQ(back->width(), 130);
    EXPECT_EQ(back->height(), 70);
    EXPECT_EQ(back->current_layer(), back->layer(3));
    EXPECT_EQ(back->data()->resolution[0], 72 << 16);
    EXPECT_EQ(back->data()->resolution[4], 2);
    for (int i = 0; i < pic.layer_count(); ++i) {
        SCOPED_TRACE(i);
        c_layer* a = pic.layer(i);
        c_layer* b = back->layer(i);
        EXPECT_EQ(b->name(), a->name());
        EXPECT_EQ(b->opacity(), a->opacity());
        EXPECT_EQ(b->is_clipping(), a->is_clipping());
        EXPECT_EQ(b->is_visible(), a->is_visible());
        EXPECT_EQ(b->protects_transparency(), a->protects_transparency());
        EXPECT_EQ(b->section(), a->section());
        EXPECT_EQ(b->is_pass_through(), a->is_pass_through());
        // A pass-through layer comes back with blend key key_pass whatever key it had; the others
        // keep their own.
        EXPECT_EQ(b->blend_key(), a->is_pass_through() ? key_pass : a->blend_key());
        for (int ty = 0; ty < pic.tiles_y(); ++ty)
            for (int tx = 0; tx < pic.tiles_x(); ++tx) {
                c_tile* ta = a->get_tile(tx, ty);
                c_tile* tb = b->get_tile(tx, ty);
                // Tiles are compared one by one: a tile empty before must be empty after, and a
                // written tile must match byte for byte.
                ASSERT_EQ(tb->has_data(), ta->has_data()) << tx << "," << ty;
                if (ta->has_data()) {
                    ASSERT_EQ(0, std::memcmp(ta->data(), tb->data(), rgba8_tile_bytes)) << tx << "," << ty;
                }
            }
    }
    // hidden's mask keeps its default colour, its disabled flag and its one written tile, while
    // invert stays 0.
    c_layer_mask* m = back->layer(3)->mask();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->default_color, 255);
    EXPECT_EQ(m->disabled, 1);
    EXPECT_EQ(m->invert, 0);
    ASSERT_TRUE(m->tile_at(2, 0)->has_data());
    EXPECT_EQ(0, std::memcmp(m->tile_at(2, 0)->data(), mt->data(), 4096));
    EXPECT_FALSE(m->tile_at(0, 0)->has_data()); // outside the written mask rectangle
    // A layer that had no mask gets none back.
    EXPECT_EQ(back->layer(0)->mask(), nullptr);
}

} // namespace
