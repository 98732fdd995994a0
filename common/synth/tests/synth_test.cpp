// Properties of the synthetic composites that the benchmarks and the tool
// tests rely on: reproducible bytes, an image that really is the composite of
// its parts, and a trimap that never contradicts the ground truth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "vxsynth.h"

namespace {

using vxsynth::Composite;
using vxsynth::Kind;
using vxsynth::Options;

struct KindRow {
    const char* name;
    Kind kind;
};

const KindRow kKinds[] = {{"Strands", Kind::Strands},
                          {"SoftEdge", Kind::SoftEdge},
                          {"SemiTransparent", Kind::SemiTransparent},
                          {"BusyBackground", Kind::BusyBackground},
                          {"Mixed", Kind::Mixed},
                          {"HairBusy", Kind::HairBusy},
                          {"Glass", Kind::Glass}};

class SynthKind : public ::testing::TestWithParam<KindRow> {
  protected:
    static Options options(unsigned seed, int w = 160, int h = 120, int band = 5) {
        Options o;
        o.width = w;
        o.height = h;
        o.seed = seed;
        o.kind = GetParam().kind;
        o.bandRadius = band;
        return o;
    }
};

int chan(uint32_t p, int c) {
    return int((p >> (16 - 8 * c)) & 0xFF);
}

TEST_P(SynthKind, SameOptionsGiveSameBytesOtherSeedsDiffer) {
    Composite a = vxsynth::makeComposite(options(3));
    Composite b = vxsynth::makeComposite(options(3));
    Composite c = vxsynth::makeComposite(options(4));
    ASSERT_EQ(a.width, 160);
    ASSERT_EQ(a.height, 120);
    EXPECT_EQ(a.image, b.image);
    EXPECT_EQ(a.foreground, b.foreground);
    EXPECT_EQ(a.background, b.background);
    EXPECT_EQ(a.alpha, b.alpha);
    EXPECT_EQ(a.trimap, b.trimap);
    EXPECT_NE(a.image, c.image);
    EXPECT_NE(a.alpha, c.alpha);
}

TEST_P(SynthKind, ImageIsRoundedCompositeOfForegroundAndBackground) {
    Composite s = vxsynth::makeComposite(options(11));
    const size_t n = size_t(s.width) * s.height;
    ASSERT_EQ(s.image.size(), n);
    ASSERT_EQ(s.foreground.size(), n);
    ASSERT_EQ(s.background.size(), n);
    ASSERT_EQ(s.alpha.size(), n);
    for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(s.image[i] >> 24, 255u) << "pixel " << i;
        ASSERT_EQ(s.foreground[i] >> 24, 255u) << "pixel " << i;
        ASSERT_EQ(s.background[i] >> 24, 255u) << "pixel " << i;
        const double a = s.alpha[i] / 255.0;
        for (int c = 0; c < 3; ++c) {
            long want =
                std::lround(a * chan(s.foreground[i], c) + (1.0 - a) * chan(s.background[i], c));
            ASSERT_EQ(chan(s.image[i], c), want)
                << "pixel " << i << " channel " << c << " alpha " << int(s.alpha[i]);
        }
    }
}

// KEEP only on alpha 255, CUT only on alpha 0; no known pixel closer than the
// band radius to a fractional one; the band no wider than the radius plus the
// few pixels a strand adds (its root lies up to 2 px inside the body and its
// outline reaches 2.5 px beyond its path); and a picture that has all three
// classes and real partial alpha to estimate.
TEST_P(SynthKind, TrimapAgreesWithAlphaAndBand) {
    const int band = 4;
    Composite s = vxsynth::makeComposite(options(5, 96, 72, band));
    const int w = s.width, h = s.height;
    ASSERT_EQ(s.trimap.size(), size_t(w) * h);
    auto fractional = [&](int x, int y) {
        uint8_t a = s.alpha[size_t(y) * w + x];
        return a != 0 && a != 255;
    };
    // Squared distance to the nearest fractional pixel, searched up to `limit`.
    auto nearestFractional2 = [&](int x, int y, int limit) {
        int best = limit * limit + 1;
        for (int dy = -limit; dy <= limit; ++dy)
            for (int dx = -limit; dx <= limit; ++dx) {
                int qx = x + dx, qy = y + dy;
                if (qx < 0 || qy < 0 || qx >= w || qy >= h || !fractional(qx, qy)) continue;
                best = std::min(best, dx * dx + dy * dy);
            }
        return best;
    };
    int keep = 0, cut = 0, unknown = 0, partial = 0;
    const int slack = band + 5;  // 2 + 2.5, rounded up
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            const uint8_t t = s.trimap[i], a = s.alpha[i];
            if (fractional(x, y)) ++partial;
            if (t == 255) {
                ++keep;
                ASSERT_EQ(a, 255) << "KEEP at (" << x << "," << y << ")";
            } else if (t == 0) {
                ++cut;
                ASSERT_EQ(a, 0) << "CUT at (" << x << "," << y << ")";
            } else {
                ASSERT_EQ(t, 128) << "trimap value at (" << x << "," << y << ")";
                ++unknown;
                ASSERT_LE(nearestFractional2(x, y, slack), slack * slack)
                    << "unknown far from any soft pixel at (" << x << "," << y << ")";
            }
            if (t != 128) {
                ASSERT_GT(nearestFractional2(x, y, band), band * band)
                    << "known pixel within the band at (" << x << "," << y << ")";
            }
        }
    EXPECT_GT(keep, 0);
    EXPECT_GT(cut, 0);
    EXPECT_GT(partial, 100);
    EXPECT_GE(unknown, partial);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, SynthKind, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// Each kind must carry the difficulty it is named after; a generator that
