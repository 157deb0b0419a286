/*
 * Keeps the points as owned objects, deleted with the spline or on removal; build() copies them
 * into flat arrays and solves the natural cubic spline, and value_at() reads only those arrays, so
 * it reflects the last build(). to_text() and from_text() turn the points into the scaled integer
 * text and back, and from_text() returns a built spline.
 */
#include "base/spline.h"

#include <algorithm>
#include <cmath>

namespace zk {

c_spline::~c_spline() { points_.delete_all(); }

void c_spline::add_point(double x, double y) { points_.push_back(new c_spline_point(x, y)); }

void c_spline::insert_point(double x, double y, int index)
{
    // Out-of-range indexes are clamped, so a negative index inserts at the front and one past the
    // end appends.
    index = std::clamp(index, 0, points_.size());
    points_.insert(index, new c_spline_point(x, y));
}

void c_spline::remove_point(int index)
{
    // The two end points are kept, which also makes this do nothing on a spline of two or fewer
    // points.
    if (index <= 0 || index >= points_.size() - 1)
        return;
    delete points_.at(index);
    points_.erase(index);
}

void c_spline::build()
{
    const int n = points_.size();
    if (n != built_ || !x_) {
        const size_t len = size_t(n) + 3;
        x_.reset(new double[len]());
        y_.reset(new double[len]());
        z_.reset(new double[len]());
        w_.reset(new double[len]());
        h_.reset(new double[len]());
        built_ = n;
    }
    double *x = x_.get(), *y = y_.get(), *z = z_.get(), *s = w_.get(), *h = h_.get();
    for (int i = 0; i < n; ++i) {
        x[i] = points_.at(i)->x;
        y[i] = points_.at(i)->y;
    }
    if (n < 3)
        return;
    // s: slope of interval i at index i + 1; d: diagonal of the tridiagonal system.
    std::unique_ptr<double[]> d(new double[size_t(n) + 3]());
    // z holds one sixth of the second derivative at each point (value_at() uses 3 z for half of
    // it); the natural ends fix both end values at zero.
    z[0] = z[n - 1] = 0.0;
    for (int i = 0; i <= n - 2; ++i) {
        h[i] = x[i + 1] - x[i];
        s[i + 1] = h[i] != 0.0 ? (y[i + 1] - y[i]) / h[i] : 0.0;
    }
    z[1] = s[2] - s[1] - h[0] * z[0];
    d[1] = 2 * (x[2] - x[0]);
    // Forward elimination of the tridiagonal system: each d[i+1] has h[i]^2 / d[i] taken off, and
    // a zero pivot gives zero rather than a division.
    for (int i = 1; i <= n - 3; ++i) {
        const double t = d[i] != 0.0 ? h[i] / d[i] : 0.0;
        z[i + 1] = s[i + 2] - s[i + 1] - z[i] * t;
        d[i + 1] = 2 * (x[i + 2] - x[i]) - h[i] * t;
    }
    z[n - 2] = z[n - 2] - h[n - 2] * z[n - 1];
    for (int i = n - 2; i >= 1; --i)
        z[i] = d[i] != 0.0 ? (z[i] - h[i] * z[i + 1]) / d[i] : 0.0;
}

double c_spline::value_at(double xv) const
{
    const int n = built_;
    if (n < 2)
        return xv;
    const double *x = x_.get(), *y = y_.get(), *z = z_.get();
    if (n == 2)
        return y[0] + (y[1] - y[0]) * xv;
    // Finds the first point whose x is not below xv; the interval starts one point earlier, so an
    // xv outside the points extrapolates the first or last cubic. For x = 0, 0.5, 1 and xv = 0.7
    // this gives lo = 2, i = 1, t = 0.2.
    int lo = 0, hi = n - 1;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (xv <= x[mid])
            hi = mid;
        else
            lo = mid + 1;
    }
    const int i = lo > 0 ? lo - 1 : 0;
    const double h = x[i + 1] - x[i];
    if (!(h > 0.0))
        return y[i];
    const double t = xv - x[i];
    const double b = (y[i + 1] - y[i]) / h - (2 * z[i] + z[i + 1]) * h;
    return (((z[i + 1] - z[i]) * t / h + 3 * z[i]) * t + b) * t + y[i];
}

std::string c_spline::to_text(const c_spline* spline)
{
    std::string out;
    if (!spline)
        return out;
    auto number = [](double v) {
        const double scaled = v * 4096.0;
        // Values belong to 0..1; anything else is written clamped so the text stays readable.
        const long long n = std::isfinite(scaled) ? (long long)std::clamp(scaled, 0.0, 1e15) : 0;
        return std::to_string(n);
    };
    for (int i = 0; i < spline->points_.size(); ++i) {
        if (i)
            out += ' ';
        out += number(spline->points_.at(i)->x);
        out += ' ';
        out += number(spline->points_.at(i)->y);
    }
    return out;
}

c_spline* c_spline::from_text(const std::string& full_text)
{
    std::unique_ptr<c_spline> sp(new c_spline);
    const std::string text = full_text.substr(0, max_text_bytes);
    if (text.empty()) {
        sp->add_point(0, 0);
        sp->add_point(1, 1);
        sp->build();
        return sp.release();
    }
    size_t pos = 0;
    bool stop = false;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // One number: blanks, a digit run, blanks. Stops the reading at any other character.
    auto read_number = [&]() {
        while (pos < text.size() && blank(text[pos]))
            ++pos;
        long long v = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Capping at 1,000,000 keeps a long digit run from overflowing; the result is then
            // clamped to 4096.
            v = std::min<long long>(v * 10 + (text[pos] - '0'), 1'000'000);
            ++pos;
        }
        while (pos < text.size() && blank(text[pos]))
            ++pos;
        if (pos < text.size() && !(text[pos] >= '0' && text[pos] <= '9'))
            stop = true;
        return int(std::min<long long>(v, 4096));
    };
    int last_x = -1;
    while (pos < text.size() && !stop && sp->point_count() < max_points) {
        const int a = read_number();
        const int b = (pos < text.size() && !stop) ? read_number() : 0;
        // Only a strictly larger x is kept: "0 0 2048 3000 1024 5000" gives (0, 0) and (0.5,
        // 3000/4096), and the third pair is dropped.
        if (a > last_x) {
            sp->add_point(a / 4096.0, b / 4096.0);
            last_x = a;
        }
    }
    sp->build();
    return sp.release();
}

} // namespace zk
