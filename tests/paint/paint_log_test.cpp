// Paint log lines: the listener's lines, escaping, number conversion and the
// strict reader.
#include <gtest/gtest.h>

#include <QtGlobal>

#include <cmath>
#include <functional>
#include <limits>

#include "core_app.h"
#include "paint/brush_param.h"
#include "paint/paint_log.h"

namespace {

using zk_test::debug_capture;

// Packs four characters into an int with the first in the low byte: "norm" is 0x6D726F6E =
// 1836216174.
int key_of(const char* k)
{
    // The last byte is widened to uint32_t before << 24, so a byte of 128 or more does not shift
    // into the sign bit of an int.
    return int(uint8_t(k[0]) | uint8_t(k[1]) << 8 | uint8_t(k[2]) << 16 | uint32_t(uint8_t(k[3])) << 24);
}

} // namespace

// Each listener call must produce exactly one finished line, with the code first and its fields
// after commas.
TEST(PaintLogLine, ListenerOperationsWriteTheWorkedLines)
{
    // The expected line and the logger call that should write it.
    struct row {
        const char* expect;
        std::function<void(c_paint_logger&)> op;
    };
    // Brush values written through set_brush_param_di are scaled by 16 and cut toward zero: 12.5
    // gives 200, 5.03 gives 80.48 and so 80, -1.0 gives -16, and -0.05 gives -0.8 and so 0.
    const row rows[] = {
        {"1", [](c_paint_logger& l) { l.event(pc_begin_paint); }},
        {"21", [](c_paint_logger& l) { l.undo(); }},
        {"22", [](c_paint_logger& l) { l.redo(); }},
        {"30,2", [](c_paint_logger& l) { l.set_active_layer(2); }},
        {"30,-1", [](c_paint_logger& l) { l.set_active_layer(65535); }}, // i16 prints signed
        {"31,0,0", [](c_paint_logger& l) { l.layer_set_visible(0, false); }},
        {"32,1,1836216174", [](c_paint_logger& l) { l.layer_set_blend_mode(1, key_of("norm")); }},
        {"32,0,1936941424", [](c_paint_logger& l) { l.layer_set_blend_mode(0, key_of("pass")); }},
        {"33,4,1", [](c_paint_logger& l) { l.layer_set_group_prev(4, true); }},
        {"34,3,1", [](c_paint_logger& l) { l.layer_set_preserve_transparency(3, true); }},
        {"35,1,128", [](c_paint_logger& l) { l.layer_set_opacity(1, 128); }},
        {"40", [](c_paint_logger& l) { l.new_layer(); }},
        {"41", [](c_paint_logger& l) { l.del_layer(); }},
        {"42", [](c_paint_logger& l) { l.duplicate_layer(); }},
        {"43,3,1", [](c_paint_logger& l) { l.layer_move(3, 1); }},
        {"52,255,128,0", [](c_paint_logger& l) { l.set_color_rgb(rgb24(255, 128, 0)); }},
        {"53,7", [](c_paint_logger& l) { l.set_active_tool_id(7); }},
        {"54,1,2,3", [](c_paint_logger& l) { l.set_back_color_rgb(rgb24(1, 2, 3)); }},
        {"55,1", [](c_paint_logger& l) { l.set_transp_color(true); }},
        {"62,1,200", [](c_paint_logger& l) { l.set_brush_param_di(1, 12.5); }},
        {"62,1,80", [](c_paint_logger& l) { l.set_brush_param_di(1, 5.03); }},
        {"62,2,-16", [](c_paint_logger& l) { l.set_brush_param_di(2, -1.0); }},
        {"62,31,-1", [](c_paint_logger& l) { l.set_brush_param_di(31, -0.07); }}, // toward zero
        {"62,1,0", [](c_paint_logger& l) { l.set_brush_param_di(1, -0.05); }},
        {"63,201,0 0 4096 0", [](c_paint_logger& l) { l.set_brush_param_s(201, "0 0 4096 0"); }},
        {"63,250,a&+b&-c&*", [](c_paint_logger& l) { l.set_brush_param_s(250, "a:b,c@"); }},
        {"63,250,", [](c_paint_logger& l) { l.set_brush_param_s(250, ""); }},
        {"64,99,1", [](c_paint_logger& l) { l.set_brush_param_bool(99, true); }},
        {"80", [](c_paint_logger& l) { l.event(pc_clear_image); }},
        {"7,-1,127,-128",
         [](c_paint_logger& l) {
             // A raw event built field by field: 65535 as i16 prints -1 and 128 as i8 prints -128.
             // The reader rejects code 7 as unknown, so this tests the writer alone.
             l.begin_event(7);
             l.add_i16(int16_t(uint16_t(65535)));
             l.add_i8(127);
             l.add_i8(int8_t(uint8_t(128)));
             l.end_event();
         }},
    };
    for (const row& r : rows) {
        c_paint_log_writer w;
        r.op(w);
        // An operation that left its event open would show up here as no held line and a non-empty
        // current line.
        ASSERT_EQ(w.held_lines().size(), 1) << r.expect;
        EXPECT_EQ(w.held_lines().at(0).toStdString(), r.expect);
        EXPECT_TRUE(w.current_line().isEmpty());
    }
}

