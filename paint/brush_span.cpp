#include "paint/brush_span.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int64_t U = 0xFF00;
constexpr int64_t H = 0x7F80;

inline uint16_t clamp16(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 0xFFFF)); }

// (v × 257 + 127) >> 16: the 8-bit value of a 16-bit quantity.
inline int64_t to8(int64_t v) { return (v * 257 + 127) >> 16; }

inline int64_t mul(int64_t x, int64_t y) { return ((((x * y) >> 8) * 257 + 255) >> 16); }

// Normal blend of one pixel with coverage c (k > 0 already tested).
inline void normal_pixel(uint16_t* p, const uint16_t* col, int64_t c, int64_t k)
{
    const int64_t A = p[3];
    const int64_t a = to8(A);
    const int64_t na = ((A + c) * 65536 - A * c) >> 16;
    if (a == 0) {
        p[0] = col[0];
        p[1] = col[1];
        p[2] = col[2];
    } else {
        const int64_t m = (a * k * 257 + 128) >> 8;
        const int64_t D = 256 * (a + k) - m;
        for (int ch = 0; ch < 3; ++ch) {
            const int64_t sv = col[ch];
            const int64_t dv = p[ch];
            p[ch] = clamp16((256 * k * sv + dv * (256 * a - m) + 65534) / D);
        }
    }
    p[3] = clamp16(na);
}

// One blend function f(s, d) for the separable kernels.
struct f_multiply {
    static int64_t f(int64_t s, int64_t d) { return (((s >> 8) * (d >> 8) * 257 + 255) >> 16) << 8; }
};
struct f_screen {
    static int64_t f(int64_t s, int64_t d) { return U - mul(U - s, U - d); }
};
struct f_add {
    static int64_t f(int64_t s, int64_t d) { return std::min(U, s + d); }
};
struct f_linear_burn {
    static int64_t f(int64_t s, int64_t d) { return std::max<int64_t>(0, s + d - U); }
};
struct f_hard_light {
    static int64_t f(int64_t s, int64_t d) { return s < H ? 2 * mul(s, d) : U - 2 * mul(U - d, U - s); }
};
struct f_overlay {
    static int64_t f(int64_t s, int64_t d) { return d < H ? 2 * mul(s, d) : U - 2 * mul(U - d, U - s); }
};
struct f_linear_light {
    static int64_t f(int64_t s, int64_t d)
    {
        if (s >= H)
            return d >= 2 * U - 2 * s ? U : d + 2 * s - U;
        return d < U - 2 * s ? 0 : d + 2 * s - U;
    }
};
struct f_pin_light {
    static int64_t f(int64_t s, int64_t d) { return s < H ? std::min(2 * s, d) : std::max(2 * s - U, d); }
};
struct f_darken {
    static int64_t f(int64_t s, int64_t d) { return std::min(s, d); }
};
struct f_lighten {
    static int64_t f(int64_t s, int64_t d) { return std::max(s, d); }
};
struct f_difference {
    static int64_t f(int64_t s, int64_t d) { return s > d ? s - d : d - s; }
};

// ((w × 256 + c) × 65536 − w × 256 × c) >> 24: a byte raised by coverage c.
inline uint8_t raise_byte(int64_t w, int64_t c)
{
    return static_cast<uint8_t>(std::clamp<int64_t>(((w * 256 + c) * 65536 - w * 256 * c) >> 24, 0, 255));
}

// Walks the pixels of a colour span: f(paper pixel, colour, coverage, border work or null).
template <class F>
void for_colour_pixels(brush_span& s, F f)
{
    if (!s.paper || !s.coverage || !s.color)
        return;
    const uint16_t* cov = s.coverage;
    const uint16_t* col = s.color;
    uint16_t* p = s.paper;
    uint8_t* w = s.border_work;
    for (int i = 0; i < s.count; ++i, ++cov, p += 4, col += s.color_step, w = w ? w + 2 : nullptr)
        f(p, col, int64_t(*cov), w);
}

// Walks the pixels of a span that only changes alpha: f(paper pixel, coverage, index).
template <class F>
void for_paper_pixels(brush_span& s, F f)
{
    if (!s.paper || !s.coverage)
        return;
    uint16_t* p = s.paper;
    for (int i = 0; i < s.count; ++i, p += 4)
        f(p, int64_t(s.coverage[i]), i);
}

