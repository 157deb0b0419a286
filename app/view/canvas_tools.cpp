/*
 * Implements the canvas tools, which take presses, drags and releases in client pixels. The
 * freehand tool turns tablet packets, or mouse positions with a fixed pressure, into pen_first,
 * pen_move and pen_up calls on the picture's paint manager between begin_paint and end_paint. The
 * line tool keeps a start and an end and paints them at release through paint_line_stroke. The
 * hand and rotate tools scroll or turn the view, and the eyedropper picks colours. view->drawing
 * is set on press and cleared at release by a guard; stroke_open marks a stroke whose begin_paint
 * succeeded.
 */
#include "app/view/canvas_tools.h"

#include <cmath>
#include <cstdlib>

#include "app/app.h"
#include "app/view/canvas_view.h"
#include "base/vector2d.h"
#include "framework/control.h"
#include "paint/app_services.h"
#include "paint/brush_param.h"
#include "paint/line_stroke.h"
#include "paint/paint_mgr.h"
#include "paint/paint_param.h"
#include "paint/tablet.h"
#include "picture/pic.h"
#include "platform/clock.h"

namespace {

// Mouse samples sent after the press carry this pressure; the press sample carries 0, and only
// positive pressures become pen moves.
constexpr double mouse_pressure = 4095.0;
// The difference in event age, in milliseconds, from which a drag event counts as late; see
// c_view_drag_tool::late.
constexpr int late_event_ms = 100;

bool shift_held() { return zk::held_keys().shift; }

// How old the event being handled is: the clock minus the event's time (wrap-safe).
int event_age() { return int32_t(zk::now_ms() - zk::message_time()); }

// A packet time as the 32-bit millisecond value the paint commands carry.
int packet_time(double t) { return std::isfinite(t) ? int(uint32_t(int64_t(t))) : 0; }

// Clears the view's drawing flag when the tool operation ends, thrown or not.
struct drawing_done {
    c_canvas_view* view;
    // Runs on every way out of up, including early returns and exceptions, so drawing never stays
    // set after a release.
    ~drawing_done() { view->drawing = false; }
};

} // namespace

// The paint manager is looked up once from the view's picture; it may be null, which every
// painting path checks.
c_canvas_tool::c_canvas_tool(c_canvas_view* v) : view(v), paint_mgr(pic_paint_mgr(v->pic)) {}

// ---------------------------------------------------------------- freehand

point2d c_freehand_tool::to_pic(double x, double y) { return view->view_to_pic(x, y); }

void c_freehand_tool::down(int x, int y, unsigned)
{
    // Set before the early returns, so a press that paints nothing still has drawing cleared by
    // the release.
    view->drawing = true;
    c_tablet* tablet = view->get_tablet();
    const point2d p = to_pic(x, y);
    // A held picture (its history still replays) takes no stroke: the tool,
    // brush and colours stay as they are for the next press.
    if (shift_held() || !paint_mgr || paint_mgr->held())
        return;
    c_brush_param* brush = app_current_brush();
    if (brush) {
        // The stored correction value is lowered by one to give the level: a stored 3 gives 2, a
        // stored 0 gives -1.
        tablet->set_correction_level(int(brush_param_get_double(*brush, bp_correct, 0)) - 1);
        tablet->set_table_family(brush_param_get_double(*brush, bp_correct_type, 0) != 0 ? 1 : 0);
    }
    brush_snapshot settings;
    app_brush_snapshot(settings);
    // Without a brush no stroke begins; stroke_open stays false, so move and up send nothing.
    if (!settings.brush)
        return;
    paint_mgr->sync_brush_settings(view->tool_mode, settings);
    try {
        paint_mgr->begin_paint(view);
    } catch (...) {
        // A refused stroke leaves nothing set that would stop the outline or the band redraw.
        view->drawing = false;
        tablet->stroke = false;
        throw;
    }
    tablet->read_packets(x, y);
    tablet->reset();
    tablet->stroke = true;
    // stroke_open is set only after begin_paint succeeded, so process_packets and up reach the
    // manager only for a begun stroke.
    view->stroke_open = true;
    paint_mgr->pen_first(p.x, p.y, 0.0, int(zk::message_time()));
    last_pic = p;
    // Mouse samples are fed in screen coordinates (client point plus ClientOrigin), and
    // process_packets subtracts the origin again. With origin (100, 50), a click at (10, 20)
    // becomes sample (110, 70) and back (10, 20).
    if (!zk::g_pen_in_proximity) {
        const QPoint o = view->ClientOrigin();
        tablet->add_sample(x + o.x(), y + o.y(), 0);
    }
}

void c_freehand_tool::move(int x, int y, unsigned)
{
    c_tablet* tablet = view->get_tablet();
    tablet->read_packets(x, y);
    if (!zk::g_pen_in_proximity) {
        const QPoint o = view->ClientOrigin();
        tablet->add_sample(x + o.x(), y + o.y(), int(mouse_pressure));
    }
    process_packets();
}

