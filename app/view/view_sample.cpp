#include "app/view/view_sample.h"

#include "picture/selection_mask.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "base/bitmap.h"
#include "base/dib24.h"
#include "base/trace.h"

namespace {

constexpr double fixed_one = 65536.0;
// How many pixels ahead the kernel asks for the source lines it will read.
constexpr int prefetch_ahead = 24;

int64_t to_fixed(double v) { return int64_t(v * fixed_one); }

// The fixed-point walk over a client rectangle: the steps along a client row and
// column, the position of the first pixel, and the rectangle clipped to the
// destination (x0..x1 and y0..y1, ends excluded).
struct walk {
    int64_t row_du, row_dv, col_du, col_dv;
    int64_t u, v;
    int x0, y0, x1, y1;

    walk(const view_sample_args& a, double start_x, double start_y)
    {
        const double zoom = a.zoom != 0 ? a.zoom : 1.0;
        row_du = to_fixed(std::cos(a.angle) / zoom);
        row_dv = to_fixed(std::sin(a.angle) / zoom);
        col_du = to_fixed(std::cos(a.angle + M_PI / 2) / zoom);
        col_dv = to_fixed(std::sin(a.angle + M_PI / 2) / zoom);
        if (a.flip_h)
            row_du = -row_du, row_dv = -row_dv;
        if (a.flip_v)
            col_du = -col_du, col_dv = -col_dv;
        u = to_fixed(start_x);
        v = to_fixed(start_y);
        x0 = a.ix;
        y0 = a.iy;
        const int64_t right = int64_t(a.ix) + a.w, bottom = int64_t(a.iy) + a.h;
        if (x0 < 0) {
            u += int64_t(-x0) * row_du;
            v += int64_t(-x0) * row_dv;
            x0 = 0;
        }
        if (y0 < 0) {
            u += int64_t(-y0) * col_du;
            v += int64_t(-y0) * col_dv;
            y0 = 0;
        }
        x1 = int(std::min<int64_t>(right, a.dst->width()));
        y1 = int(std::min<int64_t>(bottom, a.dst->height()));
    }
};

// The blend of a 2 x 2 block (p0: the pixel and its right neighbour, p1: the two
// below) with weights fx, fy of 0..256, written to out as three bytes.
inline void blend_block(const uint8_t* p0, const uint8_t* p1, int fx, int fy, uint8_t* out)
{
    for (int c = 0; c < 3; ++c)
        out[c] = uint8_t(view_blend(p0[c], p0[c + 3], p1[c], p1[c + 3], fx, fy));
}

// The same with SSE2; reads 8 bytes from p0 and p1 (two bytes past the block).
inline void blend_block_sse2(const uint8_t* p0, const uint8_t* p1, int fx, int fy, uint8_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi16(128);
    const __m128i top = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0)), zero);
    const __m128i bottom = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1)), zero);
    // Down the two columns, then across; every lane stays below 65536.
    __m128i v = _mm_add_epi16(_mm_mullo_epi16(top, _mm_set1_epi16(short(256 - fy))),
                              _mm_mullo_epi16(bottom, _mm_set1_epi16(short(fy))));
    v = _mm_srli_epi16(_mm_add_epi16(v, round), 8);
    __m128i h = _mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(short(256 - fx))),
                              _mm_mullo_epi16(_mm_srli_si128(v, 6), _mm_set1_epi16(short(fx))));
    h = _mm_srli_epi16(_mm_add_epi16(h, round), 8);
    const uint32_t bgr = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(h, h)));
    out[0] = uint8_t(bgr);
    out[1] = uint8_t(bgr >> 8);
    out[2] = uint8_t(bgr >> 16);
}

// Everything a call needs to sample one pixel the plain way.
struct sampler {
    const uint8_t* src_top; // rows go down in memory as y rises
    int64_t src_stride;
    uint64_t src_w, src_w1, src_h1;
    // Locals: the byte stores of the sampling may alias anything reached through a
    // pointer. No mask without the tint.
    const view_mask* mask = nullptr;
    int mask_w = 0, mask_h = 0;
    int weight[256];

    explicit sampler(const view_sample_args& a)
        : src_top(a.src->pixel(0, 0)), src_stride(a.src->stride()), src_w(uint64_t(a.src->width())), src_w1(src_w - 1),
          src_h1(uint64_t(a.src->height() - 1))
    {
        for (int i = 0; i < 256; ++i)
            weight[i] = view_weight(std::clamp(a.interp[i], 0, 255));
        if (a.tint && a.mask) {
            mask = a.mask;
            mask_w = a.mask->width;
            mask_h = a.mask->height;
        }
    }

