// Picture views: transform, view changes, renderer, sampling, outline, navigator.
#include <QImage>
#include <QProcess>
#include <cmath>
#include <memory>

#include "app/view/navi_view.h"
#include "app/view/pic_view.h"
#include "app/view/renderer.h"
#include "app/view/view_sample.h"
#include "app_fixture.h"
#include "deadline.h"
#include "base/bitmap.h"
#include "base/dib24.h"
#include "paint/paint_engine.h"
#include "paint/path.h"
#include "paint/pic_link.h"
#include "picture/backend.h"
#include "picture/shared_image.h"
#include "picture/pic.h"
#include "platform/clock.h"

namespace {

// Counts the view-change hook.
struct counting_view : c_pic_view {
    using c_pic_view::c_pic_view;
    int changes = 0;
    void on_view_changed() override { ++changes; }
};

class ViewTest : public AppTest {
protected:
    static void SetUpTestSuite() { install_paint_engine(); }
    void TearDown() override
    {
        zk::set_clock_for_test(nullptr);
        AppTest::TearDown();
    }
    // A picture with a display image and one layer.
    std::unique_ptr<c_pic> make_pic(int w, int h, bool image = true)
    {
        auto p = std::make_unique<c_pic>(&paint, 0, w, h, image);
        p->setup_layer_preset(preset_one_layer);
        p->rebuild_layer_tree();
        return p;
    }
    // A view of w x h client pixels; with a window when shown.
    template <class V = c_pic_view>
    std::unique_ptr<V> make_view(c_pic* p, int w, int h, bool shown = false)
    {
        auto v = std::make_unique<V>(p);
        v->SetBounds(0, 0, w, h);
        if (shown)
            v->GetHandle();
        return v;
    }
    c_paint paint;
};

bool near(const point2d& a, double x, double y, double eps = 1e-6)
{
    return std::fabs(a.x - x) < eps && std::fabs(a.y - y) < eps;
}

} // namespace

// ---------------------------------------------------------------- transform

TEST_F(ViewTest, ClientToPictureRoundTripsOverFlipsAndAngles)
{
    auto pic = make_pic(300, 200, false);
    auto v = make_view(pic.get(), 321, 240);
    for (double a : {0.0, 0.3, M_PI / 2, 2.0, M_PI, 4.5, 6.0})
        for (int f = 0; f < 4; ++f) {
            v->set_view(140.25, 90.5, 1.75, a);
            v->set_flip_h(f & 1);
            v->set_flip_v(f & 2);
            for (const point2d c : {point2d(0, 0), point2d(17, 200), point2d(320, 3)}) {
                const point2d p = v->view_to_pic(c.x, c.y);
                EXPECT_TRUE(near(v->pic_to_view(p.x, p.y), c.x, c.y, 1e-9)) << a << " flips " << f;
            }
        }
    // flip_h swaps the two edges of a row.
    v->set_view(150, 100, 1, 0);
    v->set_flip_h(false);
    v->set_flip_v(false);
    const point2d l = v->view_to_pic(0, 5), r = v->view_to_pic(321, 5);
    v->set_flip_h(true);
    EXPECT_TRUE(near(v->view_to_pic(321, 5), l.x, l.y));
    EXPECT_TRUE(near(v->view_to_pic(0, 5), r.x, r.y));
}

