/*
 * Implements the view's sampling and outline routines over one shared fixed-point walk. The walk
 * turns angle, zoom and mirroring into 16.16 steps along a client row and down a client column,
 * and clips the client rectangle to the destination. Each routine then steps a position across
 * every row and down the rows. Sampling blends a 2 x 2 source block per pixel, using the SSE2
 * blend when eight bytes can be read and the byte-by-byte blend at the right edge, and then tints
 * by the blended mask. The outline first thresholds the mask into a map one cell larger on each
 * side, then marks boundary pixels with dashes.
 */
#include "app/view_sample.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/bitmap.h"
#include "base/dib24.h"
#include "base/trace.h"

namespace {

constexpr double fixed_one = 65536.0;

// The conversion truncates toward zero: 1.5 becomes 98304.
int64_t to_fixed(double v) { return int64_t(v * fixed_one); }

// The fixed-point walk over a client rectangle: the steps along a client row and
// column, the position of the first pixel, and the rectangle clipped to the
// destination (x0..x1 and y0..y1, ends excluded).
struct walk {
    // These are steps per client pixel, in picture pixels times 65536. At zoom 2 and angle 0,
    // row_du and col_dv are 32768.
    int64_t row_du, row_dv, col_du, col_dv;
    int64_t u, v;
    int x0, y0, x1, y1;

    walk(const view_sample_args& a, double start_x, double start_y)
    {
        // A zoom of 0 counts as 1, so the steps never divide by zero.
        const double zoom = a.zoom != 0 ? a.zoom : 1.0;
        row_du = to_fixed(std::cos(a.angle) / zoom);
        row_dv = to_fixed(std::sin(a.angle) / zoom);
        // The column direction is the row direction turned a quarter turn, so at angle 0 walking
        // down a client column walks down the picture.
        col_du = to_fixed(std::cos(a.angle + M_PI / 2) / zoom);
        col_dv = to_fixed(std::sin(a.angle + M_PI / 2) / zoom);
        // Mirroring negates one of the two step vectors and leaves the other axis and the start
        // point as they are.
        if (a.flip_h)
            row_du = -row_du, row_dv = -row_dv;
        if (a.flip_v)
            col_du = -col_du, col_dv = -col_dv;
        u = to_fixed(start_x);
        v = to_fixed(start_y);
        x0 = a.ix;
        y0 = a.iy;
        // These are computed in 64 bits so that ix + w cannot overflow int.
        const int64_t right = int64_t(a.ix) + a.w, bottom = int64_t(a.iy) + a.h;
        // A rectangle that starts left of or above the destination moves the start position on by
        // the skipped pixels, so the clipped walk lands where the unclipped one would have.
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
        // The ends are clipped to the destination. An empty result (x0 >= x1 or y0 >= y1) is
        // checked by both callers.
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
    // This rounds each lane back to 8 bits, matching the left and right column results of
    // view_blend.
    v = _mm_srli_epi16(_mm_add_epi16(v, round), 8);
    // Shifting by 6 bytes lines up the right pixel's three 16-bit channels under the left pixel's,
    // so lanes 0..2 hold the blend across.
    __m128i h = _mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(short(256 - fx))),
                              _mm_mullo_epi16(_mm_srli_si128(v, 6), _mm_set1_epi16(short(fx))));
    h = _mm_srli_epi16(_mm_add_epi16(h, round), 8);
    // Packing saturates to bytes; only the first three, blue, green and red, are stored.
    const uint32_t bgr = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(h, h)));
    out[0] = uint8_t(bgr);
    out[1] = uint8_t(bgr >> 8);
    out[2] = uint8_t(bgr >> 16);
}

} // namespace

