#include "ui/view_step.h"

#include "app/pic_view.h"

// The picture view has neither drag state nor a progressive redraw yet: nothing
// is ever dragging and there is nothing to continue.
bool view_is_dragging(const c_pic_view*)
{
    return false;
}

void view_restart_band(c_pic_view*) {}

void view_step_redraw(c_pic_view*, int&, bool&) {}
