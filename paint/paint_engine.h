// The paint engine: executes paint operations on one picture, which owns it.
// Two callers drive it with the same operations: the picture's paint manager
// (local operations) and the paint-log reader (other users' operations), so
// every operation must hold up against any sequence of calls and behave the
// same on both sides:
//
// - A stroke is opened by begin_paint and closed by end_paint; pen events and
//   curve segments outside an open stroke are ignored. A failed begin_paint
//   leaves no stroke open. Any other operation that changes the picture (layer
//   commands and properties, clear, select, undo, redo) first ends an open
//   stroke.
// - A stroke works on brush_param_sanitized() of the active tool's record,
//   taken when the stroke opens (stroke_param()); a begin_paint while a stroke
//   is open changes nothing, not even the paint mode.
// - The paper is authoritative for every tile the open stroke has captured: a
//   paper mark the picture drops meanwhile (reset_paper, a tile change in a
//   shared image) neither reloads the tile nor keeps its paint from the layer.
//   Everything else comes from the layer alone, never from what the paper kept
//   (it differs between clients): end_paint drops the marks of the tiles it
//   stored, so the next stroke reloads them, and the colour pick-up reads a
//   tile the stroke has not loaded as a load would give it.
// - A folder's own tiles are the display's composite, there only where a
//   display made it: a stroke on a folder loads (and its pick-up and smudge
//   read) the folder as its members compose it then, made afresh
//   (compose_folder_afresh), its record keeps no tile, and its paint is
//   dropped when it ends.
// - The layer budget: a new layer, folder or copy is refused beyond
//   max_layers layers, and a new layer, folder, copy, merge or layer stroke
//   is refused while the picture's list alone holds share_bytes or more
//   (held_bytes; no share: 0). The list counts a raster layer's tiles once
//   more for every folder around it and for the layer and each such folder
//   that may be a clip base: the display's composites hold a tile where a
//   member does, and no more. Both come from the layer list and the undo
//   history alone, never from what was allocated elsewhere, so the painter's
//   own engine and every peer's replay refuse the same command; each refusal
//   is traced and counted, and the command counts as played. A command that
//   fits makes room in the undo history first: the oldest steps are forgotten
//   until the layers and bytes it holds fit beside the list (undo and redo
//   only move layers and tiles between them, back to states the budget
//   admitted). It is decided before the command runs, so a stroke is never cut: what the picture holds
//   passes the share by at most what one command adds, one layer's tiles
//   times (1 + the folders around it + the clip bases among it and them).
//   Moves of layers and folders and a clipping flag set count what the list
//   would hold after them: refused when that grows and reaches the share.
//   Each of these commands ends an open stroke before it counts (refused or
//   not): mid-stroke, what the layers hold depends on when this client last
//   wrote the paper back (a save does, a display refresh does).
// - A folder spanning the whole list is never
//   deleted; merge down never takes a folder divider; set_active_layer never
//   selects a divider; layer_move follows can_move_layer and clamps folder
//   targets so the whole range fits.
//
// Layers are addressed by pointer; a layer that is not in the picture's list is
// ignored by every operation.
#pragma once

#include "base/bitmap.h"
#include "base/ptrvector.h"
#include "paint/brush_param.h"
#include "paint/paint_param.h"
#include "paint/paper.h"
#include "paint/undo.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class c_pic;
class c_layer;
class c_brush_engine;
class c_pic_view;
class c_paint_engine;

// The glue to the brush engine, kept in one file (paint_engine_brush.cpp).
struct brush_engine_deleter {
    void operator()(c_brush_engine* e) const;
};
using brush_engine_ptr = std::unique_ptr<c_brush_engine, brush_engine_deleter>;
brush_engine_ptr make_brush_engine(c_paint_engine* owner);
void brush_engine_begin_stroke(c_brush_engine* be);
void brush_engine_end_stroke(c_brush_engine* be);
// event 0 pen down, 1 pen move, 2 pen up
void brush_engine_pen(c_brush_engine* be, int event, double x, double y, double pressure, double time);
void brush_engine_curve(c_brush_engine* be, double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                        double y3, double p0, double p1);
void brush_engine_set_ended(c_brush_engine* be);
bool brush_engine_is_ended(const c_brush_engine* be);

class c_paint_engine_impl {
public:
    c_paint_engine_impl();
    virtual ~c_paint_engine_impl();

    c_pe_tool* tool(int index) const { return tools.at(index); }
    c_pe_tool* find_tool_by_kind(int kind);

    static constexpr int tool_count = 100;
    zk::ptrvector<c_pe_tool> tools; // owned
    std::map<int, c_pe_tool*> kind_cache;
};

// The name of a command the layer budget refuses (the English name its trace
// gives: "new layer", "new folder", "move layer", "clipping", "stroke", ...)
// as the menus and the layer panel name it, in the user's language.
QString budget_command_name(const char* what);

