// Alpha matting (vxKeepCutToAlpha): the trimap-and-mask encoding it must keep,
// the bytes it must not touch, thread-count independence, quality against
// synthetic ground truth, local recomputes, the dual-colour brush hint, the
// memory budget, progress reports and broken records.
//
// Small trimaps are written as text (trimap_text.h) and their pictures as
// digit strings, the true alpha in ninths of a blend of a red foreground over
// a blue background.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "trimap_text.h"
#include "vxengine.h"
#include "vxsynth.h"

namespace {

constexpr uint8_t kSentinel = 0xA5;  // odd: never an output of the engine
constexpr int kPad = 7;              // padding pixels past every row

bool isFixed(uint8_t v) {
    return v == VX_ALPHA_KEEP || v == VX_ALPHA_CUT;
}
double alphaOf(uint8_t v) {
    if (v == VX_ALPHA_KEEP) return 1.0;
    if (v == VX_ALPHA_CUT) return 0.0;
    return double(v & 0xFE) / 254.0;
}
uint8_t estimateByte(double a) {
    return uint8_t(int(a * 127.0 + 0.5) * 2);
}

// A picture and its trimap-and-mask buffer. Both have row padding filled
// with a sentinel; the ground truth is there when the scene is synthetic.
struct Scene {
    int w = 0, h = 0;
    int stride0 = 0, stride1 = 0;
    std::vector<uint8_t> image;  // ARGB32 rows of stride0 bytes
    std::vector<uint8_t> mask;   // rows of stride1 bytes
    std::vector<uint8_t> truth;  // w*h alpha 0..255, may be empty

    Scene(int w_, int h_)
        : w(w_),
          h(h_),
          stride0(4 * (w_ + kPad)),
          stride1(w_ + kPad),
          image(size_t(stride0) * h_, kSentinel),
          mask(size_t(stride1) * h_, kSentinel) {}

    uint8_t& m(int x, int y) { return mask[size_t(y) * stride1 + x]; }
    uint8_t m(int x, int y) const { return mask[size_t(y) * stride1 + x]; }
    void setPixel(int x, int y, uint32_t argb) {
        std::memcpy(&image[size_t(y) * stride0 + 4 * size_t(x)], &argb, 4);
    }

    VXPSStructMsk2 record() { return record(0, 0, w, h); }
    VXPSStructMsk2 record(int rx, int ry, int rw, int rh) {
        VXPSStructMsk2 rec{};
        rec.plane0 = image.data();
        rec.stride0 = stride0;
        rec.plane1 = mask.data();
        rec.stride1 = stride1;
        rec.width = w;
        rec.height = h;
        rec.regionX = rx;
        rec.regionY = ry;
        rec.regionWidth = rw;
        rec.regionHeight = rh;
        return rec;
    }
};

// Rectangle (x, y, w, h) in pixels.
struct Rect {
    int x, y, w, h;
    bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// "" when every mask byte outside r (padding included) equals `before`,
// else where the first difference is.
std::string changedOutside(const Scene& s, const std::vector<uint8_t>& before, Rect r) {
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.stride1; ++x) {
            if (x < s.w && r.contains(x, y)) continue;
            const size_t i = size_t(y) * s.stride1 + x;
            if (s.mask[i] != before[i])
                return "byte (" + std::to_string(x) + ", " + std::to_string(y) + ") changed from " +
                       std::to_string(before[i]) + " to " + std::to_string(s.mask[i]);
        }
    return "";
}

// "" when the encoding holds inside r: KEEP and CUT as they were, every
// other byte an even estimate.
std::string encodingBroken(const Scene& s, const std::vector<uint8_t>& before, Rect r) {
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) {
            const uint8_t in = before[size_t(y) * s.stride1 + x], out = s.m(x, y);
            const std::string at = " at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
            if (isFixed(in) && out != in)
                return "fixed byte " + std::to_string(in) + " became " + std::to_string(out) + at;
            if (!isFixed(in) && (out & 1))
                return "estimate " + std::to_string(in) + " came out odd: " + std::to_string(out) +
                       at;
        }
    return "";
}

Scene composite(int w, int h, vxsynth::Kind kind = vxsynth::Kind::Mixed, unsigned seed = 1,
                int band = 6) {
    vxsynth::Options o;
    o.width = w;
    o.height = h;
    o.seed = seed;
    o.kind = kind;
    o.bandRadius = band;
    const vxsynth::Composite c = vxsynth::makeComposite(o);
    Scene s(c.width, c.height);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const size_t i = size_t(y) * c.width + x;
            s.setPixel(x, y, c.image[i]);
            const uint8_t t = c.trimap[i];
            s.m(x, y) = t == 255 ? VX_ALPHA_KEEP : t == 0 ? VX_ALPHA_CUT : VX_ALPHA_COMPUTE;
        }
    s.truth = c.alpha;
    return s;
}

int compute(Scene& s, int hq, int flags = 0, int classHint = 0) {
    VXPSStructMsk2 rec = s.record();
    rec.flags = flags;
    rec.classHint = classHint;
    return vxKeepCutToAlpha(&rec, hq, 0);
}
int computeRect(Scene& s, Rect r, int hq, int flags, int classHint = 0) {
    VXPSStructMsk2 rec = s.record(r.x, r.y, r.w, r.h);
    rec.flags = flags;
    rec.classHint = classHint;
    return vxKeepCutToAlpha(&rec, hq, 0);
}

// Mean squared alpha error (0..1) over the pixels the trimap left unknown.
double unknownMse(const Scene& s, const std::vector<uint8_t>& trimap) {
    double sum = 0;
    size_t n = 0;
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            if (isFixed(trimap[size_t(y) * s.stride1 + x])) continue;
            const double d = alphaOf(s.m(x, y)) - s.truth[size_t(y) * s.w + x] / 255.0;
            sum += d * d;
            ++n;
        }
    return n ? sum / double(n) : 0.0;
}

