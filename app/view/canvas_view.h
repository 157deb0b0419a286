#pragma once
// The canvas view: the picture view on which the user paints. At every left press
// it asks the application model for the tool in effect and hands the press, the
// drag and the release to that canvas tool (chosen once per press); the right
// button picks the colour under the pointer (not with Shift); every mouse move
// redraws the brush outline. It owns the tablet reader its strokes read pen packets
// from, and gives the view commands their zoom steps over the model's zoom list.
// It takes the keyboard focus at a press and when the pointer comes over it from
// a control that takes no typed text (zk::TControl::SetTakesKeyboard).
//
// A stroke can never stay open by accident: a press that comes while a stroke is
// still open (its release was lost) ends the old stroke first, and a tool that
// throws has the open stroke ended (pen up, end of painting) before the error is
// reported, so the chat's sending and replay, which wait while a stroke is open,
// never stop for good. Destroying the view ends its open stroke too.
#include <QRect>
#include <memory>

#include "app/view/pic_view.h"
#include "app/view_cmds.h"

class c_tablet;
class c_sub_path;
class c_paint_mgr;
class c_canvas_tool;
class c_canvas_tools;

class c_canvas_view : public c_pic_view, public c_view_cmd_target {
public:
    explicit c_canvas_view(c_pic* pic);
    ~c_canvas_view() override;

    // --- mouse
    void OnLeftDown(int x, int y, unsigned keys) override;
    void OnLeftDrag(int x, int y, unsigned keys) override;
    void OnLeftUp(int x, int y, unsigned keys) override;
    void OnRightDown(int x, int y, unsigned keys) override;
    void OnRightDrag(int x, int y, unsigned keys) override;
    void OnRightUp(int, int, unsigned) override {}
    void OnMouseMove(int x, int y, unsigned keys) override;

    // The view's tablet reader, made on first use for the view's window.
    c_tablet* get_tablet();
    // The eyedropper: the colour under client point (x, y) becomes the active colour.
    void pick_color(int x, int y);
    // Redraws the brush outline around the client point.
    void update_brush_cursor(int x, int y);
    // Ends a stroke left open (pen up at the last point, end of painting), clears
    // the drawing flags; nothing when no stroke is open.
    void end_open_stroke();

    // --- zoom steps over the model's zoom list
    double prev_zoom(double v) const;
    double next_zoom(double v) const;

    // --- view commands
    double zoom() const override { return c_pic_view::zoom(); }
    void set_zoom(double z) override { c_pic_view::set_zoom(z); }
    double angle() const override { return c_pic_view::angle(); }
    void set_angle(double a) override { c_pic_view::set_angle(a); }
    bool flip_h() const override { return c_pic_view::flip_h(); }
    bool flip_v() const override { return c_pic_view::flip_v(); }
    void set_flip_h(bool on) override { c_pic_view::set_flip_h(on); }
    void set_flip_v(bool on) override { c_pic_view::set_flip_v(on); }
    void fit() override { c_pic_view::fit(); }
    void fit_upright() override { c_pic_view::fit_upright(); }
    bool is_fitted() const override { return c_pic_view::is_fitted(); }
    bool is_fitted_upright() const override { return c_pic_view::is_fitted_upright(); }
    point2d cursor_pos() const override { return pointer_pos(); }
    void zoom_in() override { set_zoom(next_zoom(zoom())); }
    void zoom_out() override { set_zoom(prev_zoom(zoom())); }
    void zoom_in_at(double x, double y) override { zoom_at(next_zoom(zoom()), x, y); }
    void zoom_out_at(double x, double y) override { zoom_at(prev_zoom(zoom()), x, y); }
    double min_zoom() const override;
    double max_zoom() const override;

    int tool_mode = 0;
    c_canvas_tool* current_tool = nullptr;
    std::unique_ptr<c_canvas_tools> tools;
    c_sub_path* cursor_path = nullptr;
    QRect overlay_rect;
    bool stroke_open = false;
    std::unique_ptr<c_tablet> tablet;

private:
    // Runs a tool operation; on an exception the open stroke is ended first.
    template <class F>
    void run_tool(F&& f);
};

// The canvas view whose stroke is open on the manager's picture, or none.
c_canvas_view* stroke_owner(c_paint_mgr* mgr);
