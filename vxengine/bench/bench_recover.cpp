// Foreground recovery on synthetic composites: the fast (blur fusion) and the
// high-quality (multi-level solve) entry points on 800x600 and 6000x4000.
// The mask is the composite's trimap with the true alpha as estimates in the
// unknown band, as after a perfect alpha compute. Besides the time, each row
// reports the foreground error of the result (fg_mse: mean squared error per
// channel, 0..255 units, over the unknown pixels with alpha above 0.1), the
// same error of the raw picture used as foreground (raw_mse), and the share
// of unknown pixels.
//
// The engine runs on 2 worker threads unless VX_ENGINE_THREADS is set. The
// 6000x4000 composite takes several seconds to generate (once).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "vxengine.h"
#include "vxsynth.h"

namespace {

struct Case {
    int w, h, band;
    std::vector<uint32_t> image, truthF;
    std::vector<uint8_t> mask, alpha;
    double unknown = 0.0;
};

const Case& getCase(int w, int h, int band) {
    static std::map<long long, std::unique_ptr<Case>> cache;
    const long long key = (long long)w << 32 | h;
    auto& slot = cache[key];
    if (slot) return *slot;
    vxsynth::Options o;
    o.width = w;
    o.height = h;
    o.seed = 1;
    o.kind = vxsynth::Kind::Mixed;
    o.bandRadius = band;
    const vxsynth::Composite c = vxsynth::makeComposite(o);
    auto cs = std::make_unique<Case>();
    cs->w = w;
    cs->h = h;
    cs->band = band;
    cs->image = c.image;
    cs->truthF = c.foreground;
    cs->alpha = c.alpha;
    cs->mask.resize(c.trimap.size());
    long long unknown = 0;
    for (size_t i = 0; i < c.trimap.size(); ++i) {
        const uint8_t t = c.trimap[i];
        if (t == 255) {
            cs->mask[i] = 255;
        } else if (t == 0) {
            cs->mask[i] = 1;
        } else {
            cs->mask[i] = uint8_t((c.alpha[i] * 127 + 127) / 255 * 2);
            ++unknown;
        }
    }
    cs->unknown = double(unknown) / double(c.trimap.size());
    slot = std::move(cs);
    return *slot;
}

double foregroundMse(const Case& c, const std::vector<uint32_t>& fg) {
    double sum = 0.0;
    long long n = 0;
    for (size_t i = 0; i < fg.size(); ++i) {
        const uint8_t m = c.mask[i];
        if (m == 255 || m == 1 || c.alpha[i] <= 25) continue;
        for (int sh = 0; sh < 24; sh += 8) {
            const double d = double((fg[i] >> sh) & 0xFF) - double((c.truthF[i] >> sh) & 0xFF);
            sum += d * d;
        }
        n += 3;
    }
    return n ? sum / double(n) : 0.0;
}

void BM_Recover(benchmark::State& state) {
    const bool hq = state.range(0) != 0;
    const int w = int(state.range(1)), h = int(state.range(2)), band = int(state.range(3));
    if (!std::getenv("VX_ENGINE_THREADS")) vxSetThreadCount(2);
    const Case& c = getCase(w, h, band);
    std::vector<uint32_t> fg(c.image.size(), 0);
    VXPSStructMsk2 rec;
    std::memset(&rec, 0, sizeof rec);
    rec.plane0 = reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(c.image.data()));
    rec.stride0 = 4 * w;
    rec.plane1 = const_cast<unsigned char*>(c.mask.data());
    rec.stride1 = w;
    rec.plane2 = reinterpret_cast<unsigned char*>(fg.data());
    rec.stride2 = 4 * w;
    rec.width = w;
    rec.height = h;
    rec.regionWidth = w;
    rec.regionHeight = h;
    for (auto _ : state) {
        const int rc = hq ? vxRecoverDuringComputeOnly(&rec) : vxRecoverForegroundCell(&rec, 0);
        if (rc != VX_OK) {
            state.SkipWithError("recovery failed");
            return;
        }
        benchmark::DoNotOptimize(fg.data());
        benchmark::ClobberMemory();
    }
    state.counters["fg_mse"] = foregroundMse(c, fg);
    state.counters["raw_mse"] = foregroundMse(c, c.image);
    state.counters["unknown_pct"] = 100.0 * c.unknown;
    state.counters["Mpx/s"] = benchmark::Counter(double(w) * h * 1e-6 * double(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

// Arguments: hq, width, height, bandRadius (the band scales with the picture).
BENCHMARK(BM_Recover)
    ->ArgNames({"hq", "w", "h", "band"})
    ->Args({0, 800, 600, 10})
    ->Args({1, 800, 600, 10})
    ->Args({0, 6000, 4000, 60})
    ->Args({1, 6000, 4000, 60})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
