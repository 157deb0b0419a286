// Strokes and dab placement: stroke set-up, curve smoothing of pen samples,
// curve flattening, dab spacing along segments, lattice snapping, single-pixel
// lines, symmetry and the border two-pass.
#include "paint/brush_engine.h"

#include <algorithm>
#include <cmath>

#include "base/replay_math.h"
#include "base/vector2d.h"
#include "paint/app_services.h"
#include "paint/brush_mgr.h"

namespace {

constexpr double k_pi = 3.14159265358979323846;
// Positions are kept well inside int range before any conversion.
constexpr double k_coord_limit = 1073741824.0; // 2^30

inline bool finite2(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

// The result always lies in 0..g_pressure_levels, so once truncated it can index the pressure
// tables.
inline double clamp_pressure(double p)
{
    if (!(p >= 0)) // also NaN
        return 0;
    return std::min(p, double(g_pressure_levels));
}

// Clamping to ±2^30 before the cast keeps the conversion defined for huge coordinates; 5e12, for
// example, becomes 1073741824.
inline int to_int(double v) { return int(std::clamp(v, -k_coord_limit, k_coord_limit)); }

// Truncates toward zero, so pressure 3.9 reads entry 3. The clamp keeps the index within the
// g_pressure_levels + 1 entries the constructor fills.
inline int table_index(double p) { return std::clamp(int(clamp_pressure(p)), 0, g_pressure_levels); }

// Liang–Barsky clip of the segment (x0, y0)–(x1, y1) to [l, r] × [t, b]; the
// parameters of the clipped part are returned in u0..u1.
bool clip_segment(double x0, double y0, double x1, double y1, double l, double t, double r, double b, double& u0,
                  double& u1)
{
    // Each edge narrows [u0, u1]. Where p[i] < 0 the segment enters through that edge, so the
    // crossing raises u0; where p[i] > 0 it leaves, so the crossing lowers u1. For example, x from
    // -10 to 10 with l = 0 gives p = -20 and q = -10, so u0 becomes 0.5.
    u0 = 0;
    u1 = 1;
    const double dx = x1 - x0;
    const double dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - l, r - x0, y0 - t, b - y0};
    for (int i = 0; i < 4; ++i) {
        // A segment parallel to an edge is either wholly outside it (q < 0, rejected) or unlimited
        // by it.
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double u = q[i] / p[i];
        if (p[i] < 0)
            u0 = std::max(u0, u);
        else
            u1 = std::min(u1, u);
        if (u0 > u1)
            return false;
    }
    return true;
}

} // namespace

c_brush_mgr* c_brush_host::brush_mgr() { return app_brush_mgr(); }

// Copies the four 16-bit channels of the paper pixel; returns false, leaving out untouched, where
// paper_pixel gives none.
bool c_brush_host::sample_pixel(int x, int y, uint16_t* out)
{
    const uint16_t* p = paper_pixel(x, y);
    if (!p)
        return false;
    std::copy(p, p + 4, out);
    return true;
}

// ---------------------------------------------------------------- c_brush_engine_

c_brush_engine_::c_brush_engine_(c_brush_host* host) : m_host(host)
{
    // The three tables start as identities (entry i holds i), so pressure maps to itself until a
    // curve text builds a table.
    for (int t = 0; t < 3; ++t) {
        for (int i = 0; i <= g_pressure_levels; ++i)
            m_tables[size_t(t)][size_t(i)] = uint16_t(i);
    }
}

c_brush_engine_::~c_brush_engine_() = default;

// Must run before the stroke's pen events. It copies the mix amounts (only for a nonzero opacity),
// prepares colour and kernel, restarts the single-pixel run through m_first_dab, and rebuilds the
// tables whose curve text changed.
void c_brush_engine_::begin_stroke()
{
    if (m_brush.opacity != 0) {
        m_mix.a1 = m_brush.mix_a1;
        m_mix.a2 = m_brush.mix_a2;
    }
    prepare();
    prepare_color();
    select_kernel();
    m_first_dab = true;
    m_stroke_ended = false;
    update_pressure_tables();
}

void c_brush_engine_::end_stroke()
{
    if (m_host)
        m_host->refresh_display();
    m_stroke_ended = true;
}