void c_freehand_tool::process_packets()
{
    if (!view->stroke_open || !paint_mgr)
        return;
    c_tablet* tablet = view->get_tablet();
    const QPoint o = view->ClientOrigin();
    bool sent = false;
    // Every ready packet is drained in one call; only packets with positive pressure become pen
    // moves, and last_pic follows the last one sent.
    while (tablet->next_packet()) {
        const point2d p = to_pic(tablet->x - o.x(), tablet->y - o.y());
        const int pressure = int(tablet->pressure);
        if (pressure > 0) {
            paint_mgr->pen_move(p.x, p.y, pressure, packet_time(tablet->time));
            last_pic = p;
            sent = true;
        }
    }
    // The display is refreshed once per batch, not once per packet.
    if (sent)
        paint_mgr->refresh_display();
}

void c_freehand_tool::up(int x, int y, unsigned)
{
    drawing_done done{view};
    c_tablet* tablet = view->get_tablet();
    // The tablet's stroke flag is cleared before the release's packets are read.
    tablet->stroke = false;
    tablet->read_packets(x, y);
    const point2d p = to_pic(x, y);
    // Returning here still clears drawing through the guard.
    if (!view->stroke_open || !paint_mgr)
        return;
    paint_mgr->set_pen_up();
    int time;
    // A mouse release is timed by the message time; a pen release is timed by the last packet
    // read.
    if (!zk::g_pen_in_proximity) {
        const QPoint o = view->ClientOrigin();
        tablet->add_sample(x + o.x(), y + o.y(), int(mouse_pressure));
        process_packets();
        time = int(zk::message_time());
    } else {
        process_packets();
        time = packet_time(tablet->time);
    }
    // The stroke ends at the release point itself, not at the last packet sent.
    paint_mgr->pen_up(p.x, p.y, 0.0, time);
    view->stroke_open = false;
    paint_mgr->end_paint();
    paint_mgr->refresh_display();
}

void c_freehand_tool::end_stroke()
{
    // Cleared first, so a further move or release sends nothing, even when the manager turns out
    // not to be painting.
    view->stroke_open = false;
    if (!paint_mgr || !paint_mgr->is_painting())
        return;
    try {
        if (!paint_mgr->is_pen_up())
            paint_mgr->set_pen_up();
        paint_mgr->pen_up(last_pic.x, last_pic.y, 0.0, int(zk::message_time()));
    } catch (...) {
        // end_paint runs even when pen_up throws, so the manager is not left painting; the
        // exception then goes on.
        paint_mgr->end_paint();
        throw;
    }
    paint_mgr->end_paint();
    paint_mgr->refresh_display();
}

// ---------------------------------------------------------------- line

void c_line_tool::down(int x, int y, unsigned)
{
    view->drawing = true;
    start_client = point2d(x, y);
    start_pic = view->view_to_pic(x, y);
    // Reset on each press, so a press and release with no move paints nothing.
    end_set = 0;
    press_time = zk::message_time();
}

void c_line_tool::move(int x, int y, unsigned)
{
    int ex = x, ey = y;
    // Snapping is done in client pixels; only the snapped point is turned into picture
    // coordinates.
    snap_direction(int(start_client.x), int(start_client.y), ex, ey);
    end_pic = view->view_to_pic(ex, ey);
    end_set = 1;
}

void c_line_tool::up(int, int, unsigned)
{
    drawing_done done{view};
    // Nothing is painted without a move, for a zero-length line in picture coordinates, without a
    // manager, or while the picture is held.
    if (!end_set || (end_pic.x == start_pic.x && end_pic.y == start_pic.y) || !paint_mgr || paint_mgr->held())
        return;
    brush_snapshot settings;
    app_brush_snapshot(settings);
    if (!settings.brush)
        return;
    paint_line_stroke(paint_mgr, view, view->tool_mode, settings, start_pic, end_pic, int(press_time),
                      int(zk::message_time()));
}

void c_line_tool::snap_direction(int sx, int sy, int& x, int& y)
{
    if (!shift_held())
        return;
    const double dx = x - sx, dy = y - sy;
    const double d = std::sqrt(dx * dx + dy * dy);
    // h is the x and y offset of a diagonal point at distance d from the start.
    const double h = std::sin(M_PI / 4) * d;
    const point2d c[8] = {point2d(sx - d, sy), point2d(sx - h, sy - h), point2d(sx, sy - d), point2d(sx + h, sy - h),
                          point2d(sx + d, sy), point2d(sx + h, sy + h), point2d(sx, sy + d), point2d(sx - h, sy + h)};
    int best = 0;
    double best_d = zk::distance(c[0].x, c[0].y, x, y);
    for (int i = 1; i < 8; ++i) {
        const double di = zk::distance(c[i].x, c[i].y, x, y);
        // Strict comparison, so on a tie the lower index wins. Example: start (0, 0), pointer (10,
        // 3): d ≈ 10.44, and the nearest candidate is (10.44, 0), about 3.03 away.
        if (di < best_d)
            best = i, best_d = di;
    }
    // Conversion truncates toward zero, so (10.44, 0) becomes (10, 0).
    x = int(c[best].x);
    y = int(c[best].y);
}

