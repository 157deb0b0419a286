// The paint log reader: worked lines executed on an engine, and every kind of
// bad line refused with its debug text and without any change.
#include <gtest/gtest.h>

#include <QtGlobal>

#include <cmath>
#include <memory>
#include <utility>

#include "paint/paint_engine.h"
#include "paint/paint_log.h"
#include "protocol/protocol.h"
#include "paint/pic_link.h"
#include "picture/backend.h"
#include "picture/layer.h"
#include "picture/pic.h"
#include "platform/flood_trace.h"

namespace {

// A capture-free message handler cannot reach the fixture, so this points at the current test's
// list between SetUp and TearDown; it is null otherwise, and any later message is dropped.
QStringList* debug_sink = nullptr;

// Each test gets a 200x150 picture with layer preset 0, its paint engine, a reader bound to that
// engine, and every Qt message collected into debug.
class ReaderTest : public ::testing::Test {
protected:
    // The engine is installed once for the suite, before any picture is made.
    static void SetUpTestSuite() { install_paint_engine(); }

    void SetUp() override
    {
        pic = std::make_unique<c_pic>(&paint, 0, 200, 150, false);
        // The preset must be set up before the layer tree is rebuilt from it.
        pic->setup_layer_preset(0);
        pic->rebuild_layer_tree();
        e = pic->paint_engine();
        reader = std::make_unique<c_paint_log_reader>(e);
        debug_sink = &debug;
        // Every trace is seen, whatever another test in this process traced
        // just before: none is left out as part of a flood.
        old_interval = std::exchange(zk::flood_trace::shared().interval_ms, 0);
        // The previous handler is kept so TearDown can put it back.
        old_handler = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
            if (debug_sink)
                debug_sink->append(m);
        });
    }

    void TearDown() override
    {
        // The handler is restored before the sink is cleared, so no message reaches a dangling
        // list.
        qInstallMessageHandler(old_handler);
        debug_sink = nullptr;
        zk::flood_trace::shared().interval_ms = old_interval;
    }

    bool play(const QString& line, bool skip = false) { return reader->play(line, skip); }

    // Everything a line could change, as one comparable text.
    std::string state() const
    {
        // Begins with the layer count and the current layer index, then each layer's name,
        // visibility, opacity, blend key, clipping and transparency protection.
        std::string s = std::to_string(pic->layer_count()) + "/" + std::to_string(pic->index_of(pic->current_layer()));
        for (int i = 0; i < pic->layer_count(); ++i) {
            const c_layer* l = pic->layer(i);
            s += "|" + l->name() + "," + std::to_string(l->is_visible()) + "," + std::to_string(l->opacity()) + "," +
                 std::to_string(l->blend_key()) + "," + std::to_string(l->is_clipping()) + "," +
                 std::to_string(l->protects_transparency());
        }
        const c_pe_tool* t = e->active_tool();
        s += "|tool " + std::to_string(t->id) + "," + std::to_string(t->param.size) + "," +
             std::to_string(t->param.opacity) + "," + t->param.brush_bitmap.toStdString() + "," +
             std::to_string(t->param.flags[bf_prs_size]);
        s += "|colour " + std::to_string(e->param().fore.packed()) + "," + std::to_string(e->param().back.packed()) +
             "," + std::to_string(e->param().transparent);
        // Five digits: stroke open, pen down, can undo, can redo, and the selection flag.
        s += "|" + std::to_string(e->is_stroke_open()) + std::to_string(e->pen_is_down()) +
             std::to_string(e->can_undo()) + std::to_string(e->can_redo()) +
             std::to_string(pic->data()->selection_flag);
        return s;
    }

    c_paint paint;
    std::unique_ptr<c_pic> pic;
    c_paint_engine* e = nullptr;
    std::unique_ptr<c_paint_log_reader> reader;
    QStringList debug;
    QtMessageHandler old_handler = nullptr;
    uint32_t old_interval = 0;
};

} // namespace

TEST_F(ReaderTest, BrushAndColourLines)
{
    // Size arrives in sixteenths: 200 / 16 = 12.5 and 40 / 16 = 2.5.
    EXPECT_TRUE(play("62,1,200"));
    EXPECT_EQ(e->active_tool()->param.size, 12.5f);
    EXPECT_TRUE(play("62,1,40"));
    EXPECT_EQ(e->active_tool()->param.size, 2.5f);
    // A negative opacity value still leaves opacity at 65535.
    EXPECT_TRUE(play("62,2,-16"));
    EXPECT_EQ(e->active_tool()->param.opacity, 65535);
    // In the brush text, &+, &- and &* stand for ':', ',' and '@'.
    EXPECT_TRUE(play("63,250,a&+b&-c&*"));
    EXPECT_EQ(e->active_tool()->param.brush_bitmap, "a:b,c@");
    EXPECT_TRUE(play("64,99,0"));
    EXPECT_FALSE(e->active_tool()->param.flags[bf_prs_size]);
    // 52 sets the fore colour, 54 the back colour, and 55 transparency.
    EXPECT_TRUE(play("52,255,128,0"));
    EXPECT_TRUE(play("54,1,2,3"));
    EXPECT_TRUE(play("55,1"));
    EXPECT_EQ(e->param().fore, rgb24(255, 128, 0));
    EXPECT_EQ(e->param().back, rgb24(1, 2, 3));
    EXPECT_TRUE(e->param().transparent);
    EXPECT_TRUE(play("53,1"));
    EXPECT_EQ(e->active_tool()->id, 1);
    // An unknown tool id is accepted but ignored.
    EXPECT_TRUE(play("53,100")); // no such tool: unchanged
    EXPECT_EQ(e->active_tool()->id, 1);
    // Valid lines leave no trace.
    EXPECT_TRUE(debug.isEmpty());
}