class c_paint_engine {
public:
    // One local user (the paint-only program): more layers and no share of
    // bytes (the process-wide picture memory limit is the guard).
    static constexpr int default_max_layers = 1000;
    static constexpr int max_folder_depth = 64;
    // Layers per picture (list and undo history); new ones beyond are refused.
    int max_layers = default_max_layers;
    // Bytes the picture may hold (held_bytes); 0: no bound.
    int64_t share_bytes = 0;
    // The budget of a user's picture in a shared image (pic_user_layer_limit
    // layers, pic_user_share_bytes_for the picture's size and the raster
    // layers it holds now, each counted as held_bytes counts its tiles), the
    // same on every client. Called on the picture
    // its preset just made.
    void use_shared_image_budget();
    // What the picture holds as the budget counts it: its list's layers
    // (layer_held_bytes, a raster layer's tiles once more for each folder
    // around it and each possible clip base among it and them: the display's
    // composites) and, with the history, what the undo records hold. A walk
    // over the list, never over tiles.
    int64_t held_bytes(bool with_history = true) const;
    // Operations refused so far by the budget (a caller that drives the engine
    // for the local user tells the user when this grows).
    int budget_refusals() const { return budget_refusals_; }
    // The last refusal in words, in the user's language: what was refused
    // (named as the menus name it, budget_command_name) and the figure that
    // refused it (empty before the first).
    const QString& budget_refusal_reason() const { return budget_refusal_reason_; }

    explicit c_paint_engine(c_pic* pic);
    virtual ~c_paint_engine();
    c_paint_engine(const c_paint_engine&) = delete;
    c_paint_engine& operator=(const c_paint_engine&) = delete;

    virtual bool is_painting() const { return painting_view != nullptr; }
    virtual bool can_undo() const;
    virtual bool can_redo() const;

    // ---- tools and colours --------------------------------------------------
    void set_active_tool_id(int id);
    void select_tool_kind(int kind);
    void set_color_rgb(int r, int g, int b);
    void set_back_color_rgb(int r, int g, int b);
    void set_transp_color(bool on);
    static void tool_set_param_double(c_pe_tool* tool, int category, int id, double value);
    static double tool_get_param_double(const c_pe_tool* tool, int category, int id, double def);

    // ---- strokes --------------------------------------------------------------
    void begin_paint(); // throws "error" for a tool kind that paints nothing
    void pen_first(double x, double y, double pressure, double time);
    void pen_move(double x, double y, double pressure, double time);
    void pen_up(double x, double y, double pressure, double time);
    void set_pen_up();
    bool is_pen_up() const;
    void paint_curve(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3, double p0,
                     double p1);
    void end_paint();
    void refresh_display();
    void prepare_paint(int mode); // 1 layer, 3 selection; other modes throw "nop"
    void flush_paper();

    // ---- services to the brush engine -----------------------------------------
    bool prepare_rect(int x, int y, int w, int h);
    uint16_t* paper_pixel(int x, int y);
    // The paper's pixel at (x, y) as the colour pick-up reads it (see the
    // brush host's sample_pixel); false outside the tile grid, or in a tile the
    // open stroke has loaded while there is no paper image.
    bool sample_pixel(int x, int y, uint16_t* out);
    // The selection mask from (x, y) to the end of that tile's row (see the
    // brush host): writable only in a selection stroke (none otherwise); read
    // only, for any reader.
    uint8_t* mask_pixel(int x, int y);
    const uint8_t* mask_row(int x, int y) const;
    uint16_t* paper_alpha_pixel(int x, int y);
    bool is_painting_layer() const { return pending_paint_undo != nullptr; }
    bool is_painting_selection() const { return pending_select_undo != nullptr; }
    bool is_opacity_mode() const { return opacity_mode; }
    bool is_stroke_open() const { return stroke_open; }
    bool is_third_mode() const { return false; }
    // The record the open stroke paints with (sanitised at stroke start).
    const c_brush_param& stroke_param() const { return stroke_param_; }
    void dump_paper_states(const char* title) const;

    // ---- layers and selection ---------------------------------------------------
    void layer_set_visible(c_layer* layer, bool v);
    void layer_set_group_prev(c_layer* layer, bool v);
    void layer_set_blend_mode(c_layer* layer, uint32_t key);
    void layer_set_opacity(c_layer* layer, int opacity);
    void layer_set_preserve_transparency(c_layer* layer, bool v);

    void set_active_layer(c_layer* layer);
    c_layer* new_layer();
    c_layer* new_group();
    c_layer* duplicate_layer();
    void del_layer();
    void merge_down(c_layer* layer);
    bool can_merge_down(c_layer* layer) const;
    void layer_move(c_layer* layer, int to);
    bool can_move_layer(c_layer* layer) const;
    void clear_image();
    void select_all();
    void deselect();
    void exec_special(int code);

