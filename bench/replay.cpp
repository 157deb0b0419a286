// Replay speed: pen-move lines per second played through the paint log reader
// on a 2000 x 2000 picture, for brush sizes 5, 20 and 100, with the pixel
// kernels the programs choose at start-up (detect_sse2). BM_replay_peer_strokes
// plays the same strokes on another user's picture in a chat tab, whose paper
// is let go at every stroke end: the next stroke makes its tiles again.
//
// Measured (a shared, loaded machine; lines per CPU second): 87k-100k, 71k-93k
// and 30k-41k, against 51k-79k, 43k-68k and 25k-30k on the plain kernels.
#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include <cmath>

#include "paint/paint_engine.h"
#include "paint/paint_log.h"
#include "paint/pic_link.h"
#include "picture/blend.h"
#include "picture/backend.h"
#include "picture/pic.h"

namespace {

// A stroke of pen moves in log units, three pixels apart as a tablet sends
// them, sweeping back and forth over the picture.
QStringList pen_moves(int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        const int run = (i * 3) / 1600;
        const int along = (i * 3) % 1600;
        const int x = 200 + (run % 2 ? 1600 - along : along);
        const int y = 200 + run * 40 + int(20 * std::sin(i * 0.05));
        lines << QStringLiteral("9,%1,%2,%3").arg(x * 8).arg(y * 8).arg(1024 + (i * 37) % 3072);
    }
    return lines;
}

// One stroke of 500 pen moves after another on a picture; with peer, the
// picture is another user's in a chat tab, whose paper is let go when each
// stroke ends (as the tab does to bound memory).
void replay_strokes(benchmark::State& state, bool peer)
{
    install_paint_engine();
    detect_sse2(); // the kernels the programs choose at start-up
    c_paint paint;
    c_pic pic(&paint, 0, 2000, 2000, false);
    pic.setup_layer_preset(2);
    pic.rebuild_layer_tree();
    c_paint_log_reader reader(pic.paint_engine());
    reader.play(QStringLiteral("62,1,%1").arg(state.range(0) * 16), false);
    const QStringList moves = pen_moves(500);

    for (auto _ : state) {
        reader.play(QStringLiteral("1"), false);
        reader.play(QStringLiteral("3,1600,1600,0,0"), false);
        for (const QString& line : moves)
            reader.play(line, false);
        reader.play(QStringLiteral("6"), false);
        reader.play(QStringLiteral("5,1600,1600,0,0"), false);
        reader.play(QStringLiteral("2"), false);
        if (peer)
            pic.reset_paper();
    }
    state.counters["lines/s"] =
        benchmark::Counter(double(state.iterations()) * moves.size(), benchmark::Counter::kIsRate);
}

void BM_replay_pen_moves(benchmark::State& state) { replay_strokes(state, false); }
void BM_replay_peer_strokes(benchmark::State& state) { replay_strokes(state, true); }

} // namespace

BENCHMARK(BM_replay_pen_moves)->Arg(5)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_replay_peer_strokes)->Arg(5)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
