/*
 * Scales and caches brush tips. A c_brush_bitmap keeps a square 16-bit tip inside a buffer that
 * has a one-pixel ring on every side, so samplers may read one pixel past each edge. The factory
 * takes a source tip, or makes a default circle, and prepares halving chains of sizes from it.
 * Requests are then served by cached for whole sizes, by render_scaled's two-pass box filter for
 * fractional sizes and offsets, by enlarge_source when the source is too small, and by
 * get_rotated_tip for turned tips. Every cache change bumps a generation, which drops the small
 * tips kept per size and offset; c_brush_data grows the dab planes on demand.
 */
#include "paint/brush_tip.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/dib24.h"
#include "base/replay_math.h"

namespace {

// Work planes: wide enough for a 601-pixel output plus its spill column and row.
constexpr int plane_dim = 604;
// get_tip renders sizes up to this at their sub-pixel offsets; larger sizes come from the cache at
// whole pixels.
constexpr int small_tip_limit = 60;

inline bool is_finite(double v) { return std::isfinite(v); }

} // namespace

// ---------------------------------------------------------------- c_brush_bitmap

c_brush_bitmap::c_brush_bitmap(int n)
{
    m_capacity = std::max(0, n);
    m_size = m_capacity;
    // A negative n gives an empty tip. The (n+2)² buffer adds the ring, and the origin skips one
    // row and one column, so pixel(-1, -1) is the buffer's first word.
    m_buffer.assign(size_t(m_capacity + 2) * size_t(m_capacity + 2), 0);
    m_origin = m_buffer.data() + stride() + 1;
}

// Only the top-left min(w, h) square is read; a null row stays zero, and white (255) becomes
// coverage 0.
c_brush_bitmap::c_brush_bitmap(int w, int h, const std::function<const uint8_t*(int y)>& blue_row)
    : c_brush_bitmap(std::max(0, std::min(w, h)))
{
    for (int y = 0; y < m_size; ++y) {
        const uint8_t* row = blue_row(y);
        if (!row)
            continue;
        uint16_t* out = pixel(0, y);
        for (int x = 0; x < m_size; ++x)
            out[x] = uint16_t(255 - row[3 * x]);
    }
}

c_brush_bitmap::c_brush_bitmap(const zk::c_dib24_base& image)
    : c_brush_bitmap(image.width(), image.height(), [&image](int y) { return image.pixel(0, y); })
{
}

// The origin is recomputed into this object's own buffer; a copied pointer would still point into
// other's storage.
c_brush_bitmap::c_brush_bitmap(const c_brush_bitmap& other)
    : m_size(other.m_size), m_capacity(other.m_capacity), m_buffer(other.m_buffer),
      m_origin(m_buffer.data() + stride() + 1), m_border_cleared(other.m_border_cleared)
{
}

c_brush_bitmap::~c_brush_bitmap() = default;

bool c_brush_bitmap::set_size(int n)
{
    if (n < 0 || n > m_capacity)
        return false;
    // A new size moves the ring, so clear_border must zero it again.
    if (n != m_size)
        m_border_cleared = false;
    m_size = n;
    return true;
}

void c_brush_bitmap::clear_border()
{
    if (m_border_cleared)
        return;
    const int n = m_size;
    // i runs from −1 to n, so the four corners of the ring are zeroed too.
    for (int i = -1; i <= n; ++i) {
        *pixel(i, -1) = 0;
        *pixel(i, n) = 0;
        *pixel(-1, i) = 0;
        *pixel(n, i) = 0;
    }
    m_border_cleared = true;
}

// ---------------------------------------------------------------- c_brush_bitmap_factory

c_brush_bitmap_factory::c_brush_bitmap_factory() : m_cache(slot_count), m_prepared_slot(slot_count, false) {}

c_brush_bitmap_factory::~c_brush_bitmap_factory() = default;