TEST_F(ReaderTest, LayerLines)
{
    // Layer 3 is kept by pointer so the move to index 1 can be checked by identity.
    c_layer* third = pic->layer(3);
    // 30 selects the current layer; 31, 32, 35, 33 and 34 set visibility, blend key, opacity,
    // clipping and transparency protection.
    EXPECT_TRUE(play("30,2"));
    EXPECT_EQ(pic->index_of(pic->current_layer()), 2);
    EXPECT_TRUE(play("30,99")); // no such layer: the current one stays
    EXPECT_EQ(pic->index_of(pic->current_layer()), 2);
    EXPECT_TRUE(play("31,0,0"));
    EXPECT_FALSE(pic->layer(0)->is_visible());
    EXPECT_TRUE(play("32,1,1836216174"));
    EXPECT_TRUE(play("35,1,128"));
    EXPECT_EQ(pic->layer(1)->opacity(), 128);
    EXPECT_TRUE(play("33,1,1"));
    EXPECT_TRUE(pic->layer(1)->is_clipping());
    EXPECT_TRUE(play("34,1,1"));
    EXPECT_TRUE(pic->layer(1)->protects_transparency());
    EXPECT_TRUE(play("43,3,1"));
    EXPECT_EQ(pic->layer(1), third);
    EXPECT_TRUE(play("40"));
    EXPECT_EQ(pic->layer_count(), 6);
    EXPECT_TRUE(play("42"));
    EXPECT_EQ(pic->layer_count(), 7);
    EXPECT_TRUE(play("41"));
    EXPECT_EQ(pic->layer_count(), 6);
    EXPECT_TRUE(play("21"));
    EXPECT_EQ(pic->layer_count(), 7);
    EXPECT_TRUE(play("22"));
    EXPECT_EQ(pic->layer_count(), 6);
    // 110 sets the selection flag and 111 clears it.
    EXPECT_TRUE(play("110"));
    EXPECT_NE(pic->data()->selection_flag, 0);
    EXPECT_TRUE(play("111"));
    EXPECT_EQ(pic->data()->selection_flag, 0);
    // 85 and 200 are accepted yet change nothing that state() shows.
    const std::string before = state();
    EXPECT_TRUE(play("85"));
    EXPECT_TRUE(play("200"));
    EXPECT_EQ(state(), before);
    // 80 leaves five layers and no undo step.
    EXPECT_TRUE(play("80"));
    EXPECT_EQ(pic->layer_count(), 5);
    EXPECT_FALSE(e->can_undo());
    EXPECT_TRUE(debug.isEmpty());
}

TEST_F(ReaderTest, StrokeLinesAndSkip)
{
    // A complete stroke, with coordinates in eighths of a pixel: 800 is x = 100.
    for (const char* l :
         {"1", "3,80,80,0,0", "9,80,80,100", "9,800,80,100,5000", "4,16,16,99999", "6", "5,800,80,0,1", "2"})
        EXPECT_TRUE(play(l)) << l;
    // Exactly one end of paint is counted.
    EXPECT_EQ(reader->end_paint_count(), 1);
    EXPECT_TRUE(e->can_undo());
    EXPECT_FALSE(e->is_stroke_open());

    // Skipped drawing: no stroke opens, no pen goes down; the rest still runs.
    EXPECT_TRUE(play("1", true));
    EXPECT_FALSE(e->is_stroke_open());
    // Under skip, a pen down line leaves the pen up.
    EXPECT_TRUE(play("3,80,80,0,0", true));
    EXPECT_FALSE(e->pen_is_down());
    // Lines that do not draw still run under skip.
    EXPECT_TRUE(play("30,1", true));
    EXPECT_EQ(pic->index_of(pic->current_layer()), 1);
    EXPECT_TRUE(play("2", true));
    EXPECT_EQ(reader->end_paint_count(), 2); // counted whether or not a stroke was open

    // Pre-parsed moves of the chat client take the same checks.
    EXPECT_TRUE(play("1"));
    EXPECT_TRUE(play("3,80,80,0,0"));
    // Direct moves are checked like 9 lines: an out-of-range or NaN coordinate is refused, while a
    // NaN pressure is accepted.
    EXPECT_TRUE(reader->pen_move(96, 96, 2048, -1));
    EXPECT_FALSE(reader->pen_move(1e7, 96, 2048, -1));
    EXPECT_FALSE(reader->pen_move(std::nan(""), 96, 2048, -1));
    EXPECT_TRUE(reader->pen_move(96, 96, std::nan(""), -1));
    EXPECT_TRUE(play("2"));
    // A refused move is traced in the text form of a 9 line.
    EXPECT_TRUE(debug.contains("player error:9,1e+07,96,2048"));
}

