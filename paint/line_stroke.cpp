#include "paint/line_stroke.h"

#include "paint/paint_mgr.h"

namespace {

constexpr double line_pressure = 4096.0;

} // namespace

void paint_line_stroke(c_paint_mgr* mgr, c_pic_view* view, int tool_id, const brush_snapshot& settings, point2d a,
                       point2d b, int press_time, int release_time)
{
    mgr->sync_brush_settings(tool_id, settings);
    mgr->begin_paint(view);
    try {
        mgr->pen_first(a.x, a.y, line_pressure, press_time);
        // The brush engine's smoothing draws a segment only once it has three
        // points; the midpoint keeps the line straight and makes it paint.
        mgr->pen_move((a.x + b.x) / 2, (a.y + b.y) / 2, line_pressure, release_time);
        mgr->pen_move(b.x, b.y, line_pressure, release_time);
        mgr->set_pen_up();
        mgr->pen_up(b.x, b.y, line_pressure, release_time);
    } catch (...) {
        mgr->end_paint();
        throw;
    }
    mgr->end_paint();
    mgr->refresh_display();
}
