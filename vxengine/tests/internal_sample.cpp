// The sampled prior (estimatePrior) on a band between a shaded foreground
// and a background: a pixel whose colour a foreground sample nearby shows
// is pure foreground, even where the same colour also fits a mix of a
// brighter sample with the background; a colour that only a mix explains
// keeps the mix's alpha; and on a busy background, a pixel whose colour a
// background sample nearby shows is pure background.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "matting.h"
#include "vxengine.h"

namespace {

using vx::matting::kKnown;
using vx::matting::kUnknown;
using vx::matting::Problem;

constexpr int kW = 160, kH = 40;
constexpr int kKeepRows = 12, kCutRow = 28;  // rows [12, 28) are unknown
constexpr float kHair[3] = {0.58f, 0.54f, 0.26f};

// Shade 0.4 .. 1 of a column, scattered by a hash so that neighbouring
// columns differ.
float shadeOf(int x) {
    uint32_t h = uint32_t(x) * 2654435761u;
    h ^= h >> 15;
    return 0.4f + 0.6f * float(h % 1000u) / 999.0f;
}

// KEEP rows in the column shades of the hair, CUT rows of `ground`; the
// unknown pixel (x, y) gets alpha a(x, y) over the ground, its foreground
// the shade of the column x + d(x, y), d within -3 .. 3.
template <class Alpha>
Problem band(const float ground[3], Alpha a) {
    Problem p;
    p.width = kW;
    p.height = kH;
    const size_t n = p.size();
    p.rgb.assign(3 * n, 0.0f);
    p.kind.assign(n, kKnown);
    p.value.assign(n, 0.0f);
    p.prior.assign(n, 0.0f);
    p.conf.assign(n, 0.0f);
    p.sampleClass.assign(n, 0);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const size_t i = size_t(y) * kW + x;
            float* c = &p.rgb[3 * i];
            if (y < kKeepRows) {
                for (int k = 0; k < 3; ++k) c[k] = kHair[k] * shadeOf(x);
                p.value[i] = 1.0f;
                p.sampleClass[i] = 1;
            } else if (y >= kCutRow) {
                for (int k = 0; k < 3; ++k) c[k] = ground[k];
                p.sampleClass[i] = 2;
            } else {
                const int d = (x * 7 + y * 3) % 7 - 3;
                const float s = shadeOf(std::clamp(x + d, 0, kW - 1)), alpha = a(x, y);
                for (int k = 0; k < 3; ++k)
                    c[k] = alpha * kHair[k] * s + (1.0f - alpha) * ground[k];
                p.kind[i] = kUnknown;
            }
        }
    return p;
}

struct Stats {
    double meanError = 0, far = 0;  // mean prior - truth; share off by > 0.1
};
template <class Alpha>
Stats priorAgainst(const Problem& p, Alpha a) {
    Stats s;
    int n = 0;
    for (int y = kKeepRows; y < kCutRow; ++y)
        for (int x = 0; x < kW; ++x) {
            const double e = p.prior[size_t(y) * kW + x] - a(x, y);
            s.meanError += e;
            s.far += std::fabs(e) > 0.1;
            ++n;
        }
    s.meanError /= n;
    s.far /= n;
    return s;
}

// Every unknown pixel is a hair shade that the KEEP row shows within three
// columns; the dark ground lies near the line from black through the hair
// colour, so each darker shade also fits a mix of a brighter sample with
// the ground (at alpha down to about 0.3). Measured: mean error -0.008,
// 2.6 % of the pixels off by more than 0.1; the pair search alone, without
// the pixel's own shade offered, gives -0.115 and 37 %.
TEST(SampledPrior, ShadesOfTheForegroundArePure) {
    const float ground[3] = {0.12f, 0.14f, 0.06f};
    auto opaque = [](int, int) { return 1.0f; };
    Problem p = band(ground, opaque);
    vx::matting::SampleParams sp;
    vx::matting::Progress progress(nullptr, nullptr);
    vx::matting::estimatePrior(p, sp, progress, 0, 1000);
    const Stats s = priorAgainst(p, opaque);
    EXPECT_GT(s.meanError, -0.03);
    EXPECT_LT(s.far, 0.06);
}

// The same hair over a blue ground, where no shade of the hair lies near a
// mix: alpha 0.25, 0.5 or 0.75 by row keeps the mix's value, the mixing
// margin notwithstanding. Measured: mean error 0.0001, no pixel off by more
// than 0.1.
TEST(SampledPrior, MixesOffTheShadesKeepTheirAlpha) {
    const float ground[3] = {0.10f, 0.20f, 0.60f};
    auto mixed = [](int, int y) { return 0.25f * float(1 + (y - kKeepRows) % 3); };
    Problem p = band(ground, mixed);
    vx::matting::SampleParams sp;
    vx::matting::Progress progress(nullptr, nullptr);
    vx::matting::estimatePrior(p, sp, progress, 0, 1000);
    const Stats s = priorAgainst(p, mixed);
    EXPECT_LT(std::fabs(s.meanError), 0.02);
    EXPECT_LT(s.far, 0.05);
}

