// Memory of a viewer of a large shared image: a 16384 x 16384 image with 255
// other users who each sent one paint line (a colour) and drew nothing. Their
// pictures are made, replayed and composed into the viewer's display like a
// tab does (the lines are history: the opening's count reply has set the
// boundary); the resident set of this process is read from /proc/self/statm.
// When not every user's line was replayed on a picture of its own, the run
// reports an error instead of figures and the program fails.
//
// Counters (MiB of resident memory, KiB for "per user KB"):
// - "pictures": the image's pictures, the viewer's own and one per idle user;
// - "display MB": the viewer's own picture with its 24-bit display image
//   (3 bytes a pixel, the one per-pixel buffer a viewer needs);
// - "idle users MB": what replaying the 255 idle users' lines adds, their
//   pictures' records (outside the picture memory limit); "per user KB" the
//   same per user;
// - "composed MB": what composing the whole display over them then adds (the
//   display's caches, counted in the picture memory limit);
// - "counted MB": what the picture memory limit counts at the end;
// - "viewer MB": the whole process at the end.
//
// BM_viewer_of_painting_users: a viewer replays 100,000 commands of 20 (or 255)
// users drawing strokes on a 2000 x 2000 image; "viewer MB" is the resident
// set at the end, "papers MB" what the users' papers still hold (a peer's
// paper is let go when its stroke ends, so none).
//
// Each case runs in a fresh process of this program (started with
// --one-case), so its figures hold whatever ran before it: memory an earlier
// case freed stays with the process and would be used again unseen.
// The figures measured, with the build type, are recorded in one place: the
// memory of a viewer in docs/ARCHITECTURE.md.
#include <benchmark/benchmark.h>

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "bench/chat_history.h"
#include "bench/resident.h"
#include "chat/chat_image.h"
#include "chat/chat_model.h"
#include "chat/chat_tab.h"
#include "paint/paint_engine.h"
#include "paint/paper.h"
#include "paint/pic_link.h"
#include "picture/pic.h"
#include "picture/tiles.h"

