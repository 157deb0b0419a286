// A small stand-in for the paint engine and picture, for the brush engine tests
// and benchmark: a paper of the tile grid with its one-pixel margin, a selection
// mask and a paper-alpha plane, all plain buffers (or, tiled, the paper and
// its alpha plane kept per tile as the paint engine keeps them).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "paint/brush_engine.h"
#include "paint/paper.h"

// Implements c_brush_host over plain buffers so brush engine calls can run without a picture. The
// public fields let a test pick the tool kind, colours and flags, and read how often prepare_rect
// and refresh_display were called.
class test_brush_host : public c_brush_host {
public:
    // The paper rounds the picture up to whole 64-pixel tiles, so a 100×30 picture gives a 128×64
    // paper. In tiled mode the flat buffers are still allocated, but paper pixels come from
    // tiled_.
    test_brush_host(int w, int h, bool tiled = false) : w_(w), h_(h), pw_((w + 63) / 64 * 64), ph_((h + 63) / 64 * 64)
    {
        if (tiled) {
            tiled_ = std::make_unique<c_paper_image>(1, pw_, ph_);
            tiled_alpha_ = std::make_unique<c_paper_image>(3, pw_, ph_);
        }
        // Each row holds pw_ + 2 pixels (a one-pixel margin on each side) of four 16-bit channels,
        // so a 128-wide paper has a stride of 520.
        stride_ = (pw_ + 2) * 4;
        paper_.assign(size_t(stride_) * size_t(ph_ + 2), 0);
        for (size_t i = 0; i < paper_.size(); i += 4) {
            paper_[i] = paper_[i + 1] = paper_[i + 2] = 65535; // transparent white
        }
        mask_.assign(size_t(pw_) * size_t(ph_), 0);
        alpha_.assign(size_t(pw_) * size_t(ph_), 0);
        param.opacity = 256;
    }

    int pic_width() const override { return w_; }
    int pic_height() const override { return h_; }
    int paper_width() const override { return pw_; }
    int paper_height() const override { return ph_; }
    bool prepare_rect(int, int, int, int) override
    {
        ++prepared;
        return true;
    }
    uint16_t* paper_pixel(int x, int y) override
    {
        if (tiled_)
            return tiled_->pixel(x, y);
        // Valid coordinates run from -1 to the paper size inclusive, which covers the margin.
        // Adding one maps (-1, -1) to the first pixel of the buffer. The tiled path skips this
        // check and leaves bounds to c_paper_image.
        if (x < -1 || y < -1 || x > pw_ || y > ph_)
            return nullptr;
        return paper_.data() + size_t(y + 1) * stride_ + size_t(x + 1) * 4;
    }
    int paper_stride() const override { return tiled_ ? int(tiled_->stride16) : stride_; }
    uint8_t* mask_pixel(int x, int y) override
    {
        // The mask and the alpha plane have no margin, so only 0 to pw_-1 and 0 to ph_-1 are
        // valid.
        if (x < 0 || y < 0 || x >= pw_ || y >= ph_)
            return nullptr;
        return mask_.data() + size_t(y) * pw_ + x;
    }
    // The row pointer is just the pixel pointer, because the mask is one flat buffer with rows of
    // pw_ bytes.
    const uint8_t* mask_row(int x, int y) override { return mask_pixel(x, y); }
    uint16_t* paper_alpha_pixel(int x, int y) override
    {
        if (x < 0 || y < 0 || x >= pw_ || y >= ph_)
            return nullptr;
        if (tiled_alpha_)
            return tiled_alpha_->pixel(x, y);
        return alpha_.data() + size_t(y) * pw_ + x;
    }
    // Kinds 5 and 6 count as selection tools. When painting is false, both answers are false.
    bool is_painting_layer() const override { return painting && kind != 5 && kind != 6; }
    bool is_painting_selection() const override { return painting && (kind == 5 || kind == 6); }
    int active_tool_kind() const override { return kind; }
    const c_brush_param& active_tool_param() const override { return param; }
    rgb24 fore_color() const override { return fore; }
    rgb24 back_color() const override { return back; }
    bool transparent_color() const override { return transparent; }
    int selection_flag() const override { return sel_flag; }
    void set_selection_flag(int f) override { sel_flag = f; }
    void refresh_display() override { ++refreshes; }
    c_brush_mgr* brush_mgr() override { return mgr; }

    // FNV-1a over the paper row by row, margin included.
    uint64_t paper_hash()
    {
        // Reads through paper_pixel, so in tiled mode the tiled image is hashed. Each channel is
        // fed low byte first, then high byte.
        uint64_t h = 1469598103934665603ull;
        for (int y = -1; y <= ph_; ++y)
            for (int x = -1; x <= pw_; ++x) {
                const uint16_t* p = paper_pixel(x, y);
                for (int c = 0; c < 4; ++c) {
                    h = (h ^ (p[c] & 0xFF)) * 1099511628211ull;
                    h = (h ^ (p[c] >> 8)) * 1099511628211ull;
                }
            }
        return h;
    }
    // Only the flat buffer is returned, and in tiled mode nothing written through paper_pixel
    // lands in it.
    const std::vector<uint16_t>& paper() const { return paper_; }
    // Reads channel 3 of the paper pixel, not the separate paper-alpha plane.
    uint16_t alpha_at(int x, int y) { return paper_pixel(x, y)[3]; }

    c_brush_param param;
    // Kind 2 is neither 5 nor 6, so by default the host reports layer painting.
    int kind = 2;
    bool painting = true;
    rgb24 fore{10, 20, 200};
    rgb24 back{255, 255, 255};
    bool transparent = false;
    int sel_flag = 0;
    int refreshes = 0;
    int prepared = 0;
    c_brush_mgr* mgr = nullptr;

private:
    int w_, h_, pw_, ph_;
    int stride_ = 0;
    std::vector<uint16_t> paper_;
    std::unique_ptr<c_paper_image> tiled_;
    std::unique_ptr<c_paper_image> tiled_alpha_;
    std::vector<uint8_t> mask_;
    std::vector<uint16_t> alpha_;
};
