/*
 * Tests the global application model: the free app_* accessors with and without a c_app, tool
 * selection and the temporary tools chosen by held keys, observer registration and notification
 * order, the picture registry, whole-block parameter application, the zoom list, the settings
 * round trip, and how refusals reach the status line. Most tests use AppTest, whose temporary
 * folder and modifier query are ready before make_app(). KeyTable instead sends real key events to
 * a shown window.
 */
#include <QMainWindow>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QWidget>

#include "app/app.h"
#include "app/view/pic_view.h"
#include "framework/application.h"
#include "app_fixture.h"
#include "fake_dialogs.h"
#include "base/string_list.h"
#include "paint/app_services.h"
#include "paint/brush_mgr.h"
#include "paint/color_mgr.h"
#include "paint/paint_engine.h"
#include "paint/paint_mgr.h"
#include "picture/backend.h"
#include "picture/pic.h"

namespace {

// With g_app_model null, every accessor gives a neutral answer: tool 0, null objects, eyedropper
// target 1, parameter 0.0 and empty text.
TEST(AppWithoutModel, EveryAccessorAnswersNone)
{
    ASSERT_EQ(g_app_model, nullptr);
    EXPECT_EQ(app_effective_tool(), 0);
    EXPECT_EQ(app_current_view(), nullptr);
    EXPECT_EQ(app_current_pic(), nullptr);
    EXPECT_EQ(app_current_paint_mgr(), nullptr);
    EXPECT_EQ(app_current_brush(), nullptr);
    EXPECT_EQ(app_cmd_info_list(), nullptr);
    EXPECT_EQ(app_zoom_list(), nullptr);
    EXPECT_EQ(app_brush_mgr(), nullptr);
    EXPECT_EQ(app_color_mgr(), nullptr);
    EXPECT_EQ(app_spuit_target(), 1);
    // Id 1 is the size parameter, as the eraser test shows by writing 33 to the eraser's size.
    EXPECT_EQ(app_get_brush_param_double(1), 0.0);
    EXPECT_TRUE(app_get_brush_param_text(250).isEmpty());

    // Setters, registrations and the registry do nothing.
    app_set_brush_param_double(1, 9);
    app_set_brush_param_text(250, "x");
    app_set_brush_param_bool(33, true);
    app_apply_brush_param(c_brush_param());
    // The snapshot is pre-filled so that the check shows which fields a call without a model
    // touches: only brush is cleared.
    brush_snapshot snap;
    snap.color = rgb24(1, 2, 3);
    snap.transparent = true;
    app_brush_snapshot(snap);
    EXPECT_EQ(snap.brush, nullptr);
    EXPECT_EQ(snap.color, rgb24(1, 2, 3)) << "the rest stays unchanged";
    EXPECT_TRUE(snap.transparent);
    std::vector<std::string> log;
    {
        recording_ui ui(&log, "a");
        // The notification is sent while an observer exists, so the empty log proves nothing was
        // delivered.
        app_notify_timer2();
    }
    EXPECT_TRUE(log.empty());
    c_paint paint;
    c_pic pic(&paint, 0, 8, 8, false);
    // -1: the picture was made with no model to register it in.
    EXPECT_EQ(pic.registry_index(), -1);
}

TEST_F(AppTest, ConstructionInstallsTheModelAndDestructionClearsIt)
{
    // Only the visible-layer icon is written before make_app, so the model loads it at
    // construction and leaves the hidden one null.
    QImage eye(8, 8, QImage::Format_RGB888);
    eye.fill(Qt::black);
    QDir().mkpath(path("icon"));
    ASSERT_TRUE(eye.save(path("icon/layer_visible1.bmp")));
    c_app& a = make_app();
    EXPECT_FALSE(a.layer_icons[c_app::icon_visible].isNull());
    EXPECT_TRUE(a.layer_icons[c_app::icon_hidden].isNull()) << "a missing icon stays null";
    EXPECT_EQ(g_app_model, &a);
    EXPECT_EQ(app_current_brush(), &a.brush);
    EXPECT_EQ(app_color_mgr(), a.color_mgr.get());
    EXPECT_EQ(app_brush_mgr(), a.brush_mgr.get());
    EXPECT_NE(app_cmd_info_list(), nullptr);
    EXPECT_EQ(a.tool, tool_id::brush);
    EXPECT_EQ(a.spuit_target, 1);
    {
        // A brush-set observer is counted in brush_set_uis while it lives and is removed when it
        // leaves this scope.
        c_brush_set_ui sets;
        EXPECT_EQ(a.brush_set_uis.size(), 1);
    }
    EXPECT_EQ(a.brush_set_uis.size(), 0);
    EXPECT_EQ(pic_tile_rendered_version(nullptr, 0, 0), 0u);
    app.reset();
    EXPECT_EQ(g_app_model, nullptr);
    EXPECT_EQ(app_current_brush(), nullptr);
    EXPECT_EQ(app_color_mgr(), nullptr);
}

// Presses and releases keys through the window system, as a user would, so both
// the application-wide key filter and the keyboard's modifier state see them.
class KeyTable : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        // Modifiers come from the real keyboard state here, not the fixture's mods, because these
        // tests send real key events.
        zk::set_modifier_query(nullptr); // the real keyboard state
        make_app();
        w = std::make_unique<QWidget>();
        w->resize(50, 50);
        w->show();
        // The window must be exposed before key events sent to its handle are delivered.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    }
    void TearDown() override
    {
        release_all();
        w.reset();
        AppTest::TearDown();
    }
    void press(Qt::Key k)
    {
        // The key is recorded first, so the press of Control itself already carries
        // ControlModifier.
        held.push_back(k);
        QTest::keyPress(w->windowHandle(), k, held_mods());
    }
    // Keys are released in reverse order of pressing, each with the modifiers of the keys still
    // held.
    void release_all()
    {
        while (!held.empty()) {
            const Qt::Key k = held.back();
            held.pop_back();
            QTest::keyRelease(w->windowHandle(), k, held_mods());
        }
    }
    Qt::KeyboardModifiers held_mods() const
    {
        Qt::KeyboardModifiers m;
        for (Qt::Key k : held) {
            if (k == Qt::Key_Control)
                m |= Qt::ControlModifier;
            if (k == Qt::Key_Alt)
                m |= Qt::AltModifier;
            if (k == Qt::Key_Shift)
                m |= Qt::ShiftModifier;
        }
        return m;
    }
    std::unique_ptr<QWidget> w;
    std::vector<Qt::Key> held;
};

