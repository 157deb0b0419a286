// Dabs per second of the brush engine for tip sizes 2, 10, 60, 61, 200 and 400:
// plain, rotated, textured, with colour mixing and with blur. Each iteration lays
// one dab through the whole dab path (tip, coverage, span walk) on a 1024² paper.
#include <benchmark/benchmark.h>

#include <QString>

#include "paint/brush_engine.h"
#include "paint/brush_mgr.h"
#include "platform/app_dir.h"
#include "tests/paint/brush_test_host.h"

namespace {

enum variant { plain, rotated, textured, mixing, blurred };

c_brush_mgr* resources()
{
    static c_brush_mgr* mgr = [] {
        auto* m = new c_brush_mgr;
        m->scan_folders(app_dir_path());
        return m;
    }();
    return mgr;
}

void dabs(benchmark::State& state)
{
    const double size = double(state.range(0));
    const auto kind = variant(state.range(1));
    test_brush_host host(1024, 1024);
    host.mgr = resources();
    host.param.size = float(size);
    host.param.opacity = 128;
    host.param.brush_bitmap = QStringLiteral("円2");
    switch (kind) {
    case plain: break;
    case rotated:
        host.param.rot_mode = 1;
        host.param.rot = 30;
        break;
    case textured:
        host.param.texture_bitmap = QStringLiteral("basic_paper512");
        host.param.texture = 200;
        break;
    case mixing:
        host.param.mix_mode = 1;
        host.param.mix = 120;
        host.param.supplement = 40;
        host.param.mix_a1 = 100;
        host.param.mix_a2 = 200;
        break;
    case blurred: host.param.blur = 120; break;
    }
    c_brush_engine e(&host);
    e.begin_stroke();
    e.begin_stroke(); // the second start takes the mix parameters of the first
    const uint16_t color[3] = {0x2000, 0x8000, 0xF000};
    double x = 100.25;
    for (auto _ : state) {
        e.dab(x, 512.6, size / 2, color, false, false);
        x += 1.37;
        if (x > 900)
            x = 100.25;
    }
    state.counters["dabs/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void args(benchmark::internal::Benchmark* b)
{
    for (int v = plain; v <= blurred; ++v)
        for (int s : {2, 10, 60, 61, 200, 400})
            b->Args({s, v});
    b->ArgNames({"size", "variant"});
}

} // namespace

BENCHMARK(dabs)->Apply(args);
BENCHMARK_MAIN();
