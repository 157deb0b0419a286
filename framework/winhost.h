#pragma once
// QWinHost: the Qt widget that carries the window of one framework control inside
// the Qt widget tree. When Qt polishes the widget the host creates the control's
// window as its child, keeps it covering its whole area, passes the keyboard focus
// to it, disables it while a modal Qt dialog blocks the window, and destroys it with
// itself. The control object is not owned; its owner deletes it after the host.
// Qt's own shortcut handling sees the keys typed into the hosted window, so Alt
// combinations and menu mnemonics work without forwarding.
#include <QPointer>
#include <QWidget>

#include "framework/control.h"

class QWinHost : public QWidget {
    Q_OBJECT
public:
    explicit QWinHost(zk::TControl* control, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~QWinHost() override;

    zk::TControl* control() const { return m_control; }
    zk::control_window* hosted_window() const { return static_cast<zk::control_window*>(m_hosted.data()); }

protected:
    // Makes the hosted window as a child of the given widget (none without a control).
    virtual zk::control_window* create_hosted_window(QWidget* parent);

    bool event(QEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void fix_parent();

    zk::TControl* m_control;
    // Held as a plain widget: events seen while the window is being destroyed must
    // not treat it as a control window any more.
    QPointer<QWidget> m_hosted;
    bool m_own_window = false;
    bool m_hooked = false;
};
