// The nonlocal prior: an unknown pixel far from every mark takes the alpha of
// the known pixels of its colour elsewhere in the domain, weighed against the
// other unknowns' sampled priors, and keeps its own prior where nobody shares
// its colour.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "matting.h"
#include "vxengine.h"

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

// The splat is spread over threads by colour; every cell must still sum the
// same contributions in pixel order as one pass over the pixels would. A
// dense grid splatted in that one pass is the reference: the priors and
// confidences must be the same floats, on any thread count. Random colours
// reach every red plane and block edge; 400x300 pixels span several of the
// splat's chunks.
TEST(NonlocalPrior, SplatSumsInPixelOrderOnAnyThreadCount) {
    constexpr int kBins = 16;  // small enough for a dense reference grid
    Problem p;
    p.width = 400;
    p.height = 300;
    const size_t n = p.size();
    p.rgb.resize(3 * n);
    p.kind.resize(n);
    p.value.resize(n);
    p.prior.resize(n);
    p.conf.resize(n);
    p.sampleClass.assign(n, 0);
    uint32_t state = 12345;
    auto next = [&]() {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 24);
    };
    for (size_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) p.rgb[3 * i + k] = next() * 1.1f - 0.05f;  // some clamp
        p.kind[i] = next() < 0.3f ? kKnown : kUnknown;
        p.value[i] = p.kind[i] == kKnown ? (next() < 0.5f ? 1.0f : 0.0f) : 0.0f;
        p.prior[i] = next();
        p.conf[i] = next();
    }
    vx::matting::SampleParams sp;
    sp.colourBins = kBins;
    sp.colourBand = 2;

    // Reference: which pixels take part (known pixels within the band of an
    // unknown), splatted in pixel order, then sliced.
    struct Sum {
        float conf = 0, alpha = 0, samples = 0;
    };
    std::vector<Sum> grid(size_t(kBins + 1) * (kBins + 1) * (kBins + 1));
    auto locate = [&](size_t i, int c[3], float t[3]) {
        for (int k = 0; k < 3; ++k) {
            const float v = std::clamp(p.rgb[3 * i + k], 0.0f, 1.0f);
            const float g = v * float(kBins);
            c[k] = std::min(int(g), kBins - 1);
            t[k] = g - float(c[k]);
        }
    };
    auto cell = [&](int x, int y, int z) -> Sum& {
        return grid[(size_t(z) * (kBins + 1) + size_t(y)) * (kBins + 1) + size_t(x)];
    };
    auto weight = [](const float t[3], int dx, int dy, int dz) {
        return (dx ? t[0] : 1 - t[0]) * (dy ? t[1] : 1 - t[1]) * (dz ? t[2] : 1 - t[2]);
    };
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const size_t i = size_t(y) * p.width + x;
            bool near = false;
            for (int yy = std::max(0, y - 2); yy <= std::min(p.height - 1, y + 2); ++yy)
                for (int xx = std::max(0, x - 2); xx <= std::min(p.width - 1, x + 2); ++xx)
                    near = near || p.kind[size_t(yy) * p.width + xx] == kUnknown;
            if (!near) continue;
            const bool known = p.kind[i] != kUnknown;
            const float conf = known ? 1.0f : p.conf[i];
            const float alpha = known ? p.value[i] : p.prior[i];
            int c[3];
            float t[3];
            locate(i, c, t);
            for (int dz = 0; dz < 2; ++dz)
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        Sum& s = cell(c[0] + dx, c[1] + dy, c[2] + dz);
                        const float w = weight(t, dx, dy, dz);
                        s.conf += w * conf;
                        s.alpha += w * conf * alpha;
                        s.samples += w;
                    }
        }
    std::vector<float> wantPrior(n), wantConf(n);
    for (size_t i = 0; i < n; ++i) {
        if (p.kind[i] != kUnknown) continue;
        int c[3];
        float t[3];
        locate(i, c, t);
        Sum s;
        for (int dz = 0; dz < 2; ++dz)
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const Sum& g = cell(c[0] + dx, c[1] + dy, c[2] + dz);
                    const float w = weight(t, dx, dy, dz);
                    s.conf += w * g.conf;
                    s.alpha += w * g.alpha;
                    s.samples += w * g.samples;
                }
        const double wsum = double(p.conf[i]) + s.conf;
        const double sum = double(p.conf[i]) * p.prior[i] + s.alpha;
        wantPrior[i] = wsum > 1e-9 ? float(sum / wsum) : p.prior[i];
        wantConf[i] = std::min(1.0f, float(wsum / (1.0 + s.samples)));
    }

    vx::matting::Progress progress(nullptr, nullptr);
    for (int threads : {1, 3, 8}) {
        vxSetThreadCount(threads);
        Problem q = p;
        vx::matting::nonlocalPrior(q, sp, progress);
        size_t wrong = 0;
        for (size_t i = 0; i < n; ++i)
            if (p.kind[i] == kUnknown && (q.prior[i] != wantPrior[i] || q.conf[i] != wantConf[i]))
                ++wrong;
        EXPECT_EQ(wrong, 0u) << threads << " threads";
    }
    vxSetThreadCount(0);
}

}  // namespace
