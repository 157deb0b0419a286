#pragma once
// Layer blend kernels.
//
// The compositor builds every displayed pixel by blending layer tiles (rgba8,
// B G R A bytes) one after another into a 16-bit working tile, `planar_tile`.
// Twelve blend modes, named by their four-letter layer-file keys, each a
// per-channel function f(a, b) of the layer value a and the value below b, are
// applied in two families:
//   - opaque: onto a composite whose alpha plane is neither read nor written
//     (the display composite, clip groups);
//   - with alpha: layer and composite combine their coverage (folder buffers).
//
// Three implementations take the same arguments: the plain one (scalar integer
// arithmetic, *_plain), the SSE2 one (*_sse2) and the AVX2 one (*_avx2, SSE2's
// steps with wider divisions, for processors with AVX2 and FMA). They give the
// same bytes for every input, the converters and both kernel families alike: layer pixels that
// peers and stored files rely on (merge down) go through the with-alpha kernels,
// so the result must not depend on the processor or the kernel switch. The
// with-alpha formula (the plain kernels' one) is, with alpha the scaled layer
// alpha and beta the alpha below:
//   beta = 0: the layer colour, alpha;
//   else Q = 255 (alpha + beta) - alpha beta, colour = floor(n / Q) with
//   n = beta (b (255 - alpha) + f(a, b) alpha) + a alpha (255 - beta), alpha = floor(Q / 255).
//
// Products of 8-bit values are divided by 255 rounding down:
//   scalar (x*257 + 255) >> 16, vector ((x+1)*257) >> 16; both equal x/255 for x <= 65279.
#include <cstdint>

// A blend mode as its four-character key, first character in the lowest byte.
using blend_key = uint32_t;

