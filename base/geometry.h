#pragma once
// Tool-kind predicates, the integer grid of the undo records, colour and
// four-character packing, and 2-D line functions.
#include <cstdint>

#include "base/bitmap.h"
#include "base/types.h"

// Tool kinds: 2 brush, 3 eraser, 5 selection brush, 6 selection eraser.
bool is_brush_tool(int kind);
bool is_selection_paint_tool(int kind);
bool is_layer_paint_tool(int kind);
bool is_layer_paint_or_4(int kind);
bool is_any_tool(int kind);
bool is_any_tool_or_11(int kind);

// Each channel shifted left by 8, first byte first.
rgb16 to_rgb16(const rgb24& c);
// b0 + (b1 << 8) + (b2 << 16) + (b3 << 24).
uint32_t pack_rgba(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
// New layers and folders take the Japanese default names.
bool use_english_layer_names();

// A width x height grid of ints, row-major, owned by the record's holder and freed
// with release(). Negative sizes count as 0.
struct int_grid {
    int width = 0;
    int height = 0;
    int* cells = nullptr;

    int_grid() = default;
    int_grid(int w, int h);
    void release();
    int at(int x, int y) const { return cells[y * width + x]; }
    void set(int x, int y, int v) { cells[y * width + x] = v; }
    void fill(int v);
};

// Every pixel (x, y) becomes 1 inside the circle of radius r around (r, r), else 0.
void fill_circle_mask(zk::c_bitmap<unsigned char>& bitmap, int r);

struct line2d {
    double slope = 0.0;
    double intercept = 0.0;
    bool vertical = false;
    double x = 0.0; // abscissa of a vertical line

    line2d() = default;
    line2d(double m, double b) : slope(m), intercept(b) {}
    static line2d vertical_at(double x_)
    {
        line2d l;
        l.vertical = true;
        l.x = x_;
        return l;
    }
    // (x, slope x + intercept); (0, 0) for a vertical line.
    point2d point_at(double px) const;
};

line2d line_through_points(double x1, double y1, double x2, double y2);
line2d line_parallel_through(const line2d& line, double x, double y);
line2d line_perpendicular_through(const line2d& line, double x, double y);
point2d line_intersection(const line2d& l1, const line2d& l2);
point2d point_add(const point2d& a, const point2d& b); // b + a
point2d point_sub(const point2d& a, const point2d& b); // b - a
point2d point_rotate(double x, double y, double angle);
