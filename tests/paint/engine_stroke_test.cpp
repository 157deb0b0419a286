#include "engine_fixture.h"

#include <functional>
#include <string>
#include <utility>

TEST_F(EngineTest, ToolSlotsAndDefaultTool)
{
    make(100, 70, 2);
    EXPECT_EQ(e->active_tool()->id, -1);
    EXPECT_EQ(e->active_tool()->kind, 2);
    EXPECT_EQ(e->impl()->tools.size(), 100);
    EXPECT_EQ(e->impl()->tool(1)->kind, 3);
    EXPECT_EQ(e->impl()->tool(2)->kind, 5);
    EXPECT_EQ(e->impl()->tool(3)->kind, 6);
    EXPECT_EQ(e->impl()->tool(99)->kind, 2);
    e->set_active_tool_id(100);
    EXPECT_EQ(e->active_tool()->id, -1);
    e->set_active_tool_id(-5);
    EXPECT_EQ(e->active_tool()->id, -1);
    e->select_tool_kind(3);
    EXPECT_EQ(e->active_tool()->id, 1);
    e->select_tool_kind(77); // no tool of that kind: unchanged
    EXPECT_EQ(e->active_tool()->id, 1);
    e->select_tool_kind(2);
    EXPECT_EQ(e->active_tool()->id, 0);
    e->set_color_rgb(1, 2, 3);
    e->set_back_color_rgb(4, 5, 6);
    e->set_transp_color(true);
    EXPECT_EQ(e->param().fore, rgb24(1, 2, 3));
    EXPECT_EQ(e->param().back, rgb24(4, 5, 6));
    EXPECT_TRUE(e->param().transparent);
    EXPECT_EQ(painting_view_of(pic.get()), nullptr);
    EXPECT_EQ(painting_view_of(nullptr), nullptr);
}

TEST_F(EngineTest, StrokeWritesBackAndLeavesOneRecordForNestedBeginEnd)
{
    make(100, 70, 2);
    c_layer* l = pic->current_layer();
    EXPECT_FALSE(e->can_undo());
    e->begin_paint();
    e->begin_paint(); // keeps the open stroke
    paint_rect(10, 10, 80, 50, 10, 20, 30, 255);
    e->refresh_display(); // written back during the stroke already
    EXPECT_EQ(pixel(l, 70, 55), bgra(10, 20, 30, 255));
    e->end_paint();
    e->end_paint(); // nothing open: nothing happens
    EXPECT_EQ(e->undo_mgr()->undo_count(), 2);
    EXPECT_TRUE(e->can_undo());
    EXPECT_EQ(pic->tile_info(1, 0)->paper_state, 0u);  // stored, the next stroke reloads it
    EXPECT_EQ(pixel(l, 9, 9), bgra(255, 255, 255, 0)); // allocated tile, untouched pixel
    e->undo();
    EXPECT_FALSE(l->get_tile(0, 0)->has_data());
    EXPECT_EQ(pic->tile_info(0, 0)->paper_state, 0u);
    EXPECT_TRUE(e->can_redo());
    e->redo();
    EXPECT_EQ(pixel(l, 70, 55), bgra(10, 20, 30, 255));
}

TEST_F(EngineTest, PenEventsNeedAnOpenStrokeAndAFailedBeginOpensNone)
{
    make(64, 64, 2);
    e->pen_first(1, 1, 100, 0);
    EXPECT_FALSE(e->pen_is_down());
    e->begin_paint();
    e->pen_move(1, 1, 100, 0); // before pen_first: nothing
    EXPECT_FALSE(e->pen_is_down());
    e->pen_first(1, 1, 100, 0);
    EXPECT_TRUE(e->pen_is_down());
    e->set_pen_up();
    EXPECT_TRUE(e->is_pen_up());
    e->pen_up(1, 1, 0, 0);
    EXPECT_FALSE(e->pen_is_down());
    e->end_paint();
    e->active_tool()->kind = 9; // paints nothing
    EXPECT_ANY_THROW(e->begin_paint());
    EXPECT_FALSE(e->is_stroke_open());
    e->active_tool()->kind = 2;
    EXPECT_ANY_THROW(e->prepare_paint(2));
    EXPECT_FALSE(e->is_stroke_open());
}

