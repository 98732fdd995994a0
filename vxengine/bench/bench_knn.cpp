// The nonlocal neighbour graph on synthetic pictures: smooth colour fields
// with texture and fine noise, foreground and background alternating between
// wavy 40-pixel-wide unknown bands (fixed seed).
//
//   BM_KnnBand720x560/threads       about 200 thousand unknown pixels, k = 10
//   BM_KnnBand720x560Sse2/threads   the same on the x86-64 baseline kernels
//   BM_KnnBand2M/threads            about 2 million points, k = 10
//
// The argument is the thread count (the product is judged on 2). The graph
// builder runs through buildKnnGraphWith on ThreadChunks, the same template
// the library runs on its OpenMP loops.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "matting_knn.h"

namespace {

using vx::matting::KnnGraph;
using vx::matting::KnnParams;
using vx::matting::Problem;

// Value noise on a lattice of `cell` pixels, smoothly interpolated, -1..1.
struct ValueNoise {
    int cell, gw, gh;
    std::vector<float> grid;

    ValueNoise(int w, int h, int cellSize, std::mt19937& rng) : cell(cellSize) {
        gw = w / cell + 2;
        gh = h / cell + 2;
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        grid.resize(size_t(gw) * gh);
        for (float& g : grid) g = u(rng);
    }
    float at(int x, int y) const {
        const int gx = x / cell, gy = y / cell;
        float fx = float(x % cell) / cell, fy = float(y % cell) / cell;
        fx = fx * fx * (3 - 2 * fx);
        fy = fy * fy * (3 - 2 * fy);
        const float* g = grid.data() + size_t(gy) * gw + gx;
        const float top = g[0] + (g[1] - g[0]) * fx;
        const float bottom = g[gw] + (g[gw + 1] - g[gw]) * fx;
        return top + (bottom - top) * fy;
    }
};

// `bands` wavy unknown bands 40 pixels wide, 80 pixels apart.
Problem makeBandProblem(int w, int h, int bands, unsigned seed) {
    Problem p;
    p.width = w;
    p.height = h;
    p.rgb.resize(p.size() * 3);
    p.kind.assign(p.size(), vx::matting::kKnown);
    p.value.assign(p.size(), 0.0f);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> phase(0.0f, 6.2832f), fine(-0.03f, 0.03f);
    std::vector<float> ph(size_t(bands) * 2);
    for (float& v : ph) v = phase(rng);
    const ValueNoise coarse(w, h, 23, rng), texture(w, h, 5, rng);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            // Position relative to the band centres decides the region: above
            // the centre line of band c lies region c, alternating fg / bg.
            int region = 0;
            bool unknown = false;
            for (int c = 0; c < bands; ++c) {
                const float centre = 40.0f + 80.0f * c + 18.0f * std::sin(x / 27.0f + ph[2 * c]) +
                                     8.0f * std::sin(x / 8.5f + ph[2 * c + 1]);
                if (std::fabs(float(y) - centre) < 20.0f) unknown = true;
                if (float(y) > centre) region = c + 1;
            }
            p.kind[i] = unknown ? vx::matting::kUnknown : vx::matting::kKnown;
            const bool fg = region % 2 == 1;
            const float t = 0.15f * texture.at(x, y), g = 0.2f * coarse.at(x, y);
            const float base[3] = {
                fg ? 0.75f + 0.15f * std::sin(x / 90.0f) : 0.25f + 0.2f * std::cos(y / 70.0f),
                fg ? 0.55f + g : 0.45f + 0.15f * std::sin((x + y) / 120.0f),
                fg ? 0.35f + 0.1f * std::cos(y / 50.0f) : 0.6f + g,
            };
            for (int ch = 0; ch < 3; ++ch) {
                const float v = base[ch] + t * (ch == 1 ? 0.6f : 1.0f) + fine(rng);
                p.rgb[3 * i + ch] = std::fmin(1.0f, std::fmax(0.0f, v));
            }
        }
    }
    return p;
}

void runKnn(benchmark::State& st, const Problem& p,
            vx::matting::KnnKernels kernels = vx::matting::KnnKernels::Auto) {
    const KnnParams kp;  // k = 10, spatial weight 1, band radius 2
    const vx::matting::ThreadChunks threads{int(st.range(0))};
    KnnGraph g;
    for (auto _ : st) {
        g = vx::matting::buildKnnGraphWith(p, kp, threads, kernels);
        benchmark::DoNotOptimize(g.col.data());
    }
    size_t unknown = 0, points = 0;
    for (uint8_t k : p.kind) unknown += k == vx::matting::kUnknown;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            bool in = false;
            for (int v = std::max(0, y - kp.bandRadius);
                 v <= std::min(p.height - 1, y + kp.bandRadius) && !in; ++v)
                for (int u = std::max(0, x - kp.bandRadius);
                     u <= std::min(p.width - 1, x + kp.bandRadius) && !in; ++u)
                    in = p.kind[size_t(v) * p.width + u] == vx::matting::kUnknown;
            points += in;
        }
    st.counters["queries"] = double(unknown);
    st.counters["points"] = double(points);
    st.counters["entries"] = double(g.col.size());
    st.counters["pts/s"] =
        benchmark::Counter(double(points) * double(st.iterations()), benchmark::Counter::kIsRate);
}

void BM_KnnBand720x560(benchmark::State& st) {
    static const Problem p = makeBandProblem(720, 560, 7, 20240611u);
    runKnn(st, p);
}
BENCHMARK(BM_KnnBand720x560)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_KnnBand720x560Sse2(benchmark::State& st) {
    static const Problem p = makeBandProblem(720, 560, 7, 20240611u);
    runKnn(st, p, vx::matting::KnnKernels::Sse2);
}
BENCHMARK(BM_KnnBand720x560Sse2)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_KnnBand2M(benchmark::State& st) {
    static const Problem p = makeBandProblem(2400, 1600, 20, 777u);
    runKnn(st, p);
}
BENCHMARK(BM_KnnBand2M)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
