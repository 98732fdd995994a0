// Guided upsampling: a colour edge that the half-resolution grid blurs comes
// back sharp at full resolution, where plain bilinear upsampling leaves it
// soft; known pixels are never written. Settling a coarse estimate fixes
// exactly the pixels whose whole box is saturated; the band width is the
// exact mean distance to the nearest known pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "matting.h"

namespace {

using vx::matting::kKnown;
using vx::matting::kUnknown;
using vx::matting::Problem;

// 18 x 8, dark red left of x = 7 (alpha 0), bright yellow from x = 7 on
// (alpha 1): the edge cuts through the 2x2 blocks of columns 6 and 7. The
// outer columns are known, the rest unknown with the true alpha as value,
// so the half-resolution problem holds the averaged (blurred) alpha.
Problem edgeProblem() {
    Problem p;
    p.width = 18;
    p.height = 8;
    const size_t n = p.size();
    p.rgb.resize(3 * n);
    p.kind.resize(n);
    p.value.resize(n);
    p.prior.assign(n, 0.0f);
    p.conf.assign(n, 0.0f);
    p.sampleClass.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const int x = int(i % size_t(p.width));
        const bool fg = x >= 7;
        p.rgb[3 * i] = fg ? 0.9f : 0.4f;
        p.rgb[3 * i + 1] = fg ? 0.85f : 0.05f;
        p.rgb[3 * i + 2] = fg ? 0.1f : 0.05f;
        p.kind[i] = x == 0 || x == p.width - 1 ? kKnown : kUnknown;
        p.value[i] = fg ? 1.0f : 0.0f;
    }
    return p;
}

TEST(GuidedUpsample, RestoresAnEdgeTheCoarseGridBlurs) {
    const Problem truth = edgeProblem();
    vx::matting::Progress progress(nullptr, nullptr);
    Problem fine = truth;
    const Problem coarse = vx::matting::coarsen(fine, progress);
    for (size_t i = 0; i < fine.size(); ++i)
        if (fine.kind[i] == kUnknown) fine.value[i] = -1.0f;  // must be overwritten
    Problem bilinear = fine;
    vx::matting::prolong(coarse, bilinear);
    vx::matting::guidedUpsample(coarse, fine, progress);

    double guidedErr = 0.0, bilinearErr = 0.0;
    for (size_t i = 0; i < fine.size(); ++i) {
        if (truth.kind[i] == kKnown) {
            EXPECT_EQ(fine.value[i], truth.value[i]) << "known pixel " << i << " written";
            continue;
        }
        ASSERT_GE(fine.value[i], 0.0f) << "pixel " << i;
        ASSERT_LE(fine.value[i], 1.0f) << "pixel " << i;
        guidedErr = std::max(guidedErr, double(std::fabs(fine.value[i] - truth.value[i])));
        bilinearErr = std::max(bilinearErr, double(std::fabs(bilinear.value[i] - truth.value[i])));
    }
    EXPECT_LT(guidedErr, 0.1) << "the guided result stays soft at the edge";
    EXPECT_GT(bilinearErr, 0.2) << "the fixture does not blur the edge at half resolution";
}

}  // namespace

// ---- settling the saturated parts of a coarse estimate --------------------

namespace {

// 20 x 9, all unknown: 0 left of x = 8 (one pixel at 0.015, within the
// margin), a ramp 0.3 .. 0.7 over x = 8 .. 11, 1 from x = 12 on (one pixel
// at 0.97, outside the margin); a known KEEP pixel inside the zeros at (2, 4).
Problem saturatedProblem() {
    Problem p;
    p.width = 20;
    p.height = 9;
    const size_t n = p.size();
    p.rgb.assign(3 * n, 0.5f);
    p.kind.assign(n, kUnknown);
    p.value.resize(n);
    p.prior.assign(n, 0.0f);
    p.conf.assign(n, 0.0f);
    p.sampleClass.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const int x = int(i % size_t(p.width));
        p.value[i] = x < 8 ? 0.0f : x < 12 ? 0.3f + 0.4f * float(x - 8) / 3.0f : 1.0f;
    }
    p.value[size_t(7) * p.width + 1] = 0.015f;
    p.value[size_t(1) * p.width + 17] = 0.97f;
    const size_t keep = size_t(4) * p.width + 2;
    p.kind[keep] = kKnown;
    p.value[keep] = 1.0f;
    return p;
}

