// The local recompute after a stroke (VX_FLAG_SUBRECT with the mask before
// the stroke in plane 3): it updates the current solution, so what the stroke
// does not reach keeps its bytes, the change fades before the region's edge,
// and the bytes never depend on the thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "vxengine.h"
#include "vxsynth.h"

namespace {

double alpha(uint8_t v) {
    if (v == VX_ALPHA_KEEP) return 1.0;
    if (v == VX_ALPHA_CUT) return 0.0;
    return double(v & 0xFE) / 254.0;
}

// A computed strands composite and a CUT stroke painted into a copy of it.
struct Stroked {
    int w = 0, h = 0;
    std::vector<uint32_t> image;
    std::vector<uint8_t> truth, computed, mask;
    int rx = 0, ry = 0, rw = 0, rh = 0;  // the stroke's rectangle
    std::vector<uint8_t> painted;

    explicit Stroked(int threads) {
        vxsynth::Options o;
        o.width = 160;
        o.height = 120;
        o.seed = 7;
        o.kind = vxsynth::Kind::Strands;
        o.bandRadius = 12;
        const vxsynth::Composite c = vxsynth::makeComposite(o);
        w = c.width;
        h = c.height;
        image = c.image;
        truth = c.alpha;
        computed.resize(c.trimap.size());
        for (size_t i = 0; i < computed.size(); ++i)
            computed[i] = c.trimap[i] == 255 ? VX_ALPHA_KEEP
                          : c.trimap[i] == 0 ? VX_ALPHA_CUT
                                             : VX_ALPHA_COMPUTE;
        vxSetThreadCount(threads);
        VXPSStructMsk2 rec = record(computed.data(), nullptr, 0, 0, w, h);
        if (vxKeepCutToAlpha(&rec, 1, 0) != VX_OK) throw std::runtime_error("full compute");
        // An L of radius 3 whose arms (16 pixels right and down) lie on true
        // background, the band pixel whose 21x21 box around the corner
        // holds the most hair.
        const int r = 3;
        auto clean = [&](int x0, int y0, int x1, int y1) {
            for (int v = y0; v <= y1; ++v)
                for (int u = x0; u <= x1; ++u)
                    if (truth[size_t(v) * w + u] != 0) return false;
            return true;
        };
        int best = -1, bx = 0, by = 0;
        for (int y = 20; y < h - 40; y += 2)
            for (int x = 20; x < w - 40; x += 2) {
                if (c.trimap[size_t(y) * w + x] != 128 || !clean(x - r, y - r, x + 16 + r, y + r) ||
                    !clean(x - r, y - r, x + r, y + 16 + r))
                    continue;
                int near = 0;
                for (int v = y - 10; v <= y + 10; ++v)
                    for (int u = x - 10; u <= x + 10; ++u) near += truth[size_t(v) * w + u] > 127;
                if (near > best) {
                    best = near;
                    bx = x;
                    by = y;
                }
            }
        if (best <= 0) throw std::runtime_error("no stroke beside hair");
        mask = computed;
        painted.assign(mask.size(), 0);
        vxDrawLine8u(painted.data(), w, w, h, bx, by, bx + 16, by, r, VX_TM_KEEP, VX_TM_KEEP);
        vxDrawLine8u(painted.data(), w, w, h, bx, by, bx, by + 16, r, VX_TM_KEEP, VX_TM_KEEP);
        for (size_t i = 0; i < mask.size(); ++i)
            if (painted[i]) mask[i] = VX_ALPHA_CUT;
        rx = std::max(bx - r - 10, 0);
        ry = std::max(by - r - 10, 0);
        rw = std::min(bx + 16 + r + 10, w - 1) - rx + 1;
        rh = std::min(by + 16 + r + 10, h - 1) - ry + 1;
    }
    VXPSStructMsk2 record(uint8_t* m, uint8_t* before, int x, int y, int rwidth, int rheight) {
        VXPSStructMsk2 rec{};
        rec.plane0 = reinterpret_cast<unsigned char*>(image.data());
        rec.stride0 = 4 * w;
        rec.plane1 = m;
        rec.stride1 = w;
        rec.plane3 = before;
        rec.stride3 = before ? w : 0;
        rec.width = w;
        rec.height = h;
        rec.regionX = x;
        rec.regionY = y;
        rec.regionWidth = rwidth;
        rec.regionHeight = rheight;
        rec.flags = VX_FLAG_SUBRECT;
        rec.classHint = VX_TM_CUT;
        return rec;
    }
    int recompute() {
        VXPSStructMsk2 rec = record(mask.data(), computed.data(), rx, ry, rw, rh);
        return vxKeepCutToAlpha(&rec, 1, 0);
    }
};

class LocalRecompute : public ::testing::Test {
  protected:
    void TearDown() override { vxSetThreadCount(0); }
};

}  // namespace

