/*
 * Runs the command dispatcher against the app the fixture builds, covering cmd_is_enabled,
 * exec_cmd, the check and text queries, pasted brush text, menus and command buttons. The Dispatch
 * fixture creates the command manager after the app. Its with_view adds a 32 x 32 picture whose
 * fake_view becomes the current view, so a test can compare answers without and with a picture.
 * fake_view records the zoom and fit calls it receives in order, which shows which commands
 * reached the view. TearDown releases the view before the picture it points at, then the manager.
 */
#include <QClipboard>
#include <QMenu>
#include <QSignalSpy>

#include "app/cmd_info.h"
#include "app/view/cmd_menu.h"
#include "app/cmd_mgr.h"
#include "app/view/pic_view.h"
#include "app/view_cmds.h"
#include "app_fixture.h"
#include "paint/app_services.h"
#include "paint/brush_mgr.h"
#include "paint/color_mgr.h"
#include "paint/paint_engine.h"
#include "paint/paint_log.h"
#include "paint/paint_mgr.h"
#include "picture/backend.h"
#include "picture/pic.h"

namespace {

// A view whose transform the view commands change; its zoom steps over the
// model's zoom list as the canvas view's do.
struct fake_view : c_pic_view, c_view_cmd_target {
    explicit fake_view(c_pic* p) : c_pic_view(p) {}
    double z = 1.0, a = 0.0;
    bool fh = false, fv = false, fitted = false, fitted_upright = false;
    // Names of the zoom and fit calls in arrival order; zoom_in_at appends the coordinates cut to
    // int, so the fixed cursor (7, 9) appears as "in at 7,9".
    std::vector<std::string> calls;

    double zoom() const override { return z; }
    void set_zoom(double v) override { z = v; }
    double angle() const override { return a; }
    void set_angle(double v) override { a = v; }
    bool flip_h() const override { return fh; }
    bool flip_v() const override { return fv; }
    void set_flip_h(bool on) override { fh = on; }
    void set_flip_v(bool on) override { fv = on; }
    void fit() override { calls.push_back("fit"); }
    void fit_upright() override { calls.push_back("fit_upright"); }
    bool is_fitted() const override { return fitted; }
    bool is_fitted_upright() const override { return fitted_upright; }
    // A fixed position so a zoom at the cursor can be checked against a known text.
    point2d cursor_pos() const override { return point2d(7, 9); }
    void zoom_in() override { calls.push_back("in"); }
    void zoom_out() override { calls.push_back("out"); }
    void zoom_in_at(double x, double y) override
    {
        calls.push_back("in at " + std::to_string(int(x)) + "," + std::to_string(int(y)));
    }
    void zoom_out_at(double, double) override { calls.push_back("out at"); }
    // These bounds drive the enable checks below: a zoom of 8 turns the zoom-in commands off and
    // 0.125 the zoom-out one.
    double min_zoom() const override { return 0.125; }
    double max_zoom() const override { return 8; }
};

class Dispatch : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        make_app();
        mgr = new c_cmd_mgr; // like the programs, never deleted while the model lives
        // English texts, so cmd_menu_text and tooltips compare against plain strings such as
        // "undo"; the one Japanese check switches it on and back.
        set_japanese_text(false);
    }
    void TearDown() override
    {
        // The view holds a raw pointer to the picture, so it goes first; mgr may already be null
        // because one test deletes it, and deleting a null pointer does nothing.
        view.reset();
        pic.reset();
        delete mgr;
        AppTest::TearDown();
    }
    void with_view()
    {
        pic = std::make_unique<c_pic>(&paint, 0, 32, 32, false);
        pic->setup_layer_preset(2);
        view = std::make_unique<fake_view>(pic.get());
        // Commands answer for the current view, so without this call the new picture would not
        // affect them.
        app->set_current_view(view.get());
    }
    c_cmd_mgr* mgr = nullptr;
    c_paint paint;
    std::unique_ptr<c_pic> pic;
    std::unique_ptr<fake_view> view;
};