    bool inside(int64_t u, int64_t v) const { return uint64_t(u >> 16) < src_w1 && uint64_t(v >> 16) < src_h1; }

    int mask_at(int64_t x, int64_t y) const
    {
        return (uint64_t(x) < uint64_t(mask_w) && uint64_t(y) < uint64_t(mask_h)) ? mask->at(x, y) / 2 : 0;
    }

    // The pixel sampled at (u, v), grey outside the display image.
    void pixel(int64_t u, int64_t v, uint8_t* out) const
    {
        const int64_t sx = u >> 16, sy = v >> 16;
        if (uint64_t(sx) >= src_w1 || uint64_t(sy) >= src_h1) {
            out[0] = out[1] = out[2] = view_outside_grey;
            return;
        }
        const int fx = weight[(u >> 8) & 255], fy = weight[(v >> 8) & 255];
        const uint8_t* s00 = src_top - sy * src_stride + 3 * sx;
        const uint8_t* s01 = s00 - src_stride;
        if (uint64_t(sx) + 2 < src_w)
            blend_block_sse2(s00, s01, fx, fy, out);
        else
            blend_block(s00, s01, fx, fy, out);
        if (!mask)
            return;
        const int m =
            view_blend(mask_at(sx, sy), mask_at(sx + 1, sy), mask_at(sx, sy + 1), mask_at(sx + 1, sy + 1), fx, fy);
        // c (256 - m) + T m is never negative: the shift is the division.
        static constexpr int tint[3] = {view_tint_b, view_tint_g, view_tint_r};
        for (int c = 0; c < 3; ++c)
            out[c] = uint8_t((out[c] * 256 + (tint[c] - out[c]) * m) >> 8);
    }
};

// out[k] = (a[k] (256 - w) + b[k] w + 128) >> 8 for k < n.
void blend_bytes(const uint8_t* a, const uint8_t* b, int w, uint8_t* out, size_t n)
{
    // Whole weights take one side exactly.
    if (w == 0 || w == 256) {
        memcpy(out, w ? b : a, n);
        return;
    }
    const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(128);
    const __m128i wa = _mm_set1_epi16(short(256 - w)), wb = _mm_set1_epi16(short(w));
    size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
        __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(va, zero), wa),
                                   _mm_mullo_epi16(_mm_unpacklo_epi8(vb, zero), wb));
        __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(va, zero), wa),
                                   _mm_mullo_epi16(_mm_unpackhi_epi8(vb, zero), wb));
        lo = _mm_srli_epi16(_mm_add_epi16(lo, round), 8);
        hi = _mm_srli_epi16(_mm_add_epi16(hi, round), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(lo, hi));
    }
    for (; k < n; ++k)
        out[k] = uint8_t((a[k] * (256 - w) + b[k] * w + 128) >> 8);
}

// out[k] = in[k] / 2 for k < n.
void halve_bytes(const uint8_t* in, uint8_t* out, size_t n)
{
    const __m128i low7 = _mm_set1_epi8(0x7F);
    size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_and_si128(_mm_srli_epi16(v, 1), low7));
    }
    for (; k < n; ++k)
        out[k] = in[k] >> 1;
}

// Moves n bytes of pixels toward the tint colour by m; the bytes start at a
// pixel's blue.
void tint_bytes(uint8_t* p, size_t n, int m)
{
    static constexpr int tint[3] = {view_tint_b, view_tint_g, view_tint_r};
    size_t k = 0;
    if (n >= 48) {
        // Three vectors hold 16 whole pixels; the tint's part repeats with them.
        alignas(16) int16_t tm[48];
        for (int i = 0; i < 48; ++i)
            tm[i] = int16_t(tint[i % 3] * m);
        const __m128i zero = _mm_setzero_si128(), keep = _mm_set1_epi16(short(256 - m));
        for (; k + 48 <= n; k += 48)
            for (int j = 0; j < 3; ++j) {
                const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k + 16 * j));
                const __m128i t_lo = _mm_load_si128(reinterpret_cast<const __m128i*>(tm + 16 * j));
                const __m128i t_hi = _mm_load_si128(reinterpret_cast<const __m128i*>(tm + 16 * j + 8));
                const __m128i lo =
                    _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(c, zero), keep), t_lo), 8);
                const __m128i hi =
                    _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(c, zero), keep), t_hi), 8);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p + k + 16 * j), _mm_packus_epi16(lo, hi));
            }
    }
    for (; k < n; ++k)
        p[k] = uint8_t((p[k] * 256 + (tint[k % 3] - p[k]) * m) >> 8);
}

bool all_zero(const uint8_t* p, size_t n)
{
    __m128i any = _mm_setzero_si128();
    size_t k = 0;
    for (; k + 16 <= n; k += 16)
        any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)));
    uint8_t rest = 0;
    for (; k < n; ++k)
        rest |= p[k];
    return rest == 0 && _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
}

