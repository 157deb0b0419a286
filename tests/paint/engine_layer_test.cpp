#include "engine_fixture.h"
#include "picture/blend.h"

#include <vector>

namespace {

// Counts observer calls by kind.
struct counting_ui : c_pic_ui {
    void on_layer_added(c_layer*) override { ++added; }
    void on_layer_removed(c_layer*) override { ++removed; }
    void on_layers_moved(c_layer*) override { ++moved; }
    void on_layer_prop_changed(c_layer*, int code) override { codes.push_back(code); }
    void on_current_layer_changed(c_layer*, c_layer*) override { ++current; }
    void on_pic_cleared() override { ++cleared; }
    int added = 0, removed = 0, moved = 0, current = 0, cleared = 0;
    std::vector<int> codes;
};

std::vector<uint8_t> tile_bytes(c_layer* l, int tx, int ty)
{
    c_tile* t = l->get_tile(tx, ty);
    if (!t || !t->has_data())
        return {};
    return std::vector<uint8_t>(t->data(), t->data() + t->size());
}

} // namespace

TEST_F(EngineTest, PropertyRunsMakeOneRecord)
{
    make(64, 64, 0);
    counting_ui ui;
    pic->add_observer(&ui);
    c_layer* l = pic->layer(2);
    int n = e->undo_mgr()->undo_count();
    e->layer_set_opacity(l, 200);
    e->layer_set_opacity(l, 100);
    e->layer_set_opacity(l, 50);
    e->layer_set_opacity(l, 50); // unchanged: nothing
    EXPECT_EQ(e->undo_mgr()->undo_count(), n + 1);
    EXPECT_EQ(ui.codes, (std::vector<int>{1, 1, 1}));
    e->undo();
    EXPECT_EQ(l->opacity(), 255);
    // A coalesced change leaves the redo list alone.
    e->layer_set_opacity(l, 200);
    e->layer_set_visible(l, false);
    e->undo();
    EXPECT_TRUE(l->is_visible());
    EXPECT_EQ(e->undo_mgr()->redo_count(), 1);
    e->layer_set_opacity(l, 100); // the newest record already holds this layer's opacity
    EXPECT_EQ(e->undo_mgr()->redo_count(), 1);
    e->layer_set_opacity(nullptr, 3);
    EXPECT_EQ(e->undo_mgr()->redo_count(), 1);
    e->undo();
    EXPECT_EQ(l->opacity(), 255);
    // Blend key "pass" switches the pass-through flag.
    e->layer_set_blend_mode(l, key_pass);
    EXPECT_TRUE(l->is_pass_through());
    e->layer_set_blend_mode(l, key_norm);
    EXPECT_FALSE(l->is_pass_through());
    e->undo();
    EXPECT_EQ(l->blend_key(), key_norm);
    e->layer_set_group_prev(l, true);
    EXPECT_TRUE(l->is_clipping());
    e->undo();
    EXPECT_FALSE(l->is_clipping());
    pic->remove_observer(&ui);
}

TEST_F(EngineTest, NewLayerAndNewFolderPlacement)
{
    make(64, 64, 0); // layer5 .. layer1, bottom first
    e->set_active_layer(pic->layer(2));
    c_layer* nl = e->new_layer();
    EXPECT_EQ(pic->index_of(nl), 2);
    EXPECT_EQ(pic->current_layer(), nl);
    e->undo();
    EXPECT_EQ(pic->layer_count(), 5);
    e->set_active_layer(pic->layer(2));
    c_layer* h = e->new_group();
    EXPECT_EQ(pic->index_of(h), 4);
    EXPECT_TRUE(pic->layer(3)->is_divider());
    EXPECT_EQ(pic->layer(3)->name(), "</Layer group>");
    EXPECT_TRUE(h->is_open_folder());
    EXPECT_EQ(h->name(), "グループ1");
    EXPECT_EQ(h->group, 0);
    EXPECT_EQ(pic->current_layer(), h);
    // With an open folder current, a new layer goes above its header (outside)...
    c_layer* above = e->new_layer();
    EXPECT_EQ(pic->index_of(above), 5);
    e->undo();
    e->set_active_layer(h);
    // ... and a new folder goes inside at the top.
    c_layer* inner = e->new_group();
    EXPECT_EQ(pic->index_of(inner), 5);
    EXPECT_TRUE(pic->layer(4)->is_divider());
    EXPECT_EQ(pic->index_of(h), 6);
    EXPECT_EQ(inner->name(), "グループ2");
    EXPECT_EQ(e->new_group()->name(), "グループ3");
    EXPECT_EQ(e->max_depth(), 3);
    e->undo();
    e->undo();
    e->undo();
    EXPECT_EQ(names(), "layer5,layer4,layer3,layer2,layer1");
}

