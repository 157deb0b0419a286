// What a picture view costs per frame: re-sampling the whole 1920 x 1080 client
// area from a composed picture at zooms 0.5, 1 and 4 and angles 0 and 30 degrees,
// with and without the selection tint, side by side with what a plain Qt program
// would do instead (QPainter::drawImage of the same composed picture with smooth
// transformation at the same zoom and angle); one selection-outline band of 100
// rows; and the per-tick scan of an 8000 x 8000 picture in which nothing changed.
//
// Both sides are timed by wall clock on one core: run it pinned (taskset -c 3);
// QPainter's helper threads are limited to one (see main), so their work counts.
// Repeat with --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
// and compare medians; other load on the machine shows as spread.
//
// The pixel kernels are those the programs choose at start-up (detect_sse2 in
// run_qt_benchmarks). Measured (medians of five, a shared machine): at zoom 1,
// upright, QPainter::drawImage took 0.81-0.84 of the view's time (0.73-0.82 on
// the plain kernels: the sampling uses no blend kernel, so the two are alike
// within the spread).
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QThreadPool>
#include <cmath>
#include <cstring>
#include <memory>

#include <benchmark/benchmark.h>

#include "bench/qt_bench.h"

#include "app/view/pic_view.h"
#include "app/view/renderer.h"
#include "app/view/view_sample.h"
#include "base/bitmap.h"
#include "base/dib24.h"
#include "paint/pic_link.h"
#include "picture/backend.h"
#include "picture/pic.h"
#include "platform/clock.h"

