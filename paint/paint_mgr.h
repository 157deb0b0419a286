// The paint manager of one picture: the door through which every operation a
// local user starts (tools, layer panel, layer and selection commands) reaches
// the picture's paint engine. Each operation is first reported to the listener
// (c_paint_logger) as one paint log line, then executed; setters report only
// when the value changes. Replay goes to the engine directly (c_paint_log_reader),
// never through a manager, so nothing is reported twice.
//
// What the manager executes locally is exactly what a peer will execute from
// the line: positions are truncated to 1/8 pixel (the engine's coordinate scale)
// and clamped to paint_log_coord_margin() pixels around the picture, pressure is
// truncated and clamped to 0..4096, numeric brush parameters are truncated to
// 1/16 and brush texts pass through the line's escaping (which also drops line
// breaks and cuts them to brush_param_max_text characters), a layer-move target
// is kept within 16 bits; comparisons for "changed" use these values too. So the
// painter's own picture and every peer's copy of it stay identical.
//
// A begin_paint that the engine refuses (it throws) leaves no painting view set
// and no half-open line with the listener; an end_paint whose engine call throws
// still clears the painting view and finishes its line.
//
// A curve segment (paint_curve) is not reported: were it used inside a stroke,
// peers would see only the stroke's lines 1 and 2 and the curve would stay on the
// painter's copy. The straight-line tool therefore paints its line as an ordinary
// reported stroke (pen first, one move, pen up), never through paint_curve.
//
// The compact pen-move report (code 7) is not built: nothing switches it on and
// no reader accepts it.
//
// A held manager refuses every operation a local user starts: nothing is
// reported and nothing reaches the engine (the chat client holds the own picture
// while its history replays, so no local line lands between replayed ones). A
// stroke already open when the hold comes is finished all the same. Tools ask
// held() before they begin a stroke. The picture's observers hear when the hold
// begins and ends (on_hold_changed), so controls that send commands can show it.
#pragma once

#include <new>

#include <cstdint>

#include "base/types.h"
#include "paint/paint_log.h"

class c_paint_engine;
class c_pic;
class c_layer;
class c_pic_view;
struct brush_snapshot;

class c_paint_mgr {
public:
    explicit c_paint_mgr(c_paint_engine* engine);
    // Deletes the player, then the listener.
    virtual ~c_paint_mgr();
    c_paint_mgr(const c_paint_mgr&) = delete;
    c_paint_mgr& operator=(const c_paint_mgr&) = delete;

    // Deletes the present listener and keeps the new one (may be none).
    void set_listener(c_paint_logger* listener);
    c_paint_logger* listener() const { return listener_; }
    // Deletes the present player and keeps the new one (may be none).
    void set_player(c_paint_log_player* player);
    c_paint_log_player* player() const { return player_; }
    c_paint_engine* engine() const { return engine_; }

    // Strokes.
    virtual void begin_paint(c_pic_view* view);
    virtual void end_paint();
    // One curve segment of the open stroke; not reported (see above).
    virtual void paint_curve(const point2d& p0, const point2d& p1, const point2d& p2, const point2d& p3,
                             double pressure0, double pressure1);
    void pen_first(double x, double y, double pressure, int time);
    void pen_move(double x, double y, double pressure, int time);
    void pen_up(double x, double y, double pressure, int time);
    void set_pen_up();

    // History; ignored while a stroke is open.
    virtual void undo();
    virtual void redo();
    virtual bool can_undo() const;
    virtual bool can_redo() const;

    // Layers. The property setters do nothing for no layer.
    void set_active_layer(c_layer* layer);
    void layer_set_visible(c_layer* layer, bool value);
    void layer_set_blend_mode(c_layer* layer, uint32_t key);
    void layer_set_group_prev(c_layer* layer, bool value);
    void layer_set_preserve_transparency(c_layer* layer, bool value);
    void layer_set_opacity(c_layer* layer, int opacity);
    // A new layer, folder, copy, delete, merge, stroke, move or clipping flag
    // the picture's layer budget has no room for is told to the user
    // (app_layer_budget_refused) and never reported: a refused command leaves
    // the layers as they were, so every peer's copy, which never sees its line,
    // stays the same. A refused stroke sends none of its lines up to its
    // end_paint. A refused command still ends a stroke that was open (the
    // engine ends it before counting): then an end_paint line is sent in its
    // place. Every such command passes one door (budgeted), so none can
    // send a refused line or go untold.
    void new_layer();
    void del_layer();
    void duplicate_layer();
    void layer_move(c_layer* layer, int to);
    // 80 clear image, 100 merge down, 101 new folder, 110 select all,
    // 111 deselect; codes outside 80..200 do nothing.
    void exec_special(int code);

    // Colours and the brush of the stroke to come.
    void set_color_rgb(rgb24 color);
    void set_back_color_rgb(rgb24 color);
    void set_transp_color(bool value);
    void sync_brush_settings(int kind, const brush_snapshot& settings);

    void refresh_display();
    bool is_pen_up() const;
    void packet_hook(int) {}
    c_layer* current_layer() const;
    int layer_index(c_layer* layer) const;
    bool is_painting() const;

    // Tells the picture's observers when the value changes.
    void set_held(bool value);
    bool held() const { return held_; }

private:
    // The operation is refused: held, and no stroke open that it would finish.
    bool refused() const { return held_ && !is_painting(); }
    class active_layer_guard;

    c_pic* pic() const;
    void cmd_begin(int code);
    void cmd_end();
    void cmd_int(int value);
    // The one door of every command the layer budget may refuse: run() makes
    // the engine carry it out, and report() sends its line only if the engine
    // admitted it. A refusal is told (app_layer_budget_refused), and so is an
    // allocation that fails (tell_out_of_memory, the engine call left undone);
    // neither sends a line. True when the command was admitted.
    template <class Run, class Report>
    bool budgeted(const char* what, Run&& run, Report&& report);
    void tell_budget_refusal() const;
    // Runs an engine call; an allocation that fails leaves the call undone,
    // is traced and told (app_out_of_memory), and goes no further.
    template <class F>
    void memory_guarded(const char* what, F&& call)
    {
        try {
            call();
        } catch (const std::bad_alloc&) {
            tell_out_of_memory(what);
        }
    }
    void tell_out_of_memory(const char* what) const;
    void report_pen(int code, double x, double y, double pressure, int time, bool with_time, double& px, double& py,
                    double& pp);

    c_paint_engine* engine_;
    c_paint_logger* listener_ = nullptr;
    c_paint_log_player* player_ = nullptr;
    bool held_ = false;
    bool stroke_refused_ = false; // the open stroke was refused by the budget: nothing of it is sent
};
