// The scale detector: how many halvings a picture's detail survives, from
// how its colour differences grow with the lag. A sinusoid of period P has
// differences growing by 4 cos^2(pi lag / P) per doubling of the lag, so
// its period decides the answer exactly.
#include <gtest/gtest.h>

#include <cmath>

#include "matting.h"

namespace {

using vx::matting::Problem;

// 96 x 64, every pixel unknown, colour a sinusoid of the given period along
// both axes (0: flat grey).
Problem waves(double period) {
    Problem p;
    p.width = 96;
    p.height = 64;
    const size_t n = p.size();
    p.rgb.resize(3 * n);
    p.kind.assign(n, vx::matting::kUnknown);
    p.value.assign(n, 0.5f);
    p.prior.assign(n, 0.0f);
    p.conf.assign(n, 0.0f);
    p.sampleClass.assign(n, 0);
    const double pi = std::acos(-1.0);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const size_t i = size_t(y) * p.width + x;
            const double v = period > 0 ? 0.5 + 0.2 * std::sin(2 * pi * x / period) +
                                              0.2 * std::cos(2 * pi * y / period)
                                        : 0.5;
            p.rgb[3 * i] = float(v);
            p.rgb[3 * i + 1] = float(1.0 - v);
            p.rgb[3 * i + 2] = 0.3f;
        }
    return p;
}

TEST(EffectiveLevel, FollowsTheScaleOfTheDetail) {
    const struct {
        double period;
        int level;
    } rows[] = {
        {0, 0},   // flat: nothing to judge, full resolution
        {3, 0},   // pixel-level detail
        {6, 0},   // still detail at two pixels
        {12, 1},  // smooth over two pixels, not over four
        {64, 2},  // smooth over four pixels and more
    };
    for (const auto& r : rows)
        EXPECT_EQ(vx::matting::effectiveLevel(waves(r.period)), r.level) << "period " << r.period;
}

TEST(EffectiveLevel, JudgesOnlyTheUnknownPixels) {
    // Smooth unknown rows on top; below them known rows, the lowest of which
    // are pixel-level noise that would decide the answer if they counted.
    Problem p = waves(64);
    for (size_t i = 0; i < p.size(); ++i) {
        const int y = int(i / size_t(p.width));
        if (y < 32) continue;
        p.kind[i] = vx::matting::kKnown;
        if (y < 40) continue;
        const float v = ((i * 2654435761u) >> 7) & 1 ? 0.9f : 0.1f;
        p.rgb[3 * i] = p.rgb[3 * i + 1] = p.rgb[3 * i + 2] = v;
    }
    EXPECT_EQ(vx::matting::effectiveLevel(p), 2);
    for (size_t i = 0; i < p.size(); ++i) p.kind[i] = vx::matting::kUnknown;
    EXPECT_EQ(vx::matting::effectiveLevel(p), 0) << "the noise, once unknown, must count";
}

}  // namespace