void sample_display_image(const view_sample_args& a)
{
    // Nothing is drawn without a destination, a source or an interpolation table, or when the
    // destination or source is zero wide.
    if (!a.dst || !a.src || !a.interp || a.dst->width() <= 0 || a.src->width() <= 0)
        return;
    if (a.dst->height() > 10000)
        zk::trace("error");
    // Starting half a source step in puts the first sample at the centre of the client pixel's
    // footprint in the picture.
    const double step = 1.0 / (a.zoom != 0 ? a.zoom : 1.0);
    walk wk(a, a.px + 0.5 * step, a.py + 0.5 * step);
    if (wk.x0 >= wk.x1 || wk.y0 >= wk.y1)
        return;

    // Each table entry is clamped to 0..255 and then normalised: 255 becomes 256 and 128 becomes
    // 129.
    int weight[256];
    for (int i = 0; i < 256; ++i)
        weight[i] = view_weight(std::clamp(a.interp[i], 0, 255));

    const uint64_t src_w = uint64_t(a.src->width());
    // Dropping the last column and row keeps sx + 1 and sy + 1 inside the source. The unsigned
    // casts make negative positions fail the same test.
    const uint64_t src_w1 = src_w - 1, src_h1 = uint64_t(a.src->height() - 1);
    const int src_stride = a.src->stride();
    const uint8_t* src_top = a.src->pixel(0, 0); // rows go down in memory as y rises
    // The mask is read only when tint is on.
    const view_mask* mask = a.tint ? a.mask : nullptr;
    // Locals: the byte stores below may alias anything reached through a pointer.
    const int mask_w = mask ? mask->width : 0, mask_h = mask ? mask->height : 0;
    const uint8_t* const mask_data = mask ? mask->data : nullptr;
    const int64_t mask_stride = mask ? mask->stride : 0;
    auto mask_at = [=](int64_t x, int64_t y) -> int {
        return (uint64_t(x) < uint64_t(mask_w) && uint64_t(y) < uint64_t(mask_h)) ? mask_data[y * mask_stride + x] / 2
                                                                                   : 0;
    };

    const int64_t du = wk.row_du, dv = wk.row_dv;
    int64_t row_u = wk.u, row_v = wk.v;
    for (int y = wk.y0; y < wk.y1; ++y) {
        uint8_t* out = a.dst->pixel(wk.x0, y);
        int64_t u = row_u, v = row_v;
        for (int x = wk.x0; x < wk.x1; ++x, out += 3, u += du, v += dv) {
            const int64_t sx = u >> 16, sy = v >> 16;
            // A 2 x 2 block that would leave the source gives grey. For example, sx = -1 wraps to
            // a huge unsigned value and fails the test.
            if (uint64_t(sx) >= src_w1 || uint64_t(sy) >= src_h1) {
                out[0] = out[1] = out[2] = view_outside_grey;
                continue;
            }
            // The top 8 bits of the 16-bit fraction index the weight table: u = 0x38000 gives sx =
            // 3 and index 128.
            const int fx = weight[(u >> 8) & 255], fy = weight[(v >> 8) & 255];
            // Rows lie at decreasing addresses, so row sy + 1 is one stride below row sy.
            const uint8_t* s00 = src_top - sy * src_stride + 3 * sx;
            const uint8_t* s01 = s00 - src_stride;
            // The SSE2 blend reads eight bytes, two past the block, so it is used only while
            // column sx + 2 exists; at the right edge the byte loop runs instead.
            if (uint64_t(sx) + 2 < src_w)
                blend_block_sse2(s00, s01, fx, fy, out);
            else
                blend_block(s00, s01, fx, fy, out);
            if (mask_data) {
                int m00, m10, m01, m11;
                if (sx + 1 < mask_w && sy + 1 < mask_h) {
                    const uint8_t* m = mask_data + sy * mask_stride + sx;
                    m00 = m[0] >> 1, m10 = m[1] >> 1, m01 = m[mask_stride] >> 1, m11 = m[mask_stride + 1] >> 1;
                } else {
                    m00 = mask_at(sx, sy), m10 = mask_at(sx + 1, sy), m01 = mask_at(sx, sy + 1);
                    m11 = mask_at(sx + 1, sy + 1);
                }
                // Mask values are halved, so m is at most 127 and a fully selected pixel moves
                // just under half way to the tint. When all four values are 0 the blend is
                // skipped.
                const int m = (m00 | m10 | m01 | m11) ? view_blend(m00, m10, m01, m11, fx, fy) : 0;
                if (m) {
                    // c (256 - m) + T m is never negative: the shift is the division.
                    static constexpr int tint[3] = {view_tint_b, view_tint_g, view_tint_r};
                    // For example, a channel of 100 moving toward 200 with m = 127 gives (25600 +
                    // 100 * 127) >> 8 = 149.
                    for (int c = 0; c < 3; ++c)
                        out[c] = uint8_t((out[c] * 256 + (tint[c] - out[c]) * m) >> 8);
                }
            }
        }
        // Each row starts one column step on from the previous row's start, not from where that
        // row ended.
        row_u += wk.col_du;
        row_v += wk.col_dv;
    }
}

void draw_selection_outline(const view_sample_args& a)
{
    // The source is used only for its size, which bounds the positions read.
    if (!a.dst || !a.src || !a.mask || a.dst->width() <= 0)
        return;
    // Adding 1 moves from picture coordinates to mask cells, where picture pixel (x, y) sits at
    // cell (x + 1, y + 1). Unlike the sampling, no half-pixel offset is added.
    walk wk(a, a.px + 1.0, a.py + 1.0);
    if (wk.x0 >= wk.x1 || wk.y0 >= wk.y1)
        return;
    // The map has one extra cell on each side, so every drawn pixel has all four neighbours in the
    // map.
    const int map_w = wk.x1 - wk.x0 + 2, map_h = wk.y1 - wk.y0 + 2;
    std::vector<uint8_t> cells(size_t(map_w) * size_t(map_h));

    // Positions read are bounded by the display image (as the sampling is) and by
    // the mask itself.
    const uint64_t lim_x = uint64_t(std::min(a.src->width() - 1, a.mask->width));
    const uint64_t lim_y = uint64_t(std::min(a.src->height() - 1, a.mask->height));
    // The map starts one row step and one column step before the first client pixel, matching that
    // border.
    int64_t row_u = wk.u - wk.row_du - wk.col_du, row_v = wk.v - wk.row_dv - wk.col_dv;
    for (int cy = 0; cy < map_h; ++cy) {
        uint8_t* cell = &cells[size_t(cy) * size_t(map_w)];
        int64_t u = row_u, v = row_v;
        for (int cx = 0; cx < map_w; ++cx, u += wk.row_du, v += wk.row_dv) {
            const int64_t mx = u >> 16, my = v >> 16;
            // A cell is set when it lies inside both limits and its mask value exceeds 63; any
            // position outside counts as unselected.
            cell[cx] = uint64_t(mx) < lim_x && uint64_t(my) < lim_y && a.mask->data[my * a.mask->stride + mx] > 63;
        }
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
            // Only selected pixels with at least one unselected neighbour among left, right, above
            // and below are drawn.
            if (!here[c] || (here[c - 1] && here[c + 1] && above[c] && below[c]))
                continue;
            // Bit 2 of x + y + phase flips every four steps along a row or column, which gives
            // diagonal bands four pixels wide. Raising phase by one shifts the bands by a pixel.
            const uint8_t value = ((x + y + a.phase) & 4) ? 255 : 0;
            out[0] = out[1] = out[2] = value;
        }
    }
}
