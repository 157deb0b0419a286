// Dab rendering: stroke preparation, the colour model, one dab (jitter, random
// size, rotation, tip, coverage, span walk), colour pick-up and blur.
#include <algorithm>
#include <cmath>

#include "paint/brush_engine.h"
#include "paint/brush_mgr.h"
#include "picture/tiles.h"

namespace {

constexpr double k_pi = 3.14159265358979323846;

// Clamps to ±2³⁰ before flooring so the conversion to int cannot overflow: a coordinate of 1e12
// becomes 1073741824, and a far-off dab still lands off the paper.
inline int floor_int(double v) { return int(std::floor(std::clamp(v, -1073741824.0, 1073741824.0))); }

// Non-negative remainder (textures wrap the same way left and right of 0).
inline int wrap(int v, int n)
{
    // In C++ the % operator keeps the sign of v, so a negative remainder is shifted up by n:
    // wrap(-3, 64) gives -3 + 64 = 61, the same texel that x = 61 reads.
    const int m = v % n;
    return m < 0 ? m + n : m;
}

} // namespace

c_brush_engine::c_brush_engine(c_brush_host* host) : c_brush_engine_(host) {}

c_brush_engine::~c_brush_engine() = default;

void c_brush_engine::begin_stroke()
{
    // The first colour pick-up of each stroke uses the mix_s strength instead of mix (see
    // sample_color).
    m_first_sample = true;
    c_brush_engine_::begin_stroke();
}

void c_brush_engine::prepare()
{
    if (!m_host)
        return;
    // Each preparation starts from a sanitised copy of the active tool's record, so every later
    // read in this file sees checked values.
    m_brush = brush_param_sanitized(m_host->active_tool_param());

    c_brush_mgr* mgr = m_host->brush_mgr();
    // Names are converted to local 8-bit strings to compare them with the cached source, so the
    // manager is only asked again when the tip's name or folder changes.
    const std::string tip_name = m_brush.brush_bitmap.toLocal8Bit().toStdString();
    const std::string tip_folder = m_brush.brush_bitmap_dir.toLocal8Bit().toStdString();
    if (mgr && (!m_source || m_source->name != tip_name || m_source->folder != tip_folder)) {
        c_brush_bitmap_source* found = mgr->find_source(tip_name, tip_folder);
        // When no source is found, the previous source and the factory's tip stay in use; a found
        // source loads its tip on first use only.
        if (found && found != m_source) {
            if (!found->tip)
                found->load();
            m_factory.set_source(found->tip.get());
            m_source = found;
        }
    }
    // The texture is looked up again on every preparation, independent of the tip cache.
    m_texture = texture_for_param(&m_brush, mgr);
}

void c_brush_engine::prepare_color()
{
    if (!m_host)
        return;
    const rgb24 fore = m_host->fore_color();
    // The current colour is reset to the fore colour only when the fore colour changes, so a
    // colour picked up by sample_color carries into the next stroke while the fore colour stays
    // the same.
    if (!m_have_fore || !(fore == m_last_fore)) {
        m_last_fore = fore;
        m_have_fore = true;
        // Multiplying by 256 maps 0..255 onto 0..0xFF00: 255 × 256 = 65280.
        m_current[0] = uint16_t(fore.b * 256);
        m_current[1] = uint16_t(fore.g * 256);
        m_current[2] = uint16_t(fore.r * 256);
    }
    const rgb24 back = m_host->back_color();
    m_back16[0] = uint16_t(back.b * 256);
    m_back16[1] = uint16_t(back.g * 256);
    m_back16[2] = uint16_t(back.r * 256);
    // Pulls the current colour toward the fore colour by supplement_s / 256: with s = 128, fore
    // 255 and current 0, (255 × 256 × 128 + 0) / 256 = 32640, halfway to 0xFF00.
    const int s = int(m_brush.supplement_s);
    const int f[3] = {fore.b, fore.g, fore.r};
    for (int c = 0; c < 3; ++c)
        m_current[c] = uint16_t(std::clamp((f[c] * 256 * s + int(m_current[c]) * (256 - s)) / 256, 0, 0xFFFF));
}

