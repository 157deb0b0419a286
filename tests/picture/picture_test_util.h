#pragma once
// Small helpers of the picture tests: painting solid tiles, reading the display.
#include <cstdint>
#include <cstring>

#include "picture/backend.h"
#include "picture/pic.h"
#include "picture/shared_image.h"

struct bgra {
    uint8_t b, g, r, a;
};

// Fills the whole main tile (tx, ty) of the layer with one pixel value and marks it.
inline void paint_tile(c_pic& pic, c_layer* layer, int tx, int ty, bgra px)
{
    c_tile* t = layer->get_tile(tx, ty);
    t->alloc();
    for (int i = 0; i < tile_pixels; ++i)
        std::memcpy(t->data() + 4 * i, &px, 4);
    pic.layer_tile_changed(layer, tx, ty);
}

// Fills the rectangle [x0, x1) x [y0, y1) of tile (tx, ty) (tile-local pixels).
inline void paint_rect(c_pic& pic, c_layer* layer, int tx, int ty, int x0, int y0, int x1, int y1, bgra px)
{
    c_tile* t = layer->get_tile(tx, ty);
    if (!t->has_data()) {
        t->alloc();
        t->clear();
    }
    tile_ref r(t);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            std::memcpy(r.pixel(x, y), &px, 4);
    pic.layer_tile_changed(layer, tx, ty);
}

struct rgb {
    int r, g, b;
    bool operator==(const rgb&) const = default;
};

inline rgb display_at(c_pic& pic, int dx, int dy) // display-image coordinates
{
    const uint8_t* p = pic.image()->dib()->pixel(dx, dy);
    return {p[2], p[1], p[0]};
}

// Renders every display tile whatever its marks.
inline void render_all(c_pic& pic)
{
    pic.rebuild_layer_tree();
    for (int ty = 0; ty < pic.tiles_y(); ++ty)
        for (int tx = 0; tx < pic.tiles_x(); ++tx)
            pic.render_display_tile(tx, ty);
}

// A shared image of the chat client, reduced to what the picture reads.
class fake_shared_image : public c_shared_image {
public:
    c_pic* own = nullptr;
    zk::ptrvector<c_pic> pics;
    c_pic* own_pic() const override { return own; }
    const zk::ptrvector<c_pic>& pic_list() const override { return pics; }
};

// Plain opaque blend of one channel, for expected values.
inline int expect_over(int a, int b, int alpha) { return (a * alpha + b * (255 - alpha)) / 255; }