TEST(SettleSaturated, FixesOnlyPixelsWhoseWholeBoxIsSaturated) {
    const Problem before = saturatedProblem();
    Problem p = before;
    vx::matting::Progress progress(nullptr, nullptr);
    const int radius = 2;
    const std::vector<size_t> fixed = vx::matting::settleSaturated(p, radius, 0.02f, progress);

    // Expected from the definition: every value in the (clipped) 5 x 5 box,
    // the KEEP pixel's included, within 0.02 of 0 (or of 1).
    std::vector<size_t> expected;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const size_t i = size_t(y) * p.width + x;
            if (before.kind[i] != kUnknown) continue;
            float mx = 0.0f, mn = 1.0f;
            for (int yy = std::max(y - radius, 0); yy <= std::min(y + radius, p.height - 1); ++yy)
                for (int xx = std::max(x - radius, 0); xx <= std::min(x + radius, p.width - 1);
                     ++xx) {
                    mx = std::max(mx, before.value[size_t(yy) * p.width + xx]);
                    mn = std::min(mn, before.value[size_t(yy) * p.width + xx]);
                }
            if (mx <= 0.02f || mn >= 0.98f) expected.push_back(i);
        }
    EXPECT_EQ(fixed, expected);
    // The fixture exercises every rule: pixels settle on both sides, the
    // ramp's neighbours and the KEEP pixel's keep them open, the 0.015 pixel
    // settles with its box, the 0.97 pixel holds its box open.
    auto settledAt = [&](int x, int y) {
        return std::find(fixed.begin(), fixed.end(), size_t(y) * p.width + x) != fixed.end();
    };
    EXPECT_TRUE(settledAt(0, 0));
    EXPECT_TRUE(settledAt(1, 7));
    EXPECT_TRUE(settledAt(19, 8));
    EXPECT_TRUE(settledAt(5, 0));
    EXPECT_FALSE(settledAt(6, 0)) << "the ramp starts within the box";
    EXPECT_FALSE(settledAt(13, 4)) << "the ramp ends within the box";
    EXPECT_TRUE(settledAt(14, 4));
    EXPECT_FALSE(settledAt(3, 5)) << "the KEEP pixel lies within the box";
    EXPECT_FALSE(settledAt(16, 2)) << "the 0.97 pixel lies within the box";
    EXPECT_TRUE(settledAt(16, 4));

    for (size_t i = 0; i < p.size(); ++i) {
        const bool isFixed = std::find(fixed.begin(), fixed.end(), i) != fixed.end();
        if (isFixed) {
            EXPECT_EQ(p.kind[i], kKnown) << i;
            EXPECT_EQ(p.value[i], before.value[i] < 0.5f ? 0.0f : 1.0f) << i;
        } else {
            EXPECT_EQ(p.kind[i], before.kind[i]) << i;
            EXPECT_EQ(p.value[i], before.value[i]) << i;
        }
        EXPECT_EQ(p.sampleClass[i], 0) << "settled pixels are no colour samples";
    }
}

}  // namespace

// ---- how wide the unknown band is ------------------------------------------

namespace {

// A w x h problem, all unknown but the listed known pixels.
Problem withKnown(int w, int h, const std::vector<std::pair<int, int>>& known) {
    Problem p;
    p.width = w;
    p.height = h;
    p.kind.assign(p.size(), kUnknown);
    for (auto [x, y] : known) p.kind[size_t(y) * w + x] = kKnown;
    return p;
}

// The mean over the unknown pixels of the Euclidean distance to the nearest
// known one, by brute force.
double bruteMeanDistance(const Problem& p) {
    double sum = 0.0;
    size_t count = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            if (p.kind[size_t(y) * p.width + x] != kUnknown) continue;
            double best = -1.0;
            for (int v = 0; v < p.height; ++v)
                for (int u = 0; u < p.width; ++u)
                    if (p.kind[size_t(v) * p.width + u] == kKnown) {
                        const double d = std::hypot(double(u - x), double(v - y));
                        if (best < 0.0 || d < best) best = d;
                    }
            if (best >= 0.0) {
                sum += best;
                ++count;
            }
        }
    return count ? sum / double(count) : 0.0;
}

