/*
 * Sits between the painting UI and the paint engine: each user operation runs on the engine and,
 * when a listener is set, is reported to it as a paint log line, with values quantised first so
 * the local result equals what a peer's reader computes from that line. The manager owns and
 * deletes its listener and its player. Layer operations and stroke starts go through budgeted,
 * which reports a line only when the engine neither threw bad_alloc nor counted a budget refusal.
 * active_layer_guard adds a set-active-layer line after any operation that changed the current
 * layer, and setters that would change nothing send nothing.
 */
#include "paint/paint_mgr.h"

#include "paint/app_services.h"

#include <QDebug>

#include <algorithm>
#include <limits>
#include <utility>

#include "paint/brush_param.h"
#include "paint/paint_engine.h"
#include "paint/paint_param.h"
#include "picture/layer.h"
#include "picture/pic.h"

namespace {

// Parameters brought in line at a stroke's start, in this order.
const int sync_numeric_ids[] = {bp_size,
                                bp_opacity,
                                bp_ps_opacity,
                                bp_spacing,
                                bp_texture,
                                bp_texture_effect,
                                bp_jitter,
                                bp_lattice,
                                bp_lattice_snap,
                                bp_border_width,
                                bp_border,
                                bp_correct_type,
                                bp_correct_quality,
                                bp_correct_strength,
                                bp_mix_mode,
                                bp_mix,
                                bp_supplement,
                                bp_mix_s,
                                bp_supplement_s,
                                bp_blur,
                                bp_mix_a1,
                                bp_mix_a2,
                                bp_erase,
                                bp_rot_mode,
                                bp_rot,
                                bp_rot_point,
                                bp_rot_random,
                                bp_random_min_size,
                                bp_min_size,
                                bp_min_opacity,
                                bp_correct};
// Text parameters, sent after all numeric ones; each goes through wire_text before it is compared
// or stored.
const int sync_text_ids[] = {bp_blend_mode,        bp_brush_bitmap,         bp_brush_bitmap_dir,
                             bp_texture_bitmap,    bp_texture_dir,          bp_prs_curve_size,
                             bp_prs_curve_opacity, bp_prs_curve_supplement, bp_prs_curve_supplement_back,
                             bp_prs_curve_erase};
// On/off parameters, sent last; they travel unchanged, so no quantising is needed.
const int sync_flag_ids[] = {bp_prs_size,    bp_prs_opacity,      bp_prs_spacing, bp_prs_supplement, bp_prs_jitter,
                             bp_prs_lattice, bp_prs_border_width, bp_anti_alias,  bp_invert_texture, bp_interpolate};

// A brush text as a peer will hold it after the line: cut to the length a
// reader accepts (never inside a surrogate pair) and through the escaping.
QString wire_text(const QString& text)
{
    // Cutting at brush_param_max_text can split a surrogate pair; dropping a trailing high
    // surrogate keeps the text valid and still within the reader's limit.
    QString t = text.left(brush_param_max_text);
    if (!t.isEmpty() && t.back().isHighSurrogate())
        t.chop(1);
    // The escape round trip turns, for example, a typed "&+" into ":", which is exactly what a
    // peer's reader will store.
    return log_text_roundtrip(t);
}

} // namespace

// Reports a change of the current layer that the operation in its scope made,
// also while an exception passes.
class c_paint_mgr::active_layer_guard {
public:
    // Captures the current layer on construction; the destructor compares it with the current
    // layer after the operation and its report.
    explicit active_layer_guard(c_paint_mgr& mgr) : mgr_(mgr), before_(mgr.current_layer()) {}
    ~active_layer_guard()
    {
        c_layer* now = mgr_.current_layer();
        // In each user the guard is declared before the operation, so this line comes after the
        // operation's own line; nothing is sent when the layer is unchanged or no listener is set.
        if (now != before_ && mgr_.listener_)
            mgr_.listener_->set_active_layer(uint16_t(mgr_.layer_index(now)));
    }
    active_layer_guard(const active_layer_guard&) = delete;
    active_layer_guard& operator=(const active_layer_guard&) = delete;

private:
    c_paint_mgr& mgr_;
    c_layer* before_;
};

c_paint_mgr::c_paint_mgr(c_paint_engine* engine) : engine_(engine) {}

