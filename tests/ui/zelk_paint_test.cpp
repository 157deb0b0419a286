// The paint-only window: menus, canvas tabs, the ticks and the window settings,
// with the paint application model in a temporary program folder.
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <stdexcept>

#include "app/view/canvas_view.h"
#include "app/view/cmd_menu.h"
#include "app/view/desktop_host.h"
#include "app/cmd_mgr.h"
#include "app/app_fixture.h"
#include "deadline.h"
#include "fake_dialogs.h"
#include "framework/application.h"
#include "paint/paint_engine.h"
#include "picture/pic.h"
#include "ui/layer_ctrls.h"
#include "ui/paint_app.h"
#include "framework/slot_guard.h"
#include "ui/zelk_paint.h"

namespace {

class PaintWindow : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        set_japanese_text(false);
    }
    void TearDown() override
    {
        win.reset();
        AppTest::TearDown();
        // The programs keep their command manager for good; a test lets it go.
        delete g_cmd_mgr;
        set_japanese_text(false);
    }
    c_paint_app& model()
    {
        install_desktop_host();
        app = std::make_unique<c_paint_app>();
        return *g_paint_app;
    }
    ZelkPaint& window()
    {
        win = std::make_unique<ZelkPaint>();
        return *win;
    }
    std::unique_ptr<ZelkPaint> win;
};

std::vector<QString> menu_titles(ZelkPaint& w)
{
    std::vector<QString> titles;
    for (QAction* a : w.menuBar()->actions())
        titles.push_back(a->text());
    return titles;
}

// The command ids of a menu's entries, 0 for a separator.
std::vector<int> cmd_ids(QMenu* m)
{
    std::vector<int> ids;
    for (QAction* a : m->actions())
        ids.push_back(a->isSeparator() ? 0 : a->data().toInt());
    return ids;
}

TEST_F(PaintWindow, ModelMakesTheCommandManagerAndOwnsBackEnd)
{
    delete g_cmd_mgr;
    c_paint_app& m = model();
    EXPECT_EQ(g_app_model, &m);
    ASSERT_NE(g_cmd_mgr, nullptr);
    EXPECT_NE(m.paint, nullptr);
    c_cmd_mgr* mgr = g_cmd_mgr;
    app.reset();
    EXPECT_EQ(g_paint_app, nullptr);
    EXPECT_EQ(g_cmd_mgr, mgr); // kept until the process ends
    model();
    EXPECT_EQ(g_cmd_mgr, mgr); // and reused
}

