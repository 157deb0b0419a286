#pragma once
// The vector blend kernels, 8 pixels (one run of a planar tile) per step, each
// plane value in one 16-bit lane. Included by one file per instruction set, each
// compiled for its own processor; everything here has internal linkage, so the
// copies compiled for different instruction sets never mix at link time.
//
// Comparisons, min and max are signed 16-bit, which is exact since every
// compared value lies in -255..510.
#include <emmintrin.h>

#include <algorithm>
#include <cstdint>

#include "picture/blend.h"

// The loops over the three or four planes are unrolled, so that the channels of
// a run stay in registers.
#define ZK_UNROLL _Pragma("GCC unroll 4")

namespace {

// Eight unsigned 16-bit lanes.
using u16x8 = __m128i;

// The constant lanes, made once per call (the compiler keeps them in registers).
struct vconst {
    u16x8 vec_one = _mm_set1_epi16(1);
    u16x8 vec_128 = _mm_set1_epi16(128);
    u16x8 vec_255 = _mm_set1_epi16(255);
    u16x8 vec_257 = _mm_set1_epi16(257);
    u16x8 zero = _mm_setzero_si128();
};

inline __m128i div255(__m128i x, const vconst& c) { return _mm_mulhi_epu16(_mm_add_epi16(x, c.vec_one), c.vec_257); }

// The four channels (B, G, R, A) of 8 pixels, one 16-bit lane per pixel:
// three rounds of byte interleaving sort the bytes by channel, then each half is
// widened to 16 bits.
struct channels {
    __m128i ch[4];
    channels(const uint8_t* src, const vconst& c)
    {
        const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        const __m128i a = _mm_unpacklo_epi8(p0, p1); // px 0 4 1 5
        const __m128i b = _mm_unpackhi_epi8(p0, p1); // px 2 6 3 7
        const __m128i d = _mm_unpacklo_epi8(a, b);   // B0246 G0246 R0246 A0246
        const __m128i e = _mm_unpackhi_epi8(a, b);   // B1357 ...
        const __m128i bg = _mm_unpacklo_epi8(d, e);  // B0..7 G0..7
        const __m128i ra = _mm_unpackhi_epi8(d, e);  // R0..7 A0..7
        ch[0] = _mm_unpacklo_epi8(bg, c.zero);
        ch[1] = _mm_unpackhi_epi8(bg, c.zero);
        ch[2] = _mm_unpacklo_epi8(ra, c.zero);
        ch[3] = _mm_unpackhi_epi8(ra, c.zero);
    }
};

// All ones where x < y (signed), else 0.
inline u16x8 less_mask(u16x8 x, u16x8 y) { return _mm_cmplt_epi16(x, y); }

// m ? x : y
inline __m128i select(__m128i m, __m128i x, __m128i y)
{
    return _mm_or_si128(_mm_and_si128(m, x), _mm_andnot_si128(m, y));
}

struct f_norm {
    static __m128i apply(__m128i a, __m128i, const vconst&) { return a; }
};
struct f_mul {
    static __m128i apply(__m128i a, __m128i b, const vconst& c) { return div255(_mm_mullo_epi16(a, b), c); }
};
struct f_scrn {
    static __m128i apply(__m128i a, __m128i b, const vconst& c)
    {
        return _mm_sub_epi16(c.vec_255,
                             div255(_mm_mullo_epi16(_mm_sub_epi16(c.vec_255, a), _mm_sub_epi16(c.vec_255, b)), c));
    }
};
struct f_lddg {
    static __m128i apply(__m128i a, __m128i b, const vconst& c)
    {
        return _mm_min_epi16(_mm_add_epi16(a, b), c.vec_255);
    }
};
// b < 128 (overlay) or a < 128 (hard light): 2 d(ab), else 255 - 2 d((255-a)(255-b)).
inline __m128i overlay_form(__m128i a, __m128i b, __m128i test, const vconst& c)
{
    const __m128i lo = _mm_slli_epi16(div255(_mm_mullo_epi16(a, b), c), 1);
    const __m128i hi = _mm_sub_epi16(
        c.vec_255,
        _mm_slli_epi16(div255(_mm_mullo_epi16(_mm_sub_epi16(c.vec_255, a), _mm_sub_epi16(c.vec_255, b)), c), 1));
    return select(less_mask(test, c.vec_128), lo, hi);
}
struct f_over {
    static __m128i apply(__m128i a, __m128i b, const vconst& c) { return overlay_form(a, b, b, c); }
};
struct f_hlit {
    static __m128i apply(__m128i a, __m128i b, const vconst& c) { return overlay_form(a, b, a, c); }
};
struct f_llit {
    static __m128i apply(__m128i a, __m128i b, const vconst& c)
    {
        const __m128i l = _mm_sub_epi16(_mm_add_epi16(b, _mm_add_epi16(a, a)), c.vec_255);
        return _mm_min_epi16(_mm_max_epi16(l, c.zero), c.vec_255);
    }
};
struct f_plit {
    static __m128i apply(__m128i a, __m128i b, const vconst& c)
    {
        const __m128i a2 = _mm_add_epi16(a, a);
        const __m128i lo = _mm_min_epi16(a2, b);
        const __m128i hi = _mm_max_epi16(_mm_sub_epi16(a2, c.vec_255), b);
        return select(less_mask(a, c.vec_128), lo, hi);
    }
};
struct f_dark {
    static __m128i apply(__m128i a, __m128i b, const vconst&) { return _mm_min_epi16(a, b); }
};
struct f_lite {
    static __m128i apply(__m128i a, __m128i b, const vconst&) { return _mm_max_epi16(a, b); }
};
struct f_diff {
    static __m128i apply(__m128i a, __m128i b, const vconst&)
    {
        return _mm_sub_epi16(_mm_max_epi16(a, b), _mm_min_epi16(a, b));
    }
};
struct f_lbrn {
    static __m128i apply(__m128i a, __m128i b, const vconst& c)
    {
        return _mm_max_epi16(_mm_sub_epi16(_mm_add_epi16(a, b), c.vec_255), c.zero);
    }
};

inline int scaled_opacity(int opacity) { return std::clamp(opacity, 0, 255) * 256 / 255; }

inline bool all_lanes(__m128i mask) { return _mm_movemask_epi8(mask) == 0xFFFF; }

// Per run: a run whose layer alphas are all 0 leaves the colour as it is
// (d(255 b) = b) and is skipped before its pixels are even sorted into channels;
// at opacity 255, one whose alphas are all 255 takes f(a, b) (d(255 f) = f).
template <class F>
void opaque_kernel(planar_tile* dst, const uint8_t* src, int count, int opacity)
{
    const vconst c;
    const int scaled = scaled_opacity(opacity);
    if (scaled == 0)
        return;
    const bool full_opacity = scaled == 256;
    const __m128i op = _mm_set1_epi16(short(scaled));
    for (int r = 0; r < count / 8; ++r) {
        const uint8_t* s = src + 32 * r;
        // bytes 3, 7, 11 and 15 (the alphas) of both halves zero
        const __m128i either = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)));
        if ((_mm_movemask_epi8(_mm_cmpeq_epi8(either, c.zero)) & 0x8888) == 0x8888)
            continue;
        __m128i* run = reinterpret_cast<__m128i*>(dst->run(r));
        const channels px(s, c);
        const __m128i alpha = _mm_srli_epi16(_mm_mullo_epi16(px.ch[3], op), 8);
        if (full_opacity && all_lanes(_mm_cmpeq_epi16(alpha, c.vec_255))) {
            ZK_UNROLL
            for (int k = 0; k < 3; ++k)
                _mm_store_si128(run + k, F::apply(px.ch[k], _mm_load_si128(run + k), c));
            continue;
        }
        const __m128i w = _mm_sub_epi16(c.vec_255, alpha);
        ZK_UNROLL
        for (int k = 0; k < 3; ++k) {
            const __m128i b = _mm_load_si128(run + k);
            const __m128i a = px.ch[k];
            const __m128i f = F::apply(a, b, c);
            _mm_store_si128(run + k, div255(_mm_add_epi16(_mm_mullo_epi16(f, alpha), _mm_mullo_epi16(b, w)), c));
        }
    }
}

