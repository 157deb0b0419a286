// Picture model: geometry, size checks, presets, layer lookups, observers,
// application-model hooks and the layer record.
#include <gtest/gtest.h>

#include <malloc.h>

#include <string>
#include <vector>

#include "picture/app_services.h"
#include "platform/sanitizer.h"
#include "picture_test_util.h"

namespace {

// Observer that turns each notification into one string, so a test can check which callbacks came,
// in what order and for which layers, with a single vector comparison.
struct recording_ui : c_pic_ui {
    std::vector<std::string> calls;
    void on_current_layer_changed(c_layer* now, c_layer* before) override
    {
        calls.push_back("current " + layer_name_or_empty(now) + " " + layer_name_or_empty(before));
    }
    void on_folder_state_changed(c_layer* l) override { calls.push_back("folder " + l->name()); }
    void on_pic_redrawn() override { calls.push_back("redrawn"); }
};

// Copies a thrown C string into a std::string, so EXPECT_EQ compares its text rather than the
// pointer.
std::string what(const char* e) { return e; }

} // namespace

// Tiles are 64 pixels a side and the grid rounds up: 800 / 64 = 12.5 gives 13 columns (832 pixels)
// and 600 / 64 = 9.4 gives 10 rows (640). The display image is the picture plus 3 pixels each way,
// 803 x 603, which holds the frame the next test checks.
TEST(Picture, GeometryOf800x600)
{
    c_paint paint;
    c_pic pic(&paint, 0, 800, 600, true);
    EXPECT_EQ(pic.tiles_x(), 13);
    EXPECT_EQ(pic.tiles_y(), 10);
    // the selection covers the tile grid and reads 0 outside it
    EXPECT_EQ(pic.selection().width(), 832);
    EXPECT_EQ(pic.selection().height(), 640);
    EXPECT_EQ(pic.selection().at(-1, -1), 0);
    EXPECT_EQ(pic.image()->dib()->width(), 803);
    EXPECT_EQ(pic.image()->dib()->height(), 603);

    // 64 pixels fill exactly one tile; one pixel more, 65, needs a second column.
    c_pic one(&paint, 0, 64, 64, false);
    EXPECT_EQ(one.tiles_x(), 1);
    c_pic two(&paint, 0, 65, 64, false);
    EXPECT_EQ(two.tiles_x(), 2);
    EXPECT_EQ(two.tiles_y(), 1);
}

// Picture pixel (x, y) sits at display (x + 1, y + 1). Display column 0, row 0 and the two columns
// or rows past the picture (101 and 102 for width 100, 71 and 72 for height 70) are the grey
// frame; the page inside starts white.
TEST(Picture, DisplayImageIsWhiteInAGreyFrame)
{
    c_paint paint;
    c_pic pic(&paint, 0, 100, 70, true);
    const rgb grey{150, 150, 150}, white{255, 255, 255};
    EXPECT_EQ(display_at(pic, 0, 10), grey);
    EXPECT_EQ(display_at(pic, 101, 10), grey);
    EXPECT_EQ(display_at(pic, 102, 10), grey);
    EXPECT_EQ(display_at(pic, 10, 0), grey);
    EXPECT_EQ(display_at(pic, 10, 71), grey);
    EXPECT_EQ(display_at(pic, 10, 72), grey);
    EXPECT_EQ(display_at(pic, 1, 1), white);
    EXPECT_EQ(display_at(pic, 100, 70), white);
    // display_color_at takes picture coordinates, so (99, 69) is the last pixel of the page, which
    // is white.
    const rgba_pixel c = pic.display_color_at(99, 69);
    EXPECT_EQ(c.r, 255);
    // outside the picture: no colour, no crash
    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {100, 0}, {0, 70}, {-100000, 5}, {5, 1 << 30}})
        EXPECT_EQ(pic.display_color_at(x, y).r, 0) << x << "," << y;
    // A picture built with false as its fifth constructor argument has no display image, and
    // reading a colour from it gives zero channels rather than failing.
    c_pic bare(&paint, 0, 10, 10, false);
    EXPECT_EQ(bare.display_color_at(1, 1).g, 0);
}

