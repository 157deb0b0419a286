#pragma once
// The native window framework: zk::TControl is an object bound to one native window
// that turns each input event of that window into a call of one virtual operation
// (left and right press, drag, release, hover, double click, resize, focus, keys,
// paint, tablet packets and proximity). zk::NControl is the owner-drawn control whose
// painting goes through the drawing facade zk::NCanvas.
//
// On this platform the "native window" is zk::control_window, a QWidget of our own
// (opaque paint, no system background) that holds a back buffer. Painting draws into
// the back buffer through the control's canvas and paintEvent shows it; drawing
// outside a paint event goes into the back buffer as well and is shown when the
// event that drew it ends (or when the canvas releases its painter).
//
// Every event handler catches every exception: the "error" box is shown through the
// replaceable message-box hook (framework/application.h) and the event is finished;
// no exception crosses Qt's event loop. The canvas painter taken while handling an
// event is released at the end of that event.
//
// Lifetime: the window keeps a pointer to its control. A control's destructor
// detaches the control from its window (no event reaches a destroyed control),
// from its parent and from its children, and deletes the window when no hosting
// widget took it over. A destroyed window tells its control, which forgets it.
//
// Mouse: the left press grabs the mouse until the release (Qt's implicit grab);
// plain moves are reported (mouse tracking is on). A right double click counts as
// a right press, a left double click calls OnDoubleClick (default: OnLeftDown).
// Keys: one application-wide event filter feeds the key-state record from every key
// press and release of the application (auto-repeat ignored); space and the two
// conversion keys are cleared when the application is deactivated. Alt, Shift and
// Ctrl are read from the keyboard when asked (held_keys).
// Keyboard focus: a window takes none by itself. A control that takes the keyboard
// (SetTakesKeyboard: the canvas views) gets it at a press of any button and when the
// pointer comes over it while the focus is on a control that takes no typed text
// (a drop-down, a check box, a button), so Space and the window's keys never go to
// the control last used while the pointer is over the canvas; a line edit keeps
// the focus until the press. Its key events go on to its parents after the
// control's own operations, so the window's key handlers see them too.
#include <QCursor>
#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ptrvector.h"
#include "base/types.h"

