// Blend kernels: the plain, SSE2 and (where the processor has it) AVX2 paths
// against the channel functions and against each other.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "picture/blend.h"

namespace {

// 4096 pixels of four interleaved bytes each, channel 3 being the alpha. The worked-values test
// treats channel 0 as blue and channel 1 as green. The alignment is 16 bytes, the width of an SSE2
// register.
struct src_tile {
    alignas(16) uint8_t b[4 * 4096];
};

using opaque_kernel = void (*)(blend_key, planar_tile*, const uint8_t*, int, int);
using alpha_kernel = void (*)(blend_key, planar_tile*, const uint8_t*, const planar_tile*, int, int);

// One set of kernels, with the name that failure messages print.
struct path {
    const char* name;
    opaque_kernel opaque;
    alpha_kernel alpha;
};
// Relies on use_avx2() reading false after set_use_avx2(true) on a processor that cannot run AVX2.
// The earlier setting is put back, so asking does not change the global switch for later code.
bool processor_has_avx2()
{
    const bool was = use_avx2();
    set_use_avx2(true);
    const bool has = use_avx2();
    set_use_avx2(was);
    return has;
}

// Plain first, then the vector paths this processor can run.
std::vector<path> all_paths()
{
    // Plain must stay at index 0: the agreement tests compare paths[1] onward against the plain
    // kernels. Arrays of three tiles, one per path, assume at most three entries.
    std::vector<path> v = {{"plain", blend_opaque_plain, blend_alpha_plain},
                           {"sse2", blend_opaque_sse2, blend_alpha_sse2}};
    if (processor_has_avx2())
        v.push_back({"avx2", blend_opaque_avx2, blend_alpha_avx2});
    return v;
}
// Built once, before any test runs, so every test sees the same list of paths.
const std::vector<path> paths = all_paths();

// Source bytes take the full 0..255 range. Planar values are masked to 0..255, so the tile below
// holds only byte-range values.
void random_fill(src_tile& s, planar_tile& p, std::mt19937& rng)
{
    for (auto& x : s.b)
        x = uint8_t(rng());
    for (auto& x : p.v)
        x = uint16_t(rng() & 255);
}

// The key's four bytes as text, in memory order, for failure messages and the parameterized test
// names.
std::string key_name(blend_key k) { return std::string(reinterpret_cast<const char*>(&k), 4); }

} // namespace

// The 16 rounds of 4096 pixels cover p = 0..65535, with a as the low byte and b as the high byte.
// For example, p = 12293 = 48 * 256 + 5 gives a = 5 and b = 48.
TEST(BlendKernels, OpaqueFamilyExhaustiveAgreesWithChannelFunction)
{
    // Every (a, b) pair over 256 x 256, layer alpha 255 at opacity 255: the result
    // is exactly f(a, b) on both paths; alpha untouched.
    static src_tile src;
    // One destination tile per path, all filled alike, so the paths can be compared pixel by
    // pixel.
    static planar_tile dst[3];
    const int n_paths = int(paths.size());
    for (blend_key key : blend_keys) {
        blend_channel_fn f = blend_function(key);
        for (int t = 0; t < 16; ++t) {
            for (int i = 0; i < 4096; ++i) {
                const int p = t * 4096 + i, a = p & 255, b = p >> 8;
                for (int k = 0; k < 3; ++k)
                    src.b[4 * i + k] = uint8_t(a);
                // Layer alpha 255 at opacity 255 is full strength, so the result is f(a, b) with
                // no mixing toward b.
                src.b[4 * i + 3] = 255;
                for (auto& d : dst) {
                    for (int k = 0; k < 3; ++k)
                        d.at(i, k) = uint16_t(b);
                    // A marker alpha below: the opaque kernels must leave channel 3 alone.
                    d.at(i, 3) = 77;
                }
            }
            for (int pi = 0; pi < n_paths; ++pi)
                paths[pi].opaque(key, &dst[pi], src.b, 4096, 255);
            for (int i = 0; i < 4096; ++i) {
                const int p = t * 4096 + i, a = p & 255, b = p >> 8;
                const int want = f(a, b);
                for (int pi = 0; pi < n_paths; ++pi) {
                    ASSERT_EQ(dst[pi].at(i, 0), want)
                        << key_name(key) << " " << paths[pi].name << " a=" << a << " b=" << b;
                    ASSERT_EQ(dst[pi].at(i, 2), want);
                    ASSERT_EQ(dst[pi].at(i, 3), 77);
                }
            }
        }
    }
}

