// A made-up history of shared-image commands for the chat benchmarks: users
// take turns drawing strokes (brush sizes 5 to 40, tablet-like pen moves three
// pixels apart, merged by five as the sender merges them), with chat lines
// among them.
#pragma once

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "protocol/image_cmd.h"

struct history {
    std::vector<std::pair<int, QString>> cmds; // sender, text
    long long moves = 0;
};

// About `count` commands of `users` users on a side x side image.
inline history make_history(int users, int count, int side)
{
    history h;
    int stroke = 0;
    while (int(h.cmds.size()) < count) {
        const int u = stroke % users;
        const int size = 5 + (stroke * 7) % 36;
        h.cmds.push_back({u, QStringLiteral("p@62,1,%1").arg(size * 16)});
        h.cmds.push_back({u, QStringLiteral("p@52,%1,%2,%3").arg(stroke * 40 % 256).arg(stroke * 90 % 256).arg(128)});
        h.cmds.push_back({u, QStringLiteral("p@1")});
        const int x0 = 100 + (stroke * 317) % (side - 400);
        const int y0 = 100 + (stroke * 151) % (side - 300);
        h.cmds.push_back({u, QStringLiteral("p@3,%1,%2,0,0").arg(x0 * 8).arg(y0 * 8)});
        QStringList moves;
        const int n = 40 + (stroke * 13) % 80;
        for (int i = 1; i <= n; ++i) {
            const int x = x0 + 3 * i;
            const int y = y0 + int(40 * std::sin(i * 0.07 + stroke));
            moves << QStringLiteral("9,%1,%2,%3").arg(x * 8).arg(y * 8).arg(1024 + (i * 37) % 3072);
        }
        h.moves += n;
        int i = 0;
        for (; i + 5 < moves.size(); i += 5)
            h.cmds.push_back({u, QStringLiteral("p@") + proto::merge_five_pen_moves(moves.mid(i, 5))});
        for (; i < moves.size(); ++i)
            h.cmds.push_back({u, QStringLiteral("p@") + moves[i]});
        h.cmds.push_back({u, QStringLiteral("p@6")});
        h.cmds.push_back({u, QStringLiteral("p@5,%1,%2,0,0").arg((x0 + 3 * n) * 8).arg(y0 * 8)});
        h.cmds.push_back({u, QStringLiteral("p@2")});
        if (stroke % 3 == 0)
            h.cmds.push_back({u, QStringLiteral("m@stroke %1 done&+ next one").arg(stroke)});
        ++stroke;
    }
    return h;
}

// The test suite's smoke run (a tiny minimum time): the benchmarks then work on
// short histories.
inline bool bench_smoke_run(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const std::string key = "--benchmark_min_time=";
        if (a.rfind(key, 0) == 0 && std::atof(a.c_str() + key.size()) < 0.01)
            return true;
    }
    return false;
}

// Runs the registered benchmarks (the main of a program that registers its own).
inline int run_registered_benchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