TEST_F(EngineTest, DuplicateCopiesTilesAndProperties)
{
    make(64, 64, 2);
    c_layer* l = pic->current_layer();
    stroke(0, 0, 8, 8, 5, 6, 7, 255);
    e->layer_set_opacity(l, 77);
    c_layer* c = e->duplicate_layer();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(pic->index_of(c), 1);
    EXPECT_EQ(pic->current_layer(), c);
    EXPECT_TRUE(c->name() == "layer1 copy" || c->name() == "layer1 のコピー");
    EXPECT_EQ(c->opacity(), 77);
    EXPECT_EQ(pixel(c, 3, 3), bgra(5, 6, 7, 255));
    EXPECT_NE(c->get_tile(0, 0)->data(), l->get_tile(0, 0)->data());
    e->undo();
    EXPECT_EQ(pic->layer_count(), 1);
    e->redo();
    EXPECT_EQ(pic->layer_count(), 2);
}

TEST_F(EngineTest, DuplicateOfAFolderIgnoresWhatTheDisplayComposed)
{
    // Two pictures that received the same lines, one of them shown (its folder
    // composite filled by the renderer), must still agree after a duplicate.
    pic = std::make_unique<c_pic>(&paint, 0, 64, 64, true); // with a display
    pic->setup_layer_preset(2);
    e = pic->paint_engine();
    stroke(0, 0, 8, 8, 5, 6, 7, 255);
    c_layer* painted = pic->current_layer();
    c_layer* h = e->new_group();
    ASSERT_NE(h, nullptr);
    e->layer_move(painted, pic->index_of(h) - 1); // [divider, painted, header]
    pic->rebuild_layer_tree();
    pic->update_display_tile(0, 0, 0); // the renderer fills the folder's composite
    bool composed = false;
    for (int ty = 0; ty < pic->tiles_y(); ++ty)
        for (int tx = 0; tx < pic->tiles_x(); ++tx)
            composed |= h->get_tile(tx, ty) && h->get_tile(tx, ty)->has_data();
    ASSERT_TRUE(composed) << "the folder's composite is what a copy must not take";
    e->set_active_layer(h);
    c_layer* c = e->duplicate_layer();
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->is_folder());
    for (int ty = 0; ty < pic->tiles_y(); ++ty)
        for (int tx = 0; tx < pic->tiles_x(); ++tx) {
            const c_tile* t = c->get_tile(tx, ty);
            EXPECT_TRUE(!t || !t->has_data()) << tx << "," << ty;
        }
}