TEST_F(ReaderTest, BadLinesChangeNothing)
{
    play("1"); // a stroke is open: a bad line must not close it either
    play("3,80,80,0,0");
    const std::string before = state();
    // Coordinates may run a margin past each edge; the two computed rows sit one eighth of a pixel
    // beyond the right and the left limits.
    const int margin = paint_log_coord_margin(200, 150);
    const struct {
        QString line;
        const char* head;
    } rows[] = {
        {"9,80,80", "player error:"},
        {"3,80,80,0", "player error:"},
        {"5,80,80,0", "player error:"},
        {"9,80,80,100,1,2", "player error:"},
        {"9,8O,80,100", "player error:"},
        {"9,80,80,-", "player error:"},
        {QString("9,%1,80,100").arg((200 + margin) * 8 + 1), "player error:"},
        {QString("9,80,%1,100").arg(-margin * 8 - 1), "player error:"},
        {"3,2147483647,0,0,0", "player error:"},
        {"30", "player error:"},
        {"30,1,2", "player error:"},
        {"35,1,999", "player error:"},
        {"52,1,2", "player error:"},
        {"52,1,2,300", "player error:"},
        {"62,1", "player error:"},
        {"62,256,16", "player error:"},
        {"63,250,a,b", "player error:"},
        {"63,201," + QString(brush_param_max_text + 1, 'x'), "player error:"},
        {"80,1", "player error:"},
        {"21,1", "player error:"},
        {"7,1,2,3,4", "unknown command:"},
        {"8,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", "unknown command:"},
        {"201", "unknown command:"},
        {"0", "unknown command:"},
        {"-1", "unknown command:"},
        {"x", "unknown command:"},
        // Received text reaches the trace escaped and cut.
        {"9,\x1b[2J\x1b]0;owned\x07," + QString(100000, 'y'), "player error:"},
        {"\x1b[31m" + QString(QChar(0x202e)) + "7,1", "unknown command:"},
    };
    // Each bad line returns false, traces exactly once with its head and the escaped, cut text,
    // stays under 250 characters, carries no escape character, and leaves the state unchanged.
    for (const auto& r : rows) {
        debug.clear();
        EXPECT_FALSE(play(r.line)) << r.line.left(40).toStdString();
        ASSERT_EQ(debug.size(), 1) << r.line.left(40).toStdString();
        EXPECT_EQ(debug.at(0), r.head + proto::trace_text(r.line));
        EXPECT_LT(debug.at(0).size(), 250);
        EXPECT_FALSE(debug.at(0).contains(QChar(0x1b)));
        EXPECT_EQ(state(), before) << r.line.left(40).toStdString();
    }
    debug.clear();
    // An empty line is accepted silently.
    EXPECT_TRUE(play(""));
    EXPECT_TRUE(debug.isEmpty());
}

TEST_F(ReaderTest, EngineFailureStaysInsideThePlayer)
{
    pic->set_current_layer_field(nullptr); // nothing to paint on: begin_paint throws
    // The player catches the exception, reports it as an error, and leaves no stroke open.
    EXPECT_NO_THROW(EXPECT_FALSE(play("1")));
    EXPECT_TRUE(debug.contains("player error:1"));
    EXPECT_FALSE(e->is_stroke_open());
}

TEST_F(ReaderTest, UnloadedPaperReadsAsAnEmptyLayer)
{
    // The brush engine may sample paper it has not loaded; every client must
    // read the same there.
    c_paper_image* im = e->paper()->image();
    ASSERT_NE(im, nullptr);
    // Points inside the picture, at its far corner, before its origin, and at (255, 191), the last
    // pixel of the 4 x 3 grid of 64-pixel tiles beyond the 200x150 picture.
    for (const auto& [x, y] : {std::pair{0, 0}, {199, 149}, {-1, -1}, {255, 191}}) {
        const uint16_t* p = im->pixel(x, y);
        EXPECT_EQ(p[0], 65535);
        EXPECT_EQ(p[1], 65535);
        EXPECT_EQ(p[2], 65535);
        EXPECT_EQ(p[3], 0);
    }
}