TEST(BlendKernels, ChannelFunctionWorkedValues)
{
    EXPECT_EQ(blend_overlay(255, 127), 254);
    EXPECT_EQ(blend_overlay(0, 128), 1);
    EXPECT_EQ(blend_linear_light(128, 254), 255);
    EXPECT_EQ(blend_linear_light(128, 255), 255);
    EXPECT_EQ(blend_linear_light(128, 100), 101);
    EXPECT_EQ(blend_lighten(3, 9), 9);
    EXPECT_EQ(blend_darken(3, 9), 3);
    EXPECT_EQ(blend_difference(3, 9), 6);
    // Truncating division by 255 must hold for every value up to 65279.
    for (int x = 0; x <= 65279; ++x)
        ASSERT_EQ(div255(x), x / 255) << x;
}

// Worked values, computed by hand from the formulas. Layer value a and value
// below b: blue (200, 100), green (60, 100); layer alpha 128 at opacity 255, so
// alpha = 128; for the family with alpha the alpha below is 64.
//   opaque:     c = d(f * 128 + 100 * 127) = floor((128 f + 12700) / 255)
//   with alpha: Q = 255 * 192 - 128 * 64 = 40768, alpha out = floor(40768 / 255) = 159,
//               n = 64 (127 b + 128 f) + 128 * 191 a, c = floor(n / 40768)
//               (blue: n = 5702400 + 8192 f; green: n = 2279680 + 8192 f).
// e.g. multiply, blue: f = d(200 * 100) = d(20000) = 78; opaque (9984 + 12700) / 255
// = 88.96 -> 88; with alpha (5702400 + 638976) / 40768 = 155.55 -> 155.
TEST(BlendKernels, WorkedValuesOfBothFamilies)
{
    struct worked {
        blend_key key;
        int f_blue, opaque_blue, alpha_blue;
        int f_green, opaque_green, alpha_green; // -1: not worked out
    };
    const worked table[] = {
        {key_norm, 200, 150, 180, -1, -1, -1},
        {key_mul, 78, 88, 155, -1, -1, -1},
        {key_scrn, 222, 161, 184, -1, -1, -1}, // 255 - d(55 * 155) = 255 - 33
        {key_lddg, 255, 177, 191, -1, -1, -1},
        {key_hlit, 189, 144, 177, 46, 72, 65},   // a >= 128: 255 - 2 d(55 * 155); a = 60: 2 d(6000) = 46
        {key_plit, 145, 122, 169, 100, 100, 76}, // max(400 - 255, 100); a = 60: min(120, 100)
        {key_lbrn, 45, 72, 148, -1, -1, -1},
    };
    static src_tile src;
    static planar_tile t;
    // Every pixel is the same: channels 0 and 2 are 200, channel 1 is 60, and alpha is 128. Any
    // one pixel can stand for the tile, so the checks sample 4095 and 17.
    for (int i = 0; i < 4096; ++i) {
        src.b[4 * i] = 200;
        src.b[4 * i + 1] = 60;
        src.b[4 * i + 2] = 200;
        src.b[4 * i + 3] = 128;
    }
    for (const worked& w : table) {
        blend_channel_fn f = blend_function(w.key);
        EXPECT_EQ(f(200, 100), w.f_blue) << key_name(w.key);
        if (w.f_green >= 0) {
            EXPECT_EQ(f(60, 100), w.f_green) << key_name(w.key);
        }
        for (const path& pa : paths) {
            for (int i = 0; i < 4096; ++i)
                t.at(i, 0) = 100, t.at(i, 1) = 100, t.at(i, 2) = 100, t.at(i, 3) = 64;
            // Opacity 255 gives op = 255 * 256 / 255 = 256, so alpha = 128 * 256 >> 8 = 128,
            // matching the alpha used in the hand formulas above.
            pa.opaque(w.key, &t, src.b, 4096, 255);
            EXPECT_EQ(t.at(4095, 0), w.opaque_blue) << key_name(w.key) << " " << pa.name;
            if (w.f_green >= 0) {
                EXPECT_EQ(t.at(4095, 1), w.opaque_green) << key_name(w.key) << " " << pa.name;
            }
            // The opaque family keeps the alpha below (64).
            EXPECT_EQ(t.at(4095, 3), 64);
            for (int i = 0; i < 4096; ++i)
                t.at(i, 0) = 100, t.at(i, 1) = 100, t.at(i, 2) = 100, t.at(i, 3) = 64;
            // The tile below is also the destination, which checks in-place use of the with-alpha
            // kernel.
            pa.alpha(w.key, &t, src.b, &t, 4096, 255);
            EXPECT_EQ(t.at(17, 0), w.alpha_blue) << key_name(w.key) << " " << pa.name;
            if (w.f_green >= 0) {
                EXPECT_EQ(t.at(17, 1), w.alpha_green) << key_name(w.key) << " " << pa.name;
            }
            // 40768 / 255 = 159.87, which truncates to 159, the same for every key.
            EXPECT_EQ(t.at(17, 3), 159) << key_name(w.key) << " " << pa.name;
        }
    }
}

