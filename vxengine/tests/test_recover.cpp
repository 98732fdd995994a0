// Foreground recovery (vxRecoverForegroundCell, vxRecoverDuringComputeOnly):
// colour accuracy on synthetic composites with known foreground, the write
// contract (KEEP gets the source, CUT and everything outside the region stay),
// cancellation, thread-count independence and the record checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common.h"
#include "trimap_text.h"
#include "vxengine.h"
#include "vxsynth.h"

namespace {

constexpr uint8_t kSentinel = 0xA5;
constexpr int kPad = 12;  // row padding bytes of every plane

struct Rect {
    int x, y, w, h;
};

// The three planes of a recovery call, each with row padding. The foreground
// plane starts as sentinel bytes, so every byte the engine writes shows.
struct Scene {
    int w = 0, h = 0;
    int stride0 = 0, stride1 = 0, stride2 = 0;
    std::vector<uint8_t> src, mask, fg;
    std::vector<uint32_t> truthF;  // known foreground (composites only)
    std::vector<uint8_t> truthA;   // known alpha 0..255 (composites only)

    Scene(int w_, int h_)
        : w(w_),
          h(h_),
          stride0(4 * w_ + kPad),
          stride1(w_ + kPad),
          stride2(4 * w_ + kPad),
          src(size_t(stride0) * h_, kSentinel),
          mask(size_t(stride1) * h_, kSentinel),
          fg(size_t(stride2) * h_, kSentinel) {}

    uint32_t srcPx(int x, int y) const { return load(src, stride0, x, y); }
    uint32_t fgPx(int x, int y) const { return load(fg, stride2, x, y); }
    void setSrc(int x, int y, uint32_t p) {
        std::memcpy(&src[size_t(y) * stride0 + size_t(x) * 4], &p, 4);
    }
    uint8_t& m(int x, int y) { return mask[size_t(y) * stride1 + x]; }
    uint8_t m(int x, int y) const { return mask[size_t(y) * stride1 + x]; }

    VXPSStructMsk2 record(Rect r) {
        VXPSStructMsk2 rec;
        std::memset(&rec, 0, sizeof rec);
        rec.plane0 = src.data();
        rec.stride0 = stride0;
        rec.plane1 = mask.data();
        rec.stride1 = stride1;
        rec.plane2 = fg.data();
        rec.stride2 = stride2;
        rec.width = w;
        rec.height = h;
        rec.regionX = r.x;
        rec.regionY = r.y;
        rec.regionWidth = r.w;
        rec.regionHeight = r.h;
        return rec;
    }
    Rect whole() const { return {0, 0, w, h}; }

  private:
    static uint32_t load(const std::vector<uint8_t>& v, int stride, int x, int y) {
        uint32_t p;
        std::memcpy(&p, &v[size_t(y) * stride + size_t(x) * 4], 4);
        return p;
    }
};

int recover(Scene& s, bool hq, Rect r, VXProgressProc cb = nullptr, void* user = nullptr) {
    VXPSStructMsk2 rec = s.record(r);
    rec.progress = cb;
    rec.user = user;
    return hq ? vxRecoverDuringComputeOnly(&rec) : vxRecoverForegroundCell(&rec, 0);
}

const char* modeName(bool hq) {
    return hq ? "hq" : "fast";
}

// A composite whose trimap band carries the true alpha as estimates: KEEP
// and CUT where the trimap is sure, even estimates elsewhere.
Scene composite(int w, int h, vxsynth::Kind kind, unsigned seed, int band = 6) {
    vxsynth::Options o;
    o.width = w;
    o.height = h;
    o.seed = seed;
    o.kind = kind;
    o.bandRadius = band;
    const vxsynth::Composite c = vxsynth::makeComposite(o);
    Scene s(c.width, c.height);
    s.truthF = c.foreground;
    s.truthA = c.alpha;
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            const size_t i = size_t(y) * s.w + x;
            s.setSrc(x, y, c.image[i]);
            const uint8_t t = c.trimap[i];
            s.m(x, y) = t == 255 ? vx::kKeep
                        : t == 0 ? vx::kCut
                                 : vx::encodeAlpha(float(c.alpha[i]) / 255.0f);
        }
    return s;
}

