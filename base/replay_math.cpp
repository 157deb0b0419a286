#include "base/replay_math.h"

#include <cmath>
#include <cstdint>
#include <limits>

// Every step below is one IEEE operation on doubles; the targets of the replay
// path are built without contraction, so no compiler fuses a product into a
// sum. Values carried as hi + lo pairs ("dd") hold about 106 bits.
//
// Each function first evaluates with a few pairs (about 2^-66 relative error)
// and keeps that result when every value within a safe bound of it (2^-62)
// rounds to the same double; otherwise (about one call in three hundred) it
// evaluates again with pairs throughout (about 2^-100) and rounds that. Both
// evaluations are the same on every client, so even a value closer to a
// rounding boundary than 2^-100 gives every client the same bits.

namespace zk {

namespace {

struct dd {
    double hi, lo;
};

#include "base/replay_math_tables.inc"

// a + b exactly as hi + lo.
inline dd two_sum(double a, double b)
{
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// a + b exactly as hi + lo, for |a| >= |b| (or a == 0).
inline dd fast_two_sum(double a, double b)
{
    const double s = a + b;
    return {s, b - (s - a)};
}

// a × b exactly as hi + lo (Dekker's product; the arguments here stay far from overflow).
inline dd two_prod(double a, double b)
{
    const double p = a * b;
    const double ca = 134217729.0 * a, cb = 134217729.0 * b; // 2^27 + 1
    const double ah = ca - (ca - a), al = a - ah;
    const double bh = cb - (cb - b), bl = b - bh;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

inline dd dd_add(dd a, dd b)
{
    dd s = two_sum(a.hi, b.hi);
    const dd t = two_sum(a.lo, b.lo);
    s = fast_two_sum(s.hi, s.lo + t.hi);
    return fast_two_sum(s.hi, s.lo + t.lo);
}

inline dd dd_add_d(dd a, double b)
{
    const dd s = two_sum(a.hi, b);
    return fast_two_sum(s.hi, s.lo + a.lo);
}

inline dd dd_mul(dd a, dd b)
{
    const dd p = two_prod(a.hi, b.hi);
    return fast_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

inline dd dd_neg(dd a) { return {-a.hi, -a.lo}; }

// The integer nearest v (ties to even), for |v| < 2^51.
inline double nearest_int(double v)
{
    constexpr double shift = 0x1.8p52;
    return (v + shift) - shift;
}

// The multiple of 1/64 nearest v (the tables' points): its index, and v minus
// it in rest (exact: the two are within a factor of two, or the index is 0).
inline int nearest_64th(double v, double& rest)
{
    const int j = int(nearest_int(v * 64));
    rest = v - j * 0x1p-6;
    return j;
}

// Sets out to the double nearest v.hi + v.lo when every value within err of it
// rounds to the same double.
inline bool rounds_alike(dd v, double err, double& out)
{
    const double up = v.hi + (v.lo + err);
    const double down = v.hi + (v.lo - err);
    if (up != down)
        return false;
    out = up;
    return true;
}

// Relative error bound of the first evaluations, with a margin of four or more.
constexpr double k_fast_error = 0x1p-62;

// ---------------------------------------------------------------------------
// Sine and cosine.

constexpr double k_pio4 = 0x1.921fb54442d18p-1;
// Arguments below this are reduced exactly (k × piece exact for |k| < 2^23).
constexpr double k_exact_bound = 0x1p23 * 0x1.921fb54442d18p+0;
constexpr double k_two_pi = 0x1.921fb54442d18p+2;

// x = q·pi/2 ± r with q in 0..3 and 0 <= r.hi <= pi/4 + 2^-30 (neg: minus).
// r is first found to about 2^-118 absolute with three pieces of pi/2 and the
// other three summed in one rounding; the accurate evaluation recomputes it
// with every piece exactly (accurate_r).
struct reduced {
    double x = 0; // the argument, below the exact bound
    double k = 0; // the multiple of pi/2 taken off
    dd r;
    int q = 0;
    bool neg = false;
};

// The absolute error bound of r in reduce.
constexpr double k_reduction_error = 0x1p-110;

reduced reduce(double x)
{
    reduced out;
    // Beyond the exact range: the remainder modulo the double nearest 2 pi,
    // which fmod gives exactly (the same everywhere, not the true sine).
    if (std::fabs(x) >= k_exact_bound)
        x = std::fmod(x, k_two_pi);
    out.x = x;
    dd r{x, 0};
    if (std::fabs(x) > k_pio4) {
        const double k = nearest_int(x * k_two_over_pi);
        out.k = k;
        const dd a = two_sum(x - k * k_pio2_part[0], -(k * k_pio2_part[1])); // exact
        const dd b = two_sum(a.hi, -(k * k_pio2_part[2]));
        const double rest = -(k * k_pio2_part[3] + (k * k_pio2_part[4] + k * k_pio2_part[5]));
        r = fast_two_sum(b.hi, (a.lo + b.lo) + rest);
        // An axis angle as the engine computes it (pi/2, pi, 3pi/2 rounded, or a
        // few rounding steps from there) is that axis exactly.
        if (std::fabs(r.hi) <= std::fabs(x) * 0x1p-49)
            r = {0, 0};
        out.q = int(int64_t(k) & 3);
    }
    if (r.hi < 0) {
        r = dd_neg(r);
        out.neg = true;
    }
    out.r = r;
    return out;
}

// r of red with every piece of pi/2 taken off exactly in turn.
dd accurate_r(const reduced& red)
{
    if (red.k == 0 || (red.r.hi == 0 && red.r.lo == 0))
        return red.r;
    const double k = red.k;
    dd r = two_sum(red.x - k * k_pio2_part[0], -(k * k_pio2_part[1]));
    for (int i = 2; i < 6; ++i)
        r = dd_add_d(r, -(k * k_pio2_part[i]));
    return red.neg ? dd_neg(r) : r;
}

// sin r and cos r from the table point j/64 nearest r, Sj = sin(j/64),
// Cj = cos(j/64) and y = r − j/64:
// sin r = Sj + Cj sin y + Sj (cos y − 1), cos r = Cj + Cj (cos y − 1) − Sj sin y.
struct sin_cos {
    dd s, c;
};

sin_cos sin_cos_fast(dd r)
{
    double yh;
    const int j = nearest_64th(r.hi, yh);
    const dd y = two_sum(yh, r.lo);
    const double z = y.hi * y.hi;
    // sin y = y + ts, cos y − 1 = m + mlo (|y| <= 2^-7: the products with
    // cos y − 1 <= 2^-15 need no exact form; Cj sin y and Sj sin y do)
    const double* ps = k_sin_series;
    const double* pc = k_cos_series;
    const double ts = y.hi * z * (ps[0] + z * (ps[1] + z * (ps[2] + z * ps[3])));
    const double m = -0.5 * z;
    const double mlo = -y.hi * y.lo + z * z * (pc[0] + z * (pc[1] + z * pc[2]));
    const double sy_lo = y.lo + ts;
    if (j == 0) {
        const dd c = two_sum(1.0, m);
        return {fast_two_sum(y.hi, sy_lo), fast_two_sum(c.hi, c.lo + mlo)};
    }
    const dd Sj = k_sin_table[j], Cj = k_cos_table[j];
    const dd cs = two_prod(Cj.hi, y.hi); // Cj sin y
    const dd ss = two_prod(Sj.hi, y.hi); // Sj sin y
    const double sm = Sj.hi * m;         // Sj (cos y − 1)
    const double cm = Cj.hi * m;         // Cj (cos y − 1)
    const dd u = two_sum(Sj.hi, cs.hi);
    const dd v = two_sum(u.hi, sm);
    const double s_lo = u.lo + v.lo + Sj.lo + (cs.lo + Cj.hi * sy_lo + Cj.lo * y.hi) + (Sj.hi * mlo + Sj.lo * m);
    const dd w = two_sum(Cj.hi, -ss.hi);
    const dd e = two_sum(w.hi, cm);
    const double c_lo = w.lo + e.lo + Cj.lo - (ss.lo + Sj.hi * sy_lo + Sj.lo * y.hi) + (Cj.hi * mlo + Cj.lo * m);
    return {fast_two_sum(v.hi, s_lo), fast_two_sum(e.hi, c_lo)};
}

// The same with pairs throughout: the series of sin y to y^13, of cos y to y^14.
sin_cos sin_cos_accurate(dd r)
{
    double yh;
    const int j = nearest_64th(r.hi, yh);
    const dd y = two_sum(yh, r.lo);
    const dd y2 = dd_mul(y, y);
    dd ps = k_inv_fact[13];
    dd pc = k_inv_fact[14];
    const dd t = dd_neg(y2);
    // sin y = y · sum t^n/(2n+1)!, cos y − 1 = t · sum t^(n−1)/(2n)!
    for (int n = 5; n >= 0; --n)
        ps = dd_add(k_inv_fact[2 * n + 1], dd_mul(t, ps));
    for (int n = 6; n >= 1; --n)
        pc = dd_add(k_inv_fact[2 * n], dd_mul(t, pc));
    const dd sy = dd_mul(y, ps);
    const dd cm1 = dd_mul(t, pc);
    const dd Sj = k_sin_table[j], Cj = k_cos_table[j];
    return {dd_add(Sj, dd_add(dd_mul(Cj, sy), dd_mul(Sj, cm1))),
            dd_add(Cj, dd_add(dd_mul(Cj, cm1), dd_neg(dd_mul(Sj, sy))))};
}

// sin x (want_sin) or cos x from sin r and cos r: cos x = sin(x + pi/2), and
// sin(q pi/2 ± r) is ± sin r for even q, ± cos r for odd q.
dd pick(const reduced& red, const sin_cos& sc, bool want_sin)
{
    const int q = want_sin ? red.q : (red.q + 1) & 3;
    bool negative = q >= 2;
    if (q % 2 == 0 && red.neg)
        negative = !negative;
    const dd v = q % 2 ? sc.c : sc.s;
    return negative ? dd_neg(v) : v;
}

} // namespace

void replay_sincos(double x, double& s, double& c)
{
    if (!std::isfinite(x)) {
        s = c = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    // Tiny arguments: sin x rounds to x and cos x to 1.
    if (std::fabs(x) < 0x1p-27) {
        s = x;
        c = 1.0;
        return;
    }
    const reduced red = reduce(x);
    if (red.r.hi == 0) { // an axis angle: exact values, zeros without sign
        constexpr double axis_sin[4] = {0, 1, 0, -1};
        s = axis_sin[red.q];
        c = axis_sin[(red.q + 1) & 3];
        return;
    }
    const sin_cos sc = sin_cos_fast(red.r);
    const dd vs = pick(red, sc, true);
    const dd vc = pick(red, sc, false);
    if (rounds_alike(vs, std::fabs(vs.hi) * k_fast_error + k_reduction_error, s) &&
        rounds_alike(vc, std::fabs(vc.hi) * k_fast_error + k_reduction_error, c))
        return;
    const sin_cos acc = sin_cos_accurate(accurate_r(red));
    const dd as = pick(red, acc, true);
    const dd ac = pick(red, acc, false);
    s = as.hi + as.lo;
    c = ac.hi + ac.lo;
}

double replay_sin(double x)
{
    double s, c;
    replay_sincos(x, s, c);
    return s;
}

double replay_cos(double x)
{
    double s, c;
    replay_sincos(x, s, c);
    return c;
}

// ---------------------------------------------------------------------------
// Arc cosine: acos x = pi/2 − asin x for |x| <= 1/2, else 2 asin t or
// pi − 2 asin t with t = sqrt((1 − |x|)/2) <= 1/2; asin from its Taylor
// polynomial around the nearest of 0, 1/64, ..., 32/64.

namespace {

// asin z for 0 <= z.hi <= 1/2.
dd asin_fast(dd z)
{
    double d;
    const asin_piece& P = k_asin_table[nearest_64th(z.hi, d)];
    // p = a2 + a3 d + ... + a12 d^10 in Estrin's order (a short dependency chain).
    const dd d2 = two_prod(d, d);
    const double e2 = d2.hi, e4 = e2 * e2, e8 = e4 * e4;
    const double* a = P.a;
    const double r0 = (a[0] + a[1] * d) + (a[2] + a[3] * d) * e2;
    const double r1 = (a[4] + a[5] * d) + (a[6] + a[7] * d) * e2;
    const double r2 = (a[8] + a[9] * d) + a[10] * e2;
    const double p = (r0 + r1 * e4) + r2 * e8;
    const dd m = two_prod(P.a1.hi, d);
    const dd u = two_sum(P.a0.hi, m.hi);
    // z.lo enters through the derivative at c + d: a1 + 2 a2 d + 3 a3 d^2 + ...
    const double dz = z.lo * (P.a1.hi + d * (2 * P.a[0] + 3 * d * P.a[1]));
    const double lo = u.lo + P.a0.lo + m.lo + P.a1.lo * d + dz + (d2.hi * p + d2.lo * p);
    return fast_two_sum(u.hi, lo);
}

// One Newton step on sin s = z with the accurate sine and cosine (s <= pi/6).
dd asin_refined(dd z)
{
    const dd s = asin_fast(z);
    const sin_cos sc = sin_cos_accurate(s);
    const dd f = dd_add(sc.s, dd_neg(z));
    return dd_add_d(s, -(f.hi / sc.c.hi));
}

// acos x for |x| <= 1, x not ±1, through the fast or the refined asin.
template <dd (*asin_of)(dd)>
dd acos_pair(double x)
{
    if (std::fabs(x) <= 0.5) {
        const dd s = asin_of(dd{std::fabs(x), 0});
        return dd_add(k_pio2, x < 0 ? s : dd_neg(s));
    }
    const double w = (1 - std::fabs(x)) * 0.5; // exact
    const double th = std::sqrt(w);
    const dd sq = two_prod(th, th);
    const dd t{th, ((w - sq.hi) - sq.lo) / (2 * th)};
    const dd s = asin_of(t);
    const dd twice{2 * s.hi, 2 * s.lo};
    return x > 0 ? twice : dd_add(k_pi_dd, dd_neg(twice));
}

} // namespace

double replay_acos(double x)
{
    if (!(std::fabs(x) <= 1.0))
        return std::numeric_limits<double>::quiet_NaN();
    if (x == 1.0)
        return 0.0;
    if (x == -1.0)
        return k_pi_dd.hi;
    const dd v = acos_pair<asin_fast>(x);
    double out;
    if (rounds_alike(v, v.hi * k_fast_error, out))
        return out;
    const dd a = acos_pair<asin_refined>(x);
    return a.hi + a.lo;
}

double replay_atan2(double y, double x)
{
    const double r = std::sqrt(x * x + y * y);
    if (r == 0 || !std::isfinite(r))
        return r == 0 ? 0.0 : std::numeric_limits<double>::quiet_NaN();
    const double t = replay_acos(x / r > 1 ? 1 : x / r < -1 ? -1 : x / r);
    return y < 0 ? -t : t;
}

} // namespace zk