TEST(Picture, SizeIsCheckedAtConstruction)
{
    c_paint paint;
    struct size_case {
        int w, h, limit;
        bool ok;
    };
    // Each case gives a width, a height, the side limit handed to the constructor and whether
    // pic_size_ok accepts it. Sides run from 1 up to the limit, so pic_max_side takes 16384 and
    // refuses 16385, but a limit of 1 << 30 does not lift every cap: 20000 is still refused.
    const size_case cases[] = {
        {1, 1, pic_max_side, true},     {0, 10, pic_max_side, false},    {10, 0, pic_max_side, false},
        {-5, 10, pic_max_side, false},  {16385, 1, pic_max_side, false}, {1, 16385, pic_max_side, false},
        {16384, 1, pic_max_side, true}, {200, 100, 150, false},          {150, 150, 150, true},
        {100, 100, 1 << 30, true},      {20000, 1, 1 << 30, false},      {INT32_MIN, INT32_MIN, pic_max_side, false},
    };
    for (const size_case& c : cases) {
        EXPECT_EQ(pic_size_ok(c.w, c.h, c.limit), c.ok) << c.w << "x" << c.h;
        if (c.ok) {
            // The constructor must agree with pic_size_ok for each case: an accepted size builds
            // without throwing.
            EXPECT_NO_THROW(c_pic(&paint, 0, c.w, c.h, false, c.limit));
        } else {
            // A refused size must throw the C string "picture size error" before the object
            // exists; reaching ADD_FAILURE means the constructor took it.
            try {
                c_pic p(&paint, 0, c.w, c.h, false, c.limit);
                ADD_FAILURE() << c.w << "x" << c.h << " accepted";
            } catch (const char* e) {
                EXPECT_EQ(what(e), "picture size error");
            }
        }
    }
    // The widest picture still gets its display image (its frame makes it wider).
    EXPECT_NO_THROW(c_pic(&paint, 0, pic_max_side, 1, true));
}

TEST(Picture, Presets)
{
    c_paint paint;
    struct preset_case {
        int kind;
        int count;
        const char* current;
        int highest;
    };
    // Each row gives a preset kind, the number of layers it builds, the name of the layer it makes
    // current and the highest folder level; kinds 1 and 3 reach level 3, while 0 and 2 stay at
    // level 0.
    const preset_case cases[] = {{0, 5, "layer4", 0}, {1, 24, "前景", 3}, {2, 1, "layer1", 0}, {3, 15, "layer1-3", 3}};
    for (const preset_case& c : cases) {
        c_pic pic(&paint, 0, 100, 100, false);
        pic.setup_layer_preset(c.kind);
        EXPECT_EQ(pic.layer_count(), c.count) << c.kind;
        ASSERT_NE(pic.current_layer(), nullptr);
        EXPECT_EQ(pic.current_layer()->name(), c.current);
        EXPECT_EQ(pic.highest_level(), c.highest);
        EXPECT_EQ(pic.preset(), c.kind);
    }
    c_pic pic(&paint, 0, 100, 100, false);
    pic.setup_layer_preset(1);
    // bottom first: divider, 背景3, 背景2, 背景1, folder 背景, divider, layer2-5 ...
    const c_layer* div = pic.layer(0);
    EXPECT_EQ(div->name(), "</Layer group>");
    EXPECT_TRUE(div->is_divider());
    EXPECT_EQ(pic.layer(1)->name(), "背景3");
    const c_layer* folder = pic.layer(4);
    EXPECT_EQ(folder->name(), "背景");
    EXPECT_TRUE(folder->is_closed_folder());
    EXPECT_TRUE(folder->is_pass_through());
    EXPECT_EQ(folder->blend_key(), key_pass);
    // 中2 at index 11 is a folder at level 1, and find_folder_end maps it to index 5, its divider,
    // which carries the same level.
    EXPECT_EQ(pic.layer(11)->name(), "中2");
    EXPECT_EQ(pic.layer(11)->group, 1);
    EXPECT_EQ(pic.layer(5)->group, 1); // the divider carries its folder's level
    EXPECT_EQ(pic.layer(23)->group, 3);
    EXPECT_EQ(pic.find_folder_end(pic.layer(11)), pic.layer(5));
}

