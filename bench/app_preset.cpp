// Applying a brush preset through the application model: the text is parsed
// into a fresh record and each of its 52 parameters is written into the block
// in use, every write telling every brush observer. It runs on every preset
// click and every received settings change. 60 observers stand for the brush
// docks' controls: each is bound to one parameter and reads the model's value
// when its parameter (or all) changed.
#include <QApplication>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/qt_bench.h"

#include "app/app.h"
#include "app/view/desktop_host.h"
#include "paint/app_services.h"
#include "paint/brush_param.h"
#include "paint/brush_preset.h"
#include "platform/app_dir.h"

namespace {

constexpr int all_params = 999;

struct bound_control : c_brush_ui {
    explicit bound_control(int param_id) : id(param_id) {}
    void on_param_changed(c_brush_param*, int changed) override
    {
        if (changed == id || changed == all_params)
            shown = app_get_brush_param_double(id);
    }
    int id;
    double shown = 0;
};

void BM_ApplyBrushPreset(benchmark::State& state)
{
    QTemporaryDir dir;
    set_app_dir_path_for_test(dir.path());
    {
        install_desktop_host();
        c_app app;
        const c_brush_param_info& info = c_brush_param_info::instance();
        std::vector<std::unique_ptr<bound_control>> controls;
        for (int i = 0; i < int(state.range(0)); ++i)
            controls.push_back(std::make_unique<bound_control>(info.member(i % info.count())->id));
        const std::vector<brush_preset>& presets = default_brush_presets();
        size_t next = 0;
        for (auto _ : state) {
            apply_brush_preset(presets[next].text);
            next = (next + 1) % presets.size();
            benchmark::DoNotOptimize(app.brush.size);
        }
        state.SetItemsProcessed(state.iterations());
    }
    set_app_dir_path_for_test(QString());
}
BENCHMARK(BM_ApplyBrushPreset)->Arg(0)->Arg(60)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) { return run_qt_benchmarks(argc, argv); }