TEST_F(KeyTable, EffectiveToolFollowsTheKeysHeld)
{
    struct row {
        std::vector<Qt::Key> keys;
        int tool;
    };
    // With sel_brush selected: Space with Alt wins over Control (rotate), Control wins over Space
    // or Alt alone (eraser), Space alone gives hand, Alt alone gives spuit, and Shift leaves the
    // selection.
    const row rows[] = {
        {{}, tool_id::sel_brush},
        {{Qt::Key_Control, Qt::Key_Space, Qt::Key_Alt}, tool_id::rotate},
        {{Qt::Key_Space, Qt::Key_Alt}, tool_id::rotate},
        {{Qt::Key_Control, Qt::Key_Space}, tool_id::eraser},
        {{Qt::Key_Control, Qt::Key_Alt}, tool_id::eraser},
        {{Qt::Key_Control}, tool_id::eraser},
        {{Qt::Key_Space}, tool_id::hand},
        {{Qt::Key_Alt}, tool_id::spuit},
        {{Qt::Key_Shift}, tool_id::sel_brush},
    };
    app->set_tool(tool_id::sel_brush);
    for (const row& r : rows) {
        for (Qt::Key k : r.keys)
            press(k);
        EXPECT_EQ(app_effective_tool(), r.tool) << "row with " << r.keys.size() << " keys";
        release_all();
        EXPECT_EQ(app_effective_tool(), tool_id::sel_brush) << "released";
    }
    // Deactivating the application forgets a Space whose release it may never see.
    press(Qt::Key_Space);
    // held is emptied so that TearDown does not release Space; the deactivation alone must clear
    // it.
    held.clear();
    QEvent deact(QEvent::ApplicationDeactivate);
    QApplication::sendEvent(QApplication::instance(), &deact);
    EXPECT_EQ(app_effective_tool(), tool_id::sel_brush);
}