void c_brush_bitmap_factory::set_source(const c_brush_bitmap* source)
{
    if (source && source->size() == 0)
        source = nullptr; // an empty tip counts as no tip
    if (source == m_source)
        return;
    // Every slot is dropped, prepared or not, and the budget restarts, since all were made from
    // the old source.
    for (auto& slot : m_cache)
        slot.reset();
    cache_changed();
    m_on_demand_pixels = 0;
    m_source = source;
    if (!m_source)
        return;
    // Only this factory's own default circle can take the per-process copy.
    if (m_source == m_circle.get() && copy_default_chains())
        return;
    m_building_chains = true;
    // The chains are 320,160,80,40,20,10,5; 240,120,60,30,15,7,3 and 200,100,50,25,12,6,3. Each
    // size after a start is a 2×2 average of its double. The flag marks them prepared and keeps
    // them out of the on-demand budget.
    for (int start : {320, 240, 200}) {
        for (int s = start; s > 2; s /= 2)
            cached(s);
    }
    m_building_chains = false;
}

bool c_brush_bitmap_factory::copy_default_chains()
{
    if (!m_copy_default)
        return false;
    // Built from the same circle by the same code: the same bitmaps.
    static const c_brush_bitmap_factory* const made = [] {
        // The maker has copying turned off, so its ensure_source builds the chains itself instead
        // of coming back here; it lives for the whole process.
        auto* f = new c_brush_bitmap_factory;
        f->m_copy_default = false;
        f->ensure_source();
        return f;
    }();
    for (int s = 0; s < slot_count; ++s) {
        if (made->m_cache[size_t(s)]) {
            m_cache[size_t(s)] = std::make_unique<c_brush_bitmap>(*made->m_cache[size_t(s)]);
            m_prepared_slot[size_t(s)] = true;
        }
    }
    cache_changed();
    return true;
}

void c_brush_bitmap_factory::reserve_planes(int w, int h)
{
    if (m_plane_h && m_plane_h->width >= w && m_plane_h->height >= h)
        return;
    const int have_w = m_plane_h ? m_plane_h->width : 0;
    const int have_h = m_plane_h ? m_plane_h->height : 0;
    // Each side at least doubles, which avoids reallocating on every small increase, and stops at
    // plane_dim. The old planes and their contents are discarded.
    const int nw = std::min(plane_dim, std::max({w, have_w, 2 * have_w}));
    const int nh = std::min(plane_dim, std::max({h, have_h, 2 * have_h}));
    m_plane_h = std::make_unique<zk::c_bitmap<unsigned int>>(nw, nh);
    m_plane_v = std::make_unique<zk::c_bitmap<unsigned int>>(nw, nh);
}

void c_brush_bitmap_factory::ensure_source()
{
    if (m_source)
        return;
    if (!m_circle) {
        // A 400-pixel disc of radius 200 about (200, 200): 255 strictly inside, 0 elsewhere.
        m_circle = std::make_unique<c_brush_bitmap>(400);
        for (int y = 0; y < 400; ++y) {
            for (int x = 0; x < 400; ++x) {
                const int dx = x - 200;
                const int dy = y - 200;
                *m_circle->pixel(x, y) = (dx * dx + dy * dy < 200 * 200) ? 255 : 0;
            }
        }
    }
    set_source(m_circle.get());
}

// Slot 0 and out-of-range sizes never count as cached.
bool c_brush_bitmap_factory::has_cached(int s) const { return s >= 1 && s < slot_count && m_cache[size_t(s)]; }

int c_brush_bitmap_factory::cached_count() const
{
    int n = 0;
    for (const auto& slot : m_cache)
        n += slot ? 1 : 0;
    return n;
}