    // Inner forms (used by the commands above and by undo); each returns the
    // record of the step it made, or none.
    c_undo_data* set_visible_impl(c_layer* layer, bool v);
    c_undo_data* set_group_prev_impl(c_layer* layer, bool v);
    c_undo_data* set_blend_mode_impl(c_layer* layer, uint32_t key);
    c_undo_data* set_opacity_impl(c_layer* layer, int opacity);
    c_layer* new_layer_at(int index, int group, bool record = true);
    c_layer* new_group_at(int index);
    c_undo_data* duplicate_layer_impl(c_layer* layer);
    // The copy's name, properties and tiles from the layer (a folder's tiles stay empty).
    void copy_layer_into(c_layer* layer, c_layer* copy);
    c_undo_data* delete_layer_impl(c_layer* layer);
    c_undo_data* merge_down_impl(c_layer* upper);
    c_undo_data* move_layer_impl(c_layer* layer, int to);
    c_undo_data* move_folder_impl(c_layer* folder, int to);
    c_undo_data* remove_layers(std::vector<c_layer*>& list, c_layer* current);
    c_undo_data* reinsert_layer(int index, c_layer* layer);
    c_undo_data* reinsert_layers(int index, std::vector<c_layer*>& list, c_layer* current);
    // Captures the selection mask's tile into the open selection stroke's record
    // unless the record holds it already.
    void select_to_paper(int tx, int ty) { capture_mask_tile(pending_select_undo.get(), tx, ty); }

    // ---- undo ---------------------------------------------------------------------
    void push_undo(c_undo_data* record);
    void push_saved_marker();
    void undo();
    void redo();
    void clear_undo();
    void clear_redo();
    c_undo_data* top_undo_record() const;
    c_undo_mgr* undo_mgr() const { return undo_.get(); }
    // Reverses one record (the undo manager's apply).
    c_undo_data* apply_undo(c_undo_data* record);

    // ---- fields read by the brush engine and the paint manager ------------------
    c_pe_tool* active_tool() const { return active_tool_; }
    c_paint_param& param() { return param_; }
    const c_paint_param& param() const { return param_; }
    c_pic* pic() const { return pic_; }
    double coord_scale = 8.0;
    c_pic_view* painting_view = nullptr;
    c_paper* paper() const { return paper_.get(); }
    c_brush_engine* brush_engine() const { return brush_engine_.get(); }
    c_paint_engine_impl* impl() const { return impl_.get(); }
    int paint_mode() const { return paint_mode_; }
    bool pen_is_down() const { return pen_down; }

    // Nesting depth of folders at list index (the number of open folder ranges
    // that contain it) and the deepest nesting in the whole list.
    int depth_at(int index) const;
    int max_depth() const;

private:
    void end_open_stroke();
    // A folder's own tiles hold the display's composite of its members, so
    // what a stroke on a folder wrote there is never shown; it is dropped
    // when the stroke ends, lest a folder the display does not compose keep
    // tiles the budget does not count.
    void drop_folder_paint(const c_undo_paint_layer& stroke);
    void load_tile_to_paper(int tx, int ty);
    // The open stroke's folder as its members compose it at the tile, made
    // afresh (compose_folder_afresh); none where no member holds a tile.
    const c_tile* folder_tile(int tx, int ty);
    void flush_paper_tiles();
    void apply_stroke_opacity(c_tile* t, int tx, int ty);
    void set_all_paper_states(int state);
    void capture_mask_tile(c_undo_select_data* record, int tx, int ty);
    bool in_list(const c_layer* layer) const;
    // True when `added` more layers (0: a command that adds tiles) fit the
    // budget, after making room in the undo history (see the top); otherwise
    // traces the refusal of `what` and counts it, changing nothing. The last
    // check before a command executes.
    bool room_for_layers(int added, const char* what);
    // True unless the list would count more than now and at least share_bytes
    // in `order` (the list after a move), or with `flagged`'s clipping flag set
    // to `clip`; otherwise traces the refusal of `what` and counts it.
    bool room_for_change(const std::vector<c_layer*>& order, const c_layer* flagged, bool clip, const char* what);
    // Counts and traces a refusal, keeping `reason` for the caller.
    void refuse(const char* what, const QString& reason, int64_t bytes);
    void store_current(c_layer* layer);
    c_layer* folder_end(c_layer* folder) const;
    void hook() {}

    std::unique_ptr<c_paint_engine_impl> impl_;
    bool pen_down = false;
    c_paint_param param_;
    bool opacity_mode = false;
    c_pic* pic_;
    std::unique_ptr<c_paper_rgb> paper_;
    std::unique_ptr<c_undo_paint_layer> pending_paint_undo;
    std::unique_ptr<c_undo_select_data> pending_select_undo;
    std::unique_ptr<c_tile> folder_tile_; // folder_tile's last tile, until the stroke ends
    int folder_tile_x_ = -1;
    int folder_tile_y_ = -1;
    c_pe_tool* active_tool_;
    int paint_mode_ = 1;
    bool stroke_open = false;
    bool pen_up_flag = false;
    c_brush_param stroke_param_;
    brush_engine_ptr brush_engine_;
    std::unique_ptr<c_undo_mgr> undo_;
    int budget_refusals_ = 0;
    QString budget_refusal_reason_;
};

// Deletes every layer of the list and empties it.
void delete_all_layers(zk::ptrvector<c_layer>& layers);

// The view holding the picture's open local stroke; none for no picture.
c_pic_view* painting_view_of(c_pic* pic);
