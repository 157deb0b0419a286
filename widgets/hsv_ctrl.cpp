/*
 * Draws an HSV colour picker: a hue ring with a saturation-value triangle inside it, both held in
 * one RGB image as wide as the widget. The ring is rendered once per image, on the first paint
 * after on_resized drops it. A second image of the same size, the sv map, stores each triangle
 * pixel's saturation, value and an inside flag, and render_triangle repaints the triangle from it
 * in the current hue whenever m_dirty is set. A mouse press picks a drag mode by its distance from
 * the centre. Drags turn the pointer into a hue or an (s, v) pair, and paint places the markers
 * back from the colour.
 */
#include "widgets/hsv_ctrl.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

constexpr double k_pi = 3.14159265358979323846;
constexpr uint8_t k_grey = 190;

double rad(double deg) { return deg * k_pi / 180.0; }

// Scales a 0..1 value to 0..255, adds round, then truncates; out-of-range results clamp to 0 or
// 255. For example, 0.5 gives 128 with a round of 0.5 and 127 with a round of 0.
uint8_t to_byte(double unit, double round) { return uint8_t(std::clamp(std::trunc(unit * 255 + round), 0.0, 255.0)); }

// Rotates a point by -30 degrees about (c, c).
void rotate(double c, double x, double y, double& rx, double& ry)
{
    const double t = rad(-30);
    rx = c + (x - c) * std::cos(t) - (y - c) * std::sin(t);
    ry = c + (x - c) * std::sin(t) + (y - c) * std::cos(t);
}

} // namespace

void rgb_image::create(int w, int h)
{
    // The image is at least 1 x 1, so a zero-width widget still gives a non-null image; it starts
    // black.
    m_image = QImage(std::max(w, 1), std::max(h, 1), QImage::Format_RGB888);
    m_image.fill(Qt::black);
}

void rgb_image::fill(uint8_t r, uint8_t g, uint8_t b)
{
    if (!m_image.isNull())
        m_image.fill(QColor(r, g, b));
}

uint8_t* rgb_image::pixel(int x, int y)
{
    if (m_image.isNull())
        return nullptr;
    // RGB888 takes three bytes per pixel. There is no bounds check, so callers keep x and y inside
    // the image.
    return m_image.scanLine(y) + 3 * x;
}

c_hsv_ctrl::c_hsv_ctrl()
{
    setMinimumSize(100, 100);
    resize(150, 150);
    update();
}

void c_hsv_ctrl::on_color_changed()
{
    m_dirty = true;
    update();
}

void c_hsv_ctrl::set_size(int n)
{
    resize(n, n);
    m_dirty = true;
}

void c_hsv_ctrl::build_ring()
{
    m_ring = std::make_unique<rgb_image>();
    // The image is a square on the widget's width; the height is not used.
    m_ring->create(width(), width());
    render_ring();
}

hsv c_hsv_ctrl::get_hsv() { return m_color; }
void c_hsv_ctrl::set_hsv(hsv color) { m_color = color; }

void c_hsv_ctrl::on_resized()
{
    // Dropping both images makes the next paint rebuild the ring at the new width, and
    // build_sv_map then rebuilds the map to match it.
    m_ring.reset();
    m_map.reset();
    m_dirty = true;
}

c_hsv_ctrl::geometry c_hsv_ctrl::geo() const
{
    geometry g;
    // The geometry follows the ring image while it exists, so it matches pixels already rendered
    // even after the widget's width changes.
    g.n = m_ring ? m_ring->width() : width();
    g.c = g.n / 2.0;
    g.r = m_ratio * g.c;
    // In screen coordinates (y grows downward), v1 at 240 degrees is upper left, v2 at 120 degrees
    // is lower left, and v3 lies on the centre's row at the right.
    g.v1x = g.c + g.r * std::cos(rad(240));
    g.v1y = g.c + g.r * std::sin(rad(240));
    g.v2x = g.c + g.r * std::cos(rad(120));
    g.v2y = g.c + g.r * std::sin(rad(120));
    g.v3x = g.c + g.r;
    g.v3y = g.c;
    // This works out to (r·√3)/(1.5·r)/2, which is tan 30 degrees (about 0.577) for any r.
    g.k = (g.v2y - g.v1y) / (g.v3x - g.v1x) / 2;
    return g;
}