TEST_F(PaintWindow, MenusInOrderWithTheirCommands)
{
    model();
    for (bool ja : {false, true}) {
        set_japanese_text(ja);
        ZelkPaint& w = window();
        const std::vector<QString> en = {"&file",   "&edit", "&layer", "&select", "&view",
                                         "&window", "&tool", "&color", "&help"};
        const std::vector<QString> jp = {"ファイル(&F)",   "編集(&E)",   "ﾚｲﾔｰ(&L)", "選択範囲(&S)", "ビュー(&V)",
                                         "ウィンドウ(&W)", "ツール(&T)", "色(&C)",   "ヘルプ(&H)"};
        EXPECT_EQ(menu_titles(w), ja ? jp : en);
        const QList<QAction*> file = w.file_qmenu->actions();
        ASSERT_EQ(file.size(), 2);
        EXPECT_EQ(file[0]->text(), ja ? QString("新規(&N)...") : QString("&new image"));
        EXPECT_EQ(file[1]->text(), ja ? QString("開く(&O)...") : QString("&open"));
        EXPECT_TRUE(file[0]->shortcuts().isEmpty());
        const QList<QAction*> help = w.help_qmenu->actions();
        ASSERT_EQ(help.size(), 2);
        EXPECT_EQ(help[1]->text(), ja ? QString("ZelkPaintについて") : QString("about ZelkPaint"));
    }
    ZelkPaint& w = *win;
    EXPECT_EQ(cmd_ids(w.edit_menu->menu), (std::vector<int>{0x8301, 0x8302}));
    EXPECT_EQ(cmd_ids(w.layer_menu->menu), (std::vector<int>{0x8501, 0x8502, 0x8503}));
    EXPECT_EQ(cmd_ids(w.select_menu->menu), (std::vector<int>{0x8601, 0x8602}));
    EXPECT_EQ(cmd_ids(w.view_menu->menu), (std::vector<int>{0x8B12, 0x8B13, 0x8B14, 0x8B17, 0, 0x8B20, 0x8B21}));
    EXPECT_EQ(cmd_ids(w.tool_menu->menu),
              (std::vector<int>{0x8C30, 0x8C32, 0x8C01, 0x8C02, 0x8C03, 0x8C04, 0x8C12, 0x8C13}));
    EXPECT_EQ(cmd_ids(w.color_menu->menu), (std::vector<int>{0x9051, 0x9052, 0x9053, 0x9054}));

    // The window menu: every one of the fourteen docks, by its toggle action.
    std::vector<QAction*> expected;
    for (NDockWidget* d : {w.color_dock, w.brush_dock, w.brush_mix_dock, w.brush_rot_dock, w.brush_prs_dock,
                           w.brush_set_dock, w.layer_dock, w.navi_dock, w.tool_box_dock, w.swatch_dock,
                           w.color_list_dock, w.brush_prs_curve_dock, w.brush_ex_dock, w.sample_brush_dock})
        expected.push_back(d->toggle_action);
    EXPECT_EQ(expected.size(), w.docks.size());
    const QList<QAction*> listed = w.window_qmenu->actions();
    EXPECT_EQ(std::vector<QAction*>(listed.begin(), listed.end()), expected);
}

TEST_F(PaintWindow, WindowMenuCheckMarksFollowTheDocks)
{
    model();
    ZelkPaint& w = window();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    auto expect_true_marks = [&](const char* when) {
        for (QAction* a : w.window_qmenu->actions()) {
            auto* d = qobject_cast<NDockWidget*>(a->parent());
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(a->isChecked(), d->isVisible()) << when << " " << d->name.toStdString();
        }
    };
    expect_true_marks("shown");
    int visible = 0;
    for (QAction* a : w.window_qmenu->actions())
        visible += a->isChecked();
    EXPECT_GT(visible, 0);

    // The dock's own close button, the menu entry, and a dock stacked behind another.
    w.layer_dock->close();
    EXPECT_FALSE(w.layer_dock->toggle_action->isChecked());
    w.layer_dock->toggle_action->trigger();
    EXPECT_TRUE(w.layer_dock->isVisible());
    EXPECT_TRUE(w.layer_dock->toggle_action->isChecked());
    // The main window lays out its stacked docks from the event loop: the
    // marks are read once the dock asked for shows in front.
    auto in_front = [](QDockWidget* d) { return d->isVisible() && !d->visibleRegion().isEmpty(); };
    auto wait_in_front = [&](QDockWidget* d, const std::source_location& where = std::source_location::current()) {
        if (QTest::qWaitFor([&] { return in_front(d); }, zk_test::deadline_ms(5000)))
            return true;
        zk_test::tell_deadline_passed("qWaitFor", 5000, where);
        return false;
    };
    w.tabifyDockWidget(w.color_dock, w.brush_dock);
    w.color_dock->raise();
    ASSERT_TRUE(wait_in_front(w.color_dock));
    expect_true_marks("stacked");
    EXPECT_TRUE(w.brush_dock->toggle_action->isChecked());
    // The entry of the dock behind brings it to the front; then it hides it.
    w.brush_dock->toggle_action->trigger();
    EXPECT_TRUE(wait_in_front(w.brush_dock));
    expect_true_marks("the one behind brought to the front");
    w.brush_dock->toggle_action->trigger();
    EXPECT_FALSE(w.brush_dock->isVisible());
    expect_true_marks("one of the stacked hidden");
    w.brush_dock->toggle_action->trigger();
    EXPECT_TRUE(wait_in_front(w.brush_dock));
    expect_true_marks("shown again");
}