// ---- string fixtures --------------------------------------------------------

struct Fixture {
    std::vector<std::string> trimap;
    std::vector<std::string> picture;  // same size; digits, true alpha in ninths
};

Scene fromFixture(const Fixture& f) {
    const int h = int(f.trimap.size()), w = int(f.trimap[0].size());
    Scene s(w, h);
    const int fg[3] = {220, 40, 30}, bg[3] = {20, 60, 200};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double a = (f.picture[y][x] - '0') / 9.0;
            int c[3];
            for (int k = 0; k < 3; ++k) c[k] = int(a * fg[k] + (1 - a) * bg[k] + 0.5);
            s.setPixel(x, y, 0xFF000000u | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2]);
        }
    vxtest::parseTrimapText(f.trimap, s.mask.data(), s.stride1);
    return s;
}

// The mask as rows of bytes, KEEP as K and CUT as C, for failure messages.
std::string render(const Scene& s) {
    std::string out(1, '\n');
    out += vxtest::renderTrimapBytes(s.mask.data(), s.w, s.h, s.stride1);
    return out;
}
std::string render(const Fixture& f) {
    std::string out;
    for (size_t y = 0; y < f.trimap.size(); ++y)
        out += "\n   " + f.trimap[y] + "   " + f.picture[y];
    return out;
}

std::vector<std::string> repeat(const std::string& row, int n) {
    return std::vector<std::string>(size_t(n), row);
}
std::vector<std::string> transpose(const std::vector<std::string>& rows) {
    std::vector<std::string> t(rows[0].size(), std::string(rows.size(), ' '));
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x) t[x][y] = rows[y][x];
    return t;
}

// Every test runs on two worker threads (the product's target) unless it
// sets its own count; the process-wide settings are restored afterwards.
class Matting : public ::testing::Test {
  protected:
    void SetUp() override { vxSetThreadCount(2); }
    void TearDown() override {
        vxSetThreadCount(0);
        vxSetMemoryBudget(0);
    }
};

}  // namespace

// ---- encoding and untouched bytes ------------------------------------------

// KEEP stays 255, CUT stays 1, everything else comes out even (odd strays
// included), the row padding and the picture are untouched; in both modes and
// with the dual-colour hint, which takes its own path through the pipeline.
TEST_F(Matting, KeepsTheEncodingOnAComposite) {
    for (int hq : {1, 0})
        for (int hint : {int(VX_TM_CUT), int(VX_TM_DUAL)}) {
            const std::string where =
                "hq " + std::to_string(hq) + " classHint " + std::to_string(hint);
            Scene s = composite(96, 72);
            // Odd strays in the band are read as estimates and must come out even.
            int strays = 0;
            for (int y = 0; y < s.h; y += 3)
                for (int x = 0; x < s.w; x += 5)
                    if (!isFixed(s.m(x, y))) s.m(x, y) = uint8_t(strays++ % 2 ? 127 : 3);
            ASSERT_GT(strays, 20);
            const std::vector<uint8_t> before = s.mask, picture = s.image;
            ASSERT_EQ(compute(s, hq, 0, hint), VX_OK) << where << ": " << vxLastErrorText();
            EXPECT_EQ(encodingBroken(s, before, {0, 0, s.w, s.h}), "") << where;
            EXPECT_EQ(changedOutside(s, before, {0, 0, s.w, s.h}), "") << where;
            EXPECT_TRUE(s.image == picture) << where << ": the source picture was written";
            int computed = 0;
            for (size_t i = 0; i < s.mask.size(); ++i) computed += s.mask[i] != before[i];
            EXPECT_GT(computed, 1000) << where << ": the band was hardly computed";
        }
}

// A full compute over a sub-region is limited to it: nothing outside changes,
// even though the band continues past the region's edges.
TEST_F(Matting, FullComputeOfASubRegionStaysInside) {
    const Rect regions[] = {{20, 15, 50, 40}, {0, 0, 96, 40}, {50, 9, 46, 63}};
    for (const Rect r : regions)
        for (int hq : {1, 0}) {
            Scene s = composite(96, 72);
            const std::vector<uint8_t> before = s.mask;
            ASSERT_EQ(computeRect(s, r, hq, 0), VX_OK) << vxLastErrorText();
            const std::string where = "region " + std::to_string(r.x) + "," + std::to_string(r.y) +
                                      " " + std::to_string(r.w) + "x" + std::to_string(r.h) +
                                      " hq " + std::to_string(hq);
            EXPECT_EQ(changedOutside(s, before, r), "") << where;
            EXPECT_EQ(encodingBroken(s, before, r), "") << where;
            EXPECT_TRUE(s.mask != before) << where << ": nothing computed";
        }
}

// ---- properties of the solution ---------------------------------------------

// Swapping KEEP and CUT must give the complement: alpha' = 1 - alpha.
// Measured over three seeds: mean 0.0003..0.0009, max 0.008..0.016.
TEST_F(Matting, SwappingKeepAndCutGivesTheComplement) {
    for (int hq : {1, 0})
        for (unsigned seed : {1u, 2u}) {
            Scene s = composite(96, 72, vxsynth::Kind::Mixed, seed);
            Scene t = s;
            for (uint8_t& v : t.mask)
                v = v == VX_ALPHA_KEEP  ? uint8_t(VX_ALPHA_CUT)
                    : v == VX_ALPHA_CUT ? uint8_t(VX_ALPHA_KEEP)
                                        : v;
            const std::vector<uint8_t> trimap = s.mask;
            ASSERT_EQ(compute(s, hq), VX_OK);
            ASSERT_EQ(compute(t, hq), VX_OK);
            double sum = 0, worst = 0;
            size_t n = 0;
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x) {
                    if (isFixed(trimap[size_t(y) * s.stride1 + x])) continue;
                    const double d = std::fabs(alphaOf(s.m(x, y)) + alphaOf(t.m(x, y)) - 1.0);
                    sum += d;
                    worst = std::max(worst, d);
                    ++n;
                }
            ASSERT_GT(n, 1000u);
            EXPECT_LT(sum / double(n), 0.005) << "hq " << hq << " seed " << seed;
            EXPECT_LT(worst, 0.04) << "hq " << hq << " seed " << seed;
        }
}

