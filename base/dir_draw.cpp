/*
 * Lists folder entries into string lists and rasterises curves and lines straight into 24-bit DIB
 * memory. draw_bezier checks its input and hands off to a recursive subdivider that skips pieces
 * lying wholly outside the block and plots one pixel per piece once its ends are within a pixel.
 * draw_line walks the longer axis in integer steps, advancing the other coordinate by the slope.
 * Both clip each pixel, so any finite coordinates are accepted.
 */
#include "base/dir_draw.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/dib24.h"
#include "base/string_list.h"
#include "platform/dir_scan.h"

namespace zk {

void list_files(const std::string& pattern, c_string_list* folders, c_string_list* files)
{
    for (const auto& e : sys::scan_dir(pattern)) {
        if (e.is_dir) {
            // Dot entries are dropped from the folder list only.
            if (folders && e.name != "." && e.name != "..")
                folders->add(e.name);
        } else if (files) {
            files->add(e.name);
        }
    }
}

namespace {
constexpr int max_bezier_depth = 24;

void plot(c_dib24_base* dib, double x, double y, uint32_t color)
{
    // The range is tested on the doubles before the cast, so a value such as -0.5 never truncates
    // to 0 and gets drawn.
    if (x >= 0 && x < dib->width() && y >= 0 && y < dib->height()) {
        uint8_t* p = dib->pixel(int(x), int(y));
        // The packed colour holds red in the low byte, so these shifts write the bytes in B, G, R
        // order.
        p[0] = uint8_t(color >> 16);
        p[1] = uint8_t(color >> 8);
        p[2] = uint8_t(color);
    }
}

void bezier(c_dib24_base* dib, const double (&px)[4], const double (&py)[4], uint32_t color, int depth)
{
    const double w = dib->width(), h = dib->height();
    // A cubic Bezier stays inside the hull of its four control points, so when all four lie past
    // one edge nothing of it can be visible.
    if (px[0] < 0 && px[1] < 0 && px[2] < 0 && px[3] < 0)
        return;
    if (py[0] < 0 && py[1] < 0 && py[2] < 0 && py[3] < 0)
        return;
    if (px[0] > w && px[1] > w && px[2] > w && px[3] > w)
        return;
    if (py[0] > h && py[1] > h && py[2] > h && py[3] > h)
        return;
    // Plots only the piece's start point; neighbouring pieces supply the rest. The depth cap
    // bounds the recursion for very long curves.
    if ((std::fabs(px[3] - px[0]) < 1 && std::fabs(py[3] - py[0]) < 1) || depth >= max_bezier_depth) {
        plot(dib, px[0], py[0], color);
        return;
    }
    auto mid = [](double a, double b) { return (a + b) / 2; };
    // Splits at t = 0.5 by repeated midpoints. Example: x = 0, 0, 4, 4 gives x01 0, x12 2, x23 4,
    // x012 1, x123 3 and split point 2.
    const double x01 = mid(px[0], px[1]), x12 = mid(px[1], px[2]), x23 = mid(px[2], px[3]);
    const double y01 = mid(py[0], py[1]), y12 = mid(py[1], py[2]), y23 = mid(py[2], py[3]);
    const double x012 = mid(x01, x12), x123 = mid(x12, x23);
    const double y012 = mid(y01, y12), y123 = mid(y12, y23);
    const double x0123 = mid(x012, x123), y0123 = mid(y012, y123);
    bezier(dib, {px[0], x01, x012, x0123}, {py[0], y01, y012, y0123}, color, depth + 1);
    bezier(dib, {x0123, x123, x23, px[3]}, {y0123, y123, y23, py[3]}, color, depth + 1);
}
} // namespace

void draw_bezier(c_dib24_base* dib, double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                 double y3, uint32_t color)
{
    if (!dib)
        return;
    for (double v : {x0, y0, x1, y1, x2, y2, x3, y3})
        if (!std::isfinite(v))
            return;
    bezier(dib, {x0, x1, x2, x3}, {y0, y1, y2, y3}, color, 0);
}

void draw_line(c_dib24_base* dib, double x0, double y0, double x1, double y1, rgb24 color, int step)
{
    if (!dib)
        return;
    for (double v : {x0, y0, x1, y1})
        if (!std::isfinite(v))
            return;
    if (step < 1)
        step = 1;
    // Equal spans on both axes are walked along y.
    const bool along_x = std::fabs(y1 - y0) < std::fabs(x1 - x0);
    // Work in (major, minor) coordinates; `put` maps them back.
    double a0 = along_x ? x0 : y0, b0 = along_x ? y0 : x0;
    double a1 = along_x ? x1 : y1, b1 = along_x ? y1 : x1;
    const int major_size = along_x ? dib->width() : dib->height();
    const int minor_size = along_x ? dib->height() : dib->width();
    if (a1 < a0) {
        std::swap(a0, a1);
        std::swap(b0, b1);
    }
    // Both ends on the same major coordinate means a zero-length line.
    if (a0 == a1)
        return;
    const double slope = (b1 - b0) / (a1 - a0);
    // Moves the start to the block edge along the line. Example: (-2, 0) to (8, 4) along x has
    // slope 0.4, so b0 becomes 0.8.
    if (a0 < 0) {
        b0 += -a0 * slope;
        a0 = 0;
    }
    if (a0 >= major_size)
        return;
    // Keeps a + step from overflowing int.
    step = std::min(step, major_size); // one step past the block ends the line
    // Truncating a1 and looping while a < end leaves the end point undrawn.
    const int end = int(std::min<double>(major_size, std::trunc(a1)));
    double b = b0;
    for (int a = int(std::trunc(a0)); a < end; a += step) {
        if (b >= 0 && b < minor_size) {
            uint8_t* p = along_x ? dib->pixel(a, int(b)) : dib->pixel(int(b), a);
            p[0] = color.b;
            p[1] = color.g;
            p[2] = color.r;
        }
        b += step * slope;
    }
}

} // namespace zk