TEST_F(EngineTest, OtherOperationsEndAnOpenStroke)
{
    struct op_case {
        const char* name;
        std::function<void(c_paint_engine*, c_pic*)> run;
    };
    const op_case ops[] = {
        {"opacity", [](c_paint_engine* pe, c_pic* p) { pe->layer_set_opacity(p->current_layer(), 9); }},
        {"visible", [](c_paint_engine* pe, c_pic* p) { pe->layer_set_visible(p->current_layer(), false); }},
        {"preserve",
         [](c_paint_engine* pe, c_pic* p) { pe->layer_set_preserve_transparency(p->current_layer(), true); }},
        {"active layer", [](c_paint_engine* pe, c_pic* p) { pe->set_active_layer(p->layer(0)); }},
        {"new layer", [](c_paint_engine* pe, c_pic*) { pe->new_layer(); }},
        {"new folder", [](c_paint_engine* pe, c_pic*) { pe->exec_special(101); }},
        {"duplicate", [](c_paint_engine* pe, c_pic*) { pe->duplicate_layer(); }},
        {"delete", [](c_paint_engine* pe, c_pic*) { pe->del_layer(); }},
        {"merge down", [](c_paint_engine* pe, c_pic*) { pe->exec_special(100); }},
        {"move", [](c_paint_engine* pe, c_pic* p) { pe->layer_move(p->current_layer(), 0); }},
        {"select all", [](c_paint_engine* pe, c_pic*) { pe->exec_special(110); }},
        {"deselect", [](c_paint_engine* pe, c_pic*) { pe->exec_special(111); }},
        {"undo", [](c_paint_engine* pe, c_pic*) { pe->undo(); }},
        {"redo", [](c_paint_engine* pe, c_pic*) { pe->redo(); }},
        {"clear", [](c_paint_engine* pe, c_pic*) { pe->exec_special(80); }},
    };
    for (const op_case& op : ops) {
        SCOPED_TRACE(op.name);
        make(64, 64, 0);
        const int records = e->undo_mgr()->undo_count() + e->undo_mgr()->redo_count();
        e->begin_paint();
        e->pen_first(3, 3, 100, 0);
        paint_rect(0, 0, 8, 8, 1, 2, 3, 255);
        op.run(e, pic.get());
        EXPECT_FALSE(e->is_stroke_open());
        EXPECT_FALSE(e->is_painting_layer());
        EXPECT_FALSE(e->pen_is_down());
        // The stroke left its one record (clear empties the history).
        if (std::string(op.name) != "clear") {
            EXPECT_GT(e->undo_mgr()->undo_count() + e->undo_mgr()->redo_count(), records);
        }
        const int after = e->undo_mgr()->undo_count();
        e->pen_move(3, 3, 100, 0); // ignored now
        e->end_paint();            // nothing open
        EXPECT_EQ(e->undo_mgr()->undo_count(), after);
    }
}

TEST_F(EngineTest, StrokeOpacityLaysTheFinishedStrokeOverTheLayer)
{
    make(64, 64, 2);
    c_layer* l = pic->current_layer();
    stroke(0, 0, 64, 64, 0, 0, 255, 255); // opaque red
    brush_param_set_double(e->active_tool()->param, 48, 128);
    e->begin_paint();
    EXPECT_TRUE(e->is_opacity_mode());
    paint_rect(0, 0, 64, 64, 255, 0, 0, 255); // opaque blue, twice: no build-up
    paint_rect(0, 0, 32, 32, 255, 0, 0, 255);
    e->end_paint();
    EXPECT_EQ(pixel(l, 5, 5), bgra(127, 0, 128, 255));
    EXPECT_EQ(pixel(l, 40, 40), bgra(127, 0, 128, 255));
    // With the transparent colour the stroke is laid down directly.
    e->set_transp_color(true);
    e->begin_paint();
    EXPECT_FALSE(e->is_opacity_mode());
    paint_rect(0, 0, 64, 64, 255, 0, 0, 255);
    e->end_paint();
    EXPECT_EQ(pixel(l, 5, 5), bgra(255, 0, 0, 255));
    // The tool's record keeps what was written; the stroke works on a clamped copy.
    brush_param_set_double(e->active_tool()->param, 48, 1e9);
    e->begin_paint();
    EXPECT_EQ(e->stroke_param().ps_opacity, 256);
    e->end_paint();
}

TEST_F(EngineTest, PreserveTransparencyKeepsAlpha)
{
    make(64, 64, 2);
    c_layer* l = pic->current_layer();
    stroke(0, 0, 32, 64, 9, 9, 9, 200); // left half alpha 200, right half empty
    e->layer_set_preserve_transparency(l, true);
    EXPECT_TRUE(l->protects_transparency());
    EXPECT_EQ(pic->tile_info(0, 0)->paper_state, 0u); // paper marks cleared
    stroke(0, 0, 64, 64, 0, 255, 0, 255);
    EXPECT_EQ(pixel(l, 10, 10), bgra(0, 255, 0, 200));
    EXPECT_EQ(pixel(l, 50, 10) >> 24, 0u);
}