c_paint_mgr::~c_paint_mgr()
{
    // The manager owns both objects: they are deleted here and whenever they are replaced.
    delete player_;
    delete listener_;
}

void c_paint_mgr::set_listener(c_paint_logger* listener)
{
    // Setting the same pointer again must not delete it, which would leave listener_ pointing at
    // freed memory.
    if (listener == listener_)
        return;
    delete listener_;
    listener_ = listener;
}

void c_paint_mgr::set_player(c_paint_log_player* player)
{
    if (player == player_)
        return;
    delete player_;
    player_ = player;
}

c_pic* c_paint_mgr::pic() const { return engine_->pic(); }

void c_paint_mgr::cmd_begin(int code)
{
    if (listener_)
        listener_->begin_event(code);
}

void c_paint_mgr::cmd_end()
{
    if (listener_)
        listener_->end_event();
}

void c_paint_mgr::cmd_int(int value)
{
    if (listener_)
        listener_->add_int(value);
}

template <class Run, class Report>
bool c_paint_mgr::budgeted(const char* what, Run&& run, Report&& report)
{
    // Refusals are found by comparing the engine's refusal counter before and after the run, not
    // through a return value.
    const int before = engine_->budget_refusals();
    const bool stroke_was_open = engine_->is_stroke_open();
    // A layer command ends the open stroke before it counts or makes
    // anything: peers never see a command refused or cut short for memory,
    // so they are told the stroke ended, or their copy of it would take the
    // pen events that follow while the painter's ignores them.
    auto end_peers_stroke = [&] {
        // Checked after the run, so only a stroke that the failed operation itself closed produces
        // the end-paint line.
        if (stroke_was_open && !engine_->is_stroke_open()) {
            cmd_begin(pc_end_paint);
            cmd_end();
        }
    };
    try {
        run();
    } catch (const std::bad_alloc&) {
        end_peers_stroke();
        tell_out_of_memory(what);
        // Exceptions other than bad_alloc leave budgeted with no line reported and nothing told.
        return false;
    }
    if (engine_->budget_refusals() != before) {
        end_peers_stroke();
        tell_budget_refusal();
        return false;
    }
    // The report comes only after a successful run, so no line describes an operation the
    // painter's engine refused.
    report();
    return true;
}

// ---- strokes --------------------------------------------------------------

void c_paint_mgr::begin_paint(c_pic_view* view)
{
    if (refused())
        return;
    // The view is set before the engine call and cleared again if begin_paint throws, so a failed
    // start leaves no painting view behind.
    engine_->painting_view = view;
    const bool admitted = budgeted(
        "begin paint",
        [&] {
            try {
                engine_->begin_paint();
            } catch (...) {
                engine_->painting_view = nullptr;
                throw;
            }
        },
        [&] {
            cmd_begin(pc_begin_paint);
            cmd_end();
        });
    // A refused stroke stays open for the tool until end_paint, sending nothing.
    stroke_refused_ = !admitted && is_painting();
}

void c_paint_mgr::end_paint()
{
    if (refused())
        return;
    // A refused stroke sent no begin line, so it ends without an end line; only the view is
    // cleared and the flag reset.
    if (std::exchange(stroke_refused_, false)) {
        engine_->painting_view = nullptr;
        return;
    }
    // The line is begun before the engine call and ended on every path below, success or
    // exception.
    cmd_begin(pc_end_paint);
    try {
        engine_->end_paint();
    } catch (const std::bad_alloc&) {
        // The engine ended the stroke all the same: so does the line.
        engine_->painting_view = nullptr;
        cmd_end();
        tell_out_of_memory("end paint");
        return;
    } catch (...) {
        engine_->painting_view = nullptr;
        cmd_end();
        // Other exceptions still clear the view and end the line before they are rethrown.
        throw;
    }
    engine_->painting_view = nullptr;
    cmd_end();
}

void c_paint_mgr::paint_curve(const point2d& p0, const point2d& p1, const point2d& p2, const point2d& p3,
                              double pressure0, double pressure1)
{
    // Curves go straight to the engine; no log line is reported for them.
    engine_->paint_curve(p0.x, p0.y, p1.x, p1.y, p2.x, p2.y, p3.x, p3.y, pressure0, pressure1);
}