// The end of the run of bytes equal to p[i], at most n.
size_t run_end(const uint8_t* p, size_t i, size_t n)
{
    const __m128i value = _mm_set1_epi8(char(p[i]));
    size_t j = i + 1;
    for (; j + 16 <= n; j += 16) {
        const int same =
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j)), value));
        if (same != 0xFFFF)
            return j + size_t(__builtin_ctz(unsigned(~same)));
    }
    while (j < n && p[j] == p[i])
        ++j;
    return j;
}

// Tints n pixels by their mask values m, run by run of equal values.
void tint_runs(uint8_t* px, const uint8_t* m, size_t n)
{
    for (size_t i = 0; i < n;) {
        const size_t j = run_end(m, i, n);
        if (m[i])
            tint_bytes(px + 3 * i, 3 * (j - i), m[i]);
        i = j;
    }
}

// Narrows [i0, i1) to the steps i with 0 <= p + i * dp < hi.
void keep_within(int64_t p, int64_t dp, int64_t hi, int64_t& i0, int64_t& i1)
{
    if (dp == 0) {
        if (p < 0 || p >= hi)
            i1 = i0;
    } else if (dp > 0) {
        if (p < 0)
            i0 = std::max(i0, (-p + dp - 1) / dp);
        i1 = std::min(i1, p < hi ? (hi - p + dp - 1) / dp : 0);
    } else {
        if (p >= hi)
            i0 = std::max(i0, (p - hi) / -dp + 1);
        i1 = std::min(i1, p >= 0 ? p / -dp + 1 : 0);
    }
    i0 = std::min(i0, i1);
}

// The fast kernel for a run of pixels whose 2 x 2 blocks lie, with two more
// bytes of each row, inside the display image. Each pixel goes through one
// 8-lane vector: its three channels and its right neighbour's, blended down
// with fy and then across with fx exactly as view_blend does. Stores four bytes
// per pixel; the byte past the run is written again by the caller. With the
// tint, the mask values are read alongside and the tint goes on afterwards, per
// run of equal mask values.
struct turned_weights {
    __m128i w[256][2]; // 256 - weight and weight, in every lane
    explicit turned_weights(const int* weight)
    {
        for (int i = 0; i < 256; ++i) {
            w[i][0] = _mm_set1_epi16(short(256 - weight[i]));
            w[i][1] = _mm_set1_epi16(short(weight[i]));
        }
    }
};

// The mask value of the block p[0], p[1] over p[2], p[3], with the pixel's
// weights. Most blocks are wholly unselected or wholly selected; only the
// others are blended.
inline uint8_t block_value(const uint8_t* p, int fx, int fy)
{
    if (p[0] == p[1] && p[0] == p[2] && p[0] == p[3])
        return uint8_t(p[0] >> 1); // four equal values blend to themselves
    return uint8_t(view_blend(p[0] >> 1, p[1] >> 1, p[2] >> 1, p[3] >> 1, fx, fy));
}

// The mask cells of a stretch of the walk, held together: cell (x, y) at
// cells + y * stride + x (cells is the address of cell (0, 0), reached only
// through blocks inside the stretch).
struct mask_stretch {
    uintptr_t cells;
    int64_t stride;
    const uint8_t* at(int64_t x, int64_t y) const
    {
        return reinterpret_cast<const uint8_t*>(cells + uintptr_t(y * stride + x));
    }
};

