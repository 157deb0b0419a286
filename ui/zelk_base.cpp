#include "ui/zelk_base.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabBar>
#include <QGuiApplication>
#include <QScreen>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "app/app.h"
#include "app/view/cmd_menu.h"
#include "app/cmd_mgr.h"
#include "app/view/pic_view.h"
#include "base/geometry.h"
#include "framework/slot_guard.h"
#include "picture/pic.h"
#include "ui/tool_box.h"
#include "ui/view_step.h"
#include "widgets/wheel_rule.h"

const dock_spec tool_bar_table[2] = {
    {"main_bar", "メイン", "main", Qt::TopDockWidgetArea},
    {"tool_box_bar", "ツールボックス", "tool box", Qt::TopDockWidgetArea},
};

const dock_spec dock_table[14] = {
    {"color_panel", "色", "color", Qt::LeftDockWidgetArea},
    {"swatch_panel", "パレット", "swatches", Qt::LeftDockWidgetArea},
    {"color_list_panel", "カラーリスト", "color list", Qt::RightDockWidgetArea},
    {"brush_panel", "ブラシ", "brush", Qt::LeftDockWidgetArea},
    {"brush_rot_panel", "ブラシ 回転", "brush rotate", Qt::LeftDockWidgetArea},
    {"brush_mix_panel", "ブラシ 混色", "brush mix", Qt::LeftDockWidgetArea},
    {"brush_set_panel", "ブラシセット", "brush set", Qt::LeftDockWidgetArea},
    {"brush_prs_panel", "ブラシ 筆圧", "brush prs", Qt::LeftDockWidgetArea},
    {"brush_prs_curve_panel", "ブラシ 筆圧曲線", "brush prs curve", Qt::LeftDockWidgetArea},
    {"brush_ex_panel", "ブラシ ex", "brush ex", Qt::LeftDockWidgetArea},
    {"sample_brush_panel", "サンプルブラシ", "sample brush", Qt::RightDockWidgetArea},
    {"navi_panel", "ナビゲーター", "navigator", Qt::RightDockWidgetArea},
    {"layer_panel", "レイヤー", "layer", Qt::RightDockWidgetArea},
    {"tool_box_panel", "ツールボックス", "tool box", Qt::LeftDockWidgetArea},
};

QString dock_title(const dock_spec& spec) { return ui_text(spec.title_en, spec.title_ja); }

namespace {
// Keeps a checkable window-menu entry's mark equal to the widget's visibility,
// however that changes (the entry, a dock's own close button, a restored
// layout). A dock stacked behind another's tab stays visible, and marked.
template <class W, class Signal>
void follow_visibility(W* widget, Signal visibility_signal, QAction* entry)
{
    entry->setChecked(widget->isVisible());
    QObject::connect(widget, visibility_signal, entry, [widget, entry] { entry->setChecked(widget->isVisible()); });
}

// What docks and tool bars share: the fixed object name, the first-show hook and
// the toggle action (checkable, titled like the owner, a Qt child of it, its
// mark following the owner's visibility).
template <class W, class Signal>
QAction* set_up_toggled(W* owner, const QString& name, const QString& title, Signal visibility_signal)
{
    owner->setObjectName(name);
    QObject::connect(owner, visibility_signal, owner, &W::visibility_changed);
    auto* a = new QAction(title, owner);
    a->setCheckable(true);
    follow_visibility(owner, visibility_signal, a);
    QObject::connect(a, &QAction::triggered, owner, &W::show_hide);
    return a;
}

// The window-level command ids, in the order they are made.
constexpr int key_action_ids[] = {cmd::zoom_in_cursor,    cmd::zoom_out_cursor, cmd::opacity_10, cmd::opacity_20,
                                  cmd::opacity_30,        cmd::opacity_40,      cmd::opacity_50, cmd::opacity_60,
                                  cmd::opacity_70,        cmd::opacity_80,      cmd::opacity_90, cmd::opacity_100,
                                  cmd::transparent_color, cmd::default_colors,  cmd::swap_colors};
} // namespace

void toggle_dock(QDockWidget* dock)
{
    // A dock that shares its place as a tab but is not in front is open (the
    // main window only moves it out of sight): its entry brings it to the front.
    if (dock->isVisible() && dock->visibleRegion().isEmpty() && !dock->isFloating()) {
        dock->raise();
        return;
    }
    if (dock->isVisible()) {
        dock->hide();
        return;
    }
    // Shown where it was; stacked with others, its tab comes to the front.
    dock->show();
    dock->raise();
}