TEST_F(EngineTest, PaperKeepsItsPrecisionThroughRefreshesButNotPastTheStroke)
{
    make(64, 64, 0);
    stroke(0, 0, 64, 64, 1, 1, 1, 255);
    e->begin_paint();
    e->prepare_rect(0, 0, 8, 8);
    uint16_t* p = e->paper_pixel(3, 3);
    p[0] = 0x0180; // a value the 8-bit layer cannot hold
    e->refresh_display();
    EXPECT_EQ(pic->tile_info(0, 0)->paper_state, 1u);
    e->prepare_rect(0, 0, 8, 8); // within the stroke the paper stays authoritative
    EXPECT_EQ(e->paper_pixel(3, 3)[0], 0x0180);
    e->end_paint();
    EXPECT_EQ(pic->tile_info(0, 0)->paper_state, 0u);
    // The next stroke starts from the layer's 8 bits, as a released paper would.
    e->begin_paint();
    e->prepare_rect(0, 0, 8, 8);
    EXPECT_EQ(e->paper_pixel(3, 3)[0], 0x0100);
    e->end_paint();
}

TEST_F(EngineTest, PrepareRectTouchesClampedTiles)
{
    make(100, 70, 2);
    e->begin_paint();
    e->prepare_rect(-100, -100, 10, 10); // wholly above and left: tile (0, 0)
    EXPECT_EQ(pic->tile_info(0, 0)->paper_state, 2u);
    EXPECT_EQ(pic->tile_info(1, 1)->paper_state, 0u);
    e->prepare_rect(500, 10, 10, 10); // right of a 100-wide picture: last column
    EXPECT_EQ(pic->tile_info(1, 0)->paper_state, 2u);
    e->prepare_rect(0x7ffffff0, 0x7ffffff0, 0x7ffffff0, 0x7ffffff0);
    e->end_paint();
    // Outside the 128 x 128 grid the pixel services answer none.
    for (auto [x, y] : {std::pair{-1, 0}, std::pair{0, -1}, std::pair{128, 0}, std::pair{0, 128}}) {
        EXPECT_EQ(e->paper_pixel(x, y), nullptr);
        EXPECT_EQ(e->mask_pixel(x, y), nullptr);
        EXPECT_EQ(e->paper_alpha_pixel(x, y), nullptr);
    }
    EXPECT_NE(e->paper_pixel(127, 127), nullptr);
    EXPECT_NE(e->paper_alpha_pixel(127, 127), nullptr);
    // The selection mask reads over the whole grid (all 0 before anything is
    // selected) and is written only in a selection stroke.
    ASSERT_NE(e->mask_row(127, 127), nullptr);
    EXPECT_EQ(*e->mask_row(127, 127), 0);
    e->select_all();
    EXPECT_EQ(*e->mask_row(127, 127), 255);
    EXPECT_EQ(e->mask_pixel(127, 127), nullptr);
    EXPECT_EQ(e->mask_row(128, 0), nullptr);

    // A width that is a multiple of 64: a rectangle wholly right of it touches nothing.
    make(128, 64, 2);
    e->begin_paint();
    e->prepare_rect(500, 10, 10, 10);
    EXPECT_EQ(pic->tile_info(1, 0)->paper_state, 0u);
    e->end_paint();
}

TEST_F(EngineTest, TwentyFiveStrokesThenTwentyOneUndos)
{
    make(64, 64, 2);
    c_layer* l = pic->current_layer();
    for (int i = 1; i <= 25; ++i)
        stroke(0, 0, 4, 4, uint8_t(i), 0, 0, 255);
    EXPECT_EQ(e->undo_mgr()->undo_count(), 21);
    for (int i = 0; i < 21; ++i) {
        EXPECT_TRUE(e->can_undo()) << i;
        e->undo();
    }
    EXPECT_EQ(pixel(l, 1, 1), bgra(4, 0, 0, 255));
    EXPECT_FALSE(e->can_undo());
    e->undo(); // nothing left
    EXPECT_EQ(pixel(l, 1, 1), bgra(4, 0, 0, 255));
    EXPECT_EQ(e->undo_mgr()->redo_count(), 21);
    // A new stroke empties the redo list.
    stroke(0, 0, 4, 4, 99, 0, 0, 255);
    EXPECT_EQ(e->undo_mgr()->redo_count(), 0);
}