// Reports a pen event (code, x, y, pressure[, time]) in log units and gives back
// the values the engine gets: exactly what a reader of the line computes.
void c_paint_mgr::report_pen(int code, double x, double y, double pressure, int time, bool with_time, double& px,
                             double& py, double& pp)
{
    // Example at scale 8: x = 10.3 gives trunc(82.4) = 82 log units, and the engine gets 82 / 8 =
    // 10.25, the same value a peer computes from 82.
    const double scale = engine_->coord_scale;
    const c_pic* p = pic();
    const int margin = paint_log_coord_margin(p->width(), p->height());
    // Positions beyond the margin are clamped rather than dropped, because a peer's reader would
    // reject the whole line.
    const int xu = clamp_log_coord(log_trunc(x, scale), p->width(), margin, scale);
    const int yu = clamp_log_coord(log_trunc(y, scale), p->height(), margin, scale);
    const int pu = log_pressure(pressure);
    // The line is complete before the caller makes its engine call.
    cmd_begin(code);
    cmd_int(xu);
    cmd_int(yu);
    cmd_int(pu);
    if (with_time)
        cmd_int(time);
    cmd_end();
    px = xu / scale;
    py = yu / scale;
    pp = pu;
}

void c_paint_mgr::pen_first(double x, double y, double pressure, int time)
{
    // Pen events of a refused stroke are dropped, matching the begin line that peers never
    // received.
    if (refused() || stroke_refused_)
        return;
    double px, py, pp;
    memory_guarded("pen", [&] {
        report_pen(pc_pen_first, x, y, pressure, time, true, px, py, pp);
        engine_->pen_first(px, py, pp, time);
    });
}

void c_paint_mgr::pen_move(double x, double y, double pressure, int time)
{
    if (refused() || stroke_refused_)
        return;
    double px, py, pp;
    memory_guarded("pen", [&] {
        // The move line carries no time field, while the local engine still gets the caller's
        // time.
        report_pen(pc_pen_move, x, y, pressure, time, false, px, py, pp);
        engine_->pen_move(px, py, pp, time);
    });
}

void c_paint_mgr::pen_up(double x, double y, double pressure, int time)
{
    if (refused() || stroke_refused_)
        return;
    double px, py, pp;
    memory_guarded("pen", [&] {
        report_pen(pc_pen_up, x, y, pressure, time, true, px, py, pp);
        engine_->pen_up(px, py, pp, time);
    });
}

void c_paint_mgr::set_pen_up()
{
    if (refused() || stroke_refused_)
        return;
    // The line stays open while the engine runs and is ended only after the engine returns.
    cmd_begin(pc_set_pen_up);
    engine_->set_pen_up();
    cmd_end();
}

// ---- history --------------------------------------------------------------

void c_paint_mgr::undo()
{
    if (refused())
        return;
    // Undo and redo are ignored while a stroke is being painted.
    if (is_painting())
        return;
    active_layer_guard guard(*this);
    if (listener_)
        listener_->undo();
    engine_->undo();
}

void c_paint_mgr::redo()
{
    if (refused())
        return;
    if (is_painting())
        return;
    active_layer_guard guard(*this);
    if (listener_)
        listener_->redo();
    engine_->redo();
}

bool c_paint_mgr::can_undo() const { return engine_->can_undo(); }
bool c_paint_mgr::can_redo() const { return engine_->can_redo(); }

// ---- layers ---------------------------------------------------------------

void c_paint_mgr::set_held(bool value)
{
    // Observers are told only of a real change.
    if (value == held_)
        return;
    held_ = value;
    if (c_pic* p = pic())
        p->for_each_observer([value](c_pic_ui* ui) { ui->on_hold_changed(value); });
}

void c_paint_mgr::set_active_layer(c_layer* layer)
{
    if (refused())
        return;
    // A null layer or the layer already current sends nothing.
    if (!layer || layer == current_layer())
        return;
    // Reported before the engine call, as the layer's index in the picture, cut to 16 bits.
    if (listener_)
        listener_->set_active_layer(uint16_t(layer_index(layer)));
    engine_->set_active_layer(layer);
}

void c_paint_mgr::layer_set_visible(c_layer* layer, bool value)
{
    if (refused())
        return;
    if (!layer)
        return;
    // Only a real change is reported, but the engine is called either way.
    if (layer->is_visible() != value && listener_)
        listener_->layer_set_visible(uint16_t(layer_index(layer)), value);
    engine_->layer_set_visible(layer, value);
}