TEST(Picture, UnknownPresetIsRefusedAndChangesNothing)
{
    c_paint paint;
    // Kinds 4, -1 and 1000 each throw "nop" before the picture changes: no layer is added and the
    // preset stays 0.
    for (int kind : {4, -1, 1000}) {
        c_pic pic(&paint, 0, 100, 100, false);
        try {
            pic.setup_layer_preset(kind);
            ADD_FAILURE() << kind;
        } catch (const char* e) {
            EXPECT_EQ(what(e), "nop");
        }
        EXPECT_EQ(pic.layer_count(), 0);
        EXPECT_EQ(pic.preset(), 0);
    }
    // A picture built with 1 as its second constructor argument refuses even preset 0 and still
    // holds no layer.
    c_pic typed(&paint, 1, 100, 100, false);
    EXPECT_THROW(typed.setup_layer_preset(0), const char*);
    EXPECT_EQ(typed.layer_count(), 0);
}

TEST(Picture, CurrentLayerAndObservers)
{
    c_paint paint;
    c_pic pic(&paint, 0, 100, 100, false), other(&paint, 0, 100, 100, false);
    pic.setup_layer_preset(0);
    other.setup_layer_preset(2);
    recording_ui ui;
    pic.add_observer(&ui);
    // paper_state of tile (0, 0) is set to 2 as a marker: calls that change nothing must leave it
    // at 2, and a real change of current layer resets it to 0.
    pic.tile_info(0, 0)->paper_state = 2;
    // A layer of another picture and the layer already current are both ignored, with no
    // notification.
    pic.set_current_layer(other.layer(0)); // another picture's layer
    pic.set_current_layer(pic.current_layer());
    EXPECT_TRUE(ui.calls.empty());
    EXPECT_EQ(pic.tile_info(0, 0)->paper_state, 2u);
    // The notification names the new layer first, then the layer it replaced, which preset 0 had
    // made current.
    pic.set_current_layer(pic.find_layer("layer2"));
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_EQ(ui.calls[0], "current layer2 layer4");
    EXPECT_EQ(pic.tile_info(0, 0)->paper_state, 0u);

    // A change of section type notifies with the layer changed; in preset 0 that bottom layer is
    // named layer5.
    pic.set_layer_section_type(pic.layer(0), section_open_folder);
    EXPECT_EQ(ui.calls.back(), "folder layer5");
    // Adding the same observer twice keeps two entries, and one removal drops both.
    pic.add_observer(&ui);
    EXPECT_EQ(pic.observer_count(), 2);
    pic.remove_observer(&ui); // removes every occurrence
    EXPECT_EQ(pic.observer_count(), 0);
    // The free functions take null on either side and do nothing; pic_width reads 0 for a null
    // picture, and pic_display_image gives null for a picture built without a display image.
    pic_add_observer(nullptr, &ui);
    pic_add_observer(&pic, nullptr);
    EXPECT_EQ(pic.observer_count(), 0);
    EXPECT_EQ(pic_width(nullptr), 0);
    EXPECT_EQ(pic_display_image(&pic), nullptr);
}

TEST(Picture, LayerLookups)
{
    c_paint paint;
    c_pic pic(&paint, 0, 100, 100, false);
    pic.setup_layer_preset(1);
    pic.rebuild_layer_tree();
    // every folder is closed, so only the four folders are listed
    EXPECT_EQ(pic.listed_layer_from(-5), pic.layer(4));
    EXPECT_EQ(pic.listed_layer_from(5), pic.layer(11));
    // Clearing every listed flag by hand leaves nothing listed; the lookup then gives the top
    // layer, index 23.
    for (c_layer* l : pic.layers())
        l->data()->listed = 0;
    EXPECT_EQ(pic.listed_layer_from(0), pic.layer(23));

    // With レイヤー1 and レイヤー3 taken, the generated name fills the gap with 2.
    c_pic names(&paint, 0, 10, 10, false);
    names.add_named_layer(0, "レイヤー1", 0);
    names.add_named_layer(1, "レイヤー3", 0);
    EXPECT_EQ(names.make_unique_layer_name(), "レイヤー2");
    EXPECT_EQ(names.find_layer("レイヤー3"), names.layer(1));
    EXPECT_EQ(names.find_layer("nothing"), nullptr);
    // Indices past the end or below 0 give null rather than failing.
    EXPECT_EQ(names.layer(2), nullptr);
    EXPECT_EQ(names.layer(-1), nullptr);
    // The clamped index is the layer count, 2, so the new layer lands on top.
    c_layer* top = names.add_named_layer(99, "top", 0); // index clamped
    EXPECT_EQ(top, names.layer(2));
}