// Away from the stroke nothing moves: beyond 8 pixels of it every byte is
// the full compute's (the hair in the rectangle included), the pixels next
// to the region's edge keep theirs, and the hair next to the stroke loses
// little. The old path re-solved the whole rectangle from fresh samples.
TEST_F(LocalRecompute, ChangesFadeOutNearTheStroke) {
    Stroked s(2);
    ASSERT_EQ(s.recompute(), VX_OK) << vxLastErrorText();
    size_t far = 0, changedFar = 0, hair = 0;
    double lost = 0;
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            const size_t i = size_t(y) * s.w + x;
            bool near = false;
            for (int v = std::max(y - 8, 0); v <= std::min(y + 8, s.h - 1) && !near; ++v)
                for (int u = std::max(x - 8, 0); u <= std::min(x + 8, s.w - 1); ++u)
                    near = near || s.painted[size_t(v) * s.w + u];
            if (s.painted[i]) continue;
            if (!near) {
                ++far;
                changedFar += s.mask[i] != s.computed[i];
            }
            if (s.truth[i] > 127) {
                ++hair;
                lost += std::max(0.0, alpha(s.computed[i]) - alpha(s.mask[i]));
            }
        }
    EXPECT_EQ(changedFar, 0u) << "of " << far << " pixels beyond 8 of the stroke";
    ASSERT_GT(hair, 0u);
    EXPECT_LT(lost / double(hair), 0.005);
}

// A stroke on true background demands no more than it paints: the squared
// error against the truth over the region does not rise, and no new step
// appears across the region's border.
TEST_F(LocalRecompute, CutOnTrueBackgroundDoesNotWorsenTheMatte) {
    Stroked s(2);
    ASSERT_EQ(s.recompute(), VX_OK) << vxLastErrorText();
    double before = 0, after = 0, stepBefore = 0, stepAfter = 0;
    for (int y = s.ry; y < s.ry + s.rh; ++y)
        for (int x = s.rx; x < s.rx + s.rw; ++x) {
            const size_t i = size_t(y) * s.w + x;
            const double t = s.truth[i] / 255.0;
            before += std::pow(alpha(s.computed[i]) - t, 2);
            after += std::pow(alpha(s.mask[i]) - t, 2);
        }
    // Pairs across the left and right sides, then the top and bottom.
    auto step = [&](const std::vector<uint8_t>& m, size_t i, size_t j) {
        return std::fabs(alpha(m[i]) - alpha(m[j]));
    };
    for (int y = s.ry; y < s.ry + s.rh; ++y)
        for (int x : {s.rx, s.rx + s.rw}) {
            if (x <= 0 || x >= s.w) continue;
            const size_t i = size_t(y) * s.w + x - 1, j = i + 1;
            stepBefore += step(s.computed, i, j);
            stepAfter += step(s.mask, i, j);
        }
    for (int x = s.rx; x < s.rx + s.rw; ++x)
        for (int y : {s.ry, s.ry + s.rh}) {
            if (y <= 0 || y >= s.h) continue;
            const size_t i = size_t(y - 1) * s.w + x, j = i + size_t(s.w);
            stepBefore += step(s.computed, i, j);
            stepAfter += step(s.mask, i, j);
        }
    EXPECT_LE(after, before);
    EXPECT_LE(stepAfter, stepBefore + 1e-9);
}

// The local path's bytes do not depend on the worker count.
TEST_F(LocalRecompute, SameBytesForAnyThreadCount) {
    std::vector<uint8_t> first;
    for (int threads : {1, 3, 8}) {
        Stroked s(threads);
        ASSERT_EQ(s.recompute(), VX_OK) << vxLastErrorText();
        if (first.empty())
            first = s.mask;
        else
            EXPECT_TRUE(s.mask == first) << threads << " threads differ from 1";
    }
}
