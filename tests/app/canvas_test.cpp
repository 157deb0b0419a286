// Canvas view and its tools: the command lines of strokes and lines, the keys
// that choose tools, the eyedropper, the view-moving tools, the brush outline,
// zoom steps, lost releases and refused strokes.
#include <cmath>
#include <memory>

#include "app/view/canvas_tools.h"
#include "app/view/canvas_view.h"
#include "app_fixture.h"
#include "paint/brush_param.h"
#include "paint/color_mgr.h"
#include "paint/paint_engine.h"
#include "paint/paint_log.h"
#include "paint/paint_mgr.h"
#include "paint/pic_link.h"
#include "paint/tablet.h"
#include "picture/backend.h"
#include "picture/pic.h"
#include "platform/clock.h"

namespace {

// A listener that fails on the first pen move while armed, with an error of
// its own that no other failure throws.
struct writer_failure {};
// Throws only on the first event with code 9, then records like the plain writer, so the lines
// that end the stroke are still kept.
struct failing_writer : c_paint_log_writer {
    bool armed = true;
    void begin_event(int code) override
    {
        if (code == 9 && armed) {
            armed = false;
            throw writer_failure{};
        }
        c_paint_log_writer::begin_event(code);
    }
};

class CanvasTest : public AppTest {
protected:
    // Installed once for the whole suite, before any picture is made.
    static void SetUpTestSuite() { install_paint_engine(); }
    void SetUp() override
    {
        AppTest::SetUp();
        make_app();
        pic = make_pic(paint);
        mgr = pic->paint_mgr();
        mgr->set_listener(log = new c_paint_log_writer);
        view = std::make_unique<c_canvas_view>(pic.get());
        view->SetBounds(0, 0, 200, 150);
        // Centre (100, 75) at zoom 1 and angle 0 puts the 200×150 picture exactly over the 200×150
        // client area.
        view->set_view(100, 75, 1, 0); // client point = picture point
        app->set_current_view(view.get());
        // Both the clock and the message time follow the clock field; at() moves them together.
        zk::set_clock_for_test([this] { return clock; });
        zk::set_message_time(clock);
    }
    void TearDown() override
    {
        view.reset();
        pic.reset();
        zk::set_clock_for_test(nullptr);
        AppTest::TearDown();
    }
    static std::unique_ptr<c_pic> make_pic(c_paint& p)
    {
        auto pic = std::make_unique<c_pic>(&p, 0, 200, 150, true);
        pic->setup_layer_preset(preset_one_layer);
        pic->rebuild_layer_tree();
        return pic;
    }
    QStringList take()
    {
        // Hands out the lines since the last take and swaps in a new writer, so each check sees
        // only its own lines.
        QStringList l = log->held_lines();
        mgr->set_listener(log = new c_paint_log_writer);
        return l;
    }
    // The lines from begin_paint on (the settings before it vary with the brush).
    static QStringList stroke_part(const QStringList& l)
    {
        // "1" marks begin_paint; the setting lines before it differ from brush to brush.
        const int i = l.indexOf("1");
        return i < 0 ? QStringList() : l.mid(i);
    }
    void at(uint32_t t)
    {
        clock = t;
        zk::set_message_time(t);
    }

    uint32_t clock = 100000;
    c_paint paint;
    std::unique_ptr<c_pic> pic;
    c_paint_mgr* mgr = nullptr;
    c_paint_log_writer* log = nullptr;
    std::unique_ptr<c_canvas_view> view;
};

} // namespace

TEST_F(CanvasTest, MouseClickGivesTheExactStrokeLines)
{
    app_set_brush_param_double(1, 7); // a changed setting to report
    at(5000);
    view->OnLeftDown(50, 40, zk::mk_lbutton);
    EXPECT_TRUE(view->stroke_open);
    EXPECT_EQ(stroke_owner(mgr), view.get());
    at(5016);
    view->OnLeftUp(50, 40, 0);
    const QStringList l = take();
    EXPECT_GT(l.indexOf("1"), 0) << "settings come first";
    // The point (50, 40) is logged as 400,320, eight units per pixel. The press and release lines
    // carry their times, 5000 and 5016.
    EXPECT_EQ(stroke_part(l), (QStringList{"1", "3,400,320,0,5000", "6", "9,400,320,4095", "5,400,320,0,5016", "2"}));
    EXPECT_FALSE(view->stroke_open);
    EXPECT_FALSE(view->drawing);
    EXPECT_EQ(stroke_owner(mgr), nullptr);
}

