#pragma once
// The natural cubic spline behind the pressure and tone curves, and its text form.
//
// Text form: the points in order, x then y of each, both multiplied by 4096 and
// truncated, in decimal, separated by single spaces ("0 0 4096 4096" is the identity
// line). The empty text reads as the identity line.
//
// Curve texts come from outside (clipboard, brush-set files, peers), so from_text
// bounds what it takes: it reads at most max_text_bytes characters and stops at the
// first character that is not a digit, space or tab; values are clamped to 0..4096;
// a point whose x does not lie right of the previous point is dropped; at most
// max_points points are kept. A pair cut short by the end takes 0 for its y.
//
// build() never divides by zero: an interval of zero width (points placed on one x
// by a caller) is treated as flat.
#include <memory>
#include <string>

#include "base/ptrvector.h"

namespace zk {

struct c_spline_point {
    double x = 0.0;
    double y = 0.0;
    c_spline_point(double x_, double y_) : x(x_), y(y_) {}
};

class c_spline {
public:
    static constexpr int max_points = 64;
    static constexpr size_t max_text_bytes = 4096;

    c_spline() = default;
    virtual ~c_spline();
    c_spline(const c_spline&) = delete;
    c_spline& operator=(const c_spline&) = delete;

    void add_point(double x, double y);
    // Inserts before the point at index (index == count appends).
    void insert_point(double x, double y, int index);
    // Removes the point at index unless it is the first or the last.
    void remove_point(int index);

    // Recomputes the coefficients from the points; call after every change of them.
    virtual void build();
    // The curve at x (identity with fewer than two built points; extrapolated, not
    // clamped, outside the points).
    virtual double value_at(double x) const;

    int point_count() const { return points_.size(); }
    c_spline_point* point(int i) { return points_.at(i); }
    const c_spline_point* point(int i) const { return points_.at(i); }
    int built_count() const { return built_; }
    const double* second_derivative_terms() const { return z_.get(); }

    static std::string to_text(const c_spline* spline);
    // A new built spline (the caller owns it).
    static c_spline* from_text(const std::string& text);

private:
    ptrvector<c_spline_point> points_;
    std::unique_ptr<double[]> x_, y_, z_, w_, h_;
    int built_ = 0;
};

} // namespace zk