void follow_dock_visibility(QDockWidget* dock, QAction* entry)
{
    follow_visibility(dock, &QDockWidget::visibilityChanged, entry);
}

// ---------------------------------------------------------------- NDockWidget

NDockWidget::NDockWidget(const QString& n, const QString& title) : QDockWidget(title), name(n)
{
    toggle_action = set_up_toggled(this, n, title, &QDockWidget::visibilityChanged);
}

namespace {
// The scroll area a dock carries its panel in: only upright scrolling, the
// panel as wide as the area and at least as tall as it needs; a keep_whole
// panel's need is the area's least height.
class panel_scroll : public QScrollArea {
public:
    explicit panel_scroll(ZelkPanel* panel) : m_panel(panel)
    {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidgetResizable(true);
        setWidget(panel);
    }
    QSize minimumSizeHint() const override
    {
        QSize hint = QScrollArea::minimumSizeHint();
        if (m_panel->keep_whole) {
            const int w = std::min(viewport()->width() > 1 ? viewport()->width() : NDockWidget::whole_width,
                                   NDockWidget::whole_width);
            hint.setHeight(m_panel->needed_height(w) + 2 * frameWidth());
        }
        return hint;
    }

private:
    ZelkPanel* m_panel;
};
} // namespace

void NDockWidget::visibility_changed(bool visible)
{
    if (!visible || panel)
        return;
    panel = new ZelkPanel;
    panel->build(name);
    setWidget(new panel_scroll(panel));
}

void NDockWidget::show_hide() { toggle_dock(this); }

// ---------------------------------------------------------------- NToolBar

NToolBar::NToolBar(const QString& n, const QString& title) : QToolBar(title), name(n)
{
    toggle_action = set_up_toggled(this, n, title, &QToolBar::visibilityChanged);
}

void NToolBar::visibility_changed(bool visible)
{
    if (!visible || filled)
        return;
    filled = true;
    fill();
}

void NToolBar::show_hide() { setVisible(!isVisible()); }

void NToolBar::fill()
{
    if (name == QLatin1String("main_bar")) {
        addWidget(new CCmdButton(cmd::undo));
        addWidget(new CCmdButton(cmd::redo));
    } else if (name == QLatin1String("tool_box_bar")) {
        for (int id : tool_box_tools)
            addWidget(new CToolBoxButton(id));
    }
}

// ---------------------------------------------------------------- ZelkPanel