// The fast kernel over count pixels from (u, v) on; with Tint, also the mask
// value of every pixel into m, read from the stretch's cells.
template <bool Tint>
void run_turned(const sampler& s, const turned_weights& tw, int64_t u, int64_t v, int64_t du, int64_t dv, uint8_t* out,
                int64_t count, uint8_t* m = nullptr, mask_stretch cells = {})
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi16(128);
    const int64_t stride = s.src_stride;
    // A turned walk steps across source rows irregularly, which the hardware's
    // stride detection cannot follow: ask for the lines a little ahead.
    const uint8_t* const prefetch_top = s.src_top;
    int64_t pu = u + prefetch_ahead * du, pv = v + prefetch_ahead * dv;
    for (; count > 0; --count, out += 3, u += du, v += dv, pu += du, pv += dv) {
        const int64_t sx = u >> 16, sy = v >> 16;
        const uint8_t* p = s.src_top - sy * stride + 3 * sx;
        const uint8_t* ahead = prefetch_top - (pv >> 16) * stride + 3 * (pu >> 16);
        _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(ahead - stride), _MM_HINT_T0);
        const int wyi = int((v >> 8) & 255), wxi = int((u >> 8) & 255);
        // The pixel and its right neighbour in lanes 0..2 and 3..5.
        const __m128i top = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
        const __m128i bottom = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p - stride)), zero);
        const __m128i* wy = tw.w[wyi];
        const __m128i* wx = tw.w[wxi];
        __m128i c = _mm_add_epi16(_mm_mullo_epi16(top, wy[0]), _mm_mullo_epi16(bottom, wy[1]));
        c = _mm_srli_epi16(_mm_add_epi16(c, round), 8);
        __m128i h = _mm_add_epi16(_mm_mullo_epi16(c, wx[0]), _mm_mullo_epi16(_mm_srli_si128(c, 6), wx[1]));
        h = _mm_srli_epi16(_mm_add_epi16(h, round), 8);
        const uint32_t px = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(h, h)));
        memcpy(out, &px, 4);
        if constexpr (Tint) {
            // The mask block ahead, while it is still in the stretch.
            if (count > prefetch_ahead) {
                const uint8_t* m_ahead = cells.at(pu >> 16, pv >> 16);
                _mm_prefetch(reinterpret_cast<const char*>(m_ahead), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(m_ahead + cells.stride), _MM_HINT_T0);
            }
            const uint8_t* q = cells.at(sx, sy);
            const uint8_t b[4] = {q[0], q[1], q[cells.stride], q[cells.stride + 1]};
            *m++ = block_value(b, s.weight[wxi], s.weight[wyi]);
        }
    }
}

// The fast kernel with the tint's mask values into m, every block inside the
// mask. The mask is read area by area (a tile of a tiled mask): the walk is cut
// where it leaves an area and each stretch is read straight from the area's
// cells; only a block across two areas is asked for on its own.
void run_turned_tinted(const sampler& s, const turned_weights& tw, int64_t u, int64_t v, int64_t du, int64_t dv,
                       uint8_t* out, uint8_t* m, int64_t count)
{
    const view_mask& mask = *s.mask;
    // Pixels from pending to i wait for the plain kernel (their mask values are
    // in m): stretches of one value and blocks across two areas.
    int64_t i = 0, pending = 0;
    auto flush = [&] {
        if (pending < i)
            run_turned<false>(s, tw, u + pending * du, v + pending * dv, du, dv, out + 3 * pending, i - pending);
    };
    // The last block read on its own: a zoomed-in walk meets it again at once.
    int64_t block_x = -1, block_y = -1;
    uint8_t block[4];
    while (i < count) {
        const int64_t pu = u + i * du, pv = v + i * dv;
        const int64_t sx = pu >> 16, sy = pv >> 16;
        const int fx = s.weight[(pu >> 8) & 255], fy = s.weight[(pv >> 8) & 255];
        if (sx == block_x && sy == block_y) {
            m[i++] = block_value(block, fx, fy);
            continue;
        }
        const view_mask::area ar = mask.area_at(sx, sy);
        // The steps from i on whose blocks lie inside the area.
        int64_t first = i, end = count;
        keep_within(u - (ar.x0 << 16), du, (ar.x1 - 1 - ar.x0) << 16, first, end);
        keep_within(v - (ar.y0 << 16), dv, (ar.y1 - 1 - ar.y0) << 16, first, end);
        if (first != i || end <= i) {
            mask.read_block(sx, sy, block);
            block_x = sx, block_y = sy;
            m[i++] = block_value(block, fx, fy);
        } else if (ar.stride == 0) { // one value throughout
            memset(m + i, ar.data[0] >> 1, size_t(end - i));
            i = end;
        } else {
            flush();
            const mask_stretch cells{uintptr_t(ar.data) - uintptr_t(ar.y0 * ar.stride + ar.x0), ar.stride};
            run_turned<true>(s, tw, pu, pv, du, dv, out + 3 * i, end - i, m + i, cells);
            i = pending = end;
        }
    }
    flush();
}