template <class F>
void separable_span(brush_span& s)
{
    for_colour_pixels(s, [](uint16_t* p, const uint16_t* col, int64_t c, uint8_t*) {
        if (c == 0)
            return;
        const int64_t A = p[3];
        const int64_t na = ((((U * (A + c) - A * c) >> 8) * 257 + 255) >> 16);
        if (A == 0) {
            p[0] = col[0];
            p[1] = col[1];
            p[2] = col[2];
        } else if (na != 0) {
            const int64_t m = ((((A * c) >> 8) * 257 + 255) >> 16);
            const int64_t D = A + c - m;
            // Alpha above the 0xFF00 scale (left by normal dabs) and paper colour
            // 0xFFFF (a cleared pixel) are taken at full scale inside the blend.
            const int64_t Am = std::min(A, U);
            for (int ch = 0; ch < 3; ++ch) {
                const int64_t sv = std::min<int64_t>(col[ch], U);
                const int64_t dv = p[ch];
                const int64_t b = F::f(sv, std::min(dv, U));
                const int64_t mixed = ((((b * Am + sv * (U - Am) + U) >> 8) * 257 + 255) >> 16);
                if (D > 0)
                    p[ch] = clamp16((c * mixed - m * dv + A * dv) / D);
            }
        }
        p[3] = clamp16(na);
    });
}

} // namespace

#if defined(__SSE2__)
namespace {

// to8 of eight 16-bit lanes: v × 257 = hi × 65536 + lo, and adding 127 carries
// into hi when lo > 65408 (compared signed after flipping the top bit).
inline __m128i to8_x8(__m128i v)
{
    const __m128i k257 = _mm_set1_epi16(257);
    const __m128i hi = _mm_mulhi_epu16(v, k257);
    const __m128i lo = _mm_mullo_epi16(v, k257);
    const __m128i carry = _mm_cmpgt_epi16(_mm_xor_si128(lo, _mm_set1_epi16(-32768)), _mm_set1_epi16(65408 - 32768));
    return _mm_sub_epi16(hi, carry);
}

// The signed 32-bit lanes of a (low half) and b (high half) as unsigned 16-bit
// lanes clamped to 0..65535, as clamp16 does.
inline __m128i pack_u16(__m128i a, __m128i b)
{
    const __m128i bias = _mm_set1_epi32(32768);
    return _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(a, bias), _mm_sub_epi32(b, bias)), _mm_set1_epi16(-32768));
}

// The three colour quotients (256k·x + d·keep + 65534) / D of four pixels.
// With 1 ≤ a, k ≤ 256 every term is a whole number of magnitude below 2³⁴, so
// exact in a double, and D = 256 (a + k) − m is at least 511 (its least value
// on the square 1..256², bilinear in a and k, lies at a corner): the quotient's
// magnitude stays below 2²⁶ and the division's relative error (2⁻⁵³) moves it
// by less than 2⁻²⁷, while a fraction lies at least 1/D from the next integer.
// Truncating the double quotient toward zero is the integer division.
inline __m128i quotients(__m128i d32, __m128d col, const __m128d k256[2], const __m128d keep[2], const __m128d den[2])
{
    const __m128d bias = _mm_set1_pd(65534);
    __m128i q[2];
    for (int h = 0; h < 2; ++h) {
        const __m128d d = _mm_cvtepi32_pd(h ? _mm_srli_si128(d32, 8) : d32);
        const __m128d num = _mm_add_pd(_mm_add_pd(_mm_mul_pd(k256[h], col), _mm_mul_pd(d, keep[h])), bias);
        q[h] = _mm_cvttpd_epi32(_mm_div_pd(num, den[h]));
    }
    return _mm_unpacklo_epi64(q[0], q[1]);
}

} // namespace

