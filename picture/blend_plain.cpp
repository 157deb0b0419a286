// Scalar blend kernels and converters, and the kernel switch.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "picture/blend.h"

void planar_tile::clear() { std::memset(v, 0, sizeof v); }

// The alpha plane is set to 255 too, so the tile becomes an opaque white base rather than white
// with no coverage.
void planar_tile::fill_white() { std::fill(v, v + 4 * 4096, uint16_t(255)); }

int blend_normal(int a, int) { return a; }
int blend_multiply(int a, int b) { return div255(a * b); }
int blend_screen(int a, int b) { return 255 - div255((255 - a) * (255 - b)); }
int blend_linear_dodge(int a, int b) { return std::min(a + b, 255); }
// Overlay picks its branch by the value below, b; hard light below is the same formula picked by
// the layer value. Example: a=100, b=200 gives 255 - 2*div255(155*55) = 255 - 2*33 = 189.
int blend_overlay(int a, int b) { return b < 128 ? 2 * div255(a * b) : 255 - 2 * div255((255 - a) * (255 - b)); }
int blend_hard_light(int a, int b) { return a < 128 ? 2 * div255(a * b) : 255 - 2 * div255((255 - a) * (255 - b)); }
// Example: b=100, a=200 gives 100+400-255 = 245, and a=50 gives -55, which is clamped to 0.
int blend_linear_light(int a, int b) { return std::clamp(b + 2 * a - 255, 0, 255); }
int blend_pin_light(int a, int b) { return a < 128 ? std::min(2 * a, b) : std::max(2 * a - 255, b); }
int blend_darken(int a, int b) { return std::min(a, b); }
int blend_lighten(int a, int b) { return std::max(a, b); }
int blend_difference(int a, int b) { return std::abs(b - a); }
int blend_linear_burn(int a, int b) { return std::max(a + b - 255, 0); }

// A linear scan of the twelve keys, so the index matches the order of blend_keys and of the three
// tables built on it. "pass" and any other key give -1.
int blend_key_index(blend_key key)
{
    for (int i = 0; i < 12; ++i)
        if (blend_keys[i] == key)
            return i;
    return -1;
}

bool is_blend_key(blend_key key) { return blend_key_index(key) >= 0; }

blend_channel_fn blend_function(blend_key key)
{
    // Kept in blend_keys order, because the index from blend_key_index picks the entry.
    static constexpr blend_channel_fn table[12] = {
        blend_normal,       blend_multiply,  blend_screen, blend_linear_dodge, blend_overlay,    blend_hard_light,
        blend_linear_light, blend_pin_light, blend_darken, blend_lighten,      blend_difference, blend_linear_burn};
    const int i = blend_key_index(key);
    return i < 0 ? nullptr : table[i];
}