TEST_F(AppTest, TheEraserBlockIsInUseWhileTheTemporaryEraserIs)
{
    c_app& a = make_app();
    a.set_tool(tool_id::sel_brush);
    // The fixture's modifier query returns mods, so Control makes the eraser the tool in effect
    // and the current block, and parameter 1 then lands in a.eraser.size.
    mods = Qt::ControlModifier;
    EXPECT_EQ(app_effective_tool(), tool_id::eraser);
    EXPECT_EQ(app_current_brush(), &a.eraser);
    app_set_brush_param_double(1, 33);
    EXPECT_EQ(a.eraser.size, 33.0f);
    brush_snapshot snap;
    app_brush_snapshot(snap);
    EXPECT_EQ(snap.brush, &a.eraser);

    // Released: the eraser stays in use until the tool in effect is asked again.
    mods = Qt::NoModifier;
    // current_brush changes only when app_effective_tool is asked, so the order of these two
    // checks matters.
    EXPECT_EQ(app_current_brush(), &a.eraser);
    EXPECT_EQ(app_effective_tool(), tool_id::sel_brush);
    EXPECT_EQ(app_current_brush(), &a.sel_brush);
    EXPECT_EQ(app_get_brush_param_double(1), double(a.sel_brush.size));
}

TEST_F(AppTest, SelectingToolsSwitchesBlocksAndTellsObservers)
{
    c_app& a = make_app();
    std::vector<std::string> log;
    recording_ui ui(&log, "u");
    a.set_tool(tool_id::eraser);
    EXPECT_EQ(a.current_brush, &a.eraser);
    // Clears the notifications from selecting the eraser so that only those of the switch to hand
    // are checked.
    log.clear();
    a.set_tool(tool_id::hand);
    EXPECT_EQ(a.current_brush, &a.brush);
    // Tool 1 is hand. It uses the main block, so leaving the eraser reports the brush change
    // before the tool.
    EXPECT_EQ(log, (std::vector<std::string>{"u brush", "u tool 1"}));
    log.clear();
    a.set_tool(tool_id::hand);
    EXPECT_EQ(log, (std::vector<std::string>{"u tool 1"})) << "same tool: no brush change";

    struct row {
        int tool;
        c_brush_param* block;
    };
    // Tools 5 and 6 have their own blocks, 3 the eraser's, and 10, 2 and 11 the main brush.
    for (const row& r : {row{5, &a.sel_brush}, row{6, &a.sel_eraser}, row{3, &a.eraser}, row{10, &a.brush},
                         row{2, &a.brush}, row{11, &a.brush}}) {
        a.set_tool(r.tool);
        EXPECT_EQ(a.current_brush, r.block) << r.tool;
        EXPECT_EQ(a.tool, r.tool);
    }
}

TEST_F(AppTest, CurrentViewTellsPictureChangesOnlyWhenThePictureDiffers)
{
    c_app& a = make_app();
    c_paint paint;
    c_pic p1(&paint, 0, 8, 8, false), p2(&paint, 0, 8, 8, false);
    c_pic_view v1(&p1), v1b(&p1), v2(&p2);
    std::vector<std::string> log;
    recording_ui u(&log, "u"), w(&log, "w");
    a.set_current_view(&v1);
    // Each observer gets both of its calls, view then picture, before the next observer is told.
    EXPECT_EQ(log, (std::vector<std::string>{"u view", "u pic", "w view", "w pic"}));
    EXPECT_EQ(app_current_pic(), &p1);
    EXPECT_EQ(app_current_paint_mgr(), p1.paint_mgr());
    log.clear();
    a.set_current_view(&v1b);
    EXPECT_EQ(log, (std::vector<std::string>{"u view", "w view"}));
    log.clear();
    a.set_current_view(&v1b);
    // Setting the same view again still reports the view but not the picture.
    EXPECT_EQ(log, (std::vector<std::string>{"u view", "w view"})) << "the same view again";
    log.clear();
    a.set_current_view(&v2);
    EXPECT_EQ(log, (std::vector<std::string>{"u view", "u pic", "w view", "w pic"}));
    log.clear();
    a.set_current_view(nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"u view", "u pic", "w view", "w pic"}));
    EXPECT_EQ(app_current_pic(), nullptr);
    EXPECT_EQ(app_current_paint_mgr(), nullptr);
}

