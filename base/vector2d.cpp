/*
 * Plane vector helpers. Angles come from replay_acos of the clamped cosine, with the sign of y
 * choosing the half-plane, and each function handles the zero vector its own way.
 */
#include "base/vector2d.h"

#include <algorithm>
#include <cmath>

#include "base/replay_math.h"

namespace zk {

namespace {
constexpr double pi = 3.14159265358979323846;

double clamped_acos(double c) { return replay_acos(std::clamp(c, -1.0, 1.0)); }

// Direction angle in [0, 2 pi); w must not be the zero vector.
double direction(const point2d& w)
{
    // acos alone gives [0, pi]; below the x axis the angle becomes 2 pi - t, so (0, -1) gives 3 pi
    // / 2.
    const double t = clamped_acos(w.x / vector_length(w));
    return w.y < 0 ? 2 * pi - t : t;
}
} // namespace

double distance(double x0, double y0, double x1, double y1)
{
    const double dx = x1 - x0, dy = y1 - y0;
    return std::sqrt(dx * dx + dy * dy);
}

double vector_length(const point2d& v) { return std::sqrt(v.x * v.x + v.y * v.y); }

point2d vector_add(const point2d& a, const point2d& b) { return point2d(a.x + b.x, a.y + b.y); }

point2d vector_sub(const point2d& a, const point2d& b) { return point2d(a.x - b.x, a.y - b.y); }

point2d vector_scale(int k, const point2d& v) { return point2d(k * v.x, k * v.y); }

point2d normalize_or_zero(double x, double y)
{
    const double len = std::sqrt(x * x + y * y);
    if (len == 0.0)
        return point2d(0, 0);
    return point2d(x / len, y / len);
}

point2d normalize(double x, double y)
{
    // The exception is a string literal, caught as const char*.
    if (x == 0.0 && y == 0.0)
        throw "error";
    return normalize_or_zero(x, y);
}

double vector_angle(double x, double y)
{
    const double len = std::sqrt(x * x + y * y);
    if (len == 0.0)
        return 0.0;
    const double t = clamped_acos(x / len);
    // Negative y negates the angle: (0, -1) gives -pi / 2, and (-1, 0) gives pi.
    return y < 0 ? -t : t;
}

double angle_between(const point2d& p, const point2d& q, const point2d& origin)
{
    const point2d a = vector_sub(p, origin), b = vector_sub(q, origin);
    if (vector_length(a) == 0.0 || vector_length(b) == 0.0)
        return 0.0;
    // The difference is not wrapped: p = (1, -0.01) and q = (1, 0.01) about (0, 0) give 0.02 - 2
    // pi, not 0.02.
    return direction(b) - direction(a);
}

point2d reflect_across_bisector(const point2d& a, const point2d& b, const point2d& p)
{
    // Moves p into a frame centred on the midpoint with a-b along the x axis, negates x there and
    // moves back: a = (0,0), b = (2,0), p = (0,5) gives (2,5).
    const point2d m((a.x + b.x) / 2, (a.y + b.y) / 2);
    const point2d d = vector_sub(b, m);
    const double len = vector_length(d);
    if (len == 0.0)
        return p;
    double t = clamped_acos(d.x / len);
    if (d.y < 0)
        t = -t;
    const point2d r = vector_sub(p, m);
    // rotate by -t
    double s, c;
    replay_sincos(t, s, c);
    const double rx = r.x * c + r.y * s;
    const double ry = -r.x * s + r.y * c;
    // mirror x, rotate back by t
    const double mx = -rx;
    return point2d(mx * c - ry * s + m.x, mx * s + ry * c + m.y);
}

} // namespace zk