TEST_F(Dispatch, EnableTableWithoutAndWithAPicture)
{
    // Without a view: only the tool and colour groups answer.
    struct row {
        int id;
        bool without, with;
    };
    // Each row is an id and its enabled state without a view and with one; 0x83FF lies just past
    // the edit group and 0x1234 outside every group, so both stay off in either state.
    const row rows[] = {
        {0x8201, false, false}, {0x8301, false, false}, {0x8302, false, false}, {0x8311, false, false},
        {0x8501, false, true},  {0x8502, false, true},  {0x8503, false, false}, {0x8504, false, false},
        {0x8539, false, true},  {0x8552, false, false}, {0x8601, false, true},  {0x8602, false, true},
        {0x8603, false, false}, {0x8B12, false, true},  {0x8B13, false, true},  {0x8B14, false, false},
        {0x8B17, false, false}, {0x8B20, false, true},  {0x8B28, false, true},  {0x8B48, false, false},
        {0x8C01, true, true},   {0x8C10, true, true},   {0x8CA1, true, true},   {0x8D01, false, false},
        {0x8D81, false, false}, {0x8E01, false, false}, {0x9021, true, true},   {0x9040, true, true},
        {0x905A, true, true},   {0xA001, false, false}, {0x83FF, false, false}, {0x1234, false, false},
    };
    for (const row& r : rows)
        EXPECT_EQ(cmd_is_enabled(r.id), r.without) << std::hex << r.id;
    with_view();
    for (const row& r : rows)
        EXPECT_EQ(cmd_is_enabled(r.id), r.with) << std::hex << r.id;

    // Undo follows the paint manager; delete and merge follow the layers.
    exec_cmd(0x8501);
    // Undo (0x8301) takes the count from 2 to 1, so the preset left one layer and 0x8501 added
    // one; redo brings back 2, and 0x8503 removes one again.
    EXPECT_EQ(pic->layer_count(), 2);
    EXPECT_TRUE(cmd_is_enabled(0x8301));
    EXPECT_TRUE(cmd_is_enabled(0x8503));
    // Compared with the engine rather than a fixed value, since whether merging down is possible
    // depends on the current layer.
    EXPECT_EQ(cmd_is_enabled(0x8504), pic->paint_mgr()->engine()->can_merge_down(pic->current_layer()));
    exec_cmd(0x8301);
    EXPECT_EQ(pic->layer_count(), 1);
    EXPECT_TRUE(cmd_is_enabled(0x8302));
    exec_cmd(0x8302);
    EXPECT_EQ(pic->layer_count(), 2);
    exec_cmd(0x8503);
    EXPECT_EQ(pic->layer_count(), 1);
    exec_cmd(0x8503); // disabled now: one layer left
    EXPECT_EQ(pic->layer_count(), 1);
}

TEST_F(Dispatch, ViewCommandsFollowTheView)
{
    with_view();
    // 8 is max_zoom, so both zoom-in commands, 0x8B12 and the at-cursor 0x8B18, turn off while
    // 0x8B14 stays on.
    view->z = 8;
    EXPECT_FALSE(cmd_is_enabled(0x8B12));
    EXPECT_FALSE(cmd_is_enabled(0x8B18));
    EXPECT_TRUE(cmd_is_enabled(0x8B14));
    view->z = 0.125;
    EXPECT_FALSE(cmd_is_enabled(0x8B13));
    exec_cmd(0x8B13);
    EXPECT_TRUE(view->calls.empty()) << "refused while disabled";
    // 0x8B14 sets the zoom straight to 1 through set_zoom, so it leaves no entry in calls.
    exec_cmd(0x8B14);
    EXPECT_EQ(view->z, 1.0);
    exec_cmd(0x8B18);
    exec_cmd(0x8B12);
    exec_cmd(0x8B15);
    view->fitted_upright = true;
    // With is_fitted_upright true, 0x8B15 and 0x8B16 together leave a single "fit" and no
    // "fit_upright" in the list.
    exec_cmd(0x8B16);
    EXPECT_EQ(view->calls, (std::vector<std::string>{"in at 7,9", "in", "fit"}));
    view->a = 1.5;
    exec_cmd(0x8B17);
    EXPECT_EQ(view->a, 0.0);
    // One 0x8B20 and two 0x8B21 runs leave the view flipped horizontally only.
    exec_cmd(0x8B20);
    exec_cmd(0x8B21);
    exec_cmd(0x8B21);
    EXPECT_TRUE(view->fh);
    EXPECT_FALSE(view->fv);
    exec_cmd(0x8B28); // enabled, changes nothing
    EXPECT_TRUE(view->fh);
}