c_brush_bitmap* c_brush_bitmap_factory::enlarge_source(int s)
{
    // Bilinear enlargement of a source smaller than s, in 16.16 fixed point.
    const c_brush_bitmap& src = *m_source;
    const int N = src.size();
    auto out = std::make_unique<c_brush_bitmap>(s);
    for (int y = 0; y < s; ++y) {
        // Maps output pixel centres to source centres in 16.16 fixed point. For example, N=100 and
        // s=200 give v=−16384 for y=0, clamped to row 0 with fy=0; y=1 gives v=16384, so j0=0 and
        // fy=64.
        const int64_t v = (int64_t(2 * y + 1) * N * 65536) / (2 * int64_t(s)) - 32768;
        const int j0 = std::clamp(int(v >> 16), 0, N - 1);
        const int j1 = std::min(j0 + 1, N - 1);
        const int64_t fy = v < 0 ? 0 : (v >> 8) & 255;
        for (int x = 0; x < s; ++x) {
            const int64_t u = (int64_t(2 * x + 1) * N * 65536) / (2 * int64_t(s)) - 32768;
            const int i0 = std::clamp(int(u >> 16), 0, N - 1);
            const int i1 = std::min(i0 + 1, N - 1);
            const int64_t fx = u < 0 ? 0 : (u >> 8) & 255;
            // Each axis's weights sum to 256, so the product over 65536 restores the 0..255 range.
            const int64_t top = *src.pixel(i0, j0) * (256 - fx) + *src.pixel(i1, j0) * fx;
            const int64_t bottom = *src.pixel(i0, j1) * (256 - fx) + *src.pixel(i1, j1) * fx;
            *out->pixel(x, y) = uint16_t(std::min<int64_t>(255, (top * (256 - fy) + bottom * fy) >> 16));
        }
    }
    return store_slot(s, std::move(out));
}

c_brush_bitmap* c_brush_bitmap_factory::store_slot(int s, std::unique_ptr<c_brush_bitmap> bitmap)
{
    // The count includes the ring and uses the capacity: a size-100 bitmap counts 102² = 10404.
    const int64_t pixels = int64_t(bitmap->capacity() + 2) * (bitmap->capacity() + 2);
    if (!m_building_chains) {
        // Sizes made on demand are kept within a budget; past it they are all
        // dropped (never the prepared chains). This depends only on the engine's
        // own history, so replays stay identical.
        if (m_on_demand_pixels + pixels > on_demand_budget) {
            for (int i = 0; i < slot_count; ++i) {
                if (m_cache[size_t(i)] && !m_prepared_slot[size_t(i)])
                    m_cache[size_t(i)].reset();
            }
            m_on_demand_pixels = 0;
        }
        m_on_demand_pixels += pixels;
    }
    // Slots filled outside set_source lose any prepared mark, so a later overflow may drop them.
    m_prepared_slot[size_t(s)] = m_building_chains;
    m_cache[size_t(s)] = std::move(bitmap);
    cache_changed();
    return m_cache[size_t(s)].get();
}

void c_brush_bitmap_factory::cache_changed()
{
    // Bumping the generation makes every phase key made before it unreachable.
    ++m_generation;
    m_phase_tips.clear();
    m_phase_pixels = 0;
}

size_t c_brush_bitmap_factory::phase_key_hash::operator()(const phase_key& k) const
{
    // The size bits, both phases, n and the generation are spread over different bit ranges and
    // mixed.
    uint64_t h = k.size_bits * 0x9E3779B97F4A7C15ull;
    h ^= (uint64_t(uint32_t(k.phase_x)) << 40) ^ (uint64_t(uint32_t(k.phase_y)) << 20) ^ uint64_t(uint32_t(k.n));
    h ^= k.generation * 0xC2B2AE3D27D4EB4Full;
    return size_t(h ^ (h >> 29));
}

c_brush_bitmap* c_brush_bitmap_factory::cached(int s)
{
    if (s < 1 || s >= slot_count)
        return nullptr;
    if (m_cache[size_t(s)])
        return m_cache[size_t(s)].get();
    ensure_source();
    // big.size() is 2s, so n = s; a 2×2 sum is at most 1020, and >>2 keeps it within 0..255.
    if (2 * s < slot_count && m_cache[size_t(2 * s)]) {
        const c_brush_bitmap& big = *m_cache[size_t(2 * s)];
        const int n = big.size() / 2;
        auto out = std::make_unique<c_brush_bitmap>(n);
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                const unsigned sum = *big.pixel(2 * x, 2 * y) + *big.pixel(2 * x + 1, 2 * y) +
                                     *big.pixel(2 * x, 2 * y + 1) + *big.pixel(2 * x + 1, 2 * y + 1);
                *out->pixel(x, y) = uint16_t(sum >> 2);
            }
        }
        return store_slot(s, std::move(out));
    }
    // A source smaller than s is enlarged bilinearly, so render_scaled never has to stretch it.
    if (m_source->size() < s)
        return enlarge_source(s);
    auto out = std::make_unique<c_brush_bitmap>(s);
    // On failure the slot stays empty and nothing is counted against the budget.
    if (!render_scaled(s, 0, 0, out.get()))
        return nullptr;
    return store_slot(s, std::move(out));
}

