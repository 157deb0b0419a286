/*
 * Routes the canvas's mouse input to canvas tools and keeps paint strokes from staying open. A
 * left press asks the model for the effective tool and picks it from the view's tool set, and that
 * same tool then gets the drags and the release. Every tool call runs through run_tool, which ends
 * an open stroke and clears the tool before an exception leaves. The right button is the
 * eyedropper. Mouse moves rebuild the brush outline, which the view owns in cursor_path and shows
 * as an overlay. Zoom commands step through the model's zoom list, which is read afresh at each
 * call.
 */
#include "app/view/canvas_view.h"

#include <cmath>

#include "app/app.h"
#include "app/view/canvas_tools.h"
#include "base/string_list.h"
#include "base/strings.h"
#include "paint/app_services.h"
#include "paint/brush_param.h"
#include "paint/color_mgr.h"
#include "paint/paint_engine.h"
#include "paint/paint_mgr.h"
#include "paint/path.h"
#include "paint/tablet.h"
#include "picture/pic.h"

namespace {

// trunc(v * 10000): zoom values compare at four decimals.
int64_t zoom_key(double v) { return int64_t(v * 10000); }

// The non-empty entries of the model's zoom list, in order.
std::vector<double> zoom_steps()
{
    std::vector<double> v;
    zk::c_string_list* list = app_zoom_list();
    // Without a list every lookup sees no steps: prev_zoom and next_zoom return their argument,
    // and min_zoom and max_zoom fall back to 0.125 and 4.
    if (!list)
        return v;
    for (int i = 0; i < list->count(); ++i) {
        const std::string e = list->at(i);
        // Blank entries are skipped, so only filled entries become steps.
        if (!e.empty())
            v.push_back(zk::string_to_double(e));
    }
    return v;
}

} // namespace

c_canvas_view::c_canvas_view(c_pic* p) : c_pic_view(p)
{
    // Space, the tool keys and the window's keys belong to the canvas while it is
    // in use, never to the dock control used last.
    SetTakesKeyboard(true);
    // The tool set is made with this view and lives until the destructor resets it.
    tools = std::make_unique<c_canvas_tools>(this);
}

c_canvas_view::~c_canvas_view()
{
    try {
        // Ending the stroke calls into the freehand tool, so it has to run while tools still
        // exists.
        end_open_stroke();
    } catch (...) {
        // The picture stays as the engine left it; nothing may escape a destructor.
    }
    // The view owns the outline path and frees it here; the overlay only ever gets a clone of it.
    if (cursor_path)
        delete_sub_path(cursor_path);
    // Resetting here destroys the tools before the tablet, which as a later-declared member would
    // otherwise be destroyed first.
    tools.reset();
}

template <class F>
void c_canvas_view::run_tool(F&& f)
{
    try {
        f();
    } catch (...) {
        // No message box may come while a stroke is open: end it first.
        try {
            end_open_stroke();
        } catch (...) {
        }
        // These are cleared so that drags and the release that follow a failed tool call reach no
        // tool.
        drawing = false;
        current_tool = nullptr;
        // Once the stroke is closed, the exception goes on to the caller.
        throw;
    }
}

void c_canvas_view::end_open_stroke()
{
    // Only a stroke the view marked open is ended through the freehand tool; the flags below are
    // cleared in every case, so a second call ends nothing more.
    if (stroke_open)
        tools->freehand->end_stroke();
    stroke_open = false;
    if (tablet)
        tablet->stroke = false;
    drawing = false;
}

void c_canvas_view::OnLeftDown(int x, int y, unsigned keys)
{
    note_pointer(x, y);
    run_tool([&] {
        // A release that never came: the old stroke ends before the new press.
        if (stroke_open)
            end_open_stroke();
        // The tool is chosen here, once per press: drags and the release go to this tool even if
        // the effective tool changes meanwhile. With no tool for the mode, the press does nothing.
        tool_mode = app_effective_tool();
        current_tool = tools->tool_for_mode(tool_mode);
        if (current_tool)
            current_tool->down(x, y, keys);
    });
}

void c_canvas_view::OnLeftDrag(int x, int y, unsigned keys)
{
    note_pointer(x, y);
    run_tool([&] {
        if (current_tool)
            current_tool->move(x, y, keys);
    });
}

void c_canvas_view::OnLeftUp(int x, int y, unsigned keys)
{
    note_pointer(x, y);
    run_tool([&] {
        if (current_tool)
            current_tool->up(x, y, keys);
        // This is cleared so that a drag arriving without a new press goes to no tool.
        current_tool = nullptr;
    });
}

void c_canvas_view::OnRightDown(int x, int y, unsigned)
{
    note_pointer(x, y);
    run_tool([&] {
        // With Shift held, the right button picks no colour.
        if (!zk::held_keys().shift)
            pick_color(x, y);
    });
}

// Dragging with the right button keeps picking, once per move.
void c_canvas_view::OnRightDrag(int x, int y, unsigned keys) { OnRightDown(x, y, keys); }