// The plain kernel's formula, bit for bit, 8 pixels per step. With the weights
//   P = beta (255 - alpha), R = beta alpha, S = alpha (255 - beta), Q = P + R + S
// (each at most 65025, so each fits a 16-bit lane), a colour is
//   floor((P b + R f + S a) / Q) = floor((beta X + S a) / Q), X = (255 - alpha) b + alpha f,
// and the alpha is floor(Q / 255). Where beta = 0 the result is the layer colour
// with alpha (for alpha > 0 the formula gives it too; alpha = 0 has Q = 0, where
// S and Q are raised to 1 so the quotient is a).
// Three cases need no division: beta = 0 in all 8 pixels, alpha = 0 in all 8
// (the colour below where beta > 0), and Q = 65025 in all 8 (alpha or beta is 255: P, R and S are then
// multiples of 255 and the colour is d(P/255 b + R/255 f + S/255 a)).
// D divides: built from beta, S and Q of a run (Q >= 1 in every lane), its
// quotient(X, a) is floor((beta X + S a) / Q) in each lane, exactly.
template <class D, class F>
void alpha_kernel(planar_tile* dst, const uint8_t* src, const planar_tile* below, int count, int opacity)
{
    const vconst c;
    const __m128i op = _mm_set1_epi16(short(scaled_opacity(opacity)));
    const __m128i full = _mm_set1_epi16(short(65025));
    for (int r = 0; r < count / 8; ++r) {
        const __m128i* lo = reinterpret_cast<const __m128i*>(below->run(r));
        __m128i* run = reinterpret_cast<__m128i*>(dst->run(r));
        const channels px(src + 32 * r, c);
        const __m128i alpha = _mm_srli_epi16(_mm_mullo_epi16(px.ch[3], op), 8);
        const __m128i beta = _mm_load_si128(lo + 3);
        const __m128i bare = _mm_cmpeq_epi16(beta, c.zero);
        if (all_lanes(bare)) { // nothing below (a folder's first layer): the layer pixels
            ZK_UNROLL
            for (int k = 0; k < 3; ++k)
                _mm_store_si128(run + k, px.ch[k]);
            _mm_store_si128(run + 3, alpha);
            continue;
        }
        if (all_lanes(_mm_cmpeq_epi16(alpha, c.zero))) {
            ZK_UNROLL
            for (int k = 0; k < 3; ++k)
                _mm_store_si128(run + k, select(bare, px.ch[k], _mm_load_si128(lo + k)));
            _mm_store_si128(run + 3, beta);
            continue;
        }
        const __m128i na = _mm_sub_epi16(c.vec_255, alpha);
        const __m128i p = _mm_mullo_epi16(beta, na);
        const __m128i q_r = _mm_mullo_epi16(beta, alpha);
        const __m128i s = _mm_mullo_epi16(alpha, _mm_sub_epi16(c.vec_255, beta));
        const __m128i q = _mm_add_epi16(_mm_add_epi16(p, q_r), s);
        __m128i out[3];
        if (all_lanes(_mm_cmpeq_epi16(q, full))) {
            const __m128i wp = div255(p, c), wr = div255(q_r, c), ws = div255(s, c);
            ZK_UNROLL
            for (int k = 0; k < 3; ++k) {
                const __m128i a = px.ch[k];
                const __m128i b = _mm_load_si128(lo + k);
                const __m128i f = F::apply(a, b, c);
                out[k] = div255(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(wp, b), _mm_mullo_epi16(wr, f)),
                                              _mm_mullo_epi16(ws, a)),
                                c);
            }
        } else {
            // Q = 0 only where alpha = beta = 0: S and Q raised to 1 make the quotient a.
            const __m128i none = _mm_cmpeq_epi16(q, c.zero);
            const D divisor(beta, _mm_sub_epi16(s, none), _mm_sub_epi16(q, none), c);
            ZK_UNROLL
            for (int k = 0; k < 3; ++k) {
                const __m128i a = px.ch[k];
                const __m128i b = _mm_load_si128(lo + k);
                const __m128i f = F::apply(a, b, c);
                out[k] = divisor.quotient(_mm_add_epi16(_mm_mullo_epi16(na, b), _mm_mullo_epi16(alpha, f)), a);
            }
        }
        _mm_store_si128(run + 0, out[0]);
        _mm_store_si128(run + 1, out[1]);
        _mm_store_si128(run + 2, out[2]);
        _mm_store_si128(run + 3, div255(q, c));
    }
}

