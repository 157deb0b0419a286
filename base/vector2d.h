#pragma once
// 2-D vector functions on point2d values (rotate tool, canvas, brush engine).
// Cosines are clamped into [-1, 1] before acos, so rounding never yields NaN.
#include "base/types.h"

namespace zk {

double distance(double x0, double y0, double x1, double y1);
double vector_length(const point2d& v);
point2d vector_add(const point2d& a, const point2d& b);
point2d vector_sub(const point2d& a, const point2d& b);
point2d vector_scale(int k, const point2d& v);
// (0, 0) for the zero vector, else the unit vector.
point2d normalize_or_zero(double x, double y);
// Throws "error" for the zero vector.
point2d normalize(double x, double y);
// Direction angle in [-pi, pi]; 0 for the zero vector.
double vector_angle(double x, double y);
// Direction of q - origin minus that of p - origin, each in [0, 2 pi); 0 when
// either lies on the origin.
double angle_between(const point2d& p, const point2d& q, const point2d& origin);
// p mirrored across the perpendicular bisector of a-b; p itself when a == b.
point2d reflect_across_bisector(const point2d& a, const point2d& b, const point2d& p);

} // namespace zk
