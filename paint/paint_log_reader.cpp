/*
 * Executes checked paint log lines on one paint engine. play parses a line with
 * parse_paint_log_line, traces empty, unknown and malformed lines without touching the engine, and
 * hands an accepted command to run, which maps each code onto one engine call. Positions are
 * checked again against the current picture in point_ok before any pen call. Anything run throws,
 * whether the local rejected_line marker or an engine exception, is caught in play and traced
 * through reject, and failed allocations are also counted. pen_move serves moves that arrive
 * already parsed and goes through the same checks.
 */
#include "paint/paint_log.h"

#include <algorithm>
#include <new>

#include "paint/brush_param.h"
#include "paint/paint_engine.h"
#include "picture/pic.h"
#include "platform/flood_trace.h"
#include "protocol/protocol.h"

// ---- executing ------------------------------------------------------------

namespace {

// A line that must not reach the engine.
struct rejected_line {};

} // namespace

// A peer can send refused lines without end: they are traced at most once a
// second per kind, for all pictures together (zk::flood_trace, which nothing
// leaves, not even a failed allocation).
void c_paint_log_reader::reject(const QString& line) const
{
    // The peer's line goes through proto::trace_text, so control characters in it never reach the
    // debug output unescaped.
    zk::flood_trace::shared().event("player error:", [&] { return proto::trace_text(line); });
}

void c_paint_log_reader::refused_for_memory()
{
    ++memory_refusals_;
    // The counter grows on every refusal, even when the rate-limited trace stays silent.
    zk::flood_trace::shared().event("out of memory: a paint line was refused");
}

bool c_paint_log_reader::play(const QString& line, bool skip)
{
    paint_log_cmd cmd;
    // An empty line counts as played and returns true; every other failed parse returns false
    // before the engine is touched.
    switch (parse_paint_log_line(line, cmd)) {
    case paint_log_parse::empty: return true;
    case paint_log_parse::unknown_code:
        zk::flood_trace::shared().event("unknown command:", [&] { return proto::trace_text(line); });
        return false;
    case paint_log_parse::bad_fields: reject(line); return false;
    case paint_log_parse::ok: break;
    }
    // run throws rejected_line for a position outside the margin or a code it has no case for; the
    // catch-all below takes that like any engine exception.
    try {
        run(cmd, skip);
        return true;
    } catch (const std::bad_alloc&) {
        // A failed allocation is counted and traced on its own, then also falls through to the
        // ordinary rejection trace below.
        refused_for_memory();
    } catch (...) {
        // Nothing a peer sends may leave the player: a refused line or an
        // engine that throws is reported and the replay goes on.
    }
    reject(line);
    return false;
}

bool c_paint_log_reader::point_ok(double x, double y) const
{
    const double scale = engine_->coord_scale;
    // A scale outside (0, 1024] rejects every position, and zero, negative or NaN all fail the
    // comparison, so the later divisions by coord_scale never divide by zero.
    if (!(scale > 0 && scale <= 1024))
        return false;
    const c_pic* p = engine_->pic();
    const int margin = paint_log_coord_margin(p->width(), p->height());
    return log_coord_ok(x, p->width(), margin, scale) && log_coord_ok(y, p->height(), margin, scale);
}

bool c_paint_log_reader::pen_move(double x, double y, double pressure, int time)
{
    if (point_ok(x, y)) {
        try {
            // Clamped like the pressure field of a read line: 5000 becomes 4096, -3 becomes 0.
            const double p = pressure >= 0 ? std::min(pressure, 4096.0) : 0.0; // a NaN reads 0
            // x and y arrive in log units; dividing by the scale gives picture pixels, e.g. 800 at
            // scale 8 is pixel 100.
            engine_->pen_move(x / engine_->coord_scale, y / engine_->coord_scale, p, time);
            return true;
        } catch (const std::bad_alloc&) {
            refused_for_memory();
        } catch (...) {
        }
    }
    // The trace text is built from the values, so it shows the move the way a code-9 line would.
    reject(QStringLiteral("9,%1,%2,%3").arg(x).arg(y).arg(pressure));
    return false;
}