c_brush_bitmap* c_brush_bitmap_factory::render_scaled(double size, double fx, double fy, c_brush_bitmap* into)
{
    if (!is_finite(size) || !is_finite(fx) || !is_finite(fy))
        return nullptr;
    if (size < 0 || size > max_size || fx < 0 || fx > 1 || fy < 0 || fy > 1)
        return nullptr;
    ensure_source();
    const c_brush_bitmap* S = nullptr;
    // The source is the smallest cached size at or above 1.2 × size, with a minimum of 2. For size
    // 50 the search starts at 60, which the default chains hold.
    for (int i = int(std::max(1.2 * size, 2.0)); i < slot_count; ++i) {
        if (m_cache[size_t(i)]) {
            S = m_cache[size_t(i)].get();
            break;
        }
    }
    if (!S)
        S = m_source;
    if (S->size() < size) {
        // Never stretch with the box filter: enlarge the source first.
        S = cached(int(std::ceil(size)));
        if (!S)
            return nullptr;
    }
    const int N = S->size();
    // render_scaled needs N + 1 rows in the horizontal plane, so N must stay below slot_count − 1.
    if (N + 2 > slot_count || N <= 0)
        return nullptr;
    // step is one source pixel's width in 1/256 output pixels. N=60 and size=50 give 213. A pixel
    // starting at fraction f splits into 256−f and f+step−256 when it crosses a boundary (f=100
    // gives 156 and 57); otherwise all of step goes to one cell. The weights always sum to step.
    const int step = int(size * 256 / N);
    int w0[256];
    int w1[256];
    for (int f = 0; f < 256; ++f) {
        if (f + step >= 256) {
            w0[f] = 256 - f;
            w1[f] = f + step - 256;
        } else {
            w0[f] = step;
            w1[f] = 0;
        }
    }
    // Size 50 with fx=0.3 and fy=0.7 needs ceil(50.7) = 51 output pixels.
    const int n = int(std::ceil(size + std::max(fx, fy)));
    if (!into && !m_output)
        m_output = std::make_unique<c_brush_bitmap>(slot_count);
    c_brush_bitmap* out = into ? into : m_output.get();
    if (n + 2 > plane_dim || !out->set_size(n))
        return nullptr;
    // The horizontal plane needs N + 1 rows because the vertical pass reads row N. Width n + 2
    // holds the spill into the column after the last.
    reserve_planes(n + 2, std::max(N + 1, n + 2));
    zk::c_bitmap<unsigned int>& plane_h = *m_plane_h;
    zk::c_bitmap<unsigned int>& plane_v = *m_plane_v;

    const int width = n + 2;
    plane_h.fill_rect(0, 0, width, N + 1, 0u);
    plane_v.fill_rect(0, 0, width, width, 0u);

    for (int y = 0; y < N; ++y) {
        uint32_t* row = plane_h.row(y);
        const uint16_t* src = S->pixel(0, y);
        // pos is the current source pixel's left edge, counted in 1/256 output pixels.
        int pos = int(fx * 256);
        for (int x = 0; x < N; ++x) {
            const uint32_t v = src[x];
            row[pos >> 8] += v * uint32_t(w0[pos & 255]);
            row[(pos >> 8) + 1] += v * uint32_t(w1[pos & 255]);
            pos += step;
        }
    }
    // Row by row: the sums are the same in any order (32-bit wrapping
    // additions), and rows keep the walk in the cache.
    int pos = int(fy * 256);
    // Each horizontal row is spread onto two output rows with the same weight tables.
    for (int y = 0; y <= N; ++y, pos += step) {
        const uint32_t* h = plane_h.row(y);
        uint32_t* v0 = plane_v.row(pos >> 8);
        uint32_t* v1 = plane_v.row((pos >> 8) + 1);
        const uint32_t a0 = uint32_t(w0[pos & 255]);
        const uint32_t a1 = uint32_t(w1[pos & 255]);
        for (int x = 0; x <= n; ++x) {
            v0[x] += h[x] * a0;
            v1[x] += h[x] * a1;
        }
    }
    // An output pixel collects at most 256 × 256 of area weight, so >>16 gives the area-weighted
    // average; min caps it at 255.
    for (int y = 0; y < n; ++y) {
        uint16_t* o = out->pixel(0, y);
        const uint32_t* v = plane_v.row(y);
        for (int x = 0; x < n; ++x)
            o[x] = uint16_t(std::min<uint32_t>(255, v[x] >> 16));
    }
    return out;
}