// silently drew the same body for every kind would pass the tests above.
TEST(SynthKinds, EachKindHasItsFeature) {
    auto make = [](Kind k) {
        Options o;
        o.width = 200;
        o.height = 150;
        o.seed = 2;
        o.kind = k;
        return vxsynth::makeComposite(o);
    };
    // Share of pixels with alpha in 0.3..0.7 (glass).
    auto midShare = [](const Composite& s) {
        size_t m = 0;
        for (uint8_t a : s.alpha) m += a >= 77 && a <= 179;
        return double(m) / s.alpha.size();
    };
    // Mean absolute horizontal step of the background's green channel.
    auto roughness = [](const Composite& s) {
        double sum = 0;
        for (int y = 0; y < s.height; ++y)
            for (int x = 1; x < s.width; ++x) {
                size_t i = size_t(y) * s.width + x;
                sum += std::abs(chan(s.background[i], 1) - chan(s.background[i - 1], 1));
            }
        return sum / (double(s.height) * (s.width - 1));
    };
    // Share of ridge pixels: alpha higher than both neighbours across, the
    // trace of a strand one or two pixels wide.
    auto ridgeShare = [](const Composite& s) {
        size_t m = 0;
        const int w = s.width;
        for (int y = 1; y + 1 < s.height; ++y)
            for (int x = 1; x + 1 < w; ++x) {
                size_t i = size_t(y) * w + x;
                int a = s.alpha[i];
                if (a == 0 || a == 255) continue;
                bool across = s.alpha[i - 1] < a && s.alpha[i + 1] < a;
                bool down = s.alpha[i - w] < a && s.alpha[i + w] < a;
                m += across || down;
            }
        return double(m) / s.alpha.size();
    };
    auto softShare = [](const Composite& s) {
        size_t m = 0;
        for (uint8_t a : s.alpha) m += a != 0 && a != 255;
        return double(m) / s.alpha.size();
    };
    Composite strands = make(Kind::Strands), soft = make(Kind::SoftEdge),
              glass = make(Kind::SemiTransparent), busy = make(Kind::BusyBackground),
              mixed = make(Kind::Mixed);
    EXPECT_GT(midShare(glass), 2.5 * std::max(midShare(strands), midShare(soft)));
    EXPECT_GT(midShare(mixed), 1.5 * midShare(soft));
    EXPECT_GT(roughness(busy), 4 * roughness(soft));
    EXPECT_GT(roughness(mixed), 3 * roughness(soft));
    EXPECT_GT(ridgeShare(strands), 2 * ridgeShare(busy));
    EXPECT_GT(ridgeShare(mixed), 2 * ridgeShare(busy));
    EXPECT_LT(ridgeShare(soft), 0.1 * ridgeShare(strands));
    EXPECT_GT(softShare(soft), 0.04);
}

