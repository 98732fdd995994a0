// Alpha matting benchmarks on synthetic composites, on 2 worker threads
// unless VX_ENGINE_THREADS is set.
//
// Matting_LocalRecompute: the recompute after a stroke. A 2000x1500 picture
// (Mixed, band radius 12) is computed fully once; every iteration resets the
// estimates of a 256x256 stroke rectangle to 126 and recomputes that
// rectangle with VX_FLAG_SUBRECT. Goal: at most 50 ms. Two rectangles:
//   edge   centred on the body's right edge at mid-height: a stroke along
//          the outline, its band, strands and marks on both sides
//   worst  the square with the most unknown pixels (every pixel unknown,
//          inside the semi-transparent region)
// and, as the magic brush really works, a KEEP stroke (radius 8) across the
// edge rectangle's centre painted into the computed picture, the other
// estimates left as they were (mode 2).
// Matting_FullCompute: a whole 800x600 picture from its trimap, for
// comparison of the two quality modes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vxengine.h"
#include "vxsynth.h"

namespace {

void useTwoThreads() {
    if (!std::getenv("VX_ENGINE_THREADS")) vxSetThreadCount(2);
}

bool isFixed(uint8_t v) {
    return v == VX_ALPHA_KEEP || v == VX_ALPHA_CUT;
}

struct Picture {
    int w = 0, h = 0;
    std::vector<uint32_t> image;
    std::vector<uint8_t> trimap;  // the engine's encoding, before any compute