int c_hsv_ctrl::hue_at(double x, double y) const
{
    const geometry g = geo();
    // The +150 shifts the angle so that hue 0 lies at -150 degrees. A point straight right of the
    // centre has atan2 0 and hue 150; a point straight above it has -90 and hue 60. The result is
    // then wrapped into 0..359.
    int h = int(std::trunc(std::atan2(y - g.c, x - g.c) * 180.0 / k_pi)) + 150;
    if (h < 0)
        h += 360;
    else if (h >= 360)
        h -= 360;
    return h;
}

QPoint c_hsv_ctrl::hue_marker_pos(int hue) const
{
    const geometry g = geo();
    // This inverts hue_at and puts the marker at 0.85 of the half-width from the centre.
    const double a = rad(hue - 150);
    return QPoint(int(std::trunc(g.c + 0.85 * g.c * std::cos(a))), int(std::trunc(g.c + 0.85 * g.c * std::sin(a))));
}

void c_hsv_ctrl::render_ring()
{
    const geometry g = geo();
    const int n = m_ring->width();
    // Sixteen sub-steps of a pixel in radius give 16 blend levels at the ring's inner and outer
    // edges.
    double inner[16], outer[16];
    for (int i = 0; i < 16; ++i) {
        inner[i] = (g.r + i / 16.0) * (g.r + i / 16.0);
        outer[i] = (g.c - 1 + i / 16.0) * (g.c - 1 + i / 16.0);
    }
    const double r2 = g.r * g.r, r1 = (g.r + 1) * (g.r + 1);
    const double c2 = g.c * g.c, c1 = (g.c - 1) * (g.c - 1);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const double d2 = (x - g.c) * (x - g.c) + (y - g.c) * (y - g.c);
            uint8_t* px = m_ring->pixel(x, y);
            int k = -1;
            // In the inner rim band, k counts the thresholds above d2. A pixel exactly at r² gets
            // k = 15 (1/16 hue, 15/16 grey), and one near (r+1)² gets 0.
            if (d2 >= r2 && d2 < r1) {
                k = 0;
                for (double s : inner)
                    k += s > d2;
            } else if (d2 >= c1 && d2 < c2) {
                k = 0;
                for (double s : outer)
                    k += s <= d2;
            } else if (d2 >= r1 && d2 < c1) {
                k = 0;
            }
            // Pixels inside the inner circle or outside the outer one are plain grey;
            // render_triangle later paints the triangle over part of the inner area.
            if (k < 0) {
                px[0] = px[1] = px[2] = k_grey;
                continue;
            }
            const rgb24 ring = zk::hsv_to_rgb(hue_at(x, y), 255, 255);
            px[0] = uint8_t((ring.r * (16 - k) + k_grey * k) / 16);
            px[1] = uint8_t((ring.g * (16 - k) + k_grey * k) / 16);
            px[2] = uint8_t((ring.b * (16 - k) + k_grey * k) / 16);
        }
    }
}