TEST(Picture, ListedFlags)
{
    c_paint paint;
    c_pic pic(&paint, 0, 100, 100, false);
    // bottom first: divider(outer), layer, divider(inner), inner layer, inner open folder, outer closed folder
    c_layer* d_outer = pic.add_named_layer(0, divider_name, 0);
    c_layer* plain = pic.add_named_layer(1, "a", 0);
    c_layer* d_inner = pic.add_named_layer(2, divider_name, 0);
    c_layer* inner = pic.add_named_layer(3, "b", 0);
    c_layer* f_inner = pic.add_named_layer(4, "inner", 0);
    c_layer* f_outer = pic.add_named_layer(5, "outer", 0);
    d_outer->set_section(section_divider);
    d_inner->set_section(section_divider);
    f_inner->set_section(section_open_folder);
    f_outer->set_section(section_closed_folder);
    // Parents, depths and listed flags are read only after rebuild_layer_tree, here and again
    // after outer is opened.
    pic.rebuild_layer_tree();
    EXPECT_TRUE(f_outer->is_listed());
    EXPECT_FALSE(f_inner->is_listed());
    // Anything inside a closed folder stays unlisted, open folders and their members included.
    EXPECT_FALSE(inner->is_listed()); // open folder inside a closed one
    EXPECT_FALSE(plain->is_listed());
    EXPECT_FALSE(d_outer->is_listed());
    // depth() counts the enclosing folders: b sits in inner, which sits in outer, hence 2, and the
    // picture's max_depth reports the same 2 once outer is open.
    EXPECT_EQ(inner->depth(), 2);
    EXPECT_EQ(inner->parent(), f_inner);
    EXPECT_TRUE(layer_is_inside(f_outer, inner));
    f_outer->set_section(section_open_folder);
    pic.rebuild_layer_tree();
    EXPECT_TRUE(inner->is_listed());
    EXPECT_FALSE(d_inner->is_listed()); // dividers never
    EXPECT_EQ(pic.data()->max_depth, 2);
}

// A malformed list on purpose: three dividers that close no folder at the bottom, then base, then
// 2 * max_folder_nesting open folders with no divider of their own, every second one pass-through,
// then top and one more divider. Folder walks and rendering over it must finish, and the depth
// must stay within the nesting cap.
TEST(Picture, FolderWalksAreBoundedOnMalformedLists)
{
    c_paint paint;
    c_pic pic(&paint, 0, 64, 64, true);
    // a folder without divider, stray dividers, and folders nested past the cap
    for (int i = 0; i < 3; ++i)
        pic.add_named_layer(0, divider_name, 0)->set_section(section_divider);
    c_layer* base = pic.add_named_layer(pic.layer_count(), "base", 0);
    for (int i = 0; i < 2 * max_folder_nesting; ++i) {
        c_layer* f = pic.add_named_layer(pic.layer_count(), "f", 0);
        f->set_section(section_open_folder);
        if (i % 2)
            f->set_pass_through(true);
    }
    c_layer* top = pic.add_named_layer(pic.layer_count(), "top", 0);
    pic.add_named_layer(pic.layer_count(), divider_name, 0)->set_section(section_divider);
    // Index layer_count - 2 is top, a plain layer just below the last divider; the lookup gives
    // null for it and for a null layer.
    EXPECT_EQ(pic.find_folder_end(pic.layer(pic.layer_count() - 2)), nullptr);
    EXPECT_EQ(pic.find_folder_end(nullptr), nullptr);
    // In bgra order base is opaque red and top is blue at alpha 128.
    paint_tile(pic, base, 0, 0, {0, 0, 255, 255});
    paint_tile(pic, top, 0, 0, {255, 0, 0, 128});
    pic.rebuild_layer_tree();
    EXPECT_LE(pic.data()->max_depth, max_folder_nesting);
    render_all(pic);
    // Through all those folders the display shows a plain blend: red 255 * (255 - 128) / 255 =
    // 127, and blue expect_over(255, 0, 128) = 255 * 128 / 255 = 128.
    const rgb c = display_at(pic, 10, 10);
    EXPECT_EQ(c.r, 255 * 127 / 255); // blue at alpha 128 over red
    EXPECT_EQ(c.b, expect_over(255, 0, 128));
    // A refresh of the whole display over the same malformed list must also finish.
    pic.refresh_display();
}