void c_brush_engine_::update_pressure_tables()
{
    // A table is rebuilt only when its curve text differs from the text it was built from. An
    // empty text for the size or back-supplement curve keeps the table as it was.
    for (int i = 0; i < bc_count; ++i) {
        const QString& text = m_brush.prs_curve[i];
        if ((i == bc_size || i == bc_supplement_back) && text.isEmpty())
            continue;
        if (text == m_table_texts[size_t(i)])
            continue;
        build_pressure_table(m_tables[size_t(i)], text.toLocal8Bit().toStdString(), m_table_caches[size_t(i)]);
        m_table_texts[size_t(i)] = text;
    }
}

// Without pressure-driven size the radius is the half size at any pressure. Otherwise the pressure
// picks an entry of the size table, which pressure_to_size turns into a radius.
double c_brush_engine_::dab_radius(double half, double p) const
{
    if (!m_brush.flags[bf_prs_size])
        return half;
    return pressure_to_size(half, m_tables[bc_size][size_t(table_index(p))], m_brush.min_size, m_brush.anti_alias);
}

// Margin around a dab, used to cull and clip segments; radii below 1 count as 1. For example, half
// 10, jitter 3 and lattice 8 give 10 * 5 + 8 + 16 = 74.
double c_brush_engine_::dab_reach(double half) const
{
    const double r = std::max(half, 1.0);
    // jitter, the rotated tip's margin, the lattice shift and rounding
    return r * (2.0 + std::max(0.0, double(m_brush.jitter))) + std::max(0.0, double(m_brush.lattice)) + 16.0;
}

// ---- pen events -------------------------------------------------------------

void c_brush_engine_::pen_down(double x, double y, double pressure, double time)
{
    // The hook runs before the finiteness check, so it sees every sample, including rejected ones.
    on_pen_down(x, y, pressure, time);
    if (!finite2(x, y))
        return;
    pressure = clamp_pressure(pressure);
    m_sample = {x, y, pressure, time};
    // m_p[0] starts one pixel up and left of the first sample. With interpolation it is replaced
    // once the third sample arrives.
    m_p[0] = point2d(x - 1, y - 1);
    m_p[1] = point2d(x, y);
    m_start_pressure = pressure;
    m_time1 = time;
    // m_count counts the known points; 0 means no stroke, so pen_move ignores samples until a
    // pen_down.
    m_count = 1;
    m_interpolate = m_brush.flags[bf_interpolate];
}

void c_brush_engine_::pen_move(double x, double y, double pressure, double time)
{
    on_pen_move(x, y, pressure, time);
    if (!finite2(x, y) || m_count == 0)
        return;
    pressure = clamp_pressure(pressure);
    m_sample = {x, y, pressure, time};
    // Without interpolation each sample is joined to the previous one by a straight segment and
    // becomes the new start.
    if (!m_interpolate) {
        stroke_segment(m_p[1].x, m_p[1].y, m_start_pressure, x, y, pressure, m_time1, time);
        m_p[1] = point2d(x, y);
        m_start_pressure = pressure;
        m_time1 = time;
        return;
    }
    // The second sample is only stored: a segment is drawn only once a further sample shows where
    // the curve continues.
    if (m_count == 1) {
        m_p[2] = point2d(x, y);
        m_time2 = time;
        m_count = 2;
        return;
    }
    if (m_count == 2) {
        // On the third sample, a point made from the first three by reflect_across_bisector is
        // taken as the point before the first sample, so the first segment has a leading neighbour
        // for its tangent.
        m_p[0] = zk::reflect_across_bisector(m_p[1], m_p[2], point2d(x, y));
        m_count = 3;
    }
    curve_step(m_sample);
}

void c_brush_engine_::pen_up(double x, double y, double pressure, double time)
{
    on_pen_up(x, y, pressure, time);
    // With interpolation the segment from m_p[1] to m_p[2] is still undrawn. A trailing point
    // reflected from the last three closes it, with pressure 1.0 at its end.
    if (m_interpolate && m_count == 3) {
        const point2d phantom = zk::reflect_across_bisector(m_p[2], m_p[1], m_p[0]);
        curve_step({phantom.x, phantom.y, 1.0, time});
    }
    m_count = 0;
}