// The bytes never depend on the worker count, for full and local computes.
// 128x96 has enough unknowns for the coarse-to-fine pyramid.
TEST_F(Matting, SameBytesForAnyThreadCount) {
    for (int hq : {1, 0})
        for (int flags : {0, int(VX_FLAG_SUBRECT)}) {
            std::vector<uint8_t> first;
            for (int threads : {1, 3, 8}) {
                vxSetThreadCount(threads);
                Scene s = composite(128, 96);
                if (flags) {
                    ASSERT_EQ(compute(s, hq), VX_OK);
                    for (int y = 20; y < 70; ++y)
                        for (int x = 30; x < 100; ++x)
                            if (!isFixed(s.m(x, y))) s.m(x, y) = VX_ALPHA_COMPUTE;
                    ASSERT_EQ(computeRect(s, {30, 20, 70, 50}, hq, flags), VX_OK);
                } else {
                    ASSERT_EQ(compute(s, hq), VX_OK);
                }
                if (first.empty())
                    first = s.mask;
                else
                    EXPECT_TRUE(s.mask == first) << "hq " << hq << " flags " << flags << ": "
                                                 << threads << " threads differ from 1";
            }
        }
}

// MSE over the unknown pixels against the ground truth, bounds about 1.6
// times the measured values (96x72, hq 1 / hq 0): Mixed seed 1 0.0056 /
// 0.0065, seed 2 0.0074 / 0.0092, SoftEdge 0.00019 / 0.00019, Strands
// 0.00047 / 0.00068. hq 1 must not be worse than the fast mode; where both
// sit at their floor (SoftEdge) they trade places by a few percent, hence
// the 10 % slack.
TEST_F(Matting, QualityOnSyntheticComposites) {
    struct Row {
        vxsynth::Kind kind;
        unsigned seed;
        double hqBound, fastBound;
        const char* name;
    };
    const Row rows[] = {
        {vxsynth::Kind::Mixed, 1, 0.009, 0.011, "Mixed seed 1"},
        {vxsynth::Kind::Mixed, 2, 0.012, 0.015, "Mixed seed 2"},
        {vxsynth::Kind::SoftEdge, 1, 0.0004, 0.0004, "SoftEdge"},
        {vxsynth::Kind::Strands, 1, 0.0008, 0.0011, "Strands"},
    };
    for (const Row& r : rows) {
        double mse[2];
        for (int hq : {1, 0}) {
            Scene s = composite(96, 72, r.kind, r.seed);
            const std::vector<uint8_t> trimap = s.mask;
            ASSERT_EQ(compute(s, hq), VX_OK) << r.name;
            mse[hq] = unknownMse(s, trimap);
        }
        EXPECT_LT(mse[1], r.hqBound) << r.name << " hq 1";
        EXPECT_LT(mse[0], r.fastBound) << r.name << " hq 0";
        EXPECT_LE(mse[1], 1.1 * mse[0]) << r.name << ": hq 1 worse than the fast mode";
    }
}

// A band as wide as users paint it (1000 x 750, unknown within 60 pixels of
// the true alpha's soft pixels: 290k unknowns, 41-45 pixels from the
// nearest mark on average) is solved coarse to fine from below fast mode's
// level, high quality refining fast mode's result: it must not come out
// worse than fast mode, and both keep their bytes for any thread count.
// Measured MSE (hq / fast): Mixed seed 2 0.00545 / 0.00545 (the full
// pipeline at full resolution: 0.00668), Strands 0.00041 / 0.00045; bounds
// about 1.6 times that.
TEST_F(Matting, WideBandsRefineFastModesSolve) {
    struct Row {
        vxsynth::Kind kind;
        unsigned seed;
        double bound;
        const char* name;
    };
    const Row rows[] = {
        {vxsynth::Kind::Mixed, 2, 0.0088, "Mixed seed 2"},
        {vxsynth::Kind::Strands, 1, 0.0007, "Strands"},
    };
    for (const Row& r : rows) {
        double mse[2];
        for (int hq : {1, 0}) {
            std::vector<uint8_t> first;
            for (int threads : {2, 3}) {
                vxSetThreadCount(threads);
                Scene s = composite(1000, 750, r.kind, r.seed, 60);
                const std::vector<uint8_t> before = s.mask;
                ASSERT_EQ(compute(s, hq), VX_OK) << r.name << ": " << vxLastErrorText();
                if (!first.empty()) {
                    EXPECT_TRUE(s.mask == first)
                        << r.name << " hq " << hq << ": " << threads << " threads differ from 2";
                    continue;
                }
                first = s.mask;
                EXPECT_EQ(encodingBroken(s, before, {0, 0, s.w, s.h}), "") << r.name;
                mse[hq] = unknownMse(s, before);
                EXPECT_LT(mse[hq], r.bound) << r.name << " hq " << hq;
            }
        }
        EXPECT_LE(mse[1], 1.02 * mse[0]) << r.name << ": hq 1 worse than the fast mode";
    }
}

