// A sample-brush click as the painter sees it: the preset is applied with every
// dock of a main window open, then the event loop runs once, so every control
// whose value changed repaints (sliders, lists, curve editors, pickers). The
// notification part alone is measured by ui_panels.
#include <QApplication>
#include <QTemporaryDir>
#include <memory>

#include <benchmark/benchmark.h>

#include "app/app.h"
#include "app/cmd_mgr.h"
#include "paint/brush_preset.h"
#include "platform/app_dir.h"
#include "ui/fonts.h"
#include "ui/zelk_base.h"

namespace {

void BM_ApplyPresetAndRepaintAllPanels(benchmark::State& state)
{
    QTemporaryDir dir;
    set_app_dir_path_for_test(dir.path());
    {
        c_app app;
        c_cmd_mgr cmds;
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
            QApplication::processEvents();
            next = (next + 1) % presets.size();
        }
        state.SetItemsProcessed(state.iterations());
    }
    set_app_dir_path_for_test(QString());
}
BENCHMARK(BM_ApplyPresetAndRepaintAllPanels)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    register_font_substitutes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