namespace {
// Registry double: each added picture gets the next index in the vector, and close_pic marks that
// entry closed through at(), which throws on an index out of range.
struct fake_registry : c_app_pic_registry {
    std::vector<std::pair<c_pic*, bool>> entries;
    int add_pic(c_pic* pic) override
    {
        entries.push_back({pic, false});
        return int(entries.size()) - 1;
    }
    void close_pic(int index) override { entries.at(size_t(index)).second = true; }
};

// Engine-link double whose counters are static, so the test reads them through the class without
// reaching the link a picture holds; engine() and mgr() give null.
struct fake_link : c_pic_engine_link {
    static inline int flushes = 0, releases = 0, saved = 0;
    static inline double scale = 0;
    c_paint_engine* engine() override { return nullptr; }
    c_paint_mgr* mgr() override { return nullptr; }
    void flush_paper() override { ++flushes; }
    void release_paper_image() override { ++releases; }
    void push_saved_mark() override { ++saved; }
    void set_coord_scale(double s) override { scale = s; }
};
} // namespace

TEST(Picture, RegistryAndEngineHooks)
{
    c_paint paint;
    {
        c_pic alone(&paint, 0, 10, 10, false); // no application model: nothing happens
        // Without a registry a picture's index is -1.
        EXPECT_EQ(alone.registry_index(), -1);
    }
    fake_registry reg;
    // Both hooks are process-wide; they are installed here and set back to null at the end, so
    // pictures built later see neither.
    set_app_pic_registry(&reg);
    set_pic_engine_maker([](c_pic&) -> std::unique_ptr<c_pic_engine_link> { return std::make_unique<fake_link>(); });
    {
        c_pic a(&paint, 0, 10, 10, false), b(&paint, 0, 10, 10, false);
        // Indices follow the order in which the pictures are built.
        EXPECT_EQ(a.registry_index(), 0);
        EXPECT_EQ(b.registry_index(), 1);
        ASSERT_NE(a.engine_link(), nullptr);
        b.setup_layer_preset(2);
        EXPECT_EQ(fake_link::scale, 0.0); // the one-layer preset leaves the scale
        a.setup_layer_preset(0);
        // Preset 0 sets the coordinate scale to 8.0 through the link.
        EXPECT_EQ(fake_link::scale, 8.0);
        a.refresh_display();
        // The counters start at zero because nothing else in this file makes a fake_link:
        // refresh_display flushes once, reset_paper releases the paper image once and mark_saved
        // pushes one saved mark.
        EXPECT_EQ(fake_link::flushes, 1);
        a.reset_paper();
        a.mark_saved();
        EXPECT_EQ(fake_link::releases, 1);
        EXPECT_EQ(fake_link::saved, 1);
    }
    set_app_pic_registry(nullptr);
    set_pic_engine_maker(nullptr);
    // Leaving the scope destroyed both pictures, and each closed its own registry entry.
    ASSERT_EQ(reg.entries.size(), 2u);
    EXPECT_TRUE(reg.entries[0].second);
    EXPECT_TRUE(reg.entries[1].second);
}

