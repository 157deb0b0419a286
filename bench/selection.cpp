// Whole-selection steps on the largest picture (16384 x 16384, 65536 tiles):
// select all and select none through the paint engine, as a peer's command is
// played, and the mask's own invert.
#include "paint/paint_engine.h"
#include "paint/pic_link.h"
#include "picture/backend.h"
#include "picture/pic.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

struct largest_pic {
    largest_pic()
    {
        install_paint_engine();
        pic = std::make_unique<c_pic>(&paint, 0, 16384, 16384, false);
        pic->setup_layer_preset(2);
        pic->rebuild_layer_tree();
        e = pic->paint_engine();
    }
    c_paint paint;
    std::unique_ptr<c_pic> pic;
    c_paint_engine* e = nullptr;
};

void BM_SelectAllThenNone(benchmark::State& state)
{
    largest_pic p;
    for (auto _ : state) {
        p.e->select_all();
        p.e->deselect();
    }
    state.counters["mask_bytes"] = double(p.pic->selection().held_bytes());
}
BENCHMARK(BM_SelectAllThenNone)->Unit(benchmark::kMicrosecond);

void BM_InvertWithAStroke(benchmark::State& state)
{
    // A selected rectangle crossing a few hundred tiles partly, the rest uniform.
    c_selection_mask m(256, 256);
    m.fill(255);
    for (int i = 0; i < 200; ++i)
        m.fill_rect(i * 80, i * 80, 100, 3, 0);
    for (auto _ : state)
        m.invert();
    state.counters["pixel_tiles"] = double(m.pixel_tiles());
}
BENCHMARK(BM_InvertWithAStroke)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
