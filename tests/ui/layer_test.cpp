/*
 * Tests the layer panel. It covers the property controls (blend-mode combo, opacity slider and
 * property check boxes) and the layer list CLayerCtrls with its rows, thumbnails, folder buttons
 * and drag-and-drop titles. The controls observe the shown picture: a user change becomes exactly
 * one paint command, which the tests read from `lines`, while changes coming from the picture
 * update the controls without writing back. Pictures come from pic_with or pic_with_folder and are
 * shown with show_pic. The fixture owns every widget in `widgets`, and tests replace the static
 * run_drag hook so a drag runs synchronously inside mouse_down; TearDown restores the hook.
 */
#include <QScrollBar>

#include "paint/paint_engine.h"
#include "ui/layer_ctrls.h"
#include "ui/layer_props.h"
#include "ui_fixture.h"

namespace {

// Linear search over the picture's observers; tests use it to check that controls attach to the
// shown picture and detach when it goes away.
bool observes(c_pic* p, c_pic_ui* ui)
{
    for (int i = 0; i < p->observer_count(); ++i)
        if (p->observer(i) == ui)
            return true;
    return false;
}

class Layers : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        start();
    }
    void TearDown() override
    {
        // run_drag is static, so it is restored here or the next test would run a lambda capturing
        // this one's locals; widgets are cleared before the base fixture tears down.
        CLayerTitle::run_drag = saved_drag;
        widgets.clear();
        UiTest::TearDown();
    }
    // A picture whose layers, bottom to top, carry the names; the top one is current.
    c_pic* pic_with(std::initializer_list<const char*> names, int w = 800, int h = 600)
    {
        // Layer 0 already exists and is only renamed; each later name is added at index i above
        // it. With {"A", "B", "C"}, A is 0, B is 1 and C is 2 and current.
        c_pic* p = new_pic(w, h, 2);
        int i = 0;
        for (const char* n : names) {
            if (i == 0)
                p->layer(0)->set_name(n);
            else
                p->add_named_layer(i, n, 0);
            ++i;
        }
        // The current layer is set as a field here, and rebuild_layer_tree must follow so that
        // sections and folders are known to the list.
        p->set_current_layer_field(p->layer(p->layer_count() - 1));
        p->rebuild_layer_tree();
        return p;
    }
    // A folder "F" holding "B" above "A": A, divider, B, F bottom to top, F closed.
    c_pic* pic_with_folder()
    {
        // Layer 1 "end" becomes the divider that closes the folder and layer 3 "F" the closed
        // folder head with pass-through blending, so B at 2 is inside the folder and A at 0
        // outside.
        c_pic* p = pic_with({"A", "end", "B", "F"});
        p->layer(1)->set_section(section_divider);
        p->layer(3)->set_section(section_closed_folder);
        p->layer(3)->set_blend_key(key_pass);
        p->rebuild_layer_tree();
        return p;
    }
    template <class W, class... A>
    W* make(A... args)
    {
        // The arguments go to the constructor; the fixture keeps ownership and hands back a raw
        // pointer that stays valid until TearDown.
        auto w = std::make_unique<W>(args...);
        W* raw = w.get();
        widgets.push_back(std::move(w));
        return raw;
    }
    CLayerCtrls* list_of(int w = 200, int h = 300)
    {
        CLayerCtrls* l = make<CLayerCtrls>();
        l->resize(w, h);
        l->show();
        // The rows are laid out explicitly after show so their geometry can be checked at once.
        l->layout_rows();
        return l;
    }
    static std::vector<std::string> shown_names(const CLayerCtrls* l)
    {
        // Rows without a layer (spare pool rows) or hidden ones (inside closed folders) are
        // skipped; sorting by y gives the names top to bottom as drawn.
        std::vector<std::pair<int, std::string>> rows;
        for (CLayerCtrl* r : l->rows)
            if (r->layer && !r->isHidden())
                rows.emplace_back(r->y(), r->layer->name());
        std::sort(rows.begin(), rows.end());
        std::vector<std::string> names;
        for (auto& r : rows)
            names.push_back(r.second);
        return names;
    }

    std::vector<std::unique_ptr<QWidget>> widgets;
    std::function<void(CLayerTitle*)> saved_drag = CLayerTitle::run_drag;
};

// ---------------------------------------------------------------- property controls

