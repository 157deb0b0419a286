#pragma once
// What the main-window base needs of a picture view: its drag state, its band
// redraw of the selection outline and its time-sliced redraw. Kept in one place
// so the base and its tests do not depend on the view's internals.
class c_pic_view;

// A hand, rotate or navigator drag is moving the view.
bool view_is_dragging(const c_pic_view* view);
// When the band-by-band redraw has reached the bottom, starts it again at the top.
void view_restart_band(c_pic_view* view);
// Continues the view's redraw until the deadline (milliseconds on zk::now_ms);
// clears done when it stopped for the deadline.
void view_step_redraw(c_pic_view* view, int& deadline, bool& done);