TEST_F(Dispatch, ToolColourAndOpacityCommands)
{
    exec_cmd(0x8C03);
    EXPECT_EQ(app->tool, tool_id::sel_brush);
    exec_cmd(0x8C32);
    EXPECT_EQ(app->tool, tool_id::rotate);
    exec_cmd(0x8C13);
    EXPECT_EQ(app->spuit_target, 2);
    exec_cmd(0x8C12);
    EXPECT_EQ(app->spuit_target, 1);
    exec_cmd(0x8C10); // enabled and does nothing
    EXPECT_EQ(app->tool, tool_id::rotate);

    // 0x9031 + i sets the value to (i + 1) * 25.5 with the fraction dropped: i = 2 gives 76.5,
    // read back as 76; 0x9040 gives the full 255.
    const int want[] = {25, 51, 76, 102, 127, 153, 178, 204, 229};
    for (int i = 0; i < 9; ++i) {
        exec_cmd(0x9031 + i);
        EXPECT_EQ(app_get_brush_param_double(2), want[i]) << i;
    }
    exec_cmd(0x9040);
    EXPECT_EQ(app_get_brush_param_double(2), 255);

    // With the selection brush selected and Ctrl held, the eraser block takes it.
    app->set_tool(tool_id::sel_brush);
    mods = Qt::ControlModifier;
    // Recomputes the tool in effect from the held modifier before the command runs, so 0x9035
    // lands on the eraser with 127, the fifth value of the table above.
    app_effective_tool();
    exec_cmd(0x9035);
    EXPECT_EQ(app->eraser.opacity, 127);
    EXPECT_NE(app->sel_brush.opacity, 127);

    c_color_mgr* c = app->color_mgr.get();
    EXPECT_TRUE(cmd_is_checkable(0x9051));
    // Read rather than assumed, since the starting link state comes from the colour manager; two
    // runs must restore it.
    const bool linked = cmd_is_checked(0x9051);
    exec_cmd(0x9051);
    EXPECT_NE(cmd_is_checked(0x9051), linked);
    exec_cmd(0x9051);
    EXPECT_EQ(cmd_is_checked(0x9051), linked);
    const bool h = c->hue_link;
    exec_cmd(0x9052);
    EXPECT_EQ(c->hue_link, !h);
    EXPECT_EQ(cmd_is_checked(0x9052), !h);
    exec_cmd(0x9050);
    EXPECT_TRUE(c->is_transparent());
    const int active = c->active_index();
    exec_cmd(0x9021);
    EXPECT_NE(c->active_index(), active);
    // 0x9023 selects entry 0 and leaves black as the active colour.
    exec_cmd(0x9023);
    EXPECT_EQ(c->active_index(), 0);
    EXPECT_EQ(c->active_rgb(), rgb24(0, 0, 0));
    // "skip erased" has no effect (the replay plays everything): disabled,
    // unchecked, and executing it changes nothing.
    const bool skip = g_skip_erased;
    EXPECT_TRUE(cmd_is_checkable(0x90ED));
    EXPECT_FALSE(cmd_is_enabled(0x90ED));
    EXPECT_FALSE(cmd_is_checked(0x90ED));
    exec_cmd(0x90ED);
    EXPECT_EQ(g_skip_erased, skip);
    EXPECT_FALSE(cmd_is_checked(0x90ED));
}