void c_paint_mgr::layer_set_blend_mode(c_layer* layer, uint32_t key)
{
    if (refused())
        return;
    if (!layer)
        return;
    // Same pattern as visibility: the line only for a different key, the engine call always.
    if (layer->blend_key() != key && listener_)
        listener_->layer_set_blend_mode(uint16_t(layer_index(layer)), int(key));
    engine_->layer_set_blend_mode(layer, key);
}

void c_paint_mgr::layer_set_group_prev(c_layer* layer, bool value)
{
    if (refused())
        return;
    if (!layer)
        return;
    // Both are read before the engine call, while they still describe the layer as it was.
    const bool changed = layer->is_clipping() != value;
    const uint16_t index = uint16_t(layer_index(layer));
    budgeted(
        "clipping", [&] { engine_->layer_set_group_prev(layer, value); },
        [&] {
            if (changed && listener_)
                listener_->layer_set_group_prev(index, value);
        });
}

void c_paint_mgr::layer_set_preserve_transparency(c_layer* layer, bool value)
{
    if (refused())
        return;
    if (!layer)
        return;
    if (layer->protects_transparency() != value && listener_)
        listener_->layer_set_preserve_transparency(uint16_t(layer_index(layer)), value);
    engine_->layer_set_preserve_transparency(layer, value);
}

void c_paint_mgr::layer_set_opacity(c_layer* layer, int opacity)
{
    if (refused())
        return;
    if (!layer)
        return;
    // Out-of-range input is clamped first, e.g. 300 becomes 255 and -5 becomes 0, and the clamped
    // value is both compared and sent.
    const uint8_t value = uint8_t(std::clamp(opacity, 0, 255));
    if (layer->opacity() != value && listener_)
        listener_->layer_set_opacity(uint16_t(layer_index(layer)), value);
    engine_->layer_set_opacity(layer, value);
}

void c_paint_mgr::tell_out_of_memory(const char* what) const
{
    try {
        qDebug("out of memory: %s refused", what); // a QDebug stream could not pass the failure on
    } catch (...) {
    }
    // A line the failure cut short is dropped, and the paper of a stroke that
    // ended goes: the memory it held serves what comes next.
    if (listener_)
        listener_->cancel_event();
    // An open stroke keeps its paper; it is reset only when no stroke is open.
    if (!engine_->is_stroke_open())
        if (c_pic* p = pic())
            p->reset_paper();
    app_out_of_memory(pic());
}

void c_paint_mgr::tell_budget_refusal() const { app_layer_budget_refused(pic(), engine_->budget_refusal_reason()); }

void c_paint_mgr::new_layer()
{
    if (refused())
        return;
    // Declared before budgeted, so if the new layer became current, that line follows the
    // new-layer line.
    active_layer_guard guard(*this);
    budgeted(
        "new layer", [&] { engine_->new_layer(); },
        [&] {
            if (listener_)
                listener_->new_layer();
        });
}

void c_paint_mgr::del_layer()
{
    if (refused())
        return;
    active_layer_guard guard(*this);
    budgeted(
        "delete layer", [&] { engine_->del_layer(); },
        [&] {
            if (listener_)
                listener_->del_layer();
        });
}

void c_paint_mgr::duplicate_layer()
{
    if (refused())
        return;
    active_layer_guard guard(*this);
    budgeted(
        "duplicate layer", [&] { engine_->duplicate_layer(); },
        [&] {
            if (listener_)
                listener_->duplicate_layer();
        });
}

void c_paint_mgr::layer_move(c_layer* layer, int to)
{
    if (refused())
        return;
    // The line carries the target in 16 bits; execute what a peer will read.
    to = std::clamp(to, int(std::numeric_limits<int16_t>::min()), int(std::numeric_limits<int16_t>::max()));
    active_layer_guard guard(*this);
    // The source index is taken before the move, which changes it.
    const uint16_t from = uint16_t(layer_index(layer));
    budgeted(
        "move layer", [&] { engine_->layer_move(layer, to); },
        [&] {
            if (listener_)
                listener_->layer_move(from, uint16_t(to));
        });
}

