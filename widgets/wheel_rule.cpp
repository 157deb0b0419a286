#include "widgets/wheel_rule.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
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

class wheel_rule : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        const QEvent::Type type = e->type();
        if (type != QEvent::Wheel && type != QEvent::Polish && type != QEvent::FocusIn)
            return false;
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w || !is_wheel_value_control(w))
            return false;
        if (type == QEvent::FocusIn) {
            const auto reason = static_cast<QFocusEvent*>(e)->reason();
            w->setProperty(given_property, given_by_user(reason, w->property(given_property).toBool()));
            return false;
        }
        if (type == QEvent::Polish) {
            // WheelFocus is StrongFocus plus the wheel's bit: clicks and tabs still focus.
            if ((w->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
                w->setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        if (w->hasFocus() && w->property(given_property).toBool())
            return false;
        auto* wheel = static_cast<QWheelEvent*>(e);
        if (QAbstractScrollArea* area = scroll_area_of(w)) {
            QWidget* view = area->viewport();
            QWheelEvent moved(view->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(),
                              wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(),
                              wheel->phase(), wheel->inverted(), wheel->source(), wheel->pointingDevice());
            QCoreApplication::sendEvent(view, &moved);
            wheel->accept();
            return true;
        }
        // Delivered as ignored, the wheel goes on to the parent.
        wheel->ignore();
        return true;
    }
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
