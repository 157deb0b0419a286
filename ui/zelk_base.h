#pragma once
// The main-window base of both main windows (the chat window and the paint-only
// window): two tool bars and fourteen docks, each with a fixed object name so the
// windows can save and restore their layout with saveState/restoreState. Docks
// and tool bars stay empty until first shown; then a dock builds its panel
// through the panel factory (ZelkPanel::build) and a tool bar fills itself.
//
// The base also carries the window-level command actions (their shortcuts are
// live: the actions are added to the window), the 200 ms marching-ants timer of
// the current picture's selection outline, the time-sliced step of the views
// inside dock panels, and CCanvasHost, which puts a canvas view into a layout.
// While a window lives, the programs' boxes and file dialogs are its own
// (zk::window_dialogs), parented on it.
#include <QDockWidget>
#include <QString>
#include <QToolBar>
#include <initializer_list>
#include <memory>

#include "app/view/pic_view.h"
#include "base/ptrvector.h"
#include "framework/dialogs.h"
#include "framework/winhost.h"
#include "widgets/layout.h"

class QAction;
class QScrollArea;
class QKeyEvent;
class QMenu;
class QResizeEvent;
class QTimer;
class c_pic;
class ZelkPanel;
class ZelkMenu;

// One dock of the table below: name, titles and default area.
struct dock_spec {
    const char* name;
    const char* title_ja;
    const char* title_en;
    Qt::DockWidgetArea area;
};
// The fourteen docks in creation order (also the default stacking order per area).
extern const dock_spec dock_table[14];
// The two tool bars (area: top).
extern const dock_spec tool_bar_table[2];
// The title of a table row by the process-wide Japanese-text flag.
QString dock_title(const dock_spec& spec);

// The window menu's dock entries: a visible dock is hidden, a hidden one shown
// (its tab brought to the front when it is stacked with others); the entry's
// check mark follows the dock's visibility.
void toggle_dock(QDockWidget* dock);
void follow_dock_visibility(QDockWidget* dock, QAction* entry);

class NDockWidget : public QDockWidget {
    Q_OBJECT
public:
    NDockWidget(const QString& name, const QString& title);

    QString name;
    ZelkPanel* panel = nullptr;       // made at the first show; inside the dock's scroll area
    QAction* toggle_action = nullptr; // checkable, a Qt child of the dock
    // The width of a panel in a first-start column: a keep_whole panel keeps the
    // height it needs there (a wider one scrolls what its place cannot hold).
    static constexpr int whole_width = 244;

public slots:
    void visibility_changed(bool visible);
    void show_hide();
};

class NToolBar : public QToolBar {
    Q_OBJECT
public:
    NToolBar(const QString& name, const QString& title);

    QString name;
    QAction* toggle_action = nullptr;
    bool filled = false;

public slots:
    void visibility_changed(bool visible);
    void show_hide();

private:
    void fill();
};

// A dock's content: controls stacked top to bottom, 3 pixels from the sides and
// 4 pixels apart; with fill_last the last control takes the remaining height
// (at least last_min_height). The dock carries it in a scroll area, so a panel
// taller than its place scrolls; a keep_whole panel (the layers, whose list keeps
// room for five rows) makes its dock at least as tall as it needs instead.
class ZelkPanel : public CLayoutWidget {
    Q_OBJECT
public:
    ZelkPanel();
    // Destroys the controls, then the panel's own view (after the host that
    // carries its window).
    ~ZelkPanel() override;

    // Appends the control and makes the panel its Qt parent.
    void add(QWidget* w);
    // The panel factory (panel_factory.cpp): fills the panel for the dock name; an
    // unknown name leaves it empty.
    void build(const QString& name);
    // Places every child for the panel's current size.
    void layout_children();

    // The height every control needs at the width (the last one of a fill_last
    // panel its least height).
    int needed_height(int width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return needed_height(width); }
    QSize sizeHint() const override;

    zk::ptrvector<QWidget> children; // not owning: Qt children of the panel
    bool fill_last = false;
    int last_min_height = 0;          // of a fill_last panel's last control
    bool keep_whole = false;          // the dock never gets smaller than the panel needs
    c_pic_view* panel_view = nullptr; // a view the window steps (the navigator)

    // Makes the view the panel's panel_view, owned by the panel.
    void own_view(std::unique_ptr<c_pic_view> view);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    std::unique_ptr<c_pic_view> m_view;
};