// The new kinds' features: many more strands than Strands over a background
// as rough as BusyBackground's; glass mostly thin (alpha 0.1..0.6) with a
// whitened highlight on partly transparent pixels.
TEST(SynthKinds, HairBusyAndGlassHaveTheirFeatures) {
    auto make = [](Kind k) {
        Options o;
        o.width = 320;
        o.height = 240;
        o.seed = 4;
        o.kind = k;
        return vxsynth::makeComposite(o);
    };
    auto count = [](const Composite& s, auto pred) {
        size_t m = 0;
        for (size_t i = 0; i < s.alpha.size(); ++i) m += pred(i);
        return m;
    };
    auto roughness = [](const Composite& s) {
        double sum = 0;
        for (int y = 0; y < s.height; ++y)
            for (int x = 1; x < s.width; ++x) {
                size_t i = size_t(y) * s.width + x;
                sum += std::abs(chan(s.background[i], 1) - chan(s.background[i - 1], 1));
            }
        return sum / (double(s.height) * (s.width - 1));
    };
    const Composite hair = make(Kind::HairBusy), strands = make(Kind::Strands),
                    busy = make(Kind::BusyBackground), glass = make(Kind::Glass);
    auto faint = [](const Composite& s) {
        return [&s](size_t i) { return s.alpha[i] > 0 && s.alpha[i] < 128; };
    };
    EXPECT_GT(count(hair, faint(hair)), 2 * count(strands, faint(strands)));
    EXPECT_GT(roughness(hair), 0.8 * roughness(busy));
    const size_t thin =
        count(glass, [&](size_t i) { return glass.alpha[i] >= 25 && glass.alpha[i] <= 153; });
    const size_t partial =
        count(glass, [&](size_t i) { return glass.alpha[i] > 0 && glass.alpha[i] < 255; });
    EXPECT_GT(thin, 0.8 * partial);
    EXPECT_GT(double(thin) / glass.alpha.size(), 0.15);
    const size_t shiny = count(glass, [&](size_t i) {
        return glass.alpha[i] > 0 && glass.alpha[i] < 255 && chan(glass.foreground[i], 0) >= 235 &&
               chan(glass.foreground[i], 1) >= 235 && chan(glass.foreground[i], 2) >= 235;
    });
    EXPECT_GT(shiny, 100u);
}

// Other tests and the benchmarks' recorded figures depend on the earlier
// kinds' pictures: new kinds and options must leave their bytes alone.
TEST(SynthKinds, EarlierKindsKeepTheirBytes) {
    auto fnv = [](const void* p, size_t n, uint64_t h) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) {
            h ^= b[i];
            h *= 0x100000001b3ull;
        }
        return h;
    };
    const uint64_t want[5] = {0xad85f5e26f44d1e9ull, 0xe0790b9bcdac33fcull, 0x7f27a81e3eb2bac2ull,
                              0xd18e5a07619d0f36ull, 0x6c73395aac3e10afull};
    for (int k = 0; k < 5; ++k) {
        Options o;
        o.width = 160;
        o.height = 120;
        o.seed = 7;
        o.kind = Kind(k);
        o.bandRadius = 6;
        const Composite c = vxsynth::makeComposite(o);
        uint64_t h = 0xcbf29ce484222325ull;
        h = fnv(c.image.data(), c.image.size() * 4, h);
        h = fnv(c.alpha.data(), c.alpha.size(), h);
        h = fnv(c.trimap.data(), c.trimap.size(), h);
        h = fnv(c.foreground.data(), c.foreground.size() * 4, h);
        EXPECT_EQ(h, want[k]) << kKinds[k].name;
    }
}

TEST(SynthEdges, NonPositiveSizesGiveEmptyComposite) {
    for (auto [w, h] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{-3, 5}}) {
        Options o;
        o.width = w;
        o.height = h;
        Composite s = vxsynth::makeComposite(o);
        EXPECT_EQ(s.width, 0) << w << "x" << h;
        EXPECT_EQ(s.height, 0) << w << "x" << h;
        EXPECT_TRUE(s.image.empty() && s.alpha.empty() && s.trimap.empty()) << w << "x" << h;
    }
}

TEST(SynthEdges, TinyAndWidePicturesStayConsistent) {
    for (auto [w, h] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{400, 20}}) {
        Options o;
        o.width = w;
        o.height = h;
        o.bandRadius = -2;
        Composite s = vxsynth::makeComposite(o);
        ASSERT_EQ(s.alpha.size(), size_t(w) * h);
        for (size_t i = 0; i < s.alpha.size(); ++i) {
            const uint8_t t = s.trimap[i], a = s.alpha[i];
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " px " + std::to_string(i));
            ASSERT_TRUE(t == 0 || t == 128 || t == 255);
            ASSERT_TRUE(t != 255 || a == 255);
            ASSERT_TRUE(t != 0 || a == 0);
            ASSERT_TRUE((a == 0 || a == 255) || t == 128);
        }
    }
}

}  // namespace
