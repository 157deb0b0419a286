/*
 * Runs the paint-only program's main window. The constructor makes the six command menus, the tab
 * widget, the menu bar and both timers, then restores the saved layout. new_image creates a
 * picture and passes it to add_canvas, which hands a canvas view to the application model and puts
 * its host in a new tab; switching tabs makes that tab's view the model's current one. The 50 ms
 * timeout gives the current canvas its redraw slice and leaves the rest of the tick to
 * finish_tick, while the 1000 ms timeout only forwards to app_notify_timer2.
 */
#include "ui/zelk_paint.h"

#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <memory>

#include "app/app.h"
#include "app/view/canvas_view.h"
#include "app/view/cmd_menu.h"
#include "app/cmd_mgr.h"
#include "framework/slot_guard.h"
#include "picture/pic.h"
#include "platform/clock.h"
#include "ui/paint_app.h"
#include "widgets/nsettings.h"

namespace {
// A new image: 800 x 600 pixels with a single layer.
constexpr int new_image_width = 800;
constexpr int new_image_height = 600;
constexpr int new_image_preset = 2;

constexpr int version_number = 20;
} // namespace

QString client_settings_name() { return QString(); }

ZelkPaint::ZelkPaint(QWidget* parent, Qt::WindowFlags flags) : ZelkBase(parent, flags)
{
    // The six command menus exist before create_menus runs, so add_cmd_menu binds these given
    // menus instead of making new ones; parenting them on the window ties their lifetime to it.
    ZelkMenu** menus[] = {&edit_menu, &layer_menu, &select_menu, &tool_menu, &view_menu, &color_menu};
    for (ZelkMenu** m : menus) {
        *m = new ZelkMenu;
        (*m)->setParent(this);
    }

    tab = new QTabWidget;
    tab->setTabsClosable(true);
    // This is connected while the tab widget is still empty, so adding the first tab already
    // reaches tab_changed and sets the model's current view.
    connect(tab, &QTabWidget::currentChanged, this, &ZelkPaint::tab_changed);
    connect(tab, &QTabWidget::tabCloseRequested, this, &ZelkPaint::tab_close_requested);
    setCentralWidget(tab);

    create_menus();
    // The layout is restored here in the constructor, before the window is first shown.
    load_settings();

    timer = new QTimer(this);
    // Starting a timer before its connect loses no tick, because timeouts are delivered by the
    // event loop and that cannot run before the constructor returns.
    timer->start(50);
    timer2 = new QTimer(this);
    timer2->start(1000);
    connect(timer, &QTimer::timeout, this, &ZelkPaint::timeout);
    connect(timer2, &QTimer::timeout, this, &ZelkPaint::timeout2);
}

ZelkPaint::~ZelkPaint()
{
    // The settings are written under the guard, so a failure while saving cannot let an exception
    // leave the destructor.
    run_guarded("ZelkPaint save settings", [this] { save_settings(); });
}

void ZelkPaint::create_menus()
{
    // The key-only actions are added before any menu, so their shortcuts belong to the window
    // whichever menus follow.
    add_key_actions();

    file_qmenu = add_menu("&file", "ファイル(&F)");
    file_qmenu->addAction(new_action(ui_text("&new image", "新規(&N)..."), SLOT(new_image())));
    file_qmenu->addAction(new_action(ui_text("&open", "開く(&O)..."), SLOT(open_image())));
    connect(file_qmenu, &QMenu::aboutToShow, this, &ZelkPaint::file_menu_show);
    connect(file_qmenu, &QMenu::aboutToHide, this, &ZelkPaint::file_menu_hide);

    add_cmd_menu(edit_menu, "&edit", "編集(&E)", {cmd::undo, cmd::redo});
    add_cmd_menu(layer_menu, "&layer", "ﾚｲﾔｰ(&L)", {cmd::new_layer, cmd::duplicate_layer, cmd::delete_layer});
    add_cmd_menu(select_menu, "&select", "選択範囲(&S)", {cmd::select_all, cmd::deselect});
    add_cmd_menu(view_menu, "&view", "ビュー(&V)",
                 {cmd::zoom_in, cmd::zoom_out, cmd::zoom_100, cmd::reset_rotation, ZelkMenu::separator, cmd::flip_h,
                  cmd::flip_v});

    window_qmenu = add_menu("&window", "ウィンドウ(&W)");
    // Every dock can be shown again from here.
    for (NDockWidget* d :
         {color_dock, brush_dock, brush_mix_dock, brush_rot_dock, brush_prs_dock, brush_set_dock, layer_dock, navi_dock,
          tool_box_dock, swatch_dock, color_list_dock, brush_prs_curve_dock, brush_ex_dock, sample_brush_dock})
        window_qmenu->addAction(d->toggle_action);

    add_cmd_menu(tool_menu, "&tool", "ツール(&T)",
                 {cmd::hand_tool, cmd::rotate_tool, cmd::brush_tool, cmd::eraser_tool, cmd::sel_brush_tool,
                  cmd::sel_eraser_tool, cmd::spuit_display, cmd::spuit_layer});
    add_cmd_menu(color_menu, "&color", "色(&C)", {cmd::link_color, cmd::link_h, cmd::link_s, cmd::link_v});

    help_qmenu = add_menu("&help", "ヘルプ(&H)");
    help_qmenu->addAction(new_action(ui_text("about Qt", "Qtについて"), SLOT(about_qt())));
    help_qmenu->addAction(new_action(ui_text("about ZelkPaint", "ZelkPaintについて"), SLOT(about())));
}