TEST_F(ViewTest, AngleNormalisationAndHalfDegreeSnap)
{
    struct row {
        double in, out;
    };
    for (const row& r : {row{-M_PI / 2, 3 * M_PI / 2}, row{359.7 * M_PI / 180, 0}, row{4 * M_PI, 0},
                         row{0.4 * M_PI / 180, 0}, row{0.6 * M_PI / 180, 0.6 * M_PI / 180}, row{-0.4 * M_PI / 180, 0},
                         row{20001 * M_PI, 0}, row{5 * M_PI, M_PI}, row{NAN, 0}, row{INFINITY, 0}})
        EXPECT_NEAR(view_transform::normalize_angle(r.in), r.out, 1e-9) << r.in;

    auto pic = make_pic(100, 100, false);
    counting_view v(pic.get());
    v.set_view(1, 2, 20, 1.0);
    EXPECT_EQ(v.zoom(), 16) << "set_view clamps";
    v.set_zoom(20);
    EXPECT_EQ(v.zoom(), 20) << "set_zoom does not";
    const int before = v.changes;
    v.set_zoom(0);
    v.set_zoom(NAN);
    v.set_angle(NAN);
    v.set_view(NAN, 0, 1, 0);
    EXPECT_EQ(v.changes, before) << "zero and non-finite values do nothing, not even the hook";
    EXPECT_EQ(v.zoom(), 20);
    EXPECT_EQ(v.angle(), 1.0);
    v.set_view(1, 2, 16, 1.0);
    const int n = v.changes;
    v.set_view(1, 2, 16, 1.0);
    EXPECT_EQ(v.changes, n + 1) << "an unchanged set_view still calls the hook";
}

TEST_F(ViewTest, FitZoomAtAndPanClamping)
{
    auto pic = make_pic(1000, 500, false);
    auto v = make_view<counting_view>(pic.get(), 400, 400);
    v->set_angle(M_PI / 2);
    v->fit();
    EXPECT_DOUBLE_EQ(v->zoom(), 0.4);
    EXPECT_EQ(v->center_x(), 500);
    EXPECT_EQ(v->center_y(), 250);
    EXPECT_TRUE(v->is_fitted());
    EXPECT_FALSE(v->is_fitted_upright());
    v->fit_upright();
    EXPECT_DOUBLE_EQ(v->zoom(), 0.4);
    EXPECT_TRUE(v->is_fitted_upright());

    // The point under the client point stays put; beyond 16 the zoom is clamped.
    v->set_view(300, 200, 1, 0.7);
    const point2d p = v->view_to_pic(33, 71);
    v->zoom_at(2, 33, 71);
    EXPECT_TRUE(near(v->view_to_pic(33, 71), p.x, p.y, 1e-9));
    v->zoom_at(32, 33, 71);
    EXPECT_EQ(v->zoom(), 16);

    // pan_by stops at the picture's edge; scroll_by does not.
    v->set_view(990, 250, 1, 0);
    v->pan_by(-50, 0);
    EXPECT_EQ(v->center_x(), 1000);
    const int changes = v->changes;
    v->scroll_by(-50, 0);
    EXPECT_EQ(v->center_x(), 1050);
    EXPECT_EQ(v->changes, changes) << "scroll_by calls no hook";
    v->scroll_by(0.4, 0.4);
    EXPECT_EQ(v->center_x(), 1050);

    // A window of size 0 is not fitted.
    auto empty = make_view(pic.get(), 0, 0);
    empty->fit();
    EXPECT_EQ(empty->zoom(), 1.0);
}

TEST_F(ViewTest, InterpolationTable)
{
    int t[256];
    c_pic_view::make_interp(t, 4);
    for (int i = 0; i < 96; ++i)
        ASSERT_EQ(t[i], 0) << i;
    for (int j = 0; j < 64; ++j)
        ASSERT_EQ(t[96 + j], 4 * j) << j;
    for (int i = 160; i < 256; ++i)
        ASSERT_EQ(t[i], 255) << i;
    c_pic_view::make_interp(t, 1);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[128], 128);
    EXPECT_EQ(t[255], 255);
    EXPECT_EQ(t[64], (-2 * 64 * 64 * 64) / 65025 + (3 * 64 * 64) / 255);
}

// ---------------------------------------------------------------- sampling and outline

