/*
 * Tests of c_brush_engine on its own, driven through test_brush_host, which supplies the paper,
 * the brush parameters, the tool kind, the fore colour and the brush manager, and counts refreshes
 * and prepared areas. Every test sets the host's fields, builds an engine on it and calls
 * begin_stroke before any drawing. It then feeds pen events, curve segments or direct
 * make_coverage, blur and dab calls, and ends with end_stroke. Results are read back as paper
 * pixels, the coverage plane, pressure tables or engine state such as the distance accumulator and
 * the random source. Several tests pin exact numbers, and the hostile and random ones mostly need
 * to finish without overrunning a buffer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <set>
#include <utility>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include "paint/brush_engine.h"
#include "paint/brush_mgr.h"
#include "paint/brush_preset.h"
#include "brush_test_host.h"

namespace {

using pixel_set = std::set<std::pair<int, int>>;

// Collects every paper pixel whose alpha is not zero. Comparing whole sets lets a test name the
// exact pixels a stroke must leave, and an empty set means nothing was painted.
pixel_set painted(test_brush_host& host)
{
    pixel_set s;
    for (int y = 0; y < host.paper_height(); ++y)
        for (int x = 0; x < host.paper_width(); ++x)
            if (host.alpha_at(x, y) != 0)
                s.insert({x, y});
    return s;
}

// A one-pixel hard pen without smoothing.
void pixel_pen(test_brush_host& host)
{
    // Settings under which each dab fills single whole pixels, so the one-pixel line test can list
    // its expected pixels exactly.
    host.param.size = 1;
    host.param.anti_alias = false;
    host.param.flags[bf_interpolate] = false;
    host.param.flags[bf_prs_size] = false; // the whole-pixel tip
    host.param.spacing = 20;
    host.param.opacity = 256;
}

} // namespace

TEST(BrushEngine, SmoothedStrokeNeedsThreeSamples)
{
    test_brush_host host(128, 128);
    host.param.size = 6;
    c_brush_engine e(&host);
    e.begin_stroke();
    e.pen_down(10, 10, 4096, 0);
    e.pen_move(40, 40, 4096, 10);
    e.pen_up(40, 40, 0, 20);
    e.end_stroke();
    // Pen-down, one move and pen-up give too few samples for the smoothed curve, so the paper
    // stays empty. The host is still refreshed once and the pen is left up.
    EXPECT_TRUE(painted(host).empty());
    EXPECT_EQ(host.refreshes, 1);
    EXPECT_TRUE(e.is_pen_up());

    // A second move brings the third sample, and now the stroke paints.
    e.begin_stroke();
    e.pen_down(10, 10, 4096, 0);
    e.pen_move(40, 40, 4096, 10);
    e.pen_move(70, 40, 4096, 20);
    e.pen_up(70, 40, 0, 30);
    e.end_stroke();
    const pixel_set p = painted(host);
    EXPECT_FALSE(p.empty());
    EXPECT_TRUE(p.count({25, 25})); // the first segment, pen-down point to first move
}

TEST(BrushEngine, RestingPenDrawsNothingInEitherMode)
{
    // Both the smoothed and the unsmoothed paths are run over the same motionless pen.
    for (bool interpolate : {true, false}) {
        test_brush_host host(64, 64);
        host.param.size = 6;
        host.param.flags[bf_interpolate] = interpolate;
        c_brush_engine e(&host);
        e.begin_stroke();
        e.pen_down(20, 20, 2000, 0);
        for (int i = 0; i < 5; ++i)
            e.pen_move(20, 20, 2000, i);
        e.pen_up(20, 20, 0, 9);
        e.end_stroke();
        EXPECT_TRUE(painted(host).empty()) << interpolate;
        // Movement of zero length must still leave a finite stroke direction.
        EXPECT_TRUE(std::isfinite(e.stroke_direction()));
    }
}

TEST(BrushEngine, AccumulatorCarriesAcrossStrokes)
{
    test_brush_host host(128, 128);
    host.param.size = 20;
    host.param.spacing = 256; // step = r · 2 = 20 pixels
    host.param.flags[bf_interpolate] = false;
    host.param.flags[bf_prs_size] = false;
    // The host starts with an engine whose accumulator is read between strokes, so one engine
    // serves both strokes here.
    c_brush_engine e(&host);
    e.begin_stroke();
    e.pen_down(10, 10, 4096, 0);
    e.pen_move(17, 10, 4096, 1);
    e.pen_up(17, 10, 0, 2);
    e.end_stroke();
    const double carried = e.distance_accumulator();
    // The 7 pixels moved from x = 10 to x = 17 are all still in the accumulator, because no dab
    // was laid.
    EXPECT_NEAR(carried, 7, 0.05);
    EXPECT_TRUE(painted(host).empty()); // 7 pixels do not reach the step

    // The next stroke begins with the carried distance: its first dab falls after
    // 20 − 7 more pixels, not 20.
    e.begin_stroke();
    // begin_stroke must not reset the accumulator.
    EXPECT_EQ(e.distance_accumulator(), carried);
    e.pen_down(10, 60, 4096, 0);
    e.pen_move(40, 60, 4096, 1);
    e.pen_up(40, 60, 0, 2);
    e.end_stroke();
    const pixel_set p = painted(host);
    ASSERT_FALSE(p.empty());
    // The dab's centre is taken as the midpoint of the painted columns. With 7 carried and a
    // 20-pixel step, the first dab comes 13 pixels after x = 10, at x = 23.
    int min_x = 1000, max_x = 0;
    for (auto [x, y] : p) {
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
    }
    EXPECT_NEAR((min_x + max_x + 1) / 2.0, 10 + 13, 1.0); // the dab centre
}

TEST(BrushEngine, OnePixelLinesHaveNoCornersAndLoseTheirLastPixel)
{
    test_brush_host host(64, 64);
    pixel_pen(host);
    c_brush_engine e(&host);
    e.begin_stroke();
    e.pen_down(10.5, 10.5, 4096, 0);
    e.pen_move(12.5, 10.5, 4096, 1);
    e.pen_move(12.5, 12.5, 4096, 2);
    e.pen_up(12.5, 12.5, 0, 3);
    e.end_stroke();
    // Each segment drops its own last pixel, and the corner where the two segments meet is not
    // painted either. So the end (12,12) and the corner (12,10) are both missing, leaving (10,10),
    // (11,10) and (12,11).
    EXPECT_EQ(painted(host), (pixel_set{{10, 10}, {11, 10}, {12, 11}}));

    test_brush_host diag(64, 64);
    pixel_pen(diag);
    c_brush_engine d(&diag);
    d.begin_stroke();
    d.pen_down(20.5, 20.5, 4096, 0);
    d.pen_move(25.5, 25.5, 4096, 1);
    d.pen_up(25.5, 25.5, 0, 2);
    d.end_stroke();
    pixel_set expected;
    for (int i = 20; i < 25; ++i)
        expected.insert({i, i});
    // From 20.5 to 25.5 the diagonal paints (20,20) through (24,24), and its last pixel (25,25) is
    // lost.
    EXPECT_EQ(painted(diag), expected);
}

TEST(BrushEngine, HardEdgeThreshold)
{
    test_brush_host host(64, 64);
    host.param.anti_alias = false;
    c_brush_engine e(&host);
    e.begin_stroke();
    c_brush_bitmap tip(4);
    const uint16_t values[4] = {63, 64, 65, 255};
    for (int x = 0; x < 4; ++x)
        *tip.pixel(x, 0) = values[x];
    e.make_coverage(tip, 0, 0, 128, false);
    const c_brush_bitmap& cov = e.data().coverage();
    // Without anti-aliasing, tip values of 64 or less cover nothing and 65 or more cover fully.
    // Full coverage is 255 × the 128 passed to make_coverage, which is 32640.
    EXPECT_EQ(*cov.pixel(0, 0), 0);
    EXPECT_EQ(*cov.pixel(1, 0), 0);
    EXPECT_EQ(*cov.pixel(2, 0), 32640);
    EXPECT_EQ(*cov.pixel(3, 0), 32640);

    // A tip larger than the coverage plane covers nothing rather than overrun it.
    c_brush_bitmap huge(c_brush_bitmap_factory::rotated_capacity + 1);
    e.make_coverage(huge, 0, 0, 256, false);
    EXPECT_EQ(e.data().coverage().size(), 0);
    // Along with the empty plane the data reports effect −1, the value TextureShapesTheCoverage
    // expects when no texture shapes the coverage.
    EXPECT_EQ(e.data().effect(), -1);
}

TEST(BrushEngine, KernelChoiceByToolAndFlags)
{
    struct row {
        int kind;
        bool transparent;
        const char* blend;
        span_kernel kernel;
        bool paint;
    };
    // In these rows, kind 6 subtracts from the selection. Kind 5 adds to it, or subtracts when
    // transparent is set. Kind 3 erases whatever the blend, and kind 2 erases when transparent or
    // otherwise uses the kernel its blend name selects. Only kind 5 without transparency sets the
    // host's selection flag, as the last check asserts.
    const row rows[] = {
        {6, false, "", selection_sub_span, false},     {5, true, "", selection_sub_span, false},
        {5, false, "", selection_add_span, false},     {3, false, "乗算", erase_span, true},
        {2, true, "乗算", erase_span, true},           {2, false, "乗算", blend_span_multiply, true},
        {2, false, "border", blend_span_border, true},
    };
    for (const row& r : rows) {
        test_brush_host host(64, 64);
        host.kind = r.kind;
        host.transparent = r.transparent;
        host.param.blend_mode = QString::fromUtf8(r.blend);
        c_brush_engine e(&host);
        e.begin_stroke();
        EXPECT_EQ(e.kernel(), r.kernel) << r.kind << r.blend;
        EXPECT_EQ(e.is_paint_kernel(), r.paint) << r.kind;
        EXPECT_EQ(e.is_border_kernel(), r.kernel == blend_span_border);
        EXPECT_EQ(host.sel_flag, (r.kind == 5 && !r.transparent) ? 1 : 0);
    }
}

TEST(BrushEngine, DabOutsideAStrokeThrows)
{
    test_brush_host host(64, 64);
    host.painting = false;
    c_brush_engine e(&host);
    e.begin_stroke();
    const uint16_t col[3] = {0, 0, 0};
    // While the host is not painting, a dab on the paper throws a C string. A dab wholly off the
    // paper has nothing to draw and so does not reach the throw.
    EXPECT_THROW(e.dab(10, 10, 3, col, false, false), const char*);
    EXPECT_NO_THROW(e.dab(-500, -500, 3, col, false, false)); // off the paper: nothing to do
}

TEST(BrushEngine, ColourPickUpKeepsThePickedColourUntilTheForeColourChanges)
{
    test_brush_host host(64, 64);
    host.param.mix_mode = 1;
    host.param.supplement_s = 0;
    c_brush_engine e(&host);
    e.begin_stroke();
    // The default host fore colour has blue 200, held as 16 bits.
    EXPECT_EQ(e.current_color()[0], 200 * 256); // blue channel of the fore colour
    // Over transparent paper nothing is picked up (a = 0), but supplement still adds.
    host.param.supplement = 128;
    // The picked colour lives in the engine between strokes, so a second begin_stroke with the
    // same fore colour keeps it.
    e.begin_stroke();
    e.sample_color(5, 5);
    // Sampling over transparent paper picks nothing up, because alpha is 0, so blue is still 200 ×
    // 256.
    EXPECT_EQ(e.current_color()[0], 200 * 256);
    host.fore = rgb24(0, 0, 0);
    e.begin_stroke();
    // Only a changed fore colour replaces the kept colour at the next begin_stroke, here with blue
    // 0.
    EXPECT_EQ(e.current_color()[0], 0);
}

// The canonical strokes whose result is pinned: several presets with pressure
// curves, rotation, texture, mixing, blur and the border kernel.
uint64_t paint_canonical(c_brush_mgr* mgr, bool tiled = false)
{
    // When tiled is true the host keeps its paper per tile, so runs and blur neighbours cross tile
    // edges. The hash must come out the same as with one flat paper.
    test_brush_host host(200, 150, tiled);
    host.mgr = mgr;
    c_brush_engine e(&host);
    const auto& presets = default_brush_presets();
    int stroke = 0;
    for (int index : {0, 6, 7, 11, 20, 24, 35, 41, 52, 55}) {
        host.param = brush_preset_record(presets[size_t(index)].text);
        // The colour changes per stroke and wraps in uint8_t. Stroke 0 is (0, 200, 90); stroke 9
        // is (360 → 104, 65, 90).
        host.fore = rgb24(uint8_t(40 * stroke), uint8_t(200 - 15 * stroke), 90);
        e.begin_stroke();
        const double y = 10 + 13 * stroke;
        // Pressure rises from 100 to 300 × 12 = 3600 along each stroke, with times 10 apart, so
        // the pressure curves of the presets are exercised.
        e.pen_down(5, y, 100, 0);
        for (int i = 1; i <= 12; ++i)
            e.pen_move(5 + 15 * i, y + 6 * std::sin(i * 0.9), 300 * i, i * 10);
        e.pen_up(185, y, 0, 130);
        e.end_stroke();
        ++stroke;
    }
    host.param = brush_preset_record(presets[12].text);
    e.begin_stroke();
    e.curve_segment(10, 140, 60, 60, 140, 200, 190, 100, 4096, 4096);
    e.end_stroke();
    // Setting ZK_BRUSH_DUMP to a file path writes the paper as an image, in a format chosen from
    // the file's suffix. Only the high byte of each 16-bit channel is used, channels 2, 1 and 0
    // become red, green and blue, and the result is composited over white: alpha 0 gives 255 and
    // full alpha gives the colour itself.
    if (const char* dump = getenv("ZK_BRUSH_DUMP")) {
        QImage img(host.paper_width(), host.paper_height(), QImage::Format_ARGB32);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const uint16_t* p = host.paper_pixel(x, y);
                const int a = p[3] >> 8;
                auto over = [a](int c) { return (c * a + 255 * (255 - a)) / 255; };
                img.setPixel(x, y, qRgb(over(p[2] >> 8), over(p[1] >> 8), over(p[0] >> 8)));
            }
        img.save(QString::fromUtf8(dump));
    }
    return host.paper_hash();
}

TEST(BrushEngine, SameStrokesGiveTheSamePaperAndThePinnedHash)
{
    c_brush_mgr mgr;
    mgr.scan_folders(QStringLiteral(ZK_SOURCE_DIR "/resources"));
    ASSERT_NE(mgr.find_texture("basicpaper", ""), nullptr);
    const uint64_t a = paint_canonical(&mgr);
    const uint64_t b = paint_canonical(&mgr); // the same manager, tips already loaded
    c_brush_mgr fresh;
    fresh.scan_folders(QStringLiteral(ZK_SOURCE_DIR "/resources"));
    // A second, freshly scanned manager loads every tip anew, so anything cached in the first
    // manager must not change a single pixel.
    const uint64_t c = paint_canonical(&fresh);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(a, 18369703510184561450ull) << a;
    // The paper kept per tile, as the paint engine keeps it: runs split at tile
    // edges and the blur's neighbours across them give the same pixels.
    EXPECT_EQ(paint_canonical(&mgr, true), a);
}

TEST(BrushEngine, HostileValuesStayBoundedAndSafe)
{
    test_brush_host host(300, 200);
    c_brush_engine e(&host);
    const double big = 2147483647.0;
    struct hostile {
        float size;
        float spacing;
        int rot_mode;
        float rot;
    };
    // Oversized tips, a negative spacing, an enormous rotation, NaN everywhere and a tiny tip,
    // each combined with huge jitter, blur and a size curve whose points lie far outside 0 to
    // 4096.
    const hostile cases[] = {
        {8000, 20, 1, 45}, {400, -1, 0, 0}, {5, 20, 2, 1e30f}, {NAN, NAN, 4, NAN}, {0.0001f, 1, 1, 10},
    };
    // The timing catches a stroke that would loop for ever over huge coordinates or a tiny
    // spacing.
    const auto start = std::chrono::steady_clock::now();
    for (const hostile& h : cases) {
        host.param = c_brush_param();
        host.param.size = h.size;
        host.param.spacing = h.spacing;
        host.param.rot_mode = h.rot_mode;
        host.param.rot = h.rot;
        host.param.jitter = 1e9f;
        host.param.blur = 100000;
        host.param.prs_curve[bc_size] = QStringLiteral("0 0 99999999 99999999 4096");
        e.begin_stroke();
        e.pen_down(-big, -big, 5000, 0);
        e.pen_move(big, big, -1, 1);
        e.pen_move(big, -big, 5000, 2);
        e.pen_move(150, 100, NAN, 3);
        e.pen_move(NAN, 100, 4096, 4);
        e.pen_move(-big, 100, 4096, 5);
        e.pen_up(0, 0, 0, 6);
        e.curve_segment(-big, -big, big, -big, -big, big, big, big, 5000, -1);
        e.curve_segment(150, 100, 150, 100, 150, 100, 150, 100, 4096, 4096);
        e.end_stroke();
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 60000); // a generous bound: the point is that it ends
    for (uint16_t v : host.paper())
        (void)v;
}

TEST(BrushEngine, RandomHostileBrushesAndStrokes)
{
    c_brush_mgr mgr;
    mgr.scan_folders(QStringLiteral(ZK_SOURCE_DIR "/resources"));
    test_brush_host host(160, 120);
    host.mgr = &mgr;
    c_brush_engine e(&host);
    uint32_t state = 12345;
    // A linear congruential generator with its own seed, so the 60 rounds are the same on every
    // run and every platform. Dropping the low 8 bits avoids the short cycles of the lowest bits.
    auto rnd = [&state](uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    const double values[] = {-1e9, -1, 0, 0.5, 1, 3, 7, 50, 100, 255, 256, 400, 4096, 1e9, NAN, INFINITY};
    const char* texts[] = {"",       ".",  "0 0 4096 0", "0 4096 4096 0", "99999 -5 abc",     "0 0 0 0 0 0", "乗算",
                           "border", "円", "basicpaper", "自然",          "../../etc/passwd", "test",        "LEAF1"};
    const c_brush_param_info& info = c_brush_param_info::instance();
    const double big = 2147483647.0;
    for (int round = 0; round < 60; ++round) {
        c_brush_param p;
        for (int k = 0; k < 12; ++k) {
            // Twelve random parameters per round, set through the parameter table by type, so any
            // member can receive a nonsense value or text.
            const c_brush_param_member* m = info.member(int(rnd(uint32_t(info.count()))));
            if (m->type == bp_type_string)
                brush_param_set_string(p, m->id, QString::fromUtf8(texts[rnd(std::size(texts))]));
            else if (m->type == bp_type_bool)
                brush_param_set_bool(p, m->id, rnd(2) != 0);
            else
                brush_param_set_double(p, m->id, values[rnd(std::size(values))]);
        }
        host.param = p;
        // One round in four uses kind 5 or 6, the selection kinds per KernelChoiceByToolAndFlags;
        // the others use kind 2 or 3.
        host.kind = rnd(4) == 0 ? int(5 + rnd(2)) : int(2 + rnd(2));
        host.transparent = rnd(5) == 0;
        e.begin_stroke();
        // One coordinate in ten is ±2³¹, and the rest fall in −40 up to extent − 41, partly off
        // the paper. Pressures range from −100 to 5099, beyond the 0 to 4096 scale at both ends.
        auto coord = [&](double extent) {
            return rnd(10) == 0 ? (rnd(2) ? big : -big) : double(rnd(uint32_t(extent))) - 40;
        };
        e.pen_down(coord(240), coord(200), double(rnd(5200)) - 100, 0);
        for (int i = 0; i < 6; ++i)
            e.pen_move(coord(240), coord(200), double(rnd(5200)) - 100, i);
        e.pen_up(0, 0, 0, 9);
        if (rnd(3) == 0)
            e.curve_segment(coord(240), coord(200), coord(240), coord(200), coord(240), coord(200), coord(240),
                            coord(200), double(rnd(5200)) - 100, double(rnd(5200)) - 100);
        // Each end_stroke refreshes the host once, as in the first test, so after 60 rounds the
        // count must be exactly 60.
        e.end_stroke();
    }
    // What counts is that nothing above overran a buffer or hung (run under the sanitizers).
    EXPECT_EQ(host.refreshes, 60);
}

TEST(BrushEngine, RandomDrawsOnlyForJitterAndRandomSize)
{
    struct row {
        float jitter;
        float random_min_size;
        bool draws;
    };
    // In these rows, jitter 0 with random size 100 draws nothing. Either jitter or a random size
    // below 100 makes the dab take random numbers.
    for (const row& r : {row{0, 100, false}, row{2, 100, true}, row{0, 50, true}}) {
        test_brush_host host(64, 64);
        host.param.jitter = r.jitter;
        host.param.random_min_size = r.random_min_size;
        c_brush_engine e(&host);
        e.begin_stroke();
        const uint16_t col[3] = {0, 0, 0};
        e.dab(20, 20, 4, col, false, false);
        // The random source's index advances with each number drawn, so an index that is not 0
        // shows that something was drawn.
        EXPECT_EQ(e.random().index() != 0, r.draws) << r.jitter << " " << r.random_min_size;
    }
}

TEST(BrushEngine, TextureShapesTheCoverage)
{
    c_brush_mgr mgr;
    mgr.scan_folders(QStringLiteral(ZK_SOURCE_DIR "/resources"));
    c_brush_bitmap tip(20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            *tip.pixel(x, y) = 255;
    struct row {
        int effect;
        int strength;
        uint16_t at0, at16; // coverage over the checker's 120 and 230 squares
        int data_effect;
    };
    // A full tip at opacity 256 gives 255 × 256 = 0xFF00 untextured. Texture effect 1 at full
    // strength scales it by the texture value, e.g. 255 × 120 over the checker's darker square.
    const row rows[] = {
        {1, 256, uint16_t(255 * 120), uint16_t(255 * 230), 1}, // power of two, full strength: t·o·T >> 8
        {0, 256, uint16_t(255 * 120), uint16_t(255 * 230), -1},
        {2, 256, 0xFF00, 0xFF00, -1}, // effect 2 ignores the texture
        {1, 0, 0xFF00, 0xFF00, -1},   // so does strength 0
    };
    for (const row& r : rows) {
        test_brush_host host(64, 64);
        host.mgr = &mgr;
        host.param.texture_bitmap = QStringLiteral("test");
        host.param.texture_effect = r.effect;
        host.param.texture = r.strength;
        c_brush_engine e(&host);
        e.begin_stroke();
        e.make_coverage(tip, 0, 0, 256, false);
        EXPECT_EQ(*e.data().coverage().pixel(0, 0), r.at0) << r.effect << " " << r.strength;
        EXPECT_EQ(*e.data().coverage().pixel(16, 0), r.at16) << r.effect << " " << r.strength;
        EXPECT_EQ(e.data().effect(), r.data_effect);
        // Outside the picture a textured dab covers nothing.
        e.make_coverage(tip, -10, -10, 256, false);
        if (r.strength && r.effect != 2) {
            EXPECT_EQ(*e.data().coverage().pixel(0, 0), 0);
            EXPECT_NE(*e.data().coverage().pixel(15, 15), 0);
        }
    }
}

TEST(BrushEngine, BlurAtTheTopRowLeavesTheUpperNeighbourOutOfTheAlphaOnly)
{
    test_brush_host host(64, 64);
    host.param.blur = 256;
    c_brush_engine e(&host);
    e.begin_stroke();
    c_brush_bitmap tip(1);
    *tip.pixel(0, 0) = 255;
    e.make_coverage(tip, 5, 0, 256, false);
    auto set = [&](int x, int y, uint16_t c0, uint16_t a) {
        uint16_t* p = host.paper_pixel(x, y);
        p[0] = c0;
        p[3] = a;
    };
    set(5, -1, 1000, 0xFF00); // the margin row above the picture
    set(4, 0, 0xFF00, 0xFF00);
    set(6, 0, 7, 0);
    set(5, 1, 2000, 0x8000);
    set(5, 0, 0, 0xFF00);
    // The blur mixes the pixel with its four neighbours, weighting colour by alpha >> 8. Here the
    // weights are 255 above, 255 left, 0 right, 128 below and 255 for the pixel itself.
    e.blur(5, 0);
    const uint16_t* p = host.paper_pixel(5, 0);
    // The margin row above does count for colour: its 1000 has weight 255, and the right
    // neighbour's 7 drops out with alpha 0.
    EXPECT_EQ(p[0], (255 * 1000 + 255 * 0xFF00 + 128 * 2000) / (255 + 255 + 128 + 255));
    // The alpha sums only left, below and centre (0xFF00 + 0x8000 + 0xFF00, with the right
    // neighbour's 0). The upper neighbour's 0xFF00 is left out, and the sum is scaled by blur 256
    // over 1024.
    EXPECT_EQ(p[3], 256 * (0xFF00 + 0x8000 + 0xFF00) / 1024);

    host.param.blur = 0; // blur 0 leaves the paper as it is
    e.begin_stroke();
    set(5, 0, 0, 0xFF00);
    e.blur(5, 0);
    EXPECT_EQ(host.paper_pixel(5, 0)[0], 0);
}

TEST(BrushEngine, PathRecorderTakesPiecesMoreThanThreePixelsApart)
{
    test_brush_host host(128, 128);
    c_brush_engine e(&host);
    c_brush_path_recorder rec;
    e.set_path_recorder(&rec);
    e.begin_stroke();
    // A straight curve from x = 10 to x = 100 with pressure rising from 1000 to 3000, so each
    // recorded point must lie further along and press harder than the one before.
    e.curve_segment(10, 10, 40, 10, 70, 10, 100, 10, 1000, 3000);
    e.end_stroke();
    const std::vector<brush_sample> line = rec.points();
    ASSERT_GE(line.size(), 20u);
    EXPECT_EQ(line[0].x, 10);
    EXPECT_EQ(line[0].y, 10);
    EXPECT_EQ(line[0].p, 1000);
    for (size_t i = 1; i < line.size(); ++i) {
        const double d = std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
        EXPECT_GT(d, 3) << i;
        EXPECT_LT(d, 3.75) << i; // flattened pieces are shorter than 0.5 in x and y
        EXPECT_GT(line[i].p, line[i - 1].p) << i;
    }

    // Smoothed pen strokes pass their sample times along.
    e.begin_stroke();
    e.pen_down(10, 60, 4096, 100);
    e.pen_move(40, 60, 4096, 110);
    e.pen_move(70, 60, 4096, 120);
    e.pen_up(70, 60, 0, 130);
    e.end_stroke();
    ASSERT_GT(rec.points().size(), line.size() + 5);
    // The first point of the pen stroke comes straight after the curve's points and carries the
    // pen-down time 100.
    EXPECT_EQ(rec.points()[line.size()].t, 100);
    EXPECT_GT(rec.points().back().t, 100);

    // Detached, the recorder takes nothing more.
    const size_t taken = rec.points().size();
    e.set_path_recorder(nullptr);
    e.begin_stroke();
    e.curve_segment(10, 100, 40, 100, 70, 100, 100, 100, 1000, 3000);
    e.end_stroke();
    EXPECT_EQ(rec.points().size(), taken);
}

TEST(BrushEngine, OddTexturesWrapByRemainderAndMasksStopAtThePicture)
{
    // A 3 × 1 texture (not a power of two) of grey 0, 128, 255.
    QTemporaryDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/texture"));
    const int grey[3] = {0, 128, 255};
    QImage img(3, 1, QImage::Format_RGB888);
    for (int x = 0; x < 3; ++x)
        img.setPixel(x, 0, qRgb(grey[x], grey[x], grey[x]));
    ASSERT_TRUE(img.save(dir.path() + "/texture/odd.png"));
    c_brush_mgr mgr;
    // The folder holds only texture/odd.png, so the manager finds "odd" and nothing else.
    mgr.scan_folders(dir.path());

    test_brush_host host(20, 8); // the paper is 64 wide: columns 20..63 lie outside the picture
    host.mgr = &mgr;
    host.param.texture_bitmap = QStringLiteral("odd");
    host.param.texture = 256;
    host.param.texture_effect = 0;
    c_brush_engine e(&host);
    e.begin_stroke();
    c_brush_bitmap tip(8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            *tip.pixel(x, y) = 255;
    // Coverage c shaped by the texture value at picture column X (plain image: "invert texture" is on).
    auto shaped = [&](int64_t c, int X) { return uint16_t(c - (((255 - grey[X % 3]) * c * 256) >> 16)); };
    // Starting at −3, coverage columns 0 to 2 lie left of the picture. Starting at 16, columns 4
    // to 7 are picture columns 20 to 23, beyond its width of 20, so all of these must be 0.
    for (int left : {-3, 0, 16}) {
        e.make_coverage(tip, left, 0, 256, false);
        for (int i = 0; i < 8; ++i) {
            const int X = left + i;
            // Worked value: at X = 1 the grey is 128, and c = 65280 loses (127 × 65280 × 256) >>
            // 16 = 32385, leaving 32895. At X = 2 the grey is 255 and nothing is taken off.
            const uint16_t expected = (X < 0 || X >= 20) ? 0 : shaped(255 * 256, X);
            EXPECT_EQ(*e.data().coverage().pixel(i, 0), expected) << left << " " << X;
        }
    }

    // With the selection mask: t × M × o >> 8, shaped, and nothing beyond the picture
    // even where the mask is set.
    for (int x = 0; x < 64; ++x)
        *host.mask_pixel(x, 0) = 128;
    // The mask reads 128 across all 64 columns of the paper, yet columns from 20 on must still
    // come out 0.
    e.make_coverage(tip, 16, 0, 256, true);
    for (int i = 0; i < 8; ++i) {
        const int X = 16 + i;
        EXPECT_EQ(*e.data().coverage().pixel(i, 0), X < 20 ? shaped(255 * 128, X) : 0) << X;
    }
    // With the tip's top at −4, coverage rows 0 to 3 lie over picture rows −4 to −1.
    e.make_coverage(tip, 0, -4, 256, true);
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(*e.data().coverage().pixel(0, j), 0) << "row above the picture " << j;
}

TEST(BrushEngine, PressureBeyondTheScaleActsAsItsNearestEnd)
{
    auto paint = [](double p) {
        test_brush_host host(96, 64);
        host.param = brush_preset_record(default_brush_presets()[11].text); // size and opacity curves
        c_brush_engine e(&host);
        e.begin_stroke();
        e.pen_down(10, 10, p, 0);
        e.pen_move(40, 30, p, 1);
        e.pen_move(80, 20, p, 2);
        e.pen_up(80, 20, 0, 3);
        e.curve_segment(10, 50, 30, 40, 60, 60, 90, 50, p, p);
        e.end_stroke();
        return host.paper_hash();
    };
    // Pressure is clamped into 0 to 4096 before the curves are applied: 5000 and 1e300 act as
    // 4096, and −1 and NaN act as 0. Pressure 1000 must differ, showing the curves respond inside
    // the scale.
    const uint64_t full = paint(4096);
    EXPECT_EQ(paint(5000), full);
    EXPECT_EQ(paint(1e300), full);
    EXPECT_EQ(paint(-1), paint(0));
    EXPECT_EQ(paint(NAN), paint(0));
    EXPECT_NE(paint(1000), full);
}

TEST(BrushEngine, SegmentsOffThePaperAreSkippedAndHugeOnesClipped)
{
    test_brush_host host(256, 64);
    host.param.size = 8;
    c_brush_engine e(&host);
    e.begin_stroke();
    const int prepared = host.prepared;
    // Both segments lie wholly off the paper, one far up and left and one far below.
    // stroke_segment returns false and prepares no area.
    EXPECT_FALSE(e.stroke_segment(-5000, -5000, 4096, -4000, -4100, 4096, 0, 1));
    EXPECT_FALSE(e.stroke_segment(0, 1e6, 4096, 300, 1e6, 4096, 0, 1));
    EXPECT_EQ(host.prepared, prepared) << "a skipped segment prepares nothing";
    EXPECT_TRUE(painted(host).empty());

    // From −2³¹ to 2³¹ across the picture: the part over the paper is drawn.
    const double big = 2147483647.0;
    // A segment from −2³¹ to 2³¹ along row 30 is clipped to the paper rather than walked dab by
    // dab: it paints near both ends of the row, and nothing far from the row, such as row 5, is
    // touched.
    EXPECT_TRUE(e.stroke_segment(-big, 30, 4096, big, 30, 4096, 0, 1));
    EXPECT_NE(host.alpha_at(3, 30), 0);
    EXPECT_NE(host.alpha_at(250, 30), 0);
    EXPECT_EQ(host.alpha_at(128, 5), 0);
    e.end_stroke();
}

TEST(BrushEngine, PressureTablesFollowTheirCurveTexts)
{
    test_brush_host host(32, 32);
    c_brush_engine e(&host);
    e.begin_stroke();
    // Before any curve text is set, size and opacity map pressure to itself, and the back-colour
    // supplement and erase tables read 0 even at full pressure.
    EXPECT_EQ(e.table(bc_size)[1000], 1000);
    EXPECT_EQ(e.table(bc_opacity)[1000], 1000);
    EXPECT_EQ(e.table(bc_supplement_back)[4096], 0);
    EXPECT_EQ(e.table(bc_erase)[4096], 0);

    host.param.prs_curve[bc_size] = QStringLiteral("0 0 4096 2048");
    host.param.prs_curve[bc_supplement_back] = QStringLiteral("0 4096 4096 4096");
    host.param.prs_curve[bc_opacity] = QStringLiteral("0 0 4096 2048");
    // "0 0 4096 2048" halves full pressure to 2048, and "0 4096 4096 4096" lifts zero pressure to
    // 4096.
    e.begin_stroke();
    EXPECT_EQ(e.table(bc_size)[4096], 2048);
    EXPECT_EQ(e.table(bc_supplement_back)[0], 4096);
    EXPECT_EQ(e.table(bc_opacity)[4096], 2048);

    // Empty texts: the size and back-colour tables keep what they had, the
    // opacity table (built from another text before) becomes the identity.
    for (QString& text : host.param.prs_curve)
        text.clear();
    e.begin_stroke();
    EXPECT_EQ(e.table(bc_size)[4096], 2048);
    EXPECT_EQ(e.table(bc_supplement_back)[0], 4096);
    // Identity at both 1000 and 4096 shows that the opacity table was rebuilt, not merely kept.
    EXPECT_EQ(e.table(bc_opacity)[1000], 1000);
    EXPECT_EQ(e.table(bc_opacity)[4096], 4096);
}
