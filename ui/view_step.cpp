#include "ui/view_step.h"

#include <cstdint>

#include "app/view/pic_view.h"

bool view_is_dragging(const c_pic_view* view) { return view && view->view_dragging; }

void view_restart_band(c_pic_view* view)
{
    if (view && view->band_row >= view->client_height())
        view->band_row = 0;
}

void view_step_redraw(c_pic_view* view, int& deadline, bool& done)
{
    // The deadline is a time on the wrapping millisecond clock, carried as int.
    if (view)
        view->step_redraw(static_cast<uint32_t>(deadline), &done);
}
