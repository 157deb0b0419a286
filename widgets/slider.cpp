/*
 * Keeps a value between m_min and m_max and maps horizontal position to value linearly over the
 * width. Mouse hooks set the value from the pointer, and typed digits arrive while the keyboard is
 * grabbed between press and release. Every user change goes through set_value_clamped, so
 * on_value_changed fires; set_range and set_value change the value silently.
 */
#include "widgets/slider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "widgets/painter.h"

CSlider::CSlider()
{
    resize(100, 20);
    setMinimumSize(20, 20);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void CSlider::set_from_point(double x, double)
{
    if (width() != 0)
        set_value_clamped(value_from_x(x));
}

void CSlider::set_value_clamped(double v)
{
    // Clamping between the smaller and the larger bound keeps a reversed range, with the minimum
    // above the maximum, working.
    m_value = std::clamp(v, std::min(m_min, m_max), std::max(m_min, m_max));
    on_value_changed();
    update();
}

void CSlider::set_range(double minimum, double maximum)
{
    m_min = minimum;
    m_max = maximum;
    m_value = std::clamp(m_value, std::min(m_min, m_max), std::max(m_min, m_max));
    update();
}

void CSlider::set_value(double v)
{
    if (v == m_value)
        return;
    m_value = v;
    update();
}

double CSlider::value_from_x(double x) const
{
    const int w = width();
    if (w == 0)
        return m_max;
    // For example, range 0..255 on a 100-pixel slider with x = 40 gives 102.
    const double v = m_min + x * (m_max - m_min) / w;
    return std::clamp(v, std::min(m_min, m_max), std::max(m_min, m_max));
}

QString CSlider::value_text(double shown, int one_decimal)
{
    if (!std::isfinite(shown))
        return QString::number(shown);
    const QString sign = shown < 0 ? QStringLiteral("-") : QString();
    shown = std::fabs(shown);
    // Beyond this the tenths no longer fit the integer below; whole numbers are shown.
    if (shown >= 1e17)
        return sign + QString::number(shown, 'f', 0);
    const long long i = (long long)std::trunc(shown);
    if (!one_decimal)
        return sign + QString::number(i);
    // For example, 12.97 gives i = 12, t = 129, f = 9 and "12.9"; 3.04 gives f = 0 and "3".
    const long long t = (long long)std::trunc(shown * 10);
    const long long f = t - 10 * i;
    if (f == 0)
        return sign + QString::number(t / 10);
    return sign + QString::number(t / 10) + "." + QString::number(f);
}

void CSlider::mousePressEvent(QMouseEvent* e)
{
    // Stored before the base handler runs, so anything it calls sees this event's Shift state
    // through shift_down().
    m_shift = e->modifiers() & Qt::ShiftModifier;
    CWidget::mousePressEvent(e);
}

void CSlider::mouseMoveEvent(QMouseEvent* e)
{
    m_shift = e->modifiers() & Qt::ShiftModifier;
    CWidget::mouseMoveEvent(e);
}

void CSlider::mouseReleaseEvent(QMouseEvent* e)
{
    m_shift = e->modifiers() & Qt::ShiftModifier;
    CWidget::mouseReleaseEvent(e);
}

void CSlider::mouse_down(int x, int y)
{
    m_typed.clear();
    m_fine = shift_down();
    m_anchor = x;
    set_from_point(x, y);
    grabKeyboard();
}

void CSlider::mouse_drag(int x, int y)
{
    if (!m_typed.isEmpty())
        return;
    // Shift pressed mid-drag moves the anchor to the pointer, so fine mode starts from the current
    // value instead of jumping.
    if (!m_fine && shift_down()) {
        m_anchor = x;
        m_fine = true;
    }
    // Movement away from the anchor counts one eighth: with anchor 40, pointer 80 acts as pointer
    // 45.
    if (shift_down())
        set_from_point(m_anchor + (x - m_anchor) / 8.0, y);
    else
        set_from_point(x, y);
}

void CSlider::mouse_up(int x, int y)
{
    // The keyboard goes back even when a subclass's hook throws.
    struct release_keyboard {
        CSlider* s;
        ~release_keyboard() { s->releaseKeyboard(); }
    } release{this};
    if (!m_typed.isEmpty())
        apply_typed();
    else
        mouse_drag(x, y);
}

void CSlider::apply_typed()
{
    // Unparseable or infinite text sets 0; otherwise the number is in display units, so 50 on a
    // 0..255 slider showing 100 becomes 127.5.
    bool ok = false;
    double n = m_typed.toDouble(&ok);
    if (!ok || !std::isfinite(n))
        n = 0;
    if (m_display_max != 0)
        set_value_clamped(n * m_max / m_display_max);
    else
        set_value_clamped(n);
}

void CSlider::keyPressEvent(QKeyEvent* e)
{
    // Keys without text add nothing but still reapply a pending entry; the number is applied after
    // every key, so the value follows the typing.
    m_typed += e->text();
    if (!m_typed.isEmpty())
        guard_event([&] { apply_typed(); });
    e->accept();
}

void CSlider::changeEvent(QEvent* e)
{
    CWidget::changeEvent(e);
    if (e->type() != QEvent::EnabledChange || isEnabled())
        return;
    m_typed.clear();
    if (keyboardGrabber() == this)
        releaseKeyboard();
}

void CSlider::paintEvent(QPaintEvent*)
{
    // An empty range would divide by zero below, so nothing is drawn.
    if (m_min == m_max)
        return;
    QPainter p(this);
    const int w = width(), h = height();
    const bool enabled = isEnabled();
    painter_fill_rect(p, 0, 0, w, h, enabled ? rgb24(230, 230, 230).packed() : rgb24(190, 190, 190).packed());
    // Any stored value paints: the bar stays within the control (none for a NaN).
    double bar_width = std::trunc(w * (m_value - m_min) / (m_max - m_min));
    // The negated test also catches NaN, which compares false to everything.
    if (!(bar_width > 0))
        bar_width = 0;
    const int bar = int(std::min(bar_width, double(w)));
    painter_fill_rect(p, 0, 0, bar, h, enabled ? m_bar.packed() : rgb24(180, 180, 180).packed());
    p.setPen(enabled ? Qt::black : Qt::darkGray);
    painter_draw_text(p, 3, 1, m_label);
    const QString text = value_text(m_max != 0 ? m_display_max * m_value / m_max : 0, m_one_decimal);
    painter_draw_text(p, w - painter_text_width(p, text) - 2, 1, text);
}
