/*
 * Turns Qt widget events into the framework's TControl callbacks. Each TControl owns at most one
 * control_window, a QWidget that shows an off-screen buffer. paintEvent lets the control draw the
 * invalid part of the buffer through its canvas, then copies the exposed region to the screen. The
 * other handlers go through guarded, which shows the error box when a callback throws and
 * otherwise releases any painter the callback took, provided the window and control survived. An
 * application-wide filter feeds key_state from every key event and forwards tablet proximity and
 * application activation to each live window.
 */
#include "framework/control.h"

#include <QCloseEvent>
#include <QApplication>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QTabletEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "base/tablet_base.h"
#include "framework/application.h"
#include "framework/canvas.h"
#include "platform/clock.h"

namespace zk {

bool g_pen_in_proximity = false;

namespace {
// The time of the latest mouse or tablet event, taken from now_ms().
uint32_t g_message_time = 0;
} // namespace

uint32_t message_time() { return g_message_time; }
void set_message_time(uint32_t t) { g_message_time = t; }

namespace {
// The keypad's digits and operators, which Qt reports as the main keys' codes
// with the keypad modifier.
int keypad_vk(int k)
{
    // Keypad 7 gives vk_numpad0 + 7.
    if (k >= Qt::Key_0 && k <= Qt::Key_9)
        return vk_numpad0 + (k - Qt::Key_0);
    switch (k) {
    case Qt::Key_Asterisk: return vk_multiply;
    case Qt::Key_Plus: return vk_add;
    case Qt::Key_Comma: return vk_separator;
    case Qt::Key_Minus: return vk_subtract;
    case Qt::Key_Period: return vk_decimal;
    case Qt::Key_Slash: return vk_divide;
    default: return 0;
    }
}
} // namespace

int vk_from_qt_key(int k, Qt::KeyboardModifiers modifiers)
{
    // The keypad table is tried only with the keypad modifier. Keys it lacks, such as Enter, fall
    // through to the main mapping.
    if (modifiers & Qt::KeypadModifier)
        if (const int vk = keypad_vk(k))
            return vk;
    // Letters map to upper-case ASCII codes whatever the Shift state.
    if (k >= Qt::Key_A && k <= Qt::Key_Z)
        return 'A' + (k - Qt::Key_A);
    if (k >= Qt::Key_0 && k <= Qt::Key_9)
        return '0' + (k - Qt::Key_0);
    // F1 is 0x70 and each further key adds one: F3 gives 0x72.
    if (k >= Qt::Key_F1 && k <= Qt::Key_F24)
        return 0x70 + (k - Qt::Key_F1);
    switch (k) {
    case Qt::Key_Backspace: return vk_back;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return vk_tab;
    case Qt::Key_Return:
    case Qt::Key_Enter: return vk_return;
    case Qt::Key_Shift: return vk_shift;
    case Qt::Key_Control: return vk_control;
    case Qt::Key_Alt: return vk_menu;
    case Qt::Key_Escape: return vk_escape;
    case Qt::Key_Henkan: return vk_convert;
    case Qt::Key_Muhenkan: return vk_nonconvert;
    case Qt::Key_Space: return vk_space;
    case Qt::Key_Left: return vk_left;
    case Qt::Key_Up: return vk_up;
    case Qt::Key_Right: return vk_right;
    case Qt::Key_Down: return vk_down;
    case Qt::Key_Delete: return vk_delete;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_End: return 0x23;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_Insert: return 0x2D;
    default: return 0;
    }
}

// ---------------------------------------------------------------- key state

namespace {

key_state::key tracked_key(int vk)
{
    // Only Space and the two conversion keys are tracked one by one; every other key is reported
    // as other.
    switch (vk) {
    case vk_space: return key_state::space;
    case vk_nonconvert: return key_state::no_convert;
    case vk_convert: return key_state::convert;
    default: return key_state::other;
    }
}

// Modifier flags come from the event: Qt reports the modifiers held after the event.
void key_state_down(int vk, Qt::KeyboardModifiers m)
{
    key_state::current().on_key_down(tracked_key(vk), m & Qt::ShiftModifier, m & Qt::ControlModifier,
                                     m & Qt::AltModifier);
}

void key_state_up(int vk, Qt::KeyboardModifiers m)
{
    key_state::current().on_key_up(tracked_key(vk), m & Qt::ShiftModifier, m & Qt::ControlModifier,
                                   m & Qt::AltModifier);
}

// Keys whose release may never reach the window once it lost the focus.
void key_state_clear_held()
{
    // Shift, Ctrl and Alt are not cleared here, because held_keys reads them fresh on each call.
    key_state& ks = key_state::current();
    ks.space_key = false;
    ks.no_convert_key = false;
    ks.convert_key = false;
}

unsigned mouse_keys(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods)
{
    // Each held button adds its mk_ bit, as do Shift and Ctrl; Alt has no bit.
    unsigned k = 0;
    if (buttons & Qt::LeftButton)
        k |= mk_lbutton;
    if (buttons & Qt::RightButton)
        k |= mk_rbutton;
    if (buttons & Qt::MiddleButton)
        k |= mk_mbutton;
    if (mods & Qt::ShiftModifier)
        k |= mk_shift;
    if (mods & Qt::ControlModifier)
        k |= mk_control;
    return k;
}

QPoint client_point(const QMouseEvent* e, double ratio)
{
    // The position is scaled, then floored. At ratio 1.5, (10.4, 3) becomes (15, 4).
    const QPointF p = e->position() * ratio;
    return QPoint(int(std::floor(p.x())), int(std::floor(p.y())));
}

// A widget that takes typed text (line edits, text editors, spin boxes, editable
// drop-downs): Qt enables the input method exactly on those.
bool takes_typed_text(const QWidget* w) { return w && w->testAttribute(Qt::WA_InputMethodEnabled); }

std::vector<control_window*>& live_windows()
{
    // Windows add themselves in their constructor and remove themselves in their destructor.
    static std::vector<control_window*> v;
    return v;
}

// Application-wide events. Every key press and release of the application, to
// whichever object it goes, feeds the key-state record: the framework's own
// windows never take the focus, so their key events alone would leave Space and
// the conversion keys stale. Pen proximity and activation of the application come
// to the application object; each live framework window hears them.
class app_event_filter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
            // A key event reaches several receivers (window, focus widget, its
            // parents); the record's updates are idempotent.
            auto* k = static_cast<QKeyEvent*>(e);
            // Auto-repeats are skipped, so a held key counts as one press and one release.
            if (!k->isAutoRepeat()) {
                const int vk = vk_from_qt_key(k->key(), k->modifiers());
                if (e->type() == QEvent::KeyPress)
                    key_state_down(vk, k->modifiers());
                else
                    key_state_up(vk, k->modifiers());
            }
            // Key events are never consumed; they go on to their receivers.
            return false;
        }
        // Other events count only when they are sent to the application object itself.
        if (watched != QCoreApplication::instance())
            return false;
        switch (e->type()) {
        case QEvent::TabletEnterProximity:
        case QEvent::TabletLeaveProximity: {
            const bool entering = e->type() == QEvent::TabletEnterProximity;
            for (control_window* w : snapshot())
                w->deliver_proximity(entering);
            break;
        }
        case QEvent::ApplicationActivate:
        case QEvent::ApplicationDeactivate: {
            const bool active = e->type() == QEvent::ApplicationActivate;
            // On deactivation, the Space and conversion flags are cleared before the windows hear
            // of it.
            if (!active)
                key_state_clear_held();
            for (control_window* w : snapshot())
                w->deliver_activate_app(active);
            break;
        }
        default: break;
        }
        return false;
    }