TEST_F(EngineTest, DeleteLayersAndFolders)
{
    make(64, 64, 2);
    int n = e->undo_mgr()->undo_count();
    e->del_layer(); // the only layer
    EXPECT_EQ(pic->layer_count(), 1);
    EXPECT_EQ(e->undo_mgr()->undo_count(), n);
    c_layer* l1 = pic->layer(0);
    c_layer* h = e->new_group(); // [layer1, divider, header]
    e->layer_move(l1, 1);        // into the folder: [divider, layer1, header]
    EXPECT_EQ(pic->index_of(l1), 1);
    // A folder spanning the whole list is neither deleted nor moved.
    e->set_active_layer(h);
    EXPECT_FALSE(e->can_move_layer(h));
    e->del_layer();
    EXPECT_EQ(pic->layer_count(), 3);
    c_layer* top = e->new_layer(); // above the open header: [div, layer1, header, new]
    EXPECT_EQ(pic->index_of(top), 3);
    EXPECT_TRUE(e->can_move_layer(h));
    e->set_active_layer(h);
    counting_ui ui;
    pic->add_observer(&ui);
    e->del_layer();
    EXPECT_EQ(pic->layer_count(), 1);
    EXPECT_EQ(pic->current_layer(), top);
    EXPECT_EQ(ui.removed, 1);
    e->undo();
    ASSERT_EQ(pic->layer_count(), 4);
    EXPECT_TRUE(pic->layer(0)->is_divider());
    EXPECT_EQ(pic->layer(1), l1);
    EXPECT_EQ(pic->layer(2), h);
    EXPECT_EQ(pic->current_layer(), h);
    // Deleting an ordinary current layer and undoing it puts it back, current.
    e->set_active_layer(l1);
    e->del_layer();
    EXPECT_EQ(pic->layer_count(), 3);
    e->undo();
    EXPECT_EQ(pic->layer(1), l1);
    EXPECT_EQ(pic->current_layer(), l1);
    pic->remove_observer(&ui);
    // Dividers are never selected.
    e->set_active_layer(pic->layer(0));
    EXPECT_EQ(pic->current_layer(), l1);
}

TEST_F(EngineTest, MergeDownClipModeKeepsTheBaseAlpha)
{
    make(64, 64, 2);
    c_layer* upper = pic->current_layer();
    c_layer* lower = e->new_layer(); // below the current layer
    ASSERT_EQ(pic->index_of(lower), 0);
    stroke(0, 0, 32, 64, 0, 0, 255, 255); // lower: red on the left half
    e->set_active_layer(upper);
    stroke(0, 0, 64, 64, 255, 0, 0, 255); // upper: blue everywhere
    e->layer_set_group_prev(upper, true);
    int n = e->undo_mgr()->undo_count();
    EXPECT_TRUE(e->can_merge_down(upper));
    e->exec_special(100);
    EXPECT_EQ(pic->layer_count(), 1);
    EXPECT_EQ(pic->current_layer(), lower);
    EXPECT_EQ(e->undo_mgr()->undo_count(), n + 1);
    EXPECT_EQ(pixel(lower, 5, 5), bgra(255, 0, 0, 255));
    EXPECT_EQ(pixel(lower, 50, 5) >> 24, 0u);
    e->undo();
    EXPECT_EQ(pic->layer_count(), 2);
    EXPECT_EQ(pic->layer(1), upper);
    EXPECT_EQ(pixel(lower, 5, 5), bgra(0, 0, 255, 255));
}

