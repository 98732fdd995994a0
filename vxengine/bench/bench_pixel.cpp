// Micro-benchmarks of the per-pixel entry points on a 24-megapixel picture
// (6000 x 4000), each beside a plain memcpy of as many bytes as the entry
// point moves, so the bytes/s columns compare directly.
//
// The engine runs on 2 worker threads unless VX_ENGINE_THREADS is set.
// "memcpy" is one plain memcpy call; "memcpy_2t" splits the same copy over
// two threads, the fair ceiling for a 2-thread pass.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "vxengine.h"

namespace {

constexpr int kW = 6000;
constexpr int kH = 4000;
constexpr size_t kN = size_t(kW) * kH;

// A mask as the editor holds it after a compute: a large KEEP ellipse, CUT
// around it, a soft band of estimates between, and scattered estimate noise
// (about 1 % of the pixels) everywhere. Fixed seed.
std::vector<uint8_t> makeMask() {
    std::vector<uint8_t> m(kN);
    std::mt19937 rng(20240611u);
    const double cx = kW / 2.0, cy = kH / 2.0, ax = 2400.0, ay = 1600.0, band = 48.0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const double dx = (x - cx) / ax, dy = (y - cy) / ay;
            // Approximate distance to the ellipse boundary in pixels.
            const double d = (std::sqrt(dx * dx + dy * dy) - 1.0) * 2000.0;
            uint8_t v;
            if (d < -band / 2)
                v = 255;
            else if (d > band / 2)
                v = 1;
            else
                v = uint8_t(int((band / 2 - d) / band * 127.0) * 2);
            m[size_t(y) * kW + x] = v;
        }
    }
    std::uniform_int_distribution<size_t> pos(0, kN - 1);
    std::uniform_int_distribution<int> est(0, 127);
    for (size_t i = 0; i < kN / 100; ++i) m[pos(rng)] = uint8_t(est(rng) * 2);
    return m;
}

// The worst case of the passes that take shortcuts over KEEP and CUT areas:
// random estimates everywhere.
std::vector<uint8_t> makeSoftMask() {
    std::vector<uint8_t> m(kN);
    std::mt19937 rng(99u);
    for (uint8_t& v : m) v = uint8_t((rng() >> 8) & 0xFE);
    return m;
}