// One client row of count pixels starting at (u, v).
void sample_row(const sampler& s, const turned_weights& tw, std::vector<uint8_t>& scratch, int64_t u, int64_t v,
                int64_t du, int64_t dv, uint8_t* out, int64_t count)
{
    // Pixels inside the display image...
    int64_t a = 0, b = count;
    keep_within(u, du, int64_t(s.src_w1) << 16, a, b);
    keep_within(v, dv, int64_t(s.src_h1) << 16, a, b);
    // ... and those the kernel may read (two more bytes of each row; the mask
    // block inside the mask). The last pixel of the row is left out, so that the
    // kernel's fourth byte never lands outside the row.
    int64_t c = a, d = std::min(b, count - 1);
    keep_within(u, du, (int64_t(s.src_w) - 2) << 16, c, d);
    if (s.mask) {
        keep_within(u, du, (int64_t(s.mask_w) - 1) << 16, c, d);
        keep_within(v, dv, (int64_t(s.mask_h) - 1) << 16, c, d);
    }
    if (c >= d)
        c = d = b;
    for (int64_t i = 0; i < a; ++i)
        out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = view_outside_grey;
    for (int64_t i = a; i < c; ++i)
        s.pixel(u + i * du, v + i * dv, out + 3 * i);
    if (s.mask && c < d) {
        // The tint of the kernel's pixels goes on per run of equal mask values.
        if (scratch.size() < size_t(d - c))
            scratch.resize(size_t(d - c));
        run_turned_tinted(s, tw, u + c * du, v + c * dv, du, dv, out + 3 * c, scratch.data(), d - c);
        tint_runs(out + 3 * c, scratch.data(), size_t(d - c));
    } else {
        run_turned<false>(s, tw, u + c * du, v + c * dv, du, dv, out + 3 * c, d - c);
    }
    for (int64_t i = d; i < b; ++i)
        s.pixel(u + i * du, v + i * dv, out + 3 * i);
    for (int64_t i = b; i < count; ++i)
        out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = view_outside_grey;
}

// ---- Upright views (angle 0 or 180 degrees): a client row lies on one source
// row pair and one set of column positions serves every row, so the blend is
// done in two passes over whole rows: down (the two source rows with the row's
// fy, once per source column) and across (per client column). Each pass
// rounds to 8 bits exactly as view_blend does between its two steps.

// The row routine of an upright view.
class upright_rows {
public:
    upright_rows(const sampler& smp, int64_t u, int64_t du, int64_t count) : s(smp), n(count)
    {
        // The client columns inside the display image, and their source column
        // and weight. A weight of 256 reads the right neighbour alone: taken as
        // that column with weight 0, so equal columns are found equal.
        a = 0, b = n;
        keep_within(u, du, int64_t(s.src_w1) << 16, a, b);
        if (a >= b)
            return;
        col_sx.resize(size_t(b - a));
        col_fx.resize(size_t(b - a));
        for (int64_t i = a; i < b; ++i) {
            const int64_t p = u + i * du;
            int64_t sx = p >> 16;
            int fx = s.weight[(p >> 8) & 255];
            if (fx == 256 && uint64_t(sx + 1) < s.src_w1)
                ++sx, fx = 0;
            col_sx[size_t(i - a)] = sx;
            col_fx[size_t(i - a)] = fx;
        }
        const auto [lo, hi] = std::minmax_element(col_sx.begin(), col_sx.end());
        src0 = *lo;
        const int64_t src1 = *hi + 2; // the last right neighbour included
        span = src1 - src0;
        // Evenly spaced columns with one weight: the across pass runs over the
        // source columns and the client columns pick every k-th result.
        k = du >> 16;
        even = du > 0 && (du & 0xFFFF) == 0;
        for (size_t i = 1; even && i < col_sx.size(); ++i)
            even = col_fx[i] == col_fx[0] && col_sx[i] == col_sx[0] + int64_t(i) * k;
        down.resize(size_t(3 * span + 16));
        across.resize(size_t(3 * span + 16));
        if (s.mask) {
            mask_top.resize(size_t(span + 16));
            mask_bottom.resize(size_t(span + 16));
            mask_down.resize(size_t(span + 16));
            mask_across.resize(size_t(span + 16));
            m.resize(size_t(b - a));
        }
    }