TEST_F(Layers, BlendListForFoldersAndLayersInBothLanguages)
{
    c_pic* p = pic_with_folder();
    c_layer* folder = p->layer(3);
    c_layer* plain = p->layer(0);
    folder->set_blend_key(key_mul);
    plain->set_blend_key(key_mul);
    show_pic(p);
    // Runs once per language: a folder lists 13 modes starting with pass and a plain layer 12
    // without it, so multiply is index 2 for the folder and 1 for the layer.
    for (bool ja : {false, true}) {
        set_japanese_text(ja);
        auto* c = make<CLayerBlendModeCtrl>();
        p->set_current_layer(folder);
        ASSERT_EQ(c->count(), 13);
        EXPECT_EQ(c->itemText(0), QString::fromUtf8(ja ? "通過" : "pass"));
        EXPECT_EQ(c->currentIndex(), 2);
        p->set_current_layer(plain);
        ASSERT_EQ(c->count(), 12);
        EXPECT_EQ(c->itemText(0), QString::fromUtf8(ja ? "通常" : "normal"));
        EXPECT_EQ(c->itemText(11), QString::fromUtf8(ja ? "差の絶対値" : "difference"));
        EXPECT_EQ(c->currentIndex(), 1);
        // An unknown key selects nothing; switching to the folder and back makes the combo reload
        // from the layer.
        plain->set_blend_key(make_blend_key("xxxx")); // unknown: no selection
        p->set_current_layer(folder);
        p->set_current_layer(plain);
        EXPECT_EQ(c->currentIndex(), -1);
        plain->set_blend_key(key_mul);
    }
    // Showing layers wrote nothing back (the current-layer changes were direct).
    EXPECT_TRUE(lines.empty());
    // The folder keeps multiply, so refilling the combo never wrote a mode back.
    EXPECT_EQ(folder->blend_key(), key_mul);
}

TEST_F(Layers, UserChangesBecomeOnePaintCommandEach)
{
    c_pic* p = pic_with({"A", "B"});
    show_pic(p);
    c_layer* b = p->layer(1);
    auto* mode = make<CLayerBlendModeCtrl>();
    auto* opacity = make<CLayerOpacitySlider>();
    auto* lock = make<CLayerPropCheck>(5);
    auto* group = make<CLayerPropCheck>(3);
    auto* visible = make<CLayerPropCheck>(0);
    EXPECT_TRUE(lines.empty()); // initialised from the current picture, quietly
    EXPECT_EQ(opacity->value(), 255);
    EXPECT_TRUE(visible->isChecked());

    mode->setCurrentIndex(2); // screen
    EXPECT_EQ(b->blend_key(), key_scrn);
    mode->setCurrentIndex(2); // the same again: nothing
    // 127.5 truncates to an opacity of 127.
    opacity->set_value_clamped(127.5);
    EXPECT_EQ(b->opacity(), 127);
    lock->click();
    EXPECT_TRUE(b->protects_transparency());
    group->click();
    EXPECT_TRUE(b->is_clipping());
    // Four changes give four commands in order; picking index 2 a second time gave none.
    EXPECT_EQ(lines, (std::vector<int>{pc_layer_set_blend_mode, pc_layer_set_opacity,
                                       pc_layer_set_preserve_transparency, pc_layer_set_group_prev}));

    // Undo of "group prev" reaches the check box, and writes nothing back.
    lines.clear();
    // Only pc_undo is sent; the check box clears from the picture's notification, not from a
    // command of its own.
    p->paint_mgr()->undo();
    EXPECT_FALSE(b->is_clipping());
    EXPECT_FALSE(group->isChecked());
    EXPECT_EQ(lines, std::vector<int>{pc_undo});

    // Switching between layers of different states sends nothing.
    lines.clear();
    p->set_current_layer(p->layer(0));
    EXPECT_FALSE(lock->isChecked());
    EXPECT_EQ(opacity->value(), 255);
    EXPECT_EQ(mode->currentIndex(), 0);
    p->set_current_layer(b);
    EXPECT_TRUE(lock->isChecked());
    EXPECT_EQ(opacity->value(), 127);
    EXPECT_TRUE(lines.empty());
}

