// What one peer's stroke costs a viewer beside the other users' pictures: a
// viewer of a shared image replays a history in which every peer adds its
// layers, then one peer's 5-move stroke of brush 10 is replayed (begin, pen
// first, the five moves merged as the sender merges them, pen up, end), and
// the CPU time of that replay with the display composed as it goes is what
// is timed, one stroke an iteration.
//
// Cases (arguments peers, layers, painted, painter):
// - 254 peers x 250 empty layers on 2000 x 2000, against 1 peer alone;
// - 50 peers x 50 layers, each layer painted with one stroke at the same
//   spot of a 512 x 512 image (the painter's own layers the same), against
//   1 peer alone with 50 such layers.
// - the same beside 200 peers x 250 empty layers and beside 50 x 50, with
//   users joining and leaving between the strokes (joins 1): before each
//   stroke, untimed, a new user's first line brings their picture into the
//   list on top and the user who joined before logs out. Every stroke is
//   then the first after users came and went.
// - the same with a joiner who has painted (joins 2): the new user's first
//   lines are a brush and a stroke at the painter's spot, so their picture
//   holds the tiles the timed stroke touches, above it; the user who joined
//   before takes their stroke back as they leave, so one painted joiner
//   stands above the painter at every stroke.
// painter 0: the newest peer (the top picture but the joiners'), 1: the
// oldest (the picture just above the viewer's own, under every other), 2:
// the two in turn.
// The counter "history s" is the time the viewer took to replay the history
// before the first stroke (the 50 x 50 one: some 30,000 commands); "first
// stroke ms" the painter's first stroke after it, timed apart from the rest.
//
// Measured (CPU ms per stroke, history s; a shared, loaded machine). Composing
// everything: every picture for every tile; one composite: the display kept
// the composite under the picture painted last and the one after it; under
// each: it keeps the composite under every picture that holds the tile.
//                                   everything             one composite    under each
//   1 peer, 250 empty layers         0.49                   0.25             0.28
//   254 x 250 empty, newest          12.9 (history 3.0 s)   0.30 (4.1 s)     0.27 (4.2 s)
//   254 x 250 empty, oldest          12.1                   0.29             0.28
//   254 x 250 empty, in turn                                0.18             0.18
//   1 peer, 50 painted layers        0.97                   0.92             0.93
//   50 x 50 painted, newest          42.1 (history 86.6 s)  0.76 (2.6 s)     0.75 (2.8 s)
//   50 x 50 painted, oldest          41.9                   2.2-8.7          1.1-2.1
//   50 x 50 painted, in turn                                40.2             1.2-1.7
//   first stroke, 50 x 50 oldest                            29-40            1.4-2.7
// The changed runs of a stroke go on through the pictures above it, and each
// kept composite tells where they no longer change anything.
//
// Users joining and leaving, every stroke the first after one joined and one
// left (CPU ms a stroke; three runs, one core, a loaded machine): when a
// picture came into the list the display started every tile afresh; now it
// keeps the composites under the place where the picture stands.
//                                   started afresh   keeps them   now against alone
//   1 peer, 250 empty layers         0.084-0.091      0.080-0.084
//   200 x 250 empty, newest          1.20-1.46        0.138-0.148  1.7-1.8x
//   200 x 250 empty, oldest          1.18-1.28        0.191-0.209  2.3-2.6x
//   1 peer, 50 painted layers        0.29-0.30        0.307-0.310
//   50 x 50 painted, newest          25.2-26.0        0.43-0.44    1.4x
//   50 x 50 painted, oldest          25.4-26.4        0.94-1.05    3.0-3.4x
//
// A joiner who has painted the spot (joins 2) against one whose picture holds
// nothing (joins 1) and a painter alone (CPU ms a stroke; four runs pinned to
// one core of a shared machine, RelWithDebInfo; the 250-layer painter alone
// measured 0.15 or 0.27-0.31 from run to run):
//                                   holds nothing   has painted   painted against nothing
//   1 peer, 250 empty layers         0.15-0.31
//   200 x 250 empty, newest          0.31-0.47       0.25-0.28     0.56-0.92x
//   200 x 250 empty, oldest          0.35-0.38       0.25-0.33     0.65-0.95x
//   1 peer, 50 painted layers        0.49-0.51
//   50 x 50 painted, newest          0.72-0.94       0.80-1.05     1.1-1.2x (1.6-2.1x alone)
//   50 x 50 painted, oldest          1.30-1.61       2.02-2.37     1.4-1.8x (4.0-4.7x alone)
// The painted joiner's own stroke, untimed, composes the tiles after the join,
// so the timed stroke no longer follows the list; over 50 x 50 painted layers
// the stroke's changed runs also go on through the joiner's picture, which
// holds the spot (what more the oldest painter's stroke costs there is not
// traced yet).
#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <memory>
#include <tuple>