TEST_F(EngineTest, SavedMarkerTravelsAndDoesNotCount)
{
    make(64, 64, 2);
    e->push_saved_marker();
    EXPECT_FALSE(e->can_undo()); // only a marker above the bottom
    e->undo();
    EXPECT_EQ(e->undo_mgr()->undo_count(), 2);
    stroke(0, 0, 4, 4, 1, 0, 0, 255);
    stroke(0, 0, 4, 4, 2, 0, 0, 255);
    e->push_saved_marker();
    e->undo(); // the marker and the second stroke move to the redo list
    EXPECT_EQ(e->undo_mgr()->redo_count(), 2);
    EXPECT_EQ(pixel(pic->current_layer(), 0, 0), bgra(1, 0, 0, 255));
    e->redo(); // the stroke comes back, and the marker with it
    EXPECT_EQ(e->undo_mgr()->redo_count(), 0);
    EXPECT_EQ(e->undo_mgr()->top_undo()->kind, uk_saved);
    // Markers do not count toward the limit: 20 strokes stay beside them.
    for (int i = 0; i < 30; ++i) {
        stroke(0, 0, 4, 4, uint8_t(i), 0, 0, 255);
        if (i % 3 == 0)
            e->push_saved_marker();
    }
    int real = 0;
    for (c_undo_data* r : e->undo_mgr()->undo_records())
        real += r->kind != uk_saved;
    EXPECT_EQ(real, 21);
}

TEST_F(EngineTest, PaperMarksDroppedDuringAStrokeLoseNoPaint)
{
    // Tile (0, 0) is painted and not yet written back when its mark drops; the
    // stroke then goes on in tile (0, 0) or only in tile (1, 0).
    enum { reset_paper, tile_changed, selection_tool };
    for (int way : {reset_paper, tile_changed, selection_tool})
        for (bool touch_again : {false, true}) {
            SCOPED_TRACE(testing::Message() << "way " << way << " touch again " << touch_again);
            make(128, 64, 2);
            c_layer* l = pic->current_layer();
            stroke(0, 0, 128, 64, 7, 7, 7, 255);
            e->begin_paint();
            paint_rect(0, 0, 8, 8, 1, 1, 1, 255);
            if (way == reset_paper) {
                pic->reset_paper();
                EXPECT_NE(e->paper()->current_image(), nullptr); // kept while the stroke is open
            } else if (way == tile_changed) {
                pic->tile_changed(0, 0);
            } else {
                e->select_tool_kind(5);
                e->begin_paint(); // the open layer stroke goes on unchanged
                EXPECT_TRUE(e->is_painting_layer());
            }
            if (touch_again)
                paint_rect(40, 40, 4, 4, 2, 2, 2, 255);
            paint_rect(70, 10, 4, 4, 3, 3, 3, 255);
            e->end_paint();
            EXPECT_EQ(pixel(l, 30, 30), bgra(7, 7, 7, 255));
            EXPECT_EQ(pixel(l, 3, 3), bgra(1, 1, 1, 255));
            EXPECT_EQ(pixel(l, 71, 11), bgra(3, 3, 3, 255));
            if (touch_again) {
                EXPECT_EQ(pixel(l, 41, 41), bgra(2, 2, 2, 255));
            }
            e->undo(); // the stroke's record holds the content from before it
            EXPECT_EQ(pixel(l, 3, 3), bgra(7, 7, 7, 255));
            EXPECT_EQ(pixel(l, 71, 11), bgra(7, 7, 7, 255));
        }
    pic->reset_paper();
    EXPECT_EQ(e->paper()->current_image(), nullptr); // idle: memory given back
    e->select_tool_kind(2);
    stroke(0, 0, 2, 2, 3, 3, 3, 255);
    EXPECT_EQ(pixel(pic->current_layer(), 30, 30), bgra(7, 7, 7, 255));
}

TEST_F(EngineTest, ApplyingARecordThatCannotBeAppliedThrows)
{
    make(64, 64, 2);
    c_undo_none none;
    EXPECT_ANY_THROW(e->undo_mgr()->apply(&none));
    EXPECT_ANY_THROW(e->undo_mgr()->apply(nullptr));
    c_undo_saved saved;
    EXPECT_ANY_THROW(e->apply_undo(&saved));
    e->undo_mgr()->push(nullptr); // nothing
    EXPECT_EQ(e->undo_mgr()->undo_count(), 1);
}

TEST_F(EngineTest, LoadingATileClearsItsPaperAlpha)
{
    make(100, 70, 2);
    uint16_t* a = e->paper_alpha_pixel(70, 5); // made on first use
    ASSERT_NE(a, nullptr);
    *a = 77;
    *e->paper_alpha_pixel(5, 5) = 66;
    e->begin_paint();
    e->prepare_rect(70, 0, 4, 4); // loads tile (1, 0) only
    EXPECT_EQ(*e->paper_alpha_pixel(70, 5), 0);
    EXPECT_EQ(*e->paper_alpha_pixel(5, 5), 66);
    e->end_paint();
}
