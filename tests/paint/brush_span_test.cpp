/*
 * Tests the span kernels that blend one run of brush coverage into paper made of 16-bit B, G, R, A
 * pixels, and the kernels that edit the selection mask, border bytes and alpha-mix state. Each
 * kernel takes a brush_span holding pointers to paper, coverage, colour, mask, border work bytes
 * and mix state, plus a pixel count. one_pixel_span wires such a record to its own one-pixel
 * buffers. The tests check exact results against hand-worked formulas and edge cases such as low
 * coverage, null inputs and 16-bit wrap. They also run a random comparison of the normal kernel
 * against a one-pixel reference formula.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <random>
#include <vector>

#include "paint/brush_span.h"

namespace {

struct pixel {
    uint16_t b, g, r, a;
};

// One pixel of paper, one coverage value, one colour.
struct one_pixel_span {
    std::array<uint16_t, 4> paper{};
    uint16_t coverage = 0;
    std::array<uint16_t, 3> color{};
    std::array<uint8_t, 2> border{};
    uint8_t mask = 0;
    alpha_mix_state mix;
    brush_span s;

    one_pixel_span(std::array<uint16_t, 4> p, uint16_t c, std::array<uint16_t, 3> col)
        : paper(p), coverage(c), color(col)
    {
        s.paper = paper.data();
        s.coverage = &coverage;
        s.color = color.data();
        s.mask = &mask;
        s.border_work = border.data();
        s.mix = &mix;
        // Coverage, colour and paper all describe a single pixel.
        s.count = 1;
    }
};

// White paper at alpha 0.
const std::array<uint16_t, 4> k_empty = {65535, 65535, 65535, 0};
// Index 0 is blue, following the B, G, R order of the paper.
const std::array<uint16_t, 3> k_blue = {0xFF00, 0x1200, 0x3400};

using kernel_case = std::pair<const char*, span_kernel>;

std::vector<kernel_case> colour_kernels()
{
    return {{"normal", blend_span_normal},
            {"multiply", blend_span_multiply},
            {"screen", blend_span_screen},
            {"add", blend_span_add},
            {"linear burn", blend_span_linear_burn},
            {"hard light", blend_span_hard_light},
            {"linear light", blend_span_linear_light},
            {"pin light", blend_span_pin_light},
            {"overlay", blend_span_overlay},
            {"darken", blend_span_darken},
            {"lighten", blend_span_lighten},
            {"difference", blend_span_difference},
            {"beta", blend_span_beta},
            {"border", blend_span_border}};
}

} // namespace

TEST(BrushSpan, FullCoverageOnEmptyPaperCopiesTheColourUnderEveryColourKernel)
{
    // Paper at alpha 0 has no colour to mix with, so every colour kernel must take the brush
    // colour exactly.
    for (const auto& [name, kernel] : colour_kernels()) {
        one_pixel_span p(k_empty, 0xFF00, k_blue);
        kernel(p.s);
        EXPECT_EQ(p.paper[0], k_blue[0]) << name;
        EXPECT_EQ(p.paper[1], k_blue[1]) << name;
        EXPECT_EQ(p.paper[2], k_blue[2]) << name;
        EXPECT_GT(p.paper[3], 0) << name;
    }
}

TEST(BrushSpan, TwoFullNormalDabsGiveAlphaFFFFWhileSeparableStaysOnFF00)
{
    one_pixel_span n(k_empty, 0xFF00, k_blue);
    blend_span_normal(n.s);
    EXPECT_EQ(n.paper[3], 0xFF00);
    blend_span_normal(n.s);
    // Worked: A = 0xFF00 and c = 0xFF00 give ((130560 · 65536 − 65280 · 65280) >> 16) = 130560 −
    // 65025 = 65535.
    EXPECT_EQ(n.paper[3], 0xFFFF);

    one_pixel_span m(k_empty, 0xFF00, k_blue);
    blend_span_multiply(m.s);
    blend_span_multiply(m.s);
    // The separable kernels round alpha slightly differently and never pass 0xFF00 here.
    EXPECT_GE(m.paper[3], 0xFEFF);
    EXPECT_LE(m.paper[3], 0xFF00);
}

TEST(BrushSpan, CoverageBelow255LeavesThresholdKernelsAloneButNotSeparableOnes)
{
    const std::array<uint16_t, 4> grey = {0x8000, 0x8000, 0x8000, 0xFF00};
    for (span_kernel k : {blend_span_normal, blend_span_beta, blend_span_border}) {
        // Coverage 254 gives k = (254 · 257 + 127) >> 16 = 0, so threshold kernels skip the pixel
        // completely.
        one_pixel_span p(grey, 254, k_blue);
        k(p.s);
        EXPECT_EQ(p.paper, grey);
    }
    one_pixel_span d(grey, 0, k_blue);
    d.border = {0, 0};
    dab_mask_span(d.s);
    EXPECT_EQ(d.border[0], 0);

    one_pixel_span sep(grey, 254, k_blue);
    blend_span_darken(sep.s);
    // darken, a separable kernel, works from the 16-bit coverage directly and still changes the
    // pixel at 254.
    EXPECT_NE(sep.paper, grey);
}

TEST(BrushSpan, NormalBlendAtHalfAlpha)
{
    // a = 128, k = 255: m = (128·255·257+128)>>8 = 32768, D = 256·383 − 32768 = 65280.
    one_pixel_span p({0, 0, 0, 0x8000}, 0xFF00, {0xFF00, 0xFF00, 0xFF00});
    blend_span_normal(p.s);
    // 256 · 255 · 65280 = 65280², and the 65534 rounding term adds one more whole 65280, so
    // expected is 65281.
    const uint32_t expected = (256u * 255 * 0xFF00 + 0 + 65534) / 65280;
    EXPECT_EQ(p.paper[0], expected);
    // (98048 · 65536 − 32768 · 65280) >> 16 = 98048 − 32640 = 65408, that is 0xFF80.
    EXPECT_EQ(p.paper[3], ((0x8000u + 0xFF00) * 65536ull - 0x8000ull * 0xFF00) >> 16);
}

TEST(BrushSpan, EraseKernelsAndTheirEdges)
{
    // Full erase of an opaque pixel; values below 256 become 0.
    one_pixel_span e({1, 2, 3, 0xFF00}, 0xFF00, k_blue);
    erase_span(e.s);
    EXPECT_EQ(e.paper[3], 0);
    // Only alpha is erased; the colour channels stay as they were.
    EXPECT_EQ(e.paper[0], 1); // colour is left

    // Erase by pressure: strength 0 changes nothing, 256 at full pressure erases fully,
    // also from alpha 0xFFFF and with a coverage that would wrap 16 bits (8 × 0xFF00).
    for (uint16_t alpha : {uint16_t(0xFF00), uint16_t(0xFFFF)}) {
        one_pixel_span none({1, 2, 3, alpha}, 0xFF00, k_blue);
        none.s.erase_level = 4096;
        none.s.erase_strength = 0;
        erase_by_pressure_span(none.s);
        EXPECT_EQ(none.paper[3], alpha);

        one_pixel_span full({1, 2, 3, alpha}, 0xFF00, k_blue);
        full.s.erase_level = 4096;
        full.s.erase_strength = 256;
        erase_by_pressure_span(full.s);
        EXPECT_EQ(full.paper[3], 0);
    }
    // 0x2000 × 8 = 0x10000 would wrap to 0 in 16 bits and erase nothing.
    one_pixel_span wrap({1, 2, 3, 0xFF00}, 0x2000, k_blue);
    wrap.s.erase_level = 4096;
    wrap.s.erase_strength = 256;
    erase_by_pressure_span(wrap.s);
    EXPECT_EQ(wrap.paper[3], 0);
}

TEST(BrushSpan, AlphaMixClampsAndAveragesPerDab)
{
    one_pixel_span p({0, 0, 0, 0xFF00}, 0xFF00, k_blue);
    p.mix.a1 = 256;
    // w is named as in the kernel's own formula; the point is that 256 − w < 0 must not drive
    // alpha below its range.
    p.mix.a2 = 1024; // w = 1020: 256 − w is negative
    p.mix.target = 0x7FFFFFFF / 2;
    alpha_mix_span(p.s);
    // The clamped result saturates at the top of the alpha range.
    EXPECT_EQ(p.paper[3], 0xFFFF);
    EXPECT_EQ(p.mix.count, 1);
    EXPECT_EQ(p.mix.sum, 0xFF00);
    // Each step consumes the per-dab count and sum and resets them to zero.
    alpha_mix_step(p.mix);
    EXPECT_EQ(p.mix.count, 0);
    EXPECT_EQ(p.mix.sum, 0);

    alpha_mix_state st;
    st.count = 2;
    st.sum = 200;
    st.a1 = 10;
    st.a2 = 20;
    st.target = 64;
    alpha_mix_step(st);
    // An average of 200 / 2 = 100 gives (1664 + 500 + 200) / 32 = 73.
    EXPECT_EQ(st.target, (26 * 64 + 5 * 100 + 200) / 32);
}

TEST(BrushSpan, BorderWithFullBorderKeepsOnlyTheRim)
{
    one_pixel_span p(k_empty, 0xFF00, k_blue);
    // The kernel needs a non-null brush pointer here, and this address serves only for that.
    p.s.brush = reinterpret_cast<const c_brush_param*>(&p); // any non-null brush
    p.s.border = 256;
    p.border = {0, 0};
    blend_span_border(p.s);
    // cap 0; outer byte raised to 255, inner 0: alpha = 255 · 256
    EXPECT_EQ(p.border[1], 255);
    EXPECT_EQ(p.paper[3], 255 * 256);

    one_pixel_span inner(k_empty, 0xFF00, k_blue);
    inner.s.brush = p.s.brush;
    inner.s.border = 256;
    inner.border = {255, 0};
    // When the inner border byte is already 255, the pixel is not on the rim, so alpha stays 0.
    blend_span_border(inner.s);
    EXPECT_EQ(inner.paper[3], 0);
}

TEST(BrushSpan, SelectionKernelsSaturateAndTextureClampLimitsAlpha)
{
    one_pixel_span add({0, 0, 0, 0}, 0xFF00, k_blue);
    add.mask = 200;
    selection_add_span(add.s);
    EXPECT_EQ(add.mask, 255);
    selection_sub_span(add.s);
    selection_sub_span(add.s);
    // The mask saturates at 255 and at 0 without wrapping.
    EXPECT_EQ(add.mask, 0);

    one_pixel_span t({0, 0, 0, 0xFF00}, 0x1000, k_blue);
    uint16_t ta = 0x8000;
    t.s.texture_alpha = &ta;
    texture_alpha_clamp_span(t.s);
    // With texture alpha 0x8000, the paper alpha of 0xFF00 drops by exactly the coverage, to
    // 0xEF00.
    EXPECT_EQ(t.paper[3], 0xFF00 - 0x1000);
}

TEST(BrushSpan, MissingInputsLeavePaperAndMaskAsTheyWere)
{
    const std::array<uint16_t, 4> grey = {0x4000, 0x8000, 0xC000, 0x8000};
    const auto untouched = [&](one_pixel_span& p, const char* what) {
        EXPECT_EQ(p.paper, grey) << what;
        EXPECT_EQ(p.mask, 100) << what;
        EXPECT_EQ(p.border[0], 7) << what;
        EXPECT_EQ(p.border[1], 9) << what;
    };
    for (const auto& [name, kernel] : colour_kernels()) {
        // Cases 0, 1 and 2 null the paper, coverage and colour pointers in turn; each must leave
        // paper, mask and border bytes untouched.
        for (int missing = 0; missing < 3; ++missing) {
            one_pixel_span p(grey, 0xFF00, k_blue);
            p.mask = 100;
            p.border = {7, 9};
            if (missing == 0)
                p.s.paper = nullptr;
            if (missing == 1)
                p.s.coverage = nullptr;
            if (missing == 2)
                p.s.color = nullptr;
            kernel(p.s);
            untouched(p, name);
        }
    }
    struct side {
        const char* name;
        span_kernel kernel;
    };
    for (const side& k :
         {side{"dab mask", dab_mask_span}, side{"erase", erase_span}, side{"erase by pressure", erase_by_pressure_span},
          side{"alpha mix", alpha_mix_span}, side{"texture clamp", texture_alpha_clamp_span},
          side{"selection add", selection_add_span}, side{"selection sub", selection_sub_span}}) {
        one_pixel_span p(grey, 0xFF00, k_blue);
        p.mask = 100;
        p.border = {7, 9};
        uint16_t texture = 0;
        // For the side kernels, a null coverage alone must stop all work, including alpha-mix
        // counting.
        p.s.coverage = nullptr; // no coverage: nothing to apply
        p.s.texture_alpha = &texture;
        p.s.erase_level = 4096;
        k.kernel(p.s);
        untouched(p, k.name);
        EXPECT_EQ(p.mix.count, 0) << k.name;
    }
    // a record with nothing at all
    brush_span none;
    // Every pointer is null in a default record, so no colour kernel may touch memory, and count
    // must be left as is.
    none.count = 10;
    for (const auto& [name, kernel] : colour_kernels())
        kernel(none);
    EXPECT_EQ(none.count, 10);
}

// Worked values on paper that already holds colour, computed by hand from the
// formulas: paper (0x4000, 0x8000, 0xC000) at alpha A = 0x8000, colour
// s = (0xFF00, 0x1200, 0x3400), coverage c = 0x8000.
//   normal: k = (c*257 + 127) >> 16 = 128, a = 128, m = (128*128*257 + 128) >> 8 = 16448,
//     D = 256 * 256 - 16448 = 49088; channel = (256*128*s + d*(32768 - 16448) + 65534) / D;
//     blue (2139095040 + 267386880 + 65534) / 49088 = 49025; A' = (65536*65536 - 32768*32768) >> 16 = 0xC000.
//   separable: A' = ((((0xFF00*65536 - 2^30) >> 8) * 257 + 255) >> 16 = 49087,
//     m = (((2^30 >> 8) * 257 + 255) >> 16) = 16448, D = 65536 - 16448 = 49088;
//     mixed = ((((f*A + s*(0xFF00 - A) + 0xFF00) >> 8) * 257 + 255) >> 16,
//     channel = (c*mixed - m*d + A*d) / D = (32768 mixed + 16320 d) / 49088.
//   e.g. multiply, blue: f = ((255*64*257 + 255) >> 16) << 8 = 0x4000, mixed = 40736,
//     (32768*40736 + 16320*16384) / 49088 = 32639.
TEST(BrushSpan, WorkedValuesOnPaintedPaper)
{
    struct worked {
        const char* name;
        span_kernel kernel;
        std::array<uint16_t, 4> after;
    };
    // Alpha is 0xC000 for normal but 49087 for the separable kernels, which round through 8-bit
    // steps. Normal green works out as (32768 · 4608 + 32768 · 16320 + 65534) / 49088 = 13971.
    const worked table[] = {
        {"normal", blend_span_normal, {49025, 13971, 25228, 0xC000}},
        {"multiply", blend_span_multiply, {32639, 13198, 24112, 49087}},
        {"screen", blend_span_screen, {49023, 24175, 38339, 49087}},
        {"add", blend_span_add, {49023, 24949, 41696, 49087}},
        {"linear burn", blend_span_linear_burn, {32639, 12426, 20767, 49087}},
        {"hard light", blend_span_hard_light, {49023, 13976, 27483, 49087}},
        {"pin light", blend_span_pin_light, {49023, 15514, 29687, 49087}},
    };
    for (const worked& w : table) {
        one_pixel_span p({0x4000, 0x8000, 0xC000, 0x8000}, 0x8000, k_blue);
        w.kernel(p.s);
        // The whole pixel is compared, so alpha is checked along with every channel.
        EXPECT_EQ(p.paper, w.after) << w.name;
    }
}

TEST(BrushSpan, BlendNamesInBothLanguages)
{
    int n = 0;
    const brush_blend_name* names = brush_blend_names(&n);
    // There are 14 known modes; each must resolve both from its English name and from its Japanese
    // name.
    ASSERT_EQ(n, 14);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(kernel_for_blend_mode(QString::fromUtf8(names[i].english)), names[i].kernel) << names[i].english;
        EXPECT_EQ(kernel_for_blend_mode(QString::fromUtf8(names[i].japanese)), names[i].kernel) << names[i].english;
    }
    EXPECT_EQ(kernel_for_blend_mode(QStringLiteral("乗算")), blend_span_multiply);
    EXPECT_EQ(kernel_for_blend_mode(QStringLiteral("境界")), blend_span_border);
    EXPECT_EQ(kernel_for_blend_mode(QStringLiteral("比較(暗)")), blend_span_darken);
    // Near-misses, an empty string and a trailing space all fall back to blend_span_normal.
    for (const char* other : {"normal", "通常", "Multi", "", "screen "})
        EXPECT_EQ(kernel_for_blend_mode(QString::fromUtf8(other)), blend_span_normal) << other;
}

namespace {

// The normal blend one pixel at a time, as first written: the reference the
// four-pixel kernel must match byte for byte.
void reference_normal(uint16_t* p, const uint16_t* col, const uint16_t* cov, int count)
{
    auto clamp16 = [](int64_t v) { return uint16_t(std::clamp<int64_t>(v, 0, 0xFFFF)); };
    // Rounds a 16-bit value to 8 bits; for example 0x8000 gives 128.
    auto to8 = [](int64_t v) { return (v * 257 + 127) >> 16; };
    for (int i = 0; i < count; ++i, p += 4) {
        const int64_t c = cov[i];
        const int64_t k = to8(c);
        // Zero 8-bit coverage leaves the whole pixel, alpha included, unchanged.
        if (k == 0)
            continue;
        const int64_t A = p[3];
        const int64_t a = to8(A);
        // The new alpha is computed from the old alpha before any channel is changed.
        const int64_t na = ((A + c) * 65536 - A * c) >> 16;
        if (a == 0) {
            p[0] = col[0];
            p[1] = col[1];
            p[2] = col[2];
        } else {
            const int64_t m = (a * k * 257 + 128) >> 8;
            // With a and k between 1 and 255, m stays below 256 · (a + k), so D is always
            // positive.
            const int64_t D = 256 * (a + k) - m;
            for (int ch = 0; ch < 3; ++ch)
                p[ch] = clamp16((256 * k * int64_t(col[ch]) + int64_t(p[ch]) * (256 * a - m) + 65534) / D);
        }
        p[3] = clamp16(na);
    }
}

} // namespace

TEST(BrushSpan, NormalKernelMatchesTheOnePixelFormula)
{
    // Random spans of every length up to 23 (so every tail length), values
    // drawn from the edges (0, 1, 127, 128, 0xFF00, 0xFFFF...) and anywhere,
    // run twice over the same paper so the second pass sees blended pixels.
    std::mt19937 rng(22);
    const uint16_t edges[] = {0, 1, 127, 128, 255, 256, 0x7F80, 0xFE00, 0xFEFF, 0xFF00, 0xFF01, 0xFFFF};
    auto value = [&] { return rng() % 3 == 0 ? edges[rng() % std::size(edges)] : uint16_t(rng()); };
    for (int round = 0; round < 3000; ++round) {
        // Lengths run from 1 to 23, so every remainder left after four-pixel steps is covered.
        const int count = 1 + int(rng() % 23);
        std::vector<uint16_t> paper(size_t(count) * 4);
        std::vector<uint16_t> cov(static_cast<size_t>(count));
        for (auto& v : paper)
            v = value();
        for (auto& v : cov)
            v = rng() % 4 == 0 ? 0 : value();
        const uint16_t col[3] = {value(), value(), value()};
        auto run = [&](span_kernel kernel, std::vector<uint16_t>& on) {
            brush_span s;
            s.paper = on.data();
            s.coverage = cov.data();
            s.color = col;
            s.count = count;
            kernel(s);
        };
        std::vector<uint16_t> expected = paper;
        // The second pass blends onto pixels the first pass already changed, and both kernel and
        // reference must agree after each pass.
        for (int pass = 0; pass < 2; ++pass) {
            reference_normal(expected.data(), col, cov.data(), count);
            run(blend_span_normal, paper);
            ASSERT_EQ(paper, expected) << "round " << round << " pass " << pass;
        }
        std::vector<uint16_t> plain = expected;
        // blend_span_normal_plain runs a third blend on a copy of the twice-blended paper and must
        // match one more reference pass.
        run(blend_span_normal_plain, plain);
        reference_normal(expected.data(), col, cov.data(), count);
        ASSERT_EQ(plain, expected) << "round " << round;
    }
}