void ZelkPaint::load_settings()
{
    NSettings s(client_settings_name());
    // The first-start layout is made first and then replaced by any saved geometry and state. When
    // the settings hold nothing, both restore calls find no data and this layout stays.
    apply_first_start_layout();
    restore_geometry(s.value("ZelkPaint/geometry").toByteArray());
    // Version 0 must match the version that save_settings passes to saveState; Qt rejects a saved
    // state whose version differs.
    restoreState(s.value("ZelkPaint/windowState").toByteArray(), 0);
}

void ZelkPaint::save_settings()
{
    NSettings s(client_settings_name());
    s.setValue("ZelkPaint/geometry", saveGeometry());
    s.setValue("ZelkPaint/windowState", saveState(0));
}

void ZelkPaint::new_image()
{
    run_guarded("ZelkPaint new image", [this] {
        if (!g_paint_app)
            return;
        // The picture stays in the unique_ptr until its layers are set up, so an exception from
        // setup_layer_preset frees it, and run_guarded traces that exception.
        auto pic = std::make_unique<c_pic>(g_paint_app->paint.get(), 0, new_image_width, new_image_height, true);
        pic->setup_layer_preset(new_image_preset);
        c_pic* p = pic.release();
        g_paint_app->add_pic(p);
        add_canvas(p);
    });
}

void ZelkPaint::add_canvas(c_pic* pic)
{
    if (!g_paint_app || !pic)
        return;
    // The host is built while the view is still held by the unique_ptr, so a throwing CCanvasHost
    // constructor frees the view. The host never owns it.
    auto view = std::make_unique<c_canvas_view>(pic);
    auto* host = new CCanvasHost(view.get());
    c_canvas_view* v = view.release();
    // The view goes to the model before addTab, because adding the first tab emits currentChanged
    // at once, and tab_changed then makes this view the current one.
    g_paint_app->add_view(v);
    tab->addTab(host, ui_text("untitled", "名前はまだない"));
}

void ZelkPaint::open_image() {}

void ZelkPaint::file_menu_show() {}

void ZelkPaint::file_menu_hide() {}

void ZelkPaint::about_qt()
{
    run_guarded("ZelkPaint about Qt", [this] {
        show_single_box(QStringLiteral("about Qt"), [this] {
            QApplication::aboutQt();
            return 1;
        });
    });
}

void ZelkPaint::about()
{
    run_guarded("ZelkPaint about", [this] {
        const QString body = QStringLiteral("ZelkChat\nversion %1\n\nmade by the ZelkChat project").arg(version_number);
        show_single_box(body, [&] {
            QMessageBox::about(this, QStringLiteral("ZelkChat"), body);
            return 1;
        });
    });
}

void ZelkPaint::timeout()
{
    run_tick("ZelkPaint tick", [this] {
        // For example, a tick beginning at 5000 ms lets the canvas redraw until 5100 ms;
        // finish_tick then adds 10 ms per panel view and 10 ms more for the thumbnails.
        uint32_t deadline = zk::now_ms() + canvas_slice;
        c_pic_view* view = app_current_view();
        c_pic* pic = view ? view->pic : nullptr;
        if (view)
            view->SetCursor(g_app_model->tool_cursor(app_effective_tool()));
        // done starts true and is cleared only by a redraw that runs out of time, either here or
        // in finish_tick.
        bool done = true;
        if (c_paint_mgr* mgr = pic ? pic->paint_mgr() : nullptr) {
            // While a stroke is open on the current picture, the tick ends here and skips both the
            // canvas redraw and finish_tick.
            if (stroke_owner(mgr))
                return;
            // view is never null here, because mgr was taken from the view's own picture.
            view->step_redraw(deadline, &done);
        }
        finish_tick(deadline, done, pic, view);
    });
}

void ZelkPaint::timeout2()
{
    run_tick("ZelkPaint tick2", [] { app_notify_timer2(); });
}

void ZelkPaint::tab_changed(int)
{
    run_guarded("ZelkPaint tab", [this] {
        // qobject_cast gives null when the tab widget has no current page (index -1) or the page
        // is not a canvas host, and the slot then does nothing.
        if (auto* host = qobject_cast<CCanvasHost*>(tab->currentWidget())) {
            if (g_app_model)
                g_app_model->set_current_view(dynamic_cast<c_pic_view*>(host->control()));
            host->setFocus(Qt::TabFocusReason); // the keys go to the new current canvas
        }
    });
}

void ZelkPaint::tab_close_requested(int) {}