ZelkPanel::ZelkPanel()
{
    // The scroll area carrying the panel asks for its height at its width.
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

ZelkPanel::~ZelkPanel()
{
    // The host of a panel view must go before the view it carries.
    for (QWidget* w : children)
        delete w;
    children.resize(0);
    m_view.reset();
}

void ZelkPanel::own_view(std::unique_ptr<c_pic_view> view)
{
    m_view = std::move(view);
    panel_view = m_view.get();
}

void ZelkPanel::add(QWidget* w)
{
    children.push_back(w);
    w->setParent(this);
}

namespace {
// The height a panel's control wants at the width: a widget-kit control says,
// any other keeps its own.
int wanted_height(QWidget* c, int width)
{
    if (auto* cw = qobject_cast<CWidget*>(c))
        return cw->height_for_width(width);
    return c->height();
}
} // namespace

int ZelkPanel::needed_height(int width) const
{
    int y = 3;
    for (int i = 0; i < children.size(); ++i) {
        const bool last_fills = fill_last && i == children.size() - 1;
        y += (last_fills ? last_min_height : wanted_height(children.at(i), width - 6)) + 4;
    }
    return y - 4 + 3;
}

QSize ZelkPanel::sizeHint() const
{
    const int w = std::max(width(), NDockWidget::whole_width);
    return QSize(w, needed_height(w));
}

void ZelkPanel::layout_children()
{
    const int w = width() - 6;
    int y = 3;
    for (int i = 0; i < children.size(); ++i) {
        QWidget* c = children.at(i);
        const bool last_fills = fill_last && i == children.size() - 1;
        c->setGeometry(3, y, w, last_fills ? height() - y : wanted_height(c, w));
        y += c->height() + 4;
    }
}

void ZelkPanel::resizeEvent(QResizeEvent* e)
{
    CLayoutWidget::resizeEvent(e);
    layout_children();
}

// ---------------------------------------------------------------- ZelkBase

ZelkBase::ZelkBase(QWidget* parent, Qt::WindowFlags flags) : CLayoutWindow(parent, flags)
{
    // The docks scroll their panels: the wheel over a panel scrolls it, and the
    // controls in it take the wheel only once clicked.
    install_wheel_rule();
    NToolBar** bar_fields[] = {&main_tool_bar, &tool_box_tool_bar};
    for (int i = 0; i < 2; ++i)
        *bar_fields[i] = add_tool_bar(tool_bar_table[i].name, dock_title(tool_bar_table[i]), Qt::TopToolBarArea);

    NDockWidget** dock_fields[] = {&color_dock,           &swatch_dock,    &color_list_dock,   &brush_dock,
                                   &brush_rot_dock,       &brush_mix_dock, &brush_set_dock,    &brush_prs_dock,
                                   &brush_prs_curve_dock, &brush_ex_dock,  &sample_brush_dock, &navi_dock,
                                   &layer_dock,           &tool_box_dock};
    static_assert(std::size(dock_fields) == std::size(dock_table));
    for (size_t i = 0; i < std::size(dock_table); ++i) {
        const dock_spec& d = dock_table[i];
        *dock_fields[i] = add_dock(d.name, dock_title(d), d.area);
        allow_left_right(*dock_fields[i]);
    }
    tool_box_dock->setGeometry(0, 0, 200, 40);

    ant_timer = new QTimer(this);
    connect(ant_timer, &QTimer::timeout, this, &ZelkBase::ant_timeout);
    ant_timer->start(200);
}

ZelkBase::~ZelkBase()
{
    docks.resize(0);
    tool_bars.resize(0);
}

NDockWidget* ZelkBase::add_dock(const QString& name, const QString& title, Qt::DockWidgetArea area)
{
    auto* d = new NDockWidget(name, title);
    addDockWidget(area, d);
    docks.push_back(d);
    return d;
}

NToolBar* ZelkBase::add_tool_bar(const QString& name, const QString& title, Qt::ToolBarArea area)
{
    auto* t = new NToolBar(name, title);
    addToolBar(area, t);
    tool_bars.push_back(t);
    return t;
}

NDockWidget* ZelkBase::dock_named(const QString& name) const
{
    for (NDockWidget* d : docks)
        if (d->name == name)
            return d;
    return nullptr;
}

c_pic* ZelkBase::current_pic() { return app_current_pic(); }

void ZelkBase::step_panel_views(int& deadline, bool& done)
{
    for (NDockWidget* d : docks) {
        if (!d->panel || !d->panel->panel_view)
            continue;
        deadline += 10;
        view_step_redraw(d->panel->panel_view, deadline, done);
    }
}

void ZelkBase::finish_tick(uint32_t deadline, bool& done, c_pic* pic, c_pic_view* view)
{
    constexpr uint32_t thumbnail_slice = 10;
    constexpr int thumbnail_level = 2;
    int panel_deadline = static_cast<int>(deadline);
    step_panel_views(panel_deadline, done);
    deadline = static_cast<uint32_t>(panel_deadline);
    if (pic) {
        deadline += thumbnail_slice;
        pic->update_layer_thumbnails(deadline, &done, thumbnail_level);
    }
    if (view && view->band_row < view->client_height())
        view->redraw_band(ant_phase);
    app_notify_timer();
}

namespace {
constexpr QSize first_start_fallback_size(1280, 800);
constexpr int first_start_left_width = 250;
constexpr int first_start_right_width = 250;
// The row of the tool bars (their buttons come with the first show).
constexpr int first_start_tool_bar_height = 40;
// The colour place: wheel, colour boxes, three sliders, title and tabs.
constexpr int first_start_color_height = 420;
// The layer place: its controls and five rows of a square picture's layers.
constexpr int first_start_layer_height = 360;

// The first-start layout, column by column from the top: each row is one place in
// its column, whose docks share it as tabs (the first one in front).
struct first_start_place {
    Qt::DockWidgetArea area;
    std::vector<const char*> docks;
};
const first_start_place first_start_places[] = {
    {Qt::LeftDockWidgetArea, {"color_panel", "swatch_panel", "tool_box_panel"}},
    {Qt::LeftDockWidgetArea,
     {"brush_panel", "brush_rot_panel", "brush_mix_panel", "brush_prs_panel", "brush_prs_curve_panel",
      "brush_ex_panel"}},
    {Qt::RightDockWidgetArea, {"sample_brush_panel", "brush_set_panel", "color_list_panel"}},
    {Qt::RightDockWidgetArea, {"navi_panel"}},
    {Qt::RightDockWidgetArea, {"layer_panel"}},
};
} // namespace

void ZelkBase::apply_first_start_layout(const QList<QDockWidget*>& own_docks, QSize screen)
{
    // Tabs of docks that share a place run along the top of the place (upright
    // titles stay readable, beside the panels they would be cut short).
    setDockOptions(dockOptions() & ~QMainWindow::VerticalTabs);
    setTabPosition(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea, QTabWidget::North);

    QSize size = first_start_fallback_size;
    if (screen.isValid())
        size = screen;
    else if (const QScreen* primary = QGuiApplication::primaryScreen())
        size = primary->availableGeometry().size();
    resize(size);

    auto place = [this](Qt::DockWidgetArea area, const QList<QDockWidget*>& group) {
        addDockWidget(area, group.front(), Qt::Vertical);
        for (int i = 1; i < group.size(); ++i)
            tabifyDockWidget(group.front(), group[i]);
        group.front()->raise();
    };
    QList<QDockWidget*> left, right;
    for (const first_start_place& p : first_start_places) {
        if (p.area == Qt::RightDockWidgetArea && right.isEmpty() && !own_docks.isEmpty()) {
            place(Qt::RightDockWidgetArea, own_docks);
            right.append(own_docks.front());
        }
        QList<QDockWidget*> group;
        for (const char* name : p.docks)
            if (NDockWidget* d = dock_named(QString::fromLatin1(name)); d && !own_docks.contains(d))
                group.append(d);
        if (group.isEmpty())
            continue;
        place(p.area, group);
        (p.area == Qt::LeftDockWidgetArea ? left : right).append(group.front());
    }
    resizeDocks(left, QList<int>(left.size(), first_start_left_width), Qt::Horizontal);
    resizeDocks(right, QList<int>(right.size(), first_start_right_width), Qt::Horizontal);

    // Heights: the colour place and the layer list get what they need, the
    // others share the rest of their column.
    int column = size.height() - menuBar()->sizeHint().height() - first_start_tool_bar_height;
    if (auto* bar = findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly))
        column -= bar->sizeHint().height();
    auto heights = [column](const QList<QDockWidget*>& column_docks, QDockWidget* fixed, int fixed_height) {
        QList<int> h;
        const int others = std::max(int(column_docks.size()) - 1, 1);
        for (QDockWidget* d : column_docks)
            h.append(d == fixed ? fixed_height : std::max((column - fixed_height) / others, 0));
        return h;
    };
    resizeDocks(left, heights(left, color_dock, first_start_color_height), Qt::Vertical);
    resizeDocks(right, heights(right, layer_dock, first_start_layer_height), Qt::Vertical);
}

