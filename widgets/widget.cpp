/*
 * Implements CWidget's Qt event overrides. They keep the drag flag and pass left-button and resize
 * events, with the event position rounded to integer pixels, to the virtual hooks. Most default
 * hooks do nothing.
 */
#include "widgets/widget.h"

#include <QMouseEvent>
#include <QResizeEvent>

CWidget::CWidget() : QWidget(nullptr, Qt::WindowFlags()) {}

int CWidget::height_for_width(int) { return height(); }
void CWidget::on_resize(int, int) { on_resized(); }
void CWidget::mouse_down(int, int) {}
void CWidget::mouse_drag(int, int) {}
void CWidget::mouse_up(int, int) {}
void CWidget::mouse_hover(int, int) {}

void CWidget::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // The flag is set before mouse_down runs, so dragging() is already true inside that hook, and
    // it stays set even if the hook throws.
    m_drag = true;
    const QPoint p = e->position().toPoint();
    guard_event([&] { mouse_down(p.x(), p.y()); });
}

void CWidget::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    guard_event([&] {
        if (m_drag)
            mouse_drag(p.x(), p.y());
        else
            mouse_hover(p.x(), p.y());
    });
}

void CWidget::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // Cleared before mouse_up runs, so that hook already sees dragging() as false.
    m_drag = false;
    const QPoint p = e->position().toPoint();
    guard_event([&] { mouse_up(p.x(), p.y()); });
}

void CWidget::resizeEvent(QResizeEvent* e)
{
    // The base handling runs first, then the hook gets the new size from the event.
    QWidget::resizeEvent(e);
    guard_event([&] { on_resize(e->size().width(), e->size().height()); });
}

void CWidget::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::EnabledChange && !isEnabled())
        m_drag = false;
}