TEST(BlendKernels, OpaqueRandomTilesAgreeWithFormulaOnEveryPath)
{
    std::mt19937 rng(1234);
    static src_tile src;
    static planar_tile base, d0, d1;
    for (int round = 0; round < 60; ++round) {
        random_fill(src, base, rng);
        // Twelve keys in turn. The first 12 rounds run each key once at opacity 0.
        const blend_key key = blend_keys[round % 12];
        const int opacity = round < 12 ? 0 : int(rng() % 256);
        d0 = base;
        blend_opaque_plain(key, &d0, src.b, 4096, opacity);
        for (size_t pi = 1; pi < paths.size(); ++pi) {
            d1 = base;
            paths[pi].opaque(key, &d1, src.b, 4096, opacity);
            ASSERT_EQ(std::memcmp(&d0, &d1, sizeof d0), 0)
                << key_name(key) << " " << paths[pi].name << " opacity " << opacity;
        }
        // Maps opacity 255 to 256, so alpha * op >> 8 keeps a layer alpha unchanged at full
        // opacity. Opacity 128 gives 128, so alpha 255 becomes 127.
        const int op = opacity * 256 / 255;
        blend_channel_fn f = blend_function(key);
        // Only every seventh pixel is checked against the formula; all paths are already checked
        // byte for byte against plain.
        for (int i = 0; i < 4096; i += 7) {
            const int alpha = src.b[4 * i + 3] * op >> 8;
            for (int k = 0; k < 3; ++k) {
                const int a = src.b[4 * i + k], b = base.at(i, k);
                // Mixes f(a, b) and b by alpha, with truncating division by 255.
                ASSERT_EQ(d0.at(i, k), (f(a, b) * alpha + b * (255 - alpha)) / 255);
            }
            ASSERT_EQ(d0.at(i, 3), base.at(i, 3));
        }
        // Alpha is 0 everywhere, so each channel is b * 255 / 255 = b and the whole tile is
        // unchanged.
        if (opacity == 0) {
            EXPECT_EQ(std::memcmp(&d0, &base, sizeof d0), 0);
        }
    }
}

TEST(BlendKernels, ConvertersAgreeAndInvert)
{
    std::mt19937 rng(99);
    static src_tile src, back0, back1;
    static planar_tile p0, p1;
    for (int round = 0; round < 8; ++round) {
        for (auto& x : src.b)
            x = uint8_t(rng());
        rgba8_to_planar_plain(&p0, src.b);
        rgba8_to_planar_sse2(&p1, src.b);
        ASSERT_EQ(std::memcmp(&p0, &p1, sizeof p0), 0);
        // Every 13th pixel: each planar value equals its source byte.
        for (int i = 0; i < 4096; i += 13)
            for (int k = 0; k < 4; ++k)
                ASSERT_EQ(p0.at(i, k), src.b[4 * i + k]);
        planar_to_rgba8_plain(back0.b, &p0);
        planar_to_rgba8_sse2(back1.b, &p0);
        // Planar to bytes must give back the exact source bytes on both paths.
        ASSERT_EQ(std::memcmp(back0.b, src.b, sizeof src.b), 0);
        ASSERT_EQ(std::memcmp(back1.b, src.b, sizeof src.b), 0);
    }
}