// normal_pixel on four pixels at a time: the 16-bit steps (to8 of coverage and
// alpha, the new alpha) in 16-bit lanes, m, D and keep in 32-bit lanes (all of
// magnitude below 2¹⁸), the quotients in doubles. Lanes whose k or a is 0
// compute garbage (D may be 0) that the masks at the end discard.
void blend_span_normal(brush_span& s)
{
    if (!s.paper || !s.coverage || !s.color)
        return;
    if (s.color_step != 0) {
        blend_span_normal_plain(s);
        return;
    }
    const uint16_t* cov = s.coverage;
    const uint16_t* col = s.color;
    uint16_t* p = s.paper;
    const __m128i zero = _mm_setzero_si128();
    const __m128i col_bg = _mm_unpacklo_epi64(_mm_set1_epi16(short(col[0])), _mm_set1_epi16(short(col[1])));
    const __m128i col_r = _mm_set1_epi16(short(col[2]));
    const __m128d col_d[3] = {_mm_set1_pd(col[0]), _mm_set1_pd(col[1]), _mm_set1_pd(col[2])};
    int i = 0;
    for (; i + 4 <= s.count; i += 4, cov += 4, p += 16) {
        uint64_t c4;
        std::memcpy(&c4, cov, 8);
        if (c4 == 0)
            continue;
        const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cov));
        const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        const __m128i t0 = _mm_unpacklo_epi16(x0, x1);                           // B0 B2 G0 G2 R0 R2 A0 A2
        const __m128i t1 = _mm_unpackhi_epi16(x0, x1);                           // B1 B3 G1 G3 R1 R3 A1 A3
        const __m128i bg = _mm_unpacklo_epi16(t0, t1);                           // B0..B3 G0..G3
        const __m128i ra = _mm_unpackhi_epi16(t0, t1);                           // R0..R3 A0..A3
        const __m128i ka = to8_x8(_mm_unpackhi_epi64(_mm_slli_si128(c, 8), ra)); // k0..k3 a0..a3
        const __m128i k32 = _mm_unpacklo_epi16(ka, zero);
        const __m128i a32 = _mm_unpackhi_epi16(ka, zero);
        const __m128i ak = _mm_madd_epi16(a32, k32);
        const __m128i m =
            _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(ak, 8), ak), _mm_set1_epi32(128)), 8);
        const __m128i keep = _mm_sub_epi32(_mm_slli_epi32(a32, 8), m);
        const __m128i k256 = _mm_slli_epi32(k32, 8);
        const __m128i den = _mm_add_epi32(k256, keep); // 256 (a + k) − m
        const __m128d k256_d[2] = {_mm_cvtepi32_pd(k256), _mm_cvtepi32_pd(_mm_srli_si128(k256, 8))};
        const __m128d keep_d[2] = {_mm_cvtepi32_pd(keep), _mm_cvtepi32_pd(_mm_srli_si128(keep, 8))};
        const __m128d den_d[2] = {_mm_cvtepi32_pd(den), _mm_cvtepi32_pd(_mm_srli_si128(den, 8))};
        const __m128i qb = quotients(_mm_unpacklo_epi16(bg, zero), col_d[0], k256_d, keep_d, den_d);
        const __m128i qg = quotients(_mm_unpackhi_epi16(bg, zero), col_d[1], k256_d, keep_d, den_d);
        const __m128i qr = quotients(_mm_unpacklo_epi16(ra, zero), col_d[2], k256_d, keep_d, den_d);
        // New alpha ((A + c) × 65536 − A·c) >> 16 = A + c − ⌈A·c / 65536⌉, always
        // within 0..65535, so 16-bit wrapping arithmetic gives it exactly.
        const __m128i alpha = _mm_srli_si128(ra, 8);
        const __m128i ac_lo = _mm_mullo_epi16(alpha, c);
        const __m128i ac_up = _mm_add_epi16(_mm_mulhi_epu16(alpha, c), _mm_cmpeq_epi16(ac_lo, zero)); // ⌈⌉ − 1
        const __m128i na = _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(alpha, c), ac_up), _mm_set1_epi16(1));
        __m128i new_bg = pack_u16(qb, qg);
        __m128i new_ra = _mm_unpacklo_epi64(pack_u16(qr, qr), na);
        // Paper alpha 0 takes the colour as it is.
        const __m128i a_zero = _mm_cmpeq_epi16(ka, zero);
        const __m128i a_zero_bg = _mm_unpackhi_epi64(a_zero, a_zero);
        const __m128i a_zero_r = _mm_move_epi64(a_zero_bg);
        new_bg = _mm_or_si128(_mm_and_si128(a_zero_bg, col_bg), _mm_andnot_si128(a_zero_bg, new_bg));
        new_ra = _mm_or_si128(_mm_and_si128(a_zero_r, col_r), _mm_andnot_si128(a_zero_r, new_ra));
        // Coverage that rounds to k = 0 leaves the pixel alone.
        const __m128i k_zero = _mm_unpacklo_epi64(_mm_cmpeq_epi16(ka, zero), _mm_cmpeq_epi16(ka, zero));
        new_bg = _mm_or_si128(_mm_and_si128(k_zero, bg), _mm_andnot_si128(k_zero, new_bg));
        new_ra = _mm_or_si128(_mm_and_si128(k_zero, ra), _mm_andnot_si128(k_zero, new_ra));
        const __m128i v0 = _mm_unpacklo_epi16(new_bg, new_ra); // B0 R0 B1 R1 B2 R2 B3 R3
        const __m128i v1 = _mm_unpackhi_epi16(new_bg, new_ra); // G0 A0 G1 A1 G2 A2 G3 A3
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_unpacklo_epi16(v0, v1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 8), _mm_unpackhi_epi16(v0, v1));
    }
    for (; i < s.count; ++i, ++cov, p += 4) {
        const int64_t k = to8(*cov);
        if (k != 0)
            normal_pixel(p, col, *cov, k);
    }
}
#else
void blend_span_normal(brush_span& s) { blend_span_normal_plain(s); }
#endif