// Shaded hair over a dark background of a similar hue, with exact alpha
// (128 x 96): KEEP on the left fifth, CUT on the right fifth; between them
// dense opaque hair up to the middle, then strands of alpha 0.96 three
// pixels wide with three-pixel gaps (a half-alpha pixel at each edge). The
// hair, the KEEP body included, is one olive colour in shades from
// `shadeLo` to 1 in stripes slanted across the rows, so a KEEP sample of a
// pixel's own shade lies a few rows away while the nearest ones are
// brighter or darker; a shade then fits a mix of a brighter sample with the
// background as well as it fits itself.
Scene shadedHair(double shadeLo, double slant, double period) {
    const int w = 128, h = 96;
    const double hair[3] = {0.58, 0.54, 0.26}, ground[3] = {0.14, 0.17, 0.07};
    Scene s(w, h);
    s.truth.assign(size_t(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double a = 0.0;
            if (x < w / 2) {
                a = 1.0;
            } else if (x < 3 * w / 4) {
                const double t = std::fmod(y + 0.37 * x, 6.0);
                a = t >= 2.5 && t < 3.5 ? 0.5 : t < 3.0 ? 0.96 : 0.0;
            }
            const double phase = 2.0 * std::numbers::pi * (y + slant * x) / period;
            const double shade = shadeLo + (1.0 - shadeLo) * (0.5 + 0.5 * std::sin(phase));
            const int a8 = int(std::lround(a * 255.0));
            uint32_t px = 0xFF000000u;
            for (int k = 0; k < 3; ++k) {
                const double f = 255.0 * hair[k] * shade;
                const double b = 255.0 * ground[k] * (0.9 + 0.1 * y / double(h));
                px |= uint32_t(std::lround((a8 * f + (255 - a8) * b) / 255.0)) << (16 - 8 * k);
            }
            s.setPixel(x, y, px);
            s.truth[size_t(y) * w + x] = uint8_t(a8);
            s.m(x, y) = x < w / 5        ? VX_ALPHA_KEEP
                        : x >= 4 * w / 5 ? VX_ALPHA_CUT
                                         : VX_ALPHA_COMPUTE;
        }
    return s;
}

// Near-opaque shaded hair keeps its alpha: over the unknown pixels of true
// alpha at least 0.9 the share computed below 0.9 and the mean error stay
// small, and the pixels of true alpha 0 (the gaps) and the strands' edges
// get no bias the other way instead. Measured (hq / fast: share below 0.9,
// mean error): stripes of period 11, slant 0.3: 7.2 % -0.015 / 12.4 %
// -0.024, where a sampler that reads the shades as mixes gives 38.8 %
// -0.076 / 23.5 % -0.054; period 5, slant 0.6: 12.2 % -0.035 / 13.5 %
// -0.033 against 29.8 % -0.067 / 16.7 % -0.046. Alpha-0 pixels: mean 0.015
// to 0.032; the edges' mean error within 0.010 (against -0.056 to -0.017).
TEST_F(Matting, ShadedOpaqueHairIsNotReadAsAMix) {
    struct Row {
        double shadeLo, slant, period;
        const char* name;
    };
    const Row rows[] = {
        {0.45, 0.3, 11.0, "wide stripes"},
        {0.45, 0.6, 5.0, "narrow steep stripes"},
    };
    for (const Row& r : rows)
        for (int hq : {1, 0}) {
            const std::string where = std::string(r.name) + ", hq " + std::to_string(hq);
            Scene s = shadedHair(r.shadeLo, r.slant, r.period);
            const std::vector<uint8_t> trimap = s.mask;
            ASSERT_EQ(compute(s, hq), VX_OK) << where << ": " << vxLastErrorText();
            double opaqueErr = 0, opaqueLow = 0, opaque = 0, clearSum = 0, clear = 0;
            double edgeErr = 0, edge = 0;
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x) {
                    if (isFixed(trimap[size_t(y) * s.stride1 + x])) continue;
                    const double t = s.truth[size_t(y) * s.w + x] / 255.0, a = alphaOf(s.m(x, y));
                    if (t >= 0.9) {
                        opaqueErr += a - t;
                        opaqueLow += a < 0.9;
                        ++opaque;
                    } else if (t == 0.0) {
                        clearSum += a;
                        ++clear;
                    } else {
                        edgeErr += a - t;
                        ++edge;
                    }
                }
            ASSERT_GT(opaque, 4000) << where;
            ASSERT_GT(clear, 1000) << where;
            ASSERT_GT(edge, 400) << where;
            EXPECT_LT(opaqueLow / opaque, 0.20) << where << ": near-opaque pixels below 0.9";
            EXPECT_GT(opaqueErr / opaque, -0.045) << where << ": mean error of near-opaque pixels";
            EXPECT_LT(clearSum / clear, 0.05) << where << ": mean alpha of alpha-0 pixels";
            EXPECT_LT(std::fabs(edgeErr / edge), 0.03) << where << ": mean error of strand edges";
        }
}

// A scene enlarged by `factor`: picture and ground truth bilinearly, the
// trimap by nearest neighbour (as the benchmark's enlargements are made).
Scene enlarged(const Scene& s, int factor) {
    Scene e(s.w * factor, s.h * factor);
    e.truth.resize(size_t(e.w) * e.h);
    auto channel = [&](int x, int y, int shift) {
        uint32_t v;
        std::memcpy(&v, &s.image[size_t(y) * s.stride0 + 4 * size_t(x)], 4);
        return double((v >> shift) & 0xFF);
    };
    for (int y = 0; y < e.h; ++y)
        for (int x = 0; x < e.w; ++x) {
            const double fx = std::clamp((x + 0.5) / factor - 0.5, 0.0, double(s.w - 1));
            const double fy = std::clamp((y + 0.5) / factor - 0.5, 0.0, double(s.h - 1));
            const int x0 = std::min(int(fx), s.w - 2), y0 = std::min(int(fy), s.h - 2);
            const double tx = fx - x0, ty = fy - y0;
            auto lerp = [&](auto at) {
                return (at(x0, y0) * (1 - tx) + at(x0 + 1, y0) * tx) * (1 - ty) +
                       (at(x0, y0 + 1) * (1 - tx) + at(x0 + 1, y0 + 1) * tx) * ty;
            };
            uint32_t px = 0xFF000000u;
            for (int shift : {16, 8, 0})
                px |=
                    uint32_t(std::lround(lerp([&](int a, int b) { return channel(a, b, shift); })))
                    << shift;
            e.setPixel(x, y, px);
            e.truth[size_t(y) * e.w + x] = uint8_t(std::lround(
                lerp([&](int a, int b) { return double(s.truth[size_t(b) * s.w + a]); })));
            e.m(x, y) = s.m(x / factor, y / factor);
        }
    return e;
}