namespace {

struct sample_fixture {
    zk::c_dib24 src, dst;
    std::unique_ptr<view_bitmap_mask> mask;
    int table[256];
    sample_fixture(int sw, int sh, int dw, int dh)
    {
        src.create(sw, sh);
        dst.create(dw, dh);
        for (int y = 0; y < sh; ++y)
            for (int x = 0; x < sw; ++x) {
                uint8_t* p = src.pixel(x, y);
                p[0] = uint8_t(10 * x + y), p[1] = uint8_t(50 + 40 * y), p[2] = uint8_t(200 - 30 * x);
            }
        mask = std::make_unique<view_bitmap_mask>(sw - 1, sh - 1);
        c_pic_view::make_interp(table, 1);
    }
    view_sample_args args(double px, double py, int ix, int iy, int w, int h)
    {
        view_sample_args a;
        a.dst = &dst, a.src = &src, a.mask = mask.get(), a.interp = table;
        a.px = px, a.py = py, a.ix = ix, a.iy = iy, a.w = w, a.h = h;
        return a;
    }
};

int blend4(int s00, int s10, int s01, int s11, int fx, int fy)
{
    return view_blend(s00, s10, s01, s11, view_weight(fx), view_weight(fy));
}

} // namespace

TEST_F(ViewTest, SamplerExactValues)
{
    sample_fixture f(4, 4, 4, 4);
    // Integer picture point: the even blend of the four pixels around (0.5, 0.5),
    // up to the source's last column and row (view_sample_test.cpp holds every
    // fast path to the plain one).
    sample_display_image(f.args(0, 0, 0, 0, 4, 4));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(f.dst.pixel(x, y)[c],
                          blend4(f.src.pixel(x, y)[c], f.src.pixel(x + 1, y)[c], f.src.pixel(x, y + 1)[c],
                                 f.src.pixel(x + 1, y + 1)[c], 128, 128))
                    << x << "," << y << " " << c;
    // The last column and row of the source and beyond are grey.
    EXPECT_NE(f.dst.pixel(2, 2)[0], 150) << "reads the last column and row as neighbours";
    EXPECT_EQ(f.dst.pixel(3, 0)[0], 150);
    EXPECT_EQ(f.dst.pixel(0, 3)[1], 150);

    // Half-pixel point: each pixel is a source pixel itself.
    sample_display_image(f.args(0.5, 0.5, 0, 0, 3, 3));
    EXPECT_EQ(0, memcmp(f.dst.pixel(0, 0), f.src.pixel(1, 1), 3));
    EXPECT_EQ(0, memcmp(f.dst.pixel(1, 1), f.src.pixel(2, 2), 3));

    // A rectangle starting left of and above the buffer samples its first visible
    // pixel as the unclipped one would.
    sample_fixture g(4, 4, 3, 3);
    sample_display_image(g.args(-1.5, -1.5, -2, -2, 5, 5));
    EXPECT_EQ(0, memcmp(g.dst.pixel(0, 0), f.src.pixel(1, 1), 3));

    // A uniform 255 area shows 255; a selected one moves half way to red, an
    // unselected one keeps its colours.
    sample_fixture u(4, 4, 2, 1);
    u.src.fill(255, 255, 255);
    u.mask->cells.fill_rect(0, 0, 3, 3, 255);
    view_sample_args a = u.args(0, 0, 0, 0, 2, 1);
    sample_display_image(a);
    EXPECT_EQ(u.dst.pixel(0, 0)[0], 255);
    a.tint = true;
    sample_display_image(a);
    const int m = 127; // the blend of four halved 255s
    EXPECT_EQ(view_blend(127, 127, 127, 127, 129, 129), m);
    EXPECT_EQ(u.dst.pixel(0, 0)[2], (255 * 256 + (200 - 255) * m) / 256);
    EXPECT_EQ(u.dst.pixel(0, 0)[1], (255 * 256 + (20 - 255) * m) / 256);
    EXPECT_EQ(u.dst.pixel(0, 0)[0], (255 * 256 + (30 - 255) * m) / 256);
    u.mask->cells.fill_rect(0, 0, 3, 3, 0);
    sample_display_image(a);
    EXPECT_EQ(u.dst.pixel(0, 0)[2], 255);
}

