// The alpha solver's stencil layouts and product kernels: the operator is the
// same, so their solutions agree with the plain 25-entry reference to the
// solver's tolerance, on a band of unknowns (where the automatic choice
// scatters) and on a domain that is almost wholly unknown (the grid half).
// Then the solver's decisions: which layout a level gets, and when a level's
// iteration stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "matting.h"
#include "vxengine.h"
#include "vxsynth.h"

namespace {

using vx::matting::Problem;
using vx::matting::SolveParams;
using Layout = vx::matting::SolveParams::Layout;

// A synthetic composite as a matting problem. With `dense`, every pixel but a
// two-pixel frame (which holds the true alpha) is unknown. The data term is
// a fixed, mildly wrong prior so the Laplacian has to do the work.
Problem makeProblem(vxsynth::Kind kind, bool dense, int width = 72, int height = 56) {
    vxsynth::Options o;
    o.width = width;
    o.height = height;
    o.seed = 3;
    o.kind = kind;
    o.bandRadius = 5;
    const vxsynth::Composite c = vxsynth::makeComposite(o);
    Problem p;
    p.width = c.width;
    p.height = c.height;
    const size_t n = p.size();
    p.rgb.resize(3 * n);
    p.kind.resize(n);
    p.value.resize(n);
    p.prior.resize(n);
    p.conf.resize(n);
    p.sampleClass.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t px = c.image[i];
        p.rgb[3 * i] = float((px >> 16) & 0xFF) / 255.0f;
        p.rgb[3 * i + 1] = float((px >> 8) & 0xFF) / 255.0f;
        p.rgb[3 * i + 2] = float(px & 0xFF) / 255.0f;
        const int x = int(i % size_t(p.width)), y = int(i / size_t(p.width));
        const bool frame = x < 2 || y < 2 || x >= p.width - 2 || y >= p.height - 2;
        const float truth = float(c.alpha[i]) / 255.0f;
        bool known;
        float value;
        if (dense) {
            known = frame;
            value = truth;
        } else {
            known = c.trimap[i] == 0 || c.trimap[i] == 255;
            value = c.trimap[i] == 255 ? 1.0f : 0.0f;
        }
        p.kind[i] = known ? vx::matting::kKnown : vx::matting::kUnknown;
        p.value[i] = known ? value : 0.5f;
        p.prior[i] = std::clamp(truth * 0.8f + 0.1f, 0.0f, 1.0f);
        p.conf[i] = 0.5f;
    }
    return p;
}

std::vector<float> solve(Problem p, Layout layout, bool wide) {
    SolveParams sp;
    sp.layout = layout;
    sp.wideKernels = wide;
    vx::matting::Progress progress(nullptr, nullptr);
    vx::matting::solveAlpha(p, sp, progress, 0, 1000);
    return std::vector<float>(p.value.begin(), p.value.end());
}

TEST(Solver, LayoutsAndKernelsAgree) {
    const struct {
        const char* name;
        vxsynth::Kind kind;
        bool dense;
    } rows[] = {
        {"band, strands", vxsynth::Kind::Strands, false},
        {"band, mixed", vxsynth::Kind::Mixed, false},
        {"dense, semi-transparent", vxsynth::Kind::SemiTransparent, true},
        {"dense, busy background", vxsynth::Kind::BusyBackground, true},
    };
    for (const auto& row : rows) {
        const Problem p = makeProblem(row.kind, row.dense);
        const std::vector<float> full = solve(p, Layout::Full, true);
        const std::vector<float> automatic = solve(p, Layout::Automatic, true);
        double spread = 0.0;
        for (size_t i = 0; i < p.size(); ++i)
            if (p.kind[i] == vx::matting::kUnknown) spread += std::fabs(full[i] - 0.5f);
        ASSERT_GT(spread, 1.0) << row.name << ": the solve left the start values";
        for (Layout layout : {Layout::Half, Layout::Scatter})
            for (bool wide : {true, false}) {
                const std::vector<float> v = solve(p, layout, wide);
                double worst = 0.0;
                for (size_t i = 0; i < p.size(); ++i) {
                    if (p.kind[i] == vx::matting::kUnknown)
                        worst = std::max(worst, double(std::fabs(v[i] - full[i])));
                    else
                        ASSERT_EQ(v[i], p.value[i]) << row.name << ": a known pixel moved";
                }
                EXPECT_LT(worst, 2e-3)
                    << row.name << (layout == Layout::Half ? " half" : " scatter")
                    << (wide ? " wide" : " portable");
            }
        // The automatic choice is one of the two.
        const std::vector<float> half = solve(p, Layout::Half, true);
        const std::vector<float> scatter = solve(p, Layout::Scatter, true);
        EXPECT_TRUE(automatic == scatter || automatic == half) << row.name;
    }
}