TEST_F(Layers, HeldPictureControlsShowOnlyTheLayersTrueState)
{
    c_pic* p = pic_with({"A", "B"});
    show_pic(p);
    c_layer* b = p->layer(1);
    c_paint_mgr* mgr = p->paint_mgr();
    auto* mode = make<CLayerBlendModeCtrl>();
    auto* opacity = make<CLayerOpacitySlider>();
    auto* lock = make<CLayerPropCheck>(5);
    auto* group = make<CLayerPropCheck>(3);
    CLayerCtrls* list = list_of();
    opacity->resize(200, 20);
    // The middle of the 200-wide slider, so an accepted press there would move the value away from
    // 255.
    const QPoint slider_middle(100, 10);

    // What each control shows, in one text: blend row, opacity, lock, group.
    auto shown = [&] {
        // "0 255 0 0" reads as normal blend, full opacity, lock clear and group clear.
        return std::to_string(mode->currentIndex()) + " " + std::to_string(int(opacity->value())) + " " +
               std::to_string(lock->isChecked()) + " " + std::to_string(group->isChecked());
    };
    struct user_act {
        const char* what;
        QWidget* control;
        std::function<void()> act;
    };
    const user_act acts[] = {
        {"blend mode", mode, [&] { mode->setCurrentIndex(2); }},
        {"opacity", opacity, [&] {
             zk_test::press(opacity, slider_middle);
             zk_test::release(opacity, slider_middle);
         }},
        {"lock alpha", lock, [&] { lock->click(); }},
        {"group prev", group, [&] { group->click(); }},
    };
    const std::string true_state = shown();
    ASSERT_EQ(true_state, "0 255 0 0");

    // Held (a reopened image replays): every control is disabled, clicks and
    // presses change nothing shown, and nothing is sent.
    mgr->set_held(true);
    for (const user_act& a : acts) {
        SCOPED_TRACE(a.what);
        EXPECT_FALSE(a.control->isEnabled());
        a.act();
        EXPECT_EQ(shown(), true_state);
    }
    // Should a control be used all the same (the hold coming between the click
    // and the command), it shows at once that nothing was done.
    for (const user_act& a : acts) {
        SCOPED_TRACE(a.what);
        // Enabling by hand stands for a click that comes after the hold began; the control must
        // show the unchanged state at once.
        a.control->setEnabled(true);
        a.act();
        EXPECT_EQ(shown(), true_state);
    }
    EXPECT_TRUE(lines.empty());

    // The replay changes the layer without telling the panel; when the hold ends
    // every control and the list show the layer as it is, and are enabled again.
    b->set_opacity(51);
    b->set_protect_transparency(true);
    b->set_clipping(true);
    b->set_blend_key(key_mul);
    b->set_name("replayed");
    // Ending the hold refreshes everything: multiply at index 1, opacity 51, both boxes checked,
    // and the list shows the new name above A.
    mgr->set_held(false);
    EXPECT_EQ(shown(), "1 51 1 1");
    for (const user_act& a : acts)
        EXPECT_TRUE(a.control->isEnabled()) << a.what;
    EXPECT_EQ(shown_names(list), (std::vector<std::string>{"replayed", "A"}));

    // A control made while the picture is held starts disabled.
    mgr->set_held(true);
    // A control built during the hold asks the picture's state when constructed.
    EXPECT_FALSE(make<CLayerPropCheck>(5)->isEnabled());
    mgr->set_held(false);
    EXPECT_TRUE(lines.empty());
}

TEST_F(Layers, WithoutAPictureUserChangesAreIgnored)
{
    auto* mode = make<CLayerBlendModeCtrl>();
    auto* check = make<CLayerPropCheck>(5);
    // An index with no matching property gets no label, and clicking it sends nothing, before or
    // after a picture is shown.
    auto* odd = make<CLayerPropCheck>(9);
    EXPECT_EQ(mode->count(), 0);
    check->click();
    odd->click();
    EXPECT_EQ(odd->text(), QString());
    c_pic* p = pic_with({"A"});
    show_pic(p); // follows the picture from now on
    EXPECT_EQ(mode->count(), 12);
    EXPECT_FALSE(check->isChecked());
    odd->click();
    EXPECT_TRUE(lines.empty());
    for (c_pic_ui* ui : {static_cast<c_pic_ui*>(mode), static_cast<c_pic_ui*>(check), static_cast<c_pic_ui*>(odd)})
        EXPECT_TRUE(observes(p, ui));
    // Clearing the current view must detach every control from the old picture.
    app->set_current_view(nullptr);
    for (c_pic_ui* ui : {static_cast<c_pic_ui*>(mode), static_cast<c_pic_ui*>(check), static_cast<c_pic_ui*>(odd)})
        EXPECT_FALSE(observes(p, ui)) << "controls stop observing the old picture";
}