void c_paint_log_reader::run(const paint_log_cmd& cmd, bool skip)
{
    c_paint_engine& e = *engine_;
    const int* f = cmd.field;
    // Layer fields are indexes into the picture's layer list, looked up when the line executes.
    const auto layer = [&](int index) { return e.pic()->layer(index); };
    const auto pen = [&](auto&& call) {
        // The position check needs the engine's current picture, which the parser cannot see;
        // failing it throws so that play traces the line.
        if (!point_ok(f[0], f[1]))
            throw rejected_line{};
        const double scale = e.coord_scale;
        // Example: "9,800,400,5000" at scale 8 gives pixel (100, 50) with pressure clamped to
        // 4096.
        call(f[0] / scale, f[1] / scale, double(std::clamp(f[2], 0, 4096)));
    };

    // Codes 80 to 200 are taken before the switch, so pc_clear_image and the other engine-range
    // codes never reach it.
    if (is_engine_command(cmd.code)) {
        e.exec_special(cmd.code);
        return;
    }
    switch (cmd.code) {
    case pc_begin_paint:
        if (!skip)
            e.begin_paint();
        return;
    // skip never leaves out end_paint, and end_paint_count_ counts each end that executed.
    case pc_end_paint:
        e.end_paint();
        ++end_paint_count_;
        return;
    case pc_pen_first:
        if (!skip)
            pen([&](double x, double y, double p) { e.pen_first(x, y, p, f[3]); });
        return;
    case pc_pen_move_timed:
    case pc_pen_move:
        if (!skip)
            pen([&](double x, double y, double p) { e.pen_move(x, y, p, cmd.parts == 5 ? f[3] : -1); });
        return;
    case pc_pen_up: pen([&](double x, double y, double p) { e.pen_up(x, y, p, f[3]); }); return;
    case pc_set_pen_up: e.set_pen_up(); return;
    case pc_undo: e.undo(); return;
    case pc_redo: e.redo(); return;
    case pc_set_active_tool_id: e.set_active_tool_id(f[0]); return;
    case pc_set_color_rgb: e.set_color_rgb(uint8_t(f[0]), uint8_t(f[1]), uint8_t(f[2])); return;
    case pc_set_back_color_rgb: e.set_back_color_rgb(uint8_t(f[0]), uint8_t(f[1]), uint8_t(f[2])); return;
    case pc_set_transp_color: e.set_transp_color(f[0] != 0); return;
    // The line carries the value times 16, so a field of 40 sets 2.5.
    case pc_set_brush_param_di: brush_param_set_double(e.active_tool()->param, f[0], f[1] / 16.0); return;
    case pc_set_brush_param_bool: brush_param_set_bool(e.active_tool()->param, f[0], f[1] != 0); return;
    case pc_set_brush_param_s: brush_param_set_string(e.active_tool()->param, f[0], cmd.text); return;
    case pc_set_active_layer: e.set_active_layer(layer(f[0])); return;
    case pc_layer_set_opacity: e.layer_set_opacity(layer(f[0]), uint8_t(f[1])); return;
    case pc_layer_set_preserve_transparency: e.layer_set_preserve_transparency(layer(f[0]), f[1] != 0); return;
    case pc_layer_set_group_prev: e.layer_set_group_prev(layer(f[0]), f[1] != 0); return;
    case pc_layer_set_visible: e.layer_set_visible(layer(f[0]), f[1] != 0); return;
    case pc_layer_set_blend_mode: e.layer_set_blend_mode(layer(f[0]), uint32_t(f[1])); return;
    case pc_new_layer: e.new_layer(); return;
    case pc_del_layer: e.del_layer(); return;
    case pc_duplicate_layer: e.duplicate_layer(); return;
    case pc_layer_move: e.layer_move(layer(f[0]), f[1]); return;
    // Codes without a case here are refused the same way as a position outside the margin.
    default: throw rejected_line{};
    }
}
