#pragma once
// The straight-line stroke: the one way a line from a to b is painted, by the
// line tool and by anything that must reproduce its pixels. It needs no view; the
// view pointer is only handed on to the paint manager as the painting view.
#include "base/types.h"

class c_paint_mgr;
class c_pic_view;
struct brush_snapshot;

// The straight line from a to b as one reported stroke: the settings for the tool
// id, begin, pen first at a, moves to the midpoint and to b, pen up at b (pressure 4096 throughout,
// the press time at a and the release time after), end, then the display refresh.
// An error after begin still ends the stroke.
void paint_line_stroke(c_paint_mgr* mgr, c_pic_view* view, int tool_id, const brush_snapshot& settings, point2d a,
                       point2d b, int press_time, int release_time);
