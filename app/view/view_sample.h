#pragma once
// The two pixel routines that turn a picture into what a view shows.
//
// sample_display_image fills a client rectangle of a 24-bit client-sized buffer
// by sampling the picture's display image through the view transform (any angle,
// zoom and mirroring) with sub-pixel blending weighted by the view's
// interpolation table; with tint on, the selected area moves half way toward red.
// draw_selection_outline draws the selection boundary as black and white dashes
// along the diagonals (marching ants), moving one pixel per phase step.
//
// Source positions are 16.16 fixed point held in 64 bits, so client coordinates
// of wide windows at small zooms cannot overflow. The four blending weights are
// normalised to add up to 65536, so a uniform area keeps its value exactly (a
// table weight f of 0..255 counts as f + f / 128 of 256). Nothing reads outside
// the source, the mask or the destination: positions outside the display image
// give grey (sampling) or count as unselected (outline), and mask cells past the
// mask count as 0.
//
// The blend of a 2 x 2 block goes down the columns first and then across, each
// step rounded to 8 bits (view_blend); the selection tint uses the same blend of
// the halved mask values. The fast paths (SSE2; upright views as two passes over
// whole rows) give exactly the bytes of sample_display_image_plain.
#include <cstdint>

#include "base/bitmap.h"

namespace zk {
class c_dib24_base;
} // namespace zk
class c_selection_mask;

// The selection mask as the sampling reads it: width x height cells, picture
// pixel (x, y) at cell (x + 1, y + 1); none for no selection data. It is read
// by areas (a tile's cells, held together) and cells, so a mask held by tiles
// is read as it is held, without a call per pixel.
class view_mask {
public:
    view_mask(int w, int h) : width(w < 0 ? 0 : w), height(h < 0 ? 0 : h) {}
    virtual ~view_mask() = default;
    view_mask(const view_mask&) = delete;
    view_mask& operator=(const view_mask&) = delete;
    // Cell (x, y); 0 <= x < width, 0 <= y < height.
    virtual uint8_t at(int64_t x, int64_t y) const = 0;
    // Cells (x, y), (x + 1, y), (x, y + 1) and (x + 1, y + 1), all inside, into out.
    virtual void read_block(int64_t x, int64_t y, uint8_t* out) const = 0;

    // A rectangle of cells held together, so that a walk over the mask reads
    // cell after cell without a call each: cell (x, y) of it, x0 <= x < x1 and
    // y0 <= y < y1, is data[(y - y0) * stride + (x - x0)]. A stride of 0: every
    // row of the rectangle reads as its first.
    struct area {
        const uint8_t* data = nullptr;
        int64_t stride = 0;
        int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool holds(int64_t x, int64_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    };
    // The area holding cell (x, y), which is inside; never empty.
    virtual area area_at(int64_t x, int64_t y) const = 0;

    const int width;
    const int height;
};

// Cells held as a plain bitmap (tests, benchmarks).
class view_bitmap_mask final : public view_mask {
public:
    view_bitmap_mask(int w, int h) : view_mask(w, h), cells(w, h) {}
    uint8_t at(int64_t x, int64_t y) const override { return *cells.pixel(int(x), int(y)); }
    void read_block(int64_t x, int64_t y, uint8_t* out) const override;
    area area_at(int64_t x, int64_t y) const override;
    zk::c_bitmap<uint8_t> cells;
};

// A picture's selection mask, read by tiles: its grid plus a margin of one
// empty cell around it.
class view_selection_mask final : public view_mask {
public:
    explicit view_selection_mask(const c_selection_mask& mask);
    uint8_t at(int64_t x, int64_t y) const override;
    void read_block(int64_t x, int64_t y, uint8_t* out) const override;
    area area_at(int64_t x, int64_t y) const override;

private:
    const c_selection_mask& m_mask;
};

struct view_sample_args {
    zk::c_dib24_base* dst = nullptr;       // client-sized, written
    const zk::c_dib24_base* src = nullptr; // the display image, (W + 3) x (H + 3)
    const view_mask* mask = nullptr;       // may be none
    double angle = 0;
    double zoom = 1;
    const int* interp = nullptr;      // 256 weights 0..255
    double px = 0, py = 0;            // picture point of client pixel (ix, iy)
    int ix = 0, iy = 0, w = 0, h = 0; // client rectangle
    bool flip_h = false, flip_v = false;
    bool tint = false; // sampling: tint the selected area
    int phase = 0;     // outline: dash phase
};

inline constexpr uint8_t view_outside_grey = 150;
inline constexpr uint8_t view_tint_r = 200, view_tint_g = 20, view_tint_b = 30;

void sample_display_image(const view_sample_args& a);
// The same pixels one at a time, without the fast paths: the measure the fast
// paths are tested against.
void sample_display_image_plain(const view_sample_args& a);
void draw_selection_outline(const view_sample_args& a);

// The tint moves each channel c toward the tint colour T by m / 256:
// (c * 256 + (T - c) * m) / 256, m being the blend of the halved mask values.

// The normalised weight (0..256) of a table weight (0..255).
inline int view_weight(int f) { return f + (f >> 7); }

// The blend of s00, its right neighbour s10, s01 below and s11 below right, with
// normalised weights fx (across) and fy (down).
inline int view_blend(int s00, int s10, int s01, int s11, int fx, int fy)
{
    const int left = (s00 * (256 - fy) + s01 * fy + 128) >> 8;
    const int right = (s10 * (256 - fy) + s11 * fy + 128) >> 8;
    return (left * (256 - fx) + right * fx + 128) >> 8;
}
