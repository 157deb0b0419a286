/*
 * Holds the paint-only program's pictures, views and back end, and publishes itself through
 * g_paint_app for as long as it lives.
 */
#include "ui/paint_app.h"

#include "app/view/canvas_view.h"
#include "app/cmd_mgr.h"
#include "picture/backend.h"
#include "picture/pic.h"

c_paint_app* g_paint_app = nullptr;

c_paint_app::c_paint_app()
{
    g_paint_app = this;
    if (!g_cmd_mgr)
        new c_cmd_mgr; // sets g_cmd_mgr; kept for the rest of the process
    paint = std::make_unique<c_paint>();
}

c_paint_app::~c_paint_app()
{
    // The current view is cleared before the views it may point at are deleted.
    set_current_view(nullptr);
    views.delete_all();
    pics.delete_all();
    paint.reset();
    g_paint_app = nullptr;
}

void c_paint_app::add_pic(c_pic* pic) { pics.push_back(pic); }

void c_paint_app::add_view(c_canvas_view* v) { views.push_back(v); }