// An enlarged picture is worked at a coarser level (its detail spans
// several pixels): the encoding holds as everywhere, and the mattes come
// closer to the truth than a full-resolution compute of the same picture
// does. Measured MSE on Mixed 80x60 enlarged 4x: hq 0.00282, fast 0.00277
// at the picture's own scale; 0.00335 at full resolution.
TEST_F(Matting, EnlargedPictureIsWorkedAtItsOwnScale) {
    const Scene small = composite(80, 60, vxsynth::Kind::Mixed, 3, 4);
    for (int hq : {1, 0}) {
        Scene s = enlarged(small, 4);
        const std::vector<uint8_t> before = s.mask;
        ASSERT_EQ(compute(s, hq), VX_OK) << vxLastErrorText();
        EXPECT_EQ(encodingBroken(s, before, {0, 0, s.w, s.h}), "") << "hq " << hq;
        EXPECT_EQ(changedOutside(s, before, {0, 0, s.w, s.h}), "") << "hq " << hq;
        EXPECT_LT(unknownMse(s, before), 0.0031) << "hq " << hq;
    }
}

// ---- string fixtures ----------------------------------------------------------

// An unknown band between KEEP and CUT over a ramp: the values run
// monotonically from the KEEP side to the CUT side, strictly inside 0..1.
TEST_F(Matting, EdgeBandIsMonotone) {
    const std::string trimap = "KKK??????CCC", picture = "999875421000";
    std::string mirroredTrimap = trimap, mirroredPicture = picture;
    std::reverse(mirroredTrimap.begin(), mirroredTrimap.end());
    std::reverse(mirroredPicture.begin(), mirroredPicture.end());
    const struct {
        const char* name;
        Fixture f;
    } rows[] = {
        {"KEEP left", {repeat(trimap, 6), repeat(picture, 6)}},
        {"KEEP right", {repeat(mirroredTrimap, 6), repeat(mirroredPicture, 6)}},
        {"KEEP on top", {transpose(repeat(trimap, 6)), transpose(repeat(picture, 6))}},
    };
    for (const auto& row : rows)
        for (int hq : {1, 0}) {
            Scene s = fromFixture(row.f);
            const std::vector<uint8_t> before = s.mask;
            ASSERT_EQ(compute(s, hq), VX_OK) << row.name << vxLastErrorText();
            const std::string shown = std::string(row.name) + " hq " + std::to_string(hq) +
                                      render(row.f) + "\n  gives" + render(s);
            ASSERT_EQ(encodingBroken(s, before, {0, 0, s.w, s.h}), "") << shown;
            ASSERT_EQ(changedOutside(s, before, {0, 0, s.w, s.h}), "") << shown;
            // Walk from the KEEP side to the CUT side along every line.
            const bool vertical = s.h > s.w;
            const int lines = vertical ? s.w : s.h, len = vertical ? s.h : s.w;
            for (int l = 0; l < lines; ++l) {
                std::vector<double> a;
                for (int k = 0; k < len; ++k)
                    a.push_back(alphaOf(vertical ? s.m(l, k) : s.m(k, l)));
                if (a.front() < a.back()) std::reverse(a.begin(), a.end());
                for (size_t k = 1; k < a.size(); ++k)
                    EXPECT_LE(a[k], a[k - 1] + 1e-9) << shown << "\n  line " << l << " pos " << k;
                // The unknowns themselves are soft, and differ from end to end.
                EXPECT_GT(a[3], a[8] + 0.3) << shown;
                EXPECT_LT(a[3], 1.0) << shown;
                EXPECT_GT(a[8], 0.0) << shown;
            }
        }
}

// Marks missing where they are needed: VX_ERR_MARKS, a message, no write.
TEST_F(Matting, MissingMarksAreReportedWithoutWriting) {
    const struct {
        const char* name;
        Fixture f;
        int flags;
    } rows[] = {
        {"no CUT", {{"KK????", "KK????", "KK????"}, {"998765", "998765", "998765"}}, 0},
        {"no KEEP", {{"????CC", "????CC", "????CC"}, {"432100", "432100", "432100"}}, 0},
        {"no mark at all", {{"??????", "??????"}, {"543210", "543210"}}, 0},
        {"local, nothing known anywhere",
         {{"??????", "??????"}, {"543210", "543210"}},
         VX_FLAG_SUBRECT},
    };
    for (const auto& row : rows)
        for (int hq : {1, 0}) {
            Scene s = fromFixture(row.f);
            const std::vector<uint8_t> before = s.mask;
            EXPECT_EQ(compute(s, hq, row.flags), VX_ERR_MARKS) << row.name << render(row.f);
            EXPECT_STRNE(vxLastErrorText(), "") << row.name;
            EXPECT_TRUE(s.mask == before) << row.name << " hq " << hq << render(s);
        }
}