TEST_F(PaintWindow, NewImageTabsOpenAndCloseDoNothing)
{
    c_paint_app& m = model();
    ZelkPaint& w = window();
    EXPECT_EQ(w.tab->count(), 0);
    EXPECT_EQ(m.current_view(), nullptr);

    w.new_image();
    w.new_image();
    ASSERT_EQ(w.tab->count(), 2);
    ASSERT_EQ(m.views.size(), 2);
    ASSERT_EQ(m.pics.size(), 2);
    EXPECT_EQ(w.tab->tabText(0), "untitled");
    EXPECT_EQ(w.tab->tabText(1), "untitled");
    // The first tab became current; the second waits behind it.
    EXPECT_EQ(w.tab->currentIndex(), 0);
    EXPECT_EQ(m.current_view(), m.views.at(0));
    c_pic* pic = m.pics.at(0);
    EXPECT_EQ(pic->width(), 800);
    EXPECT_EQ(pic->height(), 600);
    EXPECT_EQ(pic->layer_count(), 1);
    EXPECT_NE(pic->image(), nullptr);
    EXPECT_EQ(m.views.at(0)->pic, pic);

    w.tab->setCurrentIndex(1);
    EXPECT_EQ(m.current_view(), m.views.at(1));

    emit w.tab->tabCloseRequested(1);
    w.open_image();
    EXPECT_EQ(w.tab->count(), 2);
    EXPECT_EQ(m.current_view(), m.views.at(1));

    set_japanese_text(true);
    w.new_image();
    EXPECT_EQ(w.tab->tabText(2), QString("名前はまだない"));
}

// A command manager whose every command fails.
struct failing_cmds : c_cmd_mgr {
    bool is_enabled(int) override { return true; }
    void exec(int) override { throw "nop"; }
};

TEST_F(PaintWindow, AFailingCommandStaysInsideItsMenuAndWindowAction)
{
    model();
    ZelkPaint& w = window();
    delete g_cmd_mgr;
    new failing_cmds; // the process-wide manager now
    EXPECT_NO_THROW(w.edit_menu->actions.at(0)->trigger());
    QAction* key_action = nullptr;
    for (QAction* a : w.actions())
        if (a->data().toInt() == cmd::zoom_in_cursor)
            key_action = a;
    ASSERT_NE(key_action, nullptr);
    EXPECT_NO_THROW(key_action->trigger());
}

// Counts the ticks the window passes on.
struct tick_counter : c_timer_ui {
    int ticks = 0, ticks2 = 0;
    bool throws = false;
    void on_timer() override
    {
        ++ticks;
        if (throws) {
            // A box asked for inside a tick is held back, and the exception stays in the tick.
            zk::message_box("error", "error");
            throw std::runtime_error("tick failed");
        }
    }
    void on_timer2() override { ++ticks2; }
};

TEST_F(PaintWindow, TicksCallTheObserversUnlessAStrokeIsOpen)
{
    c_paint_app& m = model();
    ZelkPaint& w = window();
    tick_counter t;
    w.timeout(); // no picture: only the panels and the observers
    w.timeout2();
    EXPECT_EQ(t.ticks, 1);
    EXPECT_EQ(t.ticks2, 1);

    w.new_image();
    w.timeout();
    EXPECT_EQ(t.ticks, 2);
    // A stroke open on the current picture: the 50 ms tick stops after the
    // cursor, the 1000 ms tick runs regardless.
    c_paint_engine* engine = m.pics.at(0)->paint_engine();
    ASSERT_NE(engine, nullptr);
    engine->painting_view = m.views.at(0);
    w.timeout();
    w.timeout2();
    EXPECT_EQ(t.ticks, 2);
    EXPECT_EQ(t.ticks2, 2);
    engine->painting_view = nullptr;

    // The boxes as the programs show them: one at a time and never inside a tick.
    struct single_boxes : zk_test::fake_dialogs {
        zk::box_answer message_box(const QString& caption, const QString& text, zk::box_buttons buttons) override
        {
            zk::box_answer answer = zk::box_answer::none;
            show_single_box(text, [&] {
                answer = fake_dialogs::message_box(caption, text, buttons);
                return 1;
            });
            return answer;
        }
    };
    {
        single_boxes shown;
        t.throws = true;
        EXPECT_NO_THROW(w.timeout());
        EXPECT_NO_THROW(w.timeout());
        EXPECT_EQ(t.ticks, 4);
        EXPECT_TRUE(shown.boxes.empty());
        zk::message_box("outside a tick", "");
        EXPECT_EQ(shown.texts(), QStringList{"outside a tick"});
    }
}