TEST_F(CanvasTest, LineToolLinesReplayToThePaintersPixels)
{
    color_mgr_set_active_rgb(rgb24(0, 0, 0));
    app_set_brush_param_double(1, 5);
    mods = Qt::ShiftModifier;
    at(7000);
    view->OnLeftDown(20, 20, zk::mk_lbutton | zk::mk_shift);
    // Shift selects the line tool, which keeps the end on the horizontal: (80, 20), logged as
    // 640,160, with the midpoint (50, 20) as 400,160.
    view->OnLeftDrag(80, 30, zk::mk_lbutton | zk::mk_shift); // snapped to (80, 20)
    at(7040);
    view->OnLeftUp(80, 30, 0);
    const QStringList l = take();
    EXPECT_EQ(stroke_part(l), (QStringList{"1", "3,160,160,4096,7000", "9,400,160,4096", "9,640,160,4096", "6",
                                           "5,640,160,4096,7040", "2"}));

    // A peer replaying every line gets the same pixels.
    c_paint other_paint;
    auto peer = make_pic(other_paint);
    c_paint_log_reader reader(peer->paint_engine());
    for (const QString& line : l)
        ASSERT_TRUE(reader.play(line, false)) << line.toStdString();
    // Every tile of both pictures is rendered before their display images are compared byte for
    // byte.
    for (c_pic* p : {pic.get(), peer.get()})
        for (int ty = 0; ty < p->tiles_y(); ++ty)
            for (int tx = 0; tx < p->tiles_x(); ++tx)
                p->update_display_tile(tx, ty, 1);
    const zk::c_dib24* a = pic->image()->dib();
    const zk::c_dib24* b = peer->image()->dib();
    ASSERT_EQ(a->height(), b->height());
    EXPECT_EQ(0, memcmp(a->bits(), b->bits(), size_t(a->stride()) * a->height()));
    int painted = 0;
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x)
            painted += pic->display_color_at(x, y).r != 255;
    EXPECT_GT(painted, 0) << "the line is painted";

    // Releasing Shift during the drag lets the end follow the pointer.
    view->OnLeftDown(20, 20, zk::mk_lbutton);
    // Without Shift the end follows the pointer to (80, 30), logged as 640,240.
    mods = Qt::NoModifier;
    view->OnLeftDrag(80, 30, zk::mk_lbutton);
    view->OnLeftUp(80, 30, 0);
    EXPECT_TRUE(stroke_part(take()).contains("9,640,240,4096"));

    // No drag, or a drag back to the start: nothing.
    mods = Qt::ShiftModifier;
    // A press and release with no drag between them paints nothing.
    view->OnLeftDown(20, 20, zk::mk_lbutton);
    view->OnLeftUp(60, 60, 0);
    view->OnLeftDown(20, 20, zk::mk_lbutton);
    view->OnLeftDrag(60, 60, zk::mk_lbutton);
    view->OnLeftDrag(20, 20, zk::mk_lbutton);
    view->OnLeftUp(20, 20, 0);
    EXPECT_EQ(take(), QStringList());
    EXPECT_FALSE(view->drawing);
}

TEST_F(CanvasTest, KeysChooseTheToolAtThePress)
{
    c_canvas_tools& t = *view->tools;
    struct row {
        int selected;
        Qt::KeyboardModifiers mods;
        bool space;
        c_canvas_tool* expected;
    };
    // Tool 2 uses freehand unless Shift picks the line tool. Tool 3 keeps freehand with Shift.
    // Control's temporary eraser also uses freehand. Space gives hand, Space with Alt rotate, Alt
    // alone spuit, and tool 5 also takes the line tool with Shift.
    for (const row& r :
         {row{2, Qt::NoModifier, false, t.freehand.get()}, row{2, Qt::ShiftModifier, false, t.line.get()},
          row{3, Qt::ShiftModifier, false, t.freehand.get()}, row{2, Qt::ControlModifier, false, t.freehand.get()},
          row{2, Qt::NoModifier, true, t.hand.get()}, row{2, Qt::AltModifier, true, t.rotate.get()},
          row{2, Qt::AltModifier, false, t.spuit.get()}, row{5, Qt::ShiftModifier, false, t.line.get()}}) {
        app->set_tool(r.selected);
        mods = r.mods;
        zk::key_state::current().space_key = r.space;
        // Sets tool_mode as a press would before asking which tool serves it.
        view->tool_mode = app_effective_tool();
        EXPECT_EQ(t.tool_for_mode(view->tool_mode), r.expected) << r.selected << " " << int(r.mods);
    }
    // The tool of the press stays for the drag and the release.
    zk::key_state::current().space_key = true;
    mods = Qt::NoModifier;
    view->OnLeftDown(10, 10, zk::mk_lbutton);
    EXPECT_EQ(view->current_tool, t.hand.get());
    // Letting Space go mid-drag does not switch away from the press's tool.
    zk::key_state::current().space_key = false;
    view->OnLeftDrag(20, 10, zk::mk_lbutton);
    EXPECT_EQ(view->current_tool, t.hand.get());
    view->OnLeftUp(20, 10, 0);
    EXPECT_EQ(take(), QStringList()) << "the hand paints nothing";

    // The eraser with Shift paints and reports nothing.
    app->set_tool(tool_id::eraser);
    mods = Qt::ShiftModifier;
    view->OnLeftDown(30, 30, zk::mk_lbutton);
    view->OnLeftDrag(60, 40, zk::mk_lbutton);
    view->OnLeftUp(60, 40, 0);
    EXPECT_EQ(take(), QStringList());
    EXPECT_FALSE(view->drawing);
}