// Mean squared colour error (0..255 units, per channel) against the known
// foreground over the COMPUTE pixels with alpha above 0.1; with useImage the
// source colours stand in for the recovered ones.
double foregroundMse(const Scene& s, bool useImage) {
    double sum = 0.0;
    long long n = 0;
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            const size_t i = size_t(y) * s.w + x;
            if (vx::isFixed(s.m(x, y)) || s.truthA[i] <= 25) continue;
            const uint32_t p = useImage ? s.srcPx(x, y) : s.fgPx(x, y), t = s.truthF[i];
            for (int sh = 0; sh < 24; sh += 8) {
                const double d = double((p >> sh) & 0xFF) - double((t >> sh) & 0xFF);
                sum += d * d;
            }
            n += 3;
        }
    return n ? sum / double(n) : 0.0;
}

// A scene from a trimap written as text (trimap_text.h). Colours are random
// but fixed.
Scene fromStrings(const std::vector<std::string>& rows, uint32_t seed = 7) {
    Scene s(vxtest::trimapTextWidth(rows), int(rows.size()));
    vxtest::parseTrimapText(rows, s.mask.data(), s.stride1);
    std::mt19937 rng(seed);
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) s.setSrc(x, y, uint32_t(rng()));  // alpha byte random too
    return s;
}

// The trimap as text, for failure messages.
std::string drawn(const Scene& s) {
    std::string out(1, '\n');
    out += vxtest::renderTrimapText(s.mask.data(), s.w, s.h, s.stride1);
    return out;
}

const std::vector<std::string> kBand = {
    "KKKKK9753CCCCCC",  //
    "KKKK98642CCCCCC",  //
    "KKKK9753100CCCC",  //
    "KKK98654210CCCC",  //
    "KKKK876C321CCCC",  //
    "KKKKK9KK5310CCC",  //
    "KKKKKK98642CCCC",  //
    "KKKKK98753CCCCC",  //
};

// ---- accuracy ------------------------------------------------------------------

// Measured on 160x120, band 6 (MSE raw image / fast / hq):
//   Strands 1   560 /  25.2 / 14.4     Strands 2    545 /  40.4 /  9.1
//   SoftEdge 1 1003 /  12.7 /  6.5     Busy 1       479 /  14.2 /  4.6
//   Mixed 1    1519 / 107   / 24.5     Mixed 2     1630 / 127   / 19.8
//   SemiTransparent 1  2491 / 191 / 42.9
// and on 1440x1080, band 12: Strands 1  799 / 13.1 / 4.4.
TEST(Recover, RecoversKnownForeground) {
    struct Row {
        vxsynth::Kind kind;
        unsigned seed;
        double fastBound, hqBound;  // MSE bounds, about 1.5x the measured values
        const char* name;
        int w = 160, h = 120, band = 6;
    };
    const Row rows[] = {
        {vxsynth::Kind::Strands, 1, 38, 22, "Strands 1"},
        {vxsynth::Kind::Strands, 2, 60, 14, "Strands 2"},
        {vxsynth::Kind::SoftEdge, 1, 19, 10, "SoftEdge 1"},
        {vxsynth::Kind::BusyBackground, 1, 21, 7, "Busy 1"},
        {vxsynth::Kind::Mixed, 1, 160, 37, "Mixed 1"},
        {vxsynth::Kind::Mixed, 2, 190, 30, "Mixed 2"},
        {vxsynth::Kind::SemiTransparent, 1, 290, 64, "SemiTransparent 1"},
        // Big enough for the fast mode's first pass to sum 2x2 blocks.
        {vxsynth::Kind::Strands, 1, 20, 6.6, "Strands 1 large", 1440, 1080, 12},
    };
    for (const Row& r : rows) {
        const Scene base = composite(r.w, r.h, r.kind, r.seed, r.band);
        const double raw = foregroundMse(base, true);
        double mse[2] = {0, 0};
        for (bool hq : {false, true}) {
            Scene s = base;
            ASSERT_EQ(recover(s, hq, s.whole()), VX_OK) << r.name << " " << modeName(hq);
            mse[hq] = foregroundMse(s, false);
        }
        EXPECT_LT(mse[0], r.fastBound) << r.name << ": fast, raw image " << raw;
        EXPECT_LT(mse[1], r.hqBound) << r.name << ": hq, raw image " << raw;
        EXPECT_LT(mse[0], raw / 4) << r.name << ": fast hardly better than the raw image";
        EXPECT_LE(mse[1], mse[0]) << r.name << ": hq worse than fast";
    }
}

// ---- write contract --------------------------------------------------------------

