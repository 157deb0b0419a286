// Render tree and tile compositing: golden pixels of the display image.
#include <gtest/gtest.h>

#include "picture_test_util.h"

namespace {

const bgra red{0, 0, 255, 255};
const bgra blue{255, 0, 0, 255};
const bgra green{0, 255, 0, 255};
const rgb white_rgb{255, 255, 255};

// Every golden test runs on both kernel paths.
class Render : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { set_use_sse2(GetParam()); }
    void TearDown() override { set_use_sse2(false); }
    c_paint paint;
};

c_layer* folder_with(c_pic& pic, int bottom_index, const char* name, bool pass_through, int opacity)
{
    // divider at bottom_index, folder record on top of the list
    pic.add_named_layer(bottom_index, divider_name, 0)->set_section(section_divider);
    c_layer* f = pic.add_named_layer(pic.layer_count(), name, 0);
    f->set_section(section_open_folder);
    f->set_pass_through(pass_through);
    if (pass_through)
        f->set_blend_key(key_pass);
    f->set_opacity(opacity);
    return f;
}

} // namespace

TEST_P(Render, NothingVisibleRendersWhite)
{
    c_pic pic(&paint, 0, 64, 64, true);
    c_layer* l = pic.add_named_layer(0, "a", 0);
    paint_tile(pic, l, 0, 0, red);
    l->set_visible(false);
    render_all(pic);
    EXPECT_EQ(display_at(pic, 1, 1), white_rgb);
    EXPECT_EQ(display_at(pic, 64, 64), white_rgb);
    c_pic empty(&paint, 0, 64, 64, true);
    render_all(empty);
    EXPECT_EQ(display_at(empty, 30, 30), white_rgb);
}

TEST_P(Render, HiddenPassThroughFolderHidesItsLayers)
{
    c_pic pic(&paint, 0, 64, 64, true);
    c_layer* inner = pic.add_named_layer(0, "inner", 0);
    c_layer* f = folder_with(pic, 0, "f", true, 255);
    paint_tile(pic, inner, 0, 0, red);
    render_all(pic);
    EXPECT_EQ(display_at(pic, 5, 5), (rgb{255, 0, 0}));
    f->set_visible(false);
    render_all(pic);
    EXPECT_EQ(display_at(pic, 5, 5), white_rgb);
}

TEST_P(Render, PassThroughOpacityMultipliesTruncated)
{
    c_pic pic(&paint, 0, 64, 64, true);
    c_layer* inner = pic.add_named_layer(0, "inner", 0);
    folder_with(pic, 0, "f", true, 128);
    inner->set_opacity(200);
    paint_tile(pic, inner, 0, 0, red);
    render_all(pic);
    const int eff = 128 * 200 / 255; // 100
    EXPECT_EQ(inner->effective_opacity(), eff);
    const int alpha = 255 * (eff * 256 / 255) >> 8;
    EXPECT_EQ(display_at(pic, 5, 5), (rgb{255, expect_over(0, 255, alpha), expect_over(0, 255, alpha)}));
}

TEST_P(Render, NormalFolderAppliesItsOpacityOnce)
{
    c_pic pic(&paint, 0, 64, 64, true);
    c_layer* inner = pic.add_named_layer(0, "inner", 0);
    c_layer* f = folder_with(pic, 0, "f", false, 128);
    paint_tile(pic, inner, 0, 0, red);
    render_all(pic);
    EXPECT_EQ(inner->effective_opacity(), 255); // contents start again at full opacity
    // the folder's composite holds the red layer as it is
    const uint8_t* comp = f->get_tile(0, 0)->data();
    ASSERT_NE(comp, nullptr);
    EXPECT_EQ(comp[2], 255);
    EXPECT_EQ(comp[3], 255);
    const int alpha = 255 * (128 * 256 / 255) >> 8; // 127
    EXPECT_EQ(display_at(pic, 5, 5), (rgb{255, expect_over(0, 255, alpha), expect_over(0, 255, alpha)}));
}

