#pragma once
// The picture view: shows one picture (not owned; none allowed) in a framework
// control, through a view transform (centre, angle, zoom, two mirror flags) that
// maps client pixels to picture coordinates and back. The client area is cut into
// 64 x 64 screen tiles, each with a stamp of the level it was sampled at and the
// level last copied to the screen buffer; the view's renderer samples the wanted
// tiles and presents them.
//
// The view works in device pixels (zk::TControl::SetDevicePixels): its client
// size, the positions the mouse operations get and its buffers count the screen's
// pixels, so zoom 1 puts one picture pixel on one pixel of a high-density screen.
//
// Redrawing happens on the GUI thread in three ways: right after a painting step
// when the picture tells its observers (100 ms budget), in time-sliced steps from
// the main window's tick (step_redraw), and band by band for the selection
// outline's animation (redraw_band).
//
// The view learns of tool changes as a c_app_ui: switching to or from a selection
// tool redraws everything (a selection tool shows the selection as a red tint
// instead of the moving outline).
//
// The transform never holds a non-finite value: the setters refuse NaN and
// infinite zooms, angles and centres. Destroying a view clears the application
// model's current view when it is this one and every navigator aimed at it.
#include <cstdint>
#include <memory>

#include "app/app_ui.h"
#include "base/types.h"
#include "framework/canvas.h"
#include "framework/control.h"
#include "picture/layer.h"
#include "picture/pic_ui.h"

class c_pic;
class c_path;
class c_sub_path;
class c_renderer;

struct view_transform {
    double cx = 0, cy = 0;
    double angle = 0;
    double zoom = 1.0;
    bool flip_h = false, flip_v = false;
    int width = 0, height = 0;
    double sin_a = 0, cos_a = 1;
    double sin_neg = 0, cos_neg = 1;

    static constexpr double min_zoom = 0.0625;
    static constexpr double max_zoom = 16.0;

    // Clamps the zoom to 1/16..16; stores nothing when all four equal the stored
    // values; otherwise stores them and normalises the angle. False when nothing
    // was stored (also for non-finite values).
    bool set(double cx, double cy, double zoom, double angle);
    // Stores and normalises the angle (no equality test); non-finite is refused.
    void set_angle(double a);
    // The angle in [0, 2 pi): far-out values become 0, and values within half a
    // degree of 0 or 2 pi become 0.
    static double normalize_angle(double a);
};

// What the view last took over of one picture tile.
struct c_view_pic_tile {
    uint32_t shown_version = 0;
};
class c_view_pic_tiles : public t_tiles_info<c_view_pic_tile> {
public:
    using t_tiles_info::t_tiles_info;
};
struct c_view_pic_data {
    c_view_pic_data(int tiles_x, int tiles_y) : tiles(tiles_x, tiles_y) {}
    c_view_pic_tiles tiles;
};

// One screen tile's levels; 0 in both means wanted again.
struct view_tile_stamp {
    int rendered = 0;
    int composed = 0;
};

class c_pic_view : public zk::NControl, public c_app_ui {
public:
    static constexpr int tile_size = 64;
    static constexpr int band_height = 100;

    explicit c_pic_view(c_pic* p);
    ~c_pic_view() override;

    // --- picture
    void set_picture(c_pic* p);

    // --- coordinates
    point2d view_to_pic(double x, double y);
    point2d pic_to_view(double x, double y) const;
    // The picture point at which the renderer samples client pixel (ix, iy): its
    // view_to_pic, except at zoom 1 on an upright view (any mirroring), where the
    // sampling grid lies on the picture's pixels: the point moves by less than a
    // pixel to the half pixel that makes each client pixel show exactly the one
    // picture pixel the pointer's mapping gives there (no blend of neighbours, at
    // any centre and window size). Only what the view shows follows the grid; the
    // mappings the tools use, and so what is painted and sent, stay as they are.
    point2d sample_point(int ix, int iy);
    double to_view_length(double d) const { return d * transform.zoom; }
    double to_pic_length(double d) const { return d / transform.zoom; }
    // The pointer in client coordinates: the last position a mouse event on this
    // view carried, or the global pointer mapped to the view before any event.
    point2d pointer_pos() const;
    // Records the position of a mouse or tablet event (client coordinates).
    void note_pointer(double x, double y);