// ---------------------------------------------------------------- layer list geometry

TEST_F(Layers, ThumbnailBoxTable)
{
    struct row {
        int w, h, box_w, box_h, row_h;
    };
    // The box fits in 40x40 keeping the aspect ratio, with truncation: 1000x399 gives 399*40/1000
    // = 15.96, so 15, and 1000x425 gives 17. A row is the box height plus 4 but at least 20, so 30
    // gives 34, 16 and 15 give 20, and 17 gives 21.
    const row rows[] = {
        {800, 600, 40, 30, 34},  {600, 800, 30, 40, 44},  {100, 100, 40, 40, 44}, {1000, 400, 40, 16, 20},
        {1000, 399, 40, 15, 20}, {1000, 425, 40, 17, 21}, {1, 16384, 0, 40, 44},  {0, 0, 0, 0, 20},
    };
    for (const row& r : rows) {
        const thumb_box b = layer_thumb_box(r.w, r.h);
        EXPECT_EQ(b.w, r.box_w) << r.w << "x" << r.h;
        EXPECT_EQ(b.h, r.box_h) << r.w << "x" << r.h;
        EXPECT_EQ(layer_row_height(b), r.row_h) << r.w << "x" << r.h;
    }
}

TEST_F(Layers, DropIndexTable)
{
    struct row {
        int from, onto;
        bool upper;
        int to;
    };
    // upper means the top half of the target row and puts the layer above it. Moving up from 1,
    // the target 3 shifts to 2 once 1 is taken out, so the layer ends at 3 above it or 2 below it;
    // moving down, 3 onto 1 ends at 2 above it or 1 below it.
    const row rows[] = {
        {1, 3, false, 2}, {1, 3, true, 3},  {3, 1, true, 2},  {3, 1, false, 1},
        {0, 4, true, 4},  {4, 0, false, 0}, {2, 3, false, 2}, {3, 2, true, 3},
    };
    for (const row& r : rows)
        EXPECT_EQ(layer_drop_index(r.from, r.onto, r.upper), r.to) << r.from << "->" << r.onto;
}

TEST_F(Layers, RowsListTopFirstWithThumbnailsAndScrollRange)
{
    c_pic* p = pic_with({"A", "B", "C"}, 800, 600);
    show_pic(p);
    CLayerCtrls* l = list_of(200, 300);
    // Layers are listed top first, so C is at the top.
    EXPECT_EQ(shown_names(l), (std::vector<std::string>{"C", "B", "A"}));
    CLayerCtrl* c = l->row_of(p->layer(2));
    ASSERT_NE(c, nullptr);
    // An 800x600 picture gives 34-pixel rows, so A, the third row, starts at 2 * 34 = 68.
    EXPECT_EQ(c->geometry(), QRect(0, 0, l->viewport()->width(), 34));
    EXPECT_EQ(l->row_of(p->layer(0))->y(), 68);
    // The thumbnail is two pixels wider and taller than the 40x30 box.
    EXPECT_EQ(c->thumbnail->size(), QSize(42, 32));
    EXPECT_EQ(c->visible_button->geometry(), QRect(1, 9, 16, 16));
    EXPECT_EQ(c->thumbnail->pos(), QPoint(17, 1));
    // The title starts right after the thumbnail, at 17 + 42 = 59, and takes the rest of the row.
    EXPECT_EQ(c->title->geometry(), QRect(59, 1, c->width() - 59, 32));
    // 3 rows + 20 fit into 300: no scrolling.
    EXPECT_EQ(l->verticalScrollBar()->maximum(), 0);
    // Adds the frame so that the viewport is exactly 100 high; the scroll range becomes 3 * 34 +
    // 20 - 100 = 22 and one step is a row.
    l->resize(200, 100 + (l->height() - l->viewport()->height()));
    l->layout_rows();
    EXPECT_EQ(l->verticalScrollBar()->maximum(), 3 * 34 + 20 - 100);
    EXPECT_EQ(l->verticalScrollBar()->singleStep(), 34);
    l->verticalScrollBar()->setValue(10);
    // Scrolling by 10 moves every row up by 10, so the top row sits at -10.
    EXPECT_EQ(c->y(), -10);
}