// A local recompute whose region holds no KEEP or CUT pixel computes from
// the soft values around it, which act as boundary conditions.
TEST_F(Matting, LocalRecomputeFromSoftBoundaryOnly) {
    const Fixture f = {{
                           "9876543210",
                           "98??????10",
                           "98??????10",
                           "98??????10",
                           "98??????10",
                           "9876543210",
                       },
                       repeat("9876543210", 6)};
    const Rect r{2, 1, 6, 4};
    for (int hq : {1, 0}) {
        Scene s = fromFixture(f);
        const std::vector<uint8_t> before = s.mask;
        ASSERT_EQ(computeRect(s, r, hq, VX_FLAG_SUBRECT), VX_OK)
            << "hq " << hq << ": " << vxLastErrorText() << render(f);
        const std::string shown = "hq " + std::to_string(hq) + render(f) + "\n  gives" + render(s);
        EXPECT_EQ(changedOutside(s, before, r), "") << shown;
        EXPECT_EQ(encodingBroken(s, before, r), "") << shown;
        for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x) {
                // Between its left and right boundary, and near the ramp.
                EXPECT_LE(s.m(x, y), s.m(r.x - 1, y)) << shown;
                EXPECT_GE(s.m(x, y), s.m(r.x + r.w, y)) << shown;
                EXPECT_NEAR(alphaOf(s.m(x, y)), (9 - x) / 9.0, 0.1) << shown << " at " << x;
            }
    }
}

// A region with no unknown pixel: VX_OK and nothing changes, even with
// unknowns right outside it.
TEST_F(Matting, RegionWithoutUnknownsChangesNothing) {
    const Fixture f = {{"KKKCCC", "KKKCCC", "K????C", "K????C"},
                       {"999000", "999000", "975310", "975310"}};
    for (int flags : {0, int(VX_FLAG_SUBRECT)})
        for (int hq : {1, 0}) {
            Scene s = fromFixture(f);
            const std::vector<uint8_t> before = s.mask;
            EXPECT_EQ(computeRect(s, {0, 0, 6, 2}, hq, flags), VX_OK) << vxLastErrorText();
            EXPECT_TRUE(s.mask == before) << "flags " << flags << " hq " << hq << render(s);
        }
}

// ---- local recompute ----------------------------------------------------------

// Compute the whole composite, reset a rectangle to 126 and recompute it
// locally: inside it is close to the full compute, with no seam at its edge,
// and outside it is byte-identical. Measured over three seeds and three
// rectangles: mean 0.0015..0.0092 (bound 0.02), edge ring mean 0.0012..0.015
// (bound 0.03).
TEST_F(Matting, LocalRecomputeJoinsWithoutASeam) {
    const Rect rects[] = {{20, 10, 40, 30}, {0, 0, 30, 72}, {50, 30, 46, 42}};
    // Seeds 1 and 2 at native scale; seed 3 a 48x36 scene enlarged twice,
    // which is worked at a coarser level.
    for (int hq : {1, 0})
        for (unsigned seed : {1u, 2u, 3u}) {
            Scene full = seed < 3 ? composite(96, 72, vxsynth::Kind::Mixed, seed)
                                  : enlarged(composite(48, 36, vxsynth::Kind::Mixed, seed, 3), 2);
            const std::vector<uint8_t> trimap = full.mask;
            ASSERT_EQ(compute(full, hq), VX_OK);
            for (const Rect r : rects) {
                Scene s = full;
                for (int y = r.y; y < r.y + r.h; ++y)
                    for (int x = r.x; x < r.x + r.w; ++x)
                        if (!isFixed(s.m(x, y))) s.m(x, y) = VX_ALPHA_COMPUTE;
                ASSERT_EQ(computeRect(s, r, hq, VX_FLAG_SUBRECT), VX_OK) << vxLastErrorText();
                const std::string where = "seed " + std::to_string(seed) + " hq " +
                                          std::to_string(hq) + " rect " + std::to_string(r.x) +
                                          "," + std::to_string(r.y) + " " + std::to_string(r.w) +
                                          "x" + std::to_string(r.h);
                EXPECT_EQ(changedOutside(s, full.mask, r), "") << where;
                EXPECT_EQ(encodingBroken(s, trimap, r), "") << where;
                double sum = 0, ring = 0;
                size_t n = 0, nRing = 0;
                for (int y = r.y; y < r.y + r.h; ++y)
                    for (int x = r.x; x < r.x + r.w; ++x) {
                        if (isFixed(trimap[size_t(y) * s.stride1 + x])) continue;
                        const double d = std::fabs(alphaOf(s.m(x, y)) - alphaOf(full.m(x, y)));
                        sum += d;
                        ++n;
                        if (x == r.x || y == r.y || x == r.x + r.w - 1 || y == r.y + r.h - 1) {
                            ring += d;
                            ++nRing;
                        }
                    }
                ASSERT_GT(n, 100u) << where;
                EXPECT_LT(sum / double(n), 0.02) << where;
                if (nRing > 0) {
                    EXPECT_LT(ring / double(nRing), 0.03) << where;
                }
            }
        }
}

// ---- dual-colour brush hint ---------------------------------------------------

