// Cached folder and clip-group composites follow every change; random layer
// lists (well-formed or not) build and render without fault.
#include <gtest/gtest.h>

#include <random>

#include "picture_test_util.h"

namespace {
// Colours are given in blue, green, red, alpha order, so red's 255 sits third, while display_at
// reads back rgb; that is why red is checked as {255, 0, 0}.
const bgra red{0, 0, 255, 255};
const bgra blue{255, 0, 0, 255};
} // namespace

TEST(RenderCache, FolderCompositeFollowsChanges)
{
    c_paint paint;
    c_pic pic(&paint, 0, 64, 64, true);
    // The divider at index 0 and the folder record at index 2 enclose inner at index 1 as the
    // folder's content.
    pic.add_named_layer(0, divider_name, 0)->set_section(section_divider);
    c_layer* inner = pic.add_named_layer(1, "inner", 0);
    c_layer* folder = pic.add_named_layer(2, "folder", 0);
    folder->set_section(section_open_folder);
    paint_tile(pic, inner, 0, 0, red);
    pic.refresh_display();
    pic.update_display_tile(0, 0, 0);
    // Display (5, 5) is picture pixel (4, 4), since the display carries a one-pixel frame, and it
    // lies in tile (0, 0).
    EXPECT_EQ(display_at(pic, 5, 5), (rgb{255, 0, 0}));

    // repainting the inner layer reaches the folder's cached composite
    paint_tile(pic, inner, 0, 0, blue);
    // No rebuild happens here, so the repaint has to reach the folder's composite through the tile
    // alone.
    pic.update_display_tile(0, 0, 0);
    EXPECT_EQ(display_at(pic, 5, 5), (rgb{0, 0, 255}));

    // hiding the inner layer (the engine rebuilds the tree) empties the folder
    inner->set_visible(false);
    pic.rebuild_layer_tree();
    pic.update_display_tile(0, 0, 0);
    // White is what the display shows where nothing visible is composed.
    EXPECT_EQ(display_at(pic, 5, 5), (rgb{255, 255, 255}));

    // an unchanged tile is not composed again
    inner->set_visible(true);
    pic.rebuild_layer_tree();
    pic.update_display_tile(0, 0, 0);
    // The composed version is taken after one render, so the second update, with nothing changed
    // in between, must leave it as it was.
    const uint32_t composed = folder->tile_info(0, 0)->composed_version;
    pic.update_display_tile(0, 0, 0);
    EXPECT_EQ(folder->tile_info(0, 0)->composed_version, composed);
    EXPECT_EQ(display_at(pic, 5, 5), (rgb{0, 0, 255}));
}

TEST(RenderCache, RandomLayerListsBuildAndRender)
{
    // A fixed seed makes every round repeatable, so a failing round can be run again.
    std::mt19937 rng(2024);
    for (int round = 0; round < 40; ++round) {
        // Odd rounds use the SSE2 kernels and even rounds the plain ones.
        set_use_sse2(round % 2);
        c_paint paint;
        c_pic pic(&paint, 0, 130, 70, true);
        const int n = 1 + int(rng() % 40);
        for (int i = 0; i < n; ++i) {
            c_layer* l = pic.add_named_layer(int(rng() % (pic.layer_count() + 1)), "l", int(rng() % 4));
            // Cases 0 to 2 each come one time in six, so dividers and folders can end up
            // unmatched. The default covers 3 to 5, giving half the layers one of the first twelve
            // blend keys.
            switch (rng() % 6) {
            case 0: l->set_section(section_divider); break;
            case 1: l->set_section(section_open_folder); break;
            case 2:
                l->set_section(section_closed_folder);
                l->set_pass_through(true);
                l->set_blend_key(key_pass);
                break;
            default: l->set_blend_key(blend_keys[rng() % 12]); break;
            }
            l->set_clipping(rng() % 3 == 0);
            l->set_visible(rng() % 5 != 0);
            l->set_opacity(int(rng() % 256));
            // Paint goes on tiles x 0 to 2 and y 0 to 1, because 130 by 70 pixels spans 3 by 2
            // tiles of 64.
            if (!l->is_folder() && !l->is_divider() && rng() % 2)
                paint_tile(pic, l, int(rng() % 3), int(rng() % 2),
                           {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
        }
        pic.set_highest_level(int(rng() % 4));
        pic.rebuild_layer_tree();
        for (c_layer* l : pic.layers()) {
            // However ill-formed the list is, the tree must keep nesting within max_folder_nesting
            // and end each folder on a divider.
            ASSERT_LE(l->depth(), max_folder_nesting);
            if (c_layer* f = pic.find_folder_end(l)) {
                ASSERT_TRUE(f->is_divider());
            }
        }
        pic.refresh_display();
        render_all(pic);
        // take layers out and delete some before the next rebuild, as undo does
        for (int k = 0; k < 3 && pic.layer_count() > 1; ++k) {
            c_layer* l = pic.layer(int(rng() % pic.layer_count()));
            pic.layers().remove(l);
            delete l;
        }
        for (int ty = 0; ty < pic.tiles_y(); ++ty)
            for (int tx = 0; tx < pic.tiles_x(); ++tx) {
                pic.layer_tile_changed(nullptr, tx, ty);
                pic.update_display_tile(tx, ty, 0);
            }
        render_all(pic);
    }
    // The kernel switch goes back to plain, as the Render fixture's TearDown does.
    set_use_sse2(false);
}

TEST(RenderCache, TreeText)
{
    c_paint paint;
    c_pic pic(&paint, 0, 64, 64, false);
    pic.add_named_layer(0, divider_name, 0)->set_section(section_divider);
    pic.add_named_layer(1, "base", 0);
    pic.add_named_layer(2, "clip", 0)->set_clipping(true);
    pic.add_named_layer(3, "folder", 0)->set_section(section_open_folder);
    pic.add_named_layer(4, "top", 0);
    pic.rebuild_layer_tree();
    // The divider prints nothing. The folder's contents, base at 1 and clip at 2, appear in
    // parentheses with the clip joined to its base by " : ". Top, at 4, lies above the folder at 3
    // and so outside it.
    EXPECT_EQ(layer_tree_text(pic.render_root()), "folder\n(\n  base : clip\n)\ntop\n");
}
