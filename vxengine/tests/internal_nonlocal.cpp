// The nonlocal prior: an unknown pixel far from every mark takes the alpha of
// the known pixels of its colour elsewhere in the domain, weighed against the
// other unknowns' sampled priors, and keeps its own prior where nobody shares
// its colour.
#include <gtest/gtest.h>

#include <string>

#include "matting.h"

namespace {

using vx::matting::kKnown;
using vx::matting::kUnknown;
using vx::matting::Problem;

// One row per string, one pixel per character:
//   R / G / B  known, red (alpha 1) / green (alpha 0) / blue (alpha 0)
//   r / g / b  unknown of that colour, sampled prior 0.5 at confidence 0.2
Problem fromRows(const std::vector<std::string>& rows) {
    Problem p;
    p.height = int(rows.size());
    p.width = int(rows[0].size());
    const size_t n = p.size();
    p.rgb.assign(3 * n, 0.0f);
    p.kind.assign(n, kKnown);
    p.value.assign(n, 0.0f);
    p.prior.assign(n, 0.0f);
    p.conf.assign(n, 0.0f);
    p.sampleClass.assign(n, 0);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const size_t i = size_t(y) * p.width + x;
            const char c = rows[size_t(y)][size_t(x)];
            const char lower = char(c | 0x20);
            p.rgb[3 * i + (lower == 'r' ? 0 : lower == 'g' ? 1 : 2)] = 0.9f;
            if (c == lower) {
                p.kind[i] = kUnknown;
                p.prior[i] = 0.5f;
                p.conf[i] = 0.2f;
            } else {
                p.value[i] = c == 'R' ? 1.0f : 0.0f;
            }
        }
    return p;
}

TEST(NonlocalPrior, SameColourAgreesAcrossTheDomain) {
    // Known red only on the left; the red unknowns on the right are ten
    // pixels from it, the blue unknowns have no known pixel of their colour.
    Problem p = fromRows({
        "RRRrrGGGGGGGGGGGGrrrbbGG",
        "RRRrrGGGGGGGGGGGGrrrbbGG",
        "RRRggGGGGGGGGGGGGgggbbGG",
    });
    vx::matting::SampleParams sp;
    vx::matting::Progress progress(nullptr, nullptr);
    vx::matting::nonlocalPrior(p, sp, progress);
    auto at = [&](int x, int y) { return size_t(y) * p.width + x; };
    for (int y : {0, 1}) {
        EXPECT_GT(p.prior[at(18, y)], 0.85f) << "far red unknown at row " << y;
        // Six known reds among sixteen red points: well above the 0.2 it had.
        EXPECT_GT(p.conf[at(18, y)], 0.4f) << "far red unknown at row " << y;
        EXPECT_GT(p.prior[at(3, y)], 0.85f) << "red unknown beside the marks";
    }
    EXPECT_LT(p.prior[at(18, 2)], 0.15f) << "green unknown";
    // Blue: only unknowns of that colour, so their own prior stands.
    EXPECT_NEAR(p.prior[at(20, 0)], 0.5f, 1e-4f);
    EXPECT_LE(p.conf[at(20, 0)], 0.2f + 1e-4f);
    // Known pixels are left alone.
    EXPECT_EQ(p.prior[at(0, 0)], 0.0f);
    EXPECT_EQ(p.kind[at(0, 0)], kKnown);

    sp.colourBins = 0;  // switched off: nothing changes
    Problem q = fromRows({"RRrrGG"});
    vx::matting::nonlocalPrior(q, sp, progress);
    EXPECT_EQ(q.prior[2], 0.5f);
    EXPECT_EQ(q.conf[2], 0.2f);
}

}  // namespace