// Draws P1 to P2 as a cubic Bézier whose inner control points lie along the bisecting tangents at
// P1 and P2. It then shifts the points, the times and the start pressure one sample forward.
void c_brush_engine_::curve_step(const brush_sample& s3)
{
    const point2d P0 = m_p[0];
    const point2d P1 = m_p[1];
    const point2d P2 = m_p[2];
    const point2d P3(s3.x, s3.y);
    const point2d u0 = zk::normalize_or_zero(P1.x - P0.x, P1.y - P0.y);
    const point2d u1 = zk::normalize_or_zero(P2.x - P1.x, P2.y - P1.y);
    const point2d u2 = zk::normalize_or_zero(P3.x - P2.x, P3.y - P2.y);
    const point2d tan1 = zk::normalize_or_zero(u0.x + u1.x, u0.y + u1.y);
    const point2d tan2 = zk::normalize_or_zero(u1.x + u2.x, u1.y + u2.y);
    const double L = zk::distance(P1.x, P1.y, P2.x, P2.y);
    // Each handle is 0.3889 times the shorter of the segment and its neighbour, so a short
    // neighbour limits overshoot; for example, L = 10 and a neighbour of 4 give 1.5556.
    double c1 = 0.3889 * std::min(L, zk::distance(P0.x, P0.y, P1.x, P1.y));
    double c2 = 0.3889 * std::min(L, zk::distance(P2.x, P2.y, P3.x, P3.y));
    // The angle at each end, folded into 0..π, shortens its handle linearly below a right angle:
    // π/4 halves it, while 0 and angles of π/2 or more leave it as it was.
    double a1 = std::fabs(zk::angle_between(P0, P2, P1));
    double a2 = std::fabs(zk::angle_between(P3, P1, P2));
    if (a1 > k_pi)
        a1 = 2 * k_pi - a1;
    if (a2 > k_pi)
        a2 = 2 * k_pi - a2;
    if (a1 > 0 && a1 < k_pi / 2)
        c1 *= a1 / (k_pi / 2);
    if (a2 > 0 && a2 < k_pi / 2)
        c2 *= a2 / (k_pi / 2);
    const point2d q[4] = {
        P1,
        point2d(P1.x + c1 * tan1.x, P1.y + c1 * tan1.y),
        point2d(P2.x - c2 * tan2.x, P2.y - c2 * tan2.y),
        P2,
    };
    flatten(q, m_start_pressure, s3.p, m_time1, m_time2, 0);
    m_p[0] = P1;
    m_p[1] = P2;
    m_p[2] = P3;
    m_time1 = m_time2;
    m_time2 = s3.t;
    m_start_pressure = s3.p;
}

// ---- curves and segments ----------------------------------------------------

void c_brush_engine_::curve_segment(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                                    double y3, double p0, double p1)
{
    // Non-finite control points drop the curve; time is 0 throughout.
    if (!finite2(x0, y0) || !finite2(x1, y1) || !finite2(x2, y2) || !finite2(x3, y3))
        return;
    const point2d q[4] = {point2d(x0, y0), point2d(x1, y1), point2d(x2, y2), point2d(x3, y3)};
    flatten(q, clamp_pressure(p0), clamp_pressure(p1), 0, 0, 0);
}

// Halves the cubic by de Casteljau until its chord is under half a pixel on both axes, or 64
// levels deep, then strokes each piece as a straight segment. Pressure and time are split linearly
// at each midpoint.
void c_brush_engine_::flatten(const point2d q[4], double p0, double p1, double t0, double t1, int depth)
{
    if (!m_host)
        return;
    const double S = std::trunc(double(m_brush.size));
    const double W = m_host->pic_width();
    const double H = m_host->pic_height();
    bool left_ok = false, top_ok = false, right_ok = false, bottom_ok = false;
    // All four control points more than the brush size past one edge means the whole curve is past
    // it, since a Bézier stays inside its control hull; such a curve is dropped.
    for (int i = 0; i < 4; ++i) {
        left_ok = left_ok || q[i].x >= -S;
        top_ok = top_ok || q[i].y >= -S;
        right_ok = right_ok || q[i].x <= W + S;
        bottom_ok = bottom_ok || q[i].y <= H + S;
    }
    if (!left_ok || !top_ok || !right_ok || !bottom_ok)
        return;
    // Every halving halves the chord; 64 levels are far below a double's precision.
    if (depth < 64 && (std::fabs(q[3].y - q[0].y) >= 0.5 || std::fabs(q[3].x - q[0].x) >= 0.5)) {
        auto mid = [](const point2d& a, const point2d& b) { return point2d((a.x + b.x) / 2, (a.y + b.y) / 2); };
        const point2d p01 = mid(q[0], q[1]);
        const point2d p12 = mid(q[1], q[2]);
        const point2d p23 = mid(q[2], q[3]);
        const point2d p012 = mid(p01, p12);
        const point2d p123 = mid(p12, p23);
        const point2d p0123 = mid(p012, p123);
        const point2d first[4] = {q[0], p01, p012, p0123};
        const point2d second[4] = {p0123, p123, p23, q[3]};
        const double pm = (p0 + p1) / 2;
        const double tm = (t0 + t1) / 2;
        flatten(first, p0, pm, t0, tm, depth + 1);
        flatten(second, pm, p1, tm, t1, depth + 1);
        return;
    }
    // The recorder gets the piece's start point only when it lies more than 3 pixels from the last
    // recorded point.
    if (m_recorder) {
        const std::vector<brush_sample>& taken = m_recorder->points();
        if (taken.empty() || zk::distance(q[0].x, q[0].y, taken.back().x, taken.back().y) > 3)
            m_recorder->add({q[0].x, q[0].y, p0, t0});
    }
    stroke_segment(q[0].x, q[0].y, p0, q[3].x, q[3].y, p1, t0, t1);
}