TEST_F(EngineTest, MergeDownOverHalfOpaqueBaseAndUndoRedo)
{
    make(64, 64, 2);
    c_layer* upper = pic->current_layer();
    c_layer* lower = e->new_layer();
    stroke(0, 0, 64, 64, 0, 0, 255, 255);
    e->layer_set_opacity(lower, 128);
    e->set_active_layer(upper);
    stroke(16, 16, 16, 16, 255, 0, 0, 128);
    int n = e->undo_mgr()->undo_count();
    e->merge_down(upper);
    EXPECT_EQ(lower->opacity(), 255);
    EXPECT_EQ(e->undo_mgr()->undo_count(), n + 2); // opacity, then merge
    std::vector<uint8_t> merged = tile_bytes(lower, 0, 0);
    EXPECT_LT(pixel(lower, 0, 0) >> 24, 255u); // the base's opacity went into the pixels
    e->undo();
    EXPECT_EQ(lower->opacity(), 128);
    EXPECT_EQ(pixel(lower, 0, 0), bgra(0, 0, 255, 255));
    e->redo();
    EXPECT_EQ(tile_bytes(lower, 0, 0), merged);
    EXPECT_EQ(pic->layer_count(), 1);
    // Merge down is refused for the bottom layer, a hidden layer, a folder and a divider.
    EXPECT_FALSE(e->can_merge_down(lower));
    c_layer* h = e->new_group(); // [lower, divider, header]
    EXPECT_FALSE(e->can_merge_down(h));
    e->set_active_layer(h);
    c_layer* inside = e->new_group(); // inside at the top: [lower, div, div2, inner, header]
    (void)inside;
    c_layer* x = pic->layer(0);
    e->layer_move(x, 2); // a layer directly above a divider
    EXPECT_TRUE(pic->layer(1)->is_divider());
    EXPECT_FALSE(e->can_merge_down(pic->layer(2)));
    e->layer_set_visible(pic->layer(2), false);
    EXPECT_FALSE(e->can_merge_down(pic->layer(2)));
}

TEST_F(EngineTest, FolderMoves)
{
    make(64, 64, 0); // l5 l4 l3 l2 l1
    e->set_active_layer(pic->layer(2));
    c_layer* h = e->new_group();     // l5 l4 l3 div hdr l2 l1
    e->layer_move(pic->layer(5), 4); // l5 l4 l3 div l2 hdr l1
    ASSERT_EQ(pic->index_of(h), 5);
    e->layer_move(h, 1);
    EXPECT_EQ(names(), "layer5,</Layer group>,layer2,グループ1,layer4,layer3,layer1");
    e->undo();
    EXPECT_EQ(names(), "layer5,layer4,layer3,</Layer group>,layer2,グループ1,layer1");
    e->layer_move(h, 6);
    EXPECT_EQ(names(), "layer5,layer4,layer3,layer1,</Layer group>,layer2,グループ1");
    e->undo();
    // Into its own range: nothing.
    int n = e->undo_mgr()->undo_count();
    e->layer_move(h, 4);
    EXPECT_EQ(e->undo_mgr()->undo_count(), n);
    // Targets outside the list are clamped so the whole range fits.
    e->layer_move(h, 1000);
    EXPECT_EQ(pic->index_of(h), 6);
    EXPECT_TRUE(pic->layer(4)->is_divider());
    e->layer_move(h, -50);
    EXPECT_TRUE(pic->layer(0)->is_divider());
    EXPECT_EQ(pic->index_of(h), 2);
    n = e->undo_mgr()->undo_count();
    e->layer_move(h, -3); // clamps into its own range: nothing
    EXPECT_EQ(e->undo_mgr()->undo_count(), n);
    EXPECT_EQ(pic->index_of(h), 2);
    // Dividers do not move on their own; single layers clamp.
    e->layer_move(pic->layer(0), 5);
    EXPECT_TRUE(pic->layer(0)->is_divider());
    c_layer* l1 = named("layer1");
    e->layer_move(l1, -9);
    EXPECT_EQ(pic->index_of(l1), 0);
    e->layer_move(l1, 99);
    EXPECT_EQ(pic->index_of(l1), 6);
}