void ZelkBase::update_dock_actions()
{
    for (NDockWidget* d : docks)
        d->toggle_action->setChecked(d->isVisible());
}

QAction* ZelkBase::new_action(const QString& text, const char* slot)
{
    auto* a = new QAction(text, this);
    connect(a, SIGNAL(triggered()), this, slot);
    return a;
}

QMenu* ZelkBase::add_menu(const char* en, const char* ja) { return menuBar()->addMenu(ui_text(en, ja)); }

ZelkMenu* ZelkBase::add_cmd_menu(ZelkMenu* m, const char* en, const char* ja, std::initializer_list<int> ids)
{
    if (!m) {
        m = new ZelkMenu;
        m->setParent(this);
    }
    m->set_menu(add_menu(en, ja));
    m->add_cmds(ids);
    return m;
}

QAction* ZelkBase::new_cmd_action(int id)
{
    QAction* a = make_cmd_action(id, this, false);
    connect(a, &QAction::triggered, this, &ZelkBase::exec_zk_cmd);
    // A shortcut fires only for an action that belongs to a widget of the window.
    addAction(a);
    return a;
}

void ZelkBase::add_key_actions()
{
    for (int id : key_action_ids)
        new_cmd_action(id);
}

void ZelkBase::exec_zk_cmd() { exec_action_cmd(sender()); }