void blend_span_normal_plain(brush_span& s)
{
    for_colour_pixels(s, [](uint16_t* p, const uint16_t* col, int64_t c, uint8_t*) {
        const int64_t k = to8(c);
        if (k != 0)
            normal_pixel(p, col, c, k);
    });
}

void blend_span_multiply(brush_span& s) { separable_span<f_multiply>(s); }
void blend_span_screen(brush_span& s) { separable_span<f_screen>(s); }
void blend_span_add(brush_span& s) { separable_span<f_add>(s); }
void blend_span_linear_burn(brush_span& s) { separable_span<f_linear_burn>(s); }
void blend_span_hard_light(brush_span& s) { separable_span<f_hard_light>(s); }
void blend_span_linear_light(brush_span& s) { separable_span<f_linear_light>(s); }
void blend_span_pin_light(brush_span& s) { separable_span<f_pin_light>(s); }
void blend_span_overlay(brush_span& s) { separable_span<f_overlay>(s); }
void blend_span_darken(brush_span& s) { separable_span<f_darken>(s); }
void blend_span_lighten(brush_span& s) { separable_span<f_lighten>(s); }
void blend_span_difference(brush_span& s) { separable_span<f_difference>(s); }

void blend_span_beta(brush_span& s)
{
    for_colour_pixels(s, [](uint16_t* p, const uint16_t* col, int64_t c, uint8_t*) {
        if (to8(c) == 0)
            return;
        const int64_t A = p[3];
        p[0] = col[0];
        p[1] = col[1];
        p[2] = col[2];
        p[3] = clamp16(((A + c) * 65536 - A * c) >> 16);
    });
}

void blend_span_border(brush_span& s)
{
    const int64_t b = std::clamp(s.brush ? s.border : 140, 0, 256);
    const int64_t cap = (256 - b) * U / 256;
    for_colour_pixels(s, [b, cap](uint16_t* p, const uint16_t* col, int64_t c, uint8_t* w) {
        const int64_t k = to8(c);
        if (k == 0)
            return;
        normal_pixel(p, col, c, k);
        if (!w)
            return;
        w[1] = raise_byte(w[1], c);
        const int64_t base = std::min<int64_t>(cap, p[3]);
        const int64_t g = std::max<int64_t>(0, int64_t(w[1]) - int64_t(w[0]));
        p[3] = clamp16((g * 256 * b) / 256 + base);
    });
}

void blend_span_none(brush_span&) {}

void dab_mask_span(brush_span& s)
{
    if (!s.border_work || !s.coverage)
        return;
    const uint16_t* cov = s.coverage;
    uint8_t* w = s.border_work;
    for (int i = 0; i < s.count; ++i, ++cov, w += 2) {
        const int64_t c = *cov;
        if (to8(c) == 0)
            continue;
        w[0] = raise_byte(w[0], c);
    }
}