// The kernel tables of one instruction set: D divides the with-alpha colours.
template <class F>
struct opaque_k {
    static void run(planar_tile* d, const uint8_t* s, int n, int o) { opaque_kernel<F>(d, s, n, o); }
};
template <class D>
struct alpha_k {
    template <class F>
    static void run(planar_tile* d, const uint8_t* s, const planar_tile* b, int n, int o)
    {
        alpha_kernel<D, F>(d, s, b, n, o);
    }
};

using opaque_entry = void (*)(planar_tile*, const uint8_t*, int, int);
using alpha_entry = void (*)(planar_tile*, const uint8_t*, const planar_tile*, int, int);

inline void run_opaque(blend_key key, planar_tile* dst, const uint8_t* src, int count, int opacity)
{
    static constexpr opaque_entry fns[12] = {opaque_k<f_norm>::run, opaque_k<f_mul>::run,  opaque_k<f_scrn>::run,
                                             opaque_k<f_lddg>::run, opaque_k<f_over>::run, opaque_k<f_hlit>::run,
                                             opaque_k<f_llit>::run, opaque_k<f_plit>::run, opaque_k<f_dark>::run,
                                             opaque_k<f_lite>::run, opaque_k<f_diff>::run, opaque_k<f_lbrn>::run};
    if (const int i = blend_key_index(key); i >= 0 && count > 0)
        fns[i](dst, src, count, opacity);
}

template <class D>
void run_alpha(blend_key key, planar_tile* dst, const uint8_t* src, const planar_tile* below, int count, int opacity)
{
    using K = alpha_k<D>;
    static constexpr alpha_entry fns[12] = {K::template run<f_norm>, K::template run<f_mul>,  K::template run<f_scrn>,
                                            K::template run<f_lddg>, K::template run<f_over>, K::template run<f_hlit>,
                                            K::template run<f_llit>, K::template run<f_plit>, K::template run<f_dark>,
                                            K::template run<f_lite>, K::template run<f_diff>, K::template run<f_lbrn>};
    if (const int i = blend_key_index(key); i >= 0 && count > 0)
        fns[i](dst, src, below, count, opacity);
}

} // namespace