TEST_F(Dispatch, PastedBrushText)
{
    std::vector<std::string> log;
    // Records the reports made while pasted text is applied.
    recording_ui ui(&log, "u");
    QClipboard* clip = QApplication::clipboard();
    app->brush.opacity = 99;

    clip->setText("b.n1=20\n");
    ASSERT_TRUE(cmd_is_enabled(0x9092));
    exec_cmd(0x9092);
    EXPECT_EQ(app->brush.size, 20.0f);
    // Applying text first resets every parameter, so the opacity of 99 set above goes back to its
    // default.
    EXPECT_EQ(app->brush.opacity, c_brush_param().opacity) << "unnamed parameters return to their defaults";
    EXPECT_EQ(log.size(), 52u) << "every parameter is reported";

    app->brush.size = 7;
    clip->setText("b.n1=20"); // no line end: the line is not applied
    exec_cmd(0x9092);
    // The reset still happens without a finished line: size 7 returns to the default rather than
    // becoming 20.
    EXPECT_EQ(app->brush.size, c_brush_param().size);

    app->brush.size = 7;
    // An empty clipboard skips both the reset and the lines, so the size keeps 7.
    clip->setText(QString());
    exec_cmd(0x9092); // empty: nothing
    EXPECT_EQ(app->brush.size, 7.0f);
}

TEST_F(Dispatch, HostilePastedBrushText)
{
    // Registers tip.png with the brush manager so that name counts as a known tip.
    app->brush_mgr->add_source("tip.png", path("brush_bitmap/tip.png").toStdString(), "/");
    QClipboard* clip = QApplication::clipboard();
    const c_brush_param defaults;

    // Out-of-range numbers are clamped; unknown tip and texture names fall back.
    clip->setText("b.n1=1e9\nb.n2=-5\nb.bitmap_file=../../etc/passwd\nb.texture_file=nope.png\n");
    exec_cmd(0x9092);
    // 1e9 is clamped to 400; the opacity given as -5 is only checked to stay within 256.
    EXPECT_EQ(app->brush.size, 400.0f);
    EXPECT_LE(app->brush.opacity, 256);
    EXPECT_EQ(app->brush.brush_bitmap, defaults.brush_bitmap);
    EXPECT_EQ(app->brush.texture_bitmap, defaults.texture_bitmap);

    // A name the scanned list holds is kept.
    clip->setText("b.bitmap_file=tip.png\nb.bitmap_folder=/\n");
    exec_cmd(0x9092);
    EXPECT_EQ(app->brush.brush_bitmap, "tip.png");

    // Text beyond the cap is cut: a line that starts past it is not applied.
    std::string big(size_t(max_pasted_brush_text) - 4, '#');
    big += "\nb.n1=30\n";
    clip->setText(QString::fromLatin1(big.c_str()));
    exec_cmd(0x9092);
    EXPECT_EQ(app->brush.size, defaults.size);
}

TEST_F(Dispatch, TextsShortcutsAndChecksWithoutAndWithManager)
{
    EXPECT_EQ(cmd_menu_text(0x8D01), "???");
    EXPECT_EQ(cmd_menu_text(0x9021), "???");
    EXPECT_EQ(cmd_menu_text(0x8301), "undo");
    set_japanese_text(true);
    EXPECT_EQ(cmd_menu_text(0x8501), QString::fromUtf8("新規ﾚｲﾔｰ(&N)"));
    set_japanese_text(false);

    QList<QKeySequence> keys;
    cmd_shortcuts(keys, 0x8301);
    ASSERT_EQ(keys.size(), 1);
    EXPECT_EQ(keys[0], QKeySequence(Qt::CTRL | Qt::Key_Z));
    keys.clear();
    cmd_shortcuts(keys, 0x8503);
    EXPECT_TRUE(keys.empty());

    // Every default binding is a key sequence Qt knows.
    for (const c_cmd_info* info : app->cmd_infos->infos) {
        // A default binding that Qt cannot name fails here together with the id of its command.
        keys.clear();
        cmd_shortcuts(keys, info->id);
        for (const QKeySequence& k : keys)
            EXPECT_NE(k[0].key(), Qt::Key_unknown) << std::hex << info->id;
    }

    // With the manager gone every query falls back: no text, not enabled, checkable or checked, no
    // shortcuts. exec_cmd does nothing either; 0x8C02 selects the eraser when a manager exists
    // (see the button below), yet the tool stays brush.
    delete mgr;
    mgr = nullptr;
    EXPECT_EQ(cmd_menu_text(0x8301), "???");
    EXPECT_FALSE(cmd_is_enabled(0x8C01));
    EXPECT_FALSE(cmd_is_checkable(0x9051));
    EXPECT_FALSE(cmd_is_checked(0x90ED));
    keys.clear();
    cmd_shortcuts(keys, 0x8301);
    EXPECT_TRUE(keys.empty());
    exec_cmd(0x8C02);
    EXPECT_EQ(app->tool, tool_id::brush);
}