// Values above 255 (no kernel makes them, but a tile may hold any 16 bits):
// both converters keep each value's low byte and nothing spills into the next
// channel.
TEST(BlendKernels, ConvertersKeepTheLowByteOfWideValues)
{
    std::mt19937 rng(7);
    static planar_tile p;
    static src_tile plain, vector;
    for (auto& x : p.v)
        x = uint16_t(rng());
    // 0x1FF has low byte 0xFF. Beside it, 0x100 has low byte 0, so a carried high byte or a
    // saturated value would show in byte 0 or byte 1.
    p.at(0, 0) = 0x1FF; // a high byte of 1 beside a zero low byte of the next channel
    p.at(0, 1) = 0x100;
    planar_to_rgba8_plain(plain.b, &p);
    planar_to_rgba8_sse2(vector.b, &p);
    EXPECT_EQ(plain.b[0], 0xFF);
    EXPECT_EQ(plain.b[1], 0x00);
    for (int i = 0; i < 4096; ++i)
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(vector.b[4 * i + k], uint8_t(p.at(i, k))) << "pixel " << i << " channel " << k;
    EXPECT_EQ(std::memcmp(plain.b, vector.b, sizeof plain.b), 0);
}

// The with-alpha formula of the plain kernels, written out once more.
void expect_alpha_formula(blend_key key, const src_tile& src, const planar_tile& below, const planar_tile& out,
                          int opacity)
{
    // Same opacity scaling as the opaque formula.
    const int op = opacity * 256 / 255;
    blend_channel_fn f = blend_function(key);
    for (int i = 0; i < 4096; ++i) {
        const unsigned alpha = unsigned(src.b[4 * i + 3] * op >> 8);
        const unsigned beta = below.at(i, 3);
        // With nothing below, the output is the layer colour with the layer's alpha, whatever f
        // gives.
        if (beta == 0) {
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(out.at(i, k), src.b[4 * i + k]);
            ASSERT_EQ(out.at(i, 3), alpha);
            continue;
        }
        // For the worked alpha 128 over 64, q = 255 * 192 - 8192 = 40768.
        const unsigned q = 255 * (alpha + beta) - alpha * beta;
        for (int k = 0; k < 3; ++k) {
            const unsigned a = src.b[4 * i + k], b = below.at(i, k);
            // At most about 50 million for byte-range inputs, so the unsigned arithmetic does not
            // wrap.
            const unsigned n =
                beta * (b * (255 - alpha) + unsigned(f(int(a), int(b))) * alpha) + a * alpha * (255 - beta);
            ASSERT_EQ(out.at(i, k), n / q) << key_name(key) << " pixel " << i;
        }
        ASSERT_EQ(out.at(i, 3), q / 255);
    }
}

// Stored pixels (merge down) go through the with-alpha kernels, so every path
// must give the same bytes: every (alpha, beta) pair, each with many random
// colour pairs, for every key; half of the calls write into a separate tile.
class AlphaPaths : public ::testing::TestWithParam<blend_key> {};