    double zoom() const { return transform.zoom; }
    double angle() const { return transform.angle; }
    bool flip_h() const { return transform.flip_h; }
    bool flip_v() const { return transform.flip_v; }
    double center_x() const { return transform.cx; }
    double center_y() const { return transform.cy; }
    int client_width() const { return transform.width; }
    int client_height() const { return transform.height; }

    // --- view changes
    void set_view(double cx, double cy, double zoom, double angle);
    void fit();
    void fit_upright();
    void set_zoom(double z);
    void zoom_at(double z, double x, double y);
    void set_angle(double a);
    void set_flip_h(bool b);
    void set_flip_v(bool b);
    void scroll_by(double dx, double dy);
    void pan_by(double dx, double dy);
    bool is_fitted() const;
    bool is_fitted_upright() const;
    // The zoom fit() would set.
    double fit_zoom() const;

    // --- redraw
    void invalidate_all();
    void mark_tiles(int x, int y, int w, int h);
    virtual void on_view_changed() {}
    virtual void step_redraw(uint32_t deadline, bool* done);
    void redraw_changed();
    void on_pic_redrawn();
    // The selection's tint and outline are drawn again over the whole client area.
    void on_selection_changed();
    void redraw_rect(int x, int y, int w, int h);
    void redraw_band(int phase);
    void set_overlay_path(c_sub_path* s);
    void clear_overlay_path();
    c_path* overlay() const { return overlay_path; }

    void DoPaint(zk::NCanvas& canvas) override;
    void OnResize(int width, int height) override;
    void on_tool_changed(int id) override;

    // --- tiles
    int tile_cols() const { return m_tile_cols; }
    int tile_rows() const { return m_tile_rows; }
    // none outside the grid
    view_tile_stamp* stamp(int tx, int ty);
    c_view_pic_data* pic_data() const { return view_data.get(); }
    c_renderer* get_renderer() const { return renderer; }
    const int* interp_table() const { return interp; }
    // The interpolation table for a zoom (see rebuild_interp).
    static void make_interp(int* table, double zoom);

    // Fields read and written by the renderer, the tools and the navigator.
    c_pic* pic = nullptr;
    int tool = 0;
    view_transform transform;
    bool hand_dragging = false;
    int ants_phase = 0;
    int band_row = 0;
    bool drawing = false;
    bool view_dragging = false;

protected:
    // The tiles a client rectangle covers, clamped to the grid; false when none.
    bool tile_range(int x, int y, int w, int h, int& c0, int& r0, int& c1, int& r1) const;

private:
    class c_pic_ui2 : public c_pic_ui {
    public:
        explicit c_pic_ui2(c_pic_view* v) : view(v) {}
        void on_pic_redrawn() override { view->on_pic_redrawn(); }
        void on_selection_changed() override { view->on_selection_changed(); }
        c_pic_view* view;
    };

    void rebuild_interp() { make_interp(interp, transform.zoom); }
    void after_view_change(bool rebuild);
    // Centre of the picture as set_picture and fit place it.
    void pic_center(double& x, double& y) const;

    c_pic_ui2 pic_ui{this};
    int interp[256] = {};
    int m_tile_cols = 0;
    int m_tile_rows = 0;
    c_renderer* renderer = nullptr;
    c_path* overlay_path = nullptr;
    std::unique_ptr<c_view_pic_data> view_data;
    std::unique_ptr<view_tile_stamp[]> tile_stamps;
    bool m_has_pointer = false;
    double m_pointer_x = 0, m_pointer_y = 0;
};

// The bounding box (width, height) of a w x h rectangle turned by angle a.
void turned_box(double w, double h, double a, double& bw, double& bh);
