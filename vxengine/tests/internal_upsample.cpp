// Guided upsampling: a colour edge that the half-resolution grid blurs comes
// back sharp at full resolution, where plain bilinear upsampling leaves it
// soft; known pixels are never written.
#include <gtest/gtest.h>

#include <cmath>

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