TEST(PaintLogLine, EscapesInOrderBothWays)
{
    // Text with no escape sequence in it comes back as it was.
    EXPECT_EQ(log_text_roundtrip("x:y"), "x:y");
    EXPECT_EQ(log_text_roundtrip("a&+b"), "a:b"); // what a peer reads back
}

TEST(PaintLogLine, NumbersTruncateTowardZeroAndSaturate)
{
    // 10.3 times 8 is 82.4 and truncates to 82; 20.7 times 8 is 165.6 and gives 165, not 166.
    EXPECT_EQ(log_trunc(10.3, 8), 82);
    EXPECT_EQ(log_trunc(20.7, 8), 165);
    EXPECT_EQ(log_trunc(-10.3, 8), -82);
    EXPECT_EQ(log_trunc(-0.1, 8), 0);
    // NaN maps to 0 rather than to an undefined conversion.
    EXPECT_EQ(log_trunc(std::nan(""), 8), 0);
    // Out-of-range values clamp to the int limits instead of wrapping.
    EXPECT_EQ(log_trunc(1e300), std::numeric_limits<int>::max());
    EXPECT_EQ(log_trunc(-INFINITY), std::numeric_limits<int>::min());
    // The scale is 16: 5.03 times 16 is 80.48, giving 80; -2.5 gives exactly -40.
    EXPECT_EQ(log_fixed16(5.03), 80);
    EXPECT_EQ(log_fixed16(-2.5), -40);
    // Pressure is truncated and clamped to 0..4096.
    EXPECT_EQ(log_pressure(1000.9), 1000);
    EXPECT_EQ(log_pressure(-3), 0);
    EXPECT_EQ(log_pressure(5000), 4096);
}

// A second begin_event drops the unfinished first line and reports its contents once on the debug
// output.
TEST(PaintLogLine, BeginEventTwiceKeepsOnlyTheSecondLine)
{
    debug_capture dbg;
    c_paint_log_writer w;
    w.begin_event(3);
    w.add_int(80);
    w.begin_event(9);
    w.add_int(1);
    w.end_event();
    ASSERT_EQ(w.held_lines(), QStringList{"9,1"});
    ASSERT_EQ(dbg.captured.size(), 1);
    EXPECT_EQ(dbg.captured.at(0), "log_event_begin error:3,80");

    // cancel_event discards the line without a debug message, which the unchanged capture count
    // below confirms.
    w.begin_event(1);
    w.cancel_event();
    EXPECT_TRUE(w.current_line().isEmpty());
    // event writes a line with only the code.
    w.event(2);
    EXPECT_EQ(w.held_lines(), (QStringList{"9,1", "2"}));
    EXPECT_EQ(dbg.captured.size(), 1);
}

