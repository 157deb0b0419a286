// Save time of a layered document: a 4000 x 3000 picture with 30 layers, each
// holding a 1000 x 1000 patch of varied pixels (smooth gradients and noise, so
// that PackBits meets both runs and literals), written through save_psd to a
// temporary file.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "picture/backend.h"
#include "picture/layer.h"
#include "picture/pic.h"
#include "picture/psd_writer.h"

namespace {

// Builds the document once: 30 layers, each filling a 16 × 16 block of 64 × 64 tiles, so every
// layer holds a 1024 × 1024 patch of pixels.
struct document {
    c_paint paint;
    std::unique_ptr<c_pic> pic;

    document() : pic(std::make_unique<c_pic>(&paint, 0, 4000, 3000, true))
    {
        uint32_t noise = 12345;
        for (int i = 0; i < 30; ++i) {
            c_layer* layer = pic->add_named_layer(i, "layer" + std::to_string(i + 1), 0);
            // Taking the offset modulo (tiles - 16) keeps each 16-tile block inside the picture;
            // layer 3, for example, starts at tile column 21 and row 15 whenever the picture has
            // more than 37 tile columns and 31 tile rows.
            const int tx0 = (i * 7) % (pic->tiles_x() - 16), ty0 = (i * 5) % (pic->tiles_y() - 16);
            for (int ty = ty0; ty < ty0 + 16; ++ty)
                for (int tx = tx0; tx < tx0 + 16; ++tx) {
                    c_tile* t = layer->get_tile(tx, ty);
                    t->alloc();
                    uint8_t* p = t->data();
                    for (int y = 0; y < 64; ++y)
                        for (int x = 0; x < 64; ++x, p += 4) {
                            // One generator step per pixel, and its state carries over between
                            // layers, so no two layers share the same noise.
                            noise = noise * 1103515245u + 12345u;
                            // Red and green change only every 16 pixels, which gives PackBits
                            // runs. Blue is noise on every third layer and flat on the others.
                            // Alpha is opaque in the first 48 columns and noisy in the last 16.
                            p[0] = uint8_t(tx * 4 + x / 16);
                            p[1] = uint8_t(ty * 4 + y / 16);
                            p[2] = (i % 3 == 0) ? uint8_t(noise >> 24) : uint8_t(i * 8);
                            p[3] = uint8_t(x < 48 ? 255 : noise >> 16);
                        }
                }
        }
        pic->set_current_layer_field(pic->layer(0));
    }
};

void BM_SavePsd_4000x3000_30Layers(benchmark::State& state)
{
    // Being static, the document is built only on the first call, before the timed loop.
    static document doc;
    const std::string path =
        (std::filesystem::temp_directory_path() / ("psd_save_bench_" + std::to_string(::getpid()) + ".psd")).string();
    for (auto _ : state) {
        // Every iteration overwrites the same file, so the reported size comes from the last save.
        if (!save_psd(doc.pic.get(), path))
            state.SkipWithError("save failed");
    }
    if (std::filesystem::exists(path))
        state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6;
    std::filesystem::remove(path);
    std::filesystem::remove(path + ".bak");
}
BENCHMARK(BM_SavePsd_4000x3000_30Layers)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
