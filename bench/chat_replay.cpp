// Replay speed of the chat client: a shared image's received commands played
// through an image tab's replay, as a client does from its timer.
//
// - BM_chat_replay: a 2000 x 2000 image, three users' strokes (tablet-like pen
//   moves three pixels apart, merged by five as the sender merges them, brush
//   sizes 5 to 40) with chat lines among them; commands per second over the
//   whole history and the slowest single command.
// - BM_chat_late_joiner: a late joiner replays a 100,000-command history of four
//   users; the counter "x drawn" says how many times faster than it was drawn
//   (one pen move per 5 ms, a tablet's pace).
//
// Both replay with the pixel kernels the programs choose at start-up
// (detect_sse2). Measured on a shared, loaded machine: the 100,000-command late
// joiner took 7.1-8.1 s of CPU (9.9-11.3 s on the plain kernels); the 20,000
// commands replayed at 7,600-8,800 a CPU second (6,500-8,200 plain).
#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <chrono>
#include <cmath>
#include <memory>

#include "bench/chat_history.h"
#include "chat/chat_client.h"
#include "chat/chat_image.h"
#include "chat/chat_model.h"
#include "chat/chat_tab.h"
#include "paint/pic_link.h"
#include "picture/blend.h"
#include "platform/clock.h"

namespace {

constexpr double drawn_ms_per_move = 5.0;

// A client model with the users, the local user (id 99) drawing nothing, and
// the image holding the history.
struct replay_setup {
    c_chat_model model;
    c_chat_image* image;
    replay_setup(const history& h, int users, int side)
    {
        model.local_user_id = 99;
        model.update_user(99, QStringLiteral("me"), true, 0, 0);
        for (int u = 0; u < users; ++u)
            model.update_user(u, QStringLiteral("user%1").arg(u), true, 0, 0);
        image = model.update_image(0, 0, side, side, QStringLiteral("bench"), 0);
        for (const auto& [u, text] : h.cmds)
            image->add_cmd(u, text);
        image->cmds.count = int(image->cmds.size());
        image->cmds.boundary = image->cmds.count; // as the opening's count reply sets it
    }
};

void BM_chat_replay(benchmark::State& state)
{
    install_paint_engine();
    detect_sse2(); // the kernels the programs choose at start-up
    const int side = 2000, users = 3;
    const history h = make_history(users, int(state.range(0)), side);
    double worst_ms = 0;
    long long played = 0;
    for (auto _ : state) {
        state.PauseTiming();
        replay_setup s(h, users, side);
        c_chat_tab tab(s.image, &s.model);
        uint32_t fake = 0;
        zk::set_clock_for_test([&] { return fake += 1000; }); // every budget ends after one command
        state.ResumeTiming();
        while (s.image->cmds.executed < int(s.image->cmds.size())) {
            const auto t0 = std::chrono::steady_clock::now();
            tab.exec_cmds(false);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            worst_ms = std::max(worst_ms, ms);
        }
        played += s.image->cmds.executed;
        state.PauseTiming();
        zk::set_clock_for_test({});
        state.ResumeTiming();
    }
    state.counters["cmds/s"] = benchmark::Counter(double(played), benchmark::Counter::kIsRate);
    state.counters["worst ms"] = worst_ms;
}

void BM_chat_late_joiner(benchmark::State& state)
{
    install_paint_engine();
    detect_sse2(); // the kernels the programs choose at start-up
    const int side = 2000, users = 4;
    const history h = make_history(users, int(state.range(0)), side);
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        replay_setup s(h, users, side);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        c_chat_tab tab(s.image, &s.model);
        while (tab.exec_cmds(false)) {
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const double drawn = double(h.moves) * drawn_ms_per_move / 1000.0;
    state.counters["cmds"] = double(h.cmds.size());
    state.counters["drawn s"] = drawn;
    state.counters["x drawn"] = drawn / (seconds / double(state.iterations()));
}

} // namespace

// The test suite's smoke run (a tiny minimum time) replays short histories; a
// measuring run replays the sizes above.
int main(int argc, char** argv)
{
    const bool smoke = bench_smoke_run(argc, argv);
    benchmark::RegisterBenchmark("BM_chat_replay", BM_chat_replay)
        ->Arg(smoke ? 1000 : 20000)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("BM_chat_late_joiner", BM_chat_late_joiner)
        ->Arg(smoke ? 2000 : 100000)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    return run_registered_benchmarks(argc, argv);
}
