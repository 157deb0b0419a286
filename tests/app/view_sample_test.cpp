// The fast sampling paths against the plain one: every byte of the destination,
// inside the rectangle and around it, over a table of zooms, angles, mirrorings,
// tint, clipping and picture edges, on random pictures and masks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "app/view/pic_view.h"
#include "app/view/view_sample.h"
#include "base/bitmap.h"
#include "base/dib24.h"
#include "picture/selection_mask.h"

namespace {

struct random_scene {
    zk::c_dib24 src;
    std::unique_ptr<view_bitmap_mask> mask;
    std::mt19937 rng;

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    // A W x H picture's display image, and a mask of (W + 2) x (H + 2) cells, or
    // smaller (cells past it count as unselected), with selected blocks, soft
    // edges and a few stray values.
    random_scene(uint32_t seed, int pic_w, int pic_h, int mask_short) : rng(seed)
    {
        src.create(pic_w + 3, pic_h + 3);
        for (int y = 0; y < src.height(); ++y)
            for (int x = 0; x < src.width(); ++x) {
                uint8_t* p = src.pixel(x, y);
                // Flat stretches as well as noise, so uniform blocks occur.
                const bool flat = ((x / 5) + (y / 3)) % 3 == 0;
                for (int c = 0; c < 3; ++c)
                    p[c] = flat ? uint8_t(255 * (c & 1)) : uint8_t(pick(0, 255));
            }
        mask = std::make_unique<view_bitmap_mask>(pic_w + 2 - mask_short, pic_h + 2 - mask_short);
        for (int i = 0; i < 4; ++i) {
            const int bw = pick(1, mask->width), bh = pick(1, mask->height);
            mask->cells.fill_rect(pick(-2, mask->width - 1), pick(-2, mask->height - 1), bw, bh, i == 3 ? 0 : 255);
        }
        for (int i = 0; i < mask->width * mask->height / 20; ++i)
            *mask->cells.pixel(pick(0, mask->width - 1), pick(0, mask->height - 1)) = uint8_t(pick(0, 255));
    }
};

struct sampler_case {
    double zoom;
    double degrees;
};

} // namespace

TEST(ViewSample, FastPathsMatchThePlainOne)
{
    const sampler_case cases[] = {
        {1, 0},       {1, 90},   {1, 180},     {1, 270},     {1, 30},   {0.5, 0},   {0.5, 30},
        {4, 0},       {4, 30},   {2, 0},       {2, 180},     {8, 0},    {16, 45},   {0.0625, 0},
        {0.0625, 10}, {0.25, 0}, {1.0 / 3, 0}, {0.75, 0},    {1.5, 0},  {1.5, 300}, {3, 0},
        {1.2, 0},     {1.19, 0}, {0.3, 91},    {2.5, 359.5}, {1, 0.01}, {0.999, 0}, {7.3, 200},
    };
    uint32_t seed = 1;
    for (const sampler_case& k : cases)
        for (int variant = 0; variant < 16; ++variant) {
            SCOPED_TRACE(testing::Message() << "zoom " << k.zoom << " angle " << k.degrees << " variant " << variant);
            ++seed;
            random_scene scene(seed, 20 + int(seed % 37), 9 + int(seed % 23), variant % 3 == 0 ? 3 : 0);
            int table[256];
            c_pic_view::make_interp(table, k.zoom);
            if (variant == 15)
                for (int& t : table)
                    t = scene.pick(-10, 270); // out-of-range entries are clamped
            const int dw = 37 + int(seed % 29), dh = 19 + int(seed % 17);
            zk::c_dib24 fast, plain;
            ASSERT_TRUE(fast.create(dw, dh));
            ASSERT_TRUE(plain.create(dw, dh));
            for (int y = 0; y < dh; ++y)
                for (int x = 0; x < dw; ++x)
                    for (int c = 0; c < 3; ++c)
                        fast.pixel(x, y)[c] = plain.pixel(x, y)[c] = uint8_t(scene.pick(0, 255));

            view_sample_args a;
            a.src = &scene.src;
            a.mask = scene.mask.get();
            a.interp = table;
            a.zoom = k.zoom;
            a.angle = k.degrees * M_PI / 180.0;
            a.flip_h = variant & 1;
            a.flip_v = variant & 2;
            a.tint = variant & 4;
            // Rectangles clipped on any side, or inside; picture points anywhere
            // near the picture, on whole and half pixels as well as in between.
            a.ix = scene.pick(-9, dw / 2);
            a.iy = scene.pick(-9, dh / 2);
            a.w = scene.pick(1, dw + 12);
            a.h = scene.pick(1, dh + 12);
            const double reach = 0.7 * std::max(dw, dh) / k.zoom;
            a.px = std::uniform_real_distribution<double>(-reach, scene.src.width())(scene.rng);
            a.py = std::uniform_real_distribution<double>(-reach, scene.src.height())(scene.rng);
            if (variant % 2 == 0) {
                a.px = std::round(a.px * 2) / 2;
                a.py = std::round(a.py * 2) / 2;
            }
            a.dst = &fast;
            sample_display_image(a);
            a.dst = &plain;
            sample_display_image_plain(a);
            for (int y = 0; y < dh; ++y)
                for (int x = 0; x < dw; ++x)
                    ASSERT_EQ(0, memcmp(fast.pixel(x, y), plain.pixel(x, y), 3))
                        << x << "," << y << " rect " << a.ix << "," << a.iy << " " << a.w << "x" << a.h << " p " << a.px
                        << "," << a.py << " src " << scene.src.width() << "x" << scene.src.height() << " dst " << dw
                        << "x" << dh << " fast " << int(fast.pixel(x, y)[0]) << " plain " << int(plain.pixel(x, y)[0]);
        }
}

