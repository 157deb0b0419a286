/*
 * Keeps a registry of live navigators, so that a picture view being destroyed can be detached from
 * all of them. It also turns left-button input on the navigator into moves of the target view. A
 * press decides once, through hit_mode, whether the gesture drags the target along or jumps it,
 * and sets the target's view_dragging flag. The release clears that flag and has the target redraw
 * everything.
 */
#include "app/view/navi_view.h"

#include <algorithm>
#include <vector>

#include "picture/pic.h"

namespace {
std::vector<c_navi_view*>& live_navigators()
{
    // The constructor and destructor add and remove each navigator, so the list holds only live
    // ones.
    static std::vector<c_navi_view*> v;
    return v;
}
} // namespace

void navi_forget_target(c_pic_view* view)
{
    for (c_navi_view* n : live_navigators())
        if (n->target == view) {
            n->target = nullptr;
            // Resetting the mode makes the drags and release of a gesture in progress do nothing.
            n->mode = c_navi_view::mode_none;
        }
}

c_navi_view::c_navi_view(c_pic* p) : c_pic_view(p) { live_navigators().push_back(this); }

c_navi_view::~c_navi_view()
{
    auto& v = live_navigators();
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

void c_navi_view::OnResize(int width, int height)
{
    c_pic_view::OnResize(width, height);
    // Device pixels, as everything the view draws.
    const int w = client_width(), h = client_height();
    if (pic && w > 0 && h > 0)
        set_zoom(std::min(double(w) / pic->width(), double(h) / pic->height()));
}

void c_navi_view::on_current_view_changed(c_pic_view* view)
{
    target = view;
    set_picture(view ? view->pic : nullptr);
    // The navigator is refitted at once for the new picture.
    OnResize(Width(), Height());
}

int c_navi_view::hit_mode(double x, double y)
{
    if (!target)
        return mode_none;
    const point2d p = view_to_pic(x, y);
    const point2d q = target->pic_to_view(p.x, p.y);
    // The navigator point goes to the picture and then into the target's client area; a point
    // inside that area is one the target shows.
    const bool inside = q.x >= 0 && q.x < target->client_width() && q.y >= 0 && q.y < target->client_height();
    return inside ? mode_drag : mode_jump;
}

void c_navi_view::jump(double x, double y)
{
    const point2d c = target->pic_to_view(target->center_x(), target->center_y());
    const point2d p = view_to_pic(x, y);
    const point2d q = target->pic_to_view(p.x, p.y);
    // The target is panned by the client offset between its centre and the clicked point, so that
    // point comes to the centre as far as pan_by's clamping allows.
    target->pan_by(c.x - q.x, c.y - q.y);
}

void c_navi_view::OnLeftDown(int x, int y, unsigned)
{
    note_pointer(x, y);
    if (!target)
        return;
    mode = hit_mode(x, y);
    if (mode == mode_jump) {
        target->view_dragging = true;
        jump(x, y);
    } else if (mode == mode_drag) {
        target->view_dragging = true;
        last_x = x;
        last_y = y;
    }
}

void c_navi_view::OnLeftDrag(int x, int y, unsigned)
{
    note_pointer(x, y);
    if (!target)
        return;
    if (mode == mode_jump) {
        jump(x, y);
    } else if (mode == mode_drag) {
        const point2d a = view_to_pic(last_x, last_y), b = view_to_pic(x, y);
        const point2d A = target->pic_to_view(a.x, a.y), B = target->pic_to_view(b.x, b.y);
        // The pointer's move, converted through the picture into target client pixels, is passed
        // negated to the target's scroll_by.
        target->scroll_by(-(B.x - A.x), -(B.y - A.y));
        last_x = x;
        last_y = y;
    }
}

void c_navi_view::OnLeftUp(int x, int y, unsigned)
{
    note_pointer(x, y);
    if (!target || mode == mode_none)
        return;
    target->view_dragging = false;
    // view_dragging is cleared before the target's full redraw.
    target->invalidate_all();
    target->Invalidate();
    mode = mode_none;
}
