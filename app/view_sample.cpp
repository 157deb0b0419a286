#include "app/view_sample.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/bitmap.h"
#include "base/dib24.h"
#include "base/trace.h"

namespace {

constexpr double fixed_one = 65536.0;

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

} // namespace

void sample_display_image(const view_sample_args& a)
{
    if (!a.dst || !a.src || !a.interp || a.dst->width() <= 0 || a.src->width() <= 0)
        return;
    if (a.dst->height() > 10000)
        zk::trace("error");
    const double step = 1.0 / (a.zoom != 0 ? a.zoom : 1.0);
    walk wk(a, a.px + 0.5 * step, a.py + 0.5 * step);
    if (wk.x0 >= wk.x1 || wk.y0 >= wk.y1)
        return;

    int weight[256];
    for (int i = 0; i < 256; ++i)
        weight[i] = view_weight(std::clamp(a.interp[i], 0, 255));

    const uint64_t src_w1 = uint64_t(a.src->width() - 1), src_h1 = uint64_t(a.src->height() - 1);
    const int src_stride = a.src->stride();
    const uint8_t* src_top = a.src->pixel(0, 0); // rows go down in memory as y rises
    const view_mask* mask = a.tint ? a.mask : nullptr;
    const int mask_w = mask ? mask->width : 0, mask_h = mask ? mask->height : 0;
    auto mask_at = [&](int64_t x, int64_t y) -> int {
        return (uint64_t(x) < uint64_t(mask_w) && uint64_t(y) < uint64_t(mask_h))
                   ? mask->data[y * mask->stride + x] / 2
                   : 0;
    };

    int64_t row_u = wk.u, row_v = wk.v;
    for (int y = wk.y0; y < wk.y1; ++y) {
        uint8_t* out = a.dst->pixel(wk.x0, y);
        int64_t u = row_u, v = row_v;
        for (int x = wk.x0; x < wk.x1; ++x, out += 3, u += wk.row_du, v += wk.row_dv) {
            const int64_t sx = u >> 16, sy = v >> 16;
            if (uint64_t(sx) >= src_w1 || uint64_t(sy) >= src_h1) {
                out[0] = out[1] = out[2] = view_outside_grey;
                continue;
            }
            const int fx = weight[(u >> 8) & 255], fy = weight[(v >> 8) & 255];
            const int w00 = (256 - fx) * (256 - fy), w10 = fx * (256 - fy), w01 = (256 - fx) * fy, w11 = fx * fy;
            const uint8_t* s00 = src_top - sy * src_stride + 3 * sx;
            const uint8_t* s01 = s00 - src_stride;
            int c0 = (s00[0] * w00 + s00[3] * w10 + s01[0] * w01 + s01[3] * w11) >> 16;
            int c1 = (s00[1] * w00 + s00[4] * w10 + s01[1] * w01 + s01[4] * w11) >> 16;
            int c2 = (s00[2] * w00 + s00[5] * w10 + s01[2] * w01 + s01[5] * w11) >> 16;
            if (mask) {
                const int m = (mask_at(sx, sy) * w00 + mask_at(sx + 1, sy) * w10 + mask_at(sx, sy + 1) * w01 +
                               mask_at(sx + 1, sy + 1) * w11) >>
                              16;
                if (m) {
                    c0 = (c0 * 256 + (view_tint_b - c0) * m) / 256;
                    c1 = (c1 * 256 + (view_tint_g - c1) * m) / 256;
                    c2 = (c2 * 256 + (view_tint_r - c2) * m) / 256;
                }
            }
            out[0] = uint8_t(c0);
            out[1] = uint8_t(c1);
            out[2] = uint8_t(c2);
        }
        row_u += wk.col_du;
        row_v += wk.col_dv;
    }
}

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
    const uint64_t lim_x = uint64_t(std::min(a.src->width() - 1, a.mask->width));
    const uint64_t lim_y = uint64_t(std::min(a.src->height() - 1, a.mask->height));
    int64_t row_u = wk.u - wk.row_du - wk.col_du, row_v = wk.v - wk.row_dv - wk.col_dv;
    for (int cy = 0; cy < map_h; ++cy) {
        uint8_t* cell = &cells[size_t(cy) * size_t(map_w)];
        int64_t u = row_u, v = row_v;
        for (int cx = 0; cx < map_w; ++cx, u += wk.row_du, v += wk.row_dv) {
            const int64_t mx = u >> 16, my = v >> 16;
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
            if (!here[c] || (here[c - 1] && here[c + 1] && above[c] && below[c]))
                continue;
            const uint8_t value = ((x + y + a.phase) & 4) ? 255 : 0;
            out[0] = out[1] = out[2] = value;
        }
    }
}