    VXPSStructMsk2 record(uint8_t* mask, int x, int y, int rw, int rh) {
        VXPSStructMsk2 rec{};
        rec.plane0 = reinterpret_cast<unsigned char*>(image.data());
        rec.stride0 = 4 * w;
        rec.plane1 = mask;
        rec.stride1 = w;
        rec.width = w;
        rec.height = h;
        rec.regionX = x;
        rec.regionY = y;
        rec.regionWidth = rw;
        rec.regionHeight = rh;
        return rec;
    }
};

Picture makePicture(int w, int h, int band) {
    vxsynth::Options o;
    o.width = w;
    o.height = h;
    o.seed = 7;
    o.kind = vxsynth::Kind::Mixed;
    o.bandRadius = band;
    const vxsynth::Composite c = vxsynth::makeComposite(o);
    Picture p;
    p.w = c.width;
    p.h = c.height;
    p.image = c.image;
    p.trimap.resize(c.trimap.size());
    for (size_t i = 0; i < c.trimap.size(); ++i)
        p.trimap[i] = c.trimap[i] == 255 ? uint8_t(VX_ALPHA_KEEP)
                      : c.trimap[i] == 0 ? uint8_t(VX_ALPHA_CUT)
                                         : uint8_t(VX_ALPHA_COMPUTE);
    return p;
}

// The large picture, fully computed once per quality mode, and the stroke
// rectangles.
constexpr int kRect = 256;
struct LocalCase {
    Picture pic;
    std::vector<uint8_t> computed;
    int rc = 0;
    int rx = 0, ry = 0;
    size_t unknowns = 0;
};

size_t unknownsIn(const Picture& p, int x0, int y0) {
    size_t n = 0;
    for (int y = y0; y < y0 + kRect; ++y)
        for (int x = x0; x < x0 + kRect; ++x) n += !isFixed(p.trimap[size_t(y) * p.w + x]);
    return n;
}

LocalCase& localCase(int hq, bool worst) {
    static LocalCase cases[2][2];
    static bool ready[2][2] = {};
    // (the stroke mode shares the edge rectangle)
    LocalCase& c = cases[hq ? 1 : 0][worst ? 1 : 0];
    if (ready[hq ? 1 : 0][worst ? 1 : 0]) return c;
    ready[hq ? 1 : 0][worst ? 1 : 0] = true;
    c.pic = makePicture(2000, 1500, 12);
    c.computed = c.pic.trimap;
    VXPSStructMsk2 rec = c.pic.record(c.computed.data(), 0, 0, c.pic.w, c.pic.h);
    c.rc = vxKeepCutToAlpha(&rec, hq, 0);
    if (worst) {
        for (int y = 0; y + kRect <= c.pic.h; y += 32)
            for (int x = 0; x + kRect <= c.pic.w; x += 32) {
                const size_t n = unknownsIn(c.pic, x, y);
                if (n > c.unknowns) {
                    c.unknowns = n;
                    c.rx = x;
                    c.ry = y;
                }
            }
    } else {
        const int y = c.pic.h / 2;
        int x = c.pic.w - 1;
        while (x > 0 && c.pic.trimap[size_t(y) * c.pic.w + x] != VX_ALPHA_KEEP) --x;
        c.rx = std::clamp(x - kRect / 2, 0, c.pic.w - kRect);
        c.ry = y - kRect / 2;
        c.unknowns = unknownsIn(c.pic, c.rx, c.ry);
    }
    return c;
}

void resetRect(const LocalCase& c, std::vector<uint8_t>& mask) {
    for (int y = c.ry; y < c.ry + kRect; ++y) {
        uint8_t* row = &mask[size_t(y) * c.pic.w];
        for (int x = c.rx; x < c.rx + kRect; ++x)
            if (!isFixed(row[x])) row[x] = VX_ALPHA_COMPUTE;
    }
}

void BM_Matting_LocalRecompute(benchmark::State& st) {
    useTwoThreads();
    const int hq = int(st.range(0));
    const bool stroke = st.range(1) == 2;
    LocalCase& c = localCase(hq, st.range(1) == 1);
    if (c.rc != VX_OK) {
        st.SkipWithError("the full compute of the picture failed");
        return;
    }
    std::vector<uint8_t> mask = c.computed;
    for (auto _ : st) {
        st.PauseTiming();
        if (stroke) {
            mask = c.computed;
            const int y = c.ry + kRect / 2;
            vxDrawLine8u(mask.data(), c.pic.w, c.pic.w, c.pic.h, c.rx + 24, y, c.rx + kRect - 24, y,
                         8, VX_TM_KEEP, VX_TM_KEEP);
        } else {
            resetRect(c, mask);
        }
        st.ResumeTiming();
        VXPSStructMsk2 rec = c.pic.record(mask.data(), c.rx, c.ry, kRect, kRect);
        rec.flags = VX_FLAG_SUBRECT;
        const int rc = vxKeepCutToAlpha(&rec, hq, 0);
        if (rc != VX_OK) {
            st.SkipWithError("local recompute failed");
            break;
        }
        benchmark::DoNotOptimize(mask.data());
        benchmark::ClobberMemory();
    }
    st.counters["unknowns"] = double(c.unknowns);
    // Mean distance (alpha 0..1) from the full compute inside the rectangle.
    double sum = 0;
    for (int y = c.ry; y < c.ry + kRect; ++y)
        for (int x = c.rx; x < c.rx + kRect; ++x) {
            const size_t i = size_t(y) * c.pic.w + x;
            if (isFixed(c.pic.trimap[i])) continue;
            sum += std::abs(int(mask[i] & 0xFE) - int(c.computed[i] & 0xFE)) / 254.0;
        }
    st.counters["diff_to_full"] = c.unknowns ? sum / double(c.unknowns) : 0.0;
}
BENCHMARK(BM_Matting_LocalRecompute)
    ->ArgNames({"hq", "worst"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 2})
    ->Args({0, 2})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

void BM_Matting_FullCompute(benchmark::State& st) {
    useTwoThreads();
    const int hq = int(st.range(0));
    static Picture pic = makePicture(800, 600, 8);
    std::vector<uint8_t> mask = pic.trimap;
    size_t unknowns = 0;
    for (uint8_t v : pic.trimap) unknowns += !isFixed(v);
    for (auto _ : st) {
        st.PauseTiming();
        std::memcpy(mask.data(), pic.trimap.data(), mask.size());
        st.ResumeTiming();
        VXPSStructMsk2 rec = pic.record(mask.data(), 0, 0, pic.w, pic.h);
        if (vxKeepCutToAlpha(&rec, hq, 0) != VX_OK) {
            st.SkipWithError("compute failed");
            break;
        }
        benchmark::DoNotOptimize(mask.data());
        benchmark::ClobberMemory();
    }
    st.counters["unknowns"] = double(unknowns);
}
BENCHMARK(BM_Matting_FullCompute)->ArgName("hq")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