void c_brush_bitmap_factory::set_override(c_brush_bitmap* bitmap, int count)
{
    m_override = bitmap;
    // A null bitmap also cancels any remaining count.
    m_override_count = bitmap ? std::max(0, count) : 0;
}

c_brush_bitmap* c_brush_bitmap_factory::get_tip(double size, double fx, double fy)
{
    if (!is_finite(size) || !is_finite(fx) || !is_finite(fy))
        return nullptr;
    // The override is checked before any offset or size check.
    if (m_override_count > 0) {
        --m_override_count;
        return m_override;
    }
    // Negative offsets are taken modulo one pixel: −0.25 becomes 0.75.
    if (fx < 0)
        fx += 1;
    if (fy < 0)
        fy += 1;
    if (size > small_tip_limit) {
        if (size > max_size)
            return nullptr;
        // Sizes above the limit drop their fraction and offsets: 75.9 is served by cached(75).
        return cached(int(size));
    }
    if (size < 0 || fx > 1 || fy > 1 || fx < 0 || fy < 0)
        return nullptr;
    // What render_scaled makes depends on the size, the offsets' 1/256 steps,
    // the output size n and the cached sizes it picks its source from (the
    // generation): a tip found under the same key is the same tip.
    const phase_key key{std::bit_cast<uint64_t>(size), int(fx * 256), int(fy * 256),
                        int(std::ceil(size + std::max(fx, fy))), m_generation};
    if (const auto it = m_phase_tips.find(key); it != m_phase_tips.end())
        return it->second.get();
    // Only a size asked for twice in a row is kept: a stroke whose size follows
    // the pressure rarely meets a size again.
    const bool repeated = key.size_bits == m_last_small_size;
    m_last_small_size = key.size_bits;
    if (!repeated)
        return render_scaled(size, fx, fy, nullptr);
    // The generation is saved before the render, because render_scaled may create a cached size.
    const uint64_t generation = m_generation;
    const int64_t pixels = int64_t(key.n + 2) * (key.n + 2);
    // Each entry costs (n+2)²; at n=50 that is 2704, so about 387 such tips fit before the whole
    // map is emptied.
    if (m_phase_pixels + pixels > phase_budget) {
        m_phase_tips.clear();
        m_phase_pixels = 0;
    }
    auto tip = std::make_unique<c_brush_bitmap>(key.n);
    if (!render_scaled(size, fx, fy, tip.get()))
        return nullptr;
    if (m_generation != generation) // the render made a cached size: keep nothing
        return render_scaled(size, fx, fy, nullptr);
    m_phase_pixels += pixels;
    return m_phase_tips.emplace(key, std::move(tip)).first->second.get();
}

