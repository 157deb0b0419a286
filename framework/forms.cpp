/*
 * Form, button, split box, tab and menu classes drawn as framework controls on top of Qt widgets.
 * A form owns its main menu and places the menu's QMenuBar at its top once a window exists. Split
 * boxes and tab controls parent their children and place them in Layout, which runs again on every
 * resize. Menu items build their QMenu or QMenuBar lazily, with one action per child, and send
 * triggered commands to g_app.
 */
#include "framework/forms.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <algorithm>

#include "framework/application.h"
#include "framework/canvas.h"

namespace zk {

// ---------------------------------------------------------------- forms

int TWinControl::ClientHeight() { return HasHandle() ? window()->height() : Height(); }
int TWinControl::ClientWidth() { return HasHandle() ? window()->width() : Width(); }

// SetFocus returns at once while m_guard is true, which holds from construction until the
// destructor clears it.
TCustomForm::TCustomForm() : m_guard(true) {}

TCustomForm::~TCustomForm()
{
    m_guard = false;
    if (m_menu)
        m_menu->SetForm(nullptr);
}

// A menu set before the window existed is attached here, once the window has been made.
void TCustomForm::AfterCreateWindow()
{
    if (m_menu)
        attach_menu();
}

// Only a root menu's QMenuBar is attached; a popup root gives a QMenu, the cast fails, and the
// call returns. The same bar is never attached twice.
void TCustomForm::attach_menu()
{
    if (!HasHandle() || !m_menu)
        return;
    auto* bar = qobject_cast<QMenuBar*>(m_menu->Handle());
    if (!bar || bar == m_bar)
        return;
    bar->setParent(window());
    // The bar spans the client width, at least 1 pixel, at its preferred height.
    bar->setGeometry(0, 0, std::max(ClientWidth(), 1), bar->sizeHint().height());
    bar->show();
    m_bar = bar;
}

bool TCustomForm::CanCloseForm()
{
    bool ok = true;
    // QueryCloseForm may set ok to false to refuse the close.
    QueryCloseForm(this, ok);
    return ok;
}

void TCustomForm::Close()
{
    // Only a main window that may close ends the application; any other form does nothing here.
    if (CanCloseForm() && IsMainWindow())
        QCoreApplication::quit();
}

void TCustomForm::SetFocus()
{
    if (m_guard)
        return;
    if (!Visible() || !Enabled())
        throw "cannot focus";
    TControl::SetFocus();
}

void TCustomForm::Show()
{
    // The handle is made first, so AfterCreateWindow has attached the menu before the form is
    // shown.
    GetHandle();
    SetVisible(true);
    BringToFront();
}

void TCustomForm::SetMenu(TMainMenu* menu)
{
    // The old menu is unhooked from this form before m_menu is reset to the new one. Passing the
    // same menu again only re-runs attach_menu.
    if (m_menu && m_menu.get() != menu)
        m_menu->SetForm(nullptr);
    if (m_menu.get() != menu) {
        m_menu.reset(menu);
        if (menu)
            menu->SetForm(this);
    }
    attach_menu();
}

void NForm::OnResize(int, int) { FitClient(); }

void NForm::SetClient(TControl* client)
{
    // A form has a single client; a second call throws.
    if (m_client)
        throw "nop";
    m_client = client;
    client->SetParent(this);
    FitClient();
}

void NForm::FitClient()
{
    if (m_client)
        m_client->SetBounds(0, 0, Width(), Height());
}

void set_main_window(TControl* c)
{
    if (c)
        c->SetMainWindow(true);
}

// ---------------------------------------------------------------- button

NButton::NButton(const std::string& caption, TControl* parent) : NControl(parent), m_caption(caption) {}

// m_pressed follows whether the pointer is inside during the drag, so the sunken look comes and
// goes, and OnClick fires only on a release inside.
void NButton::OnLeftDown(int, int, unsigned)
{
    m_pressed = true;
    InvalidateClient();
}

void NButton::OnLeftDrag(int x, int y, unsigned)
{
    const bool now = inside(x, y);
    if (now != m_pressed) {
        m_pressed = now;
        InvalidateClient();
    }
}

void NButton::OnLeftUp(int x, int y, unsigned)
{
    m_pressed = false;
    InvalidateClient();
    if (inside(x, y))
        OnClick();
}

void NButton::DoPaint(NCanvas& canvas)
{
    canvas.FillRect(0, 0, Width(), Height(), 0xF0F0F0);
    if (m_pressed) {
        canvas.Frame3DSunken(0, 0, Width(), Height());
        // The pressed caption is drawn 1 pixel right and down so the face looks pushed in.
        canvas.TextOut(1, 1, m_caption);
    } else {
        canvas.Frame3DRaised(0, 0, Width(), Height());
        canvas.TextOut(0, 0, m_caption);
    }
}

// ---------------------------------------------------------------- split box

void NSplitBar::OnLeftDown(int x, int y, unsigned) { m_box->bar_down(this, x, y); }
void NSplitBar::OnLeftDrag(int x, int y, unsigned) { m_box->bar_drag(this, x, y); }
// A release is handled as a last drag step, so the bar settles where it was let go.
void NSplitBar::OnLeftUp(int x, int y, unsigned) { m_box->bar_drag(this, x, y); }
void NSplitBar::DoPaint(NCanvas& canvas)
{
    canvas.FillRect(0, 0, Width(), Height(), 0xF0F0F0);
    canvas.Frame3DRaised(0, 0, Width(), Height());
}

NSplitBox::~NSplitBox()
{
    for (int i = 0; i < m_items.size(); ++i)
        delete m_items.at(i)->bar;
    m_items.delete_all();
}

void NSplitBox::OnResize(int, int) { Layout(); }

// The control keeps its current width; Layout stacks items in the order they were added.
NSplitItem* NSplitBox::AddItem(TControl* control, int side, bool with_bar)
{
    auto* item = new NSplitItem;
    item->control = control;
    item->side = side;
    if (with_bar) {
        item->bar = new NSplitBar(this);
        item->bar->SetParent(this);
    }
    control->SetParent(this);
    m_items.push_back(item);
    Layout();
    return item;
}

void NSplitBox::SetClient(TControl* client)
{
    if (m_client)
        throw "nop";
    m_client = client;
    client->SetParent(this);
    Layout();
}

// Left-side items are stacked from 0 and right-side items from Width(), and the client gets what
// remains. For example, in a 500-wide box, a 100-wide left item with a bar and an 80-wide right
// item without one leave the client 500 - 180 - bar_width wide. span_left and span_right record
// the room each item had, for bar_drag's limit.
void NSplitBox::Layout()
{
    int left = 0, right = Width();
    const int h = Height();
    for (int i = 0; i < m_items.size(); ++i) {
        NSplitItem* it = m_items.at(i);
        it->span_left = left;
        it->span_right = right;
        const int w = it->control->Width();
        if (it->side == split_left) {
            it->control->SetBounds(left, 0, w, h);
            left += w;
            if (it->bar) {
                it->bar->SetBounds(left, 0, bar_width, h);
                left += bar_width;
            }
        } else {
            it->control->SetBounds(right - w, 0, w, h);
            right -= w;
            if (it->bar) {
                it->bar->SetBounds(right - bar_width, 0, bar_width, h);
                right -= bar_width;
            }
        }
    }
    if (m_client)
        m_client->SetBounds(left, 0, right - left, h);
}

NSplitItem* NSplitBox::item_of(NSplitBar* bar) const
{
    for (int i = 0; i < m_items.size(); ++i)
        if (m_items.at(i)->bar == bar)
            return m_items.at(i);
    return nullptr;
}

void NSplitBox::bar_down(NSplitBar* bar, int x, int)
{
    NSplitItem* it = item_of(bar);
    if (!it)
        return;
    // The drag start is kept in box coordinates, so moving the bar during the drag does not shift
    // the reference.
    m_drag_x = bar->Left() + x;
    m_start_width = it->control->Width();
}

void NSplitBox::bar_drag(NSplitBar* bar, int x, int)
{
    NSplitItem* it = item_of(bar);
    if (!it)
        return;
    const int dx = bar->Left() + x - m_drag_x;
    // For example, dragging 30 pixels right grows a 100-wide left item to 130 but shrinks a right
    // item to 70. The width is then clamped to 0 through the item's span minus one bar.
    int w = it->side == split_left ? m_start_width + dx : m_start_width - dx;
    w = std::min(w, it->span_right - it->span_left - bar_width);
    w = std::max(w, 0);
    it->control->SetWidth(w);
    Layout();
}

// ---------------------------------------------------------------- tabs

NTabCloseButton::NTabCloseButton(NTab* tab) : NButton(std::string(), tab), m_tab(tab) {}

void NTabCloseButton::OnClick() { m_tab->OnCloseClicked(); }

NTab::NTab(NTabControl* control, TControl* page) : NControl(nullptr), m_page(page), m_control(control)
{
    // A tab starts at 120×20 and places a 14×14 close button 20 pixels from its right edge.
    SetBounds(0, 0, 120, 20);
    m_close = std::make_unique<NTabCloseButton>(this);
    Layout();
}

// The close button is destroyed explicitly, before the rest of the tab.
NTab::~NTab() { m_close.reset(); }

void NTab::OnResize(int, int) { Layout(); }

void NTab::Layout()
{
    if (m_close)
        m_close->SetBounds(Width() - 20, 2, 14, 14);
}

void NTab::OnLeftDown(int, int, unsigned)
{
    if (m_control)
        m_control->Select(this);
}

void NTab::DoPaint(NCanvas& canvas)
{
    const bool current = m_control && m_control->Current() == this;
    canvas.FillRect(0, 0, Width(), Height(), current ? 0xFFFFFF : 0xE0E0E0);
    canvas.Frame3DRaised(0, 0, Width(), Height());
    canvas.TextOut(4, 3, m_page ? m_page->GetCaption() : std::string());
}

NTabControl::~NTabControl()
{
    // m_current is cleared before m_made destroys the tabs it owns.
    m_current = nullptr;
    m_made.clear();
}

void NTabControl::OnResize(int, int) { Layout(); }

NTab* NTabControl::AddTab(TControl* page)
{
    // Tabs made here are owned by m_made; Attach only lists and parents the tab, and it selects
    // each newly added tab.
    m_made.push_back(std::make_unique<NTab>(this, page));
    NTab* tab = m_made.back().get();
    Attach(tab);
    return tab;
}

void NTabControl::Attach(NTab* tab)
{
    tab->SetParent(this);
    if (tab->Page()) {
        tab->Page()->SetVisible(false);
        tab->Page()->SetParent(this);
    }
    m_tabs.push_back(tab);
    Select(tab);
}

void NTabControl::Select(NTab* tab)
{
    // Selecting the current tab does nothing. A null tab hides the old page and leaves no page
    // shown.
    if (tab == m_current)
        return;
    if (m_current && m_current->Page())
        m_current->Page()->SetVisible(false);
    m_current = tab;
    if (tab && tab->Page())
        tab->Page()->SetVisible(true);
    if (tab)
        tab->OnSelected();
    Layout();
}

// Tabs sit left to right at their own sizes; the current page fills the area below the tallest
// tab.
void NTabControl::Layout()
{
    int x = 0, tallest = 0;
    for (int i = 0; i < m_tabs.size(); ++i) {
        NTab* t = m_tabs.at(i);
        t->SetBounds(x, 0, t->Width(), t->Height());
        x += t->Width();
        tallest = std::max(tallest, t->Height());
    }
    if (m_current && m_current->Page())
        m_current->Page()->SetBounds(0, tallest, Width(), Height() - tallest);
}

// ---------------------------------------------------------------- menus

TMenuItem::TMenuItem(const std::string& caption) : m_caption(caption)
{
    // A command is registered only when g_app exists at construction, and it is unregistered only
    // if it was registered.
    if (g_app) {
        g_app->register_command(this);
        m_registered = true;
    }
}

TMenuItem::~TMenuItem()
{
    if (m_registered && g_app)
        g_app->unregister_command(this);
    m_items.delete_all();
    delete m_handle.data();
}

void TMenuItem::Insert(int index, TMenuItem* item)
{
    item->m_parent = this;
    // The index is clamped, so -1 inserts first and any index past the end appends.
    m_items.insert(std::clamp(index, 0, m_items.size()), item);
}

QWidget* TMenuItem::Handle()
{
    // A submenu or popup root becomes a QMenu and a top-level root becomes a QMenuBar. Fill runs
    // once, when the handle is made.
    if (!m_handle) {
        if (m_popup || m_parent)
            m_handle = new QMenu(QString::fromStdString(m_caption));
        else
            m_handle = new QMenuBar;
        Fill();
    }
    return m_handle;
}

void TMenuItem::Fill()
{
    QWidget* h = m_handle;
    if (!h)
        return;
    // Each child adds exactly one action, in order, so action i belongs to child i; action_of
    // depends on this.
    for (int i = 0; i < m_items.size(); ++i) {
        TMenuItem* child = m_items.at(i);
        QAction* a = nullptr;
        if (child->Count() > 0) {
            auto* sub = qobject_cast<QMenu*>(child->Handle());
            a = sub->menuAction();
            h->addAction(a);
        } else if (child->m_caption == "-") {
            a = new QAction(h);
            a->setSeparator(true);
            h->addAction(a);
        } else {
            a = new QAction(QString::fromStdString(child->m_caption), h);
            h->addAction(a);
            const int id = child->m_command;
            // The command id is copied into the lambda, and g_app is checked again each time the
            // action is triggered.
            QObject::connect(a, &QAction::triggered, [id] {
                if (g_app)
                    g_app->dispatch_command(id);
            });
        }
        a->setData(child->m_command);
        a->setEnabled(child->m_enabled);
        // Only checked items are made checkable here; SetChecked makes an item checkable when it
        // is checked later.
        if (child->m_checked) {
            a->setCheckable(true);
            a->setChecked(true);
        }
    }
}

QAction* TMenuItem::action_of(const TMenuItem* child) const
{
    const int i = IndexOf(child);
    if (!m_handle || i < 0)
        return nullptr;
    const QList<QAction*> actions = m_handle->actions();
    return i < actions.size() ? actions[i] : nullptr;
}

void TMenuItem::SetEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    // The state is stored even without a handle, and Fill applies it when the handle is made.
    m_enabled = enabled;
    if (m_parent)
        if (QAction* a = m_parent->action_of(this))
            a->setEnabled(enabled);
}

void TMenuItem::SetChecked(bool checked)
{
    if (checked == m_checked)
        return;
    m_checked = checked;
    if (m_parent)
        if (QAction* a = m_parent->action_of(this)) {
            a->setCheckable(true);
            a->setChecked(checked);
        }
}

TMenu::TMenu() : m_root(std::make_unique<TMenuItem>()) {}

TPopupMenu::TPopupMenu() { m_root->SetPopup(true); }

void TPopupMenu::Popup(int x, int y)
{
    // BeforePopup runs before Handle, so items it changes are used if the handle is made at this
    // point.
    BeforePopup();
    if (auto* menu = qobject_cast<QMenu*>(Handle()))
        menu->popup(QPoint(x, y));
}

} // namespace zk
