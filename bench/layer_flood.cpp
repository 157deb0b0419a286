// Adding layers while many users' layers are present: a viewer of a 16 x 16
// shared image replays `users` peers who each add `layers` new layers (one
// "new layer" line after another, the users taking turns), then one more peer
// adds 250 layers, which is what is timed (each round starts again from a
// cleared picture). The time of one added layer must not grow with the layers
// the other users hold, nor with the size of the picture's grid, or a long
// history of a layer flood would take minutes to replay for every viewer.
//
// Counters: "layers held" (every picture's list together when the timed part
// starts), "KB per layer" (what the heap grew by while the users' layers were
// replayed, per layer, their lines included), "resident MB" (the process),
// "us per layer" (the timed peer's lines, each one new layer).
// Measured: 8.3 us a layer beside 260 layers, 8.7 us beside 64,775 (254 users
// at the ceiling); 1.0 KB a layer, 82 MB resident for the 64,775.
#include <benchmark/benchmark.h>

#include <QString>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <malloc.h>
#include <unistd.h>

#include "bench/chat_history.h"
#include "bench/resident.h"
#include "chat/chat_image.h"
#include "chat/chat_model.h"
#include "chat/chat_tab.h"
#include "paint/pic_link.h"
#include "picture/pic.h"

namespace {

constexpr int side = 16;
constexpr int local_user = 1000;
constexpr int timed_layers = 250;
bool g_failed = false;

void BM_add_layer_beside_many_layers(benchmark::State& state)
{
    install_paint_engine();
    const int users = int(state.range(0)), layers = int(state.range(1));
    c_chat_model model;
    model.local_user_id = local_user;
    model.update_user(local_user, QStringLiteral("me"), true, 0, 0);
    for (int u = 0; u <= users; ++u)
        model.update_user(u, QStringLiteral("user%1").arg(u), true, 0, 0);
    c_chat_image* image = model.update_image(0, 0, side, side, QStringLiteral("flood"), preset_five_layers);
    for (int k = 0; k < layers; ++k)
        for (int u = 0; u < users; ++u)
            image->add_cmd(u, QStringLiteral("p@40"));
    image->cmds.count = image->cmds.boundary = int(image->cmds.size());
    const size_t heap_before = mallinfo2().uordblks;
    c_chat_tab tab(image, &model);
    while (tab.exec_cmds(false)) {
    }
    const double heap_grown = double(mallinfo2().uordblks) - double(heap_before);
    int held = 0;
    for (c_pic* p : image->user_pics)
        held += p->layer_count();
    // The timed peer (user `users`) adds its layers, each line played alone.
    double seconds = 0;
    long long added = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const int from = int(image->cmds.size());
        for (int k = 0; k < timed_layers; ++k)
            image->add_cmd(users, QStringLiteral("p@40"));
        image->cmds.count = int(image->cmds.size());
        const auto start = std::chrono::steady_clock::now();
        state.ResumeTiming();
        while (tab.exec_cmds(false)) {
        }
        state.PauseTiming();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        added += timed_layers;
        if (image->cmds.executed != image->cmds.count || image->cmds.executed - from != timed_layers) {
            state.SkipWithError("the lines were not replayed");
            g_failed = true;
        }
        // The next round starts from a fresh picture of the timed peer.
        image->add_cmd(users, QStringLiteral("p@80"));
        image->cmds.count = int(image->cmds.size());
        while (tab.exec_cmds(false)) {
        }
        state.ResumeTiming();
        if (g_failed)
            break;
    }
    state.counters["layers held"] = double(held);
    state.counters["resident MB"] = resident_mb();
    state.counters["KB per layer"] = heap_grown / 1024.0 / std::max(1, users * layers);
    state.counters["us per layer"] = added ? seconds * 1e6 / double(added) : 0.0;
}

} // namespace

// Fails (exit status 1) when the lines were not replayed.
int main(int argc, char** argv)
{
    const bool smoke = bench_smoke_run(argc, argv);
    for (int users : {1, 50, 254})
        benchmark::RegisterBenchmark("BM_add_layer_beside_many_layers", BM_add_layer_beside_many_layers)
            ->Args({users, smoke ? 20 : pic_user_layer_limit - 5}) // the ceiling, beside the preset's five
            ->Unit(benchmark::kMillisecond);
    const int status = run_registered_benchmarks(argc, argv);
    return g_failed ? 1 : status;
}