bool c_hsv_ctrl::sv_of(const geometry& g, double x, double y, double& s, double& v) const
{
    double r1x, r1y, r2x, r2y, r3x, r3y, rx, ry;
    rotate(g.c, g.v1x, g.v1y, r1x, r1y);
    rotate(g.c, g.v2x, g.v2y, r2x, r2y);
    rotate(g.c, g.v3x, g.v3y, r3x, r3y);
    // A degenerate triangle, such as one with zero radius, gives no answer.
    if (r1y - r2y == 0 || r3x - r1x == 0)
        return false;
    rotate(g.c, x, y, rx, ry);
    // After the turn, v is 0 at v2 and 1 on the row through v1 and v3. s is the pointer's
    // horizontal offset from v2, divided by the triangle's width at that row, plus 0.5. So s is 0
    // on the v1 side and 1 on the v3 side, and 0.5 on v2's own row.
    v = (ry - r2y) / (r1y - r2y);
    s = ry - r2y == 0 ? 0.5 : (rx - r2x) / (r3x - r1x) * (r1y - r2y) / (ry - r2y) + 0.5;
    s = std::clamp(s, 0.0, 1.0);
    return true;
}

void c_hsv_ctrl::build_sv_map()
{
    // The map is built once per size and kept until on_resized clears it.
    if (m_map)
        return;
    const geometry g = geo();
    const int n = int(g.n);
    m_map = std::make_unique<rgb_image>();
    m_map->create(n, n);
    m_map->fill(0, 0, 0);
    for (int x = int(std::trunc(g.v1x)); x <= g.v3x && x < n; ++x) {
        if (x < 0)
            continue;
        for (int y = 0; y < n; ++y) {
            if (y < g.top(x) || y > g.bottom(x))
                continue;
            double s, v;
            // On a degenerate geometry the build stops at the first pixel, leaving no pixel
            // flagged.
            if (!sv_of(g, x, y, s, v))
                return;
            uint8_t* px = m_map->pixel(x, y);
            // Byte 0 holds s and byte 1 holds v, both rounded. Byte 2 set to 1 marks a triangle
            // pixel; the black fill leaves 0 everywhere else, which sv_at and sv_marker_pos check.
            px[0] = to_byte(s, 0.5);
            px[1] = to_byte(v, 0.5);
            px[2] = 1;
        }
    }
}

void c_hsv_ctrl::render_triangle()
{
    if (!m_dirty || !m_ring)
        return;
    m_dirty = false;
    // The map is built first, so every triangle pixel read below has its s and v.
    build_sv_map();
    const geometry g = geo();
    const int n = m_ring->width();
    const int hue = get_hsv().h;
    for (int x = std::max(0, int(std::trunc(g.v1x))); x < g.v3x && x < n; ++x) {
        for (int y = 0; y < n; ++y) {
            if (y < g.top(x) || y > g.bottom(x))
                continue;
            const uint8_t* m = m_map->pixel(x, y);
            // Only triangle pixels are rewritten, in the current hue with the stored s and v; the
            // ring's pixels stay as rendered.
            const rgb24 c = zk::hsv_to_rgb_fast(hue, m[0], m[1]);
            uint8_t* px = m_ring->pixel(x, y);
            px[0] = c.r;
            px[1] = c.g;
            px[2] = c.b;
        }
    }
}

QPoint c_hsv_ctrl::sv_at(double x, double y)
{
    build_sv_map();
    const geometry g = geo();
    const double pointer_y = y;
    // Left of the triangle, a pointer at or below v2's row gives (0, 0); higher up, it is moved
    // onto v1's column.
    if (x < g.v1x) {
        if (y >= g.v2y)
            return QPoint(0, 0);
        x = g.v1x;
    }
    // Right of v3, the result is (255, 255).
    if (x > g.v3x)
        return QPoint(255, 255);
    y = std::clamp(y, g.top(x), g.bottom(x));
    int s = 0, v = 0;
    const int ix = int(std::trunc(x)), iy = int(std::trunc(y));
    const uint8_t* m =
        (ix >= 0 && iy >= 0 && ix < m_map->width() && iy < m_map->height()) ? m_map->pixel(ix, iy) : nullptr;
    // A flagged map pixel is used when there is one; otherwise s and v are computed directly and
    // truncated rather than rounded.
    if (m && m[2] == 1) {
        s = m[0];
        v = m[1];
    } else {
        double fs = 0, fv = 0;
        if (sv_of(g, x, y, fs, fv)) {
            s = to_byte(fs, 0);
            v = to_byte(fv, 0);
        }
    }
    // A pointer at or below bottom(x), taken before the clamp, counts as full saturation, whatever
    // the map or sv_of gave.
    if (pointer_y >= g.bottom(x))
        s = 255;
    return QPoint(s, v);
}