TEST(MeanKnownDistance, IsTheEuclideanMeanOverTheUnknownPixels) {
    struct Row {
        Problem p;
        const char* name;
    };
    const Row rows[] = {
        {withKnown(10, 1, {{0, 0}}), "a row from its first pixel: 1 .. 9"},
        {withKnown(9, 7, {{0, 0}, {8, 6}}), "two opposite corners (diagonals)"},
        {withKnown(23, 17, {{3, 2}, {19, 4}, {11, 15}, {0, 16}}), "scattered marks"},
        {withKnown(6, 5, {}), "no known pixel"},
    };
    vx::matting::Progress progress(nullptr, nullptr);
    for (const Row& r : rows) {
        const double exact = bruteMeanDistance(r.p);
        EXPECT_NEAR(vx::matting::meanKnownDistance(r.p, progress), exact, 1e-4) << r.name;
        // On 2x2 cells: within about a pixel.
        EXPECT_NEAR(vx::matting::meanKnownDistance(r.p, progress, 2), exact, 1.0) << r.name;
    }
    EXPECT_NEAR(vx::matting::meanKnownDistance(rows[0].p, progress), 5.0, 1e-6);
    // A band 60 pixels wide between two marked columns (mean 15.5): the
    // cells measure it within half a pixel.
    std::vector<std::pair<int, int>> sides;
    for (int y = 0; y < 8; ++y) {
        sides.push_back({0, y});
        sides.push_back({61, y});
    }
    const Problem band = withKnown(62, 8, sides);
    EXPECT_NEAR(vx::matting::meanKnownDistance(band, progress), 15.5, 1e-4);
    EXPECT_NEAR(vx::matting::meanKnownDistance(band, progress, 2), 15.5, 0.5);
}

// The mix of two estimates by their local colour fit: on smoothly varying
// colours, an alpha that is a linear function of them against the same alpha
// with a checkerboard the colours do not show. Column 0 is known.
struct MixFixture {
    Problem p;
    vx::matting::Plane<float> clean, noisy;
    MixFixture() {
        p.width = 24;
        p.height = 16;
        const size_t n = p.size();
        p.rgb.resize(3 * n);
        p.kind.resize(n);
        p.value.resize(n);
        clean.resize(n);
        noisy.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const int x = int(i % 24), y = int(i / 24);
            const float r = float(x) / 24.0f, g = float(y) / 16.0f;
            const float b = 0.5f + 0.3f * std::sin(0.7f * float(x) + 0.3f * float(y));
            p.rgb[3 * i] = r;
            p.rgb[3 * i + 1] = g;
            p.rgb[3 * i + 2] = b;
            p.kind[i] = x == 0 ? kKnown : kUnknown;
            clean[i] = 0.2f + 0.4f * r + 0.3f * b;
            noisy[i] = x == 0 ? clean[i] : clean[i] + ((x + y) % 2 ? 0.1f : -0.1f);
        }
    }
    // The largest distance of the unknown pixels' mixed values from `to`.
    double largestOff(const vx::matting::Plane<float>& to) const {
        double worst = 0.0;
        for (size_t i = 0; i < p.size(); ++i)
            if (p.kind[i] == kUnknown)
                worst = std::max(worst, double(std::fabs(p.value[i] - to[i])));
        return worst;
    }
};

TEST(MixByLocalFit, TakesTheEstimateTheColoursExplain) {
    vx::matting::Progress progress(nullptr, nullptr);
    // Either way round, the checkerboard (energy about 0.01 per window
    // against none) leaves the mix within a hundredth of the clean alpha.
    for (const bool cleanFirst : {true, false}) {
        MixFixture f;
        f.p.value = cleanFirst ? f.clean : f.noisy;
        vx::matting::mixByLocalFit(f.p, cleanFirst ? f.noisy : f.clean, progress);
        EXPECT_LT(f.largestOff(f.clean), 0.01) << (cleanFirst ? "clean first" : "noisy first");
        for (size_t i = 0; i < f.p.size(); i += 24)  // column 0: known, untouched
            EXPECT_EQ(f.p.value[i], f.noisy[i]);
    }
}

TEST(MixByLocalFit, EqualFitsLeanToTheFirst) {
    // An offset changes no window's fit: the mix then weighs p.value more
    // than the other estimate, but not wholly.
    vx::matting::Progress progress(nullptr, nullptr);
    MixFixture f;
    vx::matting::Plane<float> raised = f.clean;
    for (float& v : raised) v += 0.2f;
    f.p.value = f.clean;
    vx::matting::mixByLocalFit(f.p, raised, progress);
    for (size_t i = 0; i < f.p.size(); ++i) {
        if (f.p.kind[i] != kUnknown) continue;
        const float towards = (f.p.value[i] - f.clean[i]) / 0.2f;  // share of `raised`
        EXPECT_GT(towards, 0.05f);
        EXPECT_LT(towards, 0.5f);
    }
}

}  // namespace