void c_brush_engine::select_kernel()
{
    // Without a host the kind defaults to 2 and transparency to false, which leads to the
    // blend-mode kernel; kind 6, or kind 5 with the transparent colour, subtracts from the
    // selection.
    const int kind = m_host ? m_host->active_tool_kind() : 2;
    const bool transparent = m_host && m_host->transparent_color();
    if (kind == 6 || (kind == 5 && transparent)) {
        m_kernel = selection_sub_span;
        m_paint_kernel = false;
    } else if (kind == 5) {
        m_kernel = selection_add_span;
        // Adding to the selection marks the picture as having a selection before any dab lands.
        if (m_host)
            m_host->set_selection_flag(1);
        m_paint_kernel = false;
    } else if (kind == 3 || transparent) {
        m_kernel = erase_span;
        m_paint_kernel = true;
    } else {
        m_kernel = c_brush_engine::kernel_for_blend_mode(m_brush.blend_mode);
        m_paint_kernel = true;
    }
}

void c_brush_engine::dab(double x, double y, double r, const uint16_t* color, bool selection, bool border)
{
    // A null explicit kernel lets run_kernels pick the stroke's own kernel chain.
    render_dab(x, y, r, color, selection, border, nullptr);
}

void c_brush_engine::dab_mask(double x, double y, double r, const uint16_t* color, bool selection, bool border)
{
    // dab_mask_span replaces the whole kernel chain for this dab.
    render_dab(x, y, r, color, selection, border, dab_mask_span);
}