TEST(Layer, NewLayerDefaults)
{
    c_paint paint;
    // 300 x 200 makes 5 x 4 tiles, so tile_info(4, 3) is the last tile, starting at version 1, and
    // (5, 0) is past the grid and gives null.
    c_pic pic(&paint, 0, 300, 200, false);
    c_layer* l = pic.add_named_layer(0, "", 0);
    EXPECT_EQ(l->name(), "");
    EXPECT_EQ(l->section(), section_normal);
    EXPECT_EQ(l->blend_key(), key_norm);
    EXPECT_EQ(l->opacity(), 255);
    EXPECT_TRUE(l->is_visible());
    EXPECT_FALSE(l->is_clipping());
    EXPECT_FALSE(l->protects_transparency());
    EXPECT_EQ(l->content_top(), -1);
    EXPECT_EQ(l->content_left(), -1);
    EXPECT_EQ(l->content_bottom(), -1);
    EXPECT_EQ(l->content_right(), -1);
    EXPECT_EQ(l->tile_info(4, 3)->version, 1u);
    EXPECT_EQ(l->tile_info(5, 0), nullptr);
    // Content bounds are in tiles, with bottom and right exclusive: tiles (1, 2) and (3, 1) span
    // rows 1 to 2 and columns 1 to 3, so top 1, left 1, bottom 3, right 4.
    paint_tile(pic, l, 1, 2, {0, 0, 0, 255});
    paint_tile(pic, l, 3, 1, {0, 0, 0, 255});
    EXPECT_EQ(l->content_top(), 1);
    EXPECT_EQ(l->content_left(), 1);
    EXPECT_EQ(l->content_bottom(), 3);
    EXPECT_EQ(l->content_right(), 4);
}

TEST(Layer, GetPixelIsSafeEverywhere)
{
    c_paint paint;
    c_pic pic(&paint, 0, 100, 70, false);
    c_layer* l = pic.add_named_layer(0, "a", 0);
    // Tile (1, 0), local column 0, row 5, is picture pixel (64, 5), and the bgra value reads back
    // as r 30, g 20, b 10, alpha 200.
    paint_rect(pic, l, 1, 0, 0, 5, 1, 6, {10, 20, 30, 200}); // pixel (64, 5)
    const rgba_pixel p = layer_get_pixel(l, 64, 5);
    EXPECT_EQ(p.r, 30);
    EXPECT_EQ(p.g, 20);
    EXPECT_EQ(p.b, 10);
    EXPECT_EQ(p.a, 200);
    // Each other point, whether in an unwritten tile, past the picture or at extreme coordinates,
    // reads as white with alpha 0.
    for (auto [x, y] :
         {std::pair{0, 0}, {128, 0}, {0, 128}, {-1, 0}, {0, -1}, {-64, -64}, {INT32_MIN, 3}, {1 << 30, 1 << 30}}) {
        const rgba_pixel q = layer_get_pixel(l, x, y);
        EXPECT_EQ(q.r, 255) << x << "," << y;
        EXPECT_EQ(q.a, 0);
    }
    // A null layer gives zero channels, not the transparent white above.
    EXPECT_EQ(layer_get_pixel(nullptr, 1, 1).r, 0);
}

TEST(Layer, MarkTileChangedClimbsClipBaseAndFolder)
{
    c_paint paint;
    c_pic pic(&paint, 0, 64, 64, false);
    c_layer* div = pic.add_named_layer(0, divider_name, 0);
    c_layer* base = pic.add_named_layer(1, "base", 0);
    c_layer* clip = pic.add_named_layer(2, "clip", 0);
    c_layer* folder = pic.add_named_layer(3, "folder", 0);
    div->set_section(section_divider);
    folder->set_section(section_open_folder);
    clip->set_clipping(true);
    pic.rebuild_layer_tree();
    ASSERT_EQ(render_parent_layer(clip), base);
    ASSERT_EQ(render_parent_layer(base), folder);
    // mark_tile_changed climbs the render parents: the clipped layer's parent is its base, whose
    // parent is the folder, and each version in that chain goes up by exactly one.
    const uint32_t v_clip = clip->tile_info(0, 0)->version, v_base = base->tile_info(0, 0)->version,
                   v_folder = folder->tile_info(0, 0)->version;
    clip->mark_tile_changed(0, 0);
    EXPECT_EQ(clip->tile_info(0, 0)->version, v_clip + 1);
    EXPECT_EQ(base->tile_info(0, 0)->version, v_base + 1);
    EXPECT_EQ(folder->tile_info(0, 0)->version, v_folder + 1);
}

