#pragma once
// The observer interfaces of the application model. Deriving from one is all an
// observer has to do: the interface's constructor registers the object with the
// application model and its destructor removes every occurrence of it. An object
// made before the model exists, or destroyed after it is gone, is neither
// registered nor unregistered.
//
// Notifications walk the list from the first registered observer to the last and
// read the list's size afresh before every step, so an observer may register or
// unregister others (itself included) while it is being called.
class c_pic;
class c_pic_view;
class c_brush_param;

// Current picture, current view and selected tool.
class c_app_ui {
public:
    c_app_ui();
    virtual ~c_app_ui();
    c_app_ui(const c_app_ui&) = delete;
    c_app_ui& operator=(const c_app_ui&) = delete;

    // Right after on_current_view_changed on the same observer, only when the new
    // view shows another picture than the old one.
    virtual void on_current_pic_changed(c_pic* pic);
    // Every time a view (or none) is set, the same one again included.
    virtual void on_current_view_changed(c_pic_view* view);
    // Every time a tool is selected, the same one again included.
    virtual void on_tool_changed(int tool_id);
};

// The main window's 50 ms and 1000 ms ticks.
class c_timer_ui {
public:
    c_timer_ui();
    virtual ~c_timer_ui();
    c_timer_ui(const c_timer_ui&) = delete;
    c_timer_ui& operator=(const c_timer_ui&) = delete;

    virtual void on_timer();
    virtual void on_timer2();
};

// The brush block in use and its parameters.
class c_brush_ui {
public:
    c_brush_ui();
    virtual ~c_brush_ui();
    c_brush_ui(const c_brush_ui&) = delete;
    c_brush_ui& operator=(const c_brush_ui&) = delete;

    // Another block became current.
    virtual void on_brush_changed(c_brush_param* now, c_brush_param* before);
    // After every write of a parameter (changed or not); id 999 means all.
    virtual void on_param_changed(c_brush_param* brush, int param_id);
};
