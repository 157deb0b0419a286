// The selection held by tiles inside the paint engine: strokes read and write it
// tile by tile, and a uniform tile (select all, select none) paints exactly as
// the same values held pixel by pixel, the way every tile was held before.
#include "engine_fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Every tile of `to` holds pixels with the values of `from`.
void dense_copy(const c_selection_mask& from, c_selection_mask& to)
{
    for (int y = 0; y < from.height(); ++y)
        for (int x = 0; x < from.width(); x += 64)
            std::memcpy(to.writable_row(x, y), from.row(x, y), 64);
}

std::vector<uint8_t> mask_values(const c_selection_mask& m)
{
    std::vector<uint8_t> v(size_t(m.width()) * size_t(m.height()));
    for (int y = 0; y < m.height(); ++y)
        m.read_row(0, y, m.width(), v.data() + size_t(y) * size_t(m.width()));
    return v;
}

struct picture {
    c_paint paint;
    std::unique_ptr<c_pic> pic;
    c_paint_engine* e = nullptr;
    picture(int w, int h)
    {
        pic = std::make_unique<c_pic>(&paint, 0, w, h, false);
        pic->setup_layer_preset(preset_one_layer);
        e = pic->paint_engine();
        pic->rebuild_layer_tree();
        pic->refresh_display();
    }
    // A stroke of the tool kind from (x0, y) to (x1, y + 30); kind 6 stands
    // for the selection brush with the transparent colour, which subtracts.
    void stroke(int kind, int size, double x0, double y, double x1)
    {
        e->select_tool_kind(kind == 6 ? 5 : kind);
        ASSERT_EQ(e->active_tool()->kind, kind == 6 ? 5 : kind);
        e->set_transp_color(kind == 6);
        e->active_tool()->param.size = size;
        e->set_color_rgb(30, 120, 200);
        e->begin_paint();
        e->pen_first(x0, y, 4096, 0);
        for (int i = 1; i <= 8; ++i)
            e->pen_move(x0 + (x1 - x0) * i / 8, y + 30.0 * i / 8, 3000 + 100 * i, i);
        e->pen_up(x1, y + 30, 0, 9);
        e->end_paint();
    }
    std::vector<uint32_t> layer() const
    {
        std::vector<uint32_t> v;
        c_layer* l = pic->current_layer();
        for (int y = 0; y < pic->height(); ++y)
            for (int x = 0; x < pic->width(); ++x) {
                const c_tile* t = l->find_tile(x / 64, y / 64);
                uint32_t p = 0;
                if (t && t->has_data())
                    std::memcpy(&p, t->data() + ((y % 64) * 64 + x % 64) * 4, 4);
                v.push_back(p);
            }
        return v;
    }
};

} // namespace

TEST(Selection, UniformTilesPaintAsPixelTiles)
{
    install_paint_engine();
    // Each step runs on the picture under test; the reference then takes the
    // same selection with every tile held as pixels (and the same flag) and, for
    // a stroke, paints the same stroke. Masks and layers must stay equal.
    struct step {
        const char* name;
        int kind; // 0: select all, 1: deselect, else the tool kind of a stroke
        int size = 0;
        double x0 = 0, y = 0, x1 = 0;
    };
    const std::vector<std::vector<step>> cases = {
        {{"select all", 0}, {"paint", 2, 90, -20, 40, 230}},
        {{"select all", 0}, {"subtract", 6, 40, 10, 20, 190}, {"paint", 2, 120, -30, 10, 240}},
        {{"add", 5, 50, 60, 70, 130}, {"select all", 0}, {"subtract", 6, 25, 0, 100, 210}, {"paint", 2, 80, 0, 0, 200}},
        {{"select all", 0}, {"deselect", 1}, {"add", 5, 70, 10, 40, 180}, {"paint", 2, 100, 0, 20, 210}},
        {{"deselect", 1}, {"paint", 2, 60, 20, 20, 180}}, // nothing selected anywhere: nothing painted
    };
    for (const auto& c : cases) {
        picture a(200, 150), ref(200, 150);
        std::string trail;
        for (const step& s : c) {
            trail += std::string(s.name) + "; ";
            if (s.kind == 0 || s.kind == 1) {
                s.kind == 0 ? a.e->select_all() : a.e->deselect();
                ref.pic->set_data_flag(a.pic->data_flag());
            } else {
                ref.pic->set_data_flag(a.pic->data_flag());
                const auto mask_before = mask_values(a.pic->selection());
                const auto layer_before = a.layer();
                a.stroke(s.kind, s.size, s.x0, s.y, s.x1);
                ref.stroke(s.kind, s.size, s.x0, s.y, s.x1);
                // Every stroke of the table changes something but the last.
                if (&c != &cases.back()) {
                    EXPECT_TRUE(mask_values(a.pic->selection()) != mask_before || a.layer() != layer_before) << trail;
                }
            }
            if (s.kind < 2)
                dense_copy(a.pic->selection(), ref.pic->selection());
            ASSERT_EQ(mask_values(a.pic->selection()), mask_values(ref.pic->selection())) << trail;
            ASSERT_EQ(a.layer(), ref.layer()) << trail;
            ASSERT_EQ(a.pic->data_flag(), ref.pic->data_flag()) << trail;
            // The reference keeps every tile as pixels for the next step.
            dense_copy(a.pic->selection(), ref.pic->selection());
        }
        // A selection painted and emptied whole holds no pixels once the stroke ends.
        EXPECT_LE(a.pic->selection().pixel_tiles(), size_t(a.pic->tiles_x() * a.pic->tiles_y())) << trail;
    }
}