private:
    // A handler may destroy windows; deliver only to those still alive.
    static std::vector<QPointer<control_window>> snapshot()
    {
        std::vector<QPointer<control_window>> v;
        for (control_window* w : live_windows())
            v.emplace_back(w);
        return v;
    }
};

} // namespace

void install_app_filter()
{
    // The static QPointer makes a second call a no-op. The filter is a child of the application,
    // so when it dies with it the pointer nulls and a later application gets a new filter.
    static QPointer<app_event_filter> filter;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || filter)
        return;
    filter = new app_event_filter;
    filter->setParent(app);
    app->installEventFilter(filter);
}

namespace {
modifier_query_fn g_modifier_query;
} // namespace

void set_modifier_query(modifier_query_fn query) { g_modifier_query = std::move(query); }

const key_state& held_keys()
{
    key_state& ks = key_state::current();
    Qt::KeyboardModifiers m = Qt::NoModifier;
    // A query installed by set_modifier_query wins. Otherwise Qt is asked for the live modifiers,
    // but only under a GUI application; with neither, all three flags read false.
    if (g_modifier_query)
        m = g_modifier_query();
    else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        m = QGuiApplication::queryKeyboardModifiers();
    ks.shift = m.testFlag(Qt::ShiftModifier);
    ks.ctrl = m.testFlag(Qt::ControlModifier);
    ks.alt = m.testFlag(Qt::AltModifier);
    return ks;
}