class ZelkBase : public CLayoutWindow {
    Q_OBJECT
public:
    explicit ZelkBase(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~ZelkBase() override;

    NDockWidget* add_dock(const QString& name, const QString& title, Qt::DockWidgetArea area);
    NToolBar* add_tool_bar(const QString& name, const QString& title, Qt::ToolBarArea area);
    // The picture of the application model's current view; none without either.
    virtual c_pic* current_pic();
    // Gives every panel view 10 ms more on the deadline and continues its redraw.
    void step_panel_views(int& deadline, bool& done);
    // The canvas may redraw until this long after a 50 ms tick began (ms).
    static constexpr uint32_t canvas_slice = 100;
    // The common end of both windows' 50 ms tick, after the canvas had its slice:
    // the panels' views, the layer thumbnails of `pic` (10 ms more), the pending
    // band-by-band redraw of `view` with the ants' phase, then every timer
    // observer. Either may be none.
    void finish_tick(uint32_t deadline, bool& done, c_pic* pic, c_pic_view* view);
    // Each dock's toggle action is checked exactly when the dock is visible.
    void update_dock_actions();
    // The layout of a first start, made before a saved layout is restored (a
    // restored geometry and state replace it): the window fills the screen's
    // free area, and the docks share two columns, some of them as tabs of one
    // place, so that the colour wheel, the brush sliders, the brush list and the
    // layer list show without any dragging. The window's own docks (the chat
    // window's image and user lists) share the first place of the right column.
    // The screen's free area is the primary screen's unless given (tests).
    void apply_first_start_layout(const QList<QDockWidget*>& own_docks = {}, QSize screen = QSize());
    // Restores a geometry saveGeometry() gave, then keeps the window's frame on
    // the free area of the screen it lies on (cut to fit, moved in): a window
    // saved on a larger or another screen, or dragged off it, never hides its
    // status line, where refusals are told, nor its title bar (room is kept for
    // one while the window manager's frame is not known yet). False when the
    // data held no geometry.
    bool restore_geometry(const QByteArray& saved);
    // Keeps the window's frame on the free area of its screen (see above).
    void keep_frame_on_screen();

    // A window action with the text, connected to the slot (a SLOT() signature);
    // the caller decides where it goes.
    QAction* new_action(const QString& text, const char* slot);
    // A window action for the command: text, data and shortcuts from the command
    // manager; added to the window so its shortcuts fire.
    QAction* new_cmd_action(int id);
    // The window's key-only command actions (tool choice, colour keys, brush size).
    void add_key_actions();
    // A menu bar entry with the English or the Japanese title (ui_text).
    QMenu* add_menu(const char* en, const char* ja);
    // Binds the command menu (a new one owned by the window when none is given)
    // to a new menu bar entry and fills it (ZelkMenu::separator between groups).
    ZelkMenu* add_cmd_menu(ZelkMenu* m, const char* en, const char* ja, std::initializer_list<int> ids);

    zk::ptrvector<NDockWidget> docks;  // not owning
    zk::ptrvector<NToolBar> tool_bars; // not owning
    NDockWidget* color_dock = nullptr;
    NDockWidget* color_list_dock = nullptr;
    NDockWidget* swatch_dock = nullptr;
    NDockWidget* layer_dock = nullptr;
    NDockWidget* brush_dock = nullptr;
    NDockWidget* brush_rot_dock = nullptr;
    NDockWidget* brush_mix_dock = nullptr;
    NDockWidget* brush_set_dock = nullptr;
    NDockWidget* brush_prs_dock = nullptr;
    NDockWidget* brush_prs_curve_dock = nullptr;
    NDockWidget* brush_ex_dock = nullptr;
    NDockWidget* sample_brush_dock = nullptr;
    NDockWidget* navi_dock = nullptr;
    NDockWidget* tool_box_dock = nullptr;
    NToolBar* main_tool_bar = nullptr;
    NToolBar* tool_box_tool_bar = nullptr;
    QTimer* ant_timer = nullptr;
    int ant_phase = 0;

    // The dock of that name; none for an unknown name.
    NDockWidget* dock_named(const QString& name) const;

    // The keypad's digits and operators (their own key codes, "Num+1" and the
    // like) run the window's command whose shortcut they are: the platform's
    // shortcut matching does not tell them from the main keys. Triggers the
    // first enabled action of the window with that shortcut; false when none.
    bool trigger_keypad_shortcut(const QKeyEvent& e);

public slots:
    void exec_zk_cmd();
    void ant_timeout();

protected:
    bool event(QEvent* e) override;

private:
    zk::window_dialogs m_dialogs{this};
};

// Whether one marching-ants tick advances the phase: a picture and a view, a
// selection on the picture, no view drag under way and no selection painting
// tool in effect.
bool ants_should_step(bool pic_and_view, bool has_selection, bool view_dragging, int effective_tool);

// Puts a canvas view (a framework control) into a Qt layout. The control is not
// owned: its owner deletes it after the host.
class CCanvasHost : public QWinHost {
    Q_OBJECT
public:
    explicit CCanvasHost(zk::TControl* control);
    ~CCanvasHost() override;
};
