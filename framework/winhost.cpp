#include "framework/winhost.h"

#include <QEvent>
#include <QMouseEvent>

#include "framework/application.h"
#include "framework/control.h"

QWinHost::QWinHost(zk::TControl* control, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_control(control)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
}

QWinHost::~QWinHost()
{
    if (m_hosted) {
        m_hosted->removeEventFilter(this);
        if (m_own_window) {
            QWidget* w = m_hosted;
            m_hosted = nullptr;
            // The control forgets its window as the window goes.
            delete w;
        }
    }
}

zk::control_window* QWinHost::create_hosted_window(QWidget* parent)
{
    if (!m_control)
        return nullptr;
    zk::control_window* w = m_control->CreateHandleIn(parent);
    m_hosted = w;
    return w;
}

void QWinHost::fix_parent()
{
    if (!m_hosted)
        return;
    if (m_hosted->parentWidget() != this)
        m_hosted->setParent(this);
}

bool QWinHost::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::Polish:
        if (!m_hosted && !m_own_window) {
            // Making the window runs the control's own operations (AfterCreateWindow,
            // OnResize): an exception from them is reported like any event's, and the
            // window that exists by then is hosted all the same.
            try {
                create_hosted_window(this);
            } catch (...) {
                zk::report_event_error();
            }
            if (!m_hosted && m_control && m_control->HasHandle())
                m_hosted = m_control->window();
        }
        fix_parent();
        m_own_window = m_own_window || m_hosted != nullptr;
        if (m_hosted && !m_hooked && m_hosted->parentWidget() == this) {
            m_hosted->installEventFilter(this);
            m_hooked = true;
        }
        break;
    case QEvent::WindowBlocked:
        if (m_hosted)
            m_hosted->setEnabled(false);
        break;
    case QEvent::WindowUnblocked:
        if (m_hosted)
            m_hosted->setEnabled(true);
        break;
    default: break;
    }
    return QWidget::event(e);
}

void QWinHost::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    if (m_hosted) {
        m_hosted->setGeometry(0, 0, width(), height());
        m_hosted->show();
    }
}

void QWinHost::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    if (m_hosted)
        m_hosted->setGeometry(0, 0, width(), height());
}

void QWinHost::focusInEvent(QFocusEvent* e)
{
    QWidget::focusInEvent(e);
    if (m_hosted)
        m_hosted->setFocus(e->reason());
}

// A left press on the hosted window gives the host the Qt focus when its policy
// takes focus on click; the press itself still reaches the control.
bool QWinHost::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == m_hosted && e->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() == Qt::LeftButton && !m_hosted->hasFocus() && (focusPolicy() & Qt::ClickFocus))
            setFocus(Qt::MouseFocusReason);
    }
    return QWidget::eventFilter(watched, e);
}