void c_paint_mgr::exec_special(int code)
{
    if (refused())
        return;
    // Codes outside 80..200 are ignored without any line.
    if (!is_engine_command(code))
        return;
    active_layer_guard guard(*this);
    budgeted(
        "layer command", [&] { engine_->exec_special(code); },
        [&] {
            if (listener_)
                listener_->event(code);
        });
}

// ---- colours and brush ----------------------------------------------------

void c_paint_mgr::set_color_rgb(rgb24 color)
{
    if (refused())
        return;
    // An unchanged colour sends nothing; otherwise the engine is set first and the line follows.
    if (engine_->param().fore == color)
        return;
    engine_->set_color_rgb(color.r, color.g, color.b);
    if (listener_)
        listener_->set_color_rgb(color);
}

void c_paint_mgr::set_back_color_rgb(rgb24 color)
{
    if (refused())
        return;
    if (engine_->param().back == color)
        return;
    engine_->set_back_color_rgb(color.r, color.g, color.b);
    if (listener_)
        listener_->set_back_color_rgb(color);
}

void c_paint_mgr::set_transp_color(bool value)
{
    if (refused())
        return;
    if (engine_->param().transparent == value)
        return;
    engine_->set_transp_color(value);
    if (listener_)
        listener_->set_transp_color(value);
}

void c_paint_mgr::sync_brush_settings(int kind, const brush_snapshot& settings)
{
    if (refused())
        return;
    // A change of tool kind is reported as the id of the tool the engine then selected.
    if (engine_->active_tool()->kind != kind) {
        engine_->select_tool_kind(kind);
        if (listener_)
            listener_->set_active_tool_id(uint16_t(engine_->active_tool()->id));
    }

    if (settings.brush) {
        const c_brush_param& want = *settings.brush;
        // Numbers travel as value × 16 truncated; the tool takes what a peer
        // will store, and "changed" is judged on the stored value.
        c_brush_param stored;
        for (int id : sync_numeric_ids) {
            c_brush_param& tool = engine_->active_tool()->param;
            // Example: 2.53 gives trunc(40.48) = 40, so q = 2.5, the value a peer will set from
            // the line.
            const double q = log_fixed16(brush_param_get_double(want, id, 0)) / 16.0;
            brush_param_set_double(stored, id, q);
            // The comparison reads q back from a scratch parameter, so it uses the same stored
            // form the tool holds.
            if (brush_param_get_double(tool, id, 0) == brush_param_get_double(stored, id, 0))
                continue;
            // Only changed parameters reach the tool and the listener, so repeating a sync with
            // the same settings writes no lines.
            brush_param_set_double(tool, id, q);
            if (listener_)
                listener_->set_brush_param_di(uint8_t(id), q);
        }
        for (int id : sync_text_ids) {
            c_brush_param& tool = engine_->active_tool()->param;
            // The wire form is compared and stored, so the local tool holds the text exactly as
            // peers will hold it.
            const QString text = wire_text(brush_param_get_string(want, id, QString()));
            if (brush_param_get_string(tool, id, QString()) == text)
                continue;
            brush_param_set_string(tool, id, text);
            if (listener_)
                listener_->set_brush_param_s(uint8_t(id), text);
        }
        for (int id : sync_flag_ids) {
            c_brush_param& tool = engine_->active_tool()->param;
            const bool flag = brush_param_get_bool(want, id, false);
            if (brush_param_get_bool(tool, id, false) == flag)
                continue;
            brush_param_set_bool(tool, id, flag);
            if (listener_)
                listener_->set_brush_param_bool(uint8_t(id), flag);
        }
    }

    // Colours go last through the public setters, which send lines only for real changes.
    set_color_rgb(settings.color);
    set_back_color_rgb(settings.back_color);
    set_transp_color(settings.transparent);
}

// ---- queries --------------------------------------------------------------

void c_paint_mgr::refresh_display()
{
    // Only the display is refreshed; no line is reported.
    memory_guarded("refresh", [&] { engine_->refresh_display(); });
}
bool c_paint_mgr::is_pen_up() const { return engine_->is_pen_up(); }
// Both of these dereference pic(), so they need the engine to hold a picture.
c_layer* c_paint_mgr::current_layer() const { return pic()->current_layer(); }
int c_paint_mgr::layer_index(c_layer* layer) const { return pic()->index_of(layer); }
bool c_paint_mgr::is_painting() const { return engine_->is_painting(); }
