// Paint log lines: the text form of one paint command, the listener through
// which a paint manager reports its commands (c_paint_logger), a concrete writer
// that collects the lines (c_paint_log_writer), and the reader that executes
// lines on a paint engine (c_paint_log_reader, on the player base
// c_paint_log_player).
//
// The line. The command code in decimal, then every field after one ",";
// nothing before the code, nothing after the last field, never a line break.
// Numbers are decimal ("-" for negatives, no leading zeros). A text field is
// escaped: first ":" becomes "&+", then "," becomes "&-", then "@" becomes "&*";
// "&" itself is not escaped, so a text holding "&+" reads back with ":" in its
// place. Line breaks cannot travel inside a line: they are dropped from texts.
// Positions are picture pixels times the engine's coordinate scale (8), pressure
// is 0..4096, times are milliseconds, a numeric brush parameter travels as its
// value times 16; every double is truncated toward zero (saturating at the
// 32-bit range, a NaN reads 0).
//
// Reading. Everything a peer sends is untrusted, so the reader checks a line
// completely before the engine sees it: every number is a strict decimal
// 32-bit integer (a field that is no number rejects the line), the exact field
// count of every code is checked (pen moves take 4 or 5 parts), bytes must lie in
// 0..255, a brush text may hold at most brush_param_max_text characters, a
// line may be at most paint_log_max_line characters long, pressure is clamped to
// 0..4096 and positions farther than paint_log_coord_margin() pixels outside the
// picture reject the line. A rejected line writes "player error:" and the line
// to the debug output and changes nothing; an unknown code (7 and 8 among them)
// writes "unknown command:" and the line. An exception of the engine never
// leaves the reader: it is caught, reported as "player error:" with the line,
// and the line counts as rejected. The line in these traces is peer text: it
// goes through proto::trace_text (control characters escaped, cut short).
//
// The paint manager quantises what it executes locally the same way (positions
// to 1/8 pixel, pressure to an integer in 0..4096, positions clamped to the same
// margin, brush numbers to 1/16, brush texts through escape and unescape) so the
// painter's own picture and every peer's copy stay identical.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>

#include "base/types.h"

class c_paint_engine;
class c_pic;

// Command codes of the paint log.
enum paint_cmd_code : int {
    pc_begin_paint = 1,
    pc_end_paint = 2,
    pc_pen_first = 3,
    pc_pen_move_timed = 4, // never written; read like 9
    pc_pen_up = 5,
    pc_set_pen_up = 6,
    pc_pen_delta = 7, // compact move; never written, rejected when read
    pc_pen_move5 = 8, // the chat client's merge of five moves; no log line
    pc_pen_move = 9,
    pc_undo = 21,
    pc_redo = 22,
    pc_set_active_layer = 30,
    pc_layer_set_visible = 31,
    pc_layer_set_blend_mode = 32,
    pc_layer_set_group_prev = 33,
    pc_layer_set_preserve_transparency = 34,
    pc_layer_set_opacity = 35,
    pc_new_layer = 40,
    pc_del_layer = 41,
    pc_duplicate_layer = 42,
    pc_layer_move = 43,
    pc_set_color_rgb = 52,
    pc_set_active_tool_id = 53,
    pc_set_back_color_rgb = 54,
    pc_set_transp_color = 55,
    pc_set_brush_param_di = 62,
    pc_set_brush_param_s = 63,
    pc_set_brush_param_bool = 64,
    pc_clear_image = 80,
    pc_merge_down = 100,
    pc_new_folder = 101,
    pc_select_all = 110,
    pc_deselect = 111,
    pc_engine_first = 80, // 80..200 go to the engine's exec_special
    pc_engine_last = 200,
};

// The name of a code for debug output; "unknown command" for codes without one.
const char* paint_cmd_name(int code);

// True for the codes the engine's exec_special receives (80 to 200).
bool is_engine_command(int code);

// Replay setting "skip erased": while set, the chat client's player honours a
// skip flag and leaves that line's drawing out (chat/chat_log_player.h). Set at
// start; the command "skip erased" is disabled and changes nothing, and the
// chat replay never asks to skip (chat/chat_tab.h).
extern bool g_skip_erased;

// Longest line the reader accepts (characters).
inline constexpr int paint_log_max_line = 8192;

// Text fields go through proto::escape_text / proto::unescape_text.
// What a text becomes after travelling through a line: unescape(escape(text)).
QString log_text_roundtrip(const QString& text);

// Truncation toward zero of value × scale into 32 bits, saturating; NaN gives 0.
int log_trunc(double value, double scale = 1.0);
// A numeric brush parameter as the line carries it: trunc(value × 16).
inline int log_fixed16(double value) { return log_trunc(value, 16.0); }
// Pressure as the line carries it: truncated and clamped to 0..4096.
int log_pressure(double pressure);