TEST_F(AppTest, ObserversRegisterTwiceAndLeaveEntirely)
{
    c_app& a = make_app();
    std::vector<std::string> log;
    {
        recording_ui u(&log, "u");
        // u registered itself on construction, so this second add gives two entries, each
        // notified.
        app_add_brush_ui(&u);
        app_set_brush_param_double(2, 100);
        EXPECT_EQ(log, (std::vector<std::string>{"u param 2", "u param 2"}));
        EXPECT_EQ(a.brush_uis.size(), 2);
    }
    EXPECT_EQ(a.brush_uis.size(), 0) << "one destruction removes both";
    EXPECT_EQ(a.app_uis.size(), 0);
    EXPECT_EQ(a.timer_uis.size(), 0);
}

// An observer that, when called, destroys one observer and makes another.
struct churning_ui : c_timer_ui {
    std::vector<std::string>* log;
    std::unique_ptr<recording_ui>* victim;
    std::unique_ptr<recording_ui>* born;
    void on_timer2() override
    {
        log->push_back("churn");
        victim->reset();
        *born = std::make_unique<recording_ui>(log, "born");
    }
};

TEST_F(AppTest, ObserversMayComeAndGoDuringANotification)
{
    make_app();
    std::vector<std::string> log;
    std::unique_ptr<recording_ui> victim, born;
    auto first = std::make_unique<recording_ui>(&log, "first");
    // The order of construction sets the notification order: first, churn, then victim.
    churning_ui churn;
    churn.log = &log;
    churn.victim = &victim;
    churn.born = &born;
    victim = std::make_unique<recording_ui>(&log, "victim");
    app_notify_timer2();
    // The victim (after the churner) is gone before its turn; the newcomer,
    // appended at the end, is reached in the same walk.
    EXPECT_EQ(log, (std::vector<std::string>{"first timer2", "churn", "born timer2"}));
}

TEST_F(AppTest, RegistryIndicesAreNeverReused)
{
    c_app& a = make_app();
    c_paint paint;
    for (int i = 0; i < 4; ++i) {
        c_pic p(&paint, 0, 4, 4, false);
        // Each picture is destroyed at the end of its iteration, yet the next one gets a new
        // index. The entry stays in the registry, marked closed.
        EXPECT_EQ(p.registry_index(), i);
    }
    c_pic fifth(&paint, 0, 4, 4, false);
    EXPECT_EQ(fifth.registry_index(), 4);
    ASSERT_EQ(a.pictures.size(), 5);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(a.pictures[i]->closed);
    EXPECT_FALSE(a.pictures[4]->closed);
    EXPECT_EQ(a.pictures[4]->pic, &fifth);
}

TEST_F(AppTest, ApplyingABlockReportsEveryParameterToEveryObserver)
{
    c_app& a = make_app();
    std::vector<std::string> log;
    recording_ui u(&log, "u");
    c_brush_param src;
    src.size = 42;
    app_apply_brush_param(src);
    // One observer gets one call per parameter of the block, 52 in all.
    EXPECT_EQ(log.size(), 52u);
    EXPECT_EQ(a.brush.size, 42.0f);
}

