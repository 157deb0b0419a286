#pragma once
// The curve editor of the pressure-curve panel and its tone curve.
//
// c_tone_curve wraps a spline and can also hold a hand-drawn lookup table (table
// mode, which nothing switches on today). Its size and number of levels are kept at
// 2 or more, so the scalings by size - 1 and levels - 1 never divide by zero.
//
// CSplineCtrl is a framed plot with a quarter grid in which the user shapes the
// current curve from (0, y0) to (1, y1): a press within 5 pixels of a control point
// grabs it, a press over a segment wider than twice the minimum gap inserts a point
// there, dragging an inner point past a neighbour's pixel column deletes it. Inner
// points keep 0.02 from their neighbours in x; the end points move only vertically;
// values stay within 0..1. After every edit by the user on_curve_changed is called;
// loading a text does not call it.
#include <memory>
#include <string>
#include <vector>

#include "base/ptrvector.h"
#include "base/spline.h"
#include "widgets/widget.h"

class c_tone_curve {
public:
    c_tone_curve();
    virtual ~c_tone_curve();
    c_tone_curve(const c_tone_curve&) = delete;
    c_tone_curve& operator=(const c_tone_curve&) = delete;

    // A levels of -1 stands for the size itself. Both are raised to at least 2.
    void set_size(int size, int levels = -1);
    int value(int i) const;
    void set_table(int i, int v);
    void draw_table_line(int a, int la, int b, int lb);

    int size() const { return m_size; }
    int levels() const { return m_levels; }
    int table_at(int i) const { return m_table[size_t(i)]; }
    bool table_mode() const { return m_table_mode != 0; }
    void set_table_mode(bool on) { m_table_mode = on ? 1 : 0; }
    zk::c_spline* spline() const { return m_spline.get(); }
    // Takes ownership of a new spline.
    void set_spline(zk::c_spline* s) { m_spline.reset(s); }

private:
    int m_levels = 256;
    int m_size = 256;
    std::vector<int> m_table;
    int m_table_mode = 0;
    std::unique_ptr<zk::c_spline> m_spline;
};

class CSplineCtrl : public CWidget {
    Q_OBJECT
public:
    CSplineCtrl();
    ~CSplineCtrl() override;

    virtual void pick_point(int x, int y);
    virtual void drag_point(int x, int y) { move_point(x, y); }
    virtual void reset_curve(int x, int y);
    virtual void on_curve_changed() {}

    void on_resized() override;
    void mouse_down(int x, int y) override;
    void mouse_drag(int x, int y) override;

    // Replaces the current curve's points by those of the text; no notification.
    void set_curve_text(const std::string& text);
    std::string curve_text() const;
    void set_title(const std::string& title)
    {
        m_title = title;
        update();
    }
    const std::string& title() const { return m_title; }

    void add_curve();
    void select_curve(int i);
    int curve_count() const { return m_curves.size(); }
    c_tone_curve* current_curve() const { return m_current; }
    int hit_index() const { return m_hit; }

    double x_to_px(double u) const { return m_w * u + m_left; }
    double y_to_px(double v) const;
    double px_to_x(double px) const { return m_w == 0 ? 0 : (px - m_left) / m_w; }
    double px_to_y(double py) const { return m_h == 0 ? 0 : (m_h - (py - m_top)) / m_h; }
    int point_px(int i) const;
    int hit_point(int x, int y) const;
    int segment_at(int x) const;
    int nearest_point_of_segment(int x, int y) const;
    void move_point(int x, int y);

    int px_to_index(int px) const;
    int py_to_level(int py) const;
    double level_to_py(int level) const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void update_plot_size();
    zk::c_spline* spline() const { return m_current ? m_current->spline() : nullptr; }
    double px_x(int i) const { return spline()->point(i)->x; }

    zk::ptrvector<c_tone_curve> m_curves;
    c_tone_curve* m_current = nullptr;
    std::string m_title;
    int m_left = 10, m_top = 10, m_right = 10, m_bottom = 10;
    int m_w = 0, m_h = 0;
    int m_hit = -1;
    double m_min_gap = 0.02;
    int m_last_x = 0, m_last_y = 0;
    bool m_painting = false;
};
