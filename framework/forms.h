#pragma once
// The rest of the native window framework: intermediate control classes, top-level
// forms with a menu bar, menus whose items carry click events, and a small
// owner-drawn widget set (push button, split box with draggable bars, tab control
// with close buttons). Menus are Qt menus: an item's command id travels in its
// action, and triggering the action dispatches the id through the application's
// command table.
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ptrvector.h"
#include "framework/control.h"

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace zk {

class TMainMenu;
class TMenuItem;

class TControl2 : public TControl {
private:
    intptr_t m_reserved[2] = {0, 0};
};

class TGraphicControl : public TControl2 {};

class TWinControl : public TControl2 {
public:
    int ClientHeight() override;
    int ClientWidth() override;
};

class TCustomForm : public TWinControl {
public:
    TCustomForm();
    ~TCustomForm() override;

    bool IsForm() override { return true; }
    void AfterCreateWindow() override;
    virtual bool CanCloseForm();
    virtual void Close();
    // Refuses while the form is being built or torn down; otherwise throws
    // "cannot focus" unless the form is visible and enabled.
    virtual void SetFocus();
    virtual void QueryCloseForm(TCustomForm* sender, bool& ok) { (void)sender, (void)ok; }

    void Show();
    void SetMenu(TMainMenu* menu);
    TMainMenu* Menu() const { return m_menu.get(); }
    void set_guard(bool on) { m_guard = on; }

private:
    void attach_menu();
    bool m_guard = true;
    intptr_t m_word = 0;
    std::unique_ptr<TMainMenu> m_menu;
    QPointer<QMenuBar> m_bar;
};

class TForm : public TCustomForm {};

class NForm : public TForm {
public:
    void OnResize(int width, int height) override;
    // Throws "nop" when a client is already set.
    void SetClient(TControl* client);
    void FitClient();
    TControl* Client() const { return m_client; }

private:
    TControl* m_client = nullptr;
};

// Sets the control's main-window flag (closing it ends the event loop).
void set_main_window(TControl* c);

class NButton : public NControl {
public:
    explicit NButton(const std::string& caption = std::string(), TControl* parent = nullptr);
    void OnLeftDown(int x, int y, unsigned keys) override;
    void OnLeftDrag(int x, int y, unsigned keys) override;
    void OnLeftUp(int x, int y, unsigned keys) override;
    void DoPaint(NCanvas& canvas) override;
    virtual void OnClick() {}

    bool Pressed() const { return m_pressed; }
    const std::string& Caption() const { return m_caption; }

private:
    bool inside(int x, int y) const { return x >= 0 && x < Width() && y >= 0 && y < Height(); }
    bool m_pressed = false;
    std::string m_caption;
};

class NSplitBox;

class NSplitBar : public NControl {
public:
    explicit NSplitBar(NSplitBox* box) : NControl(nullptr), m_box(box) {}
    void OnLeftDown(int x, int y, unsigned keys) override;
    void OnLeftDrag(int x, int y, unsigned keys) override;
    void OnLeftUp(int x, int y, unsigned keys) override;
    void DoPaint(NCanvas& canvas) override;

private:
    NSplitBox* m_box;
};

enum split_side { split_left = 3, split_right = 4 };

struct NSplitItem {
    TControl* control = nullptr;
    NSplitBar* bar = nullptr;
    int side = split_left;
    int span_left = 0;
    int span_right = 0;
};

class NSplitBox : public NControl {
public:
    static constexpr int bar_width = 5;

    explicit NSplitBox(TControl* parent = nullptr) : NControl(parent) {}
    ~NSplitBox() override;
    void OnResize(int width, int height) override;
    virtual void Layout();

    NSplitItem* AddItem(TControl* control, int side, bool with_bar);
    // Throws "nop" when a client is already set.
    void SetClient(TControl* client);
    int ItemCount() const { return m_items.size(); }
    NSplitItem* Item(int i) const { return m_items.at(i); }

    // Bar dragging, in the bar's client coordinates.
    void bar_down(NSplitBar* bar, int x, int y);
    void bar_drag(NSplitBar* bar, int x, int y);

private:
    NSplitItem* item_of(NSplitBar* bar) const;
    ptrvector<NSplitItem> m_items;
    TControl* m_client = nullptr;
    int m_drag_x = 0;
    int m_start_width = 0;
};

class NHSplitBox : public NSplitBox {
public:
    using NSplitBox::NSplitBox;
};

class NTab;
class NTabControl;

class NTabCloseButton : public NButton {
public:
    explicit NTabCloseButton(NTab* tab);
    void OnClick() override;

private:
    NTab* m_tab;
};

class NTab : public NControl {
public:
    NTab(NTabControl* control, TControl* page);
    ~NTab() override;
    void OnResize(int width, int height) override;
    void OnLeftDown(int x, int y, unsigned keys) override;
    void DoPaint(NCanvas& canvas) override;
    virtual void Layout();
    virtual void OnSelected() {}
    virtual void OnCloseClicked() {}

    TControl* Page() const { return m_page; }
    NTabControl* TabControl() const { return m_control; }
    NTabCloseButton* CloseButton() const { return m_close.get(); }

private:
    TControl* m_page;
    NTabControl* m_control;
    std::unique_ptr<NTabCloseButton> m_close;
};

class NTabControl : public NControl {
public:
    explicit NTabControl(TControl* parent = nullptr) : NControl(parent) {}
    ~NTabControl() override;
    void OnResize(int width, int height) override;
    virtual void Layout();

    // A new tab (120 x 20) for the page, attached and selected; the tab control
    // deletes the tabs it made.
    NTab* AddTab(TControl* page);
    void Attach(NTab* tab);
    void Select(NTab* tab);
    NTab* Current() const { return m_current; }
    int TabCount() const { return m_tabs.size(); }
    NTab* Tab(int i) const { return m_tabs.at(i); }

private:
    NTab* m_current = nullptr;
    ptrvector<NTab> m_tabs;
    std::vector<std::unique_ptr<NTab>> m_made;
};

// A menu item. Its command id comes from the application's command table (the
// framework must be started); the click event is called when the id is dispatched.
class TMenuItem : public TComponent {
public:
    explicit TMenuItem(const std::string& caption = std::string());
    ~TMenuItem() override;
    TMenuItem(const TMenuItem&) = delete;
    TMenuItem& operator=(const TMenuItem&) = delete;

    void Insert(int index, TMenuItem* item);
    void Add(TMenuItem* item) { Insert(m_items.size(), item); }
    // The Qt menu, made and filled on first use: a menu bar for the root of a main
    // menu, a menu otherwise.
    QWidget* Handle();
    void Fill();
    int IndexOf(const TMenuItem* item) const { return m_items.index_of(item); }
    int Count() const { return m_items.size(); }
    TMenuItem* Item(int i) const { return m_items.at(i); }
    TMenuItem* Parent() const { return m_parent; }

    void SetEnabled(bool enabled);
    void SetChecked(bool checked);
    void SetCaption(const std::string& caption) { m_caption = caption; }
    void SetVisible(bool visible) { m_visible = visible; }
    bool Enabled() const { return m_enabled; }
    bool Checked() const { return m_checked; }
    const std::string& Caption() const { return m_caption; }
    void SetPopup(bool popup) { m_popup = popup; }

    std::function<void(TMenuItem*)> on_click;
    void click()
    {
        if (on_click)
            on_click(this);
    }
    int command_id() const { return m_command; }
    void set_command_id(int id) { m_command = id; }
    // The application that gave the id is gone.
    void forget_command() { m_registered = false; }

private:
    QAction* action_of(const TMenuItem* child) const;

    std::string m_caption;
    bool m_checked = false;
    bool m_visible = true;
    bool m_enabled = true;
    ptrvector<TMenuItem> m_items; // owned
    TMenuItem* m_parent = nullptr;
    QPointer<QWidget> m_handle;
    bool m_popup = false;
    int m_command = -1;
    bool m_registered = false;
};

class TMenu {
public:
    TMenu();
    virtual ~TMenu() = default;
    TMenuItem* Root() const { return m_root.get(); }
    QWidget* Handle() { return m_root->Handle(); }
    TCustomForm* Form() const { return m_form; }
    void SetForm(TCustomForm* f) { m_form = f; }

protected:
    std::unique_ptr<TMenuItem> m_root;
    TCustomForm* m_form = nullptr;
};

class TPopupMenu : public TMenu {
public:
    TPopupMenu();
    virtual void BeforePopup() {}
    // Shows the menu at a screen position and returns at once.
    void Popup(int x, int y);
};

class TMainMenu : public TMenu {};

} // namespace zk