// KEEP pixels of the region get the source colour with alpha 255, COMPUTE
// pixels a colour with alpha 255; CUT pixels, row padding and everything
// outside the (clipped) region keep their bytes.
TEST(Recover, WritesOnlyKeepAndComputePixelsOfTheRegion) {
    const struct {
        Rect r;
        const char* name;
    } regions[] = {
        {{0, 0, 15, 8}, "whole"},
        {{3, 2, 7, 4}, "interior"},
        {{-4, 5, 10, 10}, "partly outside"},
        {{0, 0, 3, 8}, "KEEP only"},
        {{20, 0, 5, 5}, "outside the image"},
        {{2, 2, 0, 3}, "empty"},
    };
    for (bool hq : {false, true})
        for (const auto& row : regions) {
            Scene s = fromStrings(kBand);
            const std::vector<uint8_t> before = s.fg, mask = s.mask, src = s.src;
            ASSERT_EQ(recover(s, hq, row.r), VX_OK) << modeName(hq) << " " << row.name;
            const int x0 = std::max(row.r.x, 0), y0 = std::max(row.r.y, 0);
            const int x1 = std::min(row.r.x + row.r.w, s.w), y1 = std::min(row.r.y + row.r.h, s.h);
            const std::string at = std::string(modeName(hq)) + ", region " + row.name + drawn(s);
            EXPECT_EQ(s.mask, mask) << at;
            EXPECT_EQ(s.src, src) << at;
            for (size_t i = 0; i < s.fg.size(); ++i) {
                const int y = int(i / size_t(s.stride2)), col = int(i % size_t(s.stride2));
                const int x = col / 4;
                const bool inside = col < 4 * s.w && x >= x0 && x < x1 && y >= y0 && y < y1;
                if (inside && !vx::isCut(s.m(x, y))) continue;
                ASSERT_EQ(s.fg[i], before[i])
                    << at << "\nbyte " << col % 4 << " of (" << x << ", " << y << ") changed";
            }
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const uint8_t v = s.m(x, y);
                    if (vx::isKeep(v)) {
                        ASSERT_EQ(s.fgPx(x, y), s.srcPx(x, y) | 0xFF000000u)
                            << at << "\nKEEP (" << x << ", " << y << ")";
                    } else if (!vx::isCut(v)) {
                        ASSERT_EQ(s.fgPx(x, y) >> 24, 255u)
                            << at << "\nCOMPUTE (" << x << ", " << y << ")";
                    }
                }
        }
}

// A COMPUTE pixel next to KEEP with alpha near 1 is explained by the
// foreground alone: its colour must come out close to the source colour.
TEST(Recover, OpaqueEstimatesKeepTheirColour) {
    for (bool hq : {false, true}) {
        Scene s = fromStrings({"KKKK99CCCC", "KKKK99CCCC", "KKKK99CCCC", "KKKK99CCCC"});
        ASSERT_EQ(recover(s, hq, s.whole()), VX_OK);
        for (int y = 0; y < s.h; ++y)
            for (int x = 4; x < 6; ++x)
                for (int sh = 0; sh < 24; sh += 8) {
                    const int got = int(s.fgPx(x, y) >> sh & 0xFF);
                    const int want = int(s.srcPx(x, y) >> sh & 0xFF);
                    EXPECT_NEAR(got, want, 2) << modeName(hq) << " (" << x << ", " << y << ")";
                }
    }
}

// The range of foreground values the compositing equation allows for the
// observed value i at alpha a with some background in 0..255, widened by the
// rounding of the 8-bit planes (alpha half an estimate step, i half a level)
// and by one level for the rounding of the result.
struct Allowed {
    double lo, hi;
};
Allowed allowedForeground(int i, double a) {
    const double al = a - 1.0 / 254.0;
    if (al <= 0.0) return {0.0, 255.0};
    return {std::max(0.0, (i - 0.5 - (1.0 - al) * 255.0) / al) - 1.0,
            std::min(255.0, (i + 0.5) / al) + 1.0};
}

uint32_t rgb(const int c[3]) {
    return 0xFF000000u | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | uint32_t(c[2]);
}