void c_brush_engine::render_dab(double x, double y, double r, const uint16_t* color, bool selection, bool border,
                                span_kernel explicit_kernel)
{
    if (!m_host)
        return;
    // The alpha-mix state advances once per dab before any early return, so dabs dropped off the
    // paper still step it.
    alpha_mix_step(m_mix);
    if (r == 0)
        r = 1;

    // Jitter.
    double j = m_brush.jitter;
    if (m_brush.flags[bf_prs_jitter])
        j *= m_pressure / g_pressure_levels;
    if (j != 0) {
        const double R = r * j;
        // Draws a point in the square of half side R, with (32768 − r) / 32768 in about −1..1, and
        // redraws at most ten times while it lies outside the circle of radius R; after ten
        // redraws the last pair is kept even if it lies outside.
        double dx = (32768 - m_random.next_random()) * 2 * R / 65536;
        double dy = (32768 - m_random.next_random()) * 2 * R / 65536;
        for (int redraws = 0; dx * dx + dy * dy > R * R && redraws < 10; ++redraws) {
            dx = (32768 - m_random.next_random()) * 2 * R / 65536;
            dy = (32768 - m_random.next_random()) * 2 * R / 65536;
        }
        x += dx;
        y += dy;
    }

    // Random size.
    const double m = m_brush.random_min_size;
    // The radius is mixed between m% of r and r by a random weight u: r = 10, m = 50, u = 0.5
    // gives 0.5 × 10 + 0.5 × 5 = 7.5, never below 0.5.
    if (m != 100) {
        const double u = m_random.next_random() / 65536.0;
        r = std::max(0.5, u * r + (1 - u) * m * r / 100);
    }

    // Position.
    int left = floor_int(x - r);
    int top = floor_int(y - r);
    const double fx = x - r - left;
    const double fy = y - r - top;

    // Angle.
    const int mode = m_brush.rot_mode;
    const bool rotating = mode != 0;
    // rot is in degrees; modes 1 and 2 add or subtract the stroke direction, and the spin is added
    // whatever the mode but only shapes the tip when rotating.
    double a = rotating ? m_brush.rot * k_pi / 180 : 0;
    if (mode == 1)
        a += m_direction;
    else if (mode == 2)
        a -= m_direction;
    a += m_spin;
    // The spin grows by rot_point degrees per dab; when rot_point changes, this dab still uses the
    // old spin, and the spin restarts at 0 from the next dab.
    m_spin += m_brush.rot_point * k_pi / 180;
    if (m_brush.rot_point != m_last_rot_point) {
        m_spin = 0;
        m_last_rot_point = m_brush.rot_point;
    }
    if (rotating && m_brush.rot_random != 0)
        a += (0.5 - m_random.next_random() / 65536.0) * m_brush.rot_random * 2 * k_pi / 360;
    if (mode == 4)
        a = 2 * k_pi - (m_brush.rot * k_pi / 180 - m_azimuth * 2 * k_pi / 3600);

    // A dab whose square misses the paper changes nothing: stop before the tip.
    const double extent = 2 * r + 0.25 * 2 * r + 8;
    if (x + extent < 0 || y + extent < 0 || x - extent > m_host->paper_width() || y - extent > m_host->paper_height())
        return;

    // Tip.
    c_brush_bitmap* tip = nullptr;
    const bool aa = m_brush.anti_alias;
    if (aa && r <= 0.001)
        return;
    // Antialiased or larger tips have a diameter of 2r with a subpixel offset; a rotated tip grows
    // by a margin, so the corner moves out by it.
    if (aa || r > 0.5) {
        if (rotating) {
            int margin = 0;
            tip = m_factory.get_rotated_tip(2 * r, fx, fy, a, nullptr, &margin);
            left -= margin;
            top -= margin;
        } else {
            tip = m_factory.get_tip(2 * r, fx, fy);
        }
    } else if (m_brush.flags[bf_prs_size]) {
        tip = m_factory.get_tip(1, fx, fy);
    } else {
        tip = m_factory.get_tip(1, 0, 0);
        // A hard one-pixel dab snaps to a whole pixel: x = 10.3, r = 0.5 gives left = 9, fx = 0.8,
        // and trunc(10.3 − 0.5 + 0.8) = 10.
        left = int(std::trunc(x - 0.5 + fx));
        top = int(std::trunc(y - 0.5 + fy));
    }
    if (!tip)
        return;
    const int n = tip->size();

    // The blur after the dab reads the four neighbours of every covered pixel,
    // so with blur on it reaches one pixel beyond the square. A tile this stroke
    // has not prepared holds whatever the paper kept from earlier strokes or
    // another layer, and that differs between clients (a paper released and made
    // again holds nothing), so the square is prepared one pixel wider and every
    // pixel the blur reads comes from the layer. Clamping the reads to the square
    // instead would change the blur of every covered pixel on the square's edge,
    // far from any tile edge as well.
    const int g = m_brush.blur != 0 ? 1 : 0;
    // The host is asked to prepare only when the square, widened by the blur margin, leaves the
    // box recorded in m_prepared.
    if (left - g < m_prepared[0] || top - g < m_prepared[1] || left + n + g > m_prepared[2] ||
        top + n + g > m_prepared[3])
        m_host->prepare_rect(left - g, top - g, n + 2 * g, n + 2 * g);

    // The colour is picked up from the truncated centre both before the dab and after the dab and
    // blur, so the pick-up sees the paper both without and with this dab.
    const int cx = int(std::trunc(x));
    const int cy = int(std::trunc(y));
    sample_color(cx, cy);

    // A dab needs an open stroke: with neither undo record pending, the engine throws a C string.
    if (!m_host->is_painting_layer() && !m_host->is_painting_selection())
        throw "error";
    // Paint dabs are limited by the selection mask only while the picture has a selection;
    // selection dabs never read it.
    const bool use_mask = !selection && m_host->selection_flag() != 0;
    const int opacity = std::clamp(int(m_dab_opacity), 0, 256);
    make_coverage(*tip, left, top, opacity, use_mask);
    m_data.set_last_tip(tip);
    span_walk(left, top, n, color, selection, border, explicit_kernel);

    blur(left, top);
    sample_color(cx, cy);
}

void c_brush_engine::make_coverage(const c_brush_bitmap& tip, int left, int top, int o, bool use_mask)
{
    if (m_host)
        m_data.make_coverage(tip, *m_host, left, top, o, m_brush, use_mask, m_texture);
}

