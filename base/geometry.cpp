/*
 * Free helpers: tool-kind tests on fixed kind numbers, colour widening and byte packing, a
 * zero-filled int grid, a circle mask, and slope-intercept line geometry in which a vertical line
 * is a flag plus its x. The line functions pass line2d values to one another, and point_at is the
 * common way to get a point. Degenerate cases (two vertical lines, equal slopes) give a fixed
 * point rather than failing.
 */
#include "base/geometry.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "base/replay_math.h"

bool is_brush_tool(int k) { return k == 2 || k == 3 || k == 5 || k == 6; }
bool is_selection_paint_tool(int k) { return k == 5 || k == 6 || k == 7 || k == 34; }
bool is_layer_paint_tool(int k) { return k == 2 || k == 3 || k == 8 || k == 33; }
bool is_layer_paint_or_4(int k) { return is_layer_paint_tool(k) || k == 4; }
bool is_any_tool(int) { return true; }
// is_any_tool accepts every kind, so this accepts every kind too.
bool is_any_tool_or_11(int k) { return k == 11 || is_any_tool(k); }

// Example: a channel of 0xFF becomes 0xFF00.
rgb16 to_rgb16(const rgb24& c) { return rgb16(uint16_t(c.r << 8), uint16_t(c.g << 8), uint16_t(c.b << 8)); }

uint32_t pack_rgba(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    // Example: (1, 2, 3, 4) gives 0x04030201.
    return uint32_t(b0) + (uint32_t(b1) << 8) + (uint32_t(b2) << 16) + (uint32_t(b3) << 24);
}

bool use_english_layer_names() { return false; }

int_grid::int_grid(int w, int h) : width(std::max(w, 0)), height(std::max(h, 0))
{
    const size_t n = size_t(width) * size_t(height);
    // The () value-initialises every cell to 0; an empty grid holds no memory.
    cells = n ? new int[n]() : nullptr;
}

void int_grid::release()
{
    delete[] cells;
    cells = nullptr;
}

void int_grid::fill(int v) { std::fill(cells, cells + size_t(width) * size_t(height), v); }

void fill_circle_mask(zk::c_bitmap<unsigned char>& bitmap, int r)
{
    // 64-bit squares keep large radii from overflowing. Example: r = 2 marks (0, 2) since 4 <= 4,
    // but not (0, 0) since 8 > 4.
    const int64_t rr = int64_t(r) * r;
    for (int y = 0; y < bitmap.height; ++y)
        for (int x = 0; x < bitmap.width; ++x) {
            const int64_t dx = x - r, dy = y - r;
            *bitmap.pixel(x, y) = dx * dx + dy * dy <= rr ? 1 : 0;
        }
}

point2d line2d::point_at(double px) const
{
    if (vertical)
        return point2d(0, 0);
    return point2d(px, slope * px + intercept);
}

line2d line_through_points(double x1, double y1, double x2, double y2)
{
    // Equal x gives a vertical line, even when both points are the same.
    if (x1 == x2)
        return line2d::vertical_at(x1);
    const double m = (y2 - y1) / (x2 - x1);
    return line2d(m, y1 - m * x1);
}

line2d line_parallel_through(const line2d& line, double x, double y)
{
    if (line.vertical)
        return line2d::vertical_at(x);
    // Gives the same result as the general formula below.
    if (line.slope == 0.0)
        return line2d(0.0, y);
    return line2d(line.slope, y - line.slope * x);
}

line2d line_perpendicular_through(const line2d& line, double x, double y)
{
    if (line.vertical)
        return line2d(0.0, y);
    if (line.slope == 0.0)
        return line2d::vertical_at(x);
    // Example: slope 2 through (2, 1) gives slope -0.5 and intercept 2.
    const double m = -1.0 / line.slope;
    return line2d(m, y - m * x);
}

point2d line_intersection(const line2d& l1, const line2d& l2)
{
    if (l1.vertical && l2.vertical)
        return point2d(0, 0);
    if (l1.vertical)
        return l2.point_at(l1.x);
    if (l2.vertical)
        return l1.point_at(l2.x);
    // Parallel or identical lines give their point at x = 0.
    if (l1.slope == l2.slope)
        return l1.point_at(0.0);
    // Example: y = 2x + 1 and y = -x + 4 meet at x = 1, giving (1, 3).
    const double x = -(l1.intercept - l2.intercept) / (l1.slope - l2.slope);
    return l1.point_at(x);
}

point2d point_add(const point2d& a, const point2d& b) { return point2d(b.x + a.x, b.y + a.y); }

point2d point_sub(const point2d& a, const point2d& b) { return point2d(b.x - a.x, b.y - a.y); }

point2d point_rotate(double x, double y, double angle)
{
    double s, c;
    zk::replay_sincos(angle, s, c);
    // Rotates about the origin with the standard rotation matrix.
    return point2d(x * c - y * s, x * s + y * c);
}
