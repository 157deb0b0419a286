// A folder's composite made afresh from its members holds the bytes the
// display composes into the folder's own tiles (nested folders, clip groups,
// hidden members, opacities and blend modes), and nothing where no member
// holds a tile or the folder composes nothing of its own.
#include <gtest/gtest.h>

#include <cstring>

#include "picture_test_util.h"

namespace {

c_layer* add(c_pic& pic, int index, const char* name, int section)
{
    c_layer* l = pic.add_named_layer(index, name, 0);
    l->set_section(section);
    return l;
}

} // namespace

TEST(FolderComposite, MadeAfreshItHoldsWhatTheDisplayComposes)
{
    c_paint paint;
    c_pic pic(&paint, 0, 128, 128, true);
    // Bottom first: outer folder { inner folder { a }, base, clip (clipped), hidden }.
    add(pic, 0, divider_name, section_divider);
    add(pic, 1, divider_name, section_divider);
    c_layer* a = add(pic, 2, "a", section_normal);
    c_layer* inner = add(pic, 3, "inner", section_open_folder);
    c_layer* base = add(pic, 4, "base", section_normal);
    c_layer* clip = add(pic, 5, "clip", section_normal);
    c_layer* hidden = add(pic, 6, "hidden", section_normal);
    c_layer* outer = add(pic, 7, "outer", section_open_folder);
    a->set_opacity(200);
    inner->set_opacity(180);
    base->set_blend_key(key_mul);
    clip->set_clipping(true);
    clip->set_opacity(120);
    hidden->set_visible(false);
    paint_rect(pic, a, 0, 0, 0, 0, 40, 64, bgra{0, 0, 250, 255});
    paint_rect(pic, base, 0, 0, 20, 10, 64, 50, bgra{240, 10, 10, 200});
    paint_rect(pic, clip, 0, 0, 0, 30, 64, 64, bgra{5, 230, 5, 255});
    paint_tile(pic, hidden, 0, 0, bgra{255, 255, 255, 255});
    paint_tile(pic, hidden, 1, 1, bgra{255, 255, 255, 255}); // the only member there
    pic.rebuild_layer_tree();
    ASSERT_EQ(render_parent_layer(a), inner);
    ASSERT_EQ(render_parent_layer(clip), base);
    render_all(pic);

    for (c_layer* folder : {outer, inner}) {
        SCOPED_TRACE(folder->name());
        for (int ty = 0; ty < pic.tiles_y(); ++ty)
            for (int tx = 0; tx < pic.tiles_x(); ++tx) {
                SCOPED_TRACE(tx * 10 + ty);
                c_tile fresh(paint.rgba_tile_mgr());
                const c_tile* shown = folder->find_tile(tx, ty);
                ASSERT_EQ(compose_folder_afresh(folder, tx, ty, &fresh), tile_has_data(shown));
                if (tile_has_data(shown)) {
                    EXPECT_EQ(std::memcmp(fresh.data(), shown->data(), rgba8_tile_bytes), 0);
                }
            }
    }

    // Nothing a display holds is read: with the composites dropped the
    // result is the same, and none is made.
    c_tile before(paint.rgba_tile_mgr()), after(paint.rgba_tile_mgr());
    ASSERT_TRUE(compose_folder_afresh(outer, 0, 0, &before));
    release_layer_composites(outer);
    release_layer_composites(inner);
    release_layer_composites(base);
    ASSERT_TRUE(compose_folder_afresh(outer, 0, 0, &after));
    EXPECT_EQ(std::memcmp(before.data(), after.data(), rgba8_tile_bytes), 0);
    EXPECT_EQ(outer->data()->tiles->buffers(), 0);
    EXPECT_EQ(inner->data()->tiles->buffers(), 0);
    EXPECT_EQ(base->data()->group_buffer, nullptr);

    // A pass-through folder composes nothing of its own; a raster layer is no folder.
    c_tile none(paint.rgba_tile_mgr());
    inner->set_pass_through(true);
    pic.rebuild_layer_tree();
    EXPECT_FALSE(compose_folder_afresh(inner, 0, 0, &none));
    EXPECT_FALSE(compose_folder_afresh(a, 0, 0, &none));
    EXPECT_FALSE(none.has_data());
}