// ---------------------------------------------------------------- hand and rotate

void click_tracker::start_at(double px, double py)
{
    x = px;
    y = py;
    distance = 0;
    start = zk::now_ms();
}

void click_tracker::add(double px, double py)
{
    distance += zk::distance(x, y, px, py);
    x = px;
    y = py;
}

bool click_tracker::is_click() const
{
    // A release with no movement counts as a click however long the button was held.
    if (distance == 0)
        return true;
    // The elapsed time is taken as a 32-bit difference, so a clock wrap between press and release
    // still gives the right value. Example: 3 pixels in 200 ms is a click, 3 pixels in 500 ms is
    // not.
    const int elapsed = int32_t(zk::now_ms() - uint32_t(int64_t(start)));
    return elapsed < 430 && distance < 5.0;
}

void c_view_drag_tool::start_drag(int x, int y)
{
    view->view_dragging = true;
    set_last(x, y);
    // lag is the age of the press event. Example: press age 10, move age 115 gives |10 − 115| =
    // 105, so that move is late.
    lag = event_age();
}

bool c_view_drag_tool::late(int age) const { return std::abs(lag - age) >= late_event_ms; }

void c_view_drag_tool::finish_drag()
{
    view->view_dragging = false;
    // The whole view is drawn again, then the view's change hook runs.
    view->invalidate_all();
    view->Invalidate();
    view->on_view_changed();
}

void c_hand_tool::down(int x, int y, unsigned)
{
    view->hand_dragging = true;
    start_drag(x, y);
}

void c_hand_tool::move(int x, int y, unsigned)
{
    // A late move changes nothing, not even the last position, so the next timely move scrolls the
    // whole distance since the last accepted one.
    if (late(event_age()))
        return;
    view->scroll_by(x - last_x, y - last_y);
    set_last(x, y);
}

void c_hand_tool::up(int, int, unsigned)
{
    view->hand_dragging = false;
    finish_drag();
}

void c_rotate_tool::down(int x, int y, unsigned)
{
    start_drag(x, y);
    tracker.start_at(x, y);
}

void c_rotate_tool::move(int x, int y, unsigned)
{
    const int age = event_age();
    // Movement is counted before the late check, so skipped events still count against a click.
    tracker.add(x, y);
    if (late(age))
        return;
    const point2d c(view->client_width() / 2, view->client_height() / 2);
    // The turn is the angle between the last and the new pointer position around the client
    // centre; with exactly one flip set, its sign is reversed.
    double d = zk::angle_between(point2d(x, y), point2d(last_x, last_y), c);
    if (view->flip_h() != view->flip_v())
        d = -d;
    if (!shift_held()) {
        view->set_angle(view->angle() + d);
        set_last(x, y);
        return;
    }
    double a = view->angle() + d;
    while (a < -2 * M_PI)
        a += 2 * M_PI;
    while (a > 2 * M_PI)
        a -= 2 * M_PI;
    // With Shift held, the angle is first brought into [−2π, 2π], then set to the first multiple
    // of π/2 within π/4 (plus 0.001). Example: 0.9 is 0.9 away from 0 but 0.67 from π/2, so it
    // becomes π/2.
    for (double s = -2 * M_PI; s < 4 * M_PI; s += M_PI / 2)
        if (std::fabs(s - a) <= M_PI / 4 + 0.001) {
            a = s;
            break;
        }
    // An unchanged snapped angle keeps the old last position, so small drags add up until they
    // reach the next quarter turn.
    if (a == view->angle())
        return;
    view->set_angle(a);
    set_last(x, y);
}

void c_rotate_tool::up(int, int, unsigned)
{
    // A click with the rotate tool resets the angle to 0.
    if (tracker.is_click())
        view->set_angle(0.0);
    finish_drag();
}

// ---------------------------------------------------------------- eyedropper

void c_spuit_tool::down(int x, int y, unsigned) { view->pick_color(x, y); }
// Picking on each move lets the colour follow a drag, not only the press.
void c_spuit_tool::move(int x, int y, unsigned) { view->pick_color(x, y); }

// ---------------------------------------------------------------- the set

c_canvas_tools::c_canvas_tools(c_canvas_view* view)
    : hand(std::make_unique<c_hand_tool>(view)), rotate(std::make_unique<c_rotate_tool>(view)),
      line(std::make_unique<c_line_tool>(view)), freehand(std::make_unique<c_freehand_tool>(view)),
      spuit(std::make_unique<c_spuit_tool>(view))
{
}

c_canvas_tools::~c_canvas_tools() = default;

c_canvas_tool* c_canvas_tools::tool_for_mode(int mode)
{
    switch (mode) {
    case tool_id::hand: return hand.get();
    case tool_id::rotate: return rotate.get();
    case tool_id::eraser: return freehand.get();
    case tool_id::spuit: return spuit.get();
    // Every other mode, such as the brush and selection tools, gets the line tool when Shift is
    // held at the moment of the call; the eraser never does.
    default: return shift_held() ? static_cast<c_canvas_tool*>(line.get()) : freehand.get();
    }
}
