// The dock panels under load.
// - Applying a brush preset with every dock of a main window open: it runs on
//   every click of a sample brush, and every brush control hears each of the
//   preset's parameter writes. Measured alone, and as the painter sees it: with
//   the event loop run once after each preset, so every control whose value
//   changed repaints (sliders, lists, curve editors, pickers).
// - Refreshing the layer list of a picture with 200 layers: every added,
//   removed or moved layer refreshes the whole list (rows are reused).
#include <QApplication>
#include <QTemporaryDir>
#include <memory>

#include <benchmark/benchmark.h>

#include "bench/qt_bench.h"

#include "app/app.h"
#include "app/cmd_mgr.h"
#include "app/view/desktop_host.h"
#include "app/view/pic_view.h"
#include "framework/application.h"
#include "paint/brush_preset.h"
#include "picture/backend.h"
#include "picture/pic.h"
#include "platform/app_dir.h"
#include "ui/fonts.h"
#include "ui/layer_ctrls.h"
#include "ui/zelk_base.h"

namespace {

// A program folder of its own, the model and a command manager.
struct bench_app {
    QTemporaryDir dir;
    std::unique_ptr<c_app> app;
    std::unique_ptr<c_cmd_mgr> cmds;
    bench_app()
    {
        set_app_dir_path_for_test(dir.path());
        install_desktop_host();
        app = std::make_unique<c_app>();
        cmds = std::make_unique<c_cmd_mgr>();
    }
    ~bench_app()
    {
        cmds.reset();
        app.reset();
        set_app_dir_path_for_test(QString());
    }
};

void apply_presets_all_panels_open(benchmark::State& state, bool repaint)
{
    bench_app env;
    c_paint paint;
    c_pic pic(&paint, 0, 800, 600, true);
    pic.setup_layer_preset(preset_five_layers);
    c_pic_view view(&pic);
    env.app->set_current_view(&view);
    {
        ZelkBase win;
        win.resize(1200, 900);
        win.show();
        for (NDockWidget* d : win.docks)
            d->show();
        QApplication::processEvents();
        const std::vector<brush_preset>& presets = default_brush_presets();
        size_t next = 0;
        for (auto _ : state) {
            apply_brush_preset(presets[next].text);
            if (repaint)
                QApplication::processEvents();
            next = (next + 1) % presets.size();
        }
        state.SetItemsProcessed(state.iterations());
    }
    env.app->set_current_view(nullptr);
}

void BM_ApplyPresetAllPanelsOpen(benchmark::State& state) { apply_presets_all_panels_open(state, false); }
void BM_ApplyPresetAndRepaintAllPanels(benchmark::State& state) { apply_presets_all_panels_open(state, true); }
BENCHMARK(BM_ApplyPresetAndRepaintAllPanels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplyPresetAllPanelsOpen)->Unit(benchmark::kMicrosecond);

void BM_LayerListRefresh(benchmark::State& state)
{
    bench_app env;
    c_paint paint;
    c_pic pic(&paint, 0, 800, 600, false);
    pic.setup_layer_preset(preset_one_layer);
    for (int i = 1; i < int(state.range(0)); ++i)
        pic.add_named_layer(i, "layer" + std::to_string(i), 0);
    c_pic_view view(&pic);
    env.app->set_current_view(&view);
    {
        CLayerCtrls list;
        list.resize(200, 400);
        list.show();
        for (auto _ : state)
            list.refresh();
        state.SetItemsProcessed(state.iterations());
    }
    env.app->set_current_view(nullptr);
}
BENCHMARK(BM_LayerListRefresh)->Arg(200)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) { return run_qt_benchmarks(argc, argv, register_font_substitutes); }