namespace {

// op = floor(opacity * 256 / 255), 0..256.
inline int scaled_opacity(int opacity) { return std::clamp(opacity, 0, 255) * 256 / 255; }

// Blends onto the colour planes only; the alpha plane of dst is neither read nor written. With
// op=128 and a layer alpha of 200, alpha is 25600>>8 = 100.
template <int (*F)(int, int)>
void opaque_kernel(planar_tile* dst, const uint8_t* src, int count, int opacity)
{
    const int op = scaled_opacity(opacity);
    for (int r = 0; r < count / 8; ++r) {
        uint16_t* run = dst->run(r);
        for (int i = 0; i < 8; ++i) {
            const uint8_t* s = src + 4 * (8 * r + i);
            const int alpha = s[3] * op >> 8;
            for (int k = 0; k < 3; ++k) {
                const int b = run[8 * k + i];
                // Both terms are at most 255*255 = 65025, within div255's exact range. Example:
                // normal mode, a=200, b=100, alpha=100 gives div255(20000+15500) = 139.
                run[8 * k + i] = uint16_t(div255(F(s[k], b) * alpha + b * (255 - alpha)));
            }
        }
    }
}

// beta is the alpha of the composite below. A colour is a coverage-weighted mix of the layer
// colour, the value below and the blend f(a, b), divided by the combined coverage Q.
template <int (*F)(int, int)>
void alpha_kernel(planar_tile* dst, const uint8_t* src, const planar_tile* below, int count, int opacity)
{
    const int op = scaled_opacity(opacity);
    for (int r = 0; r < count / 8; ++r) {
        const uint16_t* lo = below->run(r);
        uint16_t* run = dst->run(r);
        for (int i = 0; i < 8; ++i) {
            const uint8_t* s = src + 4 * (8 * r + i);
            const uint32_t alpha = uint32_t(s[3] * op >> 8);
            const uint32_t beta = lo[24 + i];
            // Nothing below, so the layer pixel is copied unchanged, with its opacity-scaled
            // alpha.
            if (beta == 0) {
                run[i] = s[0];
                run[8 + i] = s[1];
                run[16 + i] = s[2];
                run[24 + i] = uint16_t(alpha);
                continue;
            }
            // For beta >= 1, Q >= 255*alpha + 255 - alpha >= 255, so the divisions never see zero.
            // Q is at most 65025, at alpha = beta = 255. Example: alpha=100, beta=50 gives 38250 -
            // 5000 = 33250.
            const uint32_t q = 255 * (alpha + beta) - alpha * beta;
            uint16_t c[3];
            for (int k = 0; k < 3; ++k) {
                const uint32_t a = s[k];
                const uint32_t b = lo[8 * k + i];
                const uint32_t f = uint32_t(F(int(a), int(b)));
                // n <= 255*(255*beta + alpha*(255 - beta)) = 255*Q, so each colour n/Q stays
                // within 0..255. With beta=255 the last term vanishes and the result equals the
                // opaque kernel's: a=200, b=100, alpha=100 gives 9052500/65025 = 139.
                const uint32_t n = beta * (b * (255 - alpha) + f * alpha) + a * alpha * (255 - beta);
                // All three colours are stored in c before any write, so every read of `below` for
                // this pixel comes first even when below and dst are the same tile.
                c[k] = uint16_t(n / q);
            }
            run[i] = c[0];
            run[8 + i] = c[1];
            run[16 + i] = c[2];
            // Example: Q=33250 gives an alpha of 130.
            run[24 + i] = uint16_t(q / 255);
        }
    }
}

using opaque_fn = void (*)(planar_tile*, const uint8_t*, int, int);
using alpha_fn = void (*)(planar_tile*, const uint8_t*, const planar_tile*, int, int);

// Indexed by blend_key_index, so the entries follow blend_keys.
constexpr opaque_fn opaque_table[12] = {
    opaque_kernel<blend_normal>,       opaque_kernel<blend_multiply>,   opaque_kernel<blend_screen>,
    opaque_kernel<blend_linear_dodge>, opaque_kernel<blend_overlay>,    opaque_kernel<blend_hard_light>,
    opaque_kernel<blend_linear_light>, opaque_kernel<blend_pin_light>,  opaque_kernel<blend_darken>,
    opaque_kernel<blend_lighten>,      opaque_kernel<blend_difference>, opaque_kernel<blend_linear_burn>};
constexpr alpha_fn alpha_table[12] = {
    alpha_kernel<blend_normal>,       alpha_kernel<blend_multiply>,   alpha_kernel<blend_screen>,
    alpha_kernel<blend_linear_dodge>, alpha_kernel<blend_overlay>,    alpha_kernel<blend_hard_light>,
    alpha_kernel<blend_linear_light>, alpha_kernel<blend_pin_light>,  alpha_kernel<blend_darken>,
    alpha_kernel<blend_lighten>,      alpha_kernel<blend_difference>, alpha_kernel<blend_linear_burn>};

// Both stay false until detect_sse2 or a setter runs, so the plain kernels serve until then.
bool g_use_sse2 = false;
bool g_use_avx2 = false;

bool processor_has_avx2()
{
#if defined(__x86_64__) || defined(__i386__)
    return avx2_kernels_built() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

} // namespace

void blend_opaque_plain(blend_key key, planar_tile* dst, const uint8_t* src, int count, int opacity)
{
    // A key outside the twelve or a count of zero or less leaves dst untouched.
    if (const int i = blend_key_index(key); i >= 0 && count > 0)
        opaque_table[i](dst, src, count, opacity);
}

void blend_alpha_plain(blend_key key, planar_tile* dst, const uint8_t* src, const planar_tile* below, int count,
                       int opacity)
{
    if (const int i = blend_key_index(key); i >= 0 && count > 0)
        alpha_table[i](dst, src, below, count, opacity);
}

// Direct entries for "norm", "mul " and "scrn" of each family and path.
#define ZK_NAMED_ENTRY(mode, key, path)                                                                                \
    void blend_opaque_##mode##_##path(planar_tile* d, const uint8_t* s, int n, int o)                                  \
    {                                                                                                                  \
        blend_opaque_##path(key, d, s, n, o);                                                                          \
    }                                                                                                                  \
    void blend_alpha_##mode##_##path(planar_tile* d, const uint8_t* s, const planar_tile* b, int n, int o)             \
    {                                                                                                                  \
        blend_alpha_##path(key, d, s, b, n, o);                                                                        \
    }
// Each line defines one opaque and one with-alpha entry that forwards its fixed key to that path's
// general kernel.
ZK_NAMED_ENTRY(norm, key_norm, plain)
ZK_NAMED_ENTRY(mul, key_mul, plain)
ZK_NAMED_ENTRY(scrn, key_scrn, plain)
ZK_NAMED_ENTRY(norm, key_norm, sse2)
ZK_NAMED_ENTRY(mul, key_mul, sse2)
ZK_NAMED_ENTRY(scrn, key_scrn, sse2)
#undef ZK_NAMED_ENTRY

void rgba8_to_planar_plain(planar_tile* dst, const uint8_t* src)
{
    // Byte k of pixel 8r+i goes to plane k, lane i; for example, pixel 9 lands in run 1, lane 1.
    for (int r = 0; r < 512; ++r) {
        uint16_t* run = dst->run(r);
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 4; ++k)
                run[8 * k + i] = src[4 * (8 * r + i) + k];
    }
}