void erase_span(brush_span& s)
{
    for_paper_pixels(s, [](uint16_t* p, int64_t c, int) {
        if (c == 0)
            return;
        const int64_t T = 0xFFFF - int64_t(p[3]);
        const int64_t E = ((T * 65536) - T * c + c * 65536) >> 16;
        const int64_t na = 0xFFFF - E;
        p[3] = na < 256 ? 0 : clamp16(na);
    });
}

void erase_by_pressure_span(brush_span& s)
{
    const int64_t e = std::clamp(s.erase_level, 0, 4096);
    const int64_t f = std::clamp(s.erase_strength, 0, 256);
    for_paper_pixels(s, [e, f](uint16_t* p, int64_t c, int) {
        // Saturates at full scale rather than wrapping in 16 bits.
        const int64_t q = std::min<int64_t>(c * 8 * e / 4096, U);
        if (q <= 0)
            return;
        const int64_t A = p[3];
        const int64_t T = U - A;
        const int64_t E = ((T * 65536) - T * q + q * 65536) >> 16;
        int64_t n = U - E;
        if (n < 256)
            n = 0;
        p[3] = clamp16((n * f + A * (256 - f)) >> 8);
    });
}

void alpha_mix_step(alpha_mix_state& st)
{
    if (st.count > 0) {
        const int64_t avg = st.sum / st.count;
        st.sum = 0;
        st.count = 0;
        const int64_t t = (26 * int64_t(st.target) + 5 * avg + int64_t(st.a1) * st.a2) / 32;
        st.target = static_cast<int>(std::clamp<int64_t>(t, -0x7FFFFFFF, 0x7FFFFFFF));
    }
}

void alpha_mix_span(brush_span& s)
{
    if (!s.mix)
        return;
    alpha_mix_state& st = *s.mix;
    for_paper_pixels(s, [&st](uint16_t* p, int64_t c, int) {
        const int64_t A = p[3];
        if (st.count < 0x7FFFFFFF) {
            st.count += 1;
            st.sum += A;
        }
        const int64_t w = (c * st.a2) >> 16;
        p[3] = clamp16((A * (256 - w) + int64_t(st.target) * w) / 256);
    });
}

void texture_alpha_clamp_span(brush_span& s)
{
    const uint16_t* t = s.texture_alpha;
    if (!t)
        return;
    for_paper_pixels(s, [t](uint16_t* p, int64_t c, int i) {
        const int64_t A = p[3];
        if (c != 0 && A > t[i])
            p[3] = clamp16(std::max<int64_t>(t[i], A - c));
    });
}

void selection_add_span(brush_span& s)
{
    if (!s.mask || !s.coverage)
        return;
    for (int i = 0; i < s.count; ++i)
        s.mask[i] = static_cast<uint8_t>(std::min(255, s.mask[i] + (s.coverage[i] >> 8)));
}

void selection_sub_span(brush_span& s)
{
    if (!s.mask || !s.coverage)
        return;
    for (int i = 0; i < s.count; ++i)
        s.mask[i] = static_cast<uint8_t>(std::max(0, s.mask[i] - (s.coverage[i] >> 8)));
}

const brush_blend_name* brush_blend_names(int* count)
{
    static const brush_blend_name names[] = {
        {"multi", "乗算", blend_span_multiply},
        {"screen", "スクリーン", blend_span_screen},
        {"add", "加算", blend_span_add},
        {"linear burn", "焼き込み(リニア)", blend_span_linear_burn},
        {"hardlight", "ハードライト", blend_span_hard_light},
        {"linearlight", "リニアライト", blend_span_linear_light},
        {"pinlight", "ピンライト", blend_span_pin_light},
        {"overlay", "オーバーレイ", blend_span_overlay},
        {"darken", "比較(暗)", blend_span_darken},
        {"lighten", "比較(明)", blend_span_lighten},
        {"diff", "差の絶対値", blend_span_difference},
        {"beta", "ベタ", blend_span_beta},
        {"border", "境界", blend_span_border},
        {"none", "なし", blend_span_none},
    };
    if (count)
        *count = int(sizeof(names) / sizeof(names[0]));
    return names;
}

span_kernel kernel_for_blend_mode(const QString& name)
{
    const QByteArray text = name.toUtf8();
    int n = 0;
    const brush_blend_name* names = brush_blend_names(&n);
    for (int i = 0; i < n; ++i) {
        if (text == names[i].english || text == names[i].japanese)
            return names[i].kernel;
    }
    return blend_span_normal;
}