namespace {
bool is_keypad_key(const QKeyEvent& e) { return zk::is_keypad_vk(zk::vk_from_qt_key(e.key(), e.modifiers())); }
} // namespace

bool ZelkBase::trigger_keypad_shortcut(const QKeyEvent& e)
{
    if (!is_keypad_key(e))
        return false;
    constexpr Qt::KeyboardModifiers shortcut_modifiers =
        Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::KeypadModifier;
    const QKeySequence pressed(QKeyCombination(e.modifiers() & shortcut_modifiers, Qt::Key(e.key())));
    for (QAction* a : findChildren<QAction*>()) {
        if (!a->isEnabled() || (e.isAutoRepeat() && !a->autoRepeat()) || !a->shortcuts().contains(pressed))
            continue;
        a->trigger();
        return true;
    }
    return false;
}

bool ZelkBase::restore_geometry(const QByteArray& saved)
{
    if (!restoreGeometry(saved))
        return false;
    keep_frame_on_screen();
    return true;
}

void ZelkBase::keep_frame_on_screen()
{
    if (isMaximized() || isFullScreen())
        return;
    const QRect inside = geometry();
    const QRect frame = frameGeometry();
    const QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen)
        screen = this->screen();
    if (!screen)
        return;
    // What the frame adds around the window; before the window manager framed
    // it, a title bar is kept room for.
    QMargins margins(inside.left() - frame.left(), inside.top() - frame.top(), frame.right() - inside.right(),
                     frame.bottom() - inside.bottom());
    if (margins.isNull())
        margins.setTop(style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this));
    const QRect room = screen->availableGeometry().marginsRemoved(margins);
    QRect fitted = inside;
    fitted.setSize(inside.size().boundedTo(room.size()).expandedTo(minimumSize()));
    fitted.moveLeft(std::clamp(fitted.left(), room.left(), std::max(room.left(), room.right() + 1 - fitted.width())));
    fitted.moveTop(std::clamp(fitted.top(), room.top(), std::max(room.top(), room.bottom() + 1 - fitted.height())));
    if (fitted != inside)
        setGeometry(fitted);
}

bool ZelkBase::event(QEvent* e)
{
    // A keypad key that no control of the window took: accepting its shortcut
    // override keeps the main key's shortcut from firing (the platform matches
    // keypad 1 to "1"), so it comes back here as a key press and runs its own
    // command.
    if (e->type() == QEvent::ShortcutOverride && is_keypad_key(*static_cast<QKeyEvent*>(e))) {
        e->accept();
        return true;
    }
    if (e->type() == QEvent::KeyPress && trigger_keypad_shortcut(*static_cast<QKeyEvent*>(e))) {
        e->accept();
        return true;
    }
    // The tabs of docks that share a place show their whole titles, which tell
    // the docks apart (shortened, "brush rotate" and "brush mix" read alike);
    // what the place's width cannot hold scrolls.
    if (e->type() == QEvent::ChildPolished)
        if (auto* bar = qobject_cast<QTabBar*>(static_cast<QChildEvent*>(e)->child())) {
            bar->setElideMode(Qt::ElideNone);
            bar->setUsesScrollButtons(true);
        }
    return CLayoutWindow::event(e);
}

bool ants_should_step(bool pic_and_view, bool has_selection, bool view_dragging, int effective_tool)
{
    return pic_and_view && has_selection && !view_dragging && !is_selection_paint_tool(effective_tool);
}

void ZelkBase::ant_timeout()
{
    run_tick("ants", [this] {
        c_pic* pic = current_pic();
        c_pic_view* view = app_current_view();
        if (!pic || !view || !pic->data_flag())
            return;
        if (!ants_should_step(true, true, view_is_dragging(view), app_effective_tool()))
            return;
        view_restart_band(view);
        ++ant_phase;
    });
}

// ---------------------------------------------------------------- CCanvasHost

CCanvasHost::CCanvasHost(zk::TControl* control) : QWinHost(control, nullptr, Qt::WindowFlags()) {}

CCanvasHost::~CCanvasHost() = default;