void c_brush_data::make_coverage(const c_brush_bitmap& tip, c_brush_host& pic, int left, int top, int o,
                                 const c_brush_param& brush, bool use_mask, c_texture_bitmap* texture)
{
    int n = tip.size();
    // When the coverage buffer cannot be reserved, the plane is emptied so row extents, span walk
    // and blur cover nothing, and the texture-alpha effect is off.
    if (!reserve(n)) {
        m_coverage->set_size(0);
        find_row_extents();
        m_effect = -1;
        return;
    }
    c_brush_bitmap& cov = *m_coverage;
    cov.set_size(n);
    m_texture_alpha->set_size(n);
    const int W = pic.pic_width();
    const int H = pic.pic_height();

    c_texture_bitmap* tex = nullptr;
    // Texture effect 2 or zero texture strength disables the texture; a load that failed is not
    // retried.
    if (texture && brush.texture_effect != 2 && brush.texture != 0) {
        if (!texture->has_image() && !texture->failed)
            texture->load();
        if (texture->has_image())
            tex = texture;
    }
    const int64_t k = brush.texture;
    const zk::c_bitmap<unsigned char>* timg = nullptr;
    bool pow2 = false;
    if (tex) {
        timg = brush.invert_texture ? tex->plain.get() : tex->coverage.get();
        pow2 = tex->power_of_two;
    }
    // Texels are addressed in picture coordinates, so the pattern runs on unbroken from dab to
    // dab; power-of-two sizes wrap by mask, others by wrap().
    auto texel = [&](int X, int Y) -> int64_t {
        const int tx = pow2 ? (X & tex->x_mask) : wrap(X, timg->width);
        const int ty = pow2 ? (Y & tex->y_mask) : wrap(Y, timg->height);
        return *timg->pixel(tx, ty);
    };

    for (int j = 0; j < n; ++j) {
        uint16_t* out = cov.pixel(0, j);
        const uint16_t* t = tip.pixel(0, j);
        const int Y = top + j;
        const bool row_inside = Y >= 0 && Y < H;
        if (!use_mask) {
            if (!tex) {
                // With o in 0..256 the product tops out at 255 × 256 = 0xFF00, so no clamp is
                // needed.
                if (o >= 0 && o <= 256) {
                    // 255 × 256 stays within 0xFF00: no upper clamp, 32-bit lanes.
                    const uint32_t uo = uint32_t(o);
                    for (int i = 0; i < n; ++i)
                        out[i] = uint16_t(std::min<uint32_t>(t[i], 255) * uo);
                } else {
                    for (int i = 0; i < n; ++i)
                        out[i] = uint16_t(std::min<int64_t>(0xFF00, int64_t(std::min<uint16_t>(t[i], 255)) * o));
                }
                continue;
            }
            // Textured rows and columns outside the picture get no coverage; untextured coverage
            // is clipped only later, by the span walk, to the paper.
            if (!row_inside) {
                std::fill_n(out, n, uint16_t(0));
                continue;
            }
            for (int i = 0; i < n; ++i) {
                const int X = left + i;
                if (X < 0 || X >= W) {
                    out[i] = 0;
                    continue;
                }
                const int64_t T = texel(X, Y);
                const int64_t c = int64_t(std::min<uint16_t>(t[i], 255)) * o;
                // Strength k reduces coverage by (255 − T) × k / 65536 of itself: c = 0xFF00, T =
                // 0, k = 128 gives 65280 − 32512 = 32768; k = 256 gives 255.
                const int64_t v = (pow2 && k == 256) ? (c * T) >> 8 : c - (((255 - T) * c * k) >> 16);
                out[i] = uint16_t(std::clamp<int64_t>(v, 0, 0xFF00));
            }
        } else {
            if (!row_inside) {
                std::fill_n(out, n, uint16_t(0));
                continue;
            }
            // The mask is read a tile row at a time: mseg holds pixels mx0..mx1 - 1.
            const uint8_t* mseg = nullptr;
            int mx0 = 0, mx1 = 0;
            for (int i = 0; i < n; ++i) {
                const int X = left + i;
                if (X < 0 || X >= W) {
                    out[i] = 0;
                    continue;
                }
                // The mask row is fetched again whenever X passes the end of the cached tile row:
                // X = 70 with 64-pixel tiles caches up to 128.
                if (X >= mx1) {
                    mseg = pic.mask_row(X, Y);
                    mx0 = X;
                    mx1 = (X | (tile_size - 1)) + 1;
                }
                const int64_t m = mseg ? mseg[X - mx0] : 0; // no mask: nothing selected
                // Tip, mask and opacity multiply, and shifting by 8 brings the result back to
                // 0..0xFF00: 255 × 255 × 256 >> 8 = 65025.
                const int64_t c = int64_t(std::min<uint16_t>(t[i], 255)) * m * o;
                int64_t v;
                if (tex) {
                    const int64_t T = texel(X, Y);
                    v = (c >> 8) - (((255 - T) * (c >> 8) * k) >> 16);
                } else {
                    v = c >> 8;
                }
                out[i] = uint16_t(std::clamp<int64_t>(v, 0, 0xFF00));
            }
        }
    }

    // Hard edges: a pixel above a quarter of o × 256 becomes full (o × 255, at most 0xFF00),
    // otherwise 0; with o = 256 the threshold is 16384.
    if (!brush.anti_alias) {
        const int64_t threshold = int64_t(o) * 64;
        const uint16_t full = uint16_t(std::min(0xFF00, o * 255));
        for (int j = 0; j < n; ++j) {
            uint16_t* out = cov.pixel(0, j);
            for (int i = 0; i < n; ++i)
                out[i] = out[i] > threshold ? full : 0;
        }
    }

    // Row extents are taken after thresholding, so they match the final coverage.
    find_row_extents();

    if (tex && brush.texture_effect == 1) {
        c_brush_bitmap& ta = *m_texture_alpha;
        for (int j = 0; j < n; ++j) {
            uint16_t* out = ta.pixel(0, j);
            const int Y = top + j;
            for (int i = 0; i < n; ++i) {
                const int X = left + i;
                if (X < 0 || X >= W || Y < 0 || Y >= H) {
                    out[i] = 0xFF00;
                    continue;
                }
                const int64_t T = texel(X, Y);
                // Outside the picture the texture alpha stays at full 0xFF00; inside, T = 0 with k
                // = 256 gives 0xFF00 − 255 × 256 = 0.
                const int64_t v = (pow2 && k == 256) ? T << 8 : 0xFF00 - (255 - T) * k;
                out[i] = uint16_t(std::clamp<int64_t>(v, 0, 0xFF00));
            }
        }
        m_effect = 1;
    } else {
        m_effect = -1;
    }
}