namespace zk {

class TControl;
class TCanvas;
class NCanvas;

// Key and button flags passed with mouse operations (the MK_ values).
enum : unsigned {
    mk_lbutton = 0x0001,
    mk_rbutton = 0x0002,
    mk_shift = 0x0004,
    mk_control = 0x0008,
    mk_mbutton = 0x0010,
};

// Virtual-key codes of the keys the framework names itself.
enum : int {
    vk_back = 0x08,
    vk_tab = 0x09,
    vk_return = 0x0D,
    vk_shift = 0x10,
    vk_control = 0x11,
    vk_menu = 0x12,
    vk_escape = 0x1B,
    vk_convert = 0x1C,
    vk_nonconvert = 0x1D,
    vk_space = 0x20,
    vk_left = 0x25,
    vk_up = 0x26,
    vk_right = 0x27,
    vk_down = 0x28,
    vk_delete = 0x2E,
    vk_numpad0 = 0x60, // to vk_numpad0 + 9 for keypad 9
    vk_multiply = 0x6A,
    vk_add = 0x6B,
    vk_separator = 0x6C,
    vk_subtract = 0x6D,
    vk_decimal = 0x6E,
    vk_divide = 0x6F,
};

// The virtual-key code of a Qt key (letters upper case, digits, function keys and the
// keys above); 0 for keys without one. With the keypad modifier the keypad's digits
// and operators have codes of their own (vk_numpad0 to vk_divide); its other keys
// (Enter, and the arrows and Home, End... with NumLock off) are the same keys as
// elsewhere.
int vk_from_qt_key(int qt_key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// True for the codes of the keypad's digits and operators.
inline bool is_keypad_vk(int vk) { return vk >= vk_numpad0 && vk <= vk_divide; }

// Installs the application-wide filter (key-state record, pen proximity,
// activation) once an application object exists; later calls do nothing.
void install_app_filter();

// The key-state record with Alt, Shift and Ctrl read from the keyboard now
// (QGuiApplication::queryKeyboardModifiers, or the query set for tests); Space
// and the conversion keys as the filter last saw them.
const key_state& held_keys();
// Tests replace the keyboard query; an empty function restores it.
using modifier_query_fn = std::function<Qt::KeyboardModifiers()>;
void set_modifier_query(modifier_query_fn query);

// True while the pen is within the tablet's range, as the last proximity event said.
extern bool g_pen_in_proximity;

// The time of the input event being handled, on the millisecond clock of
// platform/clock.h: every mouse and tablet event is stamped when it reaches its
// window, so comparisons with zk::now_ms() are on one clock. Tests set it.
uint32_t message_time();
void set_message_time(uint32_t t);

// The native window of a control.
class control_window : public QWidget {
public:
    control_window(TControl* control, QWidget* parent);
    ~control_window() override;

    TControl* control() const { return m_control; }
    void detach() { m_control = nullptr; }

    // The back buffer the canvas draws into (the widget's size).
    QImage& back_buffer() { return m_buffer; }
    // Makes the back buffer the widget's size (contents kept, new area white).
    void ensure_buffer();
    // Buffer pixels per logical pixel (the control's PixelRatio in device-pixel mode).
    double buffer_ratio() const;
    // Marks the whole client area for repainting by the control.
    void invalidate_all();
    // The area of the back buffer the control still has to paint.
    const QRegion& invalid_region() const { return m_invalid; }

    // Deliveries of the application-wide events (proximity, activation), also used
    // by tests. Each runs guarded like any other event.
    void deliver_proximity(bool entering);
    void deliver_activate_app(bool active);

    // Every live framework window, oldest first.
    static const std::vector<control_window*>& all();

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void tabletEvent(QTabletEvent* e) override;

private:
    template <class F>
    void guarded(F&& f);
    // guarded() for a mouse event: nothing while the control takes no mouse input;
    // f gets the control, the client position and the key flags.
    template <class F>
    void guarded_mouse(const QMouseEvent* e, F&& f);
    // For a control that takes the keyboard: the focus comes to this window at a
    // press, or from a control that takes no typed text when the pointer comes over.
    void take_keyboard(bool pressed);
    // A control that takes the keyboard lets its key events go on to its parents.
    void pass_key_on(QKeyEvent* e);

    TControl* m_control;
    QImage m_buffer;
    QRegion m_invalid;
};

class TObject {
public:
    virtual ~TObject() = default;
};

class TComponent : public TObject {
public:
    explicit TComponent(void* owner = nullptr) : m_owner(owner) {}

private:
    void* m_owner;
    intptr_t m_tag = 0;
};

class TControl : public TComponent {
public:
    TControl();
    ~TControl() override;
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    // --- virtual operations
    virtual void Reserved1() {}
    virtual void OnSetFocus(QWidget* lost) { (void)lost; }
    virtual void Paint() {}
    virtual bool OnCloseMainWindow() { return true; }
    virtual void WmPaint();
    virtual void QueryClose(bool& ok) { (void)ok; }
    virtual void OnClose() {}
    virtual void OnActivateApp(bool active);
    virtual void OnActivate(bool active) { (void)active; }
    virtual void OnCommand(int code, int id, QWidget* control) { (void)code, (void)id, (void)control; }
    virtual void OnInitMenuPopup(void* menu) { (void)menu; }
    virtual int OnRenderAllFormats() { return 0; }
    virtual int OnRenderFormat() { return 0; }
    virtual void Reserved14() {}
    virtual void OnResize(int width, int height) { (void)width, (void)height; }
    virtual void OnMove() {}
    virtual void OnTabletPacket() {}
    virtual void OnLeftDown(int x, int y, unsigned keys) { (void)x, (void)y, (void)keys; }
    virtual void OnLeftDrag(int x, int y, unsigned keys) { (void)x, (void)y, (void)keys; }
    virtual void OnLeftUp(int x, int y, unsigned keys) { (void)x, (void)y, (void)keys; }
    virtual void OnDoubleClick(int x, int y, unsigned keys) { OnLeftDown(x, y, keys); }
    virtual void OnRightDown(int x, int y, unsigned keys) { (void)x, (void)y, (void)keys; }
    virtual void OnRightDrag(int x, int y, unsigned keys) { (void)x, (void)y, (void)keys; }
    virtual void OnRightUp(int x, int y, unsigned keys) { (void)x, (void)y, (void)keys; }
    virtual void OnHover(int x, int y, unsigned keys) { (void)x, (void)y, (void)keys; }
    // Called with 1 when the pen enters the tablet's range and 0 when it leaves.
    virtual void OnProximity(int entering) { (void)entering; }
    virtual void OnMouseMove(int x, int y, unsigned keys);
    virtual void OnKeyDown(int vk) { (void)vk; }
    virtual void OnKeyUp(int vk) { (void)vk; }
    virtual void OnKillFocus(QWidget* gets) { (void)gets; }
    virtual void OnChar(int ch) { (void)ch; }
    virtual bool Reserved32() { return false; }
    virtual bool IsPopup() { return false; }
    virtual bool IsToolWindow() { return false; }
    virtual bool IsForm() { return false; }
    virtual void AfterCreateWindow() {}
    virtual int ClientHeight() { return m_device_pixels ? m_device_size.height() : m_height; }
    virtual int ClientWidth() { return m_device_pixels ? m_device_size.width() : m_width; }
    virtual TRect GetClientRect() { return TRect(0, 0, ClientWidth(), ClientHeight()); }
    virtual std::string GetCaption();
    virtual void Reserved43(int, int, int) {}

    // --- window
    // The window, created (with the children's) on first use.
    control_window* GetHandle();
    // Creates the window as a child of a widget that is no control (a host).
    control_window* CreateHandleIn(QWidget* foreign_parent);
    bool HasHandle() const { return m_window != nullptr; }
    control_window* window() const { return m_window; }

    void InvalidateClient();
    void Invalidate() { InvalidateClient(); }
    void invalidate_client_now() { InvalidateClient(); }

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Left() const { return m_x; }
    int Top() const { return m_y; }
    int Right() const { return m_x + m_width; }
    int Bottom() const { return m_y + m_height; }
    TRect BoundsRect() const { return TRect(m_x, m_y, m_x + m_width, m_y + m_height); }
    // Screen position of the client origin; (0, 0) while there is no window.
    QPoint ClientOrigin() const;

    // Device pixels (for the picture views): the client size, the mouse positions,
    // the back buffer, the canvas painter, the client origin and the tablet
    // packets posted by the window count device pixels (Qt's logical pixels times
    // the screen's ratio), so that one buffer pixel is one pixel of the screen.
    // Width(), Height() and SetBounds stay in Qt's logical pixels. Set it before
    // the window is made.
    void SetDevicePixels(bool on) { m_device_pixels = on; }
    bool DevicePixels() const { return m_device_pixels; }
    // Device pixels per logical pixel: the window's ratio in device-pixel mode,
    // else 1.
    double PixelRatio() const;

    void SetParent(TControl* parent);
    TControl* Parent() const { return m_parent; }
    const ptrvector<TControl>& Children() const { return m_children; }
    void SetVisible(bool visible);
    bool Visible() const { return m_visible; }
    void SetBounds(int x, int y, int width, int height);
    void SetBoundsIfChanged(int x, int y, int width, int height) { SetBounds(x, y, width, height); }
    void SetWidth(int width) { SetBounds(m_x, m_y, width, m_height); }
    void SetHeight(int height) { SetBounds(m_x, m_y, m_width, height); }
    void SetRight(int right) { SetBounds(m_x, m_y, right - m_x, m_height); }
    void SetClientSize(int width, int height) { SetBounds(m_x, m_y, width, height); }
    void SetFocus();
    bool Focused() const;
    void BringToFront();
    void SetEnabled(bool enabled);
    bool Enabled() const { return m_enabled; }
    // The text the window shows (a top-level window's title), else the caption.
    std::string GetText() const;
    void SetCaption(const std::string& caption);
    void SetCursor(const QCursor& cursor);
    // The window takes the keyboard focus at a press and from controls that take no
    // typed text when the pointer comes over it; key events go on to the parents
    // (see the top of this file). Off by default.
    void SetTakesKeyboard(bool on) { m_takes_keyboard = on; }
    bool TakesKeyboard() const { return m_takes_keyboard; }
    void SetMainWindow(bool main) { m_main_window = main; }
    bool IsMainWindow() const { return m_main_window; }

    TCanvas* Canvas() const { return m_canvas.get(); }

    // Proximity bookkeeping of this window.
    int ProximityCounter() const { return m_proximity; }
    bool PenInProximity() const { return m_pen_in_proximity; }
    bool LeftDown() const { return m_left_down; }
    bool RightDown() const { return m_right_down; }

private:
    friend class control_window;
    void CreateWnd();
    void CreateHandle();
    void AddChild(TControl* c);
    void RemoveChild(TControl* c);
    void DestroyWindow();
    void window_destroyed() { m_window = nullptr; }
    // Updates the device-pixel client size from the logical one; true when it changed.
    bool update_device_size();
    void HandleClose(bool& accept);

    std::unique_ptr<TCanvas> m_canvas;
    control_window* m_window = nullptr;
    int m_proximity = 0;
    bool m_pen_in_proximity = false;
    bool m_left_down = false;
    bool m_right_down = false;
    bool m_skip_erase = true;
    bool m_focus_on_click = false;
    bool m_mouse_enabled = true;
    bool m_main_window = false;
    bool m_visible = true;
    bool m_device_pixels = false;
    bool m_takes_keyboard = false;
    QSize m_device_size;
    uint32_t m_ex_style = 0;
    std::unique_ptr<QCursor> m_cursor;
    TControl* m_parent = nullptr;
    QPointer<QWidget> m_foreign_parent;
    ptrvector<TControl> m_children; // not owned
    std::string m_caption;
    bool m_enabled = true;
    int m_x = 0;
    int m_y = 0;
    int m_width = 100;
    int m_height = 20;
};

// The window of a control, creating it on demand; none for no control.
inline control_window* handle_of(TControl* c) { return c ? c->GetHandle() : nullptr; }

class NControl : public TControl {
public:
    explicit NControl(TControl* parent = nullptr);
    void Paint() override;
    virtual void DoPaint(NCanvas& canvas) { (void)canvas; }
};

} // namespace zk
