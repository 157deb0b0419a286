#pragma once
// The canvas tools a canvas view hands its left-button presses to: freehand (brush,
// eraser and the selection tools), straight line (those tools with Shift held,
// except the eraser), hand, rotate and eyedropper. They get client positions in the
// view's (device) pixels.
//
// The straight line is painted as an ordinary stroke through the paint manager
// (settings synced, begin, pen first at the start, moves to the midpoint and the
// end, pen up, end), so it is reported like any stroke and every peer replaying the log gets
// the painter's pixels.
//
// The hand and rotate tools skip drag events handled late: a drag whose age (clock
// minus event time) differs from the press's by 100 ms or more is ignored, and the
// next timely one makes up the whole distance.
#include <cstdint>
#include <memory>

#include "base/types.h"
#include "paint/line_stroke.h"

class c_canvas_view;
class c_paint_mgr;
class c_pic_view;
struct brush_snapshot;

class c_canvas_tool {
public:
    explicit c_canvas_tool(c_canvas_view* view);
    virtual ~c_canvas_tool() = default;
    c_canvas_tool(const c_canvas_tool&) = delete;
    c_canvas_tool& operator=(const c_canvas_tool&) = delete;

    virtual void down(int, int, unsigned) {}
    virtual void move(int, int, unsigned) {}
    virtual void up(int, int, unsigned) {}

    c_canvas_view* view;
    c_paint_mgr* paint_mgr;
};

class c_freehand_tool : public c_canvas_tool {
public:
    using c_canvas_tool::c_canvas_tool;
    void down(int x, int y, unsigned keys) override;
    void move(int x, int y, unsigned keys) override;
    void up(int x, int y, unsigned keys) override;
    // Sends the tablet reader's ready packets as pen moves.
    void process_packets();
    point2d to_pic(double x, double y);
    // Ends the open stroke at the last point sent (a lost release, an error).
    void end_stroke();

private:
    point2d last_pic;
};

class c_line_tool : public c_canvas_tool {
public:
    using c_canvas_tool::c_canvas_tool;
    void down(int x, int y, unsigned keys) override;
    void move(int x, int y, unsigned keys) override;
    void up(int x, int y, unsigned keys) override;
    // With Shift held, moves (x, y) to the nearest of the eight 45-degree
    // directions from (sx, sy) at the same distance.
    static void snap_direction(int sx, int sy, int& x, int& y);

    point2d start_client, start_pic, end_pic;
    int end_set = 0;
    uint32_t press_time = 0;
};

struct click_tracker {
    double x = 0, y = 0, distance = 0, start = 0;
    void start_at(double px, double py);
    void add(double px, double py);
    // No movement at all, or less than 5 pixels within 430 ms.
    bool is_click() const;
};

// The hand and rotate tools: both move the view, remember the last pointer
// position and skip late drag events.
class c_view_drag_tool : public c_canvas_tool {
public:
    using c_canvas_tool::c_canvas_tool;
    double last_x = 0, last_y = 0;
    int lag = 0;

protected:
    // Sets the view-drag flag and remembers the press and its age.
    void start_drag(int x, int y);
    // The event being handled is 100 ms or more later than the press was.
    bool late(int age) const;
    void set_last(int x, int y) { last_x = x, last_y = y; }
    // Clears the view-drag flag; everything is drawn again; the view's hook.
    void finish_drag();
};

class c_hand_tool : public c_view_drag_tool {
public:
    using c_view_drag_tool::c_view_drag_tool;
    void down(int x, int y, unsigned keys) override;
    void move(int x, int y, unsigned keys) override;
    void up(int x, int y, unsigned keys) override;
};

class c_rotate_tool : public c_view_drag_tool {
public:
    using c_view_drag_tool::c_view_drag_tool;
    void down(int x, int y, unsigned keys) override;
    void move(int x, int y, unsigned keys) override;
    void up(int x, int y, unsigned keys) override;
    click_tracker tracker;
};

class c_spuit_tool : public c_canvas_tool {
public:
    using c_canvas_tool::c_canvas_tool;
    void down(int x, int y, unsigned keys) override;
    void move(int x, int y, unsigned keys) override;
};

class c_canvas_tools {
public:
    explicit c_canvas_tools(c_canvas_view* view);
    virtual ~c_canvas_tools();
    c_canvas_tools(const c_canvas_tools&) = delete;
    c_canvas_tools& operator=(const c_canvas_tools&) = delete;
    virtual c_canvas_tool* tool_for_mode(int mode);

    std::unique_ptr<c_hand_tool> hand;
    std::unique_ptr<c_rotate_tool> rotate;
    std::unique_ptr<c_line_tool> line;
    std::unique_ptr<c_freehand_tool> freehand;
    std::unique_ptr<c_spuit_tool> spuit;
};