TEST_P(AlphaPaths, BitIdenticalOverEveryAlphaPair)
{
    const blend_key key = GetParam();
    // Seeded with the key, so each instantiation draws its own reproducible colours.
    std::mt19937 rng(key);
    static src_tile src;
    static planar_tile below, d0, d1;
    // t is the layer alpha, and the alpha below is i & 255. Each tile therefore holds every beta,
    // and the 256 tiles together cover all 65536 (alpha, beta) pairs.
    for (int t = 0; t < 256; ++t) {
        for (int i = 0; i < 4096; ++i) {
            for (int k = 0; k < 3; ++k) {
                src.b[4 * i + k] = uint8_t(rng());
                below.at(i, k) = uint16_t(rng() & 255);
            }
            src.b[4 * i + 3] = uint8_t(t); // alpha t at opacity 255
            below.at(i, 3) = uint16_t(i & 255);
        }
        for (size_t pi = 1; pi < paths.size(); ++pi) {
            // Odd rounds blend in place. Even rounds write into a separate tile: d1 is cleared
            // while d0 still holds the previous round's bytes, so an output value left unwritten
            // would most likely show as a difference.
            if (t % 2) {
                d0 = below;
                d1 = below;
                blend_alpha_plain(key, &d0, src.b, &d0, 4096, 255);
                paths[pi].alpha(key, &d1, src.b, &d1, 4096, 255);
            } else {
                d1.clear();
                blend_alpha_plain(key, &d0, src.b, &below, 4096, 255);
                paths[pi].alpha(key, &d1, src.b, &below, 4096, 255);
            }
            ASSERT_EQ(std::memcmp(&d0, &d1, sizeof d0), 0) << key_name(key) << " " << paths[pi].name << " alpha " << t;
        }
        // Alphas 0, 51, 102, 153, 204 and 255, including both ends, are also checked against the
        // written-out formula.
        if (t % 51 == 0)
            expect_alpha_formula(key, src, below, d0, 255);
    }
}