TEST(Layer, MaskScalesAlpha)
{
    c_paint paint;
    c_pic pic(&paint, 0, 64, 64, false);
    c_layer* l = pic.add_named_layer(0, "a", 0);
    paint_tile(pic, l, 0, 0, {1, 2, 3, 255});
    c_tile work(paint.rgba_tile_mgr());
    c_tile* t = l->get_tile(0, 0);
    EXPECT_EQ(apply_layer_mask(l, t, 0, 0, &work), t); // no mask
    l->data()->mask = std::make_unique<c_layer_mask>(l);
    EXPECT_EQ(apply_layer_mask(l, t, 0, 0, &work), t); // mask without tile
    // The mask tile holds one byte a pixel: all 255, except pixel 1 set to 128.
    c_tile* m = l->mask()->tile_at(0, 0);
    m->alloc();
    m->fill_ff();
    m->data()[1] = 128;
    // With a mask tile present the result goes into the work tile: alpha of pixel 0 (byte 3)
    // becomes 254 under mask 255, alpha of pixel 1 (byte 7) becomes 127 under mask 128, and colour
    // bytes such as byte 4 keep their value 1.
    c_tile* r = apply_layer_mask(l, t, 0, 0, &work);
    ASSERT_EQ(r, &work);
    EXPECT_EQ(r->data()[3], 254);
    EXPECT_EQ(r->data()[7], 127);
    EXPECT_EQ(r->data()[4], 1);
}

// New layers and folders take the smallest free number of their base name,
// found in one walk: only names written as std::to_string writes a number
// take one, gaps are filled, and numbers past the list's size are ignored.
TEST(Picture, FirstFreeNumberFollowsTheNamesOfTheList)
{
    c_paint paint;
    c_pic pic(&paint, 0, 64, 64, false);
    const std::string base = "レイヤー";
    EXPECT_EQ(pic.first_free_number(base), 1);
    // Of these suffixes only 1, 3 and 5 are written as std::to_string writes them and lie within
    // the list's size; 01, 2x, the empty suffix, -4 and the eleven-digit number take no number.
    for (const char* suffix : {"1", "3", "01", "2x", "", "-4", "99999999999", "5"})
        pic.add_named_layer(pic.layer_count(), base + suffix, 0);
    // other2 has another base name and takes none of the numbers of レイヤー.
    pic.add_named_layer(0, "other2", 0);
    EXPECT_EQ(pic.first_free_number(base), 2);
    EXPECT_EQ(pic.make_unique_layer_name(), base + "2");
    pic.add_named_layer(0, base + "2", 0);
    // With 2 added, 1, 2 and 3 are taken, so the first free number is 4; a different base with
    // only other2 in the list still starts at 1.
    EXPECT_EQ(pic.first_free_number(base), 4);
    EXPECT_EQ(pic.first_free_number("other"), 1);
}

