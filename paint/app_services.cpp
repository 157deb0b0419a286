/*
 * Forwards each app_ call to the c_app_services object installed with set_app_services, kept in
 * one file-level pointer. Every forwarder checks that pointer first, and does nothing or returns
 * null when none is installed. The brush setters share set_current, which stores into the current
 * brush record and then reports the id through brush_param_changed, so observers see the value
 * already stored. app_apply_brush_param walks the parameter registry and routes each member
 * through those setters by its type, so a whole record is applied as a run of single-id changes,
 * each one notified.
 */
#include "paint/app_services.h"

#include "paint/brush_param.h"
#include "paint/color_mgr.h"
#include "paint/paint_param.h"

namespace {
c_app_services* g_app = nullptr;
}

void set_app_services(c_app_services* app) { g_app = app; }

c_app_services* app_services() { return g_app; }

c_brush_param* app_current_brush() { return g_app ? g_app->current_brush() : nullptr; }

c_color_mgr* app_color_mgr() { return g_app ? g_app->color_mgr() : nullptr; }

c_brush_mgr* app_brush_mgr() { return g_app ? g_app->brush_mgr() : nullptr; }

void app_layer_budget_refused(const c_pic* pic, const QString& reason)
{
    if (g_app)
        g_app->layer_budget_refused(pic, reason);
}

void app_out_of_memory(const c_pic* pic)
{
    if (g_app)
        g_app->out_of_memory(pic);
}

namespace {

// store runs only when a current brush exists. app_current_brush returns null without g_app, so
// g_app is set whenever the notification after store is reached.
template <class Store>
void set_current(int id, Store store)
{
    c_brush_param* b = app_current_brush();
    if (!b)
        return;
    store(*b);
    g_app->brush_param_changed(b, id);
}

} // namespace

void app_set_brush_param_double(int id, double value)
{
    set_current(id, [&](c_brush_param& b) { brush_set_double(b, id, value); });
}

void app_set_brush_param_bool(int id, bool value)
{
    set_current(id, [&](c_brush_param& b) { brush_set_bool(b, id, value); });
}

void app_set_brush_param_text(int id, const QString& value)
{
    set_current(id, [&](c_brush_param& b) { brush_set_string(b, id, value); });
}

void app_apply_brush_param(const c_brush_param& record)
{
    if (!g_app)
        return;
    // The record may be the current brush itself: read from a copy.
    const c_brush_param src(record);
    const c_brush_param_info& info = c_brush_param_info::instance();
    for (int i = 0; i < info.count(); ++i) {
        const c_brush_param_member* m = info.member(i);
        switch (m->type) {
        case bp_type_int:
        // Integer members travel as doubles through the double setter. Members of any other type
        // are skipped.
        case bp_type_double: app_set_brush_param_double(m->id, brush_param_get_double(src, m->id, 0)); break;
        case bp_type_bool: app_set_brush_param_bool(m->id, brush_param_get_bool(src, m->id, false)); break;
        case bp_type_string: app_set_brush_param_text(m->id, brush_param_get_string(src, m->id, QString())); break;
        default: break;
        }
    }
}

void app_add_brush_set_ui(c_brush_set_ui* ui)
{
    if (g_app)
        g_app->add_brush_set_ui(ui);
}

void app_remove_brush_set_ui(c_brush_set_ui* ui)
{
    if (g_app)
        g_app->remove_brush_set_ui(ui);
}

void app_brush_snapshot(brush_snapshot& s)
{
    s.brush = app_current_brush();
    // Without a colour manager only s.brush is written; the colour fields keep whatever the caller
    // put there.
    if (c_color_mgr* m = app_color_mgr()) {
        s.color = m->active_rgb();
        s.back_color = m->inactive_rgb();
        s.transparent = m->is_transparent();
    }
}

double app_get_brush_param_double(int id)
{
    const c_brush_param* b = app_current_brush();
    return b ? brush_get_double(*b, id, 0.0) : 0.0;
}

QString app_get_brush_param_text(int id)
{
    const c_brush_param* b = app_current_brush();
    return b ? brush_get_string(*b, id, QString()) : QString();
}