// The contract of classHint 3: the estimates the brush wrote are kept as soft
// data and refined, not erased. Two fake brushes over part of the band (the
// ground truth; the computed values made 40 steps more opaque): after a
// compute with classHint 3 the values stay within 0.03 (mean) of the brushed
// ones, and nearer to them than a plain compute's.
// The dual-colour brush's estimates are strong data: a compute with class
// hint 3 keeps them close, closer than a plain compute does.
TEST_F(Matting, DualColourHintKeepsBrushedValues) {
    const Rect r{20, 10, 40, 30};
    for (int hq : {1, 0})
        for (int flags : {int(VX_FLAG_SUBRECT), 0})
            for (int brush : {0, 1}) {
                Scene base = composite(96, 72);
                ASSERT_EQ(compute(base, hq), VX_OK);
                Scene brushed = base;
                for (int y = r.y; y < r.y + r.h; ++y)
                    for (int x = r.x; x < r.x + r.w; ++x) {
                        uint8_t& v = brushed.m(x, y);
                        if (isFixed(v)) continue;
                        v = brush == 0 ? estimateByte(base.truth[size_t(y) * base.w + x] / 255.0)
                                       : uint8_t(std::min(254, v + 40));
                    }
                double dist[4] = {0, 0, 0, 0};
                for (int hint : {int(VX_TM_DUAL), int(VX_TM_CUT)}) {
                    Scene s = brushed;
                    ASSERT_EQ(flags ? computeRect(s, r, hq, flags, hint) : compute(s, hq, 0, hint),
                              VX_OK);
                    size_t n = 0;
                    for (int y = r.y; y < r.y + r.h; ++y)
                        for (int x = r.x; x < r.x + r.w; ++x)
                            if (!isFixed(brushed.m(x, y))) {
                                dist[hint] +=
                                    std::fabs(alphaOf(s.m(x, y)) - alphaOf(brushed.m(x, y)));
                                ++n;
                            }
                    dist[hint] /= double(n);
                }
                const std::string where = "hq " + std::to_string(hq) + " flags " +
                                          std::to_string(flags) +
                                          (brush ? " brush +40" : " brush = truth");
                EXPECT_LT(dist[VX_TM_DUAL], 0.03) << where;
                // A local recompute keeps every estimate as data whatever the
                // stroke's class, so there the plain hint may do as well.
                if (flags)
                    EXPECT_LE(dist[VX_TM_DUAL], dist[VX_TM_CUT]) << where;
                else
                    EXPECT_LT(dist[VX_TM_DUAL], dist[VX_TM_CUT]) << where;
            }
}

// ---- memory budget ------------------------------------------------------------

TEST_F(Matting, MemoryBudgetRefusesWithoutWriting) {
    for (int hq : {1, 0}) {
        Scene s = composite(200, 150);
        const std::vector<uint8_t> before = s.mask;
        vxSetMemoryBudget(1);
        EXPECT_EQ(compute(s, hq), VX_ERR_TOO_LARGE) << "hq " << hq;
        const std::string text = vxLastErrorText();
        EXPECT_NE(text, "") << "hq " << hq;
        if (hq) {
            EXPECT_NE(text.find("low quality"), std::string::npos) << text;
        }
        EXPECT_TRUE(s.mask == before) << "hq " << hq << ": written despite the error";
        vxSetMemoryBudget(0);
        EXPECT_EQ(compute(s, hq), VX_OK) << "hq " << hq << " after the reset";
    }
}

// With recover 1 the foreground recovery may be what exceeds the budget; the
// compute must then still leave the mask (and plane 2) as it was. At 1 MB the
// fast recovery's scratch alone is over budget while the alpha compute of
// 96x72 fits.
TEST_F(Matting, ErrorDuringRecoveryLeavesTheMask) {
    int refused = 0;
    for (int hq : {1, 0}) {
        Scene s = composite(96, 72);
        std::vector<uint8_t> fg(size_t(s.stride0) * s.h, kSentinel);
        const std::vector<uint8_t> before = s.mask, fgBefore = fg;
        vxSetMemoryBudget(1);
        VXPSStructMsk2 rec = s.record();
        rec.recover = 1;
        rec.plane2 = fg.data();
        rec.stride2 = s.stride0;
        const int rc = vxKeepCutToAlpha(&rec, hq, 0);
        if (rc == VX_OK) continue;  // both parts fitted
        ++refused;
        EXPECT_EQ(rc, VX_ERR_TOO_LARGE) << "hq " << hq;
        EXPECT_STRNE(vxLastErrorText(), "");
        EXPECT_TRUE(s.mask == before) << "hq " << hq << ": mask written despite error " << rc;
        EXPECT_TRUE(fg == fgBefore) << "hq " << hq << ": foreground written despite error";
    }
    EXPECT_GT(refused, 0) << "no call hit the budget: the setup no longer tests anything";
}

// recover 1 also refreshes plane 2 over the region, and gives the same alpha.
TEST_F(Matting, RecoverAlsoWritesTheForeground) {
    Scene s = composite(96, 72), plain = s;
    std::vector<uint8_t> fg(size_t(s.stride0) * s.h, kSentinel);
    VXPSStructMsk2 rec = s.record();
    rec.recover = 1;
    rec.plane2 = fg.data();
    rec.stride2 = s.stride0;
    ASSERT_EQ(vxKeepCutToAlpha(&rec, 1, 0), VX_OK) << vxLastErrorText();
    ASSERT_EQ(compute(plain, 1), VX_OK);
    EXPECT_TRUE(s.mask == plain.mask);
    size_t written = 0, padding = 0;
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.stride0; ++x) {
            const bool changed = fg[size_t(y) * s.stride0 + x] != kSentinel;
            (x < 4 * s.w ? written : padding) += changed;
        }
    EXPECT_GT(written, 0u);
    EXPECT_EQ(padding, 0u) << "foreground row padding written";
}

// ---- progress -------------------------------------------------------------------

namespace {
struct ProgressLog {
    std::thread::id caller;
    std::vector<std::pair<int, int>> calls;
    bool otherThread = false;
    int answer = 1;
};
int logProgress(int done, int total, void* user) {
    auto* log = static_cast<ProgressLog*>(user);
    if (std::this_thread::get_id() != log->caller) log->otherThread = true;
    log->calls.emplace_back(done, total);
    return log->answer;
}
}  // namespace