#include "bench/chat_history.h"
#include "chat/chat_image.h"
#include "chat/chat_model.h"
#include "chat/chat_tab.h"
#include "paint/pic_link.h"
#include "picture/blend.h"
#include "protocol/image_cmd.h"

namespace {

constexpr int local_user = 1000;

// One stroke of five moves at (x, y) in picture pixels (coordinates are sent
// times 8 with a layer preset of several layers).
void add_stroke(c_chat_image* image, int user, int x, int y, int k)
{
    image->add_cmd(user, QStringLiteral("p@1"));
    image->add_cmd(user, QStringLiteral("p@3,%1,%2,0,0").arg(x * 8).arg(y * 8));
    QStringList moves;
    for (int i = 1; i <= 5; ++i)
        moves << QStringLiteral("9,%1,%2,%3").arg((x + 3 * i) * 8).arg((y + (i + k) % 3) * 8).arg(2048 + 200 * i);
    image->add_cmd(user, QStringLiteral("p@") + proto::merge_five_pen_moves(moves));
    image->add_cmd(user, QStringLiteral("p@6"));
    image->add_cmd(user, QStringLiteral("p@5,%1,%2,0,0").arg((x + 15) * 8).arg(y * 8));
    image->add_cmd(user, QStringLiteral("p@2"));
}

void replay_all(c_chat_tab& tab)
{
    while (tab.exec_cmds(false)) {
    }
}

// Users who join while the peers paint: ids from here on.
constexpr int first_joiner = 2000;

struct fixture {
    c_chat_model model;
    c_chat_image* image = nullptr;
    std::unique_ptr<c_chat_tab> tab;
    double history_seconds = 0;
    int side = 0;
    int joined = 0; // users who joined after the history

    fixture(int peers, int layers, bool painted, int image_side) : side(image_side)
    {
        model.local_user_id = local_user;
        model.update_user(local_user, QStringLiteral("me"), true, 0, 0);
        for (int u = 0; u < peers; ++u)
            model.update_user(u, QStringLiteral("user%1").arg(u), true, 0, 0);
        for (int u = 0; u < joiners; ++u)
            model.update_user(first_joiner + u, QStringLiteral("joiner%1").arg(u), true, 0, 0);
        image = model.update_image(0, 0, side, side, QStringLiteral("bench"), preset_five_layers);
        for (int u = 0; u < peers; ++u) {
            image->add_cmd(u, QStringLiteral("p@62,1,160")); // brush 10
            image->add_cmd(u, QStringLiteral("p@52,%1,%2,%3").arg(u * 40 % 256).arg(u * 90 % 256).arg(128));
        }
        for (int k = 0; k < layers; ++k)
            for (int u = 0; u < peers; ++u) {
                image->add_cmd(u, QStringLiteral("p@40"));
                if (painted)
                    add_stroke(image, u, side / 2 - 8, side / 2, k);
            }
        image->cmds.count = image->cmds.boundary = int(image->cmds.size());
        const auto t0 = std::chrono::steady_clock::now();
        tab = std::make_unique<c_chat_tab>(image, &model);
        replay_all(*tab);
        history_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }

    // A user joins (their first line, a brush, brings their picture into the
    // list on top; painted: a stroke at the painter's spot follows) and the
    // one who joined before leaves (painted: their stroke taken back first);
    // replayed untimed.
    void join_and_leave(bool painted_joiner)
    {
        if (joined >= joiners)
            return;
        const int user = first_joiner + joined;
        image->add_cmd(user, QStringLiteral("p@62,1,160"));
        if (painted_joiner) {
            image->add_cmd(user, QStringLiteral("p@52,%1,%2,200").arg(joined * 70 % 256).arg(joined * 30 % 256));
            add_stroke(image, user, side / 2 - 8, side / 2, joined);
        }
        if (joined > 0) {
            if (painted_joiner)
                image->add_cmd(user - 1, QStringLiteral("p@21"));
            image->add_cmd(user - 1, QStringLiteral("logout"));
        }
        ++joined;
        image->cmds.count = int(image->cmds.size());
        replay_all(*tab);
    }