TEST_F(ViewTest, OutlineOfOneSelectedPixelAndPhaseSwap)
{
    sample_fixture f(7, 7, 6, 6);
    *f.mask->cells.pixel(2, 2) = 255;
    f.dst.fill(77, 77, 77);
    // Picture point -1: client (x, y) reads mask (x, y).
    view_sample_args a = f.args(-1, -1, 0, 0, 6, 6);
    draw_selection_outline(a);
    EXPECT_EQ(f.dst.pixel(2, 2)[0], 255) << "(2 + 2 + 0) & 4";
    int touched = 0;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            touched += f.dst.pixel(x, y)[0] != 77;
    EXPECT_EQ(touched, 1);
    a.phase = 4;
    draw_selection_outline(a);
    EXPECT_EQ(f.dst.pixel(2, 2)[0], 0);

    // Inside a selected block only the border is drawn.
    f.mask->cells.fill_rect(1, 1, 3, 3, 255);
    f.dst.fill(77, 77, 77);
    draw_selection_outline(a);
    EXPECT_EQ(f.dst.pixel(2, 2)[0], 77);
    EXPECT_NE(f.dst.pixel(1, 2)[0], 77);
}

// ---------------------------------------------------------------- renderer

TEST_F(ViewTest, BrushOverlayDrawnForBrushToolsOnly)
{
    auto pic = make_pic(200, 150);
    auto v = make_view(pic.get(), 200, 150, true);
    c_renderer* r = v->get_renderer();
    ASSERT_TRUE(r->screen_buf);
    auto* circle = new c_sub_path;
    c_sub_path::set_ellipse(circle, point2d(80, 50), point2d(120, 90));
    v->set_overlay_path(circle);
    auto blue_pixels = [&] {
        int n = 0;
        for (int y = 0; y < 150; ++y)
            for (int x = 0; x < 200; ++x) {
                const uint8_t* p = r->screen_buf->pixel(x, y);
                n += p[0] == 200 && p[1] == 0 && p[2] == 0;
            }
        return n;
    };
    for (int t : {2, 3, 5, 6, 1, 10, 11}) {
        v->tool = t;
        v->redraw_rect(0, 0, 200, 150);
        EXPECT_EQ(blue_pixels() > 0, t != 1 && t <= 6) << t;
    }
}

TEST_F(ViewTest, RendererTimeSlicesThePictureRows)
{
    auto pic = make_pic(300, 300);
    ASSERT_GT(pic->tiles_y(), 3);
    auto v = make_view(pic.get(), 256, 256, true);
    v->set_view(150, 150, 1, 0);
    c_renderer* r = v->get_renderer();
    uint32_t clock = 1000;
    zk::set_clock_for_test([&] { return clock; });

    // A deadline already past: one row, then the whole client area is presented.
    r->resume_row = 1;
    bool done = true;
    v->step_redraw(clock, &done);
    EXPECT_FALSE(done);
    EXPECT_EQ(r->resume_row, 2);
    EXPECT_EQ(v->stamp(0, 0)->rendered, c_renderer::level) << "wanted tiles are sampled anyway";

    // Time enough: every row once, done left as it was.
    done = true;
    v->step_redraw(clock + 100, &done);
    EXPECT_TRUE(done);
    EXPECT_EQ(r->resume_row, 2);

    // A changed picture tile (new rendered version) is sampled again; an unchanged
    // one is not, even when its pixels differ.
    uint8_t* px = pic->image()->dib()->pixel(150 + 1, 150 + 1);
    px[0] = px[1] = px[2] = 0;
    v->step_redraw(clock + 100, &done);
    const point2d c = v->pic_to_view(150, 150);
    const uint8_t* shown = r->pic_buf->pixel(int(c.x), int(c.y));
    EXPECT_EQ(shown[0], 255) << "not sampled again";
    pic->tile_info(150 / 64, 150 / 64)->rendered_version += 1;
    pic->tile_info(150 / 64, 150 / 64)->version = pic->tile_info(150 / 64, 150 / 64)->rendered_version;
    QImage& window = v->window()->back_buffer();
    window.setPixel(0, 0, qRgb(1, 2, 3)); // stands for stale window content elsewhere
    v->step_redraw(clock + 100, &done);
    EXPECT_LT(r->pic_buf->pixel(int(c.x), int(c.y))[0], 255);
    EXPECT_LT(qRed(window.pixel(int(c.x), int(c.y))), 255) << "the changed tile reaches the window";
    EXPECT_EQ(window.pixel(0, 0), qRgb(1, 2, 3)) << "only what changed is copied";
    zk::NCanvas canvas(v->Canvas());
    r->paint(canvas);
    EXPECT_NE(window.pixel(0, 0), qRgb(1, 2, 3)) << "a window paint copies everything";
}

