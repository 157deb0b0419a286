#pragma once
// The renderer of one picture view. It keeps two 24-bit buffers of the client
// size: the picture buffer, into which screen tiles are sampled from the
// picture's display image (with the selection tint or outline), and the screen
// buffer, a copy of it with the view's overlay path (the brush outline) drawn on
// top, from which the window is presented. Moving the brush outline therefore
// costs two small tile copies, never a new sampling.
//
// update_changed compares each visible picture tile's rendered version with the
// version the view last took over and marks the screen tiles a changed picture
// tile covers. That examination runs row by row against a deadline on the
// millisecond clock and resumes at the next row on the next call; the sampling of
// the wanted tiles and the copy to the window happen at the end of every call.
//
// Without buffers (no window yet, no picture, or a failed allocation) nothing is
// drawn into or copied from them. The window is presented by copying the screen
// buffer into the control's back buffer, in device pixels. Only the renderer
// writes that buffer, so the end of update_changed copies just the tiles composed
// since the last such copy (a window paint copies everything): the window shows
// the whole client area up to date, at the cost of the changed part only.
#include <QRect>
#include <cstdint>
#include <memory>

#include "base/dib24.h"

class c_pic;
class c_pic_view;
namespace zk {
class NCanvas;
}

class c_renderer {
public:
    static constexpr int level = 3;

    explicit c_renderer(c_pic_view* view);
    virtual ~c_renderer();
    c_renderer(const c_renderer&) = delete;
    c_renderer& operator=(const c_renderer&) = delete;

    virtual void resize();
    virtual void view_resized() { resize(); }
    virtual void paint(zk::NCanvas& canvas);
    virtual void blit(zk::NCanvas& canvas, int x, int y, int w, int h);
    virtual void blit_all(zk::NCanvas& canvas);
    virtual int render_method(int) { return 2; }
    virtual void render_rect(double x, double y, int w, int h);
    virtual void render_level_rect(double x, double y, int w, int h, int level);
    virtual void render_tile(int tx, int ty, int level);
    virtual void update_rect(int x, int y, int w, int h, uint32_t deadline);
    virtual void update_changed(zk::NCanvas& canvas, int mode, uint32_t deadline, bool* done);
    virtual void scroll(double dx, double dy);

    void update_rect_and_blit(zk::NCanvas& canvas, int x, int y, int w, int h, uint32_t deadline);
    void update_all_and_blit(zk::NCanvas& canvas, uint32_t deadline);
    void render_band(zk::NCanvas& canvas, double x, double y, int w, int h, int phase);

    int width = 0, height = 0;
    std::unique_ptr<zk::c_dib24> pic_buf;
    std::unique_ptr<zk::c_dib24> screen_buf;
    int resume_row = 0;
    c_pic_view* view;
    // The picture and its tiles in view at the last update_changed: when they
    // change, the tiles that wait for display memory are tried again.
    const c_pic* tiles_of = nullptr;
    int tiles_seen[4] = {0, 0, 0, 0};

private:
    void fill_window(zk::NCanvas& canvas, uint8_t grey);
    // update_rect over the client area, then the copy of what changed since.
    void update_all_and_blit_changed(zk::NCanvas& canvas);

    QRect m_changed; // tiles composed into the screen buffer and not yet copied
    void draw_overlay();
};