void c_brush_data::find_row_extents()
{
    const int n = m_coverage->size();
    m_row_begin.resize(size_t(n));
    m_row_end.resize(size_t(n));
    for (int j = 0; j < n; ++j) {
        const uint16_t* row = m_coverage->pixel(0, j);
        int b = 0;
        // An empty row ends with b = e = n, an empty run that the walk and the blur skip.
        int e = n;
        while (b < e && row[b] == 0)
            ++b;
        while (e > b && row[e - 1] == 0)
            --e;
        m_row_begin[size_t(j)] = b;
        m_row_end[size_t(j)] = e;
    }
}

void c_brush_engine::span_walk(int left, int top, int n, const uint16_t* color, bool selection, bool border,
                               span_kernel explicit_kernel)
{
    c_brush_bitmap& cov = m_data.coverage();
    // The walk uses no more than the coverage holds, so an emptied plane walks nothing.
    n = std::min(n, cov.size());
    const int pw = m_host->paper_width();
    const int ph = m_host->paper_height();
    const int y0 = std::max(top, 0);
    const int y1 = int(std::min<int64_t>(int64_t(top) + n, ph));
    const int x0 = std::max(left, 0);
    const int x1 = int(std::min<int64_t>(int64_t(left) + n, pw));
    if (x0 >= x1)
        return;
    // The erase level comes from the erase pressure table, indexed by pressure clamped to the
    // table's range.
    const int e = m_tables[bc_erase][size_t(std::clamp(int(m_pressure), 0, g_pressure_levels))];
    // Every kernel leaves a pixel of zero coverage as it is, except the alpha
    // mix, which counts every pixel of the square: without it the walk covers
    // only each row's run from its first to its last covered pixel.
    const bool whole_rows = !explicit_kernel && m_paint_kernel && m_mix.a2 > 0;
    for (int y = y0; y < y1; ++y) {
        int xa = x0;
        int xb = x1;
        if (!whole_rows) {
            xa = std::max(x0, left + m_data.row_begin(y - top));
            xb = std::min(x1, left + m_data.row_end(y - top));
        }
        if (xa >= xb)
            continue;
        brush_span s;
        s.brush = &m_brush;
        s.color = color;
        s.color_step = 0;
        s.y = y;
        s.border = m_brush.border;
        s.erase_level = e;
        s.erase_strength = m_brush.erase;
        s.mix = &m_mix;
        // The paper, its alpha plane and the mask are contiguous within a tile
        // only: one span per tile the run crosses, left to right (each kernel
        // treats every pixel on its own, and the alpha mix sees the pixels in
        // the same order). Only the selection kernels use the mask.
        const bool writes_mask = !explicit_kernel && !m_paint_kernel;
        for (int xs = xa; xs < xb;) {
            // A run is split at every tile edge: xs = 60 to xb = 140 with 64-pixel tiles gives
            // 60..64, 64..128 and 128..140; a piece whose paper is null is skipped.
            const int xe = std::min(xb, (xs | (tile_size - 1)) + 1); // xs ≥ 0
            s.paper = m_host->paper_pixel(xs, y);
            if (s.paper) {
                s.coverage = cov.pixel(xs - left, y - top);
                s.texture_alpha = m_data.texture_alpha().pixel(xs - left, y - top);
                s.mask = writes_mask ? m_host->mask_pixel(xs, y) : nullptr;
                // The border kernel's work bytes (inner, outer) are the paper-alpha plane read as
                // bytes.
                s.border_work = border ? reinterpret_cast<uint8_t*>(m_host->paper_alpha_pixel(xs, y)) : nullptr;
                s.count = xe - xs;
                s.x = xs;
                run_kernels(s, selection, e, explicit_kernel);
            }
            xs = xe;
        }
    }
}

