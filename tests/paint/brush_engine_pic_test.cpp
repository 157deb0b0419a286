// The brush engine inside a real picture and paint engine: strokes reach the
// layer's tiles, replays into fresh pictures match, and hostile pen events from
// a peer are harmless.
#include "engine_fixture.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "paint/brush_engine.h"
#include "paint/brush_preset.h"

class BrushPicTest : public EngineTest {
protected:
    static std::vector<uint32_t> layer_pixels(c_layer* l, int w, int h)
    {
        std::vector<uint32_t> v;
        v.reserve(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                v.push_back(pixel(l, x, y));
        return v;
    }

    // Pixels in which two layers' copies differ (a count reads better than a dump).
    static size_t differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
    {
        size_t n = a.size() == b.size() ? 0 : std::max(a.size(), b.size());
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
            n += a[i] != b[i];
        return n;
    }

    // One command list: three strokes with different presets and a line.
    std::vector<uint32_t> paint_commands()
    {
        make(150, 100, 0);
        const auto& presets = default_brush_presets();
        int n = 0;
        for (int index : {5, 11, 19}) {
            e->active_tool()->param = brush_preset_record(presets[size_t(index)].text);
            e->set_color_rgb(200, 40 * n, 90);
            e->begin_paint();
            const double y = 20 + 25 * n;
            e->pen_first(5, y, 0, 0);
            for (int i = 1; i <= 10; ++i)
                e->pen_move(5 + 14 * i, y + 5 * std::sin(i), 400 * i, i);
            e->set_pen_up();
            e->pen_up(145, y, 0, 11);
            e->end_paint();
            ++n;
        }
        e->begin_paint();
        e->paint_curve(10, 90, 10, 90, 140, 10, 140, 10, 4096, 4096);
        e->end_paint();
        return layer_pixels(pic->current_layer(), 150, 100);
    }
};

TEST_F(BrushPicTest, StrokesReachTheLayerAndReplaysMatch)
{
    const std::vector<uint32_t> first = paint_commands();
    size_t painted = 0;
    for (uint32_t p : first)
        painted += (p >> 24) != 0;
    EXPECT_GT(painted, 1000u);
    EXPECT_TRUE(e->can_undo());
    const std::vector<uint32_t> second = paint_commands(); // a fresh picture
    EXPECT_EQ(first, second);
}

TEST_F(BrushPicTest, SelectionBrushPaintsTheMask)
{
    make(128, 128, 0);
    e->select_tool_kind(5);
    e->active_tool()->param.size = 20;
    e->begin_paint();
    e->pen_first(20, 64, 4096, 0);
    e->pen_move(60, 64, 4096, 1);
    e->pen_move(100, 64, 4096, 2);
    e->pen_up(100, 64, 0, 3);
    e->end_paint();
    EXPECT_EQ(pic->data_flag(), 1);
    EXPECT_GT(pic->selection().at(50, 64), 0);
    EXPECT_EQ(pic->selection().at(50, 120), 0);
}

TEST_F(BrushPicTest, HostilePenEventsAreHarmless)
{
    make(100, 80, 0);
    c_brush_param& p = e->active_tool()->param;
    p.size = 8000;
    p.rot_mode = 1;
    p.rot = 45;
    p.spacing = -1;
    const double big = 2147483647.0;
    e->begin_paint();
    e->pen_first(-big, big, 5000, 0);
    e->pen_move(big, -big, -1, 1);
    e->pen_move(50, 40, 5000, 2);
    e->pen_move(NAN, INFINITY, NAN, 3);
    e->pen_up(0, 0, 0, 4);
    e->paint_curve(-big, -big, big, big, -big, big, big, -big, 5000, -1);
    e->end_paint();
    p.spacing = 20;
    p.size = 30;
    e->begin_paint();
    e->pen_first(-big, -big, -1, 0);
    e->pen_move(big, big, 5000, 1);
    e->pen_move(-big, big, 4096, 2);
    e->pen_up(0, 0, 0, 3);
    e->end_paint();
    EXPECT_FALSE(e->is_stroke_open());
}

// The blur reads the four neighbours of every covered pixel, so it reaches one
// pixel beyond the dab's square. Here the size curve lifts zero pressure to the
// full size while the segments' boxes follow the raw pressure, so every dab
// prepares just its own square: one whose last column is the last of tile 0,
// one whose first column is the first of tile 1. The paper beyond still holds
// another layer's paint in one picture and nothing in the other (its paper was
// released, as at a logout); the layers must come out byte for byte the same.
TEST_F(BrushPicTest, BlurBesideATileTheStrokeHasNotLoadedDependsOnlyOnTheLayers)
{
    for (double x : {53.9, 74.1}) {
        auto run = [&](bool release_paper) {
            make(128, 64, 0);
            c_layer* other = named("layer3");
            c_layer* target = named("layer4");
            e->set_active_layer(other);
            stroke(0, 0, 128, 64, 0, 0, 255, 255); // the paper of both tiles now holds opaque red
            e->set_active_layer(target);
            if (release_paper)
                pic->reset_paper();
            c_brush_param& p = e->active_tool()->param;
            p.size = 20;
            p.min_size = 0;
            p.opacity = 256;
            p.blur = 256;
            p.flags[bf_prs_size] = true;
            p.prs_curve[bc_size] = QStringLiteral("0 4096 4096 4096");
            e->set_color_rgb(20, 200, 40);
            e->begin_paint();
            e->paint_curve(x, 8, x, 8, x, 56, x, 56, 0, 0);
            e->end_paint();
            return std::make_pair(layer_pixels(target, 128, 64), layer_pixels(other, 128, 64));
        };
        const auto kept = run(false);
        const auto released = run(true);
        const int edge = x < 64 ? 63 : 64; // the covered column next to the other tile
        EXPECT_NE(kept.first[size_t(32 * 128 + edge)] >> 24, 0u) << x << ": the dabs reach the tile edge";
        EXPECT_EQ(kept.first, released.first) << x;
        EXPECT_EQ(kept.second, released.second) << x;
    }
}

// A stroke leaves 16-bit values in the paper that the 8-bit layer does not keep.
// The next stroke over the same tiles must start from the layer alone, whether
// the client released its paper between the two strokes (as at a logout) or not.
TEST_F(BrushPicTest, AStrokeOverAnEarlierOneStartsFromTheLayerWhateverThePaperKept)
{
    auto run = [&](bool release_paper) {
        make(128, 64, 0);
        c_brush_param& p = e->active_tool()->param;
        p.size = 30;
        p.opacity = 40; // soft dabs that pile up into values between two 8-bit steps
        e->set_color_rgb(200, 30, 60);
        e->begin_paint();
        e->paint_curve(10, 32, 10, 32, 118, 32, 118, 32, 4096, 4096);
        e->end_paint();
        if (release_paper)
            pic->reset_paper();
        e->set_color_rgb(20, 90, 220);
        e->begin_paint();
        e->paint_curve(10, 24, 10, 24, 118, 40, 118, 40, 4096, 4096);
        e->end_paint();
        return layer_pixels(pic->current_layer(), 128, 64);
    };
    const auto kept = run(false);
    const auto released = run(true);
    EXPECT_NE(kept[size_t(32 * 128 + 64)] >> 24, 0u); // both strokes cross the tile edge
    EXPECT_EQ(differing(kept, released), 0u);
}

// The colour pick-up of a selection stroke reads the current layer's pixel under
// the dab, in a tile the stroke never loads into the paper (it loads none). The
// paper there holds another layer's paint in one picture and nothing in the
// other (released, as at a logout); the picked-up colour, carried into the next
// stroke (supplement S 0), must come from the layer in both.
TEST_F(BrushPicTest, ColourPickUpOutsideTheStrokesTilesReadsTheLayer)
{
    auto run = [&](bool release_paper) {
        make(128, 64, 0);
        c_layer* other = named("layer3");
        c_layer* target = named("layer4");
        e->set_active_layer(target);
        stroke(48, 0, 16, 64, 200, 40, 10, 255); // the colour to pick up: blue
        e->set_active_layer(other);
        stroke(0, 0, 128, 64, 0, 0, 255, 255); // the paper of both tiles now holds opaque red
        e->set_active_layer(target);
        if (release_paper)
            pic->reset_paper();
        e->set_color_rgb(0, 255, 0);
        e->select_tool_kind(5);
        c_brush_param& s = e->active_tool()->param;
        s.size = 10;
        s.mix_mode = 1;
        s.mix = 0;
        s.mix_s = 256; // the stroke's first sample takes the colour under it
        e->begin_paint();
        e->paint_curve(56, 20, 56, 20, 56, 44, 56, 44, 4096, 4096);
        e->end_paint();
        e->deselect();
        e->select_tool_kind(2);
        c_brush_param& p = e->active_tool()->param;
        p.size = 10;
        p.opacity = 256;
        p.mix_mode = 0;
        p.supplement_s = 0; // the stroke paints with the colour picked up before
        e->begin_paint();
        e->paint_curve(10, 32, 10, 32, 30, 32, 30, 32, 4096, 4096);
        e->end_paint();
        return std::make_pair(layer_pixels(target, 128, 64), layer_pixels(other, 128, 64));
    };
    const auto kept = run(false);
    const auto released = run(true);
    const uint32_t picked = kept.first[size_t(32 * 128 + 20)];
    EXPECT_GT(picked & 0xFF, (picked >> 16) & 0xFF) << std::hex << picked; // the layer's blue
    EXPECT_EQ(differing(kept.first, released.first), 0u);
    EXPECT_EQ(differing(kept.second, released.second), 0u);
}