TEST_F(ViewTest, BandRedrawToolChangesAndForeignStrokes)
{
    auto pic = make_pic(200, 150);
    auto v = make_view(pic.get(), 200, 250, true);
    v->band_row = 0;
    v->drawing = true;
    v->redraw_band(3);
    EXPECT_EQ(v->band_row, 0) << "drawing holds the band";
    v->drawing = false;
    v->redraw_band(3);
    EXPECT_EQ(v->band_row, 100);
    EXPECT_EQ(v->ants_phase, 3);

    auto all_stamps_kept = [&] {
        for (int ty = 0; ty < v->tile_rows(); ++ty)
            for (int tx = 0; tx < v->tile_cols(); ++tx)
                if (v->stamp(tx, ty)->rendered == 0)
                    return false;
        return true;
    };
    v->tool = 2;
    v->redraw_rect(0, 0, 200, 250);
    ASSERT_TRUE(all_stamps_kept());
    v->on_tool_changed(3);
    EXPECT_TRUE(all_stamps_kept()) << "brush to eraser";
    EXPECT_EQ(v->tool, 3);
    v->on_tool_changed(5);
    EXPECT_FALSE(all_stamps_kept()) << "to a selection tool";

    // While another view holds the stroke, painting draws nothing.
    auto other = make_view(pic.get(), 10, 10);
    pic->paint_engine()->painting_view = other.get();
    zk::NCanvas canvas(v->Canvas());
    v->invalidate_all();
    v->get_renderer()->paint(canvas);
    EXPECT_FALSE(all_stamps_kept());
    v->on_pic_redrawn();
    EXPECT_FALSE(all_stamps_kept()) << "not the painting view, no shared image";
    pic->paint_engine()->painting_view = v.get();
    v->on_pic_redrawn();
    EXPECT_TRUE(all_stamps_kept());
    pic->paint_engine()->painting_view = nullptr;
}

TEST_F(ViewTest, FailedBuffersAndEmptyGridsDoNothing)
{
    auto pic = make_pic(100, 100);
    auto v = make_view(pic.get(), 20000, 10, true); // wider than a buffer may be
    c_renderer* r = v->get_renderer();
    EXPECT_FALSE(r->pic_buf);
    bool done = true;
    v->step_redraw(zk::now_ms() + 10, &done);
    v->redraw_rect(0, 0, 100, 10);
    v->redraw_band(0);
    v->SetBounds(0, 0, 0, 0);
    v->step_redraw(zk::now_ms() + 10, &done);
    EXPECT_TRUE(done);
}

// ---------------------------------------------------------------- navigator