void planar_to_rgba8_plain(uint8_t* dst, const planar_tile* src)
{
    for (int r = 0; r < 512; ++r) {
        const uint16_t* run = src->run(r);
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 4; ++k)
                dst[4 * (8 * r + i) + k] = uint8_t(run[8 * k + i]);
    }
}

void detect_sse2()
{
#if defined(__x86_64__) || defined(__i386__)
    // The builtin asks the running processor, not the compiler target.
    g_use_sse2 = sse2_kernels_built() && __builtin_cpu_supports("sse2");
#else
    g_use_sse2 = false;
#endif
    // AVX2 is only turned on where SSE2 is, since the dispatchers consult it only under the SSE2
    // switch.
    g_use_avx2 = g_use_sse2 && processor_has_avx2();
}

bool use_sse2() { return g_use_sse2; }

// Turning it on is kept only where sse2_kernels_built() is true. Turning it off also idles the
// AVX2 switch in the dispatchers without clearing it.
void set_use_sse2(bool on) { g_use_sse2 = on && sse2_kernels_built(); }

bool use_avx2() { return g_use_avx2; }

void set_use_avx2(bool on) { g_use_avx2 = on && processor_has_avx2(); }

void blend_opaque(blend_key key, planar_tile* dst, const uint8_t* src, int count, int opacity)
{
    // The AVX2 switch is read only when the SSE2 switch is on.
    if (g_use_sse2)
        (g_use_avx2 ? blend_opaque_avx2 : blend_opaque_sse2)(key, dst, src, count, opacity);
    else
        blend_opaque_plain(key, dst, src, count, opacity);
}

void blend_alpha(blend_key key, planar_tile* dst, const uint8_t* src, const planar_tile* below, int count, int opacity)
{
    if (g_use_sse2)
        (g_use_avx2 ? blend_alpha_avx2 : blend_alpha_sse2)(key, dst, src, below, count, opacity);
    else
        blend_alpha_plain(key, dst, src, below, count, opacity);
}

void rgba8_to_planar(planar_tile* dst, const uint8_t* src)
{
    if (g_use_sse2)
        rgba8_to_planar_sse2(dst, src);
    else
        rgba8_to_planar_plain(dst, src);
}

void planar_to_rgba8(uint8_t* dst, const planar_tile* src)
{
    if (g_use_sse2)
        planar_to_rgba8_sse2(dst, src);
    else
        planar_to_rgba8_plain(dst, src);
}
