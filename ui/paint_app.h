#pragma once
// The application model of the paint-only program: one local picture per tab on
// one pixel back end, no network. The program makes it before its window and
// destroys it after the window (which has deleted every canvas host by then).
//
// It makes the command manager when the process has none; the manager is never
// deleted (g_cmd_mgr stays set until the process ends).
//
// Pictures and their canvas views live until the model goes: the destructor
// deletes the views first (each leaves its picture's observers), then the
// pictures, then the back end they were made from.
#include <memory>

#include "app/app.h"
#include "base/ptrvector.h"

class c_paint;
class c_pic;
class c_canvas_view;

class c_paint_app : public c_app {
public:
    c_paint_app();
    ~c_paint_app() override;

    // Takes the picture, which must be made on paint.
    void add_pic(c_pic* pic);
    // Takes the view.
    void add_view(c_canvas_view* view);

    std::unique_ptr<c_paint> paint;
    zk::ptrvector<c_pic> pics;
    zk::ptrvector<c_canvas_view> views;
};

// The paint-only application model; none before it is made and after it went.
extern c_paint_app* g_paint_app;