    static constexpr int joiners = 41; // one before the first stroke, one a stroke after
};

// One fixture per history, kept for the benchmarks that share it.
fixture& fixture_for(int peers, int layers, bool painted, int side, int joins)
{
    static std::map<std::tuple<int, int, bool, int, int>, std::unique_ptr<fixture>> all;
    auto& f = all[{peers, layers, painted, side, joins}];
    if (!f)
        f = std::make_unique<fixture>(peers, layers, painted, side);
    return *f;
}

bool g_failed = false;

void BM_peer_stroke(benchmark::State& state)
{
    install_paint_engine();
    detect_sse2(); // the kernels the programs choose at start-up
    const int peers = int(state.range(0)), layers = int(state.range(1));
    const bool painted = state.range(2) != 0;
    const int side = int(state.range(4));
    // 0: no one joins; 1: a joiner whose picture holds nothing; 2: one who painted.
    const int joins = int(state.range(5));
    // 0: the newest peer paints; 1: the oldest; 2: the two in turn.
    const int who = int(state.range(3));
    // Users joining have a history of their own for each painter: each stroke is the first after one joined.
    fixture& f = fixture_for(peers, layers, painted, side, joins ? 3 * (joins - 1) + who + 1 : 0);
    auto painter = [&](int k) { return who == 1 || (who == 2 && k % 2) ? 0 : peers - 1; };
    int k = 0;
    // The first stroke after the history, timed on its own: the display
    // composes the pictures above the painter's whole once, and keeps them.
    double first_ms = 0;
    {
        if (joins)
            f.join_and_leave(joins == 2);
        add_stroke(f.image, painter(k), side / 2 - 8, side / 2, k);
        ++k;
        f.image->cmds.count = int(f.image->cmds.size());
        const auto t0 = std::chrono::steady_clock::now();
        replay_all(*f.tab);
        first_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (joins)
            f.join_and_leave(joins == 2);
        add_stroke(f.image, painter(k), side / 2 - 8, side / 2, k);
        ++k;
        f.image->cmds.count = int(f.image->cmds.size());
        state.ResumeTiming();
        replay_all(*f.tab);
        if (f.image->cmds.executed != f.image->cmds.count) {
            state.SkipWithError("the lines were not replayed");
            g_failed = true;
            break;
        }
    }
    state.counters["history s"] = f.history_seconds;
    state.counters["first stroke ms"] = first_ms;
}

} // namespace

// Fails (exit status 1) when the lines were not replayed.
int main(int argc, char** argv)
{
    const bool smoke = bench_smoke_run(argc, argv);
    struct scenario {
        int peers, layers, painted, side, joins;
    };
    const scenario empty{smoke ? 8 : 254, smoke ? 10 : 250, 0, 2000, 0};
    const scenario empty_alone{1, empty.layers, 0, 2000, 0};
    const scenario overlap{smoke ? 5 : 50, smoke ? 5 : 50, 1, 512, 0};
    const scenario overlap_alone{1, overlap.layers, 1, 512, 0};
    // Users join and leave between the strokes; room is left in the list for them.
    const scenario empty_joins{smoke ? 8 : 200, empty.layers, 0, 2000, 1};
    const scenario overlap_joins{overlap.peers, overlap.layers, 1, 512, 1};
    // The joiner has painted the spot before each stroke.
    const scenario empty_joins_painted{empty_joins.peers, empty.layers, 0, 2000, 2};
    const scenario overlap_joins_painted{overlap.peers, overlap.layers, 1, 512, 2};
    for (const scenario& s : {empty_alone, empty, empty_joins, empty_joins_painted, overlap_alone, overlap,
                              overlap_joins, overlap_joins_painted})
        for (int painter : {0, 1, 2}) {
            if ((s.peers == 1 && painter > 0) || (s.joins && painter == 2))
                continue;
            benchmark::RegisterBenchmark("BM_peer_stroke", BM_peer_stroke)
                ->Args({s.peers, s.layers, s.painted, painter, s.side, s.joins})
                ->ArgNames({"peers", "layers", "painted", "painter", "side", "joins"})
                ->Iterations(smoke ? 2 : 40)
                ->Unit(benchmark::kMillisecond);
        }
    const int status = run_registered_benchmarks(argc, argv);
    return g_failed ? 1 : status;
}