TEST_F(ViewTest, NavigatorFitsDragsAndJumps)
{
    make_app();
    auto big = make_pic(2000, 1000, false);
    auto target = make_view(big.get(), 800, 600);
    target->set_view(1000, 500, 1, 0);
    auto nav = make_view<c_navi_view>(nullptr, 200, 150);
    app->set_current_view(target.get());
    EXPECT_EQ(nav->target, target.get());
    EXPECT_EQ(nav->pic, big.get());
    EXPECT_DOUBLE_EQ(nav->zoom(), 0.1);

    // A press on a point the target shows drags: 10 navigator pixels = 100 picture pixels.
    const point2d at = nav->pic_to_view(1000, 500);
    nav->OnLeftDown(int(at.x), int(at.y), 0);
    EXPECT_EQ(nav->mode, c_navi_view::mode_drag);
    EXPECT_TRUE(target->view_dragging);
    nav->OnLeftDrag(int(at.x) + 10, int(at.y), 0);
    EXPECT_NEAR(target->center_x(), 1100, 1e-9);
    nav->OnLeftUp(int(at.x) + 10, int(at.y), 0);
    EXPECT_FALSE(target->view_dragging);
    EXPECT_EQ(nav->mode, 0);

    // A press elsewhere centres the target on the point; outside the picture the
    // centre stops at the edge.
    const point2d far = nav->pic_to_view(1800, 200);
    nav->OnLeftDown(int(far.x), int(far.y), 0);
    EXPECT_EQ(nav->mode, c_navi_view::mode_jump);
    const point2d under = nav->view_to_pic(int(far.x), int(far.y));
    EXPECT_NEAR(target->center_x(), under.x, 1.0);
    EXPECT_NEAR(target->center_y(), under.y, 1.0);
    nav->OnLeftDrag(250, 200, 0); // the grab keeps the drag beyond the window
    EXPECT_EQ(target->center_x(), 2000);
    EXPECT_EQ(target->center_y(), 1000);
    nav->OnLeftUp(250, 200, 0);

    auto huge = make_pic(4000, 4000, false);
    auto square = make_view<c_navi_view>(huge.get(), 200, 200);
    EXPECT_DOUBLE_EQ(square->zoom(), 0.05);

    // The destroyed target is let go, and the model forgets it as current view.
    target.reset();
    EXPECT_EQ(nav->target, nullptr);
    EXPECT_EQ(app->current_view(), nullptr);
    nav->OnLeftDown(10, 10, 0);
    EXPECT_EQ(nav->mode, 0);
}

// ---------------------------------------------------------------- high density