TEST_F(CanvasTest, EyedropperPicks)
{
    c_color_mgr* colors = app_color_mgr();
    ASSERT_NE(colors, nullptr);
    uint8_t* px = pic->image()->dib()->pixel(30 + 1, 20 + 1);
    px[0] = 3, px[1] = 2, px[2] = 1; // B, G, R
    color_mgr_set_active_rgb(rgb24(9, 9, 9));

    mods = Qt::ShiftModifier;
    // With Shift the right press leaves the active colour alone.
    view->OnRightDown(30, 20, zk::mk_rbutton);
    EXPECT_EQ(color_mgr_active_rgb(), rgb24(9, 9, 9)) << "Shift: nothing";
    mods = Qt::NoModifier;
    view->OnRightDown(30, 20, zk::mk_rbutton);
    // The stored bytes B=3, G=2, R=1 come back as rgb24(1, 2, 3).
    EXPECT_EQ(color_mgr_active_rgb(), rgb24(1, 2, 3));

    // Outside the picture (also just left of it: floor, not truncation): nothing.
    color_mgr_set_active_rgb(rgb24(9, 9, 9));
    // The centre at 99.5 maps client x 0 to picture x -0.5. Flooring gives -1, outside the
    // picture; truncation would give 0, inside.
    view->set_view(99.5, 75, 1, 0);
    view->pick_color(0, 20); // picture x = -0.5
    EXPECT_EQ(color_mgr_active_rgb(), rgb24(9, 9, 9));

    // The current layer as target: a transparent pixel picks nothing.
    app->spuit_target = spuit_target_id::active_layer;
    // The new layer is empty, so with the current layer as target the pixel is transparent.
    mgr->new_layer();
    view->set_view(100, 75, 1, 0);
    view->pick_color(30, 20);
    EXPECT_EQ(color_mgr_active_rgb(), rgb24(9, 9, 9));
}

TEST_F(CanvasTest, PressureZeroPacketsAreDropped)
{
    view->OnLeftDown(50, 40, zk::mk_lbutton);
    take();
    c_tablet* t = view->get_tablet();
    const QPoint o = view->ClientOrigin();
    // Samples are given in screen coordinates, client point plus ClientOrigin, each with pressure
    // 0.
    t->add_sample(60 + o.x(), 40 + o.y(), 0);
    t->add_sample(61 + o.x(), 40 + o.y(), 0);
    t->stroke = false; // hand out everything
    view->tools->freehand->process_packets();
    EXPECT_EQ(take(), QStringList());
    view->OnLeftUp(50, 40, 0);
}

TEST_F(CanvasTest, SnapDirectionTable)
{
    mods = Qt::ShiftModifier;
    struct row {
        int x, y, ex, ey;
    };
    // Measured from (100, 100): (160, 110) is pulled onto the horizontal, vertical and diagonal
    // points stay, and (62, 55), nearer the diagonal, lands at (58, 58).
    for (const row& r : {row{160, 110, 160, 100}, row{100, 160, 100, 160}, row{140, 140, 140, 140},
                         row{40, 100, 40, 100}, row{62, 55, 58, 58}, row{100, 100, 100, 100}}) {
        int x = r.x, y = r.y;
        c_line_tool::snap_direction(100, 100, x, y);
        EXPECT_EQ(x, r.ex) << r.x << "," << r.y;
        EXPECT_EQ(y, r.ey) << r.x << "," << r.y;
    }
    mods = Qt::NoModifier;
    // Without Shift, snap_direction leaves the point alone, so it reads the modifier itself.
    int x = 62, y = 55;
    c_line_tool::snap_direction(100, 100, x, y);
    EXPECT_EQ(x, 62);
}