    void operator()(int64_t, int64_t v, int64_t, int64_t, uint8_t* out, int64_t)
    {
        int64_t sy = v >> 16;
        int fy = s.weight[(v >> 8) & 255];
        if (a >= b || uint64_t(sy) >= s.src_h1) {
            memset(out, view_outside_grey, size_t(3 * n));
            last = nullptr;
            return;
        }
        if (fy == 256 && uint64_t(sy + 1) < s.src_h1)
            ++sy, fy = 0;
        // A row of the same source rows and weight as the last one is a copy.
        if (last && sy == last_sy && fy == last_fy) {
            memcpy(out, last, size_t(3 * n));
            return;
        }
        last = out, last_sy = sy, last_fy = fy;
        memset(out, view_outside_grey, size_t(3 * a));
        memset(out + 3 * b, view_outside_grey, size_t(3 * (n - b)));

        const uint8_t* top = s.src_top - sy * s.src_stride + 3 * src0;
        // A whole weight reads one source row as it is.
        const uint8_t* dn = top;
        if (fy != 0) {
            blend_bytes(top, top - s.src_stride, fy, down.data(), size_t(3 * span));
            dn = down.data();
        }
        uint8_t* px = out + 3 * a;
        const size_t cols = size_t(b - a);
        if (even) {
            const int fx = col_fx[0];
            const size_t first = size_t(col_sx[0] - src0);
            if (k == 1) {
                blend_bytes(dn + 3 * first, dn + 3 * first + 3, fx, px, 3 * cols);
            } else {
                blend_bytes(dn, dn + 3, fx, across.data(), size_t(3 * (span - 1)));
                const uint8_t* from = across.data() + 3 * first;
                const int64_t step = 3 * k;
                for (size_t i = 0; i + 1 < cols; ++i, px += 3, from += step)
                    memcpy(px, from, 4);
                memcpy(px, from, 3);
            }
        } else {
            // Any spacing and weights; a whole-pixel column (weight 0) is a copy.
            const uint8_t* const d0 = dn - 3 * src0;
            const int64_t* const sxs = col_sx.data();
            const int* const fxs = col_fx.data();
            for (size_t i = 0; i < cols; ++i, px += 3) {
                const uint8_t* l = d0 + 3 * sxs[i];
                const int fx = fxs[i];
                if (fx == 0 && i + 1 < cols) {
                    memcpy(px, l, 4); // the fourth byte is the next pixel's, written next
                    continue;
                }
                for (int c = 0; c < 3; ++c)
                    px[c] = uint8_t((l[c] * (256 - fx) + l[c + 3] * fx + 128) >> 8);
            }
        }
        if (s.mask)
            tint_row(sy, fy, out);
    }

private:
    void tint_row(int64_t sy, int fy, uint8_t* out)
    {
        // The halved mask rows over the source columns, 0 past the mask.
        const int64_t in0 = std::clamp<int64_t>(src0, 0, s.mask_w), in1 = std::clamp<int64_t>(src0 + span, 0, s.mask_w);
        auto halved_row = [&](int64_t y, std::vector<uint8_t>& to) {
            if (uint64_t(y) >= uint64_t(s.mask_h) || in0 >= in1) {
                memset(to.data(), 0, size_t(span));
                return;
            }
            memset(to.data(), 0, size_t(in0 - src0));
            if (y < areas_y0 || y >= areas_y1)
                take_areas(y, in0, in1);
            for (const row_piece& pc : pieces) {
                uint8_t* d = to.data() + (pc.x0 - src0);
                if (pc.cells)
                    halve_bytes(pc.cells + (y - pc.y0) * pc.stride, d, size_t(pc.x1 - pc.x0));
                else
                    memset(d, pc.value >> 1, size_t(pc.x1 - pc.x0));
            }
            memset(to.data() + (in1 - src0), 0, size_t(src0 + span - in1));
        };
        halved_row(sy, mask_top);
        const uint8_t* md = mask_top.data();
        if (fy != 0) {
            halved_row(sy + 1, mask_bottom);
            blend_bytes(mask_top.data(), mask_bottom.data(), fy, mask_down.data(), size_t(span));
            md = mask_down.data();
        }
        if (all_zero(md, size_t(span)))
            return;
        const size_t cols = size_t(b - a);
        // Locals throughout: the byte stores could alias the members.
        uint8_t* const mv = m.data();
        const int64_t* const sxs = col_sx.data();
        const int* const fxs = col_fx.data();
        const int64_t first = sxs[0] - src0;
        if (even && k == 1) {
            blend_bytes(md + first, md + first + 1, fxs[0], mv, cols);
        } else if (even) {
            const uint8_t* across_m = md; // a whole weight reads the column as it is
            if (fxs[0] != 0) {
                blend_bytes(md, md + 1, fxs[0], mask_across.data(), size_t(span - 1));
                across_m = mask_across.data();
            }
            const uint8_t* from = across_m + first;
            const int64_t step = k;
            for (size_t i = 0; i < cols; ++i, from += step)
                mv[i] = *from;
        } else {
            const int64_t base = src0;
            for (size_t i = 0; i < cols; ++i) {
                const int64_t j = sxs[i] - base;
                mv[i] = uint8_t((md[j] * (256 - fxs[i]) + md[j + 1] * fxs[i] + 128) >> 8);
            }
        }
        tint_runs(out + 3 * a, mv, cols);
    }

    // Mask columns x0..x1 of a row: the cells of an area (from column x0 of
    // row y0, stride apart), or one value.
    struct row_piece {
        int64_t x0, x1;
        const uint8_t* cells; // none: every cell holds value
        int64_t stride, y0;
        uint8_t value;
    };