TEST_F(Layers, ThumbnailCopyFollowsVersionAndSize)
{
    c_pic* p = pic_with({"A"});
    show_pic(p);
    CLayerCtrls* l = list_of();
    c_layer* a = p->layer(0);
    CLayerThumbnail* t = l->row_of(a)->thumbnail;
    // The thumbnail is created here by hand; the row copies it into a QImage.
    auto& thumb = a->data()->thumb;
    thumb = std::make_unique<zk::c_dib24>();
    ASSERT_TRUE(thumb->create(3, 2));
    uint8_t* px = thumb->pixel(2, 1); // B, G, R
    px[0] = 10, px[1] = 20, px[2] = 30;
    // update_image returns true when it made a new copy; the B, G, R bytes become QColor(30, 20,
    // 10).
    EXPECT_TRUE(t->update_image(a));
    ASSERT_EQ(t->image->size(), QSize(3, 2));
    EXPECT_EQ(t->image->pixelColor(2, 1), QColor(30, 20, 10));
    EXPECT_FALSE(t->update_image(a)) << "same version: the copy is current";
    // Bumping change_count marks a new version, so the next call copies again.
    a->data()->change_count += 1;
    EXPECT_TRUE(t->update_image(a));
    ASSERT_TRUE(thumb->create(4, 4));
    EXPECT_TRUE(t->update_image(a)) << "a new size makes a new copy";
    EXPECT_EQ(t->image->size(), QSize(4, 4));
    EXPECT_FALSE(t->grab().isNull());
}

TEST_F(Layers, FoldersOpenAndCloseWithoutPaintCommands)
{
    c_pic* p = pic_with_folder();
    show_pic(p);
    CLayerCtrls* l = list_of();
    EXPECT_EQ(shown_names(l), (std::vector<std::string>{"F", "A"}));
    CLayerCtrl* f = l->row_of(p->layer(3));
    // A folder row shows the folder button in place of a thumbnail.
    EXPECT_TRUE(f->thumbnail->isHidden());
    EXPECT_FALSE(f->folder_button->isHidden());
    f->folder_button->mouse_down(1, 1);
    // Only this list shows it open: the section, which places new layers on
    // every copy and is saved, stays as the commands made it.
    EXPECT_EQ(p->layer(3)->section(), section_closed_folder);
    EXPECT_TRUE(p->layer(3)->is_shown_open());
    EXPECT_EQ(shown_names(l), (std::vector<std::string>{"F", "B", "A"}));
    // Rows inside an open folder are indented by 10 pixels; the folder row stays at 0.
    EXPECT_EQ(l->row_of(p->layer(2))->x(), 10);
    EXPECT_EQ(l->row_of(p->layer(3))->x(), 0);
    l->row_of(p->layer(3))->folder_button->mouse_down(1, 1);
    EXPECT_EQ(shown_names(l), (std::vector<std::string>{"F", "A"}));
    EXPECT_EQ(p->layer(3)->section(), section_closed_folder);
    // A layer added inside the folder opens it in the list, so the new layer shows.
    p->notify_layer_added(p->layer(2));
    EXPECT_EQ(shown_names(l), (std::vector<std::string>{"F", "B", "A"}));
    // Opening, closing and the added-layer notification sent no paint command.
    EXPECT_TRUE(lines.empty());
}

TEST_F(Layers, ClippedLayerAndVisibilityButton)
{
    c_pic* p = pic_with({"A", "B"});
    show_pic(p);
    CLayerCtrls* l = list_of();
    c_layer* b = p->layer(1);
    p->paint_mgr()->layer_set_group_prev(b, true); // code 3 relays out the row
    CLayerCtrl* r = l->row_of(b);
    // Clipping shifts the layer's visibility button from x = 1 to x = 7.
    EXPECT_EQ(r->visible_button->x(), 7);
    EXPECT_EQ(l->row_of(p->layer(0))->visible_button->x(), 1);
    lines.clear();
    // A click on the button hides the layer through exactly one pc_layer_set_visible command.
    r->visible_button->mouse_down(2, 2);
    EXPECT_FALSE(b->is_visible());
    EXPECT_EQ(lines, std::vector<int>{pc_layer_set_visible});
    // Painting a hidden row, a visible row and the fallback texts does not fail.
    r->repaint();
    EXPECT_FALSE(r->visible_button->grab().isNull());
}

