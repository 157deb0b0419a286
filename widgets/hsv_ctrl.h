#pragma once
// c_hsv_ctrl: the colour wheel. A hue ring around a saturation/value triangle,
// drawn from two cached RGB images, with one marker on the ring for the hue and one
// in the triangle for saturation and value. Dragging on the ring changes the hue,
// in the inner disc saturation and value. The colour lives behind the two virtual
// colour operations, so a subclass can keep it elsewhere.
//
// Geometry: N is the ring image's width, c = N / 2 the centre and outer radius,
// r = 0.75 c the inner radius. The triangle's corners lie on the inner circle at 240
// (white), 120 (black) and 0 degrees (the pure hue), angles growing clockwise on
// screen. Hue 150 lies at the right, 60 at the top, 240 at the bottom.
//
// Saturation and value are kept within 0..255 wherever they are computed.
#include <QImage>
#include <QPoint>
#include <memory>

#include "base/color.h"
#include "base/types.h"
#include "widgets/widget.h"

// An owned RGB image (three bytes per pixel, red first), or none.
class rgb_image {
public:
    void create(int w, int h);
    void fill(uint8_t r, uint8_t g, uint8_t b);
    // The pixel's three bytes; none when there is no image.
    uint8_t* pixel(int x, int y);
    int width() const { return m_image.isNull() ? 0 : m_image.width(); }
    int height() const { return m_image.isNull() ? 0 : m_image.height(); }
    const QImage& image() const { return m_image; }

private:
    QImage m_image;
};

class c_hsv_ctrl : public CWidget {
    Q_OBJECT
public:
    c_hsv_ctrl();

    // The colour changed elsewhere: the wheel is redrawn from get_hsv.
    virtual void on_color_changed();
    virtual void set_size(int n);
    virtual void build_ring();
    virtual hsv get_hsv();
    virtual void set_hsv(hsv color);

    int height_for_width(int width) override { return width; }
    void on_resized() override;
    void mouse_down(int x, int y) override;
    void mouse_drag(int x, int y) override;
    void mouse_up(int x, int y) override;

    int hue_at(double x, double y) const;
    QPoint hue_marker_pos(int hue) const;
    // Saturation and value at a point (builds the triangle map when missing).
    QPoint sv_at(double x, double y);
    // The triangle pixel nearest to a saturation and value; false when none exists.
    bool sv_marker_pos(int s, int v, QPoint& pos);
    int drag_mode() const { return m_drag; }
    bool dirty() const { return m_dirty; }
    bool has_ring() const { return m_ring != nullptr; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    struct geometry {
        double n, c, r;
        double v1x, v1y, v2x, v2y, v3x, v3y, k;
        double top(double x) const { return v1y + (x - v1x) * k; }
        double bottom(double x) const { return v2y - (x - v1x) * k; }
    };
    geometry geo() const;
    void paint();
    void render_ring();
    void build_sv_map();
    void render_triangle();
    // The triangle coordinates of a point before scaling: false when degenerate.
    bool sv_of(const geometry& g, double x, double y, double& s, double& v) const;

    bool m_dirty = true;
    std::unique_ptr<rgb_image> m_ring;
    std::unique_ptr<rgb_image> m_map;
    double m_ratio = 0.75;
    int m_drag = 0;
    hsv m_color{0, 0, 0};
};
