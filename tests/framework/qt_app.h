/*
 * press, move, release and double_click all go through send_mouse, which fills in the global
 * position from the widget. It delivers the event at once with sendEvent, so the widget's handlers
 * have run when a helper returns. key does the same for keyboard events.
 */
#pragma once
// Test helpers for GUI code: one QApplication for the whole test program (the
// offscreen platform is set by CTest) and real Qt input events sent to widgets.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

namespace zk_test {

inline QApplication* qt_app()
{
    // QApplication keeps references to argc and argv for its whole life, so they are statics that
    // outlive it.
    static int argc = 1;
    static char name[] = "zk_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
    return qobject_cast<QApplication*>(QApplication::instance());
}

inline void send_mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
                       Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    const QPointF local(pos);
    QMouseEvent e(type, local, local, QPointF(w->mapToGlobal(pos)), button, buttons, mods);
    QApplication::sendEvent(w, &e);
}

inline void press(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // The pressed button is also passed as held, since Qt counts it among the buttons down in a
    // press event.
    send_mouse(w, QEvent::MouseButtonPress, p, b, b, mods);
}
inline void move(QWidget* w, QPoint p, Qt::MouseButtons held = Qt::NoButton,
                 Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // A move has no button of its own; held says which buttons are down, as a drag needs.
    send_mouse(w, QEvent::MouseMove, p, Qt::NoButton, held, mods);
}
inline void release(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton,
                    Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // After a release no button is held.
    send_mouse(w, QEvent::MouseButtonRelease, p, b, Qt::NoButton, mods);
}
inline void double_click(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton)
{
    send_mouse(w, QEvent::MouseButtonDblClick, p, b, b);
}
inline void key(QWidget* w, QEvent::Type type, int k, Qt::KeyboardModifiers mods = Qt::NoModifier,
                const QString& text = QString(), bool autorep = false)
{
    QKeyEvent e(type, k, mods, text, autorep);
    QApplication::sendEvent(w, &e);
}

} // namespace zk_test
