/*
 * Holds editable tone curves and the widget that draws and edits them. c_tone_curve maps an input
 * index to an output level, either through its spline scaled by size - 1 or, in table mode,
 * through a lookup table filled by straight-line strokes. CSplineCtrl owns a list of curves and
 * edits the current one: mouse_down picks or inserts a control point, and mouse_drag moves it or
 * draws table strokes. Each user edit then rebuilds, repaints and calls on_curve_changed. The
 * pixel conversions depend on m_w and m_h, so update_plot_size must run after every resize.
 */
#include "widgets/spline_ctrl.h"

#include <algorithm>
#include <cmath>

#include "widgets/painter.h"

// ---------------------------------------------------------------- tone curve

c_tone_curve::c_tone_curve() : m_spline(std::make_unique<zk::c_spline>())
{
    // The default curve is the identity: 256 entries and 256 levels, table entry i holding i, and
    // a straight spline through (0,0) and (1,1).
    set_size(256, 256);
    m_spline->add_point(0, 0);
    m_spline->add_point(1, 1);
    // Built once the end points are in, as move_point does after each edit, before anything reads
    // value_at.
    m_spline->build();
}

c_tone_curve::~c_tone_curve() = default;

void c_tone_curve::set_size(int size, int levels)
{
    m_size = std::max(size, 2);
    m_levels = std::max(levels == -1 ? size : levels, 2);
    // Every call resets the table to the identity, discarding any hand-drawn entries.
    m_table.assign(size_t(m_size), 0);
    for (int i = 0; i < m_size; ++i)
        m_table[size_t(i)] = i;
}

int c_tone_curve::value(int i) const
{
    // In table mode an out-of-range index reads the nearest end entry.
    if (m_table_mode)
        return m_table[size_t(std::clamp(i, 0, m_size - 1))];
    // Spline mode maps i to unit x, scales the spline's value back by size - 1 and truncates. With
    // size 256, a value of 0.5 gives 0.5 * 255 = 127.5, so 127; results stay within 0..size - 1.
    const double s = m_size - 1;
    return int(std::trunc(std::clamp(m_spline->value_at(i / s) * s, 0.0, s)));
}

void c_tone_curve::set_table(int i, int v)
{
    // Indices outside the table are ignored; levels are clamped to 0..levels - 1.
    if (i >= 0 && i < m_size)
        m_table[size_t(i)] = std::clamp(v, 0, m_levels - 1);
}

void c_tone_curve::draw_table_line(int a, int la, int b, int lb)
{
    if (a == b) {
        set_table(b, lb);
        return;
    }
    // The swap makes the loop always run upward while keeping each index paired with its level.
    if (a > b) {
        std::swap(a, b);
        std::swap(la, lb);
    }
    // Example: a = 2, la = 10, b = 6, lb = 2 gives slope -2 and entries 10, 8, 6, 4, 2 at indices
    // 2 to 6.
    const double slope = double(lb - la) / double(b - a);
    double level = la;
    for (int i = a; i <= b; ++i) {
        set_table(i, int(std::trunc(level)));
        level += slope;
    }
}

// ---------------------------------------------------------------- editor

CSplineCtrl::CSplineCtrl()
{
    // The widget starts with one curve, already selected as the current one.
    m_curves.push_back(new c_tone_curve);
    m_current = m_curves.at(0);
    resize(200, 100);
    update_plot_size();
}

// The widget owns the curves, and m_current points into this list.
CSplineCtrl::~CSplineCtrl() { m_curves.delete_all(); }

void CSplineCtrl::update_plot_size()
{
    m_w = width() - m_left - m_right;
    m_h = height() - m_top - m_bottom;
}

void CSplineCtrl::on_resized() { update_plot_size(); }

void CSplineCtrl::reset_curve(int, int)
{
    // Unlike a bare set_curve_text, a reset counts as a user edit and notifies.
    set_curve_text(std::string());
    on_curve_changed();
}

void CSplineCtrl::set_curve_text(const std::string& text)
{
    if (!m_current)
        return;
    m_current->set_spline(zk::c_spline::from_text(text));
    // Drops the grab, because old point indices do not apply to the new spline.
    m_hit = -1;
    update();
}

std::string CSplineCtrl::curve_text() const { return zk::c_spline::to_text(spline()); }

void CSplineCtrl::add_curve() { m_curves.push_back(new c_tone_curve); }