void c_brush_engine::run_kernels(brush_span& s, bool selection, int e, span_kernel explicit_kernel)
{
    if (explicit_kernel) {
        explicit_kernel(s);
    } else if (m_paint_kernel) {
        // An erase level of 2048 or more skips the stroke's kernel; a level above 0 then erases by
        // pressure, and the alpha mix runs last.
        if (e < 2048)
            m_kernel(s);
        if (e > 0)
            erase_by_pressure_span(s);
        if (m_mix.a2 > 0)
            alpha_mix_span(s);
    } else {
        m_kernel(s);
    }
    // Selection dabs never get the texture-alpha clamp; paint dabs get it only when make_coverage
    // set effect 1.
    if (!selection && m_data.effect() == 1)
        texture_alpha_clamp_span(s);
}

void c_brush_engine::sample_color(int X, int Y)
{
    // Only mix mode 1 picks up colour, and only from inside the paper.
    if (!m_host || m_brush.mix_mode != 1)
        return;
    if (X < 0 || Y < 0 || X >= m_host->paper_width() || Y >= m_host->paper_height())
        return;
    uint16_t P[4];
    if (!m_host->sample_pixel(X, Y, P))
        return;
    const int64_t A = P[3];
    const int64_t m = m_first_sample ? int64_t(m_brush.mix_s) : int64_t(m_brush.mix);
    m_first_sample = false;
    // The pixel's alpha scales the mix strength to a weight out of 256: alpha 0xFF00 with mix 128
    // gives a = 127, so the new colour is (P × 127 + t × 129) >> 8; a transparent pixel leaves the
    // colour at t.
    const int64_t a = (A * m) >> 16;
    const int64_t s = int64_t(m_brush.supplement);
    const int fore[3] = {m_last_fore.b, m_last_fore.g, m_last_fore.r};
    for (int c = 0; c < 3; ++c) {
        // Before mixing, the colour is pulled toward the last fore colour by supplement / 256, the
        // same way as in prepare_color.
        const int64_t t = (int64_t(m_current[c]) * (256 - s) + int64_t(fore[c]) * 256 * s) / 256;
        m_current[c] = uint16_t(std::clamp<int64_t>((int64_t(P[c]) * a + t * (256 - a)) >> 8, 0, 0xFFFF));
    }
}