// A picture with smooth gradients and some per-pixel noise, opaque.
std::vector<uint32_t> makePicture(uint32_t seed) {
    std::vector<uint32_t> p(kN);
    std::mt19937 rng(seed);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint32_t n = rng();
            const uint32_t r = (x * 255 / kW + (n & 15)) & 0xFF;
            const uint32_t g = (y * 255 / kH + ((n >> 4) & 15)) & 0xFF;
            const uint32_t b = ((x + y) * 255 / (kW + kH) + ((n >> 8) & 15)) & 0xFF;
            p[size_t(y) * kW + x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    return p;
}

struct Data {
    std::vector<uint8_t> mask = makeMask();
    std::vector<uint8_t> softMask = makeSoftMask();
    std::vector<uint32_t> picture = makePicture(1u);
    std::vector<uint32_t> fg = makePicture(2u);
    std::vector<uint32_t> dst = picture;
    std::vector<uint8_t> work = mask;
};

Data& data() {
    static Data d;
    return d;
}

// Argument "soft": 0 the realistic mask, 1 estimates everywhere.
const uint8_t* maskFor(const benchmark::State& st, int arg) {
    return st.range(arg) ? data().softMask.data() : data().mask.data();
}

unsigned char* bytes(std::vector<uint32_t>& v) {
    return reinterpret_cast<unsigned char*>(v.data());
}

// Bytes an entry point moves, counted as the larger of what it reads and what
// it writes; the memcpy baselines copy that many bytes.
constexpr int64_t kPxRW = int64_t(kN) * 5;   // mask + picture read, picture written
constexpr int64_t kPxOut = int64_t(kN) * 4;  // mask read, picture written
constexpr int64_t kBlend = int64_t(kN) * 9;  // mask + picture + foreground read
constexpr int64_t kMask = int64_t(kN);       // mask read and written

void BM_ShowImageAlpha(benchmark::State& st) {
    Data& d = data();
    const int mode = int(st.range(0));
    const uint8_t* mask = maskFor(st, 1);
    const unsigned char bg[3] = {40, 40, 40};
    for (auto _ : st) {
        vxShowImageAlpha(bytes(d.dst), kW * 4, kW, kH, mask, kW, 215, 20, mode, bg);
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * (mode == VX_VIEW_MASK ? kPxOut : kPxRW));
}
BENCHMARK(BM_ShowImageAlpha)
    ->ArgNames({"mode", "soft"})
    ->ArgsProduct({{1, 3, 5}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_ShowKeepBlend(benchmark::State& st) {
    Data& d = data();
    const uint8_t* mask = maskFor(st, 0);
    for (auto _ : st) {
        vxShowKeepBlend(bytes(d.dst), kW * 4, kW, kH, bytes(d.fg), kW * 4, 0.6f, mask, kW);
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * kBlend);
}
BENCHMARK(BM_ShowKeepBlend)->ArgName("soft")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Desaturation(benchmark::State& st) {
    Data& d = data();
    const uint8_t* mask = maskFor(st, 0);
    for (auto _ : st) {
        vxDesaturation(bytes(d.dst), kW * 4, kW, kH, mask, kW, 0.8f);
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * kPxRW);
}
BENCHMARK(BM_Desaturation)->ArgName("soft")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ScaleAlpha(benchmark::State& st) {
    Data& d = data();
    for (auto _ : st) {
        // Rewriting the same buffer: the pass is branch-free, so its cost
        // does not depend on what the previous iteration left there.
        vxScaleAlpha(d.work.data(), kW, kW, kH, 215, 20, 1);
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * kMask);
}
BENCHMARK(BM_ScaleAlpha)->Unit(benchmark::kMillisecond);

void BM_MaskBBox(benchmark::State& st) {
    Data& d = data();
    int out[4];
    for (auto _ : st) benchmark::DoNotOptimize(vxMaskBBox(d.mask.data(), kW, kW, kH, out));
    st.SetBytesProcessed(st.iterations() * kMask);
}
BENCHMARK(BM_MaskBBox)->Unit(benchmark::kMillisecond);

// Plain copies of the same byte counts as the passes above.
void BM_Memcpy(benchmark::State& st) {
    const size_t n = size_t(st.range(0));
    std::vector<uint8_t> a(n, 7), b(n, 0);
    for (auto _ : st) {
        std::memcpy(b.data(), a.data(), n);
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * int64_t(n));
}
BENCHMARK(BM_Memcpy)->Arg(kMask)->Arg(kPxOut)->Arg(kPxRW)->Arg(kBlend)->Unit(
    benchmark::kMillisecond);

void BM_Memcpy_2t(benchmark::State& st) {
    const size_t n = size_t(st.range(0));
    std::vector<uint8_t> a(n, 7), b(n, 0);
    const size_t half = n / 2;
    for (auto _ : st) {
        std::thread t([&] { std::memcpy(b.data() + half, a.data() + half, n - half); });
        std::memcpy(b.data(), a.data(), half);
        t.join();
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * int64_t(n));
}
BENCHMARK(BM_Memcpy_2t)
    ->Arg(kMask)
    ->Arg(kPxOut)
    ->Arg(kPxRW)
    ->Arg(kBlend)
    ->Unit(benchmark::kMillisecond);

// One interactive stroke segment.
void BM_DrawLine(benchmark::State& st) {
    Data& d = data();
    const int radius = int(st.range(0));
    int code = VX_TM_KEEP;
    for (auto _ : st) {
        benchmark::DoNotOptimize(
            vxDrawLine8u(d.work.data(), kW, kW, kH, 2000, 1500, 2230, 1610, radius, code, code));
        code = code == VX_TM_KEEP ? VX_TM_CUT : VX_TM_KEEP;
    }
}
BENCHMARK(BM_DrawLine)->ArgName("radius")->Arg(24)->Arg(100)->Unit(benchmark::kMicrosecond);

// A segment far outside the buffer: must cost next to nothing.
void BM_DrawLineOutside(benchmark::State& st) {
    Data& d = data();
    for (auto _ : st)
        benchmark::DoNotOptimize(vxDrawLine8u(d.work.data(), kW, kW, kH, -2000000000, -5,
                                              2000000000, -90000, 24, VX_TM_CUT, VX_TM_CUT));
}
BENCHMARK(BM_DrawLineOutside)->Unit(benchmark::kMicrosecond);

// Fill of the KEEP ellipse (about 12 megapixels, holes of noise inside),
// alternately with CUT and back with KEEP so every iteration does the same work.
void BM_FloodFill(benchmark::State& st) {
    Data& d = data();
    std::vector<uint8_t> m = d.mask;
    int out[4];
    int code = VX_TM_CUT;
    int64_t filled = 0;
    for (auto _ : st) {
        vxFloodFillAlpha(m.data(), kW, kW, kH, kW / 2, kH / 2, 215, 20, code, 0, out);
        filled += int64_t(out[2]) * out[3];
        code = code == VX_TM_CUT ? VX_TM_KEEP : VX_TM_CUT;
    }
    st.counters["box_px"] = benchmark::Counter(double(filled) / double(st.iterations()));
}
BENCHMARK(BM_FloodFill)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("VX_ENGINE_THREADS")) vxSetThreadCount(2);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