TEST_P(Render, ClipGroupsShowOnlyWhereTheBaseIs)
{
    c_pic pic(&paint, 0, 64, 64, true);
    c_layer* base = pic.add_named_layer(0, "base", 0);
    c_layer* c1 = pic.add_named_layer(1, "c1", 0);
    c_layer* c2 = pic.add_named_layer(2, "c2", 0);
    c1->set_clipping(true);
    c2->set_clipping(true);
    paint_rect(pic, base, 0, 0, 0, 0, 32, 64, red); // left half only
    paint_tile(pic, c1, 0, 0, blue);
    paint_rect(pic, c2, 0, 0, 0, 0, 64, 10, green); // top rows over both halves
    pic.rebuild_layer_tree();
    ASSERT_EQ(render_parent_layer(c1), base);
    ASSERT_EQ(render_parent_layer(c2), base);
    render_all(pic);
    EXPECT_EQ(display_at(pic, 1 + 5, 1 + 30), (rgb{0, 0, 255})); // base covered by c1
    EXPECT_EQ(display_at(pic, 1 + 5, 1 + 2), (rgb{0, 255, 0}));  // c2 above c1, in list order
    EXPECT_EQ(display_at(pic, 1 + 40, 1 + 30), white_rgb);       // no base: nothing clipped shows
    EXPECT_EQ(display_at(pic, 1 + 40, 1 + 2), white_rgb);
    // base opacity applies to the whole group, once
    base->set_opacity(128);
    pic.invalidate_layer(base);
    render_all(pic);
    const int a = 255 * (128 * 256 / 255) >> 8;
    EXPECT_EQ(display_at(pic, 1 + 5, 1 + 30), (rgb{expect_over(0, 255, a), expect_over(0, 255, a), 255}));
    // removing the clipping drops the group buffer
    c1->set_clipping(false);
    c2->set_clipping(false);
    pic.rebuild_layer_tree();
    EXPECT_EQ(base->data()->group_buffer, nullptr);
}

TEST_P(Render, ClippingLayerAtTheBottomIsOrdinary)
{
    c_pic pic(&paint, 0, 64, 64, true);
    c_layer* low = pic.add_named_layer(0, "low", 0);
    low->set_clipping(true);
    paint_rect(pic, low, 0, 0, 0, 0, 16, 16, blue);
    render_all(pic);
    EXPECT_EQ(render_parent_layer(low), nullptr);
    EXPECT_EQ(display_at(pic, 3, 3), (rgb{0, 0, 255}));
    EXPECT_EQ(display_at(pic, 30, 30), white_rgb);
}

TEST_P(Render, RightEdgeTileKeepsTheGreyFrame)
{
    c_pic pic(&paint, 0, 100, 70, true);
    c_layer* l = pic.add_named_layer(0, "a", 0);
    for (int ty = 0; ty < 2; ++ty)
        for (int tx = 0; tx < 2; ++tx)
            paint_tile(pic, l, tx, ty, red);
    render_all(pic);
    const rgb grey{150, 150, 150}, r{255, 0, 0};
    EXPECT_EQ(display_at(pic, 100, 70), r); // picture pixel (99, 69)
    EXPECT_EQ(display_at(pic, 101, 40), grey);
    EXPECT_EQ(display_at(pic, 102, 40), grey);
    EXPECT_EQ(display_at(pic, 0, 40), grey);
    EXPECT_EQ(display_at(pic, 50, 71), grey);
    EXPECT_EQ(display_at(pic, 50, 72), grey);
}

