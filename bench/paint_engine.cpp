// The paint engine's own share of a stroke: lending layer tiles to the paper
// and back, and undo/redo exchanging tile buffers.
#include "paint/paint_engine.h"
#include "paint/pic_link.h"
#include "picture/backend.h"
#include "picture/pic.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

struct bench_pic {
    bench_pic()
    {
        install_paint_engine();
        pic = std::make_unique<c_pic>(&paint, 0, 800, 600, false);
        pic->setup_layer_preset(2);
        pic->rebuild_layer_tree();
        e = pic->paint_engine();
    }
    // A stroke that touches every tile once and writes one pixel in each.
    void full_stroke(uint16_t value)
    {
        e->begin_paint();
        e->prepare_rect(0, 0, pic->width(), pic->height());
        for (int y = 0; y < pic->height(); y += 64)
            for (int x = 0; x < pic->width(); x += 64) {
                uint16_t* p = e->paper_pixel(x, y);
                p[0] = p[1] = p[2] = value;
                p[3] = 0xFF00;
            }
        e->end_paint();
    }
    c_paint paint;
    std::unique_ptr<c_pic> pic;
    c_paint_engine* e = nullptr;
};

void BM_PaperLoadStore(benchmark::State& state)
{
    c_paint paint;
    c_tile t(paint.rgba_tile_mgr());
    t.alloc();
    t.clear();
    c_paper_rgb paper(64, 64);
    for (auto _ : state) {
        paper.load(&t, 0, 0);
        paper.store(&t, 0, 0);
        benchmark::DoNotOptimize(t.data());
    }
    state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_PaperLoadStore);

void BM_FullPictureStroke(benchmark::State& state)
{
    bench_pic b;
    uint16_t v = 0;
    for (auto _ : state)
        b.full_stroke(v += 0x100);
}
BENCHMARK(BM_FullPictureStroke);

void BM_UndoRedoStroke(benchmark::State& state)
{
    bench_pic b;
    b.full_stroke(0x4000);
    for (auto _ : state) {
        b.e->undo();
        b.e->redo();
    }
}
BENCHMARK(BM_UndoRedoStroke);

// The first dab on a new 2000 × 2000 picture: the paper appears on demand, and
// "paper MB" is what it holds after one dab (then after a stroke across).
void BM_FirstDabOnNewPicture(benchmark::State& state)
{
    install_paint_engine();
    double first_bytes = 0;
    double stroke_bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        c_paint paint;
        auto pic = std::make_unique<c_pic>(&paint, 0, 2000, 2000, false);
        pic->setup_layer_preset(2);
        pic->rebuild_layer_tree();
        c_paint_engine* e = pic->paint_engine();
        e->active_tool()->param.size = 30;
        state.ResumeTiming();
        e->begin_paint();
        e->paint_curve(1000.5, 1000.5, 1000.5, 1000.5, 1000.5, 1000.5, 1000.5, 1000.5, 4096, 4096);
        state.PauseTiming();
        first_bytes = double(e->paper()->current_image() ? e->paper()->current_image()->bytes() : 0);
        e->paint_curve(1000.5, 1000.5, 1300, 1000, 1500, 1000, 1800.5, 1000.5, 4096, 4096);
        e->end_paint();
        stroke_bytes = double(e->paper()->current_image() ? e->paper()->current_image()->bytes() : 0);
        pic.reset();
        state.ResumeTiming();
    }
    state.counters["paper MB after 1 dab"] = first_bytes / 1e6;
    state.counters["paper MB after stroke"] = stroke_bytes / 1e6;
}
BENCHMARK(BM_FirstDabOnNewPicture)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
