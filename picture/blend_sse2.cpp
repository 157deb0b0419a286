// SSE2 blend kernels and converters.
#include "picture/blend.h"

#if defined(__SSE2__)
#include "picture/blend_vector.h"

namespace {

// Truncated quotient n / d of exact integers 0 <= n <= 255 d, 1 <= d <= 65025,
// by one correctly rounded single-precision division: n and d are below 2^24,
// so both convert exactly, and a quotient that is not an integer lies at least
// 1/d >= 1/65025 below the next integer, farther than one unit in the last place
// of a float under 256 (2^-16), so neither the division's rounding (in any
// rounding mode) nor the truncation can carry it over.
inline __m128i divide_floor(__m128i n_lo, __m128i n_hi, __m128 d_lo, __m128 d_hi)
{
    return _mm_packs_epi32(_mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(n_lo), d_lo)),
                           _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(n_hi), d_hi)));
}

// x * y for 16-bit lanes whose product needs 32 bits: the products of lanes 0-3
// and of lanes 4-7.
struct wide_product {
    __m128i lo, hi;
    wide_product(__m128i x, __m128i y)
    {
        const __m128i l = _mm_mullo_epi16(x, y);
        const __m128i h = _mm_mulhi_epu16(x, y);
        lo = _mm_unpacklo_epi16(l, h);
        hi = _mm_unpackhi_epi16(l, h);
    }
};

// The numerator in 32-bit integer lanes, four per register, then two divisions.
struct sse2_divisor {
    __m128i beta, s;
    __m128 d_lo, d_hi;
    sse2_divisor(__m128i beta_, __m128i s_, __m128i q, const vconst& c)
        : beta(beta_), s(s_), d_lo(_mm_cvtepi32_ps(_mm_unpacklo_epi16(q, c.zero))),
          d_hi(_mm_cvtepi32_ps(_mm_unpackhi_epi16(q, c.zero)))
    {
    }
    __m128i quotient(__m128i x, __m128i a) const
    {
        const wide_product bx(beta, x), sa(s, a);
        return divide_floor(_mm_add_epi32(bx.lo, sa.lo), _mm_add_epi32(bx.hi, sa.hi), d_lo, d_hi);
    }
};

} // namespace

bool sse2_kernels_built() { return true; }

void blend_opaque_sse2(blend_key key, planar_tile* dst, const uint8_t* src, int count, int opacity)
{
    run_opaque(key, dst, src, count, opacity);
}

void blend_alpha_sse2(blend_key key, planar_tile* dst, const uint8_t* src, const planar_tile* below, int count,
                      int opacity)
{
    run_alpha<sse2_divisor>(key, dst, src, below, count, opacity);
}

void rgba8_to_planar_sse2(planar_tile* dst, const uint8_t* src)
{
    const vconst c;
    for (int r = 0; r < 512; ++r) {
        __m128i* run = reinterpret_cast<__m128i*>(dst->run(r));
        const channels px(src + 32 * r, c);
        ZK_UNROLL
        for (int k = 0; k < 4; ++k)
            _mm_store_si128(run + k, px.ch[k]);
    }
}

void planar_to_rgba8_sse2(uint8_t* dst, const planar_tile* src)
{
    // Each value gives its low byte, as the plain converter: the even channel is
    // masked so that a value above 255 cannot spill into the odd one beside it.
    const __m128i low = _mm_set1_epi16(0x00FF);
    for (int r = 0; r < 512; ++r) {
        const __m128i* run = reinterpret_cast<const __m128i*>(src->run(r));
        const __m128i bg =
            _mm_or_si128(_mm_and_si128(_mm_load_si128(run + 0), low), _mm_slli_epi16(_mm_load_si128(run + 1), 8));
        const __m128i ra =
            _mm_or_si128(_mm_and_si128(_mm_load_si128(run + 2), low), _mm_slli_epi16(_mm_load_si128(run + 3), 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32 * r), _mm_unpacklo_epi16(bg, ra));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32 * r + 16), _mm_unpackhi_epi16(bg, ra));
    }
}

#else // no SSE2: the vector entries run the plain kernels

bool sse2_kernels_built() { return false; }

void blend_opaque_sse2(blend_key key, planar_tile* dst, const uint8_t* src, int count, int opacity)
{
    blend_opaque_plain(key, dst, src, count, opacity);
}
void blend_alpha_sse2(blend_key key, planar_tile* dst, const uint8_t* src, const planar_tile* below, int count,
                      int opacity)
{
    blend_alpha_plain(key, dst, src, below, count, opacity);
}
void rgba8_to_planar_sse2(planar_tile* dst, const uint8_t* src) { rgba8_to_planar_plain(dst, src); }
void planar_to_rgba8_sse2(uint8_t* dst, const planar_tile* src) { planar_to_rgba8_plain(dst, src); }
#endif
