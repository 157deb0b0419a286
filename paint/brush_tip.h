// Brush tips and their cache.
//
// A brush tip is a square grey image whose values (0..255) say how strongly the
// brush covers each pixel. The brush engine needs the tip at any size from a
// fraction of a pixel to 600 pixels, shifted by a sub-pixel offset and, for
// rotating brushes, turned by an angle. c_brush_bitmap_factory (one per brush
// engine) scales the current tip image and caches the scaled sizes.
//
// Tips drawn from a source smaller than themselves (a long, thin tip image) are
// made from a bilinear enlargement of the source first, so the box filter only
// ever shrinks and no value leaves 0..255. Every request is checked against the
// capacity of the buffer it writes; a request that does not fit yields no tip.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/bitmap.h"

namespace zk {
class c_dib24_base;
}
class c_brush_host;
class c_brush_param;
class c_texture_bitmap;

class c_brush_bitmap {
public:
    // An empty (all zero) tip of size n; n is also its capacity.
    explicit c_brush_bitmap(int n);
    // A tip from a grey image: size = min(w, h), value(x, y) = 255 − blue byte;
    // blue_row(y) gives the first byte of pixel (0, y), y from the top, three
    // bytes a pixel.
    c_brush_bitmap(int w, int h, const std::function<const uint8_t*(int y)>& blue_row);
    // A tip from a 24-bit image.
    explicit c_brush_bitmap(const zk::c_dib24_base& image);
    c_brush_bitmap(const c_brush_bitmap& other);
    c_brush_bitmap& operator=(const c_brush_bitmap&) = delete;
    virtual ~c_brush_bitmap();

    int size() const { return m_size; }
    int capacity() const { return m_capacity; }
    int stride() const { return m_capacity + 2; }
    // Lowers (or raises, up to the capacity) the size used; stride and buffer stay.
    bool set_size(int n);

    // Value at (x, y), −1 ≤ x, y ≤ capacity.
    uint16_t* pixel(int x, int y) { return m_origin + ptrdiff_t(y) * stride() + x; }
    const uint16_t* pixel(int x, int y) const { return m_origin + ptrdiff_t(y) * stride() + x; }

    // Zeroes the one-pixel ring around the current size, once per bitmap.
    void clear_border();

private:
    int m_size = 0;
    int m_capacity = 0;
    std::vector<uint16_t> m_buffer;
    uint16_t* m_origin = nullptr;
    bool m_border_cleared = false;
};

// The tip scaler and cache of one brush engine.
class c_brush_bitmap_factory {
public:
    static constexpr int max_size = 600;            // largest renderable tip
    static constexpr int slot_count = max_size + 2; // cache slot_count 0..601
    static constexpr int rotated_capacity = 856;    // int(600 + 3) + 2 × ceil(600 × (√2 − 1) / 2), rounded up
    // Pixels the small tips kept per size and offset may hold together.
    static constexpr int64_t phase_budget = 1024 * 1024;
    // Pixels the sizes made on demand may hold together (the prepared chains
    // aside); a stroke from a peer that sweeps through every size cannot make a
    // factory grow past it.
    static constexpr int64_t on_demand_budget = 4 * 1024 * 1024;

    c_brush_bitmap_factory();
    virtual ~c_brush_bitmap_factory();

    // Replaces the source (not owned); a change empties the cache and builds the
    // three prepared chains of sizes. None selects the default circle.
    void set_source(const c_brush_bitmap* source);
    const c_brush_bitmap* source() const { return m_source; }

    // The cached bitmap of size s (1 ≤ s ≤ 601), made when missing; none outside.
    c_brush_bitmap* cached(int s);
    bool has_cached(int s) const;
    int cached_count() const;

    // The tip of size at the sub-pixel offset (fx, fy). Up to 60 pixels it is
    // rendered with the offsets (and kept once the size repeats: the dabs of a
    // stroke of one size fall on a few hundred offsets), larger ones come from
    // the cache at whole pixels. None when the size cannot be drawn. The tip
    // stays valid until the next request.
    c_brush_bitmap* get_tip(double size, double fx, double fy);

    // The tip turned by angle a (radians) into into (or the reusable rotated
    // bitmap); margin receives the extra border the caller moves the corner by.
    c_brush_bitmap* get_rotated_tip(double size, double fx, double fy, double a, c_brush_bitmap* into, int* margin);

    // Box-filter resampling of the best cached source to size at (fx, fy).
    c_brush_bitmap* render_scaled(double size, double fx, double fy, c_brush_bitmap* into);