// Returns false when nothing was drawn: no host, a non-finite end, or a segment wholly outside the
// paper grown by the dab reach.
bool c_brush_engine_::stroke_segment(double x0, double y0, double p0, double x1, double y1, double p1, double, double)
{
    if (!m_host || !finite2(x0, y0) || !finite2(x1, y1))
        return false;
    p0 = clamp_pressure(p0);
    p1 = clamp_pressure(p1);
    const double half = m_brush.size / 2.0;
    const bool prs_size = m_brush.flags[bf_prs_size];
    // Without pressure size, both end radii are taken at the full pressure level.
    const double r0 = pressure_to_size(half, prs_size ? p0 : g_pressure_levels, m_brush.min_size, m_brush.anti_alias);
    const double r1 = pressure_to_size(half, prs_size ? p1 : g_pressure_levels, m_brush.min_size, m_brush.anti_alias);

    // Skip a segment no dab of which can touch the paper; clip one that reaches
    // far beyond it.
    const double reach = dab_reach(half);
    const double pw = m_host->paper_width();
    const double ph = m_host->paper_height();
    double u0 = 0, u1 = 1;
    if (!clip_segment(x0, y0, x1, y1, -reach, -reach, pw + reach, ph + reach, u0, u1))
        return false;
    // Only a segment with an end more than reach + 4096 beyond the paper is cut to its clipped
    // part, with pressure interpolated along with it; shorter overhangs are kept whole.
    const double far = reach + 4096;
    if (std::max(std::fabs(x0), std::fabs(x1)) > pw + far || std::max(std::fabs(y0), std::fabs(y1)) > ph + far) {
        const double dx = x1 - x0, dy = y1 - y0, dp = p1 - p0;
        const double nx0 = x0 + dx * u0, ny0 = y0 + dy * u0, np0 = p0 + dp * u0;
        const double nx1 = x0 + dx * u1, ny1 = y0 + dy * u1, np1 = p0 + dp * u1;
        x0 = nx0, y0 = ny0, p0 = np0, x1 = nx1, y1 = ny1, p1 = np1;
    }

    // The rectangle covers both end dabs plus 3 pixels. For example, ends (0,0) with r0 = 2 and
    // (10,5) with r1 = 4 give l = -5, t = -5, r = 17 and b = 12.
    const double l = std::min(x1 - r1, x0 - r0) - 3;
    const double t = std::min(y1 - r1, y0 - r0) - 3;
    const double r = std::max(x1 + r1, x0 + r0) + 3;
    const double b = std::max(y1 + r1, y0 + r0) + 3;
    m_prepared[0] = to_int(l);
    m_prepared[1] = to_int(t);
    m_prepared[2] = to_int(r);
    m_prepared[3] = to_int(b);
    m_host->prepare_rect(m_prepared[0], m_prepared[1], m_prepared[2] - m_prepared[0], m_prepared[3] - m_prepared[1]);

    const double dx = x1 - x0;
    const double dy = y1 - y0;
    const double d = zk::distance(x0, y0, x1, y1);
    // The angle is negated for downward segments, so it lies within [-π, π]: straight down gives
    // -π/2 and straight up gives π/2. A zero-length segment gives 0.
    if (d > 0) {
        const double c = std::clamp(dx / d, -1.0, 1.0);
        m_direction = dy >= 0 ? -zk::replay_acos(c) : zk::replay_acos(c);
    } else {
        m_direction = 0;
    }
    place_dabs(x0, y0, p0, x1, y1, p1);
    return true;
}