// Reports from start to end, in range, in order, from the calling thread; a
// 0 answer (ask to stop) does not cancel an alpha compute.
TEST_F(Matting, ProgressFromTheCallingThread) {
    for (int hq : {1, 0})
        for (int answer : {1, 0}) {
            Scene s = composite(128, 96), plain = s;
            ProgressLog log;
            log.caller = std::this_thread::get_id();
            log.answer = answer;
            VXPSStructMsk2 rec = s.record();
            rec.progress = logProgress;
            rec.user = &log;
            const std::string where =
                "hq " + std::to_string(hq) + " answer " + std::to_string(answer);
            ASSERT_EQ(vxKeepCutToAlpha(&rec, hq, 0), VX_OK) << where;
            ASSERT_GE(log.calls.size(), 2u) << where;
            EXPECT_FALSE(log.otherThread) << where;
            EXPECT_EQ(log.calls.front().first, 0) << where;
            EXPECT_EQ(log.calls.back().first, log.calls.back().second) << where;
            for (size_t k = 0; k < log.calls.size(); ++k) {
                EXPECT_GT(log.calls[k].second, 0) << where;
                EXPECT_LE(log.calls[k].first, log.calls[k].second) << where;
                if (k > 0) {
                    EXPECT_GE(log.calls[k].first, log.calls[k - 1].first) << where;
                }
            }
            ASSERT_EQ(compute(plain, hq), VX_OK);
            EXPECT_TRUE(s.mask == plain.mask) << where << ": the callback changed the result";
        }
}

// ---- broken records and odd regions ------------------------------------------------

TEST_F(Matting, BrokenRecordsAreEngineErrors) {
    EXPECT_EQ(vxKeepCutToAlpha(nullptr, 1, 0), VX_ERR_ENGINE);
    EXPECT_STRNE(vxLastErrorText(), "");
    const Fixture f = {repeat("KKK??????CCC", 4), repeat("999875421000", 4)};
    const struct {
        const char* name;
        std::function<void(VXPSStructMsk2&)> edit;
    } rows[] = {
        {"null plane0", [](VXPSStructMsk2& r) { r.plane0 = nullptr; }},
        {"null plane1", [](VXPSStructMsk2& r) { r.plane1 = nullptr; }},
        {"stride0 short of a row", [](VXPSStructMsk2& r) { r.stride0 = 4 * r.width - 1; }},
        {"stride1 short of a row", [](VXPSStructMsk2& r) { r.stride1 = r.width - 1; }},
        {"negative stride1", [](VXPSStructMsk2& r) { r.stride1 = -r.stride1; }},
        {"width 0", [](VXPSStructMsk2& r) { r.width = 0; }},
        {"height 0", [](VXPSStructMsk2& r) { r.height = 0; }},
        {"negative width", [](VXPSStructMsk2& r) { r.width = -12; }},
        {"negative height", [](VXPSStructMsk2& r) { r.height = INT_MIN; }},
        {"recover without plane2", [](VXPSStructMsk2& r) { r.recover = 1; }},
        {"recover with short stride2",
         [](VXPSStructMsk2& r) {
             r.recover = 1;
             r.plane2 = r.plane0;
             r.stride2 = 4 * r.width - 4;
         }},
    };
    for (const auto& row : rows)
        for (int hq : {1, 0}) {
            Scene s = fromFixture(f);
            const std::vector<uint8_t> before = s.mask, picture = s.image;
            VXPSStructMsk2 rec = s.record();
            row.edit(rec);
            EXPECT_EQ(vxKeepCutToAlpha(&rec, hq, 0), VX_ERR_ENGINE) << row.name;
            EXPECT_STRNE(vxLastErrorText(), "") << row.name;
            EXPECT_TRUE(s.mask == before) << row.name << ": mask written";
            EXPECT_TRUE(s.image == picture) << row.name << ": picture written";
        }
}

// Regions partly outside the image are clipped (same bytes as the clipped
// region), regions wholly outside or empty are VX_OK with nothing written,
// and extreme coordinates never overflow.
TEST_F(Matting, RegionsAreClipped) {
    const Fixture f = {repeat("KKK??????CCC", 5), repeat("999875421000", 5)};
    const Rect none{0, 0, 0, 0};
    const struct {
        const char* name;
        Rect region, clipped;
    } rows[] = {
        {"past the top and right", {2, -3, 100, 6}, {2, 0, 10, 3}},
        {"past the left and bottom", {-4, 2, 14, 50}, {0, 2, 10, 3}},
        {"covering everything", {-100, -100, 300, 300}, {0, 0, 12, 5}},
        {"from the origin, huge", {0, 0, INT_MAX, INT_MAX}, {0, 0, 12, 5}},
        {"from far left, huge", {-1000, -1000, INT_MAX, INT_MAX}, {0, 0, 12, 5}},
        {"right of the image", {12, 0, 5, 5}, none},
        {"below the image", {0, 5, 12, 1}, none},
        {"left and above", {-10, -10, 10, 10}, none},
        {"empty", {3, 1, 0, 3}, none},
        {"negative size", {6, 2, -5, -2}, none},
        {"INT_MAX corner", {INT_MAX, INT_MAX, INT_MAX, INT_MAX}, none},
        {"INT_MIN corner", {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, none},
        {"INT_MIN size", {5, 2, INT_MIN, INT_MIN}, none},
        {"INT_MAX x", {INT_MAX, 0, 1, 5}, none},
    };
    for (const auto& row : rows)
        for (int flags : {0, int(VX_FLAG_SUBRECT)}) {
            const std::string where = std::string(row.name) + " flags " + std::to_string(flags);
            Scene s = fromFixture(f), ref = s;
            const std::vector<uint8_t> before = s.mask;
            EXPECT_EQ(computeRect(s, row.region, 1, flags), VX_OK) << where << vxLastErrorText();
            if (row.clipped.w == 0) {
                EXPECT_TRUE(s.mask == before) << where << render(s);
                continue;
            }
            ASSERT_EQ(computeRect(ref, row.clipped, 1, flags), VX_OK) << where;
            EXPECT_TRUE(s.mask == ref.mask)
                << where << render(s) << "\n  clipped region" << render(ref);
            EXPECT_EQ(changedOutside(s, before, row.clipped), "") << where;
            EXPECT_TRUE(s.mask != before) << where << ": nothing computed";
        }
}
