#include "ui/view_step.h"

#include <cstdint>

#include "app/pic_view.h"

bool view_is_dragging(const c_pic_view* view)
{
    return view->view_dragging;
}

void view_restart_band(c_pic_view* view)
{
    if (view->band_row >= view->client_height())
        view->band_row = 0;
}

void view_step_redraw(c_pic_view* view, int& deadline, bool& done)
{
    // The millisecond clock wraps; the deadline travels as its 32-bit value.
    view->step_redraw(uint32_t(deadline), &done);
}