// A grid counts the buffers its records hold, through every way a buffer
// comes and goes: made, taken from the pool, handed back, swapped with a tile
// of another grid or with a tile of none, and with the records themselves.
TEST(Picture, TileGridsCountTheBuffersTheyHold)
{
    c_tile_mgr_rgb mgr;
    auto a = std::make_unique<c_tiles>(&mgr, 20, 20);
    c_tiles b(&mgr, 20, 20);
    c_tile loose(&mgr);
    EXPECT_EQ(a->held_bytes(), 0u);
    // Tiles (0, 0) and (19, 19) fall in different blocks of 64 records, so two blocks are made;
    // the second alloc on (19, 19) adds no buffer.
    a->tile_at(0, 0)->alloc();
    a->tile_at(19, 19)->alloc();
    a->tile_at(19, 19)->alloc(); // has one already
    EXPECT_EQ(a->buffers(), 2);
    const std::size_t blocks = a->blocks_made();
    EXPECT_EQ(blocks, 2u);
    EXPECT_EQ(a->held_bytes(), 2 * mgr.tile_bytes() + blocks * 64 * sizeof(c_tile) + 9 * sizeof(void*));
    // A swap moves the buffer from a's record to b's, and each grid's count follows it.
    a->tile_at(0, 0)->swap(*b.tile_at(3, 3));
    EXPECT_EQ(a->buffers(), 1);
    EXPECT_EQ(b.buffers(), 1);
    b.tile_at(3, 3)->swap(*b.tile_at(4, 4)); // within one grid
    EXPECT_EQ(b.buffers(), 1);
    loose.alloc();
    // A loose tile belongs to no grid, so swapping its buffer into an empty record of a raises a's
    // count by one.
    loose.swap(*a->tile_at(1, 1));
    EXPECT_EQ(a->buffers(), 2);
    a->tile_at(19, 19)->release();
    EXPECT_EQ(a->buffers(), 1);
    a->tile_at(5, 5)->alloc(); // from the pool
    EXPECT_EQ(a->buffers(), 2);
    a.reset(); // the records give their buffers back as the grid goes
    EXPECT_EQ(b.buffers(), 1);
}

namespace {

// Heap in use as glibc's mallinfo2 reports it: bytes handed out from the arenas (uordblks) plus
// bytes in mmap'd blocks (hblkhd), which large allocations use.
std::size_t heap_in_use()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

} // namespace

// What the layer budget counts for a layer is what the layer costs on the
// heap: an empty layer's record (with its render node) stays under the fixed
// cost, on the largest size, and a written tile costs its buffer, its block of
// records and bookkeeping and the lists of blocks made on the first write.
// Measured through the allocator, which the sanitizers replace.
TEST(Picture, LayerHeldBytesCoverWhatALayerCostsOnTheHeap)
{
    if (zk::sys::address_sanitizer)
        GTEST_SKIP() << "the sanitizer's allocator keeps no such figures";
    c_paint paint;
    // Each side is pic_max_side, so an empty layer is measured at the largest picture size.
    c_pic pic(&paint, 0, pic_max_side, pic_max_side, false);
    pic.setup_layer_preset(preset_one_layer);
    pic.rebuild_layer_tree();
    constexpr int added = 200;
    const std::size_t before = heap_in_use();
    for (int i = 0; i < added; ++i) {
        // The tree is rebuilt after each addition so the growth includes what the rebuild
        // allocates for the new layer.
        pic.add_named_layer(pic.layer_count(), pic.make_unique_layer_name(), 0);
        pic.rebuild_layer_tree();
    }
    // Averaging over 200 layers smooths out the allocator's uneven steps; the mean must stay below
    // the fixed cost the budget charges for a layer.
    const double per_layer = double(heap_in_use() - before) / added;
    EXPECT_LT(per_layer, double(pic_layer_record_bytes));
    c_layer* l = pic.layer(1);
    // For an empty layer layer_held_bytes is exactly that fixed cost.
    EXPECT_EQ(layer_held_bytes(l), pic_layer_record_bytes);

    const std::size_t empty = heap_in_use();
    // Tile (100, 100) is the first tile this layer writes, so the heap growth includes its buffer,
    // its block of records and the block lists made on a first write, which the counted figure
    // must also cover.
    l->get_tile(100, 100)->alloc();
    l->mark_tile_changed(100, 100);
    const int64_t grown = int64_t(heap_in_use() - empty);
    const int64_t counted = layer_held_bytes(l) - pic_layer_record_bytes;
    // What the layer asked of the heap, the allocator's own headers and the
    // pieces of a page it keeps or gives back aside.
    EXPECT_NEAR(double(counted), double(grown), 4096.0);
    // The figures are printed so a run shows the actual costs, which the assertions only bound.
    std::printf("empty layer %.0f bytes, first tile written %lld bytes (counted %lld)\n", per_layer,
                static_cast<long long>(grown), static_cast<long long>(counted));
}