TEST_F(PaintWindow, SelectionOutlineSweepsBandByBandWithTheTicks)
{
    c_paint_app& m = model();
    ZelkPaint& w = window();
    w.resize(1000, 800);
    w.new_image();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    c_canvas_view* view = m.views.at(0);
    ASSERT_GT(view->client_height(), 200);
    view->band_row = view->client_height(); // no sweep under way
    view->pic->set_data_flag(1);            // a selection
    view->view_dragging = true;
    w.ant_timeout();
    EXPECT_EQ(w.ant_phase, 0);
    EXPECT_EQ(view->band_row, view->client_height());
    view->view_dragging = false;
    w.ant_timeout();
    EXPECT_EQ(w.ant_phase, 1);
    EXPECT_EQ(view->band_row, 0);
    w.timeout();
    EXPECT_EQ(view->band_row, c_pic_view::band_height);
    EXPECT_EQ(view->ants_phase, 1);
}

// The first start puts docks that share a place behind one another as tabs; the
// window menu brings one behind a tab to the front, and hides and shows again
// one in front.
TEST_F(PaintWindow, FirstStartTabsAndTheWindowMenuBringsEveryDockBack)
{
    model();
    ZelkPaint& w = window();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // A dock behind another tab stays shown, out of sight.
    auto in_front = [](QDockWidget* d) { return d->isVisible() && !d->visibleRegion().isEmpty(); };
    EXPECT_EQ(w.tabifiedDockWidgets(w.color_dock).size(), 2);
    EXPECT_EQ(w.tabifiedDockWidgets(w.brush_dock).size(), 5);
    EXPECT_EQ(w.dockWidgetArea(w.brush_set_dock), Qt::RightDockWidgetArea);
    for (NDockWidget* d : {w.color_dock, w.brush_dock, w.sample_brush_dock, w.navi_dock, w.layer_dock})
        EXPECT_TRUE(in_front(d)) << d->name.toStdString();
    EXPECT_FALSE(in_front(w.swatch_dock));

    auto choose = [&](NDockWidget* d) {
        d->toggle_action->trigger();
        QApplication::processEvents();
    };
    choose(w.swatch_dock);
    EXPECT_TRUE(in_front(w.swatch_dock)) << "brought to the front";
    EXPECT_FALSE(in_front(w.color_dock));
    choose(w.color_dock);
    EXPECT_TRUE(in_front(w.color_dock));
    choose(w.color_dock);
    EXPECT_TRUE(w.color_dock->isHidden()) << "a dock in front is closed";
    choose(w.color_dock);
    EXPECT_TRUE(in_front(w.color_dock)) << "and shown again";
}