TEST_F(EngineTest, StructureCaps)
{
    make(64, 64, 2);
    e->max_layers = 10;
    for (int i = 0; i < 20; ++i)
        e->new_layer();
    EXPECT_EQ(pic->layer_count(), 10);
    EXPECT_EQ(e->duplicate_layer(), nullptr);
    EXPECT_EQ(e->new_group(), nullptr);
    EXPECT_EQ(pic->layer_count(), 10);

    make(64, 64, 2);
    int made = 0;
    for (int i = 0; i < 70; ++i) {
        if (e->new_group()) // each one inside the previous (the new folder is current)
            ++made;
    }
    EXPECT_EQ(made, c_paint_engine::max_folder_depth);
    EXPECT_EQ(e->max_depth(), c_paint_engine::max_folder_depth);
    // A folder moved into the innermost one would nest too deep: refused.
    e->set_active_layer(pic->layer(0));
    c_layer* x = e->new_group(); // [layer1, dX, hX, d1 .. d64, h64 .. h1]
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(pic->index_of(x), 2);
    const int records = e->undo_mgr()->undo_count();
    e->layer_move(x, 66); // between d64 and h64
    EXPECT_EQ(pic->index_of(x), 2);
    EXPECT_EQ(e->undo_mgr()->undo_count(), records);
    e->layer_move(x, pic->layer_count() - 1); // to the top, outside every folder
    EXPECT_EQ(pic->index_of(x), pic->layer_count() - 1);
    EXPECT_EQ(e->max_depth(), c_paint_engine::max_folder_depth);
}

TEST_F(EngineTest, ClearImageRestartsHistoryAndLayers)
{
    make(64, 64, 0);
    counting_ui ui;
    pic->add_observer(&ui);
    stroke(0, 0, 64, 64, 1, 2, 3, 255);
    e->new_layer();
    e->exec_special(80);
    EXPECT_EQ(names(), "layer5,layer4,layer3,layer2,layer1");
    EXPECT_EQ(pic->current_layer(), named("layer4"));
    EXPECT_FALSE(e->can_undo());
    EXPECT_EQ(e->undo_mgr()->undo_count(), 1);
    EXPECT_EQ(ui.cleared, 1);
    // The paper no longer holds the old layer's content.
    EXPECT_EQ(pic->tile_info(0, 0)->paper_state, 0u);
    stroke(0, 0, 2, 2, 9, 9, 9, 255);
    EXPECT_EQ(pixel(named("layer4"), 40, 40), bgra(255, 255, 255, 0));
    e->exec_special(81); // not a code: nothing
    pic->remove_observer(&ui);
}

TEST_F(EngineTest, SelectAllAndDeselectWithUndo)
{
    make(100, 70, 2);
    c_selection_mask& first = pic->selection();
    first.writable_row(0, 0)[0] = 255;
    e->select_all();
    EXPECT_EQ(pic->selection().at(127, 127), 255);
    EXPECT_EQ(pic->selection().pixel_tiles(), 0u); // held as a value, not pixels
    EXPECT_EQ(pic->data_flag(), 1);
    auto* rec = static_cast<c_undo_select_data*>(e->top_undo_record());
    ASSERT_EQ(rec->kind, uk_select_data);
    EXPECT_EQ(rec->whole.get(), &first); // the replaced mask, kept as it was
    for (int ty = 0; ty < 2; ++ty)
        for (int tx = 0; tx < 2; ++tx)
            EXPECT_TRUE(rec->captured(tx, ty));
    e->select_all(); // already fully selected: nothing captured
    rec = static_cast<c_undo_select_data*>(e->top_undo_record());
    EXPECT_FALSE(rec->captured(0, 0));
    EXPECT_EQ(rec->whole, nullptr);
    e->undo();
    e->undo();
    EXPECT_EQ(&pic->selection(), &first);
    EXPECT_EQ(pic->selection().at(0, 0), 255);
    EXPECT_EQ(pic->selection().at(1, 0), 0);
    EXPECT_EQ(pic->data_flag(), 0);
    e->redo();
    EXPECT_EQ(pic->selection().at(1, 0), 255);
    e->select_all();
    e->deselect();
    EXPECT_EQ(pic->selection().at(10, 10), 0);
    EXPECT_EQ(pic->selection().held_bytes(), 0u);
    EXPECT_EQ(pic->data_flag(), 0);
    e->undo();
    EXPECT_EQ(pic->selection().at(10, 10), 255);
    EXPECT_EQ(pic->data_flag(), 1);
}

