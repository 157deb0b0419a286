// The PSD writer: exact bytes of a small document, every length field of a
// document with all kinds of layer records, the merged image, and the safe save.
#include <filesystem>

#include <gtest/gtest.h>

#include "psd_test_util.h"

namespace fs = std::filesystem;
using psdt::bytes;

namespace {

// Each test gets its own c_paint to build pictures on.
class PsdWriter : public ::testing::Test {
protected:
    c_paint paint;
};

TEST_F(PsdWriter, SmallDocumentExactBytes)
{
    c_pic pic(&paint, 0, 2, 1, true);
    c_layer* a = psdt::add_layer(&pic, "a");
    // Making "a" current is what puts index 0 into resource 1024; with no current layer the writer
    // stores FF FF, as the next test checks.
    pic.set_current_layer_field(a);

    // Resources total 52: the 1005 block is 4 + 2 + 2 (empty padded name) + 4 + 16 = 28, the 1024
    // block is 4 + 2 + 12 + 4 + 2 = 24. The layer section's 88 is 4 + 80 + 4 for the two inner
    // length fields; 80 is the 2-byte count, a 70-byte record and four 2-byte channels. Each
    // merged row's 01 FF FF is a literal of two 255 bytes.
    const bytes expected = psdt::builder()
                               // header
                               .str("8BPS")
                               .u16(1)
                               .zeros(6)
                               .u16(3)
                               .u32(1)
                               .u32(2)
                               .u16(8)
                               .u16(3)
                               // colour mode data
                               .u32(0)
                               // image resources: 1005 resolution, 1024 layer state
                               .u32(52)
                               .str("8BIM")
                               .u16(1005)
                               .u16(0)
                               .u32(16)
                               .u32(600 << 16)
                               .u16(1)
                               .u16(1)
                               .u32(600 << 16)
                               .u16(1)
                               .u16(1)
                               .str("8BIM")
                               .u16(1024)
                               .u8(11)
                               .str("Layer State")
                               .u32(2)
                               .u16(0)
                               // layer and mask, layer info, one record of an empty layer
                               .u32(88)
                               .u32(80)
                               .u16(1)
                               .u32(0)
                               .u32(0)
                               .u32(0)
                               .u32(0)
                               .u16(4)
                               .i16(-1)
                               .u32(2)
                               .i16(0)
                               .u32(2)
                               .i16(1)
                               .u32(2)
                               .i16(2)
                               .u32(2)
                               .str("8BIMnorm")
                               .u8(255)
                               .u8(0)
                               .u8(0)
                               .u8(0)
                               .u32(12)
                               .u32(0)
                               .u32(0)
                               .u8(1)
                               .str("a")
                               .u16(0)
                               // its four channels: the compression word alone
                               .u16(1)
                               .u16(1)
                               .u16(1)
                               .u16(1)
                               // global mask info
                               .u32(0)
                               // merged image: white display pixels
                               .u16(1)
                               .u16(3)
                               .u16(3)
                               .u16(3)
                               .u8(1)
                               .u8(255)
                               .u8(255)
                               .u8(1)
                               .u8(255)
                               .u8(255)
                               .u8(1)
                               .u8(255)
                               .u8(255)
                               .b;
    EXPECT_EQ(psdt::write_bytes(&pic), expected);
}

// The walk throws on any length that does not add up, so passing it checks every length field of
// all six kinds of record.
TEST_F(PsdWriter, LayerRecordsAndEveryLength)
{
    c_pic pic(&paint, 0, 150, 100, true); // 3 x 2 tiles
    // Bottom first: divider, a layer inside, the pass-through folder on top of them,
    // then plain layers above.
    c_layer* divider = psdt::add_layer(&pic, divider_name);
    divider->set_section(section_divider);
    c_layer* inner = psdt::add_layer(&pic, "abc");
    // Tiles (1, 0) and (2, 1) make the layer span x 64 to 192 and y 0 to 128, so its channels are
    // 128 by 128.
    psdt::paint_tile(inner, 1, 0, 1);
    psdt::paint_tile(inner, 2, 1, 2);
    inner->set_visible(false);
    inner->set_protect_transparency(true);
    inner->set_opacity(128);
    inner->set_clipping(true);
    inner->set_blend_key(key_mul);
    c_layer* folder = psdt::add_layer(&pic, "fold");
    folder->set_section(section_closed_folder);
    folder->set_pass_through(true);
    folder->set_blend_key(key_pass);
    psdt::add_layer(&pic, "");
    c_layer* masked = psdt::add_layer(&pic, std::string(300, 'n'));
    psdt::paint_tile(masked, 0, 0, 3);
    // The mask has no tiles: the record still carries a 20-byte mask block, but channel -2 holds
    // only its compression word.
    masked->data()->mask = std::make_unique<c_layer_mask>(masked);
    masked->mask()->default_color = 255;
    masked->mask()->disabled = 1;
    c_layer* mask_data = psdt::add_layer(&pic, "mask");
    mask_data->data()->mask = std::make_unique<c_layer_mask>(mask_data);
    // Mask tile (1, 1) sets the mask rectangle to 64 to 128 on both axes; row y of the tile holds
    // the value y.
    c_tile* mt = mask_data->mask()->tile_at(1, 1);
    mt->alloc();
    for (int i = 0; i < 4096; ++i)
        mt->data()[i] = uint8_t(i / 64);
    mask_data->mask()->invert = 1;

    const bytes b = psdt::write_bytes(&pic);
    psdt::file f;
    ASSERT_NO_THROW(f = psdt::walk(b));
    ASSERT_EQ(f.layers.size(), 6u);
    EXPECT_EQ(f.layer_count, 6);
    // No current layer was set, so the writer stores FF FF.
    EXPECT_EQ(f.find_resource(1024)->data, (bytes{0xFF, 0xFF})); // no current layer
    EXPECT_EQ(f.find_resource(1006), nullptr);
    EXPECT_EQ(f.channels, 3);
    EXPECT_EQ(f.merged.size(), 3u);

    const psdt::layer& d = f.layers[0];
    EXPECT_EQ(d.name, divider_name);
    EXPECT_EQ(d.divider_block.size(), 16u);
    // Type 3 in a 4-byte lsct block, 16 bytes with its header.
    EXPECT_EQ(d.divider_block, psdt::builder().str("8BIMlsct").u32(4).u32(3).b);

    const psdt::layer& in = f.layers[1];
    EXPECT_EQ(in.top, 0);
    EXPECT_EQ(in.left, 64);
    EXPECT_EQ(in.bottom, 128);
    EXPECT_EQ(in.right, 192);
    EXPECT_EQ(in.flags, 3); // protected and hidden
    EXPECT_EQ(in.opacity, 128);
    EXPECT_EQ(in.clipping, 1);
    EXPECT_EQ(in.blend_key, "mul ");
    EXPECT_EQ(in.name_field_size, 4u);
    EXPECT_TRUE(in.divider_block.empty());
    ASSERT_EQ(in.channels.size(), 4u);
    // Channel data: alpha of tile (1, 0) at the top-left, nothing at tile (1, 1).
    const psdt::channel* alpha = in.find(-1);
    const psdt::channel* red = in.find(0);
    ASSERT_TRUE(alpha && red);
    EXPECT_EQ(alpha->width, 128);
    EXPECT_EQ(alpha->height, 128);
    uint8_t px[4];
    psdt::pattern(5, 7, 1, px);
    // Pixel (5, 7) of tile (1, 0) lands at the top-left of the layer since left is 64; pattern
    // writes B, G, R, A, so px[2] is red (channel 0) and px[3] is alpha.
    EXPECT_EQ(alpha->pixels[7 * 128 + 5], px[3]);
    EXPECT_EQ(red->pixels[7 * 128 + 5], px[2]);
    psdt::pattern(9, 3, 2, px);
    // Tile (2, 1) sits at (64, 64) inside the layer, so its pixel (9, 3) is at row 67, column 73.
    EXPECT_EQ(red->pixels[(64 + 3) * 128 + 64 + 9], px[2]);
    // Tile (1, 1) was never painted, so its alpha reads 0.
    EXPECT_EQ(alpha->pixels[(64 + 3) * 128 + 9], 0);

    const psdt::layer& fo = f.layers[2];
    EXPECT_EQ(fo.blend_key, "pass");
    // Type 2 followed by a signature and the "pass" key: 12 bytes of data, 24 with the header.
    EXPECT_EQ(fo.divider_block, psdt::builder().str("8BIMlsct").u32(12).u32(2).str("8BIMpass").b);
    EXPECT_EQ(fo.divider_block.size(), 24u);

    const psdt::layer& e = f.layers[3];
    EXPECT_EQ(e.top | e.left | e.bottom | e.right, 0);
    EXPECT_EQ(e.name_field_size, 4u);
    for (const auto& c : e.channels)
        EXPECT_EQ(c.length, 2u);

    const psdt::layer& m = f.layers[4];
    EXPECT_EQ(m.name, std::string(255, 'n')); // cut to 255 bytes
    // 255 name bytes plus the length byte fill 256 with no padding.
    EXPECT_EQ(m.name_field_size, 256u);
    ASSERT_EQ(m.channels.size(), 5u);
    EXPECT_EQ(m.channels[4].id, -2);
    EXPECT_EQ(m.channels[4].length, 2u); // a mask without data
    EXPECT_EQ(m.mask_length, 20u);
    EXPECT_EQ(m.mask_top, -64);
    EXPECT_EQ(m.mask_left, -64);
    EXPECT_EQ(m.mask_bottom, -64);
    EXPECT_EQ(m.mask_right, -64);
    EXPECT_EQ(m.mask_default, 255);
    // Set from the disabled mask; the inverted mask below gives 4.
    EXPECT_EQ(m.mask_flags, 2);

    const psdt::layer& md = f.layers[5];
    EXPECT_EQ(md.mask_top, 64);
    EXPECT_EQ(md.mask_left, 64);
    EXPECT_EQ(md.mask_bottom, 128);
    EXPECT_EQ(md.mask_right, 128);
    EXPECT_EQ(md.mask_flags, 4);
    const psdt::channel* mc = md.find(-2);
    ASSERT_TRUE(mc);
    EXPECT_EQ(mc->width, 64);
    // Pixel (3, 10) of the mask tile holds 10 from the i / 64 fill.
    EXPECT_EQ(mc->pixels[10 * 64 + 3], 10);
    // A layer without tiles but with a mask: colour channels empty.
    EXPECT_EQ(md.find(0)->length, 2u);
}

// Sizes are 1 + length rounded up to 4: "" and "abc" give 4, "abcd" and "abcdefg" give 8.
TEST_F(PsdWriter, NameFieldSizes)
{
    c_pic pic(&paint, 0, 10, 10, true);
    for (const char* name : {"", "abc", "abcd", "abcdefg"})
        psdt::add_layer(&pic, name);
    const psdt::file f = psdt::walk(psdt::write_bytes(&pic));
    ASSERT_EQ(f.layers.size(), 4u);
    EXPECT_EQ(f.layers[0].name_field_size, 4u);
    EXPECT_EQ(f.layers[1].name_field_size, 4u);
    EXPECT_EQ(f.layers[2].name_field_size, 8u);
    EXPECT_EQ(f.layers[3].name_field_size, 8u);
    EXPECT_EQ(f.layers[2].name, "abcd");
}

TEST_F(PsdWriter, LongNamesAreCutAtACharacterBoundary)
{
    const std::string a = "\xE3\x81\x82"; // "あ", three bytes
    struct row {
        std::string name;
        std::string stored;
    };
    const row rows[] = {
        {std::string(252, 'n') + a, std::string(252, 'n') + a}, // 255 bytes: whole
        {std::string(253, 'n') + a, std::string(253, 'n')},     // the cut at 255 would split "あ"
        {std::string(254, 'n') + a, std::string(254, 'n')},         {std::string(255, 'n') + a, std::string(255, 'n')},
        {std::string(250, 'n') + a + a, std::string(250, 'n') + a},
    };
    c_pic pic(&paint, 0, 10, 10, true);
    for (const row& r : rows)
        psdt::add_layer(&pic, r.name.c_str());
    const psdt::file f = psdt::walk(psdt::write_bytes(&pic));
    ASSERT_EQ(f.layers.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(f.layers[i].name, rows[i].stored) << i;
        // Rounds stored length plus the length byte up to 4: 255 bytes give 256, 253 give 256.
        EXPECT_EQ(f.layers[i].name_field_size, (rows[i].stored.size() + 1 + 3) / 4 * 4) << i;
    }
    // A run of 0x80 bytes has no character start to back up to, so the full 255 is kept.
    EXPECT_EQ(psd_name_length(std::string(300, '\x80'), 255), 255u); // not UTF-8 at the cut: cut as it is
}

TEST_F(PsdWriter, MergedImageFromDisplayPixels)
{
    // 70 columns is wider than one tile.
    c_pic pic(&paint, 0, 70, 3, true);
    c_layer* l = psdt::add_layer(&pic, "l");
    pic.set_current_layer_field(l);
    zk::c_dib24* dib = pic.image()->dib();
    for (int y = 0; y < dib->height(); ++y)
        for (int x = 0; x < dib->width(); ++x) {
            uint8_t* p = dib->pixel(x, y);
            p[0] = uint8_t(x);      // blue
            p[1] = uint8_t(y * 40); // green
            p[2] = uint8_t(x + y);  // red
        }
    const psdt::file f = psdt::walk(psdt::write_bytes(&pic));
    EXPECT_EQ(f.find_resource(1024)->data, (bytes{0, 0}));
    ASSERT_EQ(f.merged.size(), 3u);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 70; ++x) {
            const size_t i = size_t(y) * 70 + x;
            // Merged planes run red, green, blue, and merged pixel (x, y) equals display pixel (x
            // + 1, y + 1): at x 5, y 2 plane 0 is 5 + 1 + 2 + 1 = 9.
            ASSERT_EQ(f.merged[0][i], uint8_t(x + 1 + y + 1)) << x << "," << y;
            ASSERT_EQ(f.merged[1][i], uint8_t((y + 1) * 40));
            ASSERT_EQ(f.merged[2][i], uint8_t(x + 1));
        }
}