    // The pieces across mask columns in0..in1 at row y, neighbours of one value
    // joined, and the rows all of them hold: the rows of a band of tiles are
    // read without asking the mask, a run of uniform tiles as one.
    void take_areas(int64_t y, int64_t in0, int64_t in1)
    {
        pieces.clear();
        areas_y0 = 0, areas_y1 = s.mask_h;
        for (int64_t x = in0; x < in1;) {
            const view_mask::area ar = s.mask->area_at(x, y);
            areas_y0 = std::max(areas_y0, ar.y0), areas_y1 = std::min(areas_y1, ar.y1);
            const int64_t end = std::min(in1, ar.x1);
            if (ar.stride != 0) {
                pieces.push_back({x, end, ar.data + (x - ar.x0), ar.stride, ar.y0, 0});
            } else if (!pieces.empty() && !pieces.back().cells && pieces.back().value == ar.data[0]) {
                pieces.back().x1 = end;
            } else {
                pieces.push_back({x, end, nullptr, 0, 0, ar.data[0]});
            }
            x = end;
        }
    }

    const sampler& s;
    int64_t n;
    int64_t a = 0, b = 0; // client columns inside the display image
    std::vector<int64_t> col_sx;
    std::vector<int> col_fx;
    int64_t src0 = 0, span = 0; // source columns read
    bool even = false;
    int64_t k = 1;
    std::vector<uint8_t> down, across, mask_top, mask_bottom, mask_down, mask_across, m;
    const uint8_t* last = nullptr;
    int64_t last_sy = 0;
    int last_fy = 0;
    std::vector<row_piece> pieces;
    int64_t areas_y0 = 0, areas_y1 = 0; // none at first
};

// Walks the clipped rectangle of a sampling call row by row: make(sampler)
// gives the row routine, called with the position of the row's first pixel,
// the row's steps, its first destination pixel and its length.
template <class Make>
void sample_rows(const view_sample_args& a, Make make)
{
    if (!a.dst || !a.src || !a.interp || a.dst->width() <= 0 || a.src->width() <= 0)
        return;
    if (a.dst->height() > 10000)
        zk::trace("error");
    const double step = 1.0 / (a.zoom != 0 ? a.zoom : 1.0);
    const walk wk(a, a.px + 0.5 * step, a.py + 0.5 * step);
    if (wk.x0 >= wk.x1 || wk.y0 >= wk.y1)
        return;
    const sampler s(a);
    auto row = make(s, wk);
    int64_t row_u = wk.u, row_v = wk.v;
    for (int y = wk.y0; y < wk.y1; ++y, row_u += wk.col_du, row_v += wk.col_dv)
        row(row_u, row_v, wk.row_du, wk.row_dv, a.dst->pixel(wk.x0, y), int64_t(wk.x1) - wk.x0);
}

} // namespace

void sample_display_image(const view_sample_args& a)
{
    sample_rows(a,
                [](const sampler& s,
                   const walk& wk) -> std::function<void(int64_t, int64_t, int64_t, int64_t, uint8_t*, int64_t)> {
                    if (wk.row_dv == 0 && wk.col_du == 0)
                        return upright_rows(s, wk.u, wk.row_du, int64_t(wk.x1) - wk.x0);
                    return [&s, tw = std::make_shared<turned_weights>(s.weight), scratch = std::vector<uint8_t>()](
                               int64_t u, int64_t v, int64_t du, int64_t dv, uint8_t* out, int64_t count) mutable {
                        sample_row(s, *tw, scratch, u, v, du, dv, out, count);
                    };
                });
}

void sample_display_image_plain(const view_sample_args& a)
{
    sample_rows(a, [](const sampler& s, const walk&) {
        return [&s](int64_t u, int64_t v, int64_t du, int64_t dv, uint8_t* out, int64_t count) {
            for (; count > 0; --count, out += 3, u += du, v += dv)
                s.pixel(u, v, out);
        };
    });
}

namespace {

// Whether the mask cells of count steps from (u, v) on are selected (over
// 63), into out; cells from lim_x or lim_y on count as unselected. The mask is
// read area by area, as the sampling reads it.
void selected_cells(const view_mask& mask, int64_t lim_x, int64_t lim_y, int64_t u, int64_t v, int64_t du, int64_t dv,
                    uint8_t* out, int64_t count)
{
    int64_t i = 0, b = count;
    keep_within(u, du, lim_x << 16, i, b);
    keep_within(v, dv, lim_y << 16, i, b);
    memset(out, 0, size_t(i));
    memset(out + b, 0, size_t(count - b));
    while (i < b) {
        const int64_t pu = u + i * du, pv = v + i * dv;
        const view_mask::area ar = mask.area_at(pu >> 16, pv >> 16);
        // The steps from i on inside the area; the area holds step i.
        int64_t first = i, end = b;
        keep_within(u - (ar.x0 << 16), du, (ar.x1 - ar.x0) << 16, first, end);
        keep_within(v - (ar.y0 << 16), dv, (ar.y1 - ar.y0) << 16, first, end);
        if (first != i || end <= i) { // never: one cell as the mask gives it
            out[i] = mask.at(pu >> 16, pv >> 16) > 63;
            ++i;
            continue;
        }
        if (ar.stride == 0) {
            memset(out + i, ar.data[0] > 63, size_t(end - i));
            i = end;
            continue;
        }
        const mask_stretch cells{uintptr_t(ar.data) - uintptr_t(ar.y0 * ar.stride + ar.x0), ar.stride};
        for (int64_t x = pu, y = pv; i < end; ++i, x += du, y += dv)
            out[i] = *cells.at(x >> 16, y >> 16) > 63;
    }
}

} // namespace