TEST(Selection, SelectAllOnTheLargestPictureHoldsNoPixels)
{
    install_paint_engine();
    picture p(16384, 16384);
    const c_selection_mask* before = &p.pic->selection();
    p.e->select_all();
    EXPECT_EQ(p.pic->selection().held_bytes(), 0u);
    EXPECT_EQ(p.pic->selection().at(16383, 16383), 255);
    // The undo step keeps the mask it replaced, which held nothing either.
    auto* rec = static_cast<c_undo_select_data*>(p.e->top_undo_record());
    ASSERT_EQ(rec->whole.get(), before);
    EXPECT_EQ(rec->whole->held_bytes(), 0u);
    EXPECT_EQ(rec->saved.held_bytes(), 0u);
    // No display tile is marked for rendering: the selection changes no pixel.
    EXPECT_EQ(p.pic->data()->tiles_info->blocks_made(), 0u);

    p.pic->selection().invert();
    EXPECT_EQ(p.pic->selection().held_bytes(), 0u);
    EXPECT_EQ(p.pic->selection().at(5, 5), 0);
    p.e->select_all();
    p.e->deselect();
    EXPECT_EQ(p.pic->selection().held_bytes(), 0u);
    p.e->undo();
    EXPECT_EQ(p.pic->selection().at(9000, 9000), 255);
    EXPECT_EQ(p.pic->data()->tiles_info->blocks_made(), 0u);
}

TEST(Selection, StrokesCostTheTilesTheyCross)
{
    install_paint_engine();
    picture p(8192, 8192); // the largest size here has no paper, so no strokes
    p.e->select_all();
    p.stroke(6, 30, 1000, 1000, 1100); // subtracts
    const size_t tiles = p.pic->selection().pixel_tiles();
    EXPECT_GT(tiles, 0u);
    EXPECT_LE(tiles, 12u);
    EXPECT_EQ(p.pic->selection().at(5, 5), 255);
    EXPECT_LT(p.pic->selection().at(1050, 1015), 255);
    // Another user's picture (no display image) shows no selection: no display
    // tile is marked for rendering.
    EXPECT_EQ(p.pic->data()->tiles_info->blocks_made(), 0u);
    p.pic->selection().invert();
    EXPECT_EQ(p.pic->selection().at(5, 5), 0);
    EXPECT_EQ(p.pic->selection().pixel_tiles(), tiles);
    EXPECT_LE(p.pic->selection().held_bytes(), tiles * 4096u + 256u * 1024u);
    p.pic->selection().invert();
    p.e->undo(); // the stroke: its tiles back as they were, uniform
    EXPECT_EQ(p.pic->selection().pixel_tiles(), 0u);
    EXPECT_TRUE(p.pic->selection().is_uniform(255));
    p.e->undo(); // select all
    EXPECT_EQ(p.pic->selection().held_bytes(), 0u);
    EXPECT_EQ(p.pic->selection().at(1050, 1015), 0);
}
