// Layer thumbnails: geometry, sampling and time slicing on an injected clock.
#include <gtest/gtest.h>

#include "picture_test_util.h"
#include "platform/clock.h"

namespace {

struct thumb_ui : c_pic_ui {
    int changed = 0;
    void on_layer_thumbnail_changed(c_layer*) override { ++changed; }
};

// A clock that advances by `step` on every reading.
struct fake_clock {
    uint32_t now = 1000;
    uint32_t step = 0;
    fake_clock()
    {
        zk::set_clock_for_test([this] {
            const uint32_t t = now;
            now += step;
            return t;
        });
    }
    ~fake_clock() { zk::set_clock_for_test(nullptr); }
};

rgb thumb_at(c_layer* l, int x, int y)
{
    const uint8_t* p = l->data()->thumb->pixel(x, y);
    return {p[2], p[1], p[0]};
}

} // namespace

TEST(Thumbnail, ScaleTable)
{
    struct scale_case {
        int tx, ty, n;
    };
    for (const scale_case& c :
         {scale_case{13, 10, 9}, {1, 1, 32}, {94, 94, 1}, {2, 200, 32}, {81, 90, 1}, {80, 80, 2}, {3, 3, 27}})
        EXPECT_EQ(thumbnail_scale(c.tx, c.ty), c.n) << c.tx << "x" << c.ty;

    c_paint paint;
    c_pic pic(&paint, 0, 800, 600, false);
    c_layer* l = pic.add_named_layer(0, "a", 0);
    l->make_thumbnail();
    EXPECT_EQ(l->data()->thumb_scale, 9);
    EXPECT_EQ(l->data()->thumb->width(), 117);
    EXPECT_EQ(l->data()->thumb->height(), 90);
}

TEST(Thumbnail, SamplesOverWhite)
{
    c_paint paint;
    c_pic pic(&paint, 0, 64, 64, false); // n = 32, f = 2
    c_layer* l = pic.add_named_layer(0, "a", 0);
    c_tile* t = l->get_tile(0, 0);
    t->alloc();
    t->clear(); // transparent
    tile_ref r(t);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            uint8_t* p = r.pixel(x, y);
            p[0] = p[1] = p[2] = p[3] = 255; // opaque white cell at (0, 0)
        }
    r.pixel(2, 0)[3] = 255; // one opaque black pixel of the next cell, three transparent
    uint8_t out[3];
    thumbnail_sample(out, t, 0, 0, 2, 2);
    EXPECT_EQ(out[0], 254); // (255 * 255) >> 8
    thumbnail_sample(out, t, 1, 0, 2, 2);
    EXPECT_EQ(out[0], (0 + 255 * 3) / 4);
    thumbnail_sample(out, t, 1, 0, 2, 1); // level 1: the cell's first pixel only
    EXPECT_EQ(out[0], 0);
    thumbnail_sample(out, t, 5, 5, 2, 2);
    EXPECT_EQ(out[1], 255);
}

TEST(Thumbnail, TimeSlicedUpdateResamplesOnlyChangedTiles)
{
    fake_clock clock;
    c_paint paint;
    c_pic pic(&paint, 0, 256, 192, false); // 4 x 3 tiles, n = 27
    c_layer* a = pic.add_named_layer(0, "a", 0);
    c_layer* b = pic.add_named_layer(1, "b", 0);
    thumb_ui ui;
    pic.add_observer(&ui);
    paint_tile(pic, a, 1, 1, {0, 0, 255, 255});

    // A deadline already passed: nothing is touched.
    bool done = true;
    pic.update_layer_thumbnails(clock.now - 1, &done, 2);
    EXPECT_FALSE(done);
    EXPECT_EQ(a->data()->thumb, nullptr);

    // A clock that moves 1 ms per reading and a deadline 2 ms away: the first layer
    // gets one tile row per reading until the deadline.
    clock.step = 1;
    done = true;
    pic.update_layer_thumbnails(clock.now + 2, &done, 2);
    EXPECT_FALSE(done);
    EXPECT_EQ(ui.changed, 0);
    EXPECT_EQ(a->tile_info(0, 0)->thumb_level, 2u);
    EXPECT_EQ(a->tile_info(0, 2)->thumb_level, 0u);
    EXPECT_EQ(b->data()->thumb, nullptr);

    // Enough time: everything completes, each layer notifies once.
    clock.step = 0;
    done = true;
    pic.update_layer_thumbnails(clock.now + 100, &done, 2);
    EXPECT_TRUE(done);
    EXPECT_EQ(ui.changed, 2);
    EXPECT_EQ(thumb_at(a, 27 + 5, 27 + 5), (rgb{254, 0, 0}));
    EXPECT_EQ(thumb_at(a, 5, 5), (rgb{255, 255, 255})); // a tile never painted

    // Nothing changed: nothing to do, no notification.
    pic.update_layer_thumbnails(clock.now + 100, &done, 2);
    EXPECT_EQ(ui.changed, 2);

    // One tile repainted: only that layer's tile is sampled again, one notification.
    const uint32_t untouched = a->tile_info(3, 2)->thumb_level;
    paint_tile(pic, a, 3, 2, {255, 0, 0, 255});
    EXPECT_EQ(a->tile_info(3, 2)->thumb_level, 0u);
    EXPECT_EQ(a->tile_info(0, 0)->thumb_level, untouched);
    pic.update_layer_thumbnails(clock.now + 100, &done, 2);
    EXPECT_EQ(ui.changed, 3);
    EXPECT_EQ(thumb_at(a, 3 * 27 + 1, 2 * 27 + 1), (rgb{0, 0, 254}));
}
