// PackBits encoding of PSD channel rows: a mixed row (runs and noise) and a row
// without runs, through the size function and the encoder onto a memory stream.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "base/packbits.h"
#include "base/streams.h"

namespace {
std::vector<uint8_t> make_row(size_t n, bool with_runs)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> row(n);
    for (size_t i = 0; i < n; ++i)
        row[i] = with_runs && (i / 64) % 2 ? 255 : uint8_t(rng());
    return row;
}

void BM_PackBitsSize(benchmark::State& state)
{
    const auto row = make_row(size_t(state.range(0)), state.range(1) != 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(zk::packbits_size(row.data(), uint32_t(row.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_PackBitsWrite(benchmark::State& state)
{
    const auto row = make_row(size_t(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        zk::c_write_stream w(new zk::t_memory_stream);
        benchmark::DoNotOptimize(zk::packbits_write(w, row.data(), uint32_t(row.size())));
        w.flush();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
} // namespace

BENCHMARK(BM_PackBitsSize)->Args({4096, 1})->Args({4096, 0});
BENCHMARK(BM_PackBitsWrite)->Args({4096, 1})->Args({4096, 0});
BENCHMARK_MAIN();