void CSplineCtrl::select_curve(int i)
{
    // An out-of-range index leaves the selection unchanged.
    if (i < 0 || i >= m_curves.size())
        return;
    m_current = m_curves.at(i);
    m_hit = -1;
    update();
}

double CSplineCtrl::y_to_px(double v) const { return m_top + std::clamp(m_h - m_h * v, 0.0, double(std::max(m_h, 0))); }

int CSplineCtrl::point_px(int i) const
{
    if (!spline() || i < 0 || i >= spline()->point_count())
        return -1;
    return int(std::trunc(x_to_px(px_x(i))));
}

// Tests a 5-pixel box around the cursor, converted to curve units; y + 5 gives the lower v because
// screen y grows downward. Returns the first match in index order.
int CSplineCtrl::hit_point(int x, int y) const
{
    const zk::c_spline* s = spline();
    if (!s)
        return -1;
    const double u0 = px_to_x(x - 5), u1 = px_to_x(x + 5);
    const double v0 = px_to_y(y + 5), v1 = px_to_y(y - 5);
    for (int i = 0; i < s->point_count(); ++i) {
        const zk::c_spline_point* p = s->point(i);
        if (p->x >= u0 && p->x <= u1 && p->y >= v0 && p->y <= v1)
            return i;
    }
    return -1;
}

int CSplineCtrl::segment_at(int x) const
{
    const zk::c_spline* s = spline();
    const int n = s ? s->point_count() : 0;
    if (n == 0)
        return -1;
    const double u = px_to_x(x);
    // Left of the first point counts as segment 0 and right of the last as n - 1. Otherwise, with
    // points at x 0, 0.5 and 1, u = 0.7 returns 1.
    if (u <= s->point(0)->x)
        return 0;
    if (u >= s->point(n - 1)->x)
        return n - 1;
    for (int i = 0; i + 1 < n; ++i)
        if (s->point(i)->x <= u && u <= s->point(i + 1)->x)
            return i;
    return n - 1;
}

int CSplineCtrl::nearest_point_of_segment(int x, int y) const
{
    const zk::c_spline* s = spline();
    const int n = s ? s->point_count() : 0;
    if (n == 0)
        return -1;
    // Distances are compared in unit curve space, not in pixels.
    const double u = px_to_x(x), v = px_to_y(y);
    const int i = segment_at(x);
    if (i <= 0 && u <= s->point(0)->x)
        return 0;
    if (i >= n - 1)
        return n - 1;
    auto d2 = [&](int k) {
        const double dx = s->point(k)->x - u, dy = s->point(k)->y - v;
        return dx * dx + dy * dy;
    };
    return d2(i) < d2(i + 1) ? i : i + 1;
}

void CSplineCtrl::pick_point(int x, int y)
{
    m_hit = -1;
    zk::c_spline* s = spline();
    if (!s)
        return;
    // A press on an existing point grabs it without moving it.
    const int hit = hit_point(x, y);
    if (hit >= 0) {
        m_hit = hit;
        return;
    }
    const int i = segment_at(x);
    // There is no segment to split right of the last point or with fewer than two points.
    if (i < 0 || i >= s->point_count() - 1)
        return;
    // Inserts only where the segment is wide enough for both new gaps to keep m_min_gap. Otherwise
    // m_hit stays -1, and move_point below does nothing.
    if (s->point(i + 1)->x - s->point(i)->x > 2 * m_min_gap) {
        s->insert_point(px_to_x(x), px_to_y(y), i + 1);
        m_hit = i + 1;
    }
    move_point(x, y);
}

void CSplineCtrl::move_point(int x, int y)
{
    zk::c_spline* s = spline();
    const int k = m_hit;
    if (!s || k < 0 || k >= s->point_count())
        return;
    const int n = s->point_count();
    // Dragging an inner point left of its left neighbour's pixel column, or right of its right
    // neighbour's, deletes the point and drops the grab.
    if (k > 0 && k < n - 1 && (x < point_px(k - 1) || x > point_px(k + 1))) {
        s->remove_point(k);
        m_hit = -1;
    } else {
        zk::c_spline_point* p = s->point(k);
        // Inner points keep at least m_min_gap from both neighbours in x, while the end points
        // keep their x and move only vertically.
        if (k > 0 && k < n - 1)
            p->x = std::max(s->point(k - 1)->x + m_min_gap, std::min(px_to_x(x), s->point(k + 1)->x - m_min_gap));
        p->y = std::clamp(px_to_y(y), 0.0, 1.0);
    }
    // Rebuilds before repainting, so that the drawn curve and value() show the edit.
    s->build();
    repaint();
    on_curve_changed();
}