// A stripe of almost opaque pixels between a KEEP region and a CUT region,
// composed from a foreground colour that the KEEP region does not have (a
// tuft of green hair beside a skin-coloured face). Nothing but the pixel's
// own colour says what its foreground is, and with alpha near 1 that is
// nearly all foreground already: the recovered colour may move from the
// observed one only as far as some background explains, at most about
// (1 - a) / a * 255. Where the KEEP colour is the foreground's, the
// recovered colour is the true one.
TEST(Recover, AlmostOpaquePixelsStayNearTheirOwnColour) {
    const struct Row {
        int keep[3], fore[3], back[3];
        double alpha;
        int maxError;  // against the true foreground; < 0: not checked
        const char* name;
    } rows[] = {
        {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, 0.90, -1, "green beside red, 0.90"},
        {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, 0.95, -1, "green beside red, 0.95"},
        {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, 0.98, -1, "green beside red, 0.98"},
        {{200, 150, 110}, {110, 180, 60}, {70, 120, 80}, 0.90, -1, "hair beside skin, 0.90"},
        {{200, 150, 110}, {110, 180, 60}, {70, 120, 80}, 0.95, -1, "hair beside skin, 0.95"},
        {{30, 30, 30}, {230, 230, 230}, {20, 20, 20}, 0.92, -1, "white beside black"},
        {{40, 200, 40}, {40, 200, 40}, {40, 40, 200}, 0.90, 2, "marks show the colour, 0.90"},
        {{40, 200, 40}, {40, 200, 40}, {40, 40, 200}, 0.98, 2, "marks show the colour, 0.98"},
    };
    for (const Row& r : rows) {
        Scene base(30, 10);
        const uint8_t e = vx::encodeAlpha(float(r.alpha));
        const double a = vx::alphaOf(e);
        int mix[3];
        for (int c = 0; c < 3; ++c) mix[c] = int(std::lround(a * r.fore[c] + (1 - a) * r.back[c]));
        for (int y = 0; y < base.h; ++y)
            for (int x = 0; x < base.w; ++x) {
                base.m(x, y) = x < 8 ? vx::kKeep : (x < 16 ? e : vx::kCut);
                base.setSrc(x, y, rgb(x < 8 ? r.keep : (x < 16 ? mix : r.back)));
            }
        for (bool hq : {false, true}) {
            Scene s = base;
            ASSERT_EQ(recover(s, hq, s.whole()), VX_OK) << r.name;
            for (int y = 0; y < s.h; ++y)
                for (int x = 8; x < 16; ++x)
                    for (int c = 0; c < 3; ++c) {
                        const int sh = 16 - 8 * c;
                        const int got = int(s.fgPx(x, y) >> sh & 0xFF);
                        const Allowed ok = allowedForeground(mix[c], a);
                        ASSERT_TRUE(got >= ok.lo && got <= ok.hi)
                            << modeName(hq) << ", " << r.name << ": channel " << c << " of (" << x
                            << ", " << y << ") is " << got << ", observed " << mix[c]
                            << ", allowed " << ok.lo << " .. " << ok.hi;
                        if (r.maxError >= 0) {
                            ASSERT_LE(std::abs(got - r.fore[c]), r.maxError)
                                << modeName(hq) << ", " << r.name << ": channel " << c << " of ("
                                << x << ", " << y << ")";
                        }
                    }
        }
    }
}