void c_canvas_view::OnMouseMove(int x, int y, unsigned keys)
{
    note_pointer(x, y);
    // The base control sees the move first; the outline is redrawn after it.
    zk::TControl::OnMouseMove(x, y, keys);
    run_tool([&] { update_brush_cursor(x, y); });
}

c_tablet* c_canvas_view::get_tablet()
{
    // The tablet reader is made lazily for the view's window handle, so a view whose tablet is
    // never asked for makes none.
    if (!tablet)
        tablet = std::make_unique<c_tablet>(GetHandle());
    return tablet.get();
}

void c_canvas_view::pick_color(int x, int y)
{
    if (!pic)
        return;
    const point2d p = view_to_pic(x, y);
    // Points that are not finite or lie beyond 1e9 are dropped before flooring, so the int
    // conversion below stays in range.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::fabs(p.x) > 1e9 || std::fabs(p.y) > 1e9)
        return;
    // Flooring, not truncation: picture point (-0.5, 3.2) gives pixel (-1, 3), which the bounds
    // check then rejects.
    const int px = int(std::floor(p.x)), py = int(std::floor(p.y));
    if (!pic_contains(pic, px, py))
        return;
    switch (app_spuit_target()) {
    case spuit_target_id::display: {
        // The display target takes the colour as shown, and its alpha is dropped.
        const rgba_pixel c = pic->display_color_at(px, py);
        color_mgr_set_active_rgb(rgb24(c.r, c.g, c.b));
        break;
    }
    case spuit_target_id::active_layer: {
        c_layer* layer = pic->current_layer();
        if (!layer)
            return;
        const rgba_pixel c = layer_get_pixel(layer, px, py);
        // A fully transparent layer pixel leaves the active colour as it was.
        if (c.a == 0)
            return;
        color_mgr_set_active_rgb(rgb24(c.r, c.g, c.b));
        break;
    }
    // Any other target picks nothing.
    default: break;
    }
}

void c_canvas_view::update_brush_cursor(int x, int y)
{
    // While hand_dragging is set, the outline is left as it is.
    if (hand_dragging)
        return;
    // The half pixel centres the outline on the client pixel under the pointer.
    const point2d p = view_to_pic(x + 0.5, y + 0.5);
    c_brush_param* brush = app_current_brush();
    // r is half the brush size in picture units (0 without a brush); R is that radius in client
    // pixels plus a 3-pixel margin. For size 20 at zoom 2, r = 10 and R = 23, so the redrawn
    // square is 46 by 46 around the pointer.
    const double r = (brush ? brush_param_get_double(*brush, bp_size, 0) : 0) / 2.0;
    const double R = r * zoom() + 3.0;
    if (cursor_path) {
        // The picture is told about the old outline before it is freed.
        if (pic)
            pic->notify_layer_changed(cursor_path, -2, false);
        delete_sub_path(cursor_path);
    }
    cursor_path = new c_sub_path;
    c_sub_path::set_ellipse(cursor_path, point2d(p.x - r, p.y - r), point2d(p.x + r, p.y + r));
    // The previous overlay is removed and its rectangle redrawn, so no stale outline stays behind
    // when the new one moves or is hidden.
    if (overlay()) {
        clear_overlay_path();
        redraw_rect(overlay_rect.x(), overlay_rect.y(), overlay_rect.width(), overlay_rect.height());
    }
    // The outline is shown only when the brush's circle option is on; the view keeps cursor_path
    // either way, and the overlay gets its own clone.
    if (brush && brush_param_get_bool(*brush, bp_brush_circle, false)) {
        set_overlay_path(cursor_path->clone());
        overlay_rect = QRect(int(x - R), int(y - R), int(2 * R), int(2 * R));
        redraw_rect(overlay_rect.x(), overlay_rect.y(), overlay_rect.width(), overlay_rect.height());
    }
}

double c_canvas_view::prev_zoom(double v) const
{
    const std::vector<double> steps = zoom_steps();
    // This scans from the last step backwards for the first one below v. With steps 0.5, 1, 2, v =
    // 1.5 gives 1, and v = 0.5 comes back unchanged.
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        if (zoom_key(*it) < zoom_key(v))
            return *it;
    return v;
}

double c_canvas_view::next_zoom(double v) const
{
    // This returns the first step above v, compared at four decimals: with steps 0.5, 1, 2, v =
    // 1.00001 has the same key as 1, so it gives 2, and v = 2 stays 2.
    for (double e : zoom_steps())
        if (zoom_key(e) > zoom_key(v))
            return e;
    return v;
}

double c_canvas_view::min_zoom() const
{
    const std::vector<double> steps = zoom_steps();
    // The first and last entries are the extremes only if the list is ascending.
    return steps.empty() ? 0.125 : steps.front();
}

double c_canvas_view::max_zoom() const
{
    const std::vector<double> steps = zoom_steps();
    return steps.empty() ? 4.0 : steps.back();
}

c_canvas_view* stroke_owner(c_paint_mgr* mgr)
{
    // Only canvas views open strokes (their tools call begin_paint with themselves).
    c_paint_engine* e = mgr ? mgr->engine() : nullptr;
    // The result is null when there is no manager, no engine or no painting view.
    return e ? static_cast<c_canvas_view*>(e->painting_view) : nullptr;
}