namespace {

constexpr int side = 16384;
constexpr int idle_users = 255;
constexpr int local_user = 1000;
bool g_failed = false;

// What a case measured: its counters, or why it measures nothing.
struct figures {
    std::vector<std::pair<std::string, double>> counters;
    std::string error;
};

// The viewer and users 0 .. users - 1 logged in, and a shared side x side image.
c_chat_image* shared_image(c_chat_model& model, int users, int image_side)
{
    model.local_user_id = local_user;
    model.update_user(local_user, QStringLiteral("me"), true, 0, 0);
    for (int u = 0; u < users; ++u)
        model.update_user(u, QStringLiteral("user%1").arg(u), true, 0, 0);
    return model.update_image(0, 0, image_side, image_side, QStringLiteral("bench"), preset_five_layers);
}

figures viewer_of_idle_users()
{
    install_paint_engine();
    figures f;
    c_chat_model model;
    c_chat_image* image = shared_image(model, idle_users, side);
    for (int u = 0; u < idle_users; ++u)
        image->add_cmd(u, QStringLiteral("p@52,%1,%2,%3").arg(u).arg(255 - u).arg(7));
    image->cmds.count = int(image->cmds.size());
    image->cmds.boundary = image->cmds.count; // as the opening's count reply sets it

    const double before = resident_mb();
    c_chat_tab tab(image, &model);
    const double with_display = resident_mb();
    while (tab.exec_cmds(false)) {
    }
    const double replayed = resident_mb();
    c_pic* own = tab.own_pic();
    for (int ty = 0; ty < own->tiles_y(); ++ty)
        for (int tx = 0; tx < own->tiles_x(); ++tx)
            own->update_display_tile(tx, ty, 0);
    const double after = resident_mb();

    // Every idle user's line replayed on a picture of its own, beside the
    // viewer's: otherwise the figures would measure nothing.
    const int pictures = int(image->user_pics.size());
    if (pictures != idle_users + 1 || image->cmds.executed != image->cmds.count) {
        f.error = "the idle users' pictures were not made";
        return f;
    }
    f.counters = {{"pictures", double(pictures)},
                  {"display MB", with_display - before},
                  {"idle users MB", replayed - with_display},
                  {"per user KB", (replayed - with_display) * 1024.0 / idle_users},
                  {"composed MB", after - replayed},
                  {"counted MB", double(picture_memory_used()) / (1024.0 * 1024.0)},
                  {"viewer MB", after}};
    return f;
}

figures viewer_of_painting_users(int users, int count)
{
    install_paint_engine();
    figures f;
    const int painted_side = 2000;
    const history h = make_history(users, count, painted_side);
    const double before = resident_mb();
    c_chat_model model;
    c_chat_image* image = shared_image(model, users, painted_side);
    for (const auto& [u, text] : h.cmds)
        image->add_cmd(u, text);
    image->cmds.count = image->cmds.boundary = int(image->cmds.size());
    c_chat_tab tab(image, &model);
    while (tab.exec_cmds(false)) {
    }
    if (image->cmds.executed != image->cmds.count) {
        f.error = "the history was not replayed";
        return f;
    }
    double papers = 0;
    for (c_pic* p : image->user_pics)
        if (c_paint_engine* e = p->paint_engine())
            if (const c_paper_image* im = e->paper()->current_image())
                papers += double(im->bytes()) / (1024.0 * 1024.0);
    f.counters = {{"viewer MB", resident_mb() - before}, {"papers MB", papers}};
    return f;
}

// The case named by args ("idle", or "painting <users> <count>") in this
// process, its figures written to out one a line ("error <text>" when none).
int run_one_case(const std::vector<std::string>& args, std::FILE* out)
{
    figures f;
    if (args.size() == 1 && args[0] == "idle")
        f = viewer_of_idle_users();
    else if (args.size() == 3 && args[0] == "painting")
        f = viewer_of_painting_users(std::atoi(args[1].c_str()), std::atoi(args[2].c_str()));
    else
        f.error = "unknown case";
    if (!f.error.empty())
        std::fprintf(out, "error %s\n", f.error.c_str());
    for (const auto& [name, value] : f.counters)
        std::fprintf(out, "%.17g %s\n", value, name.c_str());
    return f.error.empty() ? 0 : 1;
}

// Runs the case in a fresh process of this program and reads its figures.
figures run_in_child(const std::vector<std::string>& args)
{
    figures f;
    int fds[2];
    if (pipe(fds) != 0) {
        f.error = "no pipe";
        return f;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<std::string> all = {"chat_memory", "--one-case"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        f.error = "the case's process did not finish";
        return f;
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("error ", 0) == 0) {
            f.error = line.substr(6);
            continue;
        }
        std::istringstream words(line);
        double value = 0;
        std::string name;
        if (words >> value && std::getline(words >> std::ws, name))
            f.counters.push_back({name, value});
    }
    if (f.error.empty() && (WEXITSTATUS(status) != 0 || f.counters.empty()))
        f.error = "the case's process failed";
    return f;
}

void report(benchmark::State& state, const std::vector<std::string>& args)
{
    for (auto _ : state) {
        const figures f = run_in_child(args);
        if (!f.error.empty()) {
            state.SkipWithError(f.error.c_str());
            g_failed = true;
            break;
        }
        for (const auto& [name, value] : f.counters)
            state.counters[name] = value;
    }
}

void BM_viewer_of_idle_users(benchmark::State& state) { report(state, {"idle"}); }

void BM_viewer_of_painting_users(benchmark::State& state)
{
    report(state, {"painting", std::to_string(state.range(0)), std::to_string(state.range(1))});
}

BENCHMARK(BM_viewer_of_idle_users)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

// Fails (exit status 1) when the pictures to be measured were not made.
int main(int argc, char** argv)
{
    if (argc >= 2 && std::string(argv[1]) == "--one-case")
        return run_one_case(std::vector<std::string>(argv + 2, argv + argc), stdout);
    const int count = bench_smoke_run(argc, argv) ? 2000 : 100000;
    for (int users : {20, 255})
        benchmark::RegisterBenchmark("BM_viewer_of_painting_users", BM_viewer_of_painting_users)
            ->Args({users, count})
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    const int status = run_registered_benchmarks(argc, argv);
    return g_failed ? 1 : status;
}