// Where the true alpha is at least 0.9, the recovered colour is within
// 2 + 0.35 (1 - a) 255 levels of the true foreground in every channel, a
// third of what the observed colour alone may be off by ((1 - a) |F - B|).
// Measured worst: 0.25 (1 - a) 255 + 2 over the five kinds, three seeds and
// both modes, with the band's foreground in the body's colour or in another
// (the strands and the rim recoloured, the picture composed again).
TEST(Recover, NearOpaqueColoursWithinBoundOfTheTruth) {
    const vxsynth::Kind kinds[] = {vxsynth::Kind::Strands, vxsynth::Kind::SoftEdge,
                                   vxsynth::Kind::SemiTransparent, vxsynth::Kind::BusyBackground,
                                   vxsynth::Kind::Mixed};
    for (vxsynth::Kind kind : kinds)
        for (unsigned seed : {1u, 2u})
            for (bool twoTone : {false, true}) {
                vxsynth::Options o;
                o.width = 160;
                o.height = 120;
                o.seed = seed;
                o.kind = kind;
                o.bandRadius = 6;
                vxsynth::Composite c = vxsynth::makeComposite(o);
                if (twoTone) {
                    const int shift[3] = {-60, 70, -40};
                    for (size_t i = 0; i < c.image.size(); ++i) {
                        int f[3], v[3];
                        for (int k = 0; k < 3; ++k) {
                            const int sh = 16 - 8 * k;
                            f[k] = int(c.foreground[i] >> sh & 0xFF);
                            if (c.trimap[i] == 128) f[k] = std::clamp(f[k] + shift[k], 0, 255);
                            const int b = int(c.background[i] >> sh & 0xFF), al = c.alpha[i];
                            v[k] = (al * f[k] + (255 - al) * b + 127) / 255;
                        }
                        c.foreground[i] = rgb(f);
                        c.image[i] = rgb(v);
                    }
                }
                Scene base(c.width, c.height);
                for (int y = 0; y < base.h; ++y)
                    for (int x = 0; x < base.w; ++x) {
                        const size_t i = size_t(y) * base.w + x;
                        base.setSrc(x, y, c.image[i]);
                        const uint8_t t = c.trimap[i];
                        base.m(x, y) = t == 255 ? vx::kKeep
                                       : t == 0 ? vx::kCut
                                                : vx::encodeAlpha(float(c.alpha[i]) / 255.0f);
                    }
                for (bool hq : {false, true}) {
                    Scene s = base;
                    ASSERT_EQ(recover(s, hq, s.whole()), VX_OK);
                    long long checked = 0;
                    for (int y = 0; y < s.h; ++y)
                        for (int x = 0; x < s.w; ++x) {
                            const size_t i = size_t(y) * s.w + x;
                            if (vx::isFixed(s.m(x, y)) || c.alpha[i] < 230) continue;
                            ++checked;
                            const double bound = 2.0 + 0.35 * (255 - c.alpha[i]);
                            for (int sh = 0; sh < 24; sh += 8) {
                                const int d = std::abs(int(s.fgPx(x, y) >> sh & 0xFF) -
                                                       int(c.foreground[i] >> sh & 0xFF));
                                ASSERT_LE(d, bound)
                                    << modeName(hq) << ", kind " << int(kind) << " seed " << seed
                                    << (twoTone ? " two-tone" : "") << ": (" << x << ", " << y
                                    << ") alpha " << int(c.alpha[i]);
                            }
                        }
                    ASSERT_GT(checked, 500) << "too few near-opaque unknown pixels to judge";
                }
            }
}

// Odd strays read as the estimate below them: same bytes as the even mask.
TEST(Recover, OddEstimatesReadAsTheEvenBelow) {
    for (bool hq : {false, true}) {
        Scene even = composite(64, 48, vxsynth::Kind::Mixed, 3, 4), odd = even;
        int strays = 0;
        for (uint8_t& v : odd.mask)
            if (!vx::isFixed(v) && v != kSentinel && v >= 2 && v <= 252) v |= 1, ++strays;
        ASSERT_GT(strays, 100);
        ASSERT_EQ(recover(even, hq, even.whole()), VX_OK);
        ASSERT_EQ(recover(odd, hq, odd.whole()), VX_OK);
        EXPECT_TRUE(even.fg == odd.fg) << modeName(hq);
    }
}

// ---- progress and cancellation ----------------------------------------------------

struct Calls {
    int stopAt = 0;          // 1-based call that returns 0; 0: never
    bool stopAtEnd = false;  // return 0 on the report done == total
    int calls = 0, lastDone = -1, total = -1;
    bool monotone = true;
};

int onProgress(int done, int total, void* user) {
    Calls& c = *static_cast<Calls*>(user);
    ++c.calls;
    if (done < c.lastDone || (c.total >= 0 && total != c.total) || done > total) c.monotone = false;
    c.lastDone = done;
    c.total = total;
    return c.calls == c.stopAt || (c.stopAtEnd && done == total) ? 0 : 1;
}

// The high-quality call stops at whichever report returns 0, returns
// VX_CANCELLED and leaves plane 2 byte-identical. The first three reports
// and the last one come whatever the timing (start, end of the solve, just
// before plane 2 is written).
TEST(Recover, CancelLeavesForegroundUntouched) {
    const Scene base = composite(160, 120, vxsynth::Kind::Mixed, 1);
    {
        Scene s = base;
        Calls full;
        ASSERT_EQ(recover(s, true, s.whole(), onProgress, &full), VX_OK);
        EXPECT_TRUE(full.monotone);
        EXPECT_GT(full.total, 0);
        EXPECT_EQ(full.lastDone, full.total);
        ASSERT_GE(full.calls, 3);
    }
    const struct {
        int stopAt;
        bool atEnd;
        const char* name;
    } rows[] = {
        {1, false, "first report"},
        {2, false, "second report"},
        {3, false, "third report"},
        {0, true, "final report"},
    };
    for (const auto& row : rows) {
        Scene s = base;
        Calls c;
        c.stopAt = row.stopAt;
        c.stopAtEnd = row.atEnd;
        EXPECT_EQ(recover(s, true, s.whole(), onProgress, &c), VX_CANCELLED) << row.name;
        if (row.stopAt) {
            EXPECT_EQ(c.calls, row.stopAt) << row.name << ": reported after it";
        }
        EXPECT_TRUE(s.fg == base.fg) << row.name << ": plane 2 written although cancelled";
    }
}