TEST_P(Render, ForcedTileMode)
{
    c_pic pic(&paint, 0, 128, 64, true);
    c_layer* l = pic.add_named_layer(0, "a", 0);
    pic.rebuild_layer_tree();
    paint_tile(pic, l, 0, 0, red);
    pic.update_display_tile(0, 0, 3); // version moved, not forced: nothing
    EXPECT_EQ(display_at(pic, 5, 5), white_rgb);
    EXPECT_LT(pic.tile_rendered_version(0, 0), pic.tile_info(0, 0)->version);
    pic.update_display_tile(0, 0, 0);
    EXPECT_EQ(display_at(pic, 5, 5), (rgb{255, 0, 0}));
    EXPECT_EQ(pic.tile_rendered_version(0, 0), pic.tile_info(0, 0)->version);
    // the paper flush marks force the tile: a full refresh renders it
    paint_tile(pic, l, 1, 0, blue);
    pic.tile_in_paper(1, 0);
    pic.refresh_display();
    EXPECT_EQ(display_at(pic, 70, 5), (rgb{0, 0, 255}));
    EXPECT_EQ(pic.tile_info(1, 0)->force_render, 0u);
    EXPECT_EQ(pic.tile_info(1, 0)->paper_state, 1u);
    pic.update_display_tile(5, 5, 0); // outside the grid: nothing
}

TEST_P(Render, LevelModeWithTwoUsers)
{
    fake_shared_image img;
    c_paint pa, pb;
    c_pic a(&pa, 0, 64, 64, true), b(&pb, 0, 64, 64, false);
    a.setup_layer_preset(1);
    b.setup_layer_preset(1);
    for (c_pic* p : {&a, &b}) {
        img.pics.push_back(p);
        for (c_layer* l : p->layers())
            if (l->is_folder())
                p->set_layer_section_type(l, section_open_folder);
    }
    a.set_shared_image(&img, 1);
    b.set_shared_image(&img, 2);
    img.own = &a;
    // user A paints "中2" (level 1) green over the left half; user B, later in the
    // list, paints "背景1" (level 0) red over the whole tile and "前景1" (level 3)
    // blue over the top rows.
    paint_rect(a, a.find_layer("layer2-1"), 0, 0, 0, 0, 32, 64, green);
    paint_tile(b, b.find_layer("背景1"), 0, 0, red);
    paint_rect(b, b.find_layer("前景1"), 0, 0, 0, 0, 64, 8, blue);
    b.refresh_display(); // b renders through the own picture
    b.tile_in_paper(0, 0);
    b.refresh_display();
    EXPECT_EQ(display_at(a, 1 + 5, 1 + 30), (rgb{0, 255, 0})); // A's level 1 above B's level 0
    EXPECT_EQ(display_at(a, 1 + 40, 1 + 30), (rgb{255, 0, 0}));
    EXPECT_EQ(display_at(a, 1 + 5, 1 + 3), (rgb{0, 0, 255})); // B's level 3 on top of all
    EXPECT_EQ(b.tile_rendered_version(0, 0), b.tile_info(0, 0)->version);

    // Whole-picture mode: pictures in list order, so B's red covers A's green.
    a.set_highest_level(0);
    render_all(a);
    EXPECT_EQ(display_at(a, 1 + 5, 1 + 30), (rgb{255, 0, 0}));
    // A change in B marks A's tile too
    const uint32_t before = a.tile_info(0, 0)->version;
    b.tile_changed(0, 0);
    EXPECT_EQ(a.tile_info(0, 0)->version, before + 1);
}

INSTANTIATE_TEST_SUITE_P(Paths, Render, ::testing::Values(false, true),
                         [](const auto& tp) { return tp.param ? "sse2" : "plain"; });

TEST(Compositing, MergeDownUsesTheLayersOwnOpacities)
{
    c_paint paint;
    c_pic pic(&paint, 0, 64, 64, false);
    c_layer* lower = pic.add_named_layer(0, "lower", 0);
    c_layer* upper = pic.add_named_layer(1, "upper", 0);
    folder_with(pic, 0, "f", true, 51); // both inside a pass-through folder at opacity 51
    upper->set_opacity(128);
    paint_tile(pic, lower, 0, 0, red);
    paint_tile(pic, upper, 0, 0, blue);
    pic.rebuild_layer_tree();
    ASSERT_EQ(upper->effective_opacity(), 128 * 51 / 255);
    alignas(16) static uint8_t out[rgba8_tile_bytes];
    set_use_sse2(false);
    composite_tile_pair(out, lower->get_tile(0, 0)->data(), upper->get_tile(0, 0)->data(), tile_pixels, lower, upper);
    EXPECT_EQ(out[3], 255); // the lower layer at its own 255
    EXPECT_EQ(out[0], 127); // blue at the upper layer's own 128 (alpha 127)
    EXPECT_EQ(out[2], 128);
    composite_tile_opaque(out, lower->get_tile(0, 0)->data(), upper->get_tile(0, 0)->data(), tile_pixels, upper);
    EXPECT_EQ(out[0], expect_over(255, 0, 127));
    EXPECT_EQ(out[2], expect_over(0, 255, 127));
}