TEST(ViewSample, WholeWindowOverAPictureAtTheBenchmarkPlaces)
{
    // The window-sized case the views meet most: the picture fills the window, so
    // every row runs through the fast kernel from end to end.
    random_scene scene(99, 300, 200, 0);
    for (const sampler_case k : {sampler_case{0.5, 0}, {1, 0}, {4, 0}, {0.5, 30}, {1, 30}, {4, 30}})
        for (int tint = 0; tint < 2; ++tint) {
            SCOPED_TRACE(testing::Message() << "zoom " << k.zoom << " angle " << k.degrees << " tint " << tint);
            int table[256];
            c_pic_view::make_interp(table, k.zoom);
            zk::c_dib24 fast, plain;
            ASSERT_TRUE(fast.create(160, 90));
            ASSERT_TRUE(plain.create(160, 90));
            view_sample_args a;
            a.src = &scene.src, a.mask = scene.mask.get(), a.interp = table;
            a.zoom = k.zoom, a.angle = k.degrees * M_PI / 180.0, a.tint = tint != 0;
            const double hx = 80 / k.zoom, hy = 45 / k.zoom;
            a.px = 150 - (hx * std::cos(a.angle) - hy * std::sin(a.angle));
            a.py = 100 - (hx * std::sin(a.angle) + hy * std::cos(a.angle));
            a.w = 160, a.h = 90;
            a.dst = &fast;
            sample_display_image(a);
            a.dst = &plain;
            sample_display_image_plain(a);
            for (int y = 0; y < 90; ++y)
                ASSERT_EQ(0, memcmp(fast.pixel(0, y), plain.pixel(0, y), 160 * 3)) << "row " << y;
        }
}

TEST(ViewSample, ATiledMaskReadsAsTheSameCellsHeldInOneBitmap)
{
    // A picture's mask held by tiles (uniform ones, never-made ones, partial ones,
    // and a selection crossing tile edges) is read tile by tile; every pixel must
    // be what the plain per-cell reading and the same cells in one bitmap give.
    const int tiles_x = 4, tiles_y = 3;
    c_selection_mask sel(tiles_x, tiles_y);
    const int pw = sel.width(), ph = sel.height();
    std::mt19937 rng(7);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Top band: whole tiles selected (held as one value), beside one never made
    // (unselected) and two selected ones.
    sel.fill_rect(0, 0, tile_size, tile_size, 255);
    sel.fill_rect(2 * tile_size, 0, 2 * tile_size, tile_size, 255);
    // Middle band: a selection across tile edges, with a hole.
    sel.fill_rect(100, tile_size + 6, 150, 50, 255);
    sel.fill_rect(140, tile_size + 20, 20, 20, 0);
    for (int i = 0; i < 300; ++i) { // bottom band: stray values, some on tile edges
        const int x = i % 4 == 0 ? tile_size * pick(1, tiles_x - 1) - pick(0, 1) : pick(0, pw - 1);
        *sel.writable_row(x, pick(2 * tile_size, ph - 1)) = uint8_t(pick(0, 255));
    }
    uint8_t v = 0;
    ASSERT_TRUE(sel.tile_uniform(0, 0, &v) && v == 255 && sel.tile_uniform(1, 0, &v) && v == 0);
    const view_selection_mask tiled(sel);
    view_bitmap_mask flat(pw + 2, ph + 2);
    for (int y = 0; y < flat.height; ++y)
        for (int x = 0; x < flat.width; ++x)
            *flat.cells.pixel(x, y) = tiled.at(x, y);

    random_scene scene(5, pw, ph, 0);
    const int dw = 200, dh = 150;
    for (const sampler_case k :
         {sampler_case{1, 30}, {1, 0}, {0.5, 0}, {0.5, 200}, {2.3, 77}, {4, 0}, {4, 0.3}, {1, 90}})
        for (int flip = 0; flip < 2; ++flip) {
            SCOPED_TRACE(testing::Message() << "zoom " << k.zoom << " angle " << k.degrees << " flip " << flip);
            int table[256];
            c_pic_view::make_interp(table, k.zoom);
            view_sample_args a;
            a.src = &scene.src, a.interp = table, a.tint = true;
            a.zoom = k.zoom, a.angle = k.degrees * M_PI / 180.0, a.flip_h = flip != 0;
            // The window's middle on the picture's middle, part of it past the picture.
            const double hx = dw / 2.0 / k.zoom, hy = dh / 2.0 / k.zoom;
            a.px = pw / 2.0 - (hx * std::cos(a.angle) - hy * std::sin(a.angle));
            a.py = ph / 2.0 - (hx * std::sin(a.angle) + hy * std::cos(a.angle));
            a.w = dw, a.h = dh;
            zk::c_dib24 got[4];
            for (int i = 0; i < 4; ++i) {
                ASSERT_TRUE(got[i].create(dw, dh));
                got[i].fill(1, 2, 3);
                a.dst = &got[i];
                a.mask = i % 2 ? static_cast<const view_mask*>(&flat) : &tiled;
                if (i < 2) {
                    sample_display_image(a);
                    draw_selection_outline(a);
                } else {
                    sample_display_image_plain(a);
                    draw_selection_outline(a);
                }
            }
            for (int i = 1; i < 4; ++i)
                for (int y = 0; y < dh; ++y)
                    ASSERT_EQ(0, memcmp(got[0].pixel(0, y), got[i].pixel(0, y), size_t(dw) * 3))
                        << "reading " << i << " row " << y;
        }
}