c_brush_bitmap* c_brush_bitmap_factory::get_rotated_tip(double size, double fx, double fy, double a,
                                                        c_brush_bitmap* into, int* margin)
{
    // The margin is zero on every early return.
    if (margin)
        *margin = 0;
    if (!is_finite(size) || !is_finite(fx) || !is_finite(fy) || !is_finite(a) || size <= 0 || size > max_size)
        return nullptr;
    ensure_source();
    const double cs = std::max(size, 1.0);
    // Whole-size cache entry at floor(size), at least 1; falls back to the source itself.
    c_brush_bitmap* S = cs < slot_count ? cached(int(cs)) : nullptr;
    if (!S)
        S = const_cast<c_brush_bitmap*>(m_source);
    if (!S || S->size() <= 0)
        return nullptr;
    // The sampler reads from column and row −1 up to N, so the ring must hold zeros.
    S->clear_border();
    const int N = S->size();
    const double scale = double(N) / size;
    double sa, ca;
    zk::replay_sincos(a, sa, ca);
    // This is the growth of the rotated square's bounding box. At a = π/4 it is √2, so size 100
    // gives m = 21 and n = 103 + 42 = 145.
    const double spread = std::max(std::fabs(ca - sa), std::fabs(ca + sa));
    const int m = std::max(0, int(std::ceil(size * (spread - 1) / 2)));
    const int n = int(size + 3) + 2 * m;
    if (!into && !m_rotated)
        m_rotated = std::make_unique<c_brush_bitmap>(rotated_capacity);
    c_brush_bitmap* out = into ? into : m_rotated.get();
    if (!out->set_size(n))
        return nullptr;
    if (margin)
        *margin = m;

    const double c = N / 2.0;
    // u and v are output pixel (0, 0)'s offset from the tip centre in source pixels. The next two
    // lines turn that offset by a about the source centre c.
    const double u = (1 - fx - m - size / 2) * scale;
    const double v = (1 - fy - m - size / 2) * scale;
    const double sx = c + u * ca - v * sa;
    const double sy = c + u * sa + v * ca;
    const double fixed = 65536.0;
    const int64_t X0 = int64_t(sx * fixed);
    const int64_t Y0 = int64_t(sy * fixed);
    // Each column steps along (cos a, sin a) and each row along a + π/2, both scaled to source
    // pixels in 16.16.
    const int64_t dxc = int64_t(ca * scale * fixed);
    const int64_t dyc = int64_t(sa * scale * fixed);
    double sr, cr;
    zk::replay_sincos(a + M_PI / 2, sr, cr);
    const int64_t dxr = int64_t(cr * scale * fixed);
    const int64_t dyr = int64_t(sr * scale * fixed);

    for (int y = 0; y < n; ++y) {
        int64_t X = X0 + dxr * y;
        int64_t Y = Y0 + dyr * y;
        uint16_t* o = out->pixel(0, y);
        for (int x = 0; x < n; ++x, X += dxc, Y += dyc) {
            const int64_t i = (X >> 16) - 1;
            const int64_t j = (Y >> 16) - 1;
            // Positions whose 2×2 neighbourhood leaves the ring-extended source give 0.
            if (i < -1 || i >= N || j < -1 || j >= N) {
                o[x] = 0;
                continue;
            }
            const int64_t fx2 = (X >> 8) & 255;
            const int64_t fy2 = (Y >> 8) & 255;
            const int ii = int(i);
            const int jj = int(j);
            // Each axis's weights sum to 255, 65025 in all. So the value is at most 255 × 65025 >>
            // 16 = 253, and & 255 keeps it whole.
            const int64_t val =
                (int64_t(*S->pixel(ii, jj)) * (255 - fx2) * (255 - fy2) +
                 int64_t(*S->pixel(ii + 1, jj)) * fx2 * (255 - fy2) +
                 int64_t(*S->pixel(ii, jj + 1)) * (255 - fx2) * fy2 + int64_t(*S->pixel(ii + 1, jj + 1)) * fx2 * fy2) >>
                16;
            o[x] = uint16_t(val & 255);
        }
    }
    return out;
}

// ---------------------------------------------------------------- c_brush_data

c_brush_data::c_brush_data()
    : m_coverage(std::make_unique<c_brush_bitmap>(0)), m_texture_alpha(std::make_unique<c_brush_bitmap>(0))
{
}

c_brush_data::~c_brush_data() = default;

bool c_brush_data::reserve(int n)
{
    const int limit = c_brush_bitmap_factory::rotated_capacity;
    // Above the rotated capacity nothing changes and the caller gets false.
    if (n > limit)
        return false;
    if (n > m_coverage->capacity()) {
        // Growth at least doubles, up to the limit. Both planes are replaced together, which drops
        // their contents; a request that already fits keeps them.
        const int capacity = std::min(limit, std::max(n, 2 * m_coverage->capacity()));
        m_coverage = std::make_unique<c_brush_bitmap>(capacity);
        m_texture_alpha = std::make_unique<c_brush_bitmap>(capacity);
    }
    return true;
}