TEST(Compositing, DeletedLayerLeavesNoDanglingNode)
{
    c_paint paint;
    c_pic pic(&paint, 0, 64, 64, true);
    c_layer* base = pic.add_named_layer(0, "base", 0);
    c_layer* clip = pic.add_named_layer(1, "clip", 0);
    clip->set_clipping(true);
    paint_tile(pic, base, 0, 0, red);
    paint_tile(pic, clip, 0, 0, blue);
    render_all(pic);
    // the paint engine takes a layer out and its undo record later deletes it,
    // before the tree is rebuilt
    pic.layers().remove(clip);
    delete clip;
    base->mark_tile_changed(0, 0);
    pic.tile_changed(0, 0);
    pic.refresh_display();
    pic.update_display_tile(0, 0, 0);
    render_all(pic);
    EXPECT_EQ(display_at(pic, 5, 5), (rgb{255, 0, 0}));
}

// Records of every grid of a picture's layers and of the picture itself.
static size_t blocks_of(const c_pic& pic)
{
    size_t n = pic.data()->tiles_info->blocks_made();
    for (const c_layer* l : pic.layers()) {
        const c_layer_data* d = l->data();
        n += d->tiles->blocks_made() + d->overlay_tiles->blocks_made() + d->tiles_info->blocks_made();
        if (d->group_buffer)
            n += d->group_buffer->blocks_made();
    }
    return n;
}

// Another user's picture only composes into the own display: while it is empty
// it holds no tile record, no bookkeeping and no selection mask, however large,
// and composing the whole display makes none; what it paints costs the blocks
// of the tiles it touched.
TEST(Compositing, EmptyPicturesOfASharedImageCostNoRecords)
{
    fake_shared_image img;
    c_paint pa, pb;
    c_pic own(&pa, 0, 1024, 1024, true), peer(&pb, 0, 16384, 16384, false);
    own.setup_layer_preset(preset_five_layers);
    peer.setup_layer_preset(preset_four_folders);
    for (c_layer* l : peer.layers())
        if (l->is_folder()) // folders with a node of their own, composed per tile
            peer.set_layer_section_type(l, section_open_folder), l->set_pass_through(false), l->set_blend_key(key_norm);
    own.set_shared_image(&img, 1);
    peer.set_shared_image(&img, 2);
    img.own = &own;
    img.pics.push_back(&own);
    img.pics.push_back(&peer);
    peer.rebuild_layer_tree();
    EXPECT_EQ(blocks_of(peer), 0u);
    EXPECT_EQ(peer.selection().held_bytes(), 0u);

    for (int ty = 0; ty < own.tiles_y(); ++ty)
        for (int tx = 0; tx < own.tiles_x(); ++tx)
            own.update_display_tile(tx, ty, 0);
    peer.refresh_display();
    EXPECT_EQ(blocks_of(peer), 0u);

    // One painted tile: one block in the layer, its bookkeeping and the folder
    // above it, and the picture's record of the tile.
    c_layer* l = peer.find_layer("layer1-1");
    paint_tile(peer, l, 3, 2, red);
    for (int ty = 0; ty < own.tiles_y(); ++ty)
        for (int tx = 0; tx < own.tiles_x(); ++tx)
            own.update_display_tile(tx, ty, 0);
    EXPECT_EQ(display_at(own, 3 * 64 + 10, 2 * 64 + 10), (rgb{255, 0, 0}));
    EXPECT_LE(blocks_of(peer), 5u);
    EXPECT_EQ(peer.selection().held_bytes(), 0u);
}
