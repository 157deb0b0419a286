#include "widgets/wheel_rule.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>

#include "widgets/slider.h"

namespace {

// The nearest scroll area whose viewport holds the widget, or none.
QAbstractScrollArea* scroll_area_of(QWidget* w)
{
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(p->parentWidget());
        if (area && area->viewport() == p)
            return area;
        if (p->isWindow())
            break;
    }
    return nullptr;
}

// Set on a control while the user has given it the keyboard.
const char* const given_property = "zk_keyboard_given";

// Whether a focus that arrives for this reason was given by the user. A window
// coming to the front (or a closed popup) gives back the focus a control had, so
// it keeps what the control had before; a window's first focus is not the user's.
bool given_by_user(Qt::FocusReason reason, bool before)
{
    switch (reason) {
    case Qt::MouseFocusReason:
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason: return true;
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason: return before;
    default: return false;
    }
}

// Notches further apart than this start a new wheel gesture.
constexpr qint64 wheel_gesture_gap_ms = 500;

// When a wheel notch came, on both clocks the rule may measure a gesture by.
struct notch_time {
    ulong system = 0; // the window system's time, 0 where the event carries none
    qint64 seen = 0;  // when the rule saw it, on the rule's own clock
};

notch_time time_of(const QWheelEvent* e)
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return {e->timestamp(), clock.elapsed()};
}

// The time from one notch to the next, both measured on one clock: the window
// system's where both carry its time, else the rule's own. The two clocks start
// at unrelated moments, so a time of one never meets a time of the other.
qint64 time_between(const notch_time& from, const notch_time& to)
{
    if (from.system && to.system)
        return qint64(to.system) - qint64(from.system);
    return to.seen - from.seen;
}

class wheel_rule : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        const QEvent::Type type = e->type();
        if (type == QEvent::MouseButtonPress) {
            m_gesture_area = nullptr; // a click ends the gesture: the wheel after it is meant anew
            return false;
        }
        if (type != QEvent::Wheel && type != QEvent::Polish && type != QEvent::FocusIn)
            return false;
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w)
            return false;
        if (type == QEvent::Wheel)
            note_panel_scroll(w, static_cast<QWheelEvent*>(e));
        if (!is_wheel_value_control(w))
            return false;
        if (type == QEvent::FocusIn) {
            const auto reason = static_cast<QFocusEvent*>(e)->reason();
            const bool given = given_by_user(reason, w->property(given_property).toBool());
            w->setProperty(given_property, given);
            if (given && reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                m_gesture_area = nullptr; // given the keyboard now: the wheel is meant for it
            return false;
        }
        if (type == QEvent::Polish) {
            // WheelFocus is StrongFocus plus the wheel's bit: clicks and tabs still focus.
            if ((w->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
                w->setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        auto* wheel = static_cast<QWheelEvent*>(e);
        // A gesture that scrolls a panel goes on scrolling it: a control that
        // slid under the pointer on the way does not take the rest.
        QAbstractScrollArea* area = scrolling_area_around(w, wheel);
        if (!area) {
            if (w->hasFocus() && w->property(given_property).toBool())
                return false;
            area = scroll_area_of(w);
        }
        if (area) {
            QWidget* view = area->viewport();
            QWheelEvent moved(view->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(),
                              wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(),
                              wheel->phase(), wheel->inverted(), wheel->source(), wheel->pointingDevice());
            moved.setTimestamp(wheel->timestamp()); // the notch keeps its time: one clock for the gesture
            QCoreApplication::sendEvent(view, &moved);
            wheel->accept();
            return true;
        }
        // Delivered as ignored, the wheel goes on to the parent.
        wheel->ignore();
        return true;
    }

private:
    // A wheel event on the viewport of a scroll area scrolls the area: it
    // begins a gesture there or goes on with one.
    void note_panel_scroll(QWidget* w, const QWheelEvent* wheel)
    {
        auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget());
        if (!area || area->viewport() != w)
            return;
        m_gesture_area = area;
        m_gesture_last = time_of(wheel);
    }
    // The area whose scrolling gesture this wheel event goes on with, if the
    // control lies in it; none when the gesture ended (a pause, a new one).
    QAbstractScrollArea* scrolling_area_around(const QWidget* w, const QWheelEvent* wheel) const
    {
        if (!m_gesture_area || !m_gesture_area->viewport()->isAncestorOf(w))
            return nullptr;
        if (wheel->phase() == Qt::ScrollBegin)
            return nullptr;
        const qint64 since = time_between(m_gesture_last, time_of(wheel));
        return since >= 0 && since <= wheel_gesture_gap_ms ? m_gesture_area.data() : nullptr;
    }

    QPointer<QAbstractScrollArea> m_gesture_area; // the panel the last wheel gesture scrolled
    notch_time m_gesture_last;                    // when its last notch came
};

QPointer<wheel_rule> installed;

} // namespace

bool is_wheel_value_control(const QWidget* w)
{
    if (qobject_cast<const QScrollBar*>(w))
        return false;
    return qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QAbstractSlider*>(w) || qobject_cast<const CSlider*>(w);
}

void install_wheel_rule()
{
    if (installed || !qApp)
        return;
    installed = new wheel_rule(qApp);
    qApp->installEventFilter(installed);
}
