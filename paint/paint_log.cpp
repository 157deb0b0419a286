/*
 * Turns painting actions into comma-separated text lines and parses such lines back into commands.
 * Each c_paint_logger method calls begin_event with a command code, appends typed fields, then
 * calls end_event, which moves the finished line into lines_; an event must be ended or cancelled
 * before the next one begins. parse_paint_log_line reverses this: it reads the leading code, looks
 * up which part counts and byte-sized fields that code allows, then splits and checks every field
 * into a paint_log_cmd. Helpers scale, truncate and clamp coordinates and pressures to int.
 */
#include "paint/paint_log.h"

#include "protocol/protocol.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <limits>

#include "paint/brush_param.h"

bool g_skip_erased = true;

// Gives a readable name for a code. pc_pen_move_timed and pc_pen_move both map to "pen_move", and
// any code not listed, including engine commands, yields "unknown command".
const char* paint_cmd_name(int code)
{
    switch (code) {
    case pc_begin_paint: return "begin_paint";
    case pc_end_paint: return "end_paint";
    case pc_pen_first: return "pen_first";
    case pc_pen_move_timed: return "pen_move";
    case pc_pen_up: return "pen_up";
    case pc_set_pen_up: return "set_pen_up";
    case pc_pen_move: return "pen_move";
    case pc_undo: return "undo";
    case pc_redo: return "redo";
    case pc_set_active_layer: return "set_active_layer";
    case pc_layer_set_visible: return "layer_set_visible";
    case pc_layer_set_blend_mode: return "layer_set_blend_mode";
    case pc_layer_set_group_prev: return "layer_set_group_prev";
    case pc_layer_set_preserve_transparency: return "layer_set_preserve_transparency";
    case pc_layer_set_opacity: return "layer_set_opacity";
    case pc_new_layer: return "new_layer";
    case pc_del_layer: return "del_layer";
    case pc_duplicate_layer: return "duplicate_layer";
    case pc_layer_move: return "layer_move";
    case pc_set_color_rgb: return "set_color_rgb";
    case pc_set_active_tool_id: return "set_active_tool_id";
    case pc_set_back_color_rgb: return "set_back_color_rgb";
    case pc_set_transp_color: return "set_transp_color";
    case pc_set_brush_param_di: return "set_brush_param_di";
    case pc_set_brush_param_s: return "set_brush_param_s";
    case pc_set_brush_param_bool: return "set_brush_param_bool";
    default: return "unknown command";
    }
}

// Both ends of the engine range are included.
bool is_engine_command(int code) { return code >= pc_engine_first && code <= pc_engine_last; }

// ---- texts and numbers ----------------------------------------------------

QString log_text_roundtrip(const QString& text) { return proto::unescape_text(proto::escape_text(text)); }

