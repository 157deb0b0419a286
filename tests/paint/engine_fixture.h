// A picture with its paint engine on a back end of its own, and helpers that
// stand in for the brush engine: they prepare a rectangle and write the paper.
#pragma once

#include "paint/paint_engine.h"
#include "paint/pic_link.h"
#include "picture/backend.h"
#include "picture/pic.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class EngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { install_paint_engine(); }

    void make(int w, int h, int preset)
    {
        pic.reset();
        pic = std::make_unique<c_pic>(&paint, 0, w, h, false);
        pic->setup_layer_preset(preset);
        e = pic->paint_engine();
        ASSERT_NE(e, nullptr);
        pic->rebuild_layer_tree(); // as the first display update does
        pic->refresh_display();
    }

    // Opens a stroke (when none is open), paints the rectangle with one colour
    // the way the brush engine does, and closes it.
    void stroke(int x, int y, int w, int h, uint8_t b, uint8_t g, uint8_t r, uint8_t a)
    {
        e->begin_paint();
        paint_rect(x, y, w, h, b, g, r, a);
        e->end_paint();
    }

    void paint_rect(int x, int y, int w, int h, uint8_t b, uint8_t g, uint8_t r, uint8_t a)
    {
        e->prepare_rect(x, y, w, h);
        for (int yy = std::max(y, 0); yy < std::min(y + h, pic->height()); ++yy)
            for (int xx = std::max(x, 0); xx < std::min(x + w, pic->width()); ++xx) {
                uint16_t* p = e->paper_pixel(xx, yy);
                p[0] = uint16_t(b << 8), p[1] = uint16_t(g << 8), p[2] = uint16_t(r << 8), p[3] = uint16_t(a << 8);
            }
    }

    // Pixel of a layer as B, G, R, A (0, 0, 0, 0 where the tile holds no data).
    static uint32_t pixel(c_layer* l, int x, int y)
    {
        c_tile* t = l->get_tile(x / 64, y / 64);
        if (!t || !t->has_data())
            return 0;
        const uint8_t* p = t->data() + ((y % 64) * 64 + x % 64) * 4;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }

    static uint32_t bgra(uint8_t b, uint8_t g, uint8_t r, uint8_t a)
    {
        return uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16 | uint32_t(a) << 24;
    }

    std::string names() const
    {
        std::string s;
        for (int i = 0; i < pic->layer_count(); ++i)
            s += (i ? "," : "") + pic->layer(i)->name();
        return s;
    }

    c_layer* named(const std::string& n) const { return pic->find_layer(n); }

    c_paint paint;
    std::unique_ptr<c_pic> pic;
    c_paint_engine* e = nullptr;
};