TEST_F(Layers, SwitchingPicturesHidesSurplusRowsAndThePoolGrows)
{
    c_pic* five = pic_with({"1", "2", "3", "4", "5"});
    c_pic* two = pic_with({"x", "y"});
    show_pic(five);
    CLayerCtrls* l = list_of();
    EXPECT_EQ(l->rows_in_use(), 5);
    // The number of pooled rows after showing five layers, kept to compare after the switch.
    const int pool = l->rows.size();
    show_pic(two);
    EXPECT_EQ(l->rows_in_use(), 2);
    EXPECT_EQ(l->rows.size(), pool) << "rows are kept";
    EXPECT_FALSE(observes(five, l));
    EXPECT_TRUE(observes(two, l));
    // With no view the list releases every row from use.
    app->set_current_view(nullptr);
    EXPECT_EQ(l->rows_in_use(), 0);
    show_pic(two);
    // Six new layers on top of two need 8 rows, so the pool grows when it is too small.
    for (int i = 0; i < 6; ++i)
        two->paint_mgr()->new_layer();
    EXPECT_EQ(l->rows_in_use(), 8);
    EXPECT_GE(l->rows.size(), 8);
}

TEST_F(Layers, TitlePressSelectsAndADropMovesTheLayer)
{
    c_pic* p = pic_with({"0", "1", "2", "3", "4"});
    show_pic(p);
    CLayerCtrls* l = list_of();
    struct row {
        int from, onto;
        bool upper;
        int to;
    };
    // The cases from the drop table, now driven through a press on the title; run_drag is replaced
    // so the drop happens inside mouse_down.
    for (const row& r : {row{1, 3, false, 2}, row{1, 3, true, 3}, row{3, 1, true, 2}, row{3, 1, false, 1}}) {
        c_layer* s = p->layer(r.from);
        c_layer* t = p->layer(r.onto);
        CLayerTitle::run_drag = [&](CLayerTitle* source) {
            CLayerTitle* target = l->row_of(t)->title;
            // y = 0 drops on the top edge of the target, height - 1 on its bottom edge.
            target->drop_from(source, r.upper ? 0 : target->height() - 1);
        };
        lines.clear();
        l->row_of(s)->title->mouse_down(5, 5);
        EXPECT_EQ(p->current_layer(), s);
        EXPECT_EQ(p->index_of(s), r.to) << r.from << "->" << r.onto;
        EXPECT_EQ(lines.back(), pc_layer_move);
        // Put the order back for the next case.
        p->paint_mgr()->layer_move(s, r.from);
    }
    // A click without a drop only selects; a drop on itself moves nothing.
    c_layer* two = p->layer(2);
    // Dropping row two on itself only selects it: the one command is pc_set_active_layer.
    CLayerTitle::run_drag = [&](CLayerTitle* source) { l->row_of(two)->title->drop_from(source, 0); };
    lines.clear();
    l->row_of(two)->title->mouse_down(5, 5);
    EXPECT_EQ(lines, std::vector<int>{pc_set_active_layer});
    EXPECT_EQ(p->index_of(two), 2);
}

TEST_F(Layers, DragDuringWhichTheDraggedLayerIsRemoved)
{
    c_pic* p = pic_with({"0", "1", "2", "3"});
    show_pic(p);
    CLayerCtrls* l = list_of();
    c_layer* dragged = p->layer(3);
    c_layer* target = p->layer(0);
    CLayerTitle::run_drag = [&](CLayerTitle* source) {
        // Replay removes the dragged layer meanwhile; the refresh hands the
        // pressed row to another layer.
        p->paint_engine()->del_layer();
        ASSERT_NE(source->row->layer, dragged);
        CLayerTitle* t = l->row_of(target)->title;
        t->drop_from(source, 0);
    };
    l->row_of(dragged)->title->mouse_down(5, 5);
    // With the dragged layer gone, the drop leaves the target at index 0 and sends no move
    // command.
    EXPECT_EQ(p->layer_count(), 3);
    EXPECT_EQ(p->index_of(target), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), int(pc_layer_move)), 0);
}

} // namespace