TEST_F(EngineTest, SelectionStroke)
{
    make(64, 64, 2);
    e->select_tool_kind(5);
    e->begin_paint();
    EXPECT_TRUE(e->is_painting_selection());
    e->prepare_rect(0, 0, 10, 10);
    *e->mask_pixel(3, 3) = 200;
    e->end_paint();
    EXPECT_EQ(pic->selection().at(3, 3), 200);
    e->undo();
    EXPECT_EQ(pic->selection().at(3, 3), 0);
    e->redo();
    EXPECT_EQ(pic->selection().at(3, 3), 200);
}

TEST_F(EngineTest, DividersAreNeverCurrentNorDeletedAlone)
{
    make(64, 64, 2);
    c_layer* l1 = pic->current_layer();
    c_layer* ha = e->new_group(); // [l1, dA, hA]
    e->set_active_layer(ha);
    c_layer* hb = e->new_group(); // [l1, dA, dB, hB, hA]
    e->set_active_layer(l1);
    c_layer* hf = e->new_group(); // [l1, dF, hF, dA, dB, hB, hA]
    e->layer_move(l1, 1);         // [dF, l1, hF, dA, dB, hB, hA]
    ASSERT_EQ(pic->index_of(hf), 2);
    e->set_active_layer(hf);
    e->del_layer(); // the fallback below the deleted folder meets two dividers
    ASSERT_EQ(pic->layer_count(), 4);
    EXPECT_EQ(pic->current_layer(), hb);
    EXPECT_EQ(e->delete_layer_impl(pic->layer(0)), nullptr);
    EXPECT_EQ(pic->layer_count(), 4);
    (void)ha;
}

// Layers the undo history owns count toward the budget: after a full folder
// was deleted, new layers make the history forget its oldest steps (the
// deletion among them) instead of holding the deleted layers beside a list
// that fills up again; undo still works on what is kept.
TEST_F(EngineTest, LayersTheHistoryHoldsCountTowardTheBudget)
{
    make(1024, 1024, 2); // one layer; 32 fit
    e->max_layers = 32;
    stroke(0, 0, 300, 300, 10, 20, 30, 255);
    auto total = [&] { return pic->layer_count() + e->undo_mgr()->held_layers(true); };
    c_layer* header = e->new_group();
    ASSERT_NE(header, nullptr);
    for (int i = 0; i < 28; ++i) { // copies of the painted layer, moved into the folder
        e->set_active_layer(pic->layer(0));
        c_layer* copy = e->duplicate_layer();
        ASSERT_NE(copy, nullptr);
        e->layer_move(copy, pic->index_of(header) - 1); // just below the header: inside
    }
    ASSERT_EQ(pic->layer_count(), 31);
    e->set_active_layer(header);
    e->del_layer();
    ASSERT_EQ(pic->layer_count(), 1);
    ASSERT_EQ(e->undo_mgr()->held_layers(true), 30); // one step holds the whole folder
    for (int i = 0; i < 10; ++i) {
        ASSERT_NE(e->duplicate_layer(), nullptr);
        EXPECT_LE(total(), 32) << "copy " << i;
    }
    EXPECT_EQ(e->undo_mgr()->held_layers(true), 0); // the deletion was forgotten
    EXPECT_EQ(e->budget_refusals(), 0);
    e->undo();
    EXPECT_EQ(pic->layer_count(), 10);
    EXPECT_LE(total(), 32);
}