TEST_F(CanvasTest, RotateClicksSnapAndFlips)
{
    c_rotate_tool& r = *view->tools->rotate;
    // Presses 50 pixels right of the centre, moves around the circle by the given angle, and
    // releases 1000 ms later so the drag is never taken for a click. The clock is then set back.
    auto drag_by = [&](double radians) {
        // From the right of the centre, turned about the centre (100, 75).
        const double rad = 50;
        r.down(150, 75, 0);
        const int x = int(std::lround(100 + rad * std::cos(radians))),
                  y = int(std::lround(75 + rad * std::sin(radians)));
        r.move(x, y, 0);
        clock += 1000;
        r.up(x, y, 0);
        clock -= 1000;
    };
    view->set_angle(1.0);
    // A press and release with no move resets the angle; a 3-pixel move still counts as a click,
    // but not when 430 ms pass.
    r.down(100, 100, 0);
    r.up(100, 100, 0);
    EXPECT_EQ(view->angle(), 0) << "a click resets";
    view->set_angle(1.0);
    r.down(100, 100, 0);
    r.move(103, 100, 0);
    r.up(103, 100, 0);
    EXPECT_EQ(view->angle(), 0) << "3 pixels within 430 ms";
    view->set_angle(1.0);
    r.down(100, 100, 0);
    r.move(103, 100, 0);
    clock += 430;
    r.up(103, 100, 0);
    EXPECT_NE(view->angle(), 0) << "too slow for a click";
    clock -= 430;

    mods = Qt::ShiftModifier;
    struct row {
        double turn, angle;
    };
    // Turning the pointer clockwise on screen (y down) lowers the angle.
    for (const row& t : {row{-0.8727, M_PI / 2}, row{-M_PI / 4, 0}, row{0.8727, 3 * M_PI / 2}}) {
        view->set_angle(0);
        drag_by(t.turn);
        EXPECT_NEAR(view->angle(), t.angle, 1e-9) << t.turn;
    }
    mods = Qt::NoModifier;
    view->set_angle(0);
    drag_by(-0.5);
    const double plain = view->angle();
    // A horizontal flip mirrors the result to 2π minus the plain angle; adding a vertical flip
    // mirrors it back.
    view->set_flip_h(true);
    view->set_angle(0);
    drag_by(-0.5);
    EXPECT_NEAR(view->angle(), 2 * M_PI - plain, 1e-6) << "one flip turns the other way";
    view->set_flip_v(true);
    view->set_angle(0);
    drag_by(-0.5);
    EXPECT_NEAR(view->angle(), plain, 1e-6) << "two flips as none";
}

TEST_F(CanvasTest, HandSkipsLateDragsAndFreezesTheOutline)
{
    // The brush outline: size 20 at zoom 2 covers 46 x 46 client pixels.
    app_set_brush_param_double(1, 20);
    app_set_brush_param_bool(33, true);
    view->set_view(100, 75, 2, 0);
    view->update_brush_cursor(40, 40);
    EXPECT_EQ(view->overlay_rect, QRect(40 - 23, 40 - 23, 46, 46));

    c_hand_tool& h = *view->tools->hand;
    view->set_view(100, 75, 1, 0);
    h.down(50, 50, 0);
    EXPECT_TRUE(view->hand_dragging);
    EXPECT_TRUE(view->view_dragging);
    view->update_brush_cursor(90, 90);
    EXPECT_EQ(view->overlay_rect.topLeft(), QPoint(17, 17)) << "frozen during the hand drag";
    // A move handled 150 ms late is skipped: the centre stays at 100.
    zk::set_message_time(clock - 150); // handled 150 ms late
    h.move(60, 50, 0);
    EXPECT_EQ(view->center_x(), 100);
    zk::set_message_time(clock);
    h.move(70, 50, 0);
    // The next timely move counts the whole 20 pixels since the press at 50, so the centre goes
    // from 100 to 80.
    EXPECT_EQ(view->center_x(), 80) << "the whole distance since the last accepted event";
    h.up(70, 50, 0);
    EXPECT_FALSE(view->hand_dragging);
    EXPECT_FALSE(view->view_dragging);
    view->update_brush_cursor(90, 90);
    // After the drag the outline follows the pointer again; at zoom 1 its half-width is 13,
    // against 23 at zoom 2.
    EXPECT_EQ(view->overlay_rect.topLeft(), QPoint(90 - 13, 90 - 13));
}

