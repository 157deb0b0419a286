/*
 * Builds and queries Bezier paths. A sub-path owns a list of items; each item holds an in handle,
 * an anchor and an out handle, and two items next to each other form one cubic segment (a->anchor,
 * a->out, b->in, b->anchor). A path owns its sub-paths. The hit tests and subdivision both split
 * segments in halves at t = 1/2 through split_half.
 */
#include "paint/path.h"

#include <algorithm>
#include <cmath>

namespace {

point2d mid(point2d a, point2d b) { return point2d((a.x + b.x) / 2, (a.y + b.y) / 2); }

// De Casteljau split at t = 1/2: left half (p0, a, b, m), right half (m, c, d, p3).
struct cubic_halves {
    point2d a, b, m, c, d;
};

// Example: p0 = (0,0), p1 = (0,0), p2 = (4,0), p3 = (4,0) gives m01 (0,0), m12 (2,0), m23 (4,0),
// m012 (1,0), m123 (3,0), so the middle m is (2,0).
cubic_halves split_half(point2d p0, point2d p1, point2d p2, point2d p3)
{
    point2d m01 = mid(p0, p1), m12 = mid(p1, p2), m23 = mid(p2, p3);
    point2d m012 = mid(m01, m12), m123 = mid(m12, m23);
    return {m01, m012, mid(m012, m123), m123, m23};
}

double dist(point2d a, point2d b) { return point_distance(a.x, a.y, b.x, b.y); }

bool finite(point2d p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Splitting halves the end-point distance each level; 20 levels resolve any
// segment shorter than two million pixels, and bound the work on wild input.
constexpr int k_distance_max_depth = 20;

// Returns the smallest distance from pt to the end points of pieces whose ends lie less than 2
// pixels apart on each axis. Control points are not measured, so the answer is only approximate.
double distance_rec(point2d p0, point2d p1, point2d p2, point2d p3, point2d pt, int depth)
{
    if ((std::fabs(p3.y - p0.y) < 2.0 && std::fabs(p3.x - p0.x) < 2.0) || depth >= k_distance_max_depth)
        return std::min(dist(pt, p0), dist(pt, p3));
    cubic_halves h = split_half(p0, p1, p2, p3);
    double d1 = distance_rec(p0, h.a, h.b, h.m, pt, depth + 1);
    double d2 = distance_rec(h.m, h.c, h.d, p3, pt, depth + 1);
    return d1 < d2 ? d1 : d2;
}

} // namespace

c_sub_path::c_sub_path() : kind(1) {}

c_sub_path::~c_sub_path() { items.delete_all(); }

void c_sub_path::clear_items() { items.delete_all(); }

// The sub-path takes ownership of the new item; the destructor and clear_items delete it.
c_path_item* c_sub_path::add_item(point2d in, point2d anchor, point2d out, double pressure, double size)
{
    auto* it = new c_path_item;
    it->in = in;
    it->anchor = anchor;
    it->out = out;
    it->pressure = pressure;
    it->size = size;
    items.push_back(it);
    return it;
}

// The index is clamped, so -3 inserts at the front and count() + 5 appends.
c_path_item* c_sub_path::insert_item(int index, point2d in, point2d anchor, point2d out, double pressure)
{
    auto* it = new c_path_item;
    it->in = in;
    it->anchor = anchor;
    it->out = out;
    it->pressure = pressure;
    items.insert(std::clamp(index, 0, count()), it);
    return it;
}

// Deep copy of every item; the caller owns the result.
c_sub_path* c_sub_path::clone() const
{
    auto* sp = new c_sub_path;
    for (const c_path_item* it : items)
        sp->items.push_back(it->clone());
    return sp;
}

// The bounds include the in and out handles as well as the anchors. An empty sub-path yields min
// 1e8 and max -1e8, so its min is greater than its max.
double c_sub_path::min_x() const
{
    double v = 1e8;
    for (const c_path_item* it : items)
        v = std::min({v, it->in.x, it->out.x, it->anchor.x});
    return v;
}

double c_sub_path::max_x() const
{
    double v = -1e8;
    for (const c_path_item* it : items)
        v = std::max({v, it->in.x, it->out.x, it->anchor.x});
    return v;
}

double c_sub_path::min_y() const
{
    double v = 1e8;
    for (const c_path_item* it : items)
        v = std::min({v, it->in.y, it->out.y, it->anchor.y});
    return v;
}

double c_sub_path::max_y() const
{
    double v = -1e8;
    for (const c_path_item* it : items)
        v = std::max({v, it->in.y, it->out.y, it->anchor.y});
    return v;
}

// k is half of 4(√2−1)/3 ≈ 0.552, the usual quarter-circle handle ratio, applied to the full box
// side. For a box 100 wide, hx = 27.6, so the top item's handles sit at cx ± 27.6. The items run
// top, left, bottom, right, and the fifth repeats the first to close the loop.
void c_sub_path::set_ellipse(c_sub_path* sp, point2d c1, point2d c2)
{
    if (!sp)
        return;
    double left = std::min(c1.x, c2.x), right = std::max(c1.x, c2.x);
    double top = std::min(c1.y, c2.y), bottom = std::max(c1.y, c2.y);
    double k = 2.0 * (std::sqrt(2.0) - 1.0) / 3.0;
    double hx = (right - left) * k, hy = (bottom - top) * k;
    double cx = (left + right) / 2, cy = (top + bottom) / 2;
    sp->clear_items();
    const double p = path_full_pressure;
    sp->add_item({cx + hx, top}, {cx, top}, {cx - hx, top}, p, 2.0);
    sp->add_item({left, cy - hy}, {left, cy}, {left, cy + hy}, p, 2.0);
    sp->add_item({cx - hx, bottom}, {cx, bottom}, {cx + hx, bottom}, p, 2.0);
    sp->add_item({right, cy + hy}, {right, cy}, {right, cy - hy}, p, 2.0);
    sp->add_item({cx + hx, top}, {cx, top}, {cx - hx, top}, p, 2.0);
}

// Each handle equals its anchor, so the segment is straight.
c_sub_path* c_sub_path::make_line(point2d p1, point2d p2, double size)
{
    auto* sp = new c_sub_path;
    sp->add_item(p1, p1, p1, path_full_pressure, size);
    sp->add_item(p2, p2, p2, path_full_pressure, size);
    return sp;
}

// A non-finite input gives HUGE_VAL, so nearest_segment ranks that segment last.
double c_sub_path::distance_to_cubic(point2d p0, point2d p1, point2d p2, point2d p3, point2d pt)
{
    if (!finite(p0) || !finite(p1) || !finite(p2) || !finite(p3) || !finite(pt))
        return HUGE_VAL;
    return distance_rec(p0, p1, p2, p3, pt, 0);
}

// Segment i joins items i and i+1. On a tie the lower index is kept.
int c_sub_path::nearest_segment(const c_sub_path* sp, double x, double y)
{
    if (!sp || sp->count() < 2)
        return -1;
    point2d pt(x, y);
    int best = -1;
    double best_d = 0;
    for (int i = 0; i + 1 < sp->count(); ++i) {
        const c_path_item* a = sp->item(i);
        const c_path_item* b = sp->item(i + 1);
        double d = distance_to_cubic(a->anchor, a->out, b->in, b->anchor, pt);
        if (best < 0 || d < best_d) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

// The squared distance is enough for comparing, so no square root is taken.
int c_sub_path::nearest_item(const c_sub_path* sp, double x, double y)
{
    if (!sp || sp->count() == 0)
        return -1;
    int best = -1;
    double best_d = 0;
    for (int i = 0; i < sp->count(); ++i) {
        const point2d& a = sp->item(i)->anchor;
        double d = (a.x - x) * (a.x - x) + (a.y - y) * (a.y - y);
        if (best < 0 || d < best_d) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

// Each leaf piece sets the previous item's out to p1 and appends an item with in p2 and anchor p3.
// Its out stays p3 until the next leaf overwrites it, so one call adds 2^depth items.
void c_sub_path::add_bezier(point2d p0, point2d p1, point2d p2, point2d p3, int depth)
{
    if (depth <= 0) {
        if (count() > 0)
            items.back()->out = p1;
        add_item(p2, p3, p3, 1.0, 2.0);
        return;
    }
    cubic_halves h = split_half(p0, p1, p2, p3);
    add_bezier(p0, h.a, h.b, h.m, depth - 1);
    add_bezier(h.m, h.c, h.d, p3, depth - 1);
}

// The first anchor seeds the chain, so the first add_bezier has an item whose out it can set. For
// example, 3 items at depth 2 give 1 + 2 × 4 = 9 items.
c_sub_path* c_sub_path::subdivided(int depth) const
{
    if (count() < 2)
        return clone();
    depth = std::clamp(depth, 0, path_max_depth);
    auto* sp = new c_sub_path;
    point2d a0 = item(0)->anchor;
    sp->add_item(a0, a0, a0, 1.0, 2.0);
    for (int i = 0; i + 1 < count(); ++i) {
        const c_path_item* a = item(i);
        const c_path_item* b = item(i + 1);
        sp->add_bezier(a->anchor, a->out, b->in, b->anchor, depth);
    }
    return sp;
}

c_path::~c_path() { delete_sub_paths(sub_paths); }

void c_path::add_sub_path(c_sub_path* sp) { sub_paths.push_back(sp); }

// When adding a path to itself, the count is read first and the list is indexed by position.
// Iterating while push_back grows the list would otherwise reach the new clones.
void c_path::add_copies(const c_path& other)
{
    if (&other == this) {
        int n = sub_paths.size();
        for (int i = 0; i < n; ++i)
            sub_paths.push_back(sub_paths.at(i)->clone());
        return;
    }
    for (const c_sub_path* sp : other.sub_paths)
        sub_paths.push_back(sp->clone());
}

c_path* new_path() { return new c_path; }

void delete_sub_path(c_sub_path* sp) { delete sp; }

void delete_sub_paths(zk::ptrvector<c_sub_path>& list) { list.delete_all(); }