// A shared image's user may hold pic_user_layer_limit layers that hold little
// on every preset and size, the largest included: empty layers and copies of
// a lightly painted one cost their records, not width x height. The refusal
// beyond says what was refused and the figure.
TEST_F(EngineTest, ASharedImageUserAddsLayersUpToTheCeilingOnEverySize)
{
    for (int side : {1600, 4096, 16384})
        for (int preset : {0, 1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << side << " x " << side << ", preset " << preset);
            make(side, side, preset);
            e->use_shared_image_budget();
            stroke(0, 0, 64, 64, 1, 2, 3, 255);
            const int start = pic->layer_count();
            for (int i = 0; i < pic_user_layer_limit; ++i)
                if (i % 2 ? !e->new_layer() : !e->duplicate_layer())
                    break;
            EXPECT_EQ(pic->layer_count(), pic_user_layer_limit);
            EXPECT_GE(pic->layer_count() - start, 100);
            EXPECT_EQ(e->budget_refusals(), 1);
            EXPECT_EQ(e->new_group(), nullptr);
            EXPECT_EQ(e->budget_refusal_reason().toStdString(), "new group refused: 255 of 255 layers in use.");
            EXPECT_LT(e->held_bytes(), int64_t(8) << 20);
        }
}

// The share of bytes (scaled down here to about two and a half written
// layers of 1024 x 1024): copies, strokes, new layers and merges are refused
// once the list alone holds the share, decided before they run, so the
// picture passes the share by at most one layer; strokes over one layer never
// reach it, as the history forgets its oldest copies instead; deleting makes
// room again.
TEST_F(EngineTest, TheByteShareBoundsWhatThePictureHoldsWithTheHistory)
{
    make(1024, 1024, 2);
    e->use_shared_image_budget();
    const int64_t layer_bytes = int64_t(1024) * 1024 * 4;
    e->share_bytes = layer_bytes * 5 / 2;
    const int64_t bound = e->share_bytes + layer_bytes + (int64_t(1) << 20);
    for (int i = 0; i < 10; ++i) {
        stroke(0, 0, 1024, 1024, uint8_t(i), 2, 3, 255);
        EXPECT_LT(e->held_bytes(), bound) << "stroke " << i;
    }
    EXPECT_EQ(e->budget_refusals(), 0);
    EXPECT_TRUE(e->can_undo());

    ASSERT_NE(e->duplicate_layer(), nullptr); // the list holds one layer: fits
    ASSERT_NE(e->duplicate_layer(), nullptr); // two: fits, and passes the share
    EXPECT_GE(e->held_bytes(false), e->share_bytes);
    EXPECT_LT(e->held_bytes(), bound);
    const int layers = pic->layer_count();
    const uint32_t before = pixel(pic->layer(0), 5, 5);
    EXPECT_EQ(e->duplicate_layer(), nullptr);
    EXPECT_EQ(e->new_layer(), nullptr);
    stroke(0, 0, 1024, 1024, 200, 200, 200, 255);
    e->merge_down(pic->current_layer());
    EXPECT_EQ(pic->layer_count(), layers);
    EXPECT_EQ(pixel(pic->current_layer(), 5, 5), before);
    EXPECT_EQ(e->budget_refusals(), 4);
    EXPECT_EQ(e->budget_refusal_reason().toStdString(),
              "merge down refused: this picture holds 12 MiB of its 10 MiB share.");

    e->del_layer();
    e->del_layer();
    ASSERT_EQ(pic->layer_count(), 1);
    ASSERT_NE(e->new_layer(), nullptr); // the history forgets the deleted layers
    EXPECT_LT(e->held_bytes(), e->share_bytes);
    EXPECT_EQ(e->budget_refusals(), 4);
}