// ---------------------------------------------------------------- control_window

control_window::control_window(TControl* control, QWidget* parent) : QWidget(parent), m_control(control)
{
    // The widget paints every pixel from its buffer, so Qt fills no background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Tracking delivers moves and tablet events without a pressed button, which is what lets
    // OnHover run.
    setMouseTracking(true);
    setTabletTracking(true);
    // The window takes no focus by itself; take_keyboard and focus-on-click give it focus
    // explicitly.
    setFocusPolicy(Qt::NoFocus);
    live_windows().push_back(this);
    install_app_filter();
}

control_window::~control_window()
{
    auto& v = live_windows();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    // The owner's on-demand painter draws into this window's buffer, so it is ended before the
    // window goes, and then the control is told.
    if (m_control) {
        if (m_control->Canvas()->HasDC())
            m_control->Canvas()->ReleaseDC();
        m_control->window_destroyed();
    }
}

const std::vector<control_window*>& control_window::all() { return live_windows(); }

template <class F>
void control_window::guarded(F&& f)
{
    // The control is read before the call. Afterwards it is dereferenced only if this window still
    // exists and still serves that same pointer.
    TControl* c = m_control;
    if (!c)
        return;
    QPointer<control_window> self(this);
    try {
        f(*c);
    } catch (...) {
        // The exception is swallowed: the error box is shown and the event ends there.
        report_event_error();
        return;
    }
    // The handler may have destroyed the control or this window.
    if (self && m_control == c && c->Canvas()->HasDC())
        c->Canvas()->ReleaseDC();
}

template <class F>
void control_window::guarded_mouse(const QMouseEvent* e, F&& f)
{
    guarded([&](TControl& c) {
        // With mouse input off, the event is ignored and the message time stays unchanged.
        if (!c.m_mouse_enabled)
            return;
        set_message_time(now_ms());
        const QPoint p = client_point(e, c.PixelRatio());
        f(c, p.x(), p.y(), mouse_keys(e->buttons(), e->modifiers()));
    });
}

void control_window::take_keyboard(bool pressed)
{
    // Focus is taken only by an enabled, keyboard-taking, mouse-enabled window that lacks it.
    if (!m_control || !m_control->m_takes_keyboard || !m_control->m_mouse_enabled || hasFocus() || !isEnabled())
        return;
    // A hover or enter (pressed false) takes focus only in the active window, with no popup open
    // and no text widget holding focus, so moving over the control does not take typing away from
    // an edit box.
    if (!pressed &&
        (!isActiveWindow() || QApplication::activePopupWidget() || takes_typed_text(QApplication::focusWidget())))
        return;
    setFocus(Qt::MouseFocusReason);
}

void control_window::invalidate_all()
{
    // Marks the whole window for the control to redraw at the next paint event.
    m_invalid = QRegion(rect());
    update();
}

void control_window::ensure_buffer()
{
    QSize size = this->size();
    // A device-pixel control's buffer is sized in device pixels: a 100×50 window at ratio 2 gets a
    // 200×100 buffer, and never less than 1×1.
    if (m_control && m_control->DevicePixels())
        size = QSize(qRound(size.width() * m_control->PixelRatio()), qRound(size.height() * m_control->PixelRatio()));
    size = size.expandedTo(QSize(1, 1));
    if (size == m_buffer.size())
        return;
    // A painter still open on the old buffer is finished first; while the control
    // paints, the buffer stays (the resize brings another paint event).
    if (m_control && m_control->Canvas()->HasDC()) {
        if (m_control->Canvas()->HoldsPaintDC())
            return;
        m_control->Canvas()->ReleaseDC();
    }
    QImage next(size, QImage::Format_RGB32);
    next.fill(Qt::white);
    // The old pixels go to the top left of the new buffer and the rest is white. The whole window
    // is marked invalid so the control redraws it.
    if (!m_buffer.isNull()) {
        QPainter p(&next);
        p.drawImage(0, 0, m_buffer);
    }
    m_buffer = next;
    m_invalid = QRegion(rect());
}