void c_brush_engine::blur(int left, int top)
{
    // b is each neighbour's share out of 1024 for alpha, and it also scales the neighbours' alpha
    // in the colour weights.
    const int64_t b = m_brush.blur;
    if (b == 0 || !m_host)
        return;
    const int W = m_host->pic_width();
    const int H = m_host->pic_height();
    const c_brush_bitmap& cov = m_data.coverage();
    const int n = cov.size();
    const int stride = m_host->paper_stride();
    // A neighbour across a tile edge is asked of the host; off the paper (the
    // margin) it reads as an empty pixel.
    static const uint16_t empty[4] = {65535, 65535, 65535, 0};
    auto at = [this](int x, int y) -> const uint16_t* {
        const uint16_t* q = m_host->paper_pixel(x, y);
        return q ? q : empty;
    };
    // Pixels are blurred in place from top left to bottom right, so each pixel reads its already
    // blurred upper and left neighbours; changing the order changes the result.
    for (int j = 0; j < n; ++j) {
        const int y = top + j;
        if (y < 0 || y >= H)
            continue;
        for (int i = m_data.row_begin(j), e = m_data.row_end(j); i < e; ++i) {
            const int x = left + i;
            if (x < 0 || x >= W || *cov.pixel(i, j) == 0)
                continue;
            uint16_t* p = m_host->paper_pixel(x, y);
            // A missing paper pixel ends the whole blur, not just this pixel.
            if (!p)
                return;
            // Inside the tile, neighbours are reached by stride and ±4 words; at a tile edge they
            // are asked of the host.
            const int cx = x & (tile_size - 1); // x, y ≥ 0 here
            const int cy = y & (tile_size - 1);
            const uint16_t* nb[4] = {cy != 0 ? p - stride : at(x, y - 1),              // up
                                     cx != 0 ? p - 4 : at(x - 1, y),                   // left
                                     cx != tile_size - 1 ? p + 4 : at(x + 1, y),       // right
                                     cy != tile_size - 1 ? p + stride : at(x, y + 1)}; // down
            int64_t w[5];
            int64_t S = 0;
            // Colour weights are alpha-weighted: each neighbour counts alpha × b / 65536 and the
            // centre alpha × 256 / 65536, so transparent pixels lend no colour.
            for (int q = 0; q < 4; ++q) {
                w[q] = (int64_t(nb[q][3]) * b) >> 16;
                S += w[q];
            }
            w[4] = (int64_t(p[3]) * 256) >> 16;
            S += w[4];
            int64_t k = 1024;
            int64_t sum = 0;
            // Only neighbours inside the picture share the alpha, and the centre keeps the rest: b
            // = 128 with all four neighbours in gives the centre 512 / 1024 and each neighbour
            // 1/8.
            if (x != 0) {
                sum += int64_t(nb[1][3]) * b;
                k -= b;
            }
            if (x != W - 1) {
                sum += int64_t(nb[2][3]) * b;
                k -= b;
            }
            if (y != 0) {
                sum += int64_t(nb[0][3]) * b;
                k -= b;
            }
            if (y != H - 1) {
                sum += int64_t(nb[3][3]) * b;
                k -= b;
            }
            sum += int64_t(p[3]) * k;
            // When every weight is zero the pixel keeps both its colour and its alpha.
            if (S == 0)
                continue;
            for (int c = 0; c < 3; ++c) {
                const int64_t v =
                    (w[0] * nb[0][c] + w[1] * nb[1][c] + w[2] * nb[2][c] + w[3] * nb[3][c] + w[4] * p[c]) / S;
                p[c] = uint16_t(std::clamp<int64_t>(v, 0, 0xFFFF));
            }
            p[3] = uint16_t(std::clamp<int64_t>(sum / 1024, 0, 0xFFFF));
        }
    }
}