// The iteration's loops run over bands of rows, several on each thread; a
// band's product reaches into the next band. On domains of many bands (a
// sparse one, whose bands span rows without unknowns, and a dense one) every
// layout gives the same bytes on any thread count, and the same solution as
// the plain reference.
TEST(Solver, ManyBandsSameBytesOnAnyThreadCount) {
    const struct {
        const char* name;
        vxsynth::Kind kind;
        bool dense;
        int width, height;
    } rows[] = {
        {"band, strands", vxsynth::Kind::Strands, false, 300, 220},
        {"dense, busy background", vxsynth::Kind::BusyBackground, true, 300, 220},
        // rows of more unknowns than a band needs: bands of two rows
        {"dense, wide rows", vxsynth::Kind::SemiTransparent, true, 1100, 40},
    };
    for (const auto& row : rows) {
        const Problem p = makeProblem(row.kind, row.dense, row.width, row.height);
        vxSetThreadCount(1);
        const std::vector<float> reference = solve(p, Layout::Full, true);
        for (Layout layout : {Layout::Full, Layout::Half, Layout::Scatter}) {
            std::vector<float> first;
            for (int threads : {1, 3, 8}) {
                vxSetThreadCount(threads);
                const std::vector<float> v = solve(p, layout, true);
                if (first.empty()) {
                    first = v;
                    double worst = 0.0;
                    for (size_t i = 0; i < p.size(); ++i)
                        worst = std::max(worst, double(std::fabs(v[i] - reference[i])));
                    EXPECT_LT(worst, 2e-3) << row.name << ", layout " << int(layout);
                } else {
                    EXPECT_TRUE(v == first)
                        << row.name << ", layout " << int(layout) << ", " << threads << " threads";
                }
            }
        }
    }
    vxSetThreadCount(0);
}

// The automatic layout keeps the stencil on the grid where at least two in
// five pixels are unknown (a wide band, a wholly unknown square), per
// unknown below (a photograph's narrow band); a forced layout stays.
TEST(Solver, LayoutByShareOfUnknowns) {
    const struct {
        size_t pixels, unknowns;
        Layout requested, chosen;
    } rows[] = {
        {1000, 1000, Layout::Automatic, Layout::Half},    // all unknown
        {1000, 400, Layout::Automatic, Layout::Half},     // two in five
        {1000, 399, Layout::Automatic, Layout::Scatter},  // just below
        {405360, 60000, Layout::Automatic, Layout::Scatter},
        {1000, 1, Layout::Automatic, Layout::Scatter},
        {1000, 1000, Layout::Scatter, Layout::Scatter},
        {1000, 10, Layout::Half, Layout::Half},
        {1000, 500, Layout::Full, Layout::Full},
    };
    for (const auto& row : rows)
        EXPECT_EQ(vx::matting::stencilLayout(row.requested, row.pixels, row.unknowns), row.chosen)
            << row.pixels << " pixels, " << row.unknowns << " unknown, requested "
            << int(row.requested);
}

// A level's iteration stops at the first iterate within the tolerance: one
// iteration fewer ends above it; a tighter tolerance takes more iterations;
// the cap holds; a start that already solves the level takes none.
TEST(Solver, LevelStopsAtTheFirstIterateWithinTolerance) {
    vx::matting::Progress progress(nullptr, nullptr);
    for (bool dense : {false, true}) {
        const std::string where = dense ? "dense" : "band";
        const Problem start = makeProblem(vxsynth::Kind::Strands, dense);
        SolveParams sp;
        sp.tolerance = 1e-4f;
        Problem p = start;
        const vx::matting::LevelSolve full = vx::matting::solveLevel(p, sp, 2000, progress, 0, 0);
        ASSERT_GT(full.iterations, 2) << where;
        ASSERT_LT(full.iterations, 2000) << where;
        EXPECT_LE(full.residual, 1e-4) << where;
        p = start;
        const vx::matting::LevelSolve shorter =
            vx::matting::solveLevel(p, sp, full.iterations - 1, progress, 0, 0);
        EXPECT_EQ(shorter.iterations, full.iterations - 1) << where;
        EXPECT_GT(shorter.residual, 1e-4) << where;
        p = start;
        sp.tolerance = 1e-5f;
        const vx::matting::LevelSolve tighter =
            vx::matting::solveLevel(p, sp, 2000, progress, 0, 0);
        EXPECT_GT(tighter.iterations, full.iterations) << where;
        EXPECT_LE(tighter.residual, 1e-5) << where;
    }
    // Every known pixel 0, every unknown one starting at its prior 0 with
    // full confidence: the start is the solution.
    Problem p = makeProblem(vxsynth::Kind::Mixed, false);
    for (size_t i = 0; i < p.size(); ++i) {
        p.value[i] = 0.0f;
        p.prior[i] = 0.0f;
        p.conf[i] = 1.0f;
    }
    const vx::matting::LevelSolve none =
        vx::matting::solveLevel(p, SolveParams{}, 100, progress, 0, 0);
    EXPECT_EQ(none.iterations, 0);
    EXPECT_EQ(none.residual, 0.0);
}

}  // namespace
