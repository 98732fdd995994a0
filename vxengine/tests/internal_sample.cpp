// The sampled prior (estimatePrior) on a band between a shaded foreground
// and a background: a pixel whose colour a foreground sample nearby shows
// is pure foreground, even where the same colour also fits a mix of a
// brighter sample with the background; a colour that only a mix explains
// keeps the mix's alpha; and on a busy background, a pixel whose colour a
// background sample nearby shows is pure background. Then its per-pixel
// decisions on their own: the pair cost with its mixing margin, the texture
// test a pure background sample must pass, and the foreground a distant one
// must find near the pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "matting.h"
#include "matting_sample.h"
#include "vxengine.h"

namespace {

using vx::matting::kKnown;
using vx::matting::kUnknown;
using vx::matting::Problem;
using vx::matting::Sample;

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

// A problem of w x h black pixels, all of the given kind, with no alpha,
// prior or sample class yet.
Problem blankProblem(int w, int h, uint8_t kind) {
    Problem p;
    p.width = w;
    p.height = h;
    const size_t n = p.size();
    p.rgb.assign(3 * n, 0.0f);
    p.kind.assign(n, kind);
    p.value.assign(n, 0.0f);
    p.prior.assign(n, 0.0f);
    p.conf.assign(n, 0.0f);
    p.sampleClass.assign(n, 0);
    return p;
}

// KEEP rows in the column shades of the hair, CUT rows of `ground`; the
// unknown pixel (x, y) gets alpha a(x, y) over the ground, its foreground
// the shade of the column x + d(x, y), d within -3 .. 3.
template <class Alpha>
Problem band(const float ground[3], Alpha a) {
    Problem p = blankProblem(kW, kH, kKnown);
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

// A wide band under a KEEP strip of hair along the top and over a CUT
// strip of dark ground along the bottom; far to the right stand a small KEEP
// patch of a skin colour and, in the CUT strip below it, a fur colour a few
// levels from the skin's. A block of the band far from both shows a colour
// between the skin's and the fur's (it fits either), or in the second case
// the skin's colour with no background colour near it. A skin sample is
// offered to the block as its pure foreground only where the colour is
// distinctly the foreground's: fur is not read as a shade of skin from
// across the picture, while a distinct colour keeps its distant reading.
// Without the reach (every distance counts) the fur block takes the skin
// too, which shows the fixture reaches the rule.
TEST(PureForeground, DistantOnlyForDistinctColours) {
    constexpr int W = 400, H = 60, kKeepRows = 4, kBand = 48;
    constexpr float kSkin[3] = {0.80f, 0.62f, 0.45f}, kFur[3] = {0.80f, 0.62f, 0.49f};
    constexpr float kBetween[3] = {0.80f, 0.62f, 0.47f};
    constexpr float kGround[3] = {0.15f, 0.25f, 0.15f};
    // The share of the block offered a skin sample.
    auto skinShare = [&](bool fur, float reach) {
        Problem p = blankProblem(W, H, kUnknown);
        auto set = [&](int x, int y, const float* c, int cls) {
            const size_t i = size_t(y) * W + x;
            std::copy(c, c + 3, &p.rgb[3 * i]);
            if (cls == 0) return;
            p.kind[i] = kKnown;
            p.value[i] = cls == 1 ? 1.0f : 0.0f;
            p.sampleClass[i] = uint8_t(cls);
        };
        auto block = [](int x, int y) { return x >= 40 && x < 160 && y >= 8 && y < 44; };
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                if (x >= 372 && x < 388 && y < 12)
                    set(x, y, kSkin, 1);
                else if (y < kKeepRows && x < 300)
                    set(x, y, kHair, 1);
                else if (y >= kBand)
                    set(x, y, fur && x >= 340 ? kFur : kGround, 2);
                else
                    set(x, y, block(x, y) ? (fur ? kBetween : kSkin) : kGround, 0);
            }
        vx::matting::SampleParams sp;
        sp.pureForegroundReach = reach;
        const std::vector<Sample> pure = vx::matting::pureForegroundSamples(p, sp);
        int skin = 0, count = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (block(x, y)) {
                    skin += pure[size_t(y) * W + x].x >= 372.0f;
                    ++count;
                }
        return double(skin) / count;
    };
    const double defaultReach = vx::matting::SampleParams{}.pureForegroundReach;
    // Where the skin is far but not the nearest sample, the block's pixels
    // take it when every distance counts (about 30 % of them).
    EXPECT_GT(skinShare(true, 10.0f), 0.2);
    EXPECT_EQ(skinShare(true, float(defaultReach)), 0.0);
    EXPECT_GT(skinShare(false, 10.0f), 0.2);
    EXPECT_EQ(skinShare(false, float(defaultReach)), skinShare(false, 10.0f));
}

// The exact pure sample search against a brute-force minimum over random
// samples: with a spatial weight, with none (the nearest colour), and
// limited to a distance, including limits that leave no sample (the best
// found so far is then kept as it was).
TEST(PureSearch, ExactWithinReachAgainstBruteForce) {
    uint32_t h = 777u;
    auto next = [&]() {
        h = h * 1664525u + 1013904223u;
        return float(h >> 8) / float(1u << 24);
    };
    std::vector<Sample> samples(500);
    for (Sample& s : samples) s = {next(), next(), next(), 300.0f * next(), 200.0f * next()};
    constexpr float kKappa = 50.0f;
    const vx::matting::PureSearch search(samples, kKappa);
    for (int q = 0; q < 300; ++q) {
        const float I[3] = {next(), next(), next()};
        const float x = 300.0f * next(), y = 200.0f * next();
        const float invD = q % 3 == 0 ? 0.0f : 0.02f + 0.5f * next();
        const float reach = q % 2 ? vx::matting::PureSearch::kAnyDistance : 1.0f + 60.0f * next();
        int want = -1;
        float wantCost = 1e30f;
        for (size_t k = 0; k < samples.size(); ++k) {
            const Sample& s = samples[k];
            const float dx = s.x - x, dy = s.y - y;
            if (std::sqrt(dx * dx + dy * dy) > reach) continue;
            const float e0 = I[0] - s.r, e1 = I[1] - s.g, e2 = I[2] - s.b;
            const float c = kKappa * std::sqrt(e0 * e0 + e1 * e1 + e2 * e2) +
                            std::sqrt(dx * dx + dy * dy) * invD;
            if (c < wantCost) {
                wantCost = c;
                want = int(k);
            }
        }
        int got = -1;
        float gotCost = 1e30f;
        search.find(I, x, y, invD, got, gotCost, reach);
        ASSERT_EQ(got < 0, want < 0) << "query " << q;
        if (want < 0) continue;
        // The same sample, or one as cheap within rounding (the tree keeps
        // its colours scaled by kappa).
        EXPECT_NEAR(gotCost, wantCost, 1e-4f * wantCost + 1e-5f) << "query " << q;
        const float dx = samples[size_t(got)].x - x, dy = samples[size_t(got)].y - y;
        EXPECT_LE(std::sqrt(dx * dx + dy * dy), reach) << "query " << q;
    }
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

// ---- the pair cost ------------------------------------------------------------

// A pair's fit for a pixel: alpha is the pixel's colour projected onto the
// line from B to F; a mix pays the mixing margin in full from alpha 0.05 to
// 0.95, ramping to nothing at the ends, so a pure pixel pays no margin and
// the cost is continuous; the margin is the caller's, per evaluation.
TEST(PairCost, AlphaDistortionAndTheMixingMargin) {
    const Sample F{0.9f, 0.6f, 0.3f, 0.0f, 0.0f}, B{0.1f, 0.2f, 0.5f, 0.0f, 0.0f};
    constexpr float kKappa = 50.0f, kSpatial = 1.75f;
    struct Case {
        const char* name;
        float mix;     // the pixel: mix * F + (1 - mix) * B ...
        float off[3];  // ... plus this
        float margin;
        float alpha, distortion;
        float mixing;  // the share of the margin paid
    };
    // Perpendicular to F - B = (0.8, 0.4, -0.2): (0.1, -0.2, 0) and (0, 0.1, 0.2).
    const Case cases[] = {
        {"pure background", 0.0f, {0, 0, 0}, 0.03f, 0.0f, 0.0f, 0.0f},
        {"pure foreground", 1.0f, {0, 0, 0}, 0.03f, 1.0f, 0.0f, 0.0f},
        {"halfway up the ramp at 0", 0.025f, {0, 0, 0}, 0.03f, 0.025f, 0.0f, 0.5f},
        {"top of the ramp", 0.05f, {0, 0, 0}, 0.03f, 0.05f, 0.0f, 1.0f},
        {"a mix, 0.3", 0.3f, {0, 0, 0}, 0.03f, 0.3f, 0.0f, 1.0f},
        {"a mix, another margin", 0.3f, {0, 0, 0}, 0.08f, 0.3f, 0.0f, 1.0f},
        {"a mix, no margin", 0.3f, {0, 0, 0}, 0.0f, 0.3f, 0.0f, 1.0f},
        {"halfway up the ramp at 1", 0.975f, {0, 0, 0}, 0.03f, 0.975f, 0.0f, 0.5f},
        {"a mix off the line", 0.6f, {0.1f, -0.2f, 0.0f}, 0.03f, 0.6f, 0.2236068f, 1.0f},
        // Beyond the samples alpha is clamped; the distance to the sample
        // is the distortion.
        {"beyond F", 1.25f, {0, 0, 0}, 0.03f, 1.0f, 0.2291288f, 0.0f},
        {"beyond B, off the line", -0.5f, {0.0f, 0.1f, 0.2f}, 0.03f, 0.0f, 0.5099020f, 0.0f},
    };
    for (const Case& c : cases) {
        float I[3];
        const float f[3] = {F.r, F.g, F.b}, b[3] = {B.r, B.g, B.b};
        for (int k = 0; k < 3; ++k) I[k] = c.mix * f[k] + (1.0f - c.mix) * b[k] + c.off[k];
        const vx::matting::PairFit fit = vx::matting::pairFit(I, F, B, kKappa, c.margin, kSpatial);
        EXPECT_NEAR(fit.alpha, c.alpha, 1e-5f) << c.name;
        EXPECT_NEAR(fit.distortion, c.distortion, 1e-5f) << c.name;
        const float cost = kKappa * (c.distortion + c.margin * c.mixing) + kSpatial;
        EXPECT_NEAR(fit.cost, cost, 1e-4f) << c.name;
    }
}

// Offering a pair to a pixel: the spatial part weighs each sample's distance
// by the inverse distance to its class's nearest sample, and the pixel keeps
// the cheaper of what it has and what it is offered.
TEST(PairCost, OffersKeepTheCheaperPair) {
    Problem p;
    p.width = 16;
    p.height = 16;
    p.rgb.assign(3 * p.size(), 0.5f);
    const int x = 10, y = 10;
    const size_t i = size_t(y) * p.width + x;
    // The pixel is the mix 0.5 of F and B0.
    const std::vector<Sample> fs = {{0.9f, 0.5f, 0.1f, 13.0f, 14.0f}};
    const std::vector<Sample> bs = {{0.1f, 0.5f, 0.9f, 10.0f, 4.0f},
                                    {0.1f, 0.9f, 0.9f, 10.0f, 4.0f}};
    std::vector<float> invDF(p.size(), 1.0f / 5.0f), invDB(p.size(), 1.0f / 2.0f);
    const vx::matting::PairCost cost(p, fs, bs, invDF.data(), invDB.data(), 50.0f);
    vx::matting::Choice best = vx::matting::kNoChoice;
    cost.offer(i, x, y, 0, 0, 0.03f, best);
    // F is 5 away at 1/5, B 6 away at 1/2: a spatial cost of 4.
    EXPECT_EQ(best.f, 0);
    EXPECT_EQ(best.b, 0);
    EXPECT_NEAR(best.alpha, 0.5f, 1e-5f);
    EXPECT_NEAR(best.distortion, 0.0f, 1e-5f);
    EXPECT_NEAR(best.cost, 50.0f * 0.03f + 4.0f, 1e-4f);
    // A worse fit at the same place is not taken, nor is anything when
    // the spatial part alone costs more than the pair held.
    const vx::matting::Choice held = best;
    cost.offer(i, x, y, 0, 1, 0.03f, best);
    EXPECT_EQ(best.b, held.b);
    EXPECT_EQ(best.cost, held.cost);
    best.cost = 3.9f;
    cost.offer(i, x, y, 0, 0, 0.0f, best);
    EXPECT_EQ(best.cost, 3.9f);
}

// ---- the pure background texture test -------------------------------------

// The known background on the left is a checkerboard around a grey; the
// unknown pixels on the right show it at a share of its contrast, as behind
// a layer of alpha 1 - share (or, above 1, with strand edges adding to it).
// A pure background sample is kept only where the pixel's neighbourhood
// varies at least pureBackgroundTexture (0.9) as much as the background
// around the sample; the sample's texture counts background pixels alone.
TEST(PureBackground, KeptWhereThePixelShowsTheBackgroundsTexture) {
    constexpr int kBW = 24, kBH = 9, kSplit = 12;
    constexpr float kGrey = 0.5f, kContrast = 0.1f;
    vx::matting::SampleParams sp;
    sp.pureBackgroundTexture = 0.9f;
    sp.textureRadius = 2;
    sp.backgroundTextureRadius = 3;
    const struct {
        float share;
        bool kept;
    } cases[] = {{1.0f, true},   {0.95f, true}, {1.5f, true},
                 {0.85f, false}, {0.5f, false}, {0.0f, false}};
    for (const auto& c : cases) {
        Problem p;
        p.width = kBW;
        p.height = kBH;
        p.rgb.resize(3 * p.size());
        p.kind.assign(p.size(), kKnown);
        p.sampleClass.assign(p.size(), 0);
        for (int y = 0; y < kBH; ++y)
            for (int x = 0; x < kBW; ++x) {
                const size_t i = size_t(y) * kBW + x;
                const bool background = x < kSplit;
                const float sign = (x + y) % 2 ? 0.5f : -0.5f;
                const float v = kGrey + sign * kContrast * (background ? 1.0f : c.share);
                for (int k = 0; k < 3; ++k) p.rgb[3 * i + size_t(k)] = v;
                if (background)
                    p.sampleClass[i] = 2;
                else
                    p.kind[i] = kUnknown;
            }
        const Sample inside{kGrey, kGrey, kGrey, 5.0f, 4.0f};
        const Sample atTheEdge{kGrey, kGrey, kGrey, 10.0f, 4.0f};  // its box reaches the band
        const float texture = vx::matting::backgroundTexture(p, inside, sp);
        ASSERT_GT(texture, 0.8f * std::sqrt(3.0f) * 0.5f * kContrast);
        EXPECT_NEAR(vx::matting::backgroundTexture(p, atTheEdge, sp), texture, 0.02f * texture)
            << "share " << c.share;
        EXPECT_EQ(vx::matting::keepsPureBackground(p, 17, 4, texture, sp), c.kept)
            << "share " << c.share;
    }
}

// ---- a distant pure background sample and the foreground bounding it ------

// KEEP rows of a dark violet along the top, CUT rows of a green along the
// bottom, the band between them green (alpha 0) but for a block in the
// middle of the colour halfway between the two; far to the right a patch of
// the CUT rows shows that colour too. In the veil case the block is a layer
// of alpha 0.5 over the green: the patch's samples, farther away than
// pureBackgroundBoundReach, explain it exactly, but no pixel near it has a
// colour of the foreground, so the block gets no pure background sample and
// the pair's mix stands. In the hair case every fourth column of the block
// is a violet strand and the columns between them gaps that show the
// patch's colour (alpha 0): bounded by the strands, they keep the pure
// background reading. Without the test (radius 0) the veil takes the
// patch's samples, which shows the fixture reaches the rule.
TEST(PureBackground, DistantOnlyWhereTheForegroundBoundsThePixel) {
    constexpr int W = 160, H = 100, kKeep = 4, kCut = 96;
    constexpr int kBx0 = 30, kBx1 = 43, kBy0 = 45, kBy1 = 54;  // the block
    constexpr int kPx0 = 80, kPx1 = 100;                       // the patch
    constexpr float kViolet[3] = {0.20f, 0.15f, 0.30f}, kGreen[3] = {0.70f, 0.75f, 0.40f};
    float half[3];
    for (int k = 0; k < 3; ++k) half[k] = 0.5f * (kViolet[k] + kGreen[k]);
    auto strand = [&](int x) { return (x - kBx0) % 4 == 0; };
    auto scene = [&](bool strands) {
        Problem p = blankProblem(W, H, kUnknown);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const size_t i = size_t(y) * W + x;
                const bool block = x >= kBx0 && x < kBx1 && y >= kBy0 && y < kBy1;
                const float* c = kGreen;
                if (y < kKeep || (block && strands && strand(x)))
                    c = kViolet;
                else if (block || (y >= kCut && x >= kPx0 && x < kPx1))
                    c = half;
                std::copy(c, c + 3, &p.rgb[3 * i]);
                if (y < kKeep || y >= kCut) {
                    p.kind[i] = kKnown;
                    p.value[i] = y < kKeep ? 1.0f : 0.0f;
                    p.sampleClass[i] = y < kKeep ? 1 : 2;
                }
            }
        return p;
    };
    // The share of the block's pixels of the halfway colour that read pure
    // background from the patch.
    auto fromThePatch = [&](bool strands, int radius) {
        const Problem p = scene(strands);
        vx::matting::SampleParams sp;
        sp.pureBackgroundBoundRadius = radius;
        sp.pureBackgroundTexture = 0.0f;  // the patch's edge would fail the texture test
        const std::vector<Sample> pure = vx::matting::pureBackgroundSamples(p, sp);
        int n = 0, taken = 0;
        for (int y = kBy0; y < kBy1; ++y)
            for (int x = kBx0; x < kBx1; ++x) {
                if (strands && strand(x)) continue;
                const Sample& s = pure[size_t(y) * W + x];
                taken += s.y >= kCut && s.x >= kPx0 && s.x < kPx1;
                ++n;
            }
        return double(taken) / n;
    };
    const int radius = vx::matting::SampleParams().pureBackgroundBoundRadius;
    ASSERT_GT(radius, 0);
    EXPECT_EQ(fromThePatch(false, radius), 0.0);
    EXPECT_GT(fromThePatch(true, radius), 0.9);
    EXPECT_GT(fromThePatch(false, 0), 0.9);
}

}  // namespace
