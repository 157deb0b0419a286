// Stroke latency: one mouse drag event on a 1920 x 1080 canvas view, from the
// freehand tool through the paint manager and the brush engine to the picture's
// refresh and the view's immediate redraw and copy of the changed window area, at
// brush sizes 5, 50 and 300. The pointer walks a circle so that every event paints
// new ground; the stroke is restarted (untimed) every 200 events. The pixel
// kernels are those the programs choose at start-up (detect_sse2 in
// run_qt_benchmarks).
//
// Measured (CPU time per event, medians of three, a shared machine): 0.19-0.22,
// 0.32-0.39 and 1.9-2.0 ms, against 0.28-0.32, 0.46-0.48 and 2.4 ms on the
// plain kernels.
#include <QApplication>
#include <QTemporaryDir>
#include <cmath>
#include <memory>

#include <benchmark/benchmark.h>

#include "bench/qt_bench.h"

#include "app/app.h"
#include "app/view/canvas_view.h"
#include "app/view/desktop_host.h"
#include "framework/control.h"
#include "paint/app_services.h"
#include "paint/pic_link.h"
#include "picture/backend.h"
#include "picture/pic.h"
#include "platform/app_dir.h"

namespace {

void BM_StrokeEvent(benchmark::State& state)
{
    QTemporaryDir dir;
    set_app_dir_path_for_test(dir.path());
    zk::set_modifier_query([] { return Qt::KeyboardModifiers(); });
    install_paint_engine();
    {
        install_desktop_host();
        c_app app;
        c_paint paint;
        c_pic pic(&paint, 0, 1920, 1080, true);
        // Second argument: the layer set (one layer, or four levels of folders
        // whose composites the display keeps up to date as the stroke goes).
        pic.setup_layer_preset(state.range(1) ? preset_four_folders : preset_one_layer);
        pic.rebuild_layer_tree();
        c_canvas_view view(&pic);
        view.SetBounds(0, 0, 1920, 1080);
        view.GetHandle();
        view.set_view(960, 540, 1, 0);
        app.set_current_view(&view);
        app_set_brush_param_double(1, double(state.range(0)));
        bool done = true;
        view.step_redraw(0xFFFFFFFFu, &done);

        int i = 0;
        auto point = [&](int k, int& x, int& y) {
            const double a = k * 0.05;
            x = 960 + int(400 * std::cos(a));
            y = 540 + int(300 * std::sin(a));
        };
        int x, y;
        point(0, x, y);
        view.OnLeftDown(x, y, zk::mk_lbutton);
        for (auto _ : state) {
            point(++i, x, y);
            view.OnLeftDrag(x, y, zk::mk_lbutton);
            if (i % 200 == 0) {
                state.PauseTiming();
                view.OnLeftUp(x, y, 0);
                view.OnLeftDown(x, y, zk::mk_lbutton);
                state.ResumeTiming();
            }
        }
        view.OnLeftUp(x, y, 0);
        app.set_current_view(nullptr);
    }
    zk::set_modifier_query(nullptr);
    set_app_dir_path_for_test(QString());
}
BENCHMARK(BM_StrokeEvent)
    ->ArgsProduct({{5, 50, 300}, {0, 1}})
    ->ArgNames({"size", "folders"})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return run_qt_benchmarks(argc, argv); }
