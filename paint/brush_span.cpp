#include "paint/brush_span.h"

#include <algorithm>

namespace {

constexpr int64_t U = 0xFF00;
constexpr int64_t H = 0x7F80;

inline uint16_t clamp16(int64_t v)
{
    return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 0xFFFF));
}

// (v × 257 + 127) >> 16: the 8-bit value of a 16-bit quantity.
inline int64_t to8(int64_t v)
{
    return (v * 257 + 127) >> 16;
}

inline int64_t mul(int64_t x, int64_t y)
{
    return ((((x * y) >> 8) * 257 + 255) >> 16);
}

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

}  // namespace

void blend_span_normal(brush_span& s)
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