// Walks the segment in small increments s while m_accumulator gathers the distance travelled. A
// dab is laid once the accumulator exceeds step (spacing / 128 of the radius). The accumulator is
// a member, so distance left over carries into the next segment and spacing runs on across joins.
void c_brush_engine_::place_dabs(double x0, double y0, double p0, double x1, double y1, double p1)
{
    const double half = m_brush.size / 2.0;
    const int spacing_i = int(m_brush.spacing);
    const double d = zk::distance(x0, y0, x1, y1);
    if (!(d > 0) || !std::isfinite(d))
        return;
    double r = dab_radius(half, p0);
    // For example, spacing 64 and radius 10 give step 5, walked in increments of 5 / 32 = 0.15625.
    double step = spacing_i * r / 128;
    if (!(step > 0))
        return;
    // The increment is at least 0.02 pixel, which bounds the walk to about d / 0.02 iterations.
    double s = std::max(step / 32, 0.02);
    double ix = (x1 - x0) * s / d, iy = (y1 - y0) * s / d, ip = (p1 - p0) * s / d;
    double x = x0, y = y0, p = p0;
    const bool prs_spacing = m_brush.flags[bf_prs_spacing];
    for (double t = 0; t < d; t += s) {
        // The dab goes at the position before this increment. Radius, step and increments are then
        // recomputed from the pressure there, so larger dabs space further apart.
        if (step < m_accumulator) {
            dab_at(x, y, p);
            m_accumulator = 0;
            r = dab_radius(half, p);
            step = spacing_i * r / 128;
            if (!(step > 0))
                return;
            s = std::max(step / 32, 0.02);
            ix = (x1 - x0) * s / d;
            iy = (y1 - y0) * s / d;
            ip = (p1 - p0) * s / d;
        }
        // With pressure spacing each increment counts only p / g_pressure_levels of its length, so
        // light pressure spreads dabs further. min(d - t, …) stops the last partial increment from
        // counting more than remains.
        m_accumulator += prs_spacing ? std::min(d - t, s * p / g_pressure_levels) : std::min(d - t, s);
        x += ix;
        y += iy;
        p += ip;
    }
}

void c_brush_engine_::dab_at(double x, double y, double p)
{
    p = clamp_pressure(p);
    const int pi = table_index(p);
    const double half = m_brush.size / 2.0;
    const double r = dab_radius(half, p);
    const int o = m_brush.opacity;
    int op = o;
    if (m_brush.flags[bf_prs_opacity])
        op = std::min(o, int(m_tables[bc_opacity][size_t(pi)]) * o / (g_pressure_levels - 1));
    // Opacity never falls below min_opacity percent of the brush opacity; for example, opacity 200
    // with min_opacity 25 gives at least 50.
    m_dab_opacity = std::max(double(op), o * double(m_brush.min_opacity) / 100);
    m_pressure = p;

    const uint16_t* current = m_current;
    const uint16_t* back = m_back16;
    // The colour moves from the current towards the back colour by w / 4096: w = 0 keeps the
    // current colour, 4096 gives the back colour, and 1024 goes a quarter of the way.
    const int64_t w = m_tables[bc_supplement_back][size_t(pi)];
    uint16_t color[3];
    for (int c = 0; c < 3; ++c)
        color[c] =
            uint16_t(std::min<int64_t>(0xFFFF, (int64_t(current[c]) * (4096 - w) + int64_t(back[c]) * w) / 4096));
    lay_lattice(x, y, r, color);
}

