// The blend kernels compiled for AVX2 with FMA: the SSE2 kernels' steps in VEX
// form, and the with-alpha colours divided eight lanes at a time. Chosen at run
// time where the processor has both (this file alone is compiled for them).
#include "picture/blend.h"

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>

#include "picture/blend_vector.h"

namespace {

inline __m256 to_float(__m128i x) { return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(x)); }

// The numerator beta X + S a built in single precision: both products and the
// sum are integers below 255 * 65025 < 2^24, so each step is exact; the
// division and truncation are then exact as in the SSE2 kernels (see
// divide_floor there), eight lanes per division. A separate multiply and add,
// not a fused one: the same bits either way here, and nothing on the replay
// path is left to a fused rounding.
struct avx2_divisor {
    __m256 beta, s, q;
    avx2_divisor(__m128i beta_, __m128i s_, __m128i q_, const vconst&)
        : beta(to_float(beta_)), s(to_float(s_)), q(to_float(q_))
    {
    }
    __m128i quotient(__m128i x, __m128i a) const
    {
        const __m256 n = _mm256_add_ps(_mm256_mul_ps(beta, to_float(x)), _mm256_mul_ps(s, to_float(a)));
        const __m256i quot = _mm256_cvttps_epi32(_mm256_div_ps(n, q));
        return _mm_packus_epi32(_mm256_castsi256_si128(quot), _mm256_extracti128_si256(quot, 1));
    }
};

} // namespace

bool avx2_kernels_built() { return true; }

void blend_opaque_avx2(blend_key key, planar_tile* dst, const uint8_t* src, int count, int opacity)
{
    run_opaque(key, dst, src, count, opacity);
}

void blend_alpha_avx2(blend_key key, planar_tile* dst, const uint8_t* src, const planar_tile* below, int count,
                      int opacity)
{
    run_alpha<avx2_divisor>(key, dst, src, below, count, opacity);
}

#else // not compiled for AVX2: the entries run the SSE2 kernels

bool avx2_kernels_built() { return false; }

void blend_opaque_avx2(blend_key key, planar_tile* dst, const uint8_t* src, int count, int opacity)
{
    blend_opaque_sse2(key, dst, src, count, opacity);
}
void blend_alpha_avx2(blend_key key, planar_tile* dst, const uint8_t* src, const planar_tile* below, int count,
                      int opacity)
{
    blend_alpha_sse2(key, dst, src, below, count, opacity);
}
#endif