// A folder's own tiles are the display's composite of its members: a stroke
// on the folder shows nothing, and what it wrote goes when it ends (and when
// it is undone or redone), so a hidden folder keeps no tiles the budget does
// not count, while a shown one composes as before.
TEST_F(EngineTest, AStrokeOnAFolderLeavesNoTilesInIt)
{
    make(256, 256, 2);
    c_layer* member = pic->current_layer();
    stroke(0, 0, 64, 64, 10, 20, 30, 255);
    c_layer* folder = e->new_group();
    ASSERT_NE(folder, nullptr);
    e->layer_move(member, pic->index_of(folder) - 1);
    ASSERT_TRUE(c_layer::is_inside(folder, member));
    const auto composed = [&] {
        planar_tile out;
        for (int ty = 0; ty < pic->tiles_y(); ++ty)
            for (int tx = 0; tx < pic->tiles_x(); ++tx) {
                out.fill_white();
                compose_pic_tile(pic.get(), &out, tx, ty);
            }
        return folder->data()->tiles->buffers();
    };
    ASSERT_EQ(composed(), 1);
    const uint32_t shown = pixel(folder, 5, 5);
    e->set_active_layer(folder);
    stroke(0, 0, 256, 256, 200, 200, 200, 255);
    EXPECT_EQ(composed(), 1);
    EXPECT_EQ(pixel(folder, 5, 5), shown);

    e->layer_set_visible(folder, false);
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        if (step == 0)
            stroke(0, 0, 256, 256, 100, 100, 100, 255);
        else if (step == 1)
            e->undo();
        else
            e->redo();
        EXPECT_EQ(composed(), 0);
    }
}

// How often the share counts a painted layer's tiles: once, once more for
// every folder around it whatever its blend mode, and once more for it and
// each such folder that may be a clip base. Taking out the layer between a
// base and its clipping layer makes a base, and is refused like a move when
// that passes the share.
TEST_F(EngineTest, TheShareCountsAPaintedLayerPerFolderAndClipBaseAroundIt)
{
    struct layout {
        const char* name;
        int folders;      // folders around the painted layer
        bool pass;        // the outer one pass-through
        int above;        // 0 nothing above it; 1 a clipping layer; 2 a plain layer, then a clipping one
        bool above_outer; // what is above sits above the outer folder
        int counted;
    };
    const layout layouts[] = {
        {"alone", 0, false, 0, false, 1},
        {"in two folders", 2, false, 0, false, 3},
        {"in two folders, the outer pass-through", 2, true, 0, false, 3},
        {"clipped on", 0, false, 1, false, 2},
        {"a plain layer between it and a clipping one", 0, false, 2, false, 1},
        {"in a folder clipped on", 1, false, 1, true, 4}, // the layer a base too, were the folder pass-through
        {"in a pass-through folder, clipped on inside", 1, true, 1, false, 3},
    };
    for (const layout& l : layouts) {
        SCOPED_TRACE(l.name);
        make(256, 256, 2);
        e->use_shared_image_budget();
        c_layer* painted = pic->current_layer();
        stroke(0, 0, 256, 256, 10, 20, 30, 255);
        std::vector<c_layer*> folders;
        for (int i = 0; i < l.folders; ++i) {
            folders.push_back(e->new_group()); // each inside the one before
            e->layer_move(painted, pic->index_of(folders.back()) - 1);
        }
        if (l.pass)
            e->layer_set_blend_mode(folders.front(), key_pass);
        c_layer* plain = nullptr;
        for (int i = 0; i < l.above; ++i) {
            c_layer* added = e->new_layer();
            const c_layer* under = l.above_outer ? folders.front() : painted;
            e->layer_move(added, pic->index_of(under) + i + (pic->index_of(added) > pic->index_of(under) ? 1 : 0));
            if (i + 1 == l.above)
                e->layer_set_group_prev(added, true);
            else
                plain = added;
        }
        int64_t records = 0;
        for (const c_layer* k : pic->layers())
            records += layer_held_bytes(k);
        const int64_t tiles = layer_tile_bytes(painted);
        ASSERT_GT(tiles, 16 * 64 * 64 * 4);
        EXPECT_EQ((e->held_bytes(false) - records) / tiles + 1, l.counted) << names();
        EXPECT_EQ(e->budget_refusals(), 0);
        if (plain) {
            e->share_bytes = e->held_bytes(false) + tiles / 2;
            e->set_active_layer(plain);
            e->del_layer();
            EXPECT_NE(pic->index_of(plain), -1);
            EXPECT_EQ(e->budget_refusals(), 1);
            e->share_bytes *= 2;
            e->del_layer();
            EXPECT_EQ(pic->index_of(plain), -1);
        }
    }
}