namespace {

constexpr int client_w = 1920, client_h = 1080;
constexpr int pic_side = 2400;
constexpr double zooms[] = {0.5, 1.0, 4.0};

// A composed picture: the display image with a pattern, its selection mask half
// selected, and the same pixels as a QImage.
struct composed {
    zk::c_dib24 display;
    std::unique_ptr<view_bitmap_mask> mask;
    QImage image;
    composed()
    {
        display.create(pic_side + 3, pic_side + 3);
        image = QImage(pic_side, pic_side, QImage::Format_RGB32);
        for (int y = 0; y < pic_side + 3; ++y)
            for (int x = 0; x < pic_side + 3; ++x) {
                uint8_t* p = display.pixel(x, y);
                p[0] = uint8_t(x * 7 + y), p[1] = uint8_t(x ^ y), p[2] = uint8_t(y * 3);
                if (x >= 1 && y >= 1 && x <= pic_side && y <= pic_side)
                    image.setPixel(x - 1, y - 1, qRgb(p[2], p[1], p[0]));
            }
        mask = std::make_unique<view_bitmap_mask>(pic_side + 2, pic_side + 2);
        mask->cells.fill_rect(0, 0, (pic_side + 2) / 2, pic_side + 2, 255);
    }
    static composed& get()
    {
        static composed c;
        return c;
    }
};

double angle_of(int64_t deg) { return deg * M_PI / 180.0; }

void BM_QPainterDrawImage(benchmark::State& state)
{
    composed& c = composed::get();
    QImage dst(client_w, client_h, QImage::Format_RGB32);
    const double zoom = zooms[state.range(0)], angle = state.range(1);
    for (auto _ : state) {
        QPainter p(&dst);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.fillRect(dst.rect(), QColor(150, 150, 150));
        p.translate(client_w / 2.0, client_h / 2.0);
        p.rotate(-angle);
        p.scale(zoom, zoom);
        p.translate(-pic_side / 2.0, -pic_side / 2.0);
        p.drawImage(0, 0, c.image);
        p.end();
        benchmark::DoNotOptimize(dst.constBits());
    }
    state.SetLabel("zoom " + std::to_string(zoom).substr(0, 3));
}
BENCHMARK(BM_QPainterDrawImage)->ArgsProduct({{0, 1, 2}, {0, 30}})->Unit(benchmark::kMillisecond)->UseRealTime();

// A view with its window over a real picture.
struct shown_view {
    c_paint paint;
    std::unique_ptr<c_pic> pic;
    std::unique_ptr<c_pic_view> view;
    shown_view(int w, int h, int vw, int vh, double zoom)
    {
        install_paint_engine();
        pic = std::make_unique<c_pic>(&paint, 0, w, h, true);
        pic->setup_layer_preset(preset_one_layer);
        pic->rebuild_layer_tree();
        view = std::make_unique<c_pic_view>(pic.get());
        view->SetBounds(0, 0, vw, vh);
        view->GetHandle();
        view->set_view(w / 2, h / 2, zoom, 0);
        pic->set_data_flag(1);
        pic->selection().fill_rect(0, 0, w / 2, h / 2, 255);
    }
};

// The view's own path: every screen tile wanted again, then sampled (the wanted
// tiles side by side in bands of 64 rows, as the renderer does) and copied into
// the screen buffer.
void resample_frames(benchmark::State& state, double cx, double cy, double zoom, double angle, bool tint)
{
    static shown_view* s = nullptr;
    if (!s) {
        s = new shown_view(pic_side, pic_side, client_w, client_h, 1.0);
        composed& c = composed::get();
        zk::c_dib24* d = s->pic->image()->dib();
        for (int y = 0; y < d->height(); ++y)
            memcpy(d->pixel(0, y), c.display.pixel(0, y), size_t(d->width()) * 3);
        s->pic->selection().fill_rect(-1, -1, (pic_side + 2) / 2, pic_side + 2, 255);
    }
    c_pic_view& v = *s->view;
    v.set_view(cx, cy, zoom, angle);
    v.tool = tint ? 5 : 2; // a selection tool shows the tint
    s->pic->set_data_flag(tint ? 1 : 0);
    c_renderer* r = v.get_renderer();
    for (auto _ : state) {
        v.invalidate_all();
        r->update_rect(0, 0, client_w, client_h, 0);
        benchmark::DoNotOptimize(r->screen_buf->bits());
    }
    state.SetLabel("zoom " + std::to_string(zoom).substr(0, 3) + (tint ? " tint" : ""));
}

void BM_ViewResample(benchmark::State& state)
{
    resample_frames(state, pic_side / 2, pic_side / 2, zooms[state.range(0)], angle_of(state.range(1)),
                    state.range(2) != 0);
}
BENCHMARK(BM_ViewResample)->ArgsProduct({{0, 1, 2}, {0, 30}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

// Zoom 1, upright, with the view's centre a quarter pixel off the picture's
// middle: the view's sampling grid still lies on the picture's pixels (as at
// any centre), so the sampling is a copy, as in BM_ViewResample at zoom 1.
void BM_ViewResampleOnPixelGrid(benchmark::State& state)
{
    resample_frames(state, pic_side / 2 + 0.25, pic_side / 2 + 0.25, 1.0, 0, state.range(0) != 0);
}
BENCHMARK(BM_ViewResampleOnPixelGrid)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The sampling routine alone over the whole window as one rectangle (the view
// itself samples bands of 64 rows).
void BM_SampleWholeWindow(benchmark::State& state)
{
    composed& c = composed::get();
    zk::c_dib24 dst;
    dst.create(client_w, client_h);
    const double zoom = zooms[state.range(0)], angle = angle_of(state.range(1));
    int table[256];
    c_pic_view::make_interp(table, zoom);
    view_sample_args a;
    a.dst = &dst, a.src = &c.display, a.mask = c.mask.get(), a.interp = table;
    a.angle = angle, a.zoom = zoom, a.tint = state.range(2) != 0;
    const double hx = client_w / 2.0 / zoom, hy = client_h / 2.0 / zoom;
    a.px = pic_side / 2.0 - (hx * std::cos(angle) - hy * std::sin(angle));
    a.py = pic_side / 2.0 - (hx * std::sin(angle) + hy * std::cos(angle));
    a.w = client_w, a.h = client_h;
    for (auto _ : state) {
        sample_display_image(a);
        benchmark::DoNotOptimize(dst.bits());
    }
    state.SetLabel("zoom " + std::to_string(zoom).substr(0, 3) + (state.range(2) ? " tint" : ""));
}
BENCHMARK(BM_SampleWholeWindow)
    ->ArgsProduct({{0, 1, 2}, {0, 30}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RenderBand100Rows(benchmark::State& state)
{
    shown_view s(2000, 1200, client_w, client_h, 1.0);
    bool done = true;
    s.view->step_redraw(zk::now_ms() + 100000, &done);
    int phase = 0;
    for (auto _ : state) {
        s.view->band_row = 400;
        s.view->redraw_band(++phase);
    }
}
BENCHMARK(BM_RenderBand100Rows)->Unit(benchmark::kMicrosecond);

void BM_ScanUnchanged8000(benchmark::State& state)
{
    shown_view s(8000, 8000, 1000, 1000, 0.125);
    bool done = true;
    s.view->step_redraw(zk::now_ms() + 100000, &done); // composes and samples everything once
    for (auto _ : state) {
        done = true;
        s.view->step_redraw(zk::now_ms() + 100000, &done);
        benchmark::DoNotOptimize(done);
    }
}
BENCHMARK(BM_ScanUnchanged8000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // One core against one core: QPainter hands large fills to the global thread
    // pool and waits for them, so its calling thread's CPU time is not its cost.
    // With one pool thread (and the process pinned to one core, e.g. taskset -c 3)
    // both sides are measured by wall time on the same single core.
    return run_qt_benchmarks(argc, argv, [] { QThreadPool::globalInstance()->setMaxThreadCount(1); });
}
