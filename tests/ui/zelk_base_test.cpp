/*
 * Checks the main window ZelkBase and its dock panels: the dock table sets each NDockWidget's
 * name, title, area and toggle action, and a dock builds its ZelkPanel once when first shown and
 * keeps it after that. ZelkPanel lays out its children and is built by name through a factory
 * table; the navigator panel follows the current view. The marching-ants timer steps only under
 * the conditions ants_should_step lists, and key actions and keypad shortcuts run commands. The
 * Base fixture's window() replaces any earlier window, and TearDown destroys it before UiTest's
 * teardown.
 */
#include <QAction>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QTimer>

#include "app/cmd_binding.h"
#include "app/view/cmd_menu.h"
#include "app/view/navi_view.h"

#include "paint/color_mgr.h"
#include "ui/tool_box.h"
#include "ui/zelk_base.h"
#include "ui_fixture.h"

namespace {

class Base : public UiTest {
protected:
    void TearDown() override
    {
        // The window goes before UiTest::TearDown clears the views and pictures and deletes the
        // command manager.
        win.reset();
        UiTest::TearDown();
    }
    ZelkBase& window()
    {
        // Assigning destroys any window made earlier, so each pass of the language loop gets a
        // window built afresh.
        win = std::make_unique<ZelkBase>();
        return *win;
    }
    std::unique_ptr<ZelkBase> win;
};

// The docks of one area, top to bottom as laid out.
std::vector<std::string> stacked(ZelkBase& w, Qt::DockWidgetArea area)
{
    // Only the docks placed in the given area.
    std::vector<NDockWidget*> in;
    for (NDockWidget* d : w.docks)
        if (w.dockWidgetArea(d) == area)
            in.push_back(d);
    // Sorted by y so the names come top to bottom; stable_sort keeps table order among docks with
    // equal y.
    std::stable_sort(in.begin(), in.end(), [](NDockWidget* a, NDockWidget* b) { return a->y() < b->y(); });
    std::vector<std::string> names;
    for (NDockWidget* d : in)
        names.push_back(d->name.toStdString());
    return names;
}

TEST_F(Base, DockTableNamesTitlesAndAreas)
{
    start();
    // A fresh window per language after set_japanese_text, so the titles read here are the ones
    // set when it was built.
    for (bool ja : {false, true}) {
        set_japanese_text(ja);
        ZelkBase& w = window();
        // 14 docks kept in table order: dock i comes from dock_table[i].
        ASSERT_EQ(w.docks.size(), 14);
        ASSERT_EQ(w.tool_bars.size(), 2);
        for (int i = 0; i < 14; ++i) {
            NDockWidget* d = w.docks.at(i);
            EXPECT_EQ(d->objectName(), QString(dock_table[i].name));
            EXPECT_EQ(d->windowTitle(), QString::fromUtf8(ja ? dock_table[i].title_ja : dock_table[i].title_en));
            // Each toggle action carries its dock's title as its text.
            EXPECT_EQ(d->toggle_action->text(), d->windowTitle());
            EXPECT_EQ(d->allowedAreas(), Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
            EXPECT_EQ(w.dockWidgetArea(d), dock_table[i].area);
            // dock_named finds each dock by its name.
            EXPECT_EQ(w.dock_named(d->name), d);
        }
        EXPECT_EQ(w.main_tool_bar->objectName(), "main_bar");
        EXPECT_EQ(w.tool_box_tool_bar->objectName(), "tool_box_bar");
        EXPECT_EQ(w.tool_box_tool_bar->windowTitle(), ja ? QString::fromUtf8("ツールボックス") : "tool box");
        EXPECT_EQ(w.main_tool_bar->windowTitle(), ja ? QString::fromUtf8("メイン") : "main");
        EXPECT_EQ(w.toolBarArea(w.main_tool_bar), Qt::TopToolBarArea);
    }
    // Spot checks of the role fields.
    EXPECT_EQ(win->layer_dock->name, "layer_panel");
    // win holds the window of the last pass, the Japanese one.
    EXPECT_EQ(win->navi_dock->name, "navi_panel");
    EXPECT_EQ(win->tool_box_dock->name, "tool_box_panel");
    EXPECT_EQ(win->color_list_dock->name, "color_list_panel");
    EXPECT_EQ(win->dock_named("nope"), nullptr);
}

TEST_F(Base, DefaultLayoutStacksEachAreaInTableOrder)
{
    start();
    ZelkBase& w = window();
    // Dock positions are compared only after the window is shown and exposed.
    w.resize(1200, 4000);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Ten docks on the left, in table order, with tool_box_panel at the bottom; four on the right.
    const std::vector<std::string> left = {
        "color_panel",     "swatch_panel",    "brush_panel",           "brush_rot_panel", "brush_mix_panel",
        "brush_set_panel", "brush_prs_panel", "brush_prs_curve_panel", "brush_ex_panel",  "tool_box_panel"};
    const std::vector<std::string> right = {"color_list_panel", "sample_brush_panel", "navi_panel", "layer_panel"};
    EXPECT_EQ(stacked(w, Qt::LeftDockWidgetArea), left);
    EXPECT_EQ(stacked(w, Qt::RightDockWidgetArea), right);
    // Every dock was shown, so every one has built its panel; the tool bars filled.
    for (NDockWidget* d : w.docks)
        EXPECT_NE(d->panel, nullptr) << d->name.toStdString();
    EXPECT_TRUE(w.main_tool_bar->filled);
    // The main bar holds two command buttons and the tool-box bar seven tool buttons.
    EXPECT_EQ(w.main_tool_bar->findChildren<CCmdButton*>().size(), 2);
    const auto tools = w.tool_box_tool_bar->findChildren<CToolBoxButton*>();
    ASSERT_EQ(tools.size(), 7);
}

TEST_F(Base, HidingAndShowingKeepsThePanelAndTheToggleFollows)
{
    start();
    ZelkBase& w = window();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    NDockWidget* d = w.tool_box_dock;
    ZelkPanel* panel = d->panel;
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(panel->children.size(), 1);
    QWidget* box = panel->children.at(0);

    // The toggle action hides or shows its dock in turn.
    d->toggle_action->trigger(); // hides
    EXPECT_FALSE(d->isVisible());
    d->toggle_action->trigger(); // shows again
    EXPECT_TRUE(d->isVisible());
    // Shown again, the dock keeps the same panel and the same child, so the panel is not rebuilt.
    EXPECT_EQ(d->panel, panel);
    EXPECT_EQ(panel->children.at(0), box);

    // Every dock: its panel is built once and survives hiding and showing.
    std::vector<std::pair<ZelkPanel*, int>> built;
    // Every dock has a panel here since all were shown; each panel and its child count are
    // recorded.
    for (NDockWidget* x : w.docks)
        built.emplace_back(x->panel, x->panel->children.size());
    for (NDockWidget* x : w.docks)
        x->hide();
    for (NDockWidget* x : w.docks)
        x->show();
    for (int i = 0; i < w.docks.size(); ++i) {
        EXPECT_EQ(w.docks.at(i)->panel, built[i].first);
        EXPECT_EQ(w.docks.at(i)->panel->children.size(), built[i].second);
        // Each panel is still inside its dock's widget.
        EXPECT_TRUE(w.docks.at(i)->widget()->isAncestorOf(built[i].first));
    }

    w.layer_dock->hide();
    for (NDockWidget* x : w.docks)
        x->toggle_action->setChecked(!x->isVisible());
    w.update_dock_actions();
    for (NDockWidget* x : w.docks)
        EXPECT_EQ(x->toggle_action->isChecked(), x->isVisible()) << x->name.toStdString();
    EXPECT_FALSE(w.layer_dock->toggle_action->isChecked());
}

// A CWidget that wants twice the width as its height.
struct tall_widget : CWidget {
    // Height is half the width, so at the panel's inner width of 194 it asks for 97.
    int height_for_width(int w) override { return w / 2; }
};

TEST_F(Base, PanelLayoutAtWidth200)
{
    // The same three children laid out with and without fill_last; only the last child's height
    // differs.
    for (bool fill : {false, true}) {
        ZelkPanel p;
        p.fill_last = fill;
        auto* a = new QWidget;
        a->resize(50, 10);
        auto* b = new tall_widget;
        auto* c = new QWidget;
        c->resize(50, 30);
        p.add(a);
        p.add(b);
        p.add(c);
        EXPECT_EQ(a->parent(), &p);
        p.resize(200, 300);
        p.layout_children();
        // Width 200 less a 3-pixel margin each side leaves 194; a keeps its height 10, b gets
        // height_for_width(194) = 97 at y 17, and c starts at 118 after 4-pixel gaps, keeping 30
        // or, with fill_last, running to the bottom edge at 300.
        EXPECT_EQ(a->geometry(), QRect(3, 3, 194, 10));
        EXPECT_EQ(b->geometry(), QRect(3, 17, 194, 97));
        if (fill)
            EXPECT_EQ(c->geometry(), QRect(3, 118, 194, 300 - 118));
        else
            EXPECT_EQ(c->geometry(), QRect(3, 118, 194, 30));
    }
}

TEST_F(Base, FactoryTablePerDock)
{
    start();
    struct row {
        const char* name;
        bool fill_last;
    };
    const row rows[] = {
        {"color_panel", false},    {"color_list_panel", true},   {"swatch_panel", false},
        {"brush_panel", false},    {"brush_rot_panel", false},   {"brush_mix_panel", false},
        {"brush_set_panel", true}, {"brush_prs_panel", false},   {"brush_prs_curve_panel", false},
        {"brush_ex_panel", false}, {"sample_brush_panel", true}, {"navi_panel", true},
        {"layer_panel", true},     {"tool_box_panel", false},    {"no_such_panel", false},
    };
    // Every name, the unknown one too, sets fill_last; it is true for the list and view panels.
    for (const row& r : rows) {
        ZelkPanel p;
        p.build(r.name);
        EXPECT_EQ(p.fill_last, r.fill_last) << r.name;
    }
    ZelkPanel unknown;
    unknown.build("no_such_panel");
    // An unknown name builds no child.
    EXPECT_EQ(unknown.children.size(), 0);
    ZelkPanel box;
    box.build("tool_box_panel");
    ASSERT_EQ(box.children.size(), 1);
    // tool_box_panel holds just one child, a CToolBox.
    EXPECT_NE(qobject_cast<CToolBox*>(box.children.at(0)), nullptr);
}

TEST_F(Base, NavigatorPanelFollowsTheCurrentView)
{
    start();
    {
        // Built with no current view: the navigator has no picture yet and picks up the view shown
        // afterwards.
        ZelkPanel empty;
        empty.build("navi_panel");
        auto* navi = dynamic_cast<c_navi_view*>(empty.panel_view);
        ASSERT_NE(navi, nullptr);
        ASSERT_EQ(empty.children.size(), 1);
        // The navigator view sits in a QWinHost child.
        EXPECT_NE(qobject_cast<QWinHost*>(empty.children.at(0)), nullptr);
        EXPECT_EQ(navi->pic, nullptr);
        c_pic* p = new_pic(64, 48);
        show_pic(p);
        EXPECT_EQ(navi->pic, p);
        EXPECT_EQ(navi->target, views.back().get());
        // The current view is cleared before this panel and its navigator go away.
        app->set_current_view(nullptr);
    }
    c_pic* p = new_pic(32, 32);
    show_pic(p);
    // Built after the view became current, this navigator must aim at it without a later change.
    ZelkPanel panel;
    panel.build("navi_panel");
    auto* navi = dynamic_cast<c_navi_view*>(panel.panel_view);
    ASSERT_NE(navi, nullptr);
    EXPECT_EQ(navi->pic, p);
    EXPECT_EQ(navi->target, views.back().get()) << "aimed at the current view at once";
}

TEST_F(Base, StepPanelViewsAddsTenMillisecondsPerView)
{
    start();
    show_pic(new_pic(64, 48)); // the navigator draws a real picture
    ZelkBase& w = window();
    // step_panel_views raises deadline by 10 ms for each built panel view it steps.
    int deadline = 1000;
    bool done = true;
    w.step_panel_views(deadline, done);
    // The window is not shown yet, so no dock has built its panel and no view steps.
    EXPECT_EQ(deadline, 1000); // no panel built yet
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_NE(w.navi_dock->panel, nullptr);
    w.step_panel_views(deadline, done);
    EXPECT_EQ(deadline, 1010); // the navigator is the one panel view
    // Pending events run while the window and picture still exist.
    QApplication::processEvents();
}

TEST_F(Base, CanvasHostCarriesAViewInALayout)
{
    start();
    c_pic* p = new_pic(64, 48);
    c_pic_view view(p);
    {
        CCanvasHost host(&view);
        EXPECT_EQ(host.control(), &view);
        // The host is made without a parent.
        EXPECT_EQ(host.parent(), nullptr);
        host.resize(120, 80);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        ASSERT_NE(view.GetHandle(), nullptr);
        // The view's window takes the host's size.
        EXPECT_EQ(view.GetHandle()->size(), QSize(120, 80));
        QApplication::processEvents();
    }
    EXPECT_FALSE(view.HasHandle()) << "the window goes with the host; the view stays";
}

TEST_F(Base, AntTimerTable)
{
    struct row {
        bool pic_and_view, selection, dragging;
        int tool;
        bool steps;
    };
    // The ants step only with picture and view, a selection, no view drag and a tool among brush,
    // eraser and hand; the selection tools and the other ids listed keep them still.
    const row rows[] = {
        {true, true, false, tool_id::brush, true},
        {true, true, false, tool_id::eraser, true},
        {true, true, false, tool_id::hand, true},
        {true, true, false, tool_id::sel_brush, false},
        {true, true, false, tool_id::sel_eraser, false},
        {true, true, false, 7, false},
        {true, true, false, 34, false},
        {true, true, true, tool_id::brush, false},
        {true, false, false, tool_id::brush, false},
        {false, true, false, tool_id::brush, false},
    };
    for (const row& r : rows)
        EXPECT_EQ(ants_should_step(r.pic_and_view, r.selection, r.dragging, r.tool), r.steps) << r.tool;
}

TEST_F(Base, AntPhaseFollowsSelectionAndTool)
{
    c_app& a = start();
    ZelkBase& w = window();
    // Interval of 200 ms, running from construction on.
    EXPECT_EQ(w.ant_timer->interval(), 200);
    EXPECT_TRUE(w.ant_timer->isActive());
    // ant_timeout raises ant_phase by one only when ants_should_step holds for the current view
    // and tool.
    w.ant_timeout(); // no picture
    EXPECT_EQ(w.ant_phase, 0);
    c_pic* p = new_pic(64, 64);
    show_pic(p);
    w.ant_timeout(); // no selection
    EXPECT_EQ(w.ant_phase, 0);
    // After set_data_flag(1) the phase steps, so the picture now counts as having a selection.
    p->set_data_flag(1);
    w.ant_timeout();
    EXPECT_EQ(w.ant_phase, 1);
    // The selection brush holds the phase still.
    a.set_tool(tool_id::sel_brush);
    w.ant_timeout();
    EXPECT_EQ(w.ant_phase, 1);
    a.set_tool(tool_id::brush);
    w.ant_timeout();
    EXPECT_EQ(w.ant_phase, 2);

    // A finished band redraw starts again at the top; a view drag holds the ants.
    c_pic_view* v = views.back().get();
    // A band row past the client height is a finished redraw; the timeout resets it to 0 and still
    // steps the phase.
    v->band_row = v->client_height() + 5;
    w.ant_timeout();
    EXPECT_EQ(v->band_row, 0);
    EXPECT_EQ(w.ant_phase, 3);
    // While the view is dragged the phase holds.
    v->view_dragging = true;
    w.ant_timeout();
    EXPECT_EQ(w.ant_phase, 3);
}

TEST_F(Base, KeyActionsAreWindowActionsWithLiveShortcuts)
{
    c_app& a = start();
    ZelkBase& w = window();
    // add_key_actions adds 15 window actions in order, each tagged in data() with its command id
    // and titled by cmd_menu_text.
    w.add_key_actions();
    const int ids[] = {0x8B18, 0x8B19, 0x9031, 0x9032, 0x9033, 0x9034, 0x9035, 0x9036,
                       0x9037, 0x9038, 0x9039, 0x9040, 0x9050, 0x9023, 0x9021};
    const QList<QAction*> acts = w.actions();
    ASSERT_EQ(acts.size(), int(std::size(ids)));
    for (int i = 0; i < acts.size(); ++i) {
        EXPECT_EQ(acts[i]->data().toInt(), ids[i]);
        EXPECT_EQ(acts[i]->parent(), &w);
        EXPECT_FALSE(acts[i]->isCheckable());
        EXPECT_EQ(acts[i]->text(), cmd_menu_text(ids[i]));
    }
    // X swaps the colours through the window's shortcut.
    w.show();
    // The key click needs the window active, not just exposed.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    const int before = a.color_mgr->active_index();
    QTest::keyClick(&w, Qt::Key_X);
    // X swaps the colours, so the active index changes.
    EXPECT_NE(a.color_mgr->active_index(), before);

    // A plain window action calls the named slot.
    QAction* plain = w.new_action("ants", SLOT(ant_timeout()));
    EXPECT_EQ(plain->text(), "ants");
    plain->trigger(); // no picture: nothing moves, but the slot ran without harm
    EXPECT_EQ(w.ant_phase, 0);
}

// The keypad's keys run the commands bound to them ("Num+1" and so on) from any
// control of the window that lets the key go on (the canvas does), and never
// the main key's command: a shortcut override for them is taken by the window.
TEST_F(Base, KeypadKeysRunTheCommandsBoundToThem)
{
    start();
    ZelkBase& w = window();
    // Keys are sent to a child, so the window's shortcut handling is reached as from a control
    // inside it.
    auto* inner = new QWidget;
    w.setCentralWidget(inner);
    // One action per keypad key, named as the key file names it, and one for the main 1.
    struct pad_key {
        int vk;
        int qt_key;
    };
    // Each keypad key's vk code with the Qt key it sends, used with the keypad modifier.
    const pad_key pad[] = {{vk::num0, Qt::Key_0},         {vk::num0 + 1, Qt::Key_1},
                           {vk::num0 + 9, Qt::Key_9},     {vk::num_mul, Qt::Key_Asterisk},
                           {vk::num_plus, Qt::Key_Plus},  {vk::num_minus, Qt::Key_Minus},
                           {vk::num_dot, Qt::Key_Period}, {vk::num_div, Qt::Key_Slash}};
    std::vector<int> fired;
    // Each action records its tag when triggered, so fired shows which shortcuts ran.
    auto add = [&](const QKeySequence& keys, int tag) {
        auto* a = new QAction(&w);
        a->setShortcut(keys);
        QObject::connect(a, &QAction::triggered, [&fired, tag] { fired.push_back(tag); });
        w.addAction(a);
        return a;
    };
    for (const pad_key& k : pad)
        add(QKeySequence(qt_shortcut_text(cmd_binding(0, 0, 0, k.vk))), k.vk);
    add(QKeySequence(QStringLiteral("1")), '1');
    // A binding with its third field set, which the Ctrl press on keypad 5 below triggers.
    QAction* ctrl_pad_5 = add(QKeySequence(qt_shortcut_text(cmd_binding(0, 0, 1, vk::num0 + 5))), 0x1065);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    // Sends the ShortcutOverride, then a spontaneous key press; returns whether the override was
    // accepted, meaning the window took the key.
    auto press = [&](int qt_key, Qt::KeyboardModifiers held) {
        QKeyEvent over(QEvent::ShortcutOverride, qt_key, held);
        QApplication::sendEvent(inner, &over);
        // As the platform delivers a key press once its shortcut matching found
        // nothing (here: on xcb it never matches a keypad shortcut).
        QKeyEvent e(QEvent::KeyPress, qt_key, held);
        QSpontaneKeyEvent::setSpontaneous(&e);
        QApplication::instance()->notify(inner, &e);
        return over.isAccepted();
    };
    for (const pad_key& k : pad) {
        fired.clear();
        // Each keypad key runs its own action and no other.
        EXPECT_TRUE(press(k.qt_key, Qt::KeypadModifier)) << "the window takes the override of " << k.vk;
        EXPECT_EQ(fired, std::vector<int>{k.vk});
    }
    fired.clear();
    // The main 1 is not taken by the window, and the key press alone runs nothing.
    EXPECT_FALSE(press(Qt::Key_1, Qt::NoModifier)) << "the main 1 is left to the platform's shortcut matching";
    EXPECT_TRUE(fired.empty());
    press(Qt::Key_5, Qt::KeypadModifier | Qt::ControlModifier);
    EXPECT_EQ(fired, std::vector<int>{0x1065});
    fired.clear();
    // Keypad 5 without Ctrl matches no action.
    press(Qt::Key_5, Qt::KeypadModifier);
    EXPECT_TRUE(fired.empty()) << "keypad 5 is bound to nothing";
    ctrl_pad_5->setEnabled(false);
    // The disabled action is not triggered.
    press(Qt::Key_5, Qt::KeypadModifier | Qt::ControlModifier);
    EXPECT_TRUE(fired.empty()) << "a disabled command does not run";
    // The keypad's Enter and, with NumLock off, its arrows are the main keys.
    EXPECT_FALSE(press(Qt::Key_Enter, Qt::KeypadModifier));
    // End with the keypad modifier, an arrow-block key with NumLock off, is not taken either.
    EXPECT_FALSE(press(Qt::Key_End, Qt::KeypadModifier));
}

} // namespace
