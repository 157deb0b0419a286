// Blend kernel throughput and a full display recomposite.
//
// BM_opaque / BM_alpha: pixels per second of one 64x64 tile for every blend key,
// plain, SSE2 and (where the processor has it) AVX2 path, on random bytes (every alpha 0..255: the worst case, no
// run takes a shortcut). The with-alpha kernels read a fixed tile below and write
// another, so the input does not drift towards opaque from one pass to the next.
// BM_alpha_repeated: the reference program's tile setup: a source whose alphas
// lie in 128..255 composited again and again onto the same tile at opacity 255,
// so that tile soon turns opaque, as the reference's destination does. This and
// BM_painted run the kernels the program would pick on this processor.
// BM_painted: "norm" on a tile as strokes leave it (runs of transparent and of
// opaque pixels, a tenth of the runs at soft edges), at opacity 255.
// BM_memcpy: a memcpy of the same bytes a kernel touches (the source tile and the
// planar tile, read and written), the bandwidth limit on this machine. BM_recomposite: every display tile of a 3000x3000 shared image
// composed again from 5 users' pictures of 8 layers each (each layer painted on
// one tile in eight, so every display tile blends 5 layer tiles).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "picture/backend.h"
#include "picture/blend.h"
#include "picture/pic.h"
#include "picture/shared_image.h"

