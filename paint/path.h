// Vector outlines of cubic Bezier segments in picture coordinates: the brush
// outline of the canvas view and other overlay paths.
//
// A c_path owns a list of c_sub_path; a c_sub_path owns an open chain of
// c_path_item, each an anchor with an incoming and an outgoing control point;
// the segment from item i to item i + 1 is the cubic
// (anchor_i, out_i, in_{i+1}, anchor_{i+1}).
//
// The distance search and the subdivision take finite coordinates only; the
// subdivision depth is capped at path_max_depth (each level doubles the items).
#pragma once

#include <cstddef>

#include "base/ptrvector.h"
#include "base/types.h"

#include <string>

// Pressure written into the items the builders make: the pressure scale 4096 less one.
inline constexpr double path_full_pressure = 4095.0;
inline constexpr int path_max_depth = 16;

class c_path_item {
public:
    point2d in;
    point2d out;
    point2d anchor;
    double pressure = 1.0;
    bool flag_a = false;
    bool flag_b = true;
    double size = 2.0;

    c_path_item* clone() const { return new c_path_item(*this); }
};

class c_sub_path {
public:
    c_sub_path();
    virtual ~c_sub_path();
    c_sub_path(const c_sub_path&) = delete;
    c_sub_path& operator=(const c_sub_path&) = delete;

    zk::ptrvector<c_path_item> items; // owned
    int32_t kind;

    int count() const { return items.size(); }
    c_path_item* item(int i) const { return items.at(i); }

    c_path_item* add_item(point2d in, point2d anchor, point2d out, double pressure, double size);
    // Inserts before index (clamped to 0..count); size keeps its default.
    c_path_item* insert_item(int index, point2d in, point2d anchor, point2d out, double pressure);
    c_sub_path* clone() const;
    void clear_items();

    double min_x() const;
    double max_x() const;
    double min_y() const;
    double max_y() const;

    // Appends the cubic cut into 2^depth pieces; the last item must lie at p0.
    void add_bezier(point2d p0, point2d p1, point2d p2, point2d p3, int depth);
    c_sub_path* subdivided(int depth) const;

    static void set_ellipse(c_sub_path* sp, point2d corner1, point2d corner2);
    static c_sub_path* make_line(point2d p1, point2d p2, double size);
    static double distance_to_cubic(point2d p0, point2d p1, point2d p2, point2d p3, point2d pt);
    static int nearest_segment(const c_sub_path* sp, double x, double y);
    static int nearest_item(const c_sub_path* sp, double x, double y);
};

class c_path {
public:
    c_path() = default;
    virtual ~c_path();
    c_path(const c_path&) = delete;
    c_path& operator=(const c_path&) = delete;

    zk::ptrvector<c_sub_path> sub_paths; // owned
    std::string name;

    void add_sub_path(c_sub_path* sp); // takes ownership
    void add_copies(const c_path& other);
};

c_path* new_path();
void delete_sub_path(c_sub_path* sp);
void delete_sub_paths(zk::ptrvector<c_sub_path>& list);