double control_window::buffer_ratio() const
{
    return m_control && m_control->DevicePixels() ? m_control->PixelRatio() : 1.0;
}

bool control_window::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::Show: invalidate_all(); break;
    case QEvent::ScreenChangeInternal:
        // Another screen may have another ratio: a device-pixel control resizes.
        guarded([&](TControl& c) {
            // Only a real change of device size resizes the buffer and calls OnResize, with the
            // unchanged logical size.
            if (c.DevicePixels() && c.update_device_size()) {
                ensure_buffer();
                c.OnResize(c.m_width, c.m_height);
                invalidate_all();
            }
        });
        break;
    case QEvent::CursorChange:
    default: break;
    }
    return QWidget::event(e);
}

void control_window::paintEvent(QPaintEvent* e)
{
    ensure_buffer();
    // Only the part that is both invalid and exposed goes to the control; exposed but valid parts
    // are copied from the buffer as they are.
    const QRegion todo = m_invalid.intersected(e->region());
    if (!todo.isEmpty() && m_control) {
        m_invalid -= todo;
        TControl* c = m_control;
        TCanvas* canvas = c->Canvas();
        // An on-demand painter still open on the buffer is ended, so the paint painter is the only
        // one.
        if (canvas->HasDC())
            canvas->ReleaseDC();
        QPainter bp(&m_buffer);
        const double k = buffer_ratio();
        // The region is in logical pixels, so for a device-pixel buffer it is scaled: a 10×10
        // region at ratio 2 clips 20×20 of the buffer.
        bp.setClipRegion(k == 1.0 ? todo : QTransform::fromScale(k, k).map(todo));
        canvas->set_paint_dc(&bp);
        QPointer<control_window> self(this);
        try {
            c->WmPaint();
        } catch (...) {
            // The paint painter is removed (only while the control still uses this window) and
            // ended before the box is shown.
            if (self && m_control == c)
                canvas->set_paint_dc(nullptr);
            bp.end();
            report_event_error();
            return;
        }
        // The control's painting destroyed this window, so nothing is copied.
        if (!self)
            return;
        if (m_control == c)
            canvas->set_paint_dc(nullptr);
    }
    QPainter wp(this);
    const double k = buffer_ratio();
    for (const QRect& r : e->region()) {
        // With a ratio, each exposed logical rectangle is drawn from the matching device-pixel
        // rectangle of the buffer.
        if (k == 1.0)
            wp.drawImage(r.topLeft(), m_buffer, r);
        else
            wp.drawImage(QRectF(r), m_buffer, QRectF(r.x() * k, r.y() * k, r.width() * k, r.height() * k));
    }
}

void control_window::resizeEvent(QResizeEvent* e)
{
    ensure_buffer();
    guarded([&](TControl& c) {
        const int w = e->size().width(), h = e->size().height();
        // OnResize runs when either the logical or the device size changed, so a new ratio with
        // the same logical size still reaches the control.
        const bool logical = w != c.m_width || h != c.m_height;
        c.m_width = w;
        c.m_height = h;
        const bool device = c.update_device_size();
        if (logical || device)
            c.OnResize(w, h);
    });
}

void control_window::moveEvent(QMoveEvent*)
{
    guarded([&](TControl& c) {
        const QPoint p = pos();
        // Only a real change of position calls OnMove.
        if (p.x() != c.m_x || p.y() != c.m_y) {
            c.m_x = p.x();
            c.m_y = p.y();
            c.OnMove();
        }
    });
}

void control_window::mousePressEvent(QMouseEvent* e)
{
    take_keyboard(true);
    guarded_mouse(e, [&](TControl& c, int x, int y, unsigned keys) {
        if (e->button() == Qt::LeftButton) {
            // Focus on click is a per-control option, separate from the take_keyboard call made
            // before the handler.
            if (c.m_focus_on_click)
                setFocus(Qt::MouseFocusReason);
            // The flag is set before the handler, so later moves are routed to OnLeftDrag.
            c.m_left_down = true;
            c.OnLeftDown(x, y, keys);
        } else if (e->button() == Qt::RightButton) {
            c.m_right_down = true;
            c.OnRightDown(x, y, keys);
        }
    });
}