TEST_F(Dispatch, MenusRefreshOnShowAndReenableOnHide)
{
    QMenu qmenu;
    ZelkMenu menu;
    menu.set_menu(&qmenu);
    menu.add_cmd(0x9051);
    menu.add_cmd(0x8301);
    menu.add_separator();
    menu.add_cmd(0x8B28);
    // The separator gets no entry in actions, so three commands give three entries while the QMenu
    // holds four items.
    ASSERT_EQ(menu.actions.size(), 3);
    QAction* link = menu.actions[0];
    QAction* undo = menu.actions[1];
    EXPECT_TRUE(link->isCheckable());
    EXPECT_FALSE(undo->isCheckable());
    EXPECT_EQ(undo->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
    EXPECT_TRUE(menu.actions[2]->shortcuts().isEmpty());
    EXPECT_EQ(qmenu.actions().size(), 4);

    app->color_mgr->set_link(true);
    // aboutToShow refreshes checks and enabled states from the app; aboutToHide enables the
    // actions again, including those the refresh turned off.
    emit qmenu.aboutToShow();
    EXPECT_TRUE(link->isChecked());
    EXPECT_FALSE(undo->isEnabled()) << "nothing to undo";
    EXPECT_FALSE(menu.actions[2]->isEnabled()) << "no view";
    emit qmenu.aboutToHide();
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_TRUE(menu.actions[2]->isEnabled());

    // Triggering runs the command; a disabled one is still refused.
    link->trigger();
    // The link was set on above, so triggering it turns it off.
    EXPECT_FALSE(app->color_mgr->is_linked());
    undo->trigger(); // nothing to undo: ignored
    app->color_mgr->set_link(false);
    emit qmenu.aboutToShow();
    EXPECT_FALSE(link->isChecked());
}

TEST_F(Dispatch, CommandButtonsAndIcons)
{
    // Only undo.png gets a real 4 x 4 PNG, so cmd_icon(0x8302) stays null even though its name
    // resolves to redo.png.
    zk_test::write_bytes(path("icon/cmd/undo.png"), std::string());
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(path("icon/cmd/undo.png")));
    EXPECT_FALSE(cmd_icon(0x8301).isNull());
    EXPECT_TRUE(cmd_icon(0x8302).isNull()) << "missing file";
    EXPECT_TRUE(cmd_icon(0x8B12).isNull());
    EXPECT_EQ(cmd_icon_name(0x8302), "redo.png");

    CCmdButton b(0x8301);
    EXPECT_EQ(b.toolTip(), "undo");
    EXPECT_FALSE(b.icon().isNull());
    // A button takes its enabled state from its command on each app_notify_timer2 tick; with
    // nothing to undo, the first tick turns it off.
    EXPECT_TRUE(b.isEnabled()) << "enabled until the first tick";
    app_notify_timer2();
    EXPECT_FALSE(b.isEnabled());

    CCmdButton eraser(0x8C02);
    eraser.click();
    EXPECT_EQ(app->tool, tool_id::eraser);
}

} // namespace