TEST_F(AppTest, ZoomListSettingsAndSnapshot)
{
    c_app& a = make_app();
    zk::c_string_list* z = app_zoom_list();
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z, a.zoom_list());
    // Ten steps from 0.125 to 8; one third is written as 0.3333.
    ASSERT_EQ(z->count(), 10);
    EXPECT_EQ(z->at(0), "0.125");
    EXPECT_EQ(z->at(2), "0.3333");
    EXPECT_EQ(z->at(9), "8");

    {
        // The file does not exist yet, so the first load finds no key. Closing the scope destroys
        // the QSettings and writes the saved value before it is read again.
        QSettings s(path("s.ini"), QSettings::IniFormat);
        a.load_settings(s);
        EXPECT_EQ(a.spuit_target, 1) << "a missing key keeps the target";
        a.spuit_target = 2;
        a.save_settings(s);
    }
    a.spuit_target = 1;
    QSettings s(path("s.ini"), QSettings::IniFormat);
    a.load_settings(s);
    EXPECT_EQ(app_spuit_target(), 2);

    a.color_mgr->set_active_rgb(rgb24(9, 8, 7));
    a.color_mgr->set_transparent(true);
    brush_snapshot snap;
    app_brush_snapshot(snap);
    EXPECT_EQ(snap.brush, &a.brush);
    EXPECT_EQ(snap.color, rgb24(9, 8, 7));
    // The colour comes from the active colour and back_color from the inactive one.
    EXPECT_EQ(snap.back_color, a.color_mgr->inactive_rgb());
    EXPECT_TRUE(snap.transparent);
}

} // namespace

// Every refusal of the local user's own command is told, each in the main
// window's status line in place of the one before (a repeat says how many
// times it came in a row); no box piles up.
TEST_F(AppTest, EveryRefusalIsToldInTheStatusLineWithoutABox)
{
    c_app& a = make_app();
    // Captures any message box, so the test can prove that none was shown.
    zk_test::fake_dialogs boxes;
    QMainWindow window;
    window.show();
    QStringList shown;
    // Every message change is recorded, so expected must list each message in order.
    QObject::connect(window.statusBar(), &QStatusBar::messageChanged, [&](const QString& m) { shown << m; });
    c_paint paint;
    c_pic pic(&paint, 0, 2048, 2048, false);
    pic.setup_layer_preset(preset_one_layer);
    pic.rebuild_layer_tree();
    ASSERT_NE(pic.paint_mgr(), nullptr);
    // A limit of 8 lets seven duplicates fill the one-layer picture exactly.
    pic.paint_engine()->max_layers = 8;
    for (int i = 0; i < 7; ++i)
        pic.paint_mgr()->duplicate_layer();
    EXPECT_EQ(pic.layer_count(), 8); // the budget of 2048 x 2048
    EXPECT_TRUE(shown.isEmpty());

    // What the status line must show after each refusal: the engine's reason.
    QStringList expected;
    for (int i = 1; i <= 3; ++i) {
        pic.paint_mgr()->duplicate_layer();
        const QString reason = pic.paint_engine()->budget_refusal_reason();
        // The first refusal gives the plain reason; the repeats give " (2 times)" and " (3
        // times)".
        expected << (i == 1 ? reason : reason + QString(" (%1 times)").arg(i));
    }
    // A different refusal, so its text is plain again even though the count goes on to 4.
    pic.paint_mgr()->new_layer();
    expected << pic.paint_engine()->budget_refusal_reason();
    EXPECT_EQ(pic.paint_engine()->budget_refusals(), 4);
    EXPECT_TRUE(expected[0].contains("8")) << expected[0].toStdString(); // the figure
    EXPECT_NE(expected[3], expected[0]);
    // The same counting applies to memory failures: plain text first, then " (2 times)".
    app_out_of_memory();
    app_out_of_memory();
    const QString memory = "Not enough memory: the operation was not carried out.";
    expected << memory << memory + " (2 times)";
    EXPECT_EQ(shown, expected) << shown.join("\n").toStdString();
    EXPECT_EQ(window.statusBar()->currentMessage(), memory + " (2 times)");
    EXPECT_EQ(a.shown_notice(), memory + " (2 times)");
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.texts().join("|").toStdString();
}