    // The next count requests of get_tip use bitmap in place of the cache.
    void set_override(c_brush_bitmap* bitmap, int count);

private:
    void ensure_source();
    // Copies the prepared chains of the default circle, made once per process
    // by a factory of its own, instead of building them again; false when this
    // is that factory.
    bool copy_default_chains();
    // Makes the work planes at least w × h.
    void reserve_planes(int w, int h);
    c_brush_bitmap* enlarge_source(int s);
    c_brush_bitmap* store_slot(int s, std::unique_ptr<c_brush_bitmap> bitmap);
    // The cached sizes changed: small tips made from the old ones are dropped.
    void cache_changed();

    struct phase_key {
        uint64_t size_bits;
        int phase_x;
        int phase_y;
        int n;
        uint64_t generation;
        bool operator==(const phase_key&) const = default;
    };
    struct phase_key_hash {
        size_t operator()(const phase_key& k) const;
    };

    std::vector<std::unique_ptr<c_brush_bitmap>> m_cache;
    std::vector<bool> m_prepared_slot; // made by set_source's chains
    int64_t m_on_demand_pixels = 0;
    bool m_building_chains = false;
    const c_brush_bitmap* m_source = nullptr;
    std::unique_ptr<c_brush_bitmap> m_circle;
    bool m_copy_default = true;
    // The work buffers, made on first use (an engine that lays no dab, or only
    // small ones, never pays for them): the two 32-bit planes of the box filter
    // (horizontal, then vertical pass), the reusable output and rotated tips.
    std::unique_ptr<zk::c_bitmap<unsigned int>> m_plane_h;
    std::unique_ptr<zk::c_bitmap<unsigned int>> m_plane_v;
    std::unique_ptr<c_brush_bitmap> m_output;
    std::unique_ptr<c_brush_bitmap> m_rotated;
    c_brush_bitmap* m_override = nullptr;
    int m_override_count = 0;
    uint64_t m_generation = 0;
    std::unordered_map<phase_key, std::unique_ptr<c_brush_bitmap>, phase_key_hash> m_phase_tips;
    int64_t m_phase_pixels = 0;
    uint64_t m_last_small_size = ~uint64_t(0); // bits of the last small size asked for
};

// The dab planes: coverage and texture alpha (16-bit, square), the last tip
// used and the texture effect of the last dab (1, or −1).
class c_brush_data {
public:
    c_brush_data();
    virtual ~c_brush_data();

    c_brush_bitmap& coverage() { return *m_coverage; }
    c_brush_bitmap& texture_alpha() { return *m_texture_alpha; }
    int effect() const { return m_effect; }
    void set_effect(int e) { m_effect = e; }
    const c_brush_bitmap* last_tip() const { return m_last_tip; }
    void set_last_tip(const c_brush_bitmap* t) { m_last_tip = t; }

    // Makes both planes hold at least n × n (n ≤ the rotated capacity); false
    // beyond it.
    bool reserve(int n);
    // Fills the coverage plane for one dab of the tip with its corner at (left,
    // top) of the picture: tip value × opacity (0..256), shaped by the brush's
    // texture (the stroke's texture_for_param of brush, or none) and, with
    // use_mask, by the picture's selection mask; hard-edged without anti-alias.
    // Fills the texture-alpha plane and sets the effect to 1 for texture effect
    // 1, else sets it to −1. A tip larger than the plane fills nothing.
    void make_coverage(const c_brush_bitmap& tip, c_brush_host& pic, int left, int top, int opacity,
                       const c_brush_param& brush, bool use_mask, c_texture_bitmap* texture);
    // Row j of the coverage is zero outside row_begin(j) ≤ i < row_end(j) (an
    // empty row has begin = end); set by make_coverage.
    int row_begin(int j) const { return j >= 0 && size_t(j) < m_row_begin.size() ? m_row_begin[size_t(j)] : 0; }
    int row_end(int j) const { return j >= 0 && size_t(j) < m_row_end.size() ? m_row_end[size_t(j)] : 0; }

private:
    void find_row_extents();

    const c_brush_bitmap* m_last_tip = nullptr;
    // Both planes grow with the dabs (at least doubling, up to the rotated
    // capacity) instead of being made at full size for every engine.
    std::unique_ptr<c_brush_bitmap> m_coverage;
    std::unique_ptr<c_brush_bitmap> m_texture_alpha;
    std::vector<int> m_row_begin;
    std::vector<int> m_row_end;
    int m_effect = -1;
};