// A busy ground: the CUT rows in column shades 0.4 .. 1 of a colour, and
// every unknown pixel the ground shade of a column within three of its own
// (alpha 0), under KEEP rows of a dark brown hair: many shades also fit a
// mix of the hair with a brighter ground sample, if not exactly. Measured:
// mean prior 0.0075, 2.6 % of the pixels above 0.1; without the pure
// background search 0.037 and 12 % (the haze a busy background leaves
// between strands).
TEST(SampledPrior, ShadesOfABusyBackgroundArePure) {
    constexpr float kGround[3] = {0.62f, 0.50f, 0.56f};
    constexpr float kDarkHair[3] = {0.30f, 0.20f, 0.10f};
    Problem p = band(kGround, [](int, int) { return 0.0f; });
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const size_t i = size_t(y) * kW + x;
            float* c = &p.rgb[3 * i];
            const int d = (x * 7 + y * 3) % 7 - 3;
            const float s = shadeOf(y >= kCutRow ? x : std::clamp(x + d, 0, kW - 1));
            for (int k = 0; k < 3; ++k) c[k] = y < kKeepRows ? kDarkHair[k] : kGround[k] * s;
        }
    vx::matting::SampleParams sp;
    vx::matting::Progress progress(nullptr, nullptr);
    vx::matting::estimatePrior(p, sp, progress, 0, 1000);
    const Stats s = priorAgainst(p, [](int, int) { return 0.0f; });
    EXPECT_LT(s.meanError, 0.02);
    EXPECT_LT(s.far, 0.07);
}

// The nearest seed of every pixel against a brute-force search, on grids
// of one seed, of seeds in one column or one row (where the row pass meets
// columns without a seed), of random seeds (rows with and without), with no
// seed, and wider than a column slab; the same answers on 1 and 5 threads.
TEST(NearestSeeds, ExactOnAnyThreadCount) {
    struct Case {
        const char* name;
        int w, h, seeds;  // seeds < 0: those of a pattern below
    };
    const Case cases[] = {
        {"one seed", 37, 23, 1},    {"random, few", 61, 40, 9}, {"random, many", 150, 97, 700},
        {"one column", 45, 30, -1}, {"one row", 45, 30, -2},    {"no seed", 20, 10, 0},
    };
    for (const Case& k : cases) {
        std::vector<int> seeds;
        uint32_t h = 12345u + uint32_t(k.w);
        if (k.seeds > 0) {
            std::vector<uint8_t> taken(size_t(k.w) * k.h, 0);
            while (int(seeds.size()) < k.seeds) {
                h = h * 1664525u + 1013904223u;
                const int i = int((h >> 8) % uint32_t(k.w * k.h));
                if (!taken[size_t(i)]) {
                    taken[size_t(i)] = 1;
                    seeds.push_back(i);
                }
            }
        } else if (k.seeds == -1) {
            for (int y = 3; y < k.h; y += 7) seeds.push_back(y * k.w + 17);
        } else if (k.seeds == -2) {
            for (int x = 2; x < k.w; x += 5) seeds.push_back(11 * k.w + x);
        }
        std::vector<int> first;
        for (int threads : {1, 5}) {
            vxSetThreadCount(threads);
            vx::matting::Plane<int> nearest;
            vx::matting::Plane<float> dist;
            vx::matting::Progress progress(nullptr, nullptr);
            vx::matting::nearestSeeds(k.w, k.h, seeds, nearest, dist, progress);
            ASSERT_EQ(nearest.size(), size_t(k.w) * k.h) << k.name;
            for (int y = 0; y < k.h; ++y)
                for (int x = 0; x < k.w; ++x) {
                    const size_t i = size_t(y) * k.w + x;
                    if (seeds.empty()) {
                        ASSERT_EQ(nearest[i], -1) << k.name;
                        ASSERT_EQ(dist[i], vx::matting::kNoSeedDistance) << k.name;
                        continue;
                    }
                    int best = 1 << 30;
                    for (int s : seeds) {
                        const int dx = s % k.w - x, dy = s / k.w - y;
                        best = std::min(best, dx * dx + dy * dy);
                    }
                    ASSERT_GE(nearest[i], 0) << k.name;
                    ASSERT_LT(nearest[i], int(seeds.size())) << k.name;
                    const int s = seeds[size_t(nearest[i])];
                    const int dx = s % k.w - x, dy = s / k.w - y;
                    ASSERT_EQ(dx * dx + dy * dy, best) << k.name << " at " << x << "," << y;
                    ASSERT_FLOAT_EQ(dist[i], std::sqrt(float(best))) << k.name;
                }
            const std::vector<int> got(nearest.begin(), nearest.end());
            if (first.empty())
                first = got;
            else
                EXPECT_EQ(got, first) << k.name;
        }
    }
    vxSetThreadCount(0);
}

}  // namespace