void c_brush_engine_::lay_lattice(double x, double y, double r, const uint16_t* color)
{
    // Integer halving, so lattice 9 gives a cell of 4.
    double L = double(int(m_brush.lattice) / 2);
    if (m_brush.flags[bf_prs_lattice])
        L *= m_pressure / g_pressure_levels;
    // The point is rotated by 45°, floored to multiples of L, rotated back, then blended with the
    // unsnapped point by lattice_snap: 1 snaps fully and 0 leaves the point as it was.
    if (L > 0) {
        x += L / 2;
        y += L / 2;
        double s, c;
        zk::replay_sincos(k_pi / 4, s, c);
        double rx = x * c - y * s;
        double ry = x * s + y * c;
        rx = std::floor(rx / L) * L;
        ry = std::floor(ry / L) * L;
        const double bx = rx * c + ry * s;
        const double by = -rx * s + ry * c;
        const double w = m_brush.lattice_snap;
        x = bx * w + x * (1 - w);
        y = by * w + y * (1 - w);
    }
    // Single-pixel lines without anti-aliasing hold each pixel pending instead of laying it. With
    // prev (0,0), pending (1,0) and a new (1,1), the new pixel is diagonal to prev and shares a
    // column with pending, so (1,0) is dropped and the line stays one pixel thin.
    if (!m_brush.anti_alias && r <= 0.5) {
        const point2d px(std::trunc(x), std::trunc(y));
        // The first pixel of a run is laid at once and becomes both prev and pending.
        if (m_first_dab) {
            lay_symmetric(px.x, px.y, r, color);
            m_first_dab = false;
            m_prev_pixel = m_pending_pixel = px;
            m_prev_radius = m_pending_radius = r;
            return;
        }
        if (px == m_pending_pixel)
            return;
        if (std::fabs(px.x - m_prev_pixel.x) == 1 && std::fabs(px.y - m_prev_pixel.y) == 1 &&
            (px.x == m_pending_pixel.x || px.y == m_pending_pixel.y)) {
            m_pending_pixel = px;
            m_pending_radius = r;
            return;
        }
        // Any other pixel lays the pending one and then waits in its place.
        lay_symmetric(m_pending_pixel.x, m_pending_pixel.y, m_pending_radius, color);
        m_prev_pixel = m_pending_pixel;
        m_prev_radius = m_pending_radius;
        m_pending_pixel = px;
        m_pending_radius = r;
        return;
    }
    lay_symmetric(x, y, r, color);
    // A dab too large for the pixel path ends the run, so the next small dab starts as a first
    // pixel.
    m_first_dab = true;
}

void c_brush_engine_::lay_symmetric(double x, double y, double r, const uint16_t* color)
{
    // With two or more rotations, copies go at multiples of 2π / m_rot_count around m_rot_center;
    // 4 rotations give 0, 90, 180 and 270 degrees. When m_mirror is set, each copy is also
    // mirrored across the vertical line through that centre.
    if (m_rot_count >= 2) {
        for (int k = 0; k < m_rot_count; ++k) {
            const double a = 2 * k_pi * k / m_rot_count;
            const double dx = x - m_rot_center.x;
            const double dy = y - m_rot_center.y;
            double sa, ca;
            zk::replay_sincos(a, sa, ca);
            const double nx = m_rot_center.x + dx * ca - dy * sa;
            const double ny = m_rot_center.y + dx * sa + dy * ca;
            lay_border(nx, ny, r, color);
            if (m_mirror)
                lay_border(2 * m_rot_center.x - nx, ny, r, color);
        }
        return;
    }
    lay_border(x, y, r, color);
    if (m_mirror) {
        // Mirror across the line through the mirror centre at the mirror angle.
        double sa, ca;
        // Reflecting across a line at angle θ applies [[cos 2θ, sin 2θ], [sin 2θ, -cos 2θ]] about
        // the centre. θ = 0 keeps x and flips y.
        zk::replay_sincos(2 * m_mirror_angle, sa, ca);
        const double dx = x - m_mirror_center.x;
        const double dy = y - m_mirror_center.y;
        lay_border(m_mirror_center.x + dx * ca + dy * sa, m_mirror_center.y + dx * sa - dy * ca, r, color);
    }
}

void c_brush_engine_::lay_border(double x, double y, double r, const uint16_t* color)
{
    // Kinds 5, 6, 7 and 34 count as selection; without a host, kind 2 is used, which is not among
    // them.
    const int kind = m_host ? m_host->active_tool_kind() : 2;
    const bool selection = kind == 5 || kind == 6 || kind == 7 || kind == 34;
    const bool border = is_border_kernel();
    // A border kernel first lays a mask dab of radius r - b, but at least 0.4 r, under the full
    // dab; r 10 gives 7 with border 3 and 4 with border 8.
    if (border) {
        double b = m_brush.border_width;
        if (m_brush.flags[bf_prs_border_width])
            b *= m_pressure / g_pressure_levels;
        dab_mask(x, y, std::max(r - b, 0.4 * r), color, selection, border);
    }
    dab(x, y, r, color, selection, border);
}