// How far outside the picture (in pixels) a position may lie: the larger of the
// picture's width and height, at least 256.
int paint_log_coord_margin(int width, int height);
// Clamps a position in log units into the accepted range of a picture side.
int clamp_log_coord(int units, int size, int margin, double scale);
bool log_coord_ok(double units, int size, int margin, double scale);

// The listener of a paint manager. The typed events write whole lines through
// the pure writer operations in the order the line format fixes.
class c_paint_logger {
public:
    virtual ~c_paint_logger() = default;

    virtual void undo() { event(pc_undo); }
    virtual void redo() { event(pc_redo); }
    virtual void event(int code)
    {
        begin_event(code);
        end_event();
    }
    virtual void begin_event(int code) = 0;
    virtual void end_event() = 0;
    // Drops the line begun but not ended (an engine call inside it failed).
    virtual void cancel_event() = 0;
    virtual void add_u8(uint8_t value) = 0;
    virtual void add_int(int value) = 0;
    virtual void add_i16(int16_t value) = 0;
    virtual void add_i8(int8_t value) = 0;
    virtual void add_bool(bool value) = 0;
    virtual void add_string(const QString& text) = 0;

    virtual void layer_set_visible(uint16_t index, bool value);
    virtual void layer_set_blend_mode(uint16_t index, int key);
    virtual void layer_set_group_prev(uint16_t index, bool value);
    virtual void layer_set_preserve_transparency(uint16_t index, bool value);
    virtual void layer_set_opacity(uint16_t index, uint8_t value);
    virtual void set_active_layer(uint16_t index);
    virtual void new_layer() { event(pc_new_layer); }
    virtual void del_layer() { event(pc_del_layer); }
    virtual void duplicate_layer() { event(pc_duplicate_layer); }
    virtual void layer_move(uint16_t from, uint16_t to);
    virtual void set_active_tool_id(uint16_t id);
    virtual void set_color_rgb(rgb24 color);
    virtual void set_back_color_rgb(rgb24 color);
    virtual void set_transp_color(bool value);
    virtual void set_brush_param_di(uint8_t id, double value);
    virtual void set_brush_param_bool(uint8_t id, bool value);
    virtual void set_brush_param_s(uint8_t id, const QString& text);

private:
    void layer_flag(int code, uint16_t index, bool value);
    void color_line(int code, rgb24 color);
};

// A listener that builds the lines and keeps the finished ones in order.
class c_paint_log_writer : public c_paint_logger {
public:
    void begin_event(int code) override;
    void end_event() override;
    void cancel_event() override;
    void add_u8(uint8_t value) override;
    void add_int(int value) override;
    void add_i16(int16_t value) override;
    void add_i8(int8_t value) override;
    void add_bool(bool value) override;
    void add_string(const QString& text) override;

    // The line being built; empty between events.
    const QString& current_line() const { return line_; }
    // Finished lines still held, oldest first.
    const QStringList& held_lines() const { return lines_; }

protected:
    void append_field(const QString& text);
    QString line_;
    QStringList lines_;
};

// Base of the players a paint manager holds and deletes.
class c_paint_log_player {
public:
    virtual ~c_paint_log_player() = default;
};

// One paint log line checked and read into numbers (see the header comment).
struct paint_log_cmd {
    int code = 0;
    int parts = 0;     // number of parts, the code included
    int field[4] = {}; // fields 1 to 4
    QString text;      // code 63: the text, escapes undone
};

enum class paint_log_parse : int {
    ok,
    empty,        // an empty line: nothing to do
    unknown_code, // "unknown command:"
    bad_fields,   // "player error:"
};

// Parses and checks everything that does not depend on the picture.
paint_log_parse parse_paint_log_line(QStringView line, paint_log_cmd& cmd);

// Executes paint log lines on one paint engine, directly (nothing is reported
// again).
class c_paint_log_reader : public c_paint_log_player {
public:
    explicit c_paint_log_reader(c_paint_engine* engine) : engine_(engine) {}

    // Executes one line; skip leaves out codes 1, 3, 4 and 9. Returns false
    // when the line was rejected (the debug text is written).
    bool play(const QString& line, bool skip);
    // A pen move of the chat client's pre-parsed moves (x, y in log units).
    bool pen_move(double x, double y, double pressure, int time);

    c_paint_engine* engine() const { return engine_; }
    int end_paint_count() const { return end_paint_count_; }
    // Lines refused because an allocation failed (each traced; the player goes on).
    int memory_refusals() const { return memory_refusals_; }

private:
    void refused_for_memory();
    void run(const paint_log_cmd& cmd, bool skip);
    // The position (log units) lies near enough to the picture.
    bool point_ok(double x, double y) const;
    void reject(const QString& line) const;

    c_paint_engine* engine_;
    int end_paint_count_ = 0;
    int memory_refusals_ = 0;
};
