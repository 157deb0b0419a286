// Image decoding of a 256 x 256 brush-tip-sized image in each file format, from
// memory, and the bilinear resample of the wrapper.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/cx_image.h"
#include "platform/image_decode.h"

namespace {
using zk::sys::image_format;

// Encodes a 256 x 256 BGR test pattern once per format through encode_image_file, reads the file's
// bytes back and deletes it; later calls return the cached bytes, so int(fmt) must be below 3.
const std::vector<uint8_t>& encoded(image_format fmt)
{
    static std::vector<uint8_t> cache[3];
    auto& bytes = cache[int(fmt)];
    // Empty means not built yet; if nothing could be read back, the bytes stay empty and the next
    // call tries again.
    if (bytes.empty()) {
        const int w = 256, h = 256;
        std::vector<uint8_t> bgr(size_t(w * h * 3));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &bgr[size_t((y * w + x) * 3)];
                // Channels vary with x and y so the encoders get a pattern, e.g. x 16, y 32 gives
                // 48, 48, 32.
                p[0] = uint8_t(x ^ y);
                p[1] = uint8_t(x + y);
                p[2] = uint8_t(x * y >> 4);
            }
        const char* ext = fmt == image_format::png ? ".png" : fmt == image_format::jpeg ? ".jpg" : ".bmp";
        // The process id keeps parallel runs from sharing one file.
        const std::string path = "/tmp/zk_bench_decode_" + std::to_string(::getpid()) + ext;
        zk::sys::encode_image_file(fmt, path, w, h, bgr.data());
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
        std::remove(path.c_str());
    }
    return bytes;
}

void BM_Decode(benchmark::State& state)
{
    const auto fmt = image_format(state.range(0));
    const auto& bytes = encoded(fmt);
    for (auto _ : state) {
        auto img = zk::sys::decode_image(fmt, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(img.bgr.data());
        if (img.empty())
            state.SkipWithError("decode failed");
    }
}

void BM_Resample(benchmark::State& state)
{
    zk::cx_image src(256, 256, 24);
    for (auto _ : state) {
        // A fresh destination each iteration, so its allocation is timed too.
        zk::cx_image dst;
        src.resample(int(state.range(0)), int(state.range(0)), &dst);
        benchmark::DoNotOptimize(dst.pixel(0, 0));
    }
}
} // namespace

BENCHMARK(BM_Decode)->Arg(int(image_format::bmp))->Arg(int(image_format::jpeg))->Arg(int(image_format::png));
BENCHMARK(BM_Resample)->Arg(100)->Arg(600);
BENCHMARK_MAIN();