bool c_hsv_ctrl::sv_marker_pos(int s, int v, QPoint& pos)
{
    if (!m_map)
        return false;
    // This searches every map pixel. The strict less-than keeps the first match in row order on
    // ties, and the result is false when there is no map or no flagged pixel.
    int best = -1;
    for (int y = 0; y < m_map->height(); ++y) {
        for (int x = 0; x < m_map->width(); ++x) {
            const uint8_t* m = m_map->pixel(x, y);
            if (m[2] != 1)
                continue;
            const int d = (m[0] - s) * (m[0] - s) + (m[1] - v) * (m[1] - v);
            if (best < 0 || d < best) {
                best = d;
                pos = QPoint(x, y);
            }
        }
    }
    return best >= 0;
}

void c_hsv_ctrl::mouse_down(int x, int y)
{
    const geometry g = geo();
    const double d2 = (x - g.c) * (x - g.c) + (y - g.c) * (y - g.c);
    // A press strictly between r² and c² starts a hue drag, and one on or inside the inner circle
    // starts a triangle drag. Outside the outer circle, nothing changes and m_drag stays as it
    // was.
    if (d2 > g.r * g.r && d2 < g.c * g.c) {
        m_drag = 1;
        const hsv cur = get_hsv();
        set_hsv(hsv(hue_at(x, y), cur.s, cur.v));
        m_dirty = true;
        update();
    } else if (d2 <= g.r * g.r) {
        m_drag = 2;
        // A triangle press applies the pointer at once through mouse_drag.
        mouse_drag(x, y);
    }
}

void c_hsv_ctrl::mouse_drag(int x, int y)
{
    if (m_drag == 0)
        return;
    const hsv cur = get_hsv();
    // A hue drag keeps s and v; a triangle drag keeps the hue.
    if (m_drag == 1) {
        set_hsv(hsv(hue_at(x, y), cur.s, cur.v));
    } else {
        const QPoint sv = sv_at(x, y);
        set_hsv(hsv(cur.h, uint8_t(sv.x()), uint8_t(sv.y())));
    }
    // The triangle is marked for repainting after either kind of drag.
    m_dirty = true;
    update();
}

void c_hsv_ctrl::mouse_up(int, int) { m_drag = 0; }

void c_hsv_ctrl::paintEvent(QPaintEvent*)
{
    // The colour comes through the virtual colour operations: guarded like the mouse.
    guard_event([this] { paint(); });
}

void c_hsv_ctrl::paint()
{
    // The ring is rebuilt lazily here after on_resized drops it.
    if (!m_ring)
        build_ring();
    render_triangle();
    QPainter p(this);
    p.drawImage(0, 0, m_ring->image());
    const hsv cur = get_hsv();
    // Each marker is a white 8-pixel circle with a black 4-pixel circle inside it, so it shows on
    // light and dark areas.
    auto marker = [&p](QPoint m) {
        p.setBrush(Qt::NoBrush);
        p.setPen(Qt::white);
        p.drawEllipse(m.x() - 4, m.y() - 4, 8, 8);
        p.setPen(Qt::black);
        p.drawEllipse(m.x() - 2, m.y() - 2, 4, 4);
    };
    QPoint sv;
    // The saturation-value marker is drawn only when the map has a flagged pixel; the hue marker
    // is always drawn.
    if (sv_marker_pos(cur.s, cur.v, sv))
        marker(sv);
    marker(hue_marker_pos(cur.h));
}