void control_window::mouseReleaseEvent(QMouseEvent* e)
{
    guarded_mouse(e, [&](TControl& c, int x, int y, unsigned keys) {
        if (e->button() == Qt::LeftButton) {
            c.m_left_down = false; // cleared first: a throwing handler leaves no stuck drag
            c.OnLeftUp(x, y, keys);
        } else if (e->button() == Qt::RightButton) {
            c.m_right_down = false;
            c.OnRightUp(x, y, keys);
        }
    });
}

void control_window::mouseDoubleClickEvent(QMouseEvent* e)
{
    take_keyboard(true);
    guarded_mouse(e, [&](TControl& c, int x, int y, unsigned keys) {
        if (e->button() == Qt::LeftButton) {
            c.m_left_down = true;
            // A left double click starts a drag like a press but calls OnDoubleClick; a right
            // double click is handled as another right press.
            c.OnDoubleClick(x, y, keys);
        } else if (e->button() == Qt::RightButton) {
            c.m_right_down = true;
            c.OnRightDown(x, y, keys);
        }
    });
}

void control_window::mouseMoveEvent(QMouseEvent* e)
{
    take_keyboard(false);
    guarded_mouse(e, [&](TControl& c, int x, int y, unsigned keys) { c.OnMouseMove(x, y, keys); });
}

void control_window::enterEvent(QEnterEvent* e)
{
    take_keyboard(false);
    QWidget::enterEvent(e);
}

// Wheel events are accepted and dropped, so they do not reach the parent widgets.
void control_window::wheelEvent(QWheelEvent* e) { e->accept(); }

void control_window::keyPressEvent(QKeyEvent* e)
{
    guarded([&](TControl& c) {
        const int vk = vk_from_qt_key(e->key(), e->modifiers());
        c.OnKeyDown(vk);
        const QString text = e->text();
        // Printable characters plus carriage return, backspace and tab each become one OnChar
        // call; other control characters are dropped.
        for (QChar ch : text)
            if (ch.unicode() >= 0x20 || ch == QChar('\r') || ch == QChar('\b') || ch == QChar('\t'))
                c.OnChar(ch.unicode() & 0xFF);
    });
    pass_key_on(e);
}

void control_window::pass_key_on(QKeyEvent* e)
{
    // A keyboard-taking control leaves the event unaccepted, so Qt also hands it to the parent
    // widgets.
    if (m_control && m_control->m_takes_keyboard)
        e->ignore();
}

void control_window::keyReleaseEvent(QKeyEvent* e)
{
    // Auto-repeat releases skip OnKeyUp but still go on to the parents.
    if (!e->isAutoRepeat())
        guarded([&](TControl& c) {
            const int vk = vk_from_qt_key(e->key(), e->modifiers());
            c.OnKeyUp(vk);
        });
    pass_key_on(e);
}

void control_window::focusInEvent(QFocusEvent*)
{
    guarded([&](TControl& c) { c.OnSetFocus(nullptr); });
}

void control_window::focusOutEvent(QFocusEvent*)
{
    guarded([&](TControl& c) { c.OnKillFocus(QApplication::focusWidget()); });
}

void control_window::closeEvent(QCloseEvent* e)
{
    // The close is refused unless HandleClose sets accept, which includes the case where it
    // throws.
    bool accept = false;
    guarded([&](TControl& c) { c.HandleClose(accept); });
    if (accept)
        e->accept();
    else
        e->ignore();
}

void control_window::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::ActivationChange) {
        const bool active = isActiveWindow();
        guarded([&](TControl& c) { c.OnActivate(active); });
    }
    QWidget::changeEvent(e);
}

void control_window::tabletEvent(QTabletEvent* e)
{
    // The packet goes to the tablet context opened on this window; the event is left
    // unaccepted so that Qt also delivers the mouse event made from it.
    set_message_time(now_ms());
    tablet_raw_packet raw = tablet_packet_from_event(*e);
    // Tablet coordinates are scaled like mouse ones, so the packet is in buffer pixels.
    if (const double k = buffer_ratio(); k != 1.0) {
        raw.x *= k;
        raw.y *= k;
    }
    tablet_post_packet(this, raw);
    guarded([&](TControl& c) { c.OnTabletPacket(); });
    e->ignore();
}