TEST_F(PsdWriter, RefusesWhatTheFormatCannotHold)
{
    // Both a null picture and a null stream are refused.
    EXPECT_FALSE(write_psd(nullptr, nullptr));
    c_pic pic(&paint, 0, 1, 1, true);
    for (int i = 0; i < psd_max_layers + 1; ++i)
        pic.layers().push_back(new c_layer(&paint, &pic, 0));
    bool ok = true;
    // One layer more than psd_max_layers makes write_psd return false without writing any bytes.
    EXPECT_TRUE(psdt::write_bytes(&pic, &ok).empty());
    EXPECT_FALSE(ok);
}

// Counts the saved marks a picture records.
int g_saved_marks = 0;

// Only push_saved_mark does anything, counting into g_saved_marks.
class counting_link : public c_pic_engine_link {
public:
    c_paint_engine* engine() override { return nullptr; }
    c_paint_mgr* mgr() override { return nullptr; }
    void flush_paper() override {}
    void release_paper_image() override {}
    void push_saved_mark() override { ++g_saved_marks; }
    void set_coord_scale(double) override {}
};

// Installs a maker that hands out counting_link, so saved marks are counted; TearDown restores the
// previous maker before removing the directory.
class PsdSave : public PsdWriter {
protected:
    void SetUp() override
    {
        // The process id keeps directories of test runs in parallel processes apart.
        dir = fs::temp_directory_path() / ("psd_save_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        previous = current_pic_engine_maker();
        set_pic_engine_maker(
            [](c_pic&) -> std::unique_ptr<c_pic_engine_link> { return std::make_unique<counting_link>(); });
        g_saved_marks = 0;
    }
    void TearDown() override
    {
        set_pic_engine_maker(previous);
        fs::remove_all(dir);
    }
    fs::path dir;
    pic_engine_maker previous = nullptr;
};

TEST_F(PsdSave, SavesAndMarksSaved)
{
    c_pic pic(&paint, 0, 40, 30, true);
    psdt::paint_tile(psdt::add_layer(&pic, "one"), 0, 0, 4);
    const std::string path = (dir / "a.psd").string();
    ASSERT_TRUE(save_psd(&pic, path));
    EXPECT_EQ(g_saved_marks, 1);
    // The saved file must match the writer's bytes exactly, with the temporary file gone.
    EXPECT_EQ(psdt::read_file(path), psdt::write_bytes(&pic));
    EXPECT_FALSE(fs::exists(path + ".zktmp"));
}

// A failing save must keep the old bytes, leave no .zktmp or .bak file and push no saved mark.
TEST_F(PsdSave, FailingWriteLeavesOldFileIntact)
{
    const std::string path = (dir / "keep.psd").string();
    const bytes old = {'o', 'l', 'd', 0, 1, 2};
    psdt::write_file(path, old);

    // No display image: the merged image cannot be written, after the layers were.
    c_pic no_image(&paint, 0, 40, 30, false);
    psdt::paint_tile(psdt::add_layer(&no_image, "x"), 0, 0, 1);
    EXPECT_FALSE(save_psd(&no_image, path));
    EXPECT_FALSE(save_psd(nullptr, path));
    EXPECT_EQ(g_saved_marks, 0);
    EXPECT_EQ(psdt::read_file(path), old);
    EXPECT_FALSE(fs::exists(path + ".zktmp"));
    EXPECT_FALSE(fs::exists(path + ".bak"));

    // A path that cannot be written: no exception escapes.
    c_pic pic(&paint, 0, 4, 4, true);
    // A directory cannot be opened as the output file.
    EXPECT_FALSE(save_psd(&pic, dir.string()));
    // The parent directory does not exist.
    EXPECT_FALSE(save_psd(&pic, (dir / "missing" / "x.psd").string()));

    // A new file that fails leaves nothing behind.
    const std::string fresh = (dir / "fresh.psd").string();
    // A failing save to a new path leaves no file there.
    EXPECT_FALSE(save_psd(&no_image, fresh));
    EXPECT_FALSE(fs::exists(fresh));
}

TEST(PsdPathRecord, FixedPointRelativeToSize)
{
    auto* mem = new zk::t_memory_stream;
    zk::c_write_stream out(mem);
    const double ys[3] = {50, 0, 100}, xs[3] = {25, 100, 0};
    psd_write_path_record(&out, 2, ys, xs, 100, 200);
    out.flush();
    const bytes got(mem->data().begin(), mem->data().end());
    // After the leading 16-bit 2, three points come out as y, x pairs in 8.24 fixed point, y
    // divided by the last argument and x by the one before it: 50 / 200 = 0.25 gives 0x400000, 100
    // / 100 = 1 gives 0x1000000, 100 / 200 = 0.5 gives 0x800000.
    EXPECT_EQ(got, psdt::builder().u16(2).u32(0x400000).u32(0x400000).u32(0).u32(0x1000000).u32(0x800000).u32(0).b);
}

} // namespace