// Scales, truncates toward zero, then saturates to the int range, with NaN giving 0. For example,
// 1.75 at scale 256 gives 448, -0.9 at scale 1 gives 0, and infinity gives INT_MAX.
int log_trunc(double value, double scale)
{
    const double v = std::trunc(value * scale);
    if (std::isnan(v))
        return 0;
    if (v <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (v >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(v);
}

// The truncated pressure is clamped to 0..4096, so negative or NaN input logs as 0.
int log_pressure(double pressure) { return std::clamp(log_trunc(pressure), 0, 4096); }

// The margin is never below 256. A 100x50 canvas gets 256, and a 1920x1080 canvas gets 1920.
int paint_log_coord_margin(int width, int height) { return std::max({width, height, 256}); }

// The allowed span runs from -margin to size+margin, both scaled. For size 800, margin 800 and
// scale 4, it is -3200..6400.
static void coord_range(int size, int margin, double scale, int& lo, int& hi)
{
    lo = log_trunc(-double(margin), scale);
    hi = log_trunc(double(size) + double(margin), scale);
}

int clamp_log_coord(int units, int size, int margin, double scale)
{
    int lo, hi;
    coord_range(size, margin, scale, lo, hi);
    return std::clamp(units, lo, hi);
}

// Takes a double, so an out-of-range value is caught before any int conversion. NaN fails both
// comparisons and returns false.
bool log_coord_ok(double units, int size, int margin, double scale)
{
    int lo, hi;
    coord_range(size, margin, scale, lo, hi);
    return units >= lo && units <= hi;
}

// ---- listener -------------------------------------------------------------

void c_paint_logger::layer_flag(int code, uint16_t index, bool value)
{
    // Writes code, index and flag, which is the three-part shape shape_of expects for these codes.
    // The index is written as signed 16-bit, so 40000 appears as -25536.
    begin_event(code);
    add_i16(int16_t(index));
    add_bool(value);
    end_event();
}

void c_paint_logger::color_line(int code, rgb24 color)
{
    // The three channels become parts 1 to 3, which the reader requires to lie in 0..255.
    begin_event(code);
    add_u8(color.r);
    add_u8(color.g);
    add_u8(color.b);
    end_event();
}

void c_paint_logger::layer_set_visible(uint16_t index, bool value) { layer_flag(pc_layer_set_visible, index, value); }

void c_paint_logger::layer_set_blend_mode(uint16_t index, int key)
{
    begin_event(pc_layer_set_blend_mode);
    add_i16(int16_t(index));
    // The blend key is written as a full int, with no byte limit on reading.
    add_int(key);
    end_event();
}

void c_paint_logger::layer_set_group_prev(uint16_t index, bool value)
{
    layer_flag(pc_layer_set_group_prev, index, value);
}

void c_paint_logger::layer_set_preserve_transparency(uint16_t index, bool value)
{
    layer_flag(pc_layer_set_preserve_transparency, index, value);
}

void c_paint_logger::layer_set_opacity(uint16_t index, uint8_t value)
{
    begin_event(pc_layer_set_opacity);
    add_i16(int16_t(index));
    add_u8(value);
    end_event();
}

void c_paint_logger::set_active_layer(uint16_t index)
{
    begin_event(pc_set_active_layer);
    add_i16(int16_t(index));
    end_event();
}

void c_paint_logger::layer_move(uint16_t from, uint16_t to)
{
    begin_event(pc_layer_move);
    add_i16(int16_t(from));
    add_i16(int16_t(to));
    end_event();
}

void c_paint_logger::set_active_tool_id(uint16_t id)
{
    begin_event(pc_set_active_tool_id);
    add_i16(int16_t(id));
    end_event();
}

void c_paint_logger::set_color_rgb(rgb24 color) { color_line(pc_set_color_rgb, color); }
void c_paint_logger::set_back_color_rgb(rgb24 color) { color_line(pc_set_back_color_rgb, color); }

void c_paint_logger::set_transp_color(bool value)
{
    begin_event(pc_set_transp_color);
    add_bool(value);
    end_event();
}

void c_paint_logger::set_brush_param_di(uint8_t id, double value)
{
    begin_event(pc_set_brush_param_di);
    add_u8(id);
    // The double is converted by log_fixed16 and stored as an ordinary int field.
    add_int(log_fixed16(value));
    end_event();
}

void c_paint_logger::set_brush_param_bool(uint8_t id, bool value)
{
    begin_event(pc_set_brush_param_bool);
    add_u8(id);
    add_bool(value);
    end_event();
}

void c_paint_logger::set_brush_param_s(uint8_t id, const QString& text)
{
    begin_event(pc_set_brush_param_s);
    add_u8(id);
    // The text is escaped so that commas inside it cannot split the line. The reader unescapes
    // part 2 for this code.
    add_string(text);
    end_event();
}

// ---- writer ---------------------------------------------------------------

void c_paint_log_writer::begin_event(int code)
{
    // A non-empty line here means the previous event was never ended. It is printed and dropped so
    // that two events never merge into one line.
    if (!line_.isEmpty()) {
        qDebug().noquote() << QStringLiteral("log_event_begin error:") + line_;
        line_.clear();
    }
    // The code is always the first field.
    add_int(code);
}

void c_paint_log_writer::end_event()
{
    lines_.append(line_);
    line_.clear();
}

// Discards the fields gathered so far without recording anything.
void c_paint_log_writer::cancel_event() { line_.clear(); }

void c_paint_log_writer::append_field(const QString& text)
{
    // The comma goes only between fields, so the code has no leading separator.
    if (!line_.isEmpty())
        line_ += QLatin1Char(',');
    line_ += text;
}

void c_paint_log_writer::add_u8(uint8_t value) { append_field(QString::number(unsigned(value))); }
void c_paint_log_writer::add_int(int value) { append_field(QString::number(value)); }
void c_paint_log_writer::add_i16(int16_t value) { append_field(QString::number(int(value))); }
void c_paint_log_writer::add_i8(int8_t value) { append_field(QString::number(int(value))); }
void c_paint_log_writer::add_bool(bool value) { append_field(value ? QStringLiteral("1") : QStringLiteral("0")); }
void c_paint_log_writer::add_string(const QString& text) { append_field(proto::escape_text(text)); }

// ---- reading --------------------------------------------------------------

// A strict decimal 32-bit integer: an optional "-" and 1 to 10 digits.
static bool parse_int(QStringView s, int& out)
{
    // Only the digits after the sign count toward the 1..10 limit, so "-" alone, "+5" and " 5" are
    // rejected. Ten digits fit in int64_t without overflow, and the range check then rejects
    // "2147483648" while still accepting "-2147483648".
    qsizetype i = 0;
    const bool neg = !s.isEmpty() && s[0] == QLatin1Char('-');
    if (neg)
        i = 1;
    const qsizetype digits = s.size() - i;
    if (digits < 1 || digits > 10)
        return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        v = v * 10 + (c - u'0');
    }
    if (neg)
        v = -v;
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return false;
    out = int(v);
    return true;
}

namespace {

// Field shape of one code: allowed part counts, which fields are bytes, and
// whether part 2 is a text.
struct line_shape {
    // Part counts include the code as part 0.
    int min_parts;
    int max_parts;
    // Bits are indexed by part position, so bit 2 means part 2, the second field after the code.
    unsigned byte_fields; // bit i: field i must lie in 0..255
    bool text2;
};

// Returns false for codes the reader does not accept. Engine commands carry the code alone, and
// pen moves accept four or five parts.
bool shape_of(int code, line_shape& s)
{
    if (is_engine_command(code)) {
        s = {1, 1, 0, false};
        return true;
    }
    switch (code) {
    case pc_begin_paint:
    case pc_end_paint:
    case pc_set_pen_up:
    case pc_undo:
    case pc_redo:
    case pc_new_layer:
    case pc_del_layer:
    case pc_duplicate_layer: s = {1, 1, 0, false}; return true;
    case pc_pen_first:
    case pc_pen_up: s = {5, 5, 0, false}; return true;
    case pc_pen_move_timed:
    case pc_pen_move: s = {4, 5, 0, false}; return true;
    case pc_set_active_layer:
    case pc_set_active_tool_id:
    case pc_set_transp_color: s = {2, 2, 0, false}; return true;
    case pc_layer_set_visible:
    case pc_layer_set_blend_mode:
    case pc_layer_set_group_prev:
    case pc_layer_set_preserve_transparency:
    case pc_layer_move: s = {3, 3, 0, false}; return true;
    case pc_layer_set_opacity: s = {3, 3, 1u << 2, false}; return true;
    case pc_set_color_rgb:
    case pc_set_back_color_rgb: s = {4, 4, (1u << 1) | (1u << 2) | (1u << 3), false}; return true;
    case pc_set_brush_param_di:
    case pc_set_brush_param_bool: s = {3, 3, 1u << 1, false}; return true;
    case pc_set_brush_param_s: s = {3, 3, 1u << 1, true}; return true;
    default: return false;
    }
}

} // namespace

paint_log_parse parse_paint_log_line(QStringView line, paint_log_cmd& cmd)
{
    // The command is reset first, so any failing return leaves it at defaults apart from what was
    // parsed before the failure.
    cmd = paint_log_cmd{};
    if (line.isEmpty())
        return paint_log_parse::empty;
    // The length cap is checked before any splitting or number parsing.
    if (line.size() > paint_log_max_line)
        return paint_log_parse::bad_fields;

    // The code decides what the rest of the line may hold.
    const qsizetype first = line.indexOf(QLatin1Char(','));
    // Only the text before the first comma is parsed as the code, so its shape can be known before
    // the rest is split.
    if (!parse_int(first < 0 ? line : line.left(first), cmd.code))
        return paint_log_parse::unknown_code;
    line_shape shape;
    if (!shape_of(cmd.code, shape))
        return paint_log_parse::unknown_code;

    // Split at ",", empty parts kept; no code takes more than five parts.
    QStringView parts[5];
    int count = 0;
    qsizetype start = 0;
    for (;;) {
        const qsizetype comma = line.indexOf(QLatin1Char(','), start);
        const qsizetype end = comma < 0 ? line.size() : comma;
        // This check runs before each store, so a part beyond max_parts fails and parts[5] is
        // never overrun. For example, with max 2, "x,1,2" fails on its third part.
        if (count == shape.max_parts)
            return paint_log_parse::bad_fields;
        parts[count++] = line.mid(start, end - start);
        if (comma < 0)
            break;
        start = comma + 1;
    }
    if (count < shape.min_parts)
        return paint_log_parse::bad_fields;
    // Stores the real part count so callers can tell whether an optional fifth pen field was
    // present.
    cmd.parts = count;

    for (int i = 1; i < count; ++i) {
        // The text part is unescaped rather than parsed as a number. Its limit applies to the
        // unescaped length.
        if (shape.text2 && i == 2) {
            cmd.text = proto::unescape_text(parts[i]);
            if (cmd.text.size() > brush_param_max_text)
                return paint_log_parse::bad_fields;
            continue;
        }
        int v;
        if (!parse_int(parts[i], v))
            return paint_log_parse::bad_fields;
        // Each number is range-checked only where the shape marks its part as a byte.
        if ((shape.byte_fields & (1u << i)) && (v < 0 || v > 255))
            return paint_log_parse::bad_fields;
        // Part i goes to field[i-1], so part 1 fills field[0]. For a text code, field[1] keeps its
        // default.
        cmd.field[i - 1] = v;
    }
    return paint_log_parse::ok;
}
