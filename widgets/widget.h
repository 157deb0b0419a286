#pragma once
// CWidget: the widget kit's base class. It turns Qt's mouse and resize events into
// a handful of plain virtual operations, so a hand-drawn control only overrides
// "the left button went down here", "dragged there", and so on.
//
// Exceptions thrown by the operations (a subclass's hook, say) never cross Qt's
// event loop: guard_event catches them and shows the "error" box through the
// framework's message-box hook.
//
// Only the left button drives the mouse operations; a press of any other button is
// swallowed without a call. Between a left press and the matching left release every
// move is a drag, otherwise a hover (the buttons held are not looked at). A
// widget disabled in the middle of a drag hears no release: the drag ends there.
#include <QWidget>

#include "framework/application.h"

// Runs an event's work, reporting any exception with the "error" box.
template <class F>
void guard_event(F&& f)
{
    try {
        f();
    } catch (...) {
        zk::report_event_error();
    }
}

class CWidget : public QWidget {
    Q_OBJECT
public:
    CWidget();

    // The height the widget wants for a width; by default its current height.
    virtual int height_for_width(int width);
    // Called from the resize event with the new size; the default calls on_resized.
    virtual void on_resize(int width, int height);
    virtual void on_resized() {}
    virtual void mouse_down(int x, int y);
    virtual void mouse_drag(int x, int y);
    virtual void mouse_up(int x, int y);
    virtual void mouse_hover(int x, int y);

    // Schedules a repaint.
    void redraw() { update(); }
    // True between a left press and the matching left release.
    bool dragging() const { return m_drag; }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    bool m_drag = false;
};