constexpr blend_key make_blend_key(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

inline constexpr blend_key key_norm = make_blend_key("norm");
inline constexpr blend_key key_mul = make_blend_key("mul ");
inline constexpr blend_key key_scrn = make_blend_key("scrn");
inline constexpr blend_key key_lddg = make_blend_key("lddg");
inline constexpr blend_key key_over = make_blend_key("over");
inline constexpr blend_key key_hlit = make_blend_key("hLit");
inline constexpr blend_key key_llit = make_blend_key("lLit");
inline constexpr blend_key key_plit = make_blend_key("pLit");
inline constexpr blend_key key_dark = make_blend_key("dark");
inline constexpr blend_key key_lite = make_blend_key("lite");
inline constexpr blend_key key_diff = make_blend_key("diff");
inline constexpr blend_key key_lbrn = make_blend_key("lbrn");
inline constexpr blend_key key_pass = make_blend_key("pass"); // pass-through folders; no kernel

// The twelve keys in the order of the layer panel's blend-mode box.
inline constexpr blend_key blend_keys[12] = {key_norm, key_mul,  key_scrn, key_lddg, key_over, key_hlit,
                                             key_llit, key_plit, key_dark, key_lite, key_diff, key_lbrn};

bool is_blend_key(blend_key key);   // one of the twelve
int blend_key_index(blend_key key); // 0..11 in the order of blend_keys, -1 for any other

// 16-bit working form of one 64x64 tile: 512 runs of 8 pixels; run r holds four
// planes (B, G, R, A) of eight 16-bit values at v[32r + 8k + lane]. Values 0..255.
struct alignas(16) planar_tile {
    uint16_t v[4 * 4096];

    uint16_t* run(int r) { return v + 32 * r; }
    const uint16_t* run(int r) const { return v + 32 * r; }
    // Plane k of pixel i.
    uint16_t& at(int i, int k) { return v[32 * (i >> 3) + 8 * k + (i & 7)]; }
    uint16_t at(int i, int k) const { return v[32 * (i >> 3) + 8 * k + (i & 7)]; }

    void clear();      // transparent black
    void fill_white(); // every value 255
};

// floor(x / 255) for 0 <= x <= 65279.
inline int div255(int x) { return (x * 257 + 255) >> 16; }

// Channel functions: a = layer value, b = value below; 0..255 each.
int blend_normal(int a, int b);
int blend_multiply(int a, int b);
int blend_screen(int a, int b);
int blend_linear_dodge(int a, int b);
int blend_overlay(int a, int b);
int blend_hard_light(int a, int b);
int blend_linear_light(int a, int b);
int blend_pin_light(int a, int b);
int blend_darken(int a, int b);
int blend_lighten(int a, int b);
int blend_difference(int a, int b);
int blend_linear_burn(int a, int b);

// The channel function of a key; none for a key outside the twelve.
using blend_channel_fn = int (*)(int, int);
blend_channel_fn blend_function(blend_key key);

// Kernels. count: pixels, a multiple of 8 (4096 for a whole tile); opacity 0..255.
// src: count pixels of 4 bytes. A key outside the twelve leaves dst unchanged.
// The with-alpha kernels read `below` before writing `dst`; the two may coincide.
void blend_opaque_plain(blend_key key, planar_tile* dst, const uint8_t* src, int count, int opacity);
void blend_alpha_plain(blend_key key, planar_tile* dst, const uint8_t* src, const planar_tile* below, int count,
                       int opacity);
void blend_opaque_sse2(blend_key key, planar_tile* dst, const uint8_t* src, int count, int opacity);
void blend_alpha_sse2(blend_key key, planar_tile* dst, const uint8_t* src, const planar_tile* below, int count,
                      int opacity);
// Only for a processor with AVX2 and FMA (avx2_kernels_built() and use_avx2() after detect_sse2()).
void blend_opaque_avx2(blend_key key, planar_tile* dst, const uint8_t* src, int count, int opacity);
void blend_alpha_avx2(blend_key key, planar_tile* dst, const uint8_t* src, const planar_tile* below, int count,
                      int opacity);

// Direct entries of the three commonest modes of each family.
void blend_opaque_norm_plain(planar_tile* dst, const uint8_t* src, int count, int opacity);
void blend_opaque_mul_plain(planar_tile* dst, const uint8_t* src, int count, int opacity);
void blend_opaque_scrn_plain(planar_tile* dst, const uint8_t* src, int count, int opacity);
void blend_alpha_norm_plain(planar_tile* dst, const uint8_t* src, const planar_tile* below, int count, int opacity);
void blend_alpha_mul_plain(planar_tile* dst, const uint8_t* src, const planar_tile* below, int count, int opacity);
void blend_alpha_scrn_plain(planar_tile* dst, const uint8_t* src, const planar_tile* below, int count, int opacity);
void blend_opaque_norm_sse2(planar_tile* dst, const uint8_t* src, int count, int opacity);
void blend_opaque_mul_sse2(planar_tile* dst, const uint8_t* src, int count, int opacity);
void blend_opaque_scrn_sse2(planar_tile* dst, const uint8_t* src, int count, int opacity);
void blend_alpha_norm_sse2(planar_tile* dst, const uint8_t* src, const planar_tile* below, int count, int opacity);
void blend_alpha_mul_sse2(planar_tile* dst, const uint8_t* src, const planar_tile* below, int count, int opacity);
void blend_alpha_scrn_sse2(planar_tile* dst, const uint8_t* src, const planar_tile* below, int count, int opacity);

// Whole-tile converters (4096 pixels). planar -> rgba8 keeps the low byte of each value.
void rgba8_to_planar_plain(planar_tile* dst, const uint8_t* src);
void planar_to_rgba8_plain(uint8_t* dst, const planar_tile* src);
void rgba8_to_planar_sse2(planar_tile* dst, const uint8_t* src);
void planar_to_rgba8_sse2(uint8_t* dst, const planar_tile* src);

// True where the SSE2 (x86) and the AVX2 kernels (x86 with a compiler for it) are compiled in.
bool sse2_kernels_built();
bool avx2_kernels_built();

// Process-wide kernel switches: both false until detect_sse2() (called once at
// start-up) sets them to whether the processor has SSE2, and AVX2 with FMA. Every
// dispatch below reads them: plain, or the vector kernels (AVX2 where that switch
// is on too, else SSE2).
void detect_sse2();
bool use_sse2();
void set_use_sse2(bool on); // tests and benchmarks
bool use_avx2();
void set_use_avx2(bool on); // tests and benchmarks; refused (false) where the processor lacks it

// Dispatching forms (plain or vector by the switches).
void blend_opaque(blend_key key, planar_tile* dst, const uint8_t* src, int count, int opacity);
void blend_alpha(blend_key key, planar_tile* dst, const uint8_t* src, const planar_tile* below, int count, int opacity);
void rgba8_to_planar(planar_tile* dst, const uint8_t* src);
void planar_to_rgba8(uint8_t* dst, const planar_tile* src);
