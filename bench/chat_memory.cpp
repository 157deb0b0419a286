// Memory of a viewer of a large shared image: a 16384 x 16384 image with 255
// other users who each sent one paint line (a colour) and drew nothing. Their
// pictures are made, replayed and composed into the viewer's display like a
// tab does (the lines are history: the opening's count reply has set the
// boundary); the resident set of this process is read from /proc/self/statm.
// When not every user's line was replayed on a picture of its own, the run
// reports an error instead of figures and the program fails.
//
// Counters (megabytes of resident memory):
// - "pictures": the image's pictures, the viewer's own and one per idle user;
// - "display MB": the viewer's own picture with its 24-bit display image
//   (3 bytes a pixel, the one per-pixel buffer a viewer needs);
// - "idle users MB": what the 255 idle users' pictures add after the whole
//   display was composed over them; "per user KB" the same per user;
// - "viewer MB": the whole process at the end.
// Measured: pictures=256, display 769 MB, 25 MB for the idle users (102 KB
// each), viewer 809 MB.
//
// BM_viewer_of_painting_users: a viewer replays 100,000 commands of 20 (or 255)
// users drawing strokes on a 2000 x 2000 image; "viewer MB" is the resident
// set at the end, "papers MB" what the users' papers still hold (a peer's
// paper is let go when its stroke ends, so none).
#include <benchmark/benchmark.h>

#include <QString>

#include <fstream>
#include <unistd.h>

#include "bench/chat_history.h"
#include "chat/chat_image.h"
#include "chat/chat_model.h"
#include "chat/chat_tab.h"
#include "paint/paint_engine.h"
#include "paint/paper.h"
#include "paint/pic_link.h"
#include "picture/pic.h"

namespace {

constexpr int side = 16384;
constexpr int idle_users = 255;
constexpr int local_user = 1000;
bool g_failed = false;

double resident_mb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_viewer_of_idle_users(benchmark::State& state)
{
    install_paint_engine();
    for (auto _ : state) {
        c_chat_model model;
        model.local_user_id = local_user;
        model.update_user(local_user, QStringLiteral("me"), true, 0, 0);
        for (int u = 0; u < idle_users; ++u)
            model.update_user(u, QStringLiteral("user%1").arg(u), true, 0, 0);
        c_chat_image* image = model.update_image(0, 0, side, side, QStringLiteral("big"), preset_five_layers);
        for (int u = 0; u < idle_users; ++u)
            image->add_cmd(u, QStringLiteral("p@52,%1,%2,%3").arg(u).arg(255 - u).arg(7));
        image->cmds.count = int(image->cmds.size());
        image->cmds.boundary = image->cmds.count; // as the opening's count reply sets it

        const double before = resident_mb();
        c_chat_tab tab(image, &model);
        const double with_display = resident_mb();
        while (tab.exec_cmds(false)) {
        }
        c_pic* own = tab.own_pic();
        for (int ty = 0; ty < own->tiles_y(); ++ty)
            for (int tx = 0; tx < own->tiles_x(); ++tx)
                own->update_display_tile(tx, ty, 0);
        const double after = resident_mb();

        // Every idle user's line replayed on a picture of its own, beside the
        // viewer's: otherwise the figures would measure nothing.
        const int pictures = int(image->user_pics.size());
        if (pictures != idle_users + 1 || image->cmds.executed != image->cmds.count) {
            state.SkipWithError("the idle users' pictures were not made");
            g_failed = true;
            break;
        }
        state.counters["pictures"] = double(pictures);
        state.counters["display MB"] = with_display - before;
        state.counters["idle users MB"] = after - with_display;
        state.counters["per user KB"] = (after - with_display) * 1024.0 / idle_users;
        state.counters["viewer MB"] = after;
    }
}

void BM_viewer_of_painting_users(benchmark::State& state)
{
    install_paint_engine();
    const int users = int(state.range(0)), count = int(state.range(1)), painted_side = 2000;
    const history h = make_history(users, count, painted_side);
    for (auto _ : state) {
        const double before = resident_mb();
        c_chat_model model;
        model.local_user_id = local_user;
        model.update_user(local_user, QStringLiteral("me"), true, 0, 0);
        for (int u = 0; u < users; ++u)
            model.update_user(u, QStringLiteral("user%1").arg(u), true, 0, 0);
        c_chat_image* image =
            model.update_image(0, 0, painted_side, painted_side, QStringLiteral("bench"), preset_five_layers);
        for (const auto& [u, text] : h.cmds)
            image->add_cmd(u, text);
        image->cmds.count = image->cmds.boundary = int(image->cmds.size());
        c_chat_tab tab(image, &model);
        while (tab.exec_cmds(false)) {
        }
        if (image->cmds.executed != image->cmds.count) {
            state.SkipWithError("the history was not replayed");
            g_failed = true;
            break;
        }
        double papers = 0;
        for (c_pic* p : image->user_pics)
            if (c_paint_engine* e = p->paint_engine())
                if (const c_paper_image* im = e->paper()->current_image())
                    papers += double(im->bytes()) / (1024.0 * 1024.0);
        state.counters["viewer MB"] = resident_mb() - before;
        state.counters["papers MB"] = papers;
    }
}

BENCHMARK(BM_viewer_of_idle_users)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

// Fails (exit status 1) when the pictures to be measured were not made.
int main(int argc, char** argv)
{
    const int count = bench_smoke_run(argc, argv) ? 2000 : 100000;
    for (int users : {20, 255})
        benchmark::RegisterBenchmark("BM_viewer_of_painting_users", BM_viewer_of_painting_users)
            ->Args({users, count})
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    const int status = run_registered_benchmarks(argc, argv);
    return g_failed ? 1 : status;
}