int CSplineCtrl::px_to_index(int px) const
{
    if (!m_current || m_w == 0)
        return 0;
    // Integer scaling from plot x to a table index. With size 256, m_left 10 and m_w 180, px 100
    // gives 255 * 90 / 180 = 127.
    return (m_current->size() - 1) * (px - m_left) / m_w;
}

int CSplineCtrl::py_to_level(int py) const
{
    if (!m_current || m_h == 0)
        return 0;
    return (m_current->levels() - 1) * (height() - m_bottom - py) / m_h;
}

double CSplineCtrl::level_to_py(int level) const
{
    const int levels = m_current ? m_current->levels() : 2;
    // The inverse of py_to_level. With height 100, m_bottom 10, m_h 80 and 256 levels, level 255
    // lands on 10, the plot top.
    return (height() - m_bottom) - double(m_h) * level / (levels - 1);
}

void CSplineCtrl::mouse_down(int x, int y)
{
    // In table mode a press only records where the stroke starts; the table changes while
    // dragging.
    if (m_current && m_current->table_mode()) {
        m_last_x = x;
        m_last_y = y;
        return;
    }
    pick_point(x, y);
}

void CSplineCtrl::mouse_drag(int x, int y)
{
    if (!m_current)
        return;
    if (!m_current->table_mode()) {
        drag_point(x, y);
        return;
    }
    // Draws from the previous mouse position to this one so fast moves leave no gaps, then makes
    // this position the next stroke's start.
    m_current->draw_table_line(px_to_index(m_last_x), py_to_level(m_last_y), px_to_index(x), py_to_level(y));
    repaint();
    on_curve_changed();
    m_last_x = x;
    m_last_y = y;
}

void CSplineCtrl::paintEvent(QPaintEvent*)
{
    // Skips a paint that arrives while one is already running.
    if (m_painting)
        return;
    m_painting = true;
    {
        CPainter p(this);
        const int w = width(), h = height();
        const bool enabled = isEnabled();
        const QColor off(150, 150, 150);
        p.fillRect(0, 0, w, h, CPainter::light_gray());
        p.set_pen(enabled ? CPainter::dark_gray() : off);
        for (int q = 1; q <= 3; ++q) {
            // Grid lines at the quarters of the plot in both directions.
            const int gy = m_top + m_h * q / 4, gx = m_left + m_w * q / 4;
            p.move_to(m_left, gy);
            p.line_to(w - m_right, gy);
            p.move_to(gx, m_top);
            p.line_to(gx, h - m_bottom);
        }
        p.set_pen(enabled ? QColor(50, 50, 50) : off);
        const zk::c_spline* s = spline();
        if (m_current && !m_current->table_mode() && s && m_w > 0 && m_h > 0) {
            // Samples the spline once per pixel column across the plot width.
            p.move_to(m_left, int(std::trunc(y_to_px(s->value_at(0)))));
            for (int i = 0; i < m_w; ++i)
                p.line_to(m_left + i, int(std::trunc(y_to_px(s->value_at(double(i) / m_w)))));
            p.set_pen(enabled ? QColor(Qt::black) : off);
            for (int i = 0; i < s->point_count(); ++i) {
                const int px = int(std::trunc(x_to_px(s->point(i)->x)));
                const int py = int(std::trunc(y_to_px(s->point(i)->y)));
                // Marks each control point with a small square around it.
                p.draw_rect(px - 3, py - 3, px + 3, py + 3);
            }
        } else if (m_current && m_current->table_mode() && m_w > 0) {
            p.set_pen(enabled ? QColor(Qt::black) : off);
            for (int i = 0; i < m_w; ++i)
                p.drawPoint(m_left + i, int(std::trunc(level_to_py(m_current->value(px_to_index(m_left + i))))));
        }
        p.set_pen(enabled ? QColor(Qt::black) : QColor(90, 90, 90));
        p.draw_text(m_left + 2, m_top + 2, m_title);
        p.set_pen(enabled ? QColor(Qt::black) : off);
        p.setBrush(Qt::NoBrush);
        p.draw_rect(m_left, m_top, w - m_right, h - m_bottom + 1);
    }
    m_painting = false;
}