// At zoom 1 on an upright view a one-pixel black line on white shows as exactly
// one black device pixel between white ones, wherever the view's centre lies:
// a fresh view, set centres on and between pixels, after navigator clicks,
// scrolling, mirroring and odd window sizes. Run at scale 1 and (in a child
// process) at scale 2.
TEST_F(ViewTest, OnePixelLineStaysOneDevicePixelAtZoomOne)
{
    const bool scaled = qgetenv("QT_SCALE_FACTOR") == "2";
    if (!scaled) {
        // The scale factor must be set before the application starts: the test
        // runs once more alone in a child process.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_SCALE_FACTOR", "2");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=ViewTest.OnePixelLineStaysOneDevicePixelAtZoomOne"});
        ASSERT_TRUE(child.waitForFinished(zk_test::deadline_ms(60000)));
        EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
    }
    make_app();
    constexpr int side = 60, line_x = 23;
    auto pic = make_pic(side, side);
    zk::c_dib24* d = pic->image()->dib();
    for (int y = 0; y < side; ++y) {
        uint8_t* p = d->pixel(line_x + 1, y + 1);
        p[0] = p[1] = p[2] = 0;
    }
    auto v = make_view(pic.get(), 100, 80, true);
    ASSERT_EQ(v->PixelRatio(), scaled ? 2.0 : 1.0);
    auto nav = make_view<c_navi_view>(pic.get(), 90, 90, true);
    app->set_current_view(v.get());
    ASSERT_EQ(nav->target, v.get());

    // Row y of the window: every device pixel that shows the picture is pure black
    // or pure white, and exactly one is black, where the eyedropper's point is
    // on the line.
    auto check = [&](const char* what) {
        v->invalidate_all();
        v->get_renderer()->update_rect(0, 0, v->client_width(), v->client_height(), 0);
        zk::NCanvas canvas(v->Canvas());
        v->get_renderer()->blit_all(canvas);
        const QImage& buf = v->window()->back_buffer();
        // A client row through the picture's middle row.
        const int y = int(std::floor(v->pic_to_view(0, side / 2 + 0.5).y));
        ASSERT_GE(y, 0) << what;
        ASSERT_LT(y, v->client_height()) << what;
        int black = 0, other = 0, black_px = -1;
        for (int x = 0; x < buf.width(); ++x) {
            // The picture pixel the eyedropper takes at this client pixel; the
            // columns at the picture's edges are not blended with the grey around.
            const int px = int(std::floor(v->view_to_pic(x, y).x));
            if (px < 0 || px >= side)
                continue;
            const int r = qRed(buf.pixel(x, y));
            black += r == 0;
            other += r != 0 && r != 255;
            if (r == 0)
                black_px = px;
        }
        EXPECT_EQ(black, 1) << what;
        EXPECT_EQ(other, 0) << what;
        EXPECT_EQ(black_px, line_x) << what;
    };

    check("fresh view");
    for (double c : {30.0, 30.5, 29.25, 30.75, 12.0})
        for (int flip = 0; flip < 2; ++flip) {
            v->set_view(c, c, 1, 0);
            v->set_flip_h(flip);
            check(flip ? "set centre, mirrored" : "set centre");
        }
    v->set_flip_h(false);
    for (const point2d at : {point2d(10, 10), point2d(47, 52), point2d(80, 33)}) {
        nav->OnLeftDown(int(at.x), int(at.y), 0);
        nav->OnLeftDrag(int(at.x) + 3, int(at.y) + 1, 0);
        nav->OnLeftUp(int(at.x) + 3, int(at.y) + 1, 0);
        check("navigator click");
    }
    v->scroll_by(7, 3);
    check("scrolled");
    for (const QSize size : {QSize(101, 81), QSize(77, 64), QSize(100, 80)}) {
        v->SetBounds(0, 0, size.width(), size.height());
        check("resized");
    }
    // Zooming in and back keeps the grid.
    v->zoom_at(2, 31, 17);
    v->zoom_at(1, 13, 40);
    check("zoomed back to 1");
}

// ---------------------------------------------------------------- picture observers

namespace {
struct counting_pic_ui : c_pic_ui {
    int redrawn = 0;
    void on_pic_redrawn() override { ++redrawn; }
};
struct one_image : c_shared_image {
    c_pic* own = nullptr;
    zk::ptrvector<c_pic> list;
    c_pic* own_pic() const override { return own; }
    const zk::ptrvector<c_pic>& pic_list() const override { return list; }
};
} // namespace

TEST_F(ViewTest, PictureObserversTwiceAndThroughTheSharedImage)
{
    auto own = make_pic(64, 64), other = make_pic(64, 64);
    counting_pic_ui twice, on_own;
    other->add_observer(&twice);
    other->add_observer(&twice);
    other->refresh_display();
    EXPECT_EQ(twice.redrawn, 2);
    other->remove_observer(&twice);
    other->refresh_display();
    EXPECT_EQ(twice.redrawn, 2) << "one removal takes both entries";

    // Another user's picture of a shared image also tells the own picture's observers.
    one_image image;
    image.own = own.get();
    own->set_shared_image(&image, 1);
    other->set_shared_image(&image, 2);
    own->add_observer(&on_own);
    other->refresh_display();
    EXPECT_EQ(on_own.redrawn, 1);
    own->refresh_display();
    EXPECT_EQ(on_own.redrawn, 2) << "the own picture tells its observers once";
    own->remove_observer(&on_own);
}