TEST_F(PaintWindow, SecondRunRestoresGeometryAndDockLayout)
{
    model();
    QByteArray state;
    QSize size;
    {
        ZelkPaint& w = window();
        w.resize(640, 480); // within the test screen: a restored window is kept on it
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        size = w.size();
        w.navi_dock->hide();
        w.removeDockWidget(w.layer_dock);
        w.addDockWidget(Qt::LeftDockWidgetArea, w.layer_dock);
        w.layer_dock->show();
        state = w.saveState(0);
        win.reset(); // saves
    }
    QSettings ini(path(".ini"), QSettings::IniFormat);
    EXPECT_FALSE(ini.value("ZelkPaint/geometry").toByteArray().isEmpty());
    EXPECT_EQ(ini.value("ZelkPaint/windowState").toByteArray(), state);

    ZelkPaint& again = window();
    EXPECT_EQ(again.width(), size.width());
    EXPECT_NEAR(again.height(), size.height(), 40); // its docks' minimum is laid out before it shows
    EXPECT_EQ(again.dockWidgetArea(again.layer_dock), Qt::LeftDockWidgetArea);
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    EXPECT_FALSE(again.navi_dock->isVisible());
    EXPECT_TRUE(again.layer_dock->isVisible());
}

// The first-start layout at 1280 x 800 and 1920 x 1080: every dock lies inside
// the window and every control of its panel can be reached (a panel taller than
// its place scrolls to its end); the colour panel shows whole; the tabs show
// whole titles, all different; the layer list has room for five rows, also
// after the navigator was hidden and shown again.
TEST_F(PaintWindow, FirstStartLayoutReachesEveryControlAndKeepsFiveLayerRows)
{
    model();
    for (const QSize screen : {QSize(1280, 800), QSize(1920, 1080)}) {
        SCOPED_TRACE(std::to_string(screen.width()) + " x " + std::to_string(screen.height()));
        ZelkPaint& w = window();
        w.apply_first_start_layout({}, screen);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        QApplication::processEvents();
        EXPECT_EQ(w.size(), screen) << "the docks need more room than the screen has";

        for (NDockWidget* d : w.docks) {
            SCOPED_TRACE(d->name.toStdString());
            if (d->visibleRegion().isEmpty())
                d->toggle_action->trigger(); // its tab to the front
            QApplication::processEvents();
            ASSERT_NE(d->panel, nullptr);
            EXPECT_TRUE(w.rect().contains(QRect(d->mapTo(&w, QPoint(0, 0)), d->size())));
            auto* area = qobject_cast<QScrollArea*>(d->widget());
            ASSERT_NE(area, nullptr);
            ZelkPanel* p = d->panel;
            EXPECT_GE(p->height(), p->needed_height(p->width()));
            EXPECT_LE(p->width(), area->viewport()->width());
            for (QWidget* c : p->children) {
                EXPECT_LE(c->geometry().bottom(), p->height());
                EXPECT_LE(c->geometry().right(), p->width());
            }
            // Scrolling reaches the panel's end.
            EXPECT_EQ(area->verticalScrollBar()->maximum() + area->viewport()->height(), p->height());
        }
        w.color_dock->toggle_action->trigger();
        QApplication::processEvents();
        EXPECT_EQ(qobject_cast<QScrollArea*>(w.color_dock->widget())->verticalScrollBar()->maximum(), 0)
            << "the colour panel is cut";

        int bars = 0;
        for (QTabBar* bar : w.findChildren<QTabBar*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!bar->isVisible())
                continue;
            ++bars;
            QStringList texts;
            for (int i = 0; i < bar->count(); ++i) {
                texts << bar->tabText(i);
                EXPECT_GE(bar->tabRect(i).width(), bar->fontMetrics().horizontalAdvance(bar->tabText(i)))
                    << bar->tabText(i).toStdString() << " is cut short";
            }
            EXPECT_EQ(texts.removeDuplicates(), 0) << texts.join(", ").toStdString();
        }
        EXPECT_EQ(bars, 3);

        auto* list = w.layer_dock->panel->findChild<CLayerCtrls*>();
        ASSERT_NE(list, nullptr);
        const int five_rows = 5 * layer_row_height(layer_thumb_box(1, 1));
        EXPECT_GE(list->viewport()->height(), five_rows);
        w.navi_dock->hide();
        QApplication::processEvents();
        w.navi_dock->show();
        QApplication::processEvents();
        EXPECT_GE(list->viewport()->height(), five_rows) << "after the navigator came back";
        win.reset();
    }
}

} // namespace