// The fast call is not cancellable: a 0 from the callback is ignored.
TEST(Recover, FastCallIgnoresCancellation) {
    Scene s = composite(160, 120, vxsynth::Kind::Mixed, 1);
    const std::vector<uint8_t> before = s.fg;
    Calls c;
    c.stopAt = 1;
    EXPECT_EQ(recover(s, false, s.whole(), onProgress, &c), VX_OK);
    EXPECT_GE(c.calls, 2);
    EXPECT_FALSE(s.fg == before);
}

// ---- threads --------------------------------------------------------------------

TEST(Recover, ThreadCountsAgree) {
    // Large enough for several tiles and several reduction chunks.
    const Scene base = composite(400, 300, vxsynth::Kind::Mixed, 2, 8);
    for (bool hq : {false, true}) {
        std::vector<uint8_t> first;
        for (int threads : {1, 2, 4, 7}) {
            vxSetThreadCount(threads);
            Scene s = base;
            ASSERT_EQ(recover(s, hq, {13, 7, 371, 280}), VX_OK);
            if (first.empty())
                first = s.fg;
            else
                EXPECT_TRUE(s.fg == first) << modeName(hq) << ": " << threads << " threads";
        }
    }
    vxSetThreadCount(0);
}

// ---- bad records and the budget ----------------------------------------------------

TEST(Recover, BrokenRecordsAreRejected) {
    const struct {
        const char* name;
        void (*breakIt)(VXPSStructMsk2&);
    } rows[] = {
        {"no source", [](VXPSStructMsk2& r) { r.plane0 = nullptr; }},
        {"no mask", [](VXPSStructMsk2& r) { r.plane1 = nullptr; }},
        {"no foreground", [](VXPSStructMsk2& r) { r.plane2 = nullptr; }},
        {"short source stride", [](VXPSStructMsk2& r) { r.stride0 = 4 * r.width - 1; }},
        {"short mask stride", [](VXPSStructMsk2& r) { r.stride1 = r.width - 1; }},
        {"short foreground stride", [](VXPSStructMsk2& r) { r.stride2 = 4 * r.width - 4; }},
        {"negative stride", [](VXPSStructMsk2& r) { r.stride2 = -r.stride2; }},
        {"zero width", [](VXPSStructMsk2& r) { r.width = 0; }},
        {"negative height", [](VXPSStructMsk2& r) { r.height = -3; }},
    };
    for (bool hq : {false, true}) {
        for (const auto& row : rows) {
            Scene s = fromStrings(kBand);
            const std::vector<uint8_t> before = s.fg;
            VXPSStructMsk2 rec = s.record(s.whole());
            row.breakIt(rec);
            const int rc = hq ? vxRecoverDuringComputeOnly(&rec) : vxRecoverForegroundCell(&rec, 0);
            EXPECT_EQ(rc, VX_ERR_ENGINE) << modeName(hq) << ": " << row.name;
            EXPECT_STRNE(vxLastErrorText(), "") << modeName(hq) << ": " << row.name;
            EXPECT_TRUE(s.fg == before) << modeName(hq) << ": " << row.name;
        }
        EXPECT_EQ(hq ? vxRecoverDuringComputeOnly(nullptr) : vxRecoverForegroundCell(nullptr, 0),
                  VX_ERR_ENGINE);
    }
}

TEST(Recover, OverBudgetReturnsTooLargeAndWritesNothing) {
    vxSetMemoryBudget(1);
    for (bool hq : {false, true}) {
        Scene s = composite(200, 150, vxsynth::Kind::Mixed, 1);
        const std::vector<uint8_t> before = s.fg;
        EXPECT_EQ(recover(s, hq, s.whole()), VX_ERR_TOO_LARGE) << modeName(hq);
        EXPECT_TRUE(s.fg == before) << modeName(hq);
    }
    vxSetMemoryBudget(0);
    Scene s = composite(200, 150, vxsynth::Kind::Mixed, 1);
    EXPECT_EQ(recover(s, true, s.whole()), VX_OK) << "budget not restored";
}

}  // namespace