TEST_F(CanvasTest, ZoomSteps)
{
    struct row {
        double zoom, out, in;
    };
    // 0.33333 is not the listed 0.3333, so it steps to its neighbours 0.25 and 0.5. The ends clamp
    // at 0.125 and 8, and 3 lies between 2 and 4.
    for (const row& r : {row{0.33333, 0.25, 0.5}, row{8, 4, 8}, row{0.125, 0.125, 0.25}, row{3, 2, 4}}) {
        EXPECT_EQ(view->prev_zoom(r.zoom), r.out) << r.zoom;
        EXPECT_EQ(view->next_zoom(r.zoom), r.in) << r.zoom;
    }
    EXPECT_EQ(view->min_zoom(), 0.125);
    EXPECT_EQ(view->max_zoom(), 8);
    view->set_zoom(1);
    view->zoom_in();
    // Zooming in from 1 goes to the next listed step, 1.5.
    EXPECT_EQ(view->zoom(), 1.5);
}

TEST_F(CanvasTest, LostReleaseAndRefusedStroke)
{
    view->OnLeftDown(50, 40, zk::mk_lbutton);
    view->OnLeftDrag(60, 40, zk::mk_lbutton);
    // The release never came; the next press ends the old stroke first.
    view->OnLeftDown(100, 100, zk::mk_lbutton);
    QStringList l = take();
    EXPECT_EQ(l.count("1"), 2);
    // The first stroke's end ("2") comes before the second begin_paint.
    EXPECT_LT(l.indexOf("2"), l.lastIndexOf("1"));
    view->OnLeftUp(100, 100, 0);
    EXPECT_EQ(stroke_owner(mgr), nullptr);
    EXPECT_FALSE(view->stroke_open);

    // A tool that fails mid-stroke: the stroke is ended before the error goes on
    // to the framework's box.
    take();
    auto* failing = new failing_writer;
    mgr->set_listener(failing);
    view->OnLeftDown(50, 40, zk::mk_lbutton);
    bool thrown = false; // the reader may hold the first samples back for smoothing
    // Up to 30 drags in steps of 3 pixels. The loop stops at the throw, after which the stroke
    // must already be closed with "2" as its last line.
    for (int i = 0; i < 30 && !thrown; ++i) {
        try {
            view->OnLeftDrag(52 + 3 * i, 40, zk::mk_lbutton);
        } catch (const writer_failure&) {
            thrown = true;
        }
    }
    EXPECT_TRUE(thrown);
    EXPECT_FALSE(view->stroke_open);
    EXPECT_FALSE(view->drawing);
    EXPECT_EQ(stroke_owner(mgr), nullptr);
    EXPECT_EQ(failing->held_lines().last(), "2");
    view->OnLeftUp(70, 40, 0); // the release that follows does nothing
    mgr->set_listener(log = new c_paint_log_writer);

    // A folder is current: begin_paint refuses, and nothing is left set.
    pic->set_current_layer_field(nullptr); // nothing to paint on
    take();
    EXPECT_ANY_THROW(view->OnLeftDown(50, 40, zk::mk_lbutton));
    EXPECT_FALSE(view->stroke_open);
    EXPECT_FALSE(view->drawing);
    EXPECT_FALSE(view->get_tablet()->stroke);
    EXPECT_EQ(stroke_owner(mgr), nullptr);
}

TEST_F(CanvasTest, QtMouseEventsReachTheToolsWithTheirTimes)
{
    QWidget* w = view->GetHandle();
    at(9000);
    zk_test::press(w, QPoint(50, 40));
    zk_test::release(w, QPoint(50, 40));
    const QStringList l = stroke_part(take());
    ASSERT_EQ(l.size(), 6);
    // The press is stamped with the fake clock's 9000, and the six lines match the plain click.
    EXPECT_EQ(l[1], "3,400,320,0,9000") << "the press stamped on the platform clock";
    EXPECT_EQ(view->cursor_pos(), point2d(50, 40));
    EXPECT_FALSE(view->stroke_open);
}