void control_window::deliver_proximity(bool entering)
{
    guarded([&](TControl& c) {
        // Enters and leaves are counted, so the pen stays near until each enter has its leave. The
        // global flag takes the value of the last window to hear the event.
        c.m_proximity += entering ? 1 : -1;
        c.m_pen_in_proximity = c.m_proximity != 0;
        g_pen_in_proximity = c.m_pen_in_proximity;
        c.OnProximity(entering ? 1 : 0);
    });
}

void control_window::deliver_activate_app(bool active)
{
    guarded([&](TControl& c) {
        // Deactivation resets the count to zero, so a leave that was missed cannot keep the pen
        // near.
        if (!active)
            c.m_proximity = 0;
        if (g_app)
            g_app->set_active(active);
        c.OnActivateApp(active);
    });
}

// ---------------------------------------------------------------- TControl

TControl::TControl() : m_canvas(std::make_unique<TCanvas>(this)) {}

TControl::~TControl()
{
    // Children are orphaned, not deleted; they go on living with no parent.
    for (TControl* child : m_children)
        child->m_parent = nullptr;
    m_children.resize(0);
    if (m_parent) {
        m_parent->m_children.remove(this);
        m_parent = nullptr;
    }
    // The window goes once the event being handled is over; a host that holds it
    // only keeps a guarded pointer.
    DestroyWindow();
}

void TControl::WmPaint()
{
    // With no painter held, Paint runs without the save, font and restore steps.
    QPainter* p = m_canvas->DC();
    if (!p) {
        Paint();
        return;
    }
    p->save();
    p->setFont(default_font());
    // The painter's state is restored on both paths, so a throwing Paint leaves no changes on it
    // when paintEvent reports the error.
    try {
        Paint();
    } catch (...) {
        p->restore();
        throw;
    }
    p->restore();
}

void TControl::OnActivateApp(bool active) { call_activation_hook(active); }

void TControl::OnMouseMove(int x, int y, unsigned keys)
{
    // Left drag takes precedence over right drag, and OnHover runs only when neither button is
    // held.
    if (m_left_down)
        OnLeftDrag(x, y, keys);
    else if (m_right_down)
        OnRightDrag(x, y, keys);
    else
        OnHover(x, y, keys);
}

std::string TControl::GetText() const
{
    // A top-level window's title is the live text; child windows and controls without a window
    // give the stored caption.
    if (m_window && m_window->isWindow())
        return m_window->windowTitle().toStdString();
    return m_caption;
}

std::string TControl::GetCaption() { return GetText(); }

void TControl::CreateWnd()
{
    // The window is created once; a later call does nothing.
    if (m_window)
        return;
    QWidget* parent_window = nullptr;
    if (m_parent)
        parent_window = m_parent->GetHandle();
    else if (m_foreign_parent)
        parent_window = m_foreign_parent;
    auto* w = new control_window(this, parent_window);
    m_window = w;
    // A control with no parent window becomes a top-level window, or a tool window when it is a
    // popup or tool window, titled with its caption.
    if (!parent_window) {
        Qt::WindowFlags flags = Qt::Window;
        if (IsPopup() || IsToolWindow())
            flags = Qt::Tool;
        w->setWindowFlags(flags);
        w->setWindowTitle(QString::fromStdString(m_caption));
    }
    w->setGeometry(m_x, m_y, m_width, m_height);
    w->setEnabled(true);
    if (m_cursor)
        w->setCursor(*m_cursor);
    if (m_visible)
        w->show();
    update_device_size();
    AfterCreateWindow();
    // The first OnResize goes only to the window just made, since AfterCreateWindow may have
    // destroyed or replaced it.
    if (m_window == w)
        OnResize(m_width, m_height);
}

void TControl::CreateHandle()
{
    CreateWnd();
    const ptrvector<TControl> children = m_children; // a child's creation may change the list
    for (TControl* c : children)
        c->CreateHandle();
}

control_window* TControl::GetHandle()
{
    if (!m_window)
        CreateHandle();
    return m_window;
}

control_window* TControl::CreateHandleIn(QWidget* foreign_parent)
{
    if (!m_window) {
        m_foreign_parent = foreign_parent;
        CreateHandle();
    }
    return m_window;
}

void TControl::DestroyWindow()
{
    if (!m_window)
        return;
    // The painter on the window's buffer is ended before the window is detached, hidden and left
    // for the event loop to delete.
    if (m_canvas->HasDC())
        m_canvas->ReleaseDC();
    control_window* w = m_window;
    w->detach();
    m_window = nullptr;
    w->hide();
    w->deleteLater();
}