// Each code takes fixed field counts; spaces, plus signs, exponents, empty fields, values outside
// int32 and over-long lines all give bad_fields.
TEST(PaintLogReader, ParsesStrictlyByCode)
{
    using P = paint_log_parse;
    struct row {
        QString line;
        P result;
        int parts;
    };
    // Exactly brush_param_max_text characters is accepted as text; one more is rejected.
    const QString long_text(brush_param_max_text, QLatin1Char('x'));
    const row rows[] = {
        {"1", P::ok, 1},
        {"2", P::ok, 1},
        {"3,84,162,0,123456", P::ok, 5},
        {"3,80,80,0", P::bad_fields, 0},
        {"9,80,80,100", P::ok, 4},
        {"9,80,80,100,5000", P::ok, 5},
        {"4,80,80,100", P::ok, 4},
        {"9,80,80", P::bad_fields, 0},
        {"9,80,80,100,5,6", P::bad_fields, 0},
        {"5,-8,16,0,17", P::ok, 5},
        {"6", P::ok, 1},
        {"6,1", P::bad_fields, 0},
        {"30,2", P::ok, 2},
        {"30", P::bad_fields, 0},
        {"31,0,0", P::ok, 3},
        {"32,1,1836216174", P::ok, 3},
        {"35,1,255", P::ok, 3},
        {"35,1,256", P::bad_fields, 0},
        {"43,3,1", P::ok, 3},
        {"52,255,128,0", P::ok, 4},
        {"52,256,0,0", P::bad_fields, 0},
        {"54,-1,0,0", P::bad_fields, 0},
        {"53,5", P::ok, 2},
        {"55,1", P::ok, 2},
        {"62,1,200", P::ok, 3},
        {"62,256,200", P::bad_fields, 0},
        {"62,1,x", P::bad_fields, 0},
        {"64,99,1", P::ok, 3},
        {"63,250,a&+b&-c&*", P::ok, 3},
        {"63,250,", P::ok, 3},
        {"63,250,a,b", P::bad_fields, 0},
        {"63,201," + long_text, P::ok, 3},
        {"63,201," + long_text + "x", P::bad_fields, 0},
        {"80", P::ok, 1},
        {"85", P::ok, 1},
        {"200", P::ok, 1},
        {"80,5", P::bad_fields, 0},
        {"201", P::unknown_code, 0},
        {"99", P::ok, 1}, // inside 80..200: the engine ignores it
        {"7,1,2,3,4", P::unknown_code, 0},
        {"8,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", P::unknown_code, 0},
        {"0", P::unknown_code, 0},
        {"abc", P::unknown_code, 0},
        {"", P::empty, 0},
        {"1,", P::bad_fields, 0},
        {"9, 80,80,100", P::bad_fields, 0},
        {"9,+80,80,100", P::bad_fields, 0},
        {"9,80,80,1e3", P::bad_fields, 0},
        {"9,80,80,", P::bad_fields, 0},
        {"9,2147483647,-2147483648,0", P::ok, 4},
        {"9,2147483648,0,0", P::bad_fields, 0},
        {"9,99999999999,0,0", P::bad_fields, 0},
        {"9,-,0,0", P::bad_fields, 0},
        {QString(paint_log_max_line + 1, QLatin1Char('1')), P::bad_fields, 0},
    };
    // Only the first 40 characters go into failure messages, since some rows are very long.
    for (const row& r : rows) {
        paint_log_cmd cmd;
        EXPECT_EQ(parse_paint_log_line(r.line, cmd), r.result) << r.line.left(40).toStdString();
        // The part count includes the code, so "3,84,162,0,123456" has 5.
        if (r.result == P::ok) {
            EXPECT_EQ(cmd.parts, r.parts) << r.line.left(40).toStdString();
        }
    }
}

TEST(PaintLogReader, ReadsFieldsAndText)
{
    paint_log_cmd cmd;
    ASSERT_EQ(parse_paint_log_line(u"3,84,-162,0,123456", cmd), paint_log_parse::ok);
    EXPECT_EQ(cmd.code, 3);
    EXPECT_EQ(cmd.field[0], 84);
    EXPECT_EQ(cmd.field[1], -162);
    EXPECT_EQ(cmd.field[2], 0);
    EXPECT_EQ(cmd.field[3], 123456);
    // The reader undoes the escapes: "&+", "&-" and "&*" become ":", "," and "@", the reverse of
    // the writer row for code 63.
    ASSERT_EQ(parse_paint_log_line(u"63,250,a&+b&-c&*", cmd), paint_log_parse::ok);
    EXPECT_EQ(cmd.field[0], 250);
    EXPECT_EQ(cmd.text, "a:b,c@");
}

TEST(PaintLogLine, CodeNamesForDebugOutput)
{
    EXPECT_STREQ(paint_cmd_name(9), "pen_move");
    EXPECT_STREQ(paint_cmd_name(62), "set_brush_param_di");
    // 80 counts as an engine command but has no name of its own.
    EXPECT_STREQ(paint_cmd_name(80), "unknown command");
    // Engine commands are the codes 80 through 200 inclusive.
    EXPECT_TRUE(is_engine_command(80));
    EXPECT_TRUE(is_engine_command(200));
    EXPECT_FALSE(is_engine_command(201));
    EXPECT_FALSE(is_engine_command(79));
}