TEST_P(AlphaPaths, BitIdenticalOnRandomTilesAndOpacities)
{
    const blend_key key = GetParam();
    std::mt19937 rng(key + 1);
    static src_tile src;
    static planar_tile below, d0, d1;
    for (int round = 0; round < 24; ++round) {
        random_fill(src, below, rng);
        // Runs of the cases with shortcuts: layer alpha all 0 or all 255, and
        // everything below opaque or empty.
        for (int run = 0; run < 512; ++run) {
            // Kinds 0 and 5 leave a run of eight pixels random. Kinds 1 and 2 set the layer alpha
            // to 0 or 255, and kinds 3 and 4 set the alpha below to 0 or 255. The 512 runs of 8
            // cover all 4096 pixels.
            const int kind = int(rng() % 6);
            for (int i = 8 * run; i < 8 * run + 8; ++i) {
                if (kind == 1 || kind == 2)
                    src.b[4 * i + 3] = kind == 1 ? 0 : 255;
                if (kind == 3 || kind == 4)
                    below.at(i, 3) = kind == 3 ? 0 : 255;
            }
        }
        // Rounds cycle through opacity 255, opacity 0, then two random opacities.
        const int opacity = round % 4 == 0 ? 255 : round % 4 == 1 ? 0 : int(rng() % 256);
        d0 = below;
        blend_alpha_plain(key, &d0, src.b, &d0, 4096, opacity);
        for (size_t pi = 1; pi < paths.size(); ++pi) {
            d1 = below;
            paths[pi].alpha(key, &d1, src.b, &d1, 4096, opacity);
            ASSERT_EQ(std::memcmp(&d0, &d1, sizeof d0), 0)
                << key_name(key) << " " << paths[pi].name << " opacity " << opacity;
        }
        // below is left untouched, since the kernels worked on copies, so it still holds the input
        // the formula needs.
        expect_alpha_formula(key, src, below, d0, opacity);
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, AlphaPaths, ::testing::ValuesIn(blend_keys), [](const auto& tp) {
    std::string name = key_name(tp.param);
    // Cut at the first space, since a gtest name cannot hold one.
    return name.substr(0, name.find(' '));
});

TEST(BlendKernels, AlphaFamilyEdgeCases)
{
    static src_tile src;
    static planar_tile p[3];
    struct edge {
        int la, beta, opacity;
    };
    // (layer colour 200/100/50, below colour 10/20/30)
    for (const path& pa : paths) {
        for (int i = 0; i < 4096; ++i) {
            src.b[4 * i] = 200, src.b[4 * i + 1] = 100, src.b[4 * i + 2] = 50, src.b[4 * i + 3] = 255;
        }
        // beta 255, alpha 255: f(a, b) with alpha 255
        for (blend_key key : blend_keys) {
            planar_tile& t = p[0];
            for (int i = 0; i < 4096; ++i)
                t.at(i, 0) = 10, t.at(i, 1) = 20, t.at(i, 2) = 30, t.at(i, 3) = 255;
            // Both alphas 255: q = 255 * 510 - 65025 = 65025 and n = 65025 * f, so each channel is
            // exactly f(a, b) and the alpha is 255.
            pa.alpha(key, &t, src.b, &t, 4096, 255);
            EXPECT_EQ(t.at(5, 0), blend_function(key)(200, 10)) << pa.name;
            EXPECT_EQ(t.at(5, 2), blend_function(key)(50, 30)) << pa.name;
            EXPECT_EQ(t.at(5, 3), 255);
        }
        // opacity 128 over a transparent tile: alpha 127, layer colour
        planar_tile& t = p[1];
        t.clear();
        // Opacity 128 gives op 128, and 255 * 128 >> 8 = 127. Below is empty, so the colour is the
        // layer's.
        pa.alpha(key_mul, &t, src.b, &t, 4096, 128);
        EXPECT_EQ(t.at(100, 3), 127) << pa.name;
        EXPECT_EQ(t.at(100, 0), 200) << pa.name;
        // layer alpha 0 over beta > 0 leaves the pixel as it was
        for (int i = 0; i < 4096; ++i)
            t.at(i, 0) = 1, t.at(i, 1) = 2, t.at(i, 2) = 3, t.at(i, 3) = 40, src.b[4 * i + 3] = 0;
        // Layer alpha 0 over beta 40: q = 255 * 40 = 10200 and n = 10200 * b, so each value comes
        // back as it was.
        pa.alpha(key_scrn, &t, src.b, &t, 4096, 255);
        EXPECT_EQ(t.at(9, 0), 1);
        EXPECT_EQ(t.at(9, 2), 3);
        EXPECT_EQ(t.at(9, 3), 40);
    }
    // both alphas 0: the layer colour with alpha 0 on every path
    for (size_t pi = 0; pi < paths.size(); ++pi) {
        // src still holds layer alpha 0 from the loop above, and the cleared tile gives beta 0.
        // This takes the nothing-below branch, which yields the layer colour with alpha 0.
        p[pi].clear();
        paths[pi].alpha(key_norm, &p[pi], src.b, &p[pi], 4096, 255);
        EXPECT_EQ(p[pi].at(0, 0), 200) << paths[pi].name;
        EXPECT_EQ(p[pi].at(0, 2), 50) << paths[pi].name;
        EXPECT_EQ(p[pi].at(0, 3), 0) << paths[pi].name;
    }
}

TEST(BlendKernels, UnknownKeyAndZeroCountChangeNothing)
{
    static src_tile src;
    static planar_tile t, before;
    std::mt19937 rng(5);
    random_fill(src, t, rng);
    before = t;
    for (const path& pa : paths) {
        // Every call must leave the tile as it was: a key that is not a blend key, an unknown key,
        // and a count of 0 on each family. One memcmp after all four catches a change made by any
        // of them.
        pa.opaque(key_pass, &t, src.b, 4096, 255);
        pa.alpha(make_blend_key("xxxx"), &t, src.b, &t, 4096, 255);
        pa.opaque(key_norm, &t, src.b, 0, 255);
        pa.alpha(key_norm, &t, src.b, &t, 0, 255);
        EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0) << pa.name;
    }
    EXPECT_FALSE(is_blend_key(key_pass));
    EXPECT_TRUE(is_blend_key(key_lbrn));
}

TEST(BlendKernels, SwitchSelectsPath)
{
    set_use_sse2(false);
    EXPECT_FALSE(use_sse2());
    // Detection must switch SSE2 back on on x86-64, where every processor has it.
    detect_sse2();
#if defined(__x86_64__)
    EXPECT_TRUE(use_sse2());
#endif
    // After detection the AVX2 switch must match what the processor can run.
    EXPECT_EQ(use_avx2(), processor_has_avx2());
    set_use_sse2(false);
    set_use_avx2(false);
    EXPECT_FALSE(use_avx2());
}