namespace {

struct tile_data {
    alignas(16) uint8_t src[rgba8_tile_bytes];
    planar_tile dst, below;
    explicit tile_data(bool painted)
    {
        std::mt19937 rng(1);
        for (auto& b : src)
            b = uint8_t(rng());
        for (auto& v : dst.v)
            v = uint16_t(rng() & 255);
        below = dst;
        if (!painted)
            return;
        for (int run = 0; run < tile_pixels / 8; ++run) {
            const uint32_t kind = rng() % 10; // 0..4 transparent, 5..8 opaque, 9 soft edge
            for (int i = 8 * run; i < 8 * run + 8; ++i) {
                if (kind < 9)
                    src[4 * i + 3] = kind < 5 ? 0 : 255;
                below.at(i, 3) = run % 3 ? 255 : below.at(i, 3);
            }
        }
    }
};

tile_data& data(bool painted = false)
{
    static tile_data random(false), strokes(true);
    return painted ? strokes : random;
}

using opaque_kernel = void (*)(blend_key, planar_tile*, const uint8_t*, int, int);
using alpha_kernel = void (*)(blend_key, planar_tile*, const uint8_t*, const planar_tile*, int, int);

void BM_opaque(benchmark::State& state, blend_key key, opaque_kernel kernel)
{
    tile_data& d = data();
    for (auto _ : state) {
        kernel(key, &d.dst, d.src, tile_pixels, 200);
        benchmark::DoNotOptimize(d.dst.v[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * tile_pixels);
}

void BM_alpha(benchmark::State& state, blend_key key, alpha_kernel kernel)
{
    tile_data& d = data();
    for (auto _ : state) {
        kernel(key, &d.dst, d.src, &d.below, tile_pixels, 200);
        benchmark::DoNotOptimize(d.dst.v[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * tile_pixels);
}

void BM_alpha_repeated(benchmark::State& state, blend_key key)
{
    static tile_data d = [] {
        tile_data t(false);
        for (int i = 0; i < tile_pixels; ++i)
            t.src[4 * i + 3] |= 0x80;
        return t;
    }();
    planar_tile& dst = d.dst;
    for (auto _ : state) {
        blend_alpha(key, &dst, d.src, &dst, tile_pixels, 255);
        benchmark::DoNotOptimize(dst.v[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * tile_pixels);
}

void BM_painted(benchmark::State& state, bool alpha)
{
    tile_data& d = data(true);
    for (auto _ : state) {
        if (alpha)
            blend_alpha(key_norm, &d.dst, d.src, &d.below, tile_pixels, 255);
        else
            blend_opaque(key_norm, &d.dst, d.src, tile_pixels, 255);
        benchmark::DoNotOptimize(d.dst.v[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * tile_pixels);
}
BENCHMARK_CAPTURE(BM_painted, opaque_norm, false);
BENCHMARK_CAPTURE(BM_painted, alpha_norm, true);

void BM_memcpy(benchmark::State& state)
{
    tile_data& d = data();
    static planar_tile copy;
    alignas(16) static uint8_t src_copy[rgba8_tile_bytes];
    for (auto _ : state) {
        std::memcpy(src_copy, d.src, sizeof d.src);
        std::memcpy(&copy, &d.dst, sizeof copy);
        benchmark::DoNotOptimize(copy.v[0]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * tile_pixels);
}
BENCHMARK(BM_memcpy);

void BM_converters(benchmark::State& state, bool sse2)
{
    tile_data& d = data();
    alignas(16) static uint8_t out[rgba8_tile_bytes];
    for (auto _ : state) {
        (sse2 ? rgba8_to_planar_sse2 : rgba8_to_planar_plain)(&d.dst, d.src);
        (sse2 ? planar_to_rgba8_sse2 : planar_to_rgba8_plain)(out, &d.dst);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * tile_pixels);
}
BENCHMARK_CAPTURE(BM_converters, plain, false);
BENCHMARK_CAPTURE(BM_converters, sse2, true);

struct shared_scene : c_shared_image {
    std::vector<std::unique_ptr<c_paint>> paints;
    std::vector<std::unique_ptr<c_pic>> owned;
    zk::ptrvector<c_pic> list;
    c_pic* own_pic() const override { return list.at(0); }
    const zk::ptrvector<c_pic>& pic_list() const override { return list; }

    shared_scene()
    {
        std::mt19937 rng(7);
        for (int u = 0; u < 5; ++u) {
            paints.push_back(std::make_unique<c_paint>());
            owned.push_back(std::make_unique<c_pic>(paints.back().get(), 0, 3000, 3000, u == 0));
            c_pic* pic = owned.back().get();
            pic->set_shared_image(this, u);
            list.push_back(pic);
            for (int i = 0; i < 8; ++i) {
                c_layer* l = pic->add_named_layer(i, "layer" + std::to_string(i), 0);
                l->set_blend_key(blend_keys[(u * 8 + i) % 12]);
                l->set_opacity(255 - 20 * i);
                for (int ty = 0; ty < pic->tiles_y(); ++ty)
                    for (int tx = 0; tx < pic->tiles_x(); ++tx) {
                        if ((tx + ty + i + u) % 8)
                            continue;
                        c_tile* t = l->get_tile(tx, ty);
                        t->alloc();
                        for (uint32_t k = 0; k < t->size(); ++k)
                            t->data()[k] = uint8_t(rng());
                    }
            }
            pic->rebuild_layer_tree();
        }
    }
};

void BM_recomposite(benchmark::State& state, bool sse2, bool avx2)
{
    static shared_scene scene;
    const bool was = use_sse2(), was_avx2 = use_avx2();
    set_use_sse2(sse2);
    set_use_avx2(avx2);
    c_pic* own = scene.own_pic();
    for (auto _ : state) {
        for (int ty = 0; ty < own->tiles_y(); ++ty)
            for (int tx = 0; tx < own->tiles_x(); ++tx)
                own->render_display_tile(tx, ty);
        benchmark::ClobberMemory();
    }
    set_use_sse2(was);
    set_use_avx2(was_avx2);
    state.SetItemsProcessed(state.iterations() * int64_t(own->width()) * own->height());
}

int register_kernels()
{
    detect_sse2();
    struct path {
        const char* name;
        opaque_kernel opaque;
        alpha_kernel alpha;
    };
    std::vector<path> paths = {{"plain", blend_opaque_plain, blend_alpha_plain},
                               {"sse2", blend_opaque_sse2, blend_alpha_sse2}};
    if (use_avx2())
        paths.push_back({"avx2", blend_opaque_avx2, blend_alpha_avx2});
    for (blend_key key : blend_keys) {
        const std::string name(reinterpret_cast<const char*>(&key), 4);
        for (const path& p : paths) {
            benchmark::RegisterBenchmark(("BM_opaque/" + name + "/" + p.name).c_str(), BM_opaque, key, p.opaque);
            benchmark::RegisterBenchmark(("BM_alpha/" + name + "/" + p.name).c_str(), BM_alpha, key, p.alpha);
        }
        benchmark::RegisterBenchmark(("BM_alpha_repeated/" + name).c_str(), BM_alpha_repeated, key);
    }
    for (const path& p : paths) {
        const std::string name = p.name;
        benchmark::RegisterBenchmark(("BM_recomposite/" + name).c_str(), BM_recomposite, name != "plain",
                                     name == "avx2")
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}
const int registered = register_kernels();

} // namespace

BENCHMARK_MAIN();