void TControl::InvalidateClient()
{
    if (m_window)
        m_window->invalidate_all();
}

QPoint TControl::ClientOrigin() const
{
    if (!m_window)
        return QPoint(0, 0);
    const QPoint p = m_window->mapToGlobal(QPoint(0, 0));
    const double k = PixelRatio();
    // The screen position is scaled to device pixels: (100, 50) at ratio 1.5 gives (150, 75).
    return k == 1.0 ? p : QPoint(qRound(p.x() * k), qRound(p.y() * k));
}

// Only a device-pixel control that has a window sees a ratio other than 1.
double TControl::PixelRatio() const { return m_device_pixels && m_window ? m_window->devicePixelRatioF() : 1.0; }

bool TControl::update_device_size()
{
    const double k = PixelRatio();
    // Negative sizes count as zero. At ratio 1.5, 101×50 gives 152×75, since 151.5 rounds up.
    const QSize size(qRound(std::max(m_width, 0) * k), qRound(std::max(m_height, 0) * k));
    if (size == m_device_size)
        return false;
    m_device_size = size;
    return true;
}

void TControl::AddChild(TControl* c) { m_children.push_back(c); }

void TControl::RemoveChild(TControl* c)
{
    c->DestroyWindow();
    m_children.remove(c);
}

void TControl::SetParent(TControl* parent)
{
    // Setting the current parent, or the control itself, does nothing.
    if (parent == m_parent || parent == this)
        return;
    // Leaving the old parent destroys the window. A new one is made under the new parent only if
    // that parent already has a window.
    if (m_parent)
        m_parent->RemoveChild(this);
    m_parent = parent;
    if (parent) {
        parent->AddChild(this);
        if (parent->HasHandle())
            CreateHandle();
    }
}

void TControl::SetVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    if (m_window)
        m_window->setVisible(visible);
}

void TControl::SetBounds(int x, int y, int width, int height)
{
    // Unchanged bounds call nothing; a move alone updates the window without OnResize.
    if (x == m_x && y == m_y && width == m_width && height == m_height)
        return;
    const bool resized = width != m_width || height != m_height;
    m_x = x;
    m_y = y;
    m_width = width;
    m_height = height;
    // The window gets sizes clamped at zero, while the stored width and height keep the values as
    // given.
    if (m_window)
        m_window->setGeometry(x, y, std::max(width, 0), std::max(height, 0));
    update_device_size();
    if (resized)
        OnResize(m_width, m_height);
}

void TControl::SetFocus()
{
    if (m_window)
        m_window->setFocus(Qt::OtherFocusReason);
}

bool TControl::Focused() const { return m_window && m_window->hasFocus(); }

void TControl::BringToFront()
{
    if (m_window)
        m_window->raise();
    InvalidateClient();
}

void TControl::SetEnabled(bool enabled)
{
    m_enabled = enabled;
    // Only the flag changes and the control is redrawn; the window itself stays enabled.
    InvalidateClient();
}

void TControl::SetCaption(const std::string& caption)
{
    // The comparison is against GetText, so for a top-level window its live title counts.
    if (caption == GetText())
        return;
    m_caption = caption;
    if (m_window)
        m_window->setWindowTitle(QString::fromStdString(caption));
}

void TControl::SetCursor(const QCursor& cursor)
{
    // The cursor is stored so that a window created later also gets it.
    m_cursor = std::make_unique<QCursor>(cursor);
    if (m_window)
        m_window->setCursor(cursor);
}

void TControl::HandleClose(bool& accept)
{
    bool ok = true;
    QueryClose(ok);
    // accept starts false. A refused QueryClose or a non-main window keeps the widget open; only a
    // main window whose OnCloseMainWindow agrees closes and quits the application.
    accept = false;
    if (!ok)
        return;
    if (m_main_window) {
        if (OnCloseMainWindow()) {
            accept = true;
            QCoreApplication::quit();
        }
    } else {
        OnClose();
    }
}

// ---------------------------------------------------------------- NControl

NControl::NControl(TControl* parent) { SetParent(parent); }

void NControl::Paint()
{
    // When no painter is held, one is borrowed for DoPaint and restored and released after it;
    // inside a paint event, the paint painter is used.
    c_canvas borrowed(Canvas());
    NCanvas facade(Canvas());
    DoPaint(facade);
}

} // namespace zk
