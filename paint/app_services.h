// What the paint code needs of the application model, reached through one
// process-wide pointer. The application model (built on top of this library)
// installs itself with set_app_services() and removes itself (nullptr) when it
// goes; while none is installed every accessor does nothing or answers none
// (null, false, black, an empty text).
#pragma once

#include <QString>

class c_brush_param;
class c_brush_mgr;
class c_color_mgr;
class c_brush_set_ui;
class c_pic;
struct brush_snapshot;

class c_app_services {
public:
    virtual ~c_app_services() = default;
    // The record in use: the eraser's while the temporary tool is the eraser,
    // else the selected tool's.
    virtual c_brush_param* current_brush() = 0;
    // Must answer none once the application has deleted its colour manager:
    // views that outlive it unregister through this accessor.
    virtual c_color_mgr* color_mgr() = 0;
    virtual c_brush_mgr* brush_mgr() = 0;
    // Tells every brush observer, in registration order, that id of record changed.
    virtual void brush_param_changed(c_brush_param* record, int id) = 0;
    virtual void add_brush_set_ui(c_brush_set_ui* ui) = 0;
    virtual void remove_brush_set_ui(c_brush_set_ui* ui) = 0;
    // The local user's command on pic was refused for want of room in the
    // picture's layer budget (the engine traced it). reason says in words what
    // was refused and how much of the budget is in use. Nothing by default.
    virtual void layer_budget_refused(const c_pic* pic, const QString& reason)
    {
        (void)pic;
        (void)reason;
    }
    // An operation of the local user on pic (none: not known) was refused for
    // want of memory (traced). Nothing by default.
    virtual void out_of_memory(const c_pic* pic) { (void)pic; }
};

void set_app_services(c_app_services* app);
c_app_services* app_services();

c_brush_param* app_current_brush();
c_color_mgr* app_color_mgr();
c_brush_mgr* app_brush_mgr();
// Tells the model that the local user's command on pic was refused by the layer budget.
void app_layer_budget_refused(const c_pic* pic, const QString& reason);
// Tells the model that a local operation on pic was refused for want of memory.
void app_out_of_memory(const c_pic* pic = nullptr);

// Store into app_current_brush, then tell the brush observers.
void app_set_brush_param_double(int id, double value);
void app_set_brush_param_bool(int id, bool value);
void app_set_brush_param_text(int id, const QString& value);
// The value in app_current_brush; 0.0 or empty without a model or for an id the
// record does not hold.
double app_get_brush_param_double(int id);
QString app_get_brush_param_text(int id);
// Every registered id of record, in registry order, through the setters above.
void app_apply_brush_param(const c_brush_param& record);

void app_add_brush_set_ui(c_brush_set_ui* ui);
void app_remove_brush_set_ui(c_brush_set_ui* ui);

// The block in use, the active and the inactive colour and the transparent flag.
// Without a model only brush is written (none); without a colour manager the
// colours and the flag are left as they were.
void app_brush_snapshot(brush_snapshot& out);