void draw_selection_outline(const view_sample_args& a)
{
    if (!a.dst || !a.src || !a.mask || a.dst->width() <= 0)
        return;
    walk wk(a, a.px + 1.0, a.py + 1.0);
    if (wk.x0 >= wk.x1 || wk.y0 >= wk.y1)
        return;
    const int map_w = wk.x1 - wk.x0 + 2, map_h = wk.y1 - wk.y0 + 2;
    std::vector<uint8_t> cells(size_t(map_w) * size_t(map_h));

    // Positions read are bounded by the display image (as the sampling is) and by
    // the mask itself.
    const int64_t lim_x = std::max(0, std::min(a.src->width() - 1, a.mask->width));
    const int64_t lim_y = std::max(0, std::min(a.src->height() - 1, a.mask->height));
    int64_t row_u = wk.u - wk.row_du - wk.col_du, row_v = wk.v - wk.row_dv - wk.col_dv;
    for (int cy = 0; cy < map_h; ++cy) {
        selected_cells(*a.mask, lim_x, lim_y, row_u, row_v, wk.row_du, wk.row_dv, &cells[size_t(cy) * size_t(map_w)],
                       map_w);
        row_u += wk.col_du;
        row_v += wk.col_dv;
    }

    for (int y = wk.y0; y < wk.y1; ++y) {
        const uint8_t* above = &cells[size_t(y - wk.y0) * size_t(map_w)];
        const uint8_t* here = above + map_w;
        const uint8_t* below = here + map_w;
        uint8_t* out = a.dst->pixel(wk.x0, y);
        for (int x = wk.x0; x < wk.x1; ++x, out += 3) {
            const int c = x - wk.x0 + 1;
            if (!here[c] || (here[c - 1] && here[c + 1] && above[c] && below[c]))
                continue;
            const uint8_t value = ((x + y + a.phase) & 4) ? 255 : 0;
            out[0] = out[1] = out[2] = value;
        }
    }
}

// ---- mask sources

view_selection_mask::view_selection_mask(const c_selection_mask& mask)
    : view_mask(mask.width() + 2, mask.height() + 2), m_mask(mask)
{
}

uint8_t view_selection_mask::at(int64_t x, int64_t y) const { return m_mask.at(int(x - 1), int(y - 1)); }

void view_bitmap_mask::read_block(int64_t x, int64_t y, uint8_t* out) const
{
    memcpy(out, cells.pixel(int(x), int(y)), 2);
    memcpy(out + 2, cells.pixel(int(x), int(y) + 1), 2);
}

void view_selection_mask::read_block(int64_t x, int64_t y, uint8_t* out) const
{
    m_mask.read_block(int(x - 1), int(y - 1), out);
}

view_mask::area view_bitmap_mask::area_at(int64_t, int64_t) const
{
    return {cells.data, cells.stride, 0, 0, width, height};
}

view_mask::area view_selection_mask::area_at(int64_t x, int64_t y) const
{
    const int64_t px = x - 1, py = y - 1;
    // The margin: a run of up to a tile's width of its row above or below the
    // grid, its whole column left or right of it.
    static const uint8_t margin[tile_size] = {};
    if (py < 0 || py >= m_mask.height())
        return {margin, 0, x, y, std::min<int64_t>(x + tile_size, width), y + 1};
    if (px < 0 || px >= m_mask.width())
        return {margin, 0, x, 1, x + 1, int64_t(m_mask.height()) + 1};
    // The tile: its rows as held, or one row of its value read for every row.
    const int tx = int(px / tile_size), ty = int(py / tile_size);
    const int64_t x0 = int64_t(tx) * tile_size + 1, y0 = int64_t(ty) * tile_size + 1;
    const int64_t stride = m_mask.tile_uniform(tx, ty, nullptr) ? 0 : tile_size;
    return {m_mask.row(tx * tile_size, ty * tile_size), stride, x0, y0, x0 + tile_size, y0 + tile_size};
}
