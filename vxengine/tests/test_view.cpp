// View composition and mask adjustments: threshold mapping, compositions,
// the outbound mask, the bounding box; plus the properties every pass must
// keep (bytes outside the given rectangle untouched, thread-count
// independence, bad arguments rejected without writing).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common.h"
#include "trimap_text.h"
#include "vxengine.h"

namespace {

// Fills guards and row padding in the guarded buffers. It is odd and neither 1 nor 255, so as a
// mask byte it would read as an odd stray and not as KEEP or CUT.
constexpr uint8_t kSentinel = 0xA5;
const unsigned char kBg[3] = {30, 60, 90};  // R, G, B

// A buffer of bpp-byte pixels with row padding and guard bytes before and
// after, all filled with a sentinel; sub-rectangles of it are handed to the
// engine and everything outside them must survive.
struct Guarded {
    // Wide enough that a 16-byte write starting just before the first row or running past the last
    // one still lands inside the vector, where the comparison finds it.
    static constexpr size_t kGuard = 64;
    int w, h, bpp, stride;
    std::vector<uint8_t> mem;

    // The default padding of 13 gives 4-byte pixels an odd stride, so consecutive rows start at
    // different alignments. A 16 x 9 picture has stride 16 * 4 + 13 = 77 and 128 + 77 * 9 = 821
    // bytes in all.
    Guarded(int w_, int h_, int bpp_, int pad = 13)
        : w(w_),
          h(h_),
          bpp(bpp_),
          stride(w_ * bpp_ + pad),
          mem(kGuard * 2 + size_t(stride) * size_t(h_), kSentinel) {}

    // Coordinates are not checked, and a negative one would wrap in size_t. In the 16 x 9 picture
    // with stride 77, pixel (3, 2) lies at byte 64 + 2 * 77 + 3 * 4 = 230.
    uint8_t* at(int x, int y) { return mem.data() + kGuard + size_t(y) * stride + size_t(x) * bpp; }
    uint32_t& px(int x, int y) { return *reinterpret_cast<uint32_t*>(at(x, y)); }

    // Fills the w x h pixels (not the padding) with random bytes.
    void randomize(uint32_t seed) {
        // The standard fixes the output of mt19937 for a given seed, so each run sees the same
        // bytes. The padding draws no numbers, so the pixel values do not depend on the stride.
        std::mt19937 rng(seed);
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < w * bpp; ++i) at(0, y)[i] = uint8_t(rng());
    }

    // "" when every byte outside the pixel rectangle (x, y, rw, rh) equals
    // the same byte of `before`, else a description of the first change.
    std::string changedOutside(const std::vector<uint8_t>& before, int x, int y, int rw,
                               int rh) const {
        // `before` must be a copy of mem taken from a buffer of the same size, since both are read
        // with the same index.
        for (size_t i = 0; i < mem.size(); ++i) {
            // Guard bytes belong to no row, so they keep this value and are compared like anything
            // else outside the rectangle.
            bool inside = false;
            if (i >= kGuard && i < kGuard + size_t(stride) * h) {
                const size_t off = i - kGuard;
                const int row = int(off / stride), col = int(off % stride);
                // Columns are counted in bytes, hence the factor bpp. The rectangle (3, 2, 9, 5)
                // of 4-byte pixels covers byte columns 12 to 47 in rows 2 to 6; the padding after
                // the last pixel counts as outside.
                inside = row >= y && row < y + rh && col >= x * bpp && col < (x + rw) * bpp;
            }
            if (!inside && mem[i] != before[i])
                return "byte " + std::to_string(i) + " changed from " + std::to_string(before[i]) +
                       " to " + std::to_string(mem[i]);
        }
        return "";
    }
};

// Independent threshold reference: estimate e (0..254) scaled to 0..255 by
// rounding, then 0 at or below lo, 255 at or above hi, rounded half up linear
// between.
int refThreshold(int v, int hi, int lo) {
    // KEEP and CUT are decided before the low bit is cleared, so their result does not depend on
    // the thresholds. Note the parameter order: hi comes before lo, as in the engine calls.
    if (v == 255) return 255;
    if (v == 1) return 0;
    // Clearing the low bit makes an odd stray read as the estimate below it, so 3 becomes 2.
    const int e = v & 0xFE;
    // The result is e up to 126 and e + 1 from 128 on: 126 gives 126.496 and stays, 128 gives
    // 128.504 and becomes 129, 254 becomes 255.
    const int a = int(std::floor(e * 255.0 / 254.0 + 0.5));
    if (a <= lo) return 0;
    if (a >= hi) return 255;
    // Reached only with lo < a < hi, so the divisor is at least 2. For lo 20, hi 215 and a 118
    // this is 255 * 98 / 195 = 128.2, rounded to 128.
    return int(std::floor(255.0 * (a - lo) / (hi - lo) + 0.5));
}

// Index and value are equal, so pixel v of a result is the answer for mask byte v.
std::vector<uint8_t> allBytes() {
    std::vector<uint8_t> v(256);
    for (int i = 0; i < 256; ++i) v[i] = uint8_t(i);
    return v;
}

// ---- vxScaleAlpha ---------------------------------------------------------

TEST(ScaleAlpha, ThresholdRows) {
    // The rows list lower before upper, while vxScaleAlpha takes upper first; the call below swaps
    // them.
    struct Row {
        int lower, upper, in, out;
    };
    // The pass writes alpha 0 as byte 1 and alpha 1 as byte 0, which is why small results look
    // exchanged here. Other results use the full 0..255 range, so odd bytes such as 3 or 129 are
    // ordinary alpha values in the output and no longer strays.
    const Row rows[] = {
        {20, 215, 0, 1},                       // estimate 0 -> f 0, written as 1
        {20, 215, 20, 1},                      // at lowerT
        {20, 215, 22, 3},                      // 255 * 2 / 195 = 2.6
        {20, 215, 118, 128},                   // 255 * 98 / 195 = 128.2
        {20, 215, 212, 252},                   // a = 213: 255 * 193 / 195 = 252.4
        {20, 215, 214, 255},                   // a = 215, at upperT
        {20, 215, 254, 255}, {20, 215, 3, 1},  // odd stray read as 2
        {20, 215, 255, 255},                   // KEEP stays
        {20, 215, 1, 1},                       // CUT stays
        {21, 255, 22, 0},                      // f 1, written as 0
        {0, 255, 100, 100},                    // identity below 128
        {0, 255, 128, 129},                    // 128 * 255 / 254 = 128.5
        {0, 255, 2, 2},
    };
    for (const Row& r : rows) {
        // The pass works in place, so each row needs its own copy of the input byte.
        uint8_t b = uint8_t(r.in);
        ASSERT_EQ(vxScaleAlpha(&b, 1, 1, 1, r.upper, r.lower, 1), 1);
        EXPECT_EQ(int(b), r.out) << "lower " << r.lower << " upper " << r.upper << " in " << r.in;
    }
}

// After the caller's 0 <-> 1 swap the mask holds exactly the thresholded
// alpha, for every byte and every threshold pair.
TEST(ScaleAlpha, SwapRoundTripMatchesReferenceForAllThresholds) {
    // Every byte value, then a few more so that a row end that is not a
    // multiple of 16 is covered as well.
    std::vector<uint8_t> in = allBytes();
    // These 13 bytes make the row 269 long, sixteen blocks of 16 plus a tail of 13. The tail holds
    // KEEP, CUT, estimate 0 and odd strays, so the special cases are met there too.
    for (int v : {250, 251, 252, 253, 254, 255, 0, 1, 2, 3, 4, 5, 6}) in.push_back(uint8_t(v));
    const int n = int(in.size());
    // hi starts above lo because the pass refuses equal or reversed thresholds. That leaves 256 *
    // 255 / 2 = 32640 pairs.
    for (int lo = 0; lo < 256; ++lo)
        for (int hi = lo + 1; hi < 256; ++hi) {
            // Start from the untouched input for each pair; scaling an already scaled mask would
            // apply two mappings on top of each other.
            std::vector<uint8_t> m = in;
            ASSERT_EQ(vxScaleAlpha(m.data(), n, n, 1, hi, lo, 1), 1);
            for (int i = 0; i < n; ++i) {
                const int v = in[i];
                // Fixed bytes are compared before the swap, since a CUT byte 1 is left as 1 and
                // not rewritten as an alpha. The loop then goes on, so the reference is asked
                // about estimates and strays only.
                if (v == 255 || v == 1) {
                    ASSERT_EQ(m[i], v) << "fixed byte changed, lo " << lo << " hi " << hi;
                    continue;
                }
                // Undoes the exchange of 0 and 1: alpha 0 arrives as byte 1 and alpha 1 as byte 0,
                // and any other byte is the alpha itself.
                const int swapped = m[i] == 0 ? 1 : m[i] == 1 ? 0 : m[i];
                ASSERT_EQ(swapped, refThreshold(v, hi, lo))
                    << "byte " << v << " at " << i << " lo " << lo << " hi " << hi;
            }
        }
}

TEST(ScaleAlpha, RejectsWithoutWriting) {
    struct Row {
        const char* name;
        int stride, w, h, upper, lower, flag;
        bool nullMask;
    };
    // Each row breaks one thing in a call that is otherwise valid for an 8 x 2 mask with stride 8,
    // so a return value of 0 can be put down to that one argument.
    const Row rows[] = {
        {"flag 0", 8, 8, 2, 200, 20, 0, false},
        {"flag 2", 8, 8, 2, 200, 20, 2, false},
        {"upper == lower", 8, 8, 2, 90, 90, 1, false},
        {"upper < lower", 8, 8, 2, 20, 200, 1, false},
        {"null", 8, 8, 2, 200, 20, 1, true},
        {"zero width", 8, 0, 2, 200, 20, 1, false},
        {"negative height", 8, 8, -1, 200, 20, 1, false},
        {"short stride", 7, 8, 2, 200, 20, 1, false},
    };
    for (const Row& r : rows) {
        // The 16 bytes are exactly the 8 x 2 mask. With thresholds 20 and 200 an estimate of 100
        // would become 255 * 80 / 180 = 113, so a pass that scaled before it checked would show.
        std::vector<uint8_t> m(16, 100), before = m;
        EXPECT_EQ(vxScaleAlpha(r.nullMask ? nullptr : m.data(), r.stride, r.w, r.h, r.upper,
                               r.lower, r.flag),
                  0)
            << r.name;
        EXPECT_EQ(m, before) << r.name;
    }
}

// ---- vxShowImageAlpha -----------------------------------------------------

// Mode 5 shows the displayed alpha as opaque grey; the same thresholds as the
// outbound mask, plus the documented clamping and the step for upper <= lower.
TEST(ShowImageAlpha, MaskModeShowsThresholdedAlpha) {
    // upper and lower go to the engine as they are; refUpper and refLower are what the reference
    // gets, because it does no clamping of its own.
    struct Row {
        int upper, lower, refUpper, refLower;
    };
    const Row rows[] = {
        {215, 20, 215, 20},
        {255, 0, 255, 0},
        {128, 127, 128, 127},
        {400, -50, 255, 0},  // clamped to 0..255
    };
    const std::vector<uint8_t> mask = allBytes();
    for (const Row& r : rows) {
        // The start value has alpha byte 0x12, while an expected pixel is opaque, so a pixel the
        // call skips cannot pass by accident.
        std::vector<uint32_t> dst(256, 0x12345678u);
        // The stride 1024 is 256 pixels of 4 bytes. The mask view composes over nothing, so the
        // null background is accepted here, unlike in the keep and cut views.
        ASSERT_EQ(vxShowImageAlpha(reinterpret_cast<uint8_t*>(dst.data()), 1024, 256, 1,
                                   mask.data(), 256, r.upper, r.lower, VX_VIEW_MASK, nullptr),
                  1);
        for (int v = 0; v < 256; ++v) {
            const int g = refThreshold(v, r.refUpper, r.refLower);
            ASSERT_EQ(dst[v], vx::packARGB(255, g, g, g))
                << "byte " << v << " upper " << r.upper << " lower " << r.lower;
        }
    }
    // upper at or below lower: a hard step at lower.
    for (int lower : {0, 60, 200}) {
        // With lower 60, byte 60 is still black and byte 62 is already white. Byte 61 reads as 60
        // and is black. For lower 0 the upper threshold passed is -10, so a negative value is
        // covered as well.
        std::vector<uint32_t> dst(256, 0);
        ASSERT_EQ(vxShowImageAlpha(reinterpret_cast<uint8_t*>(dst.data()), 1024, 256, 1,
                                   mask.data(), 256, lower - 10, lower, VX_VIEW_MASK, nullptr),
                  1);
        for (int v = 0; v < 256; ++v) {
            const int e = v & 0xFE;
            const int a = int(std::floor(e * 255.0 / 254.0 + 0.5));
            const int g = v == 255 ? 255 : v == 1 ? 0 : (a <= lower ? 0 : 255);
            ASSERT_EQ(dst[v], vx::packARGB(255, g, g, g)) << "byte " << v << " lower " << lower;
        }
    }
}

TEST(ShowImageAlpha, KeepAndCutComposeOverBackground) {
    const unsigned char bg[3] = {10, 200, 30};  // R, G, B
    // The alpha byte 77 must have no influence: the expected results are opaque and weigh the
    // colours by the mask alone.
    const uint32_t pic = vx::packARGB(77, 240, 20, 130);
    struct Row {
        uint8_t mask;
        int alpha;  // displayed alpha 0..255 with thresholds 0 / 255
    };
    // Thresholds 0 and 255 leave the scaled estimate as it is, so 128 shows as 129. CUT and
    // estimate 0 must look alike here although their bytes differ.
    const Row rows[] = {{255, 255}, {1, 0}, {0, 0}, {254, 255}, {128, 129}, {64, 64}};
    for (int mode : {VX_VIEW_KEEP, VX_VIEW_CUT}) {
        for (const Row& r : rows) {
            uint32_t dst = pic;
            ASSERT_EQ(vxShowImageAlpha(reinterpret_cast<uint8_t*>(&dst), 4, 1, 1, &r.mask, 1, 255,
                                       0, mode, bg),
                      1);
            // The cut view weighs the picture with the complement, so what is fully visible in one
            // view is pure background in the other.
            const int t = mode == VX_VIEW_KEEP ? r.alpha : 255 - r.alpha;
            // For mask 128 in the keep view t is 129, and red becomes (240 * 129 + 10 * 126) / 255
            // = 126.4, rounded to 126.
            auto mix = [&](int c, int b) {
                return int(std::floor((c * t + b * (255 - t)) / 255.0 + 0.5));
            };
            EXPECT_EQ(dst, vx::packARGB(255, mix(240, 10), mix(20, 200), mix(130, 30)))
                << "mode " << mode << " mask " << int(r.mask);
        }
    }
}

TEST(ShowImageAlpha, TrimapModesTintHalfwayTowardsClassColour) {
    const uint32_t pic = vx::packARGB(0, 100, 50, 201);
    // Rounds halves up. The odd channel value 201 tells this from truncation: towards 0 it gives
    // 202 / 2 = 101, where plain halving would give 100.
    auto half = [](int c, int t) { return (c + t + 1) / 2; };
    struct Row {
        uint8_t mask;
        uint32_t expect;
    };
    // The tint follows the class of the byte and not its alpha: estimate 0 and the odd stray 3 are
    // blue like 126, although thresholds 215 and 20 would turn both into alpha 0.
    const Row rows[] = {
        {255, vx::packARGB(255, half(100, 0), half(50, 255), half(201, 0))},  // KEEP green
        {1, vx::packARGB(255, half(100, 255), half(50, 0), half(201, 0))},    // CUT red
        {126, vx::packARGB(255, half(100, 0), half(50, 0), half(201, 255))},  // COMPUTE blue
        {0, vx::packARGB(255, half(100, 0), half(50, 0), half(201, 255))},
        {3, vx::packARGB(255, half(100, 0), half(50, 0), half(201, 255))},
    };
    for (int mode : {1, 2, 6})
        for (const Row& r : rows) {
            uint32_t dst = pic;
            ASSERT_EQ(vxShowImageAlpha(reinterpret_cast<uint8_t*>(&dst), 4, 1, 1, &r.mask, 1, 215,
                                       20, mode, nullptr),
                      1);
            EXPECT_EQ(dst, r.expect) << "mode " << mode << " mask " << int(r.mask);
        }
}

TEST(ShowImageAlpha, OtherModesLeavePictureAsItIs) {
    const uint8_t mask[4] = {255, 1, 126, 0};
    // Three of the four alpha bytes are not 255, so a mode that merely made the picture opaque
    // would be noticed.
    const std::vector<uint32_t> pic = {0x01020304u, 0x05060708u, 0x11223344u, 0xFFEEDDCCu};
    // An unknown mode is no error: the call returns 1 and writes no change, also for negative and
    // large numbers.
    for (int mode : {0, 7, -3, 1000}) {
        std::vector<uint32_t> dst = pic;
        EXPECT_EQ(vxShowImageAlpha(reinterpret_cast<uint8_t*>(dst.data()), 16, 4, 1, mask, 4, 200,
                                   20, mode, nullptr),
                  1);
        EXPECT_EQ(dst, pic) << "mode " << mode;
    }
}

// ---- vxShowKeepBlend and vxDesaturation -----------------------------------

TEST(ShowKeepBlend, BlendsOnlyComputePixelsAndKeepsAlpha) {
    // The two alpha bytes differ, 90 and 10, so the expected 90 shows that the destination's alpha
    // is kept and not blended.
    const uint32_t d0 = vx::packARGB(90, 200, 0, 100), f0 = vx::packARGB(10, 0, 255, 101);
    struct Row {
        float ratio;
        uint32_t expect;  // on a COMPUTE pixel
    };
    // The weight runs from 0 to 256 and not to 255, so a ratio of 1 reproduces the second colour
    // exactly. At k = 128 the pairs 200/0, 0/255 and 100/101 give 100, 128 and 101.
    auto mid = [](int a, int b, int k) { return (a * (256 - k) + b * k + 128) >> 8; };
    // The last row requires NaN to act like ratio 0. NaN fails ordinary comparisons, so a clamp
    // built from them has to be written with that in mind.
    const Row rows[] = {
        {0.0f, d0},
        {1.0f, vx::packARGB(90, 0, 255, 101)},
        {0.5f, vx::packARGB(90, mid(200, 0, 128), mid(0, 255, 128), mid(100, 101, 128))},
        {2.0f, vx::packARGB(90, 0, 255, 101)},  // clamped to 1
        {-1.0f, d0},                            // clamped to 0
        {std::nanf(""), d0},
    };
    for (const Row& r : rows) {
        // In order: COMPUTE, KEEP, CUT, estimate 0. The last two tell apart a pass that tests for
        // byte 1 from one that treats any transparent pixel as fixed.
        const uint8_t mask[4] = {126, 255, 1, 0};
        uint32_t dst[4] = {d0, d0, d0, d0};
        const uint32_t fg[4] = {f0, f0, f0, f0};
        ASSERT_EQ(vxShowKeepBlend(reinterpret_cast<uint8_t*>(dst), 16, 4, 1,
                                  reinterpret_cast<const uint8_t*>(fg), 16, r.ratio, mask, 4),
                  1);
        EXPECT_EQ(dst[0], r.expect) << "ratio " << r.ratio;
        EXPECT_EQ(dst[1], d0) << "KEEP changed, ratio " << r.ratio;
        EXPECT_EQ(dst[2], d0) << "CUT changed, ratio " << r.ratio;
        EXPECT_EQ(dst[3], r.expect) << "estimate 0, ratio " << r.ratio;
    }
}

// The spread between the largest and smallest channel, 0 for grey. Mixing towards a grey shrinks
// it, which makes it a measure of remaining colour: (220, 40, 90) has 180.
int chroma(uint32_t p) {
    const int r = vx::chR(p), g = vx::chG(p), b = vx::chB(p);
    return std::max({r, g, b}) - std::min({r, g, b});
}

TEST(Desaturation, StrongestWhereAlphaIsLowOnlyOnComputePixels) {
    const uint32_t colour = vx::packARGB(200, 220, 40, 90);
    // Estimates from alpha 0 to 1, then KEEP and CUT.
    const uint8_t mask[8] = {0, 64, 128, 190, 254, 255, 1, 3};
    for (float level : {0.0f, 0.3f, 1.0f}) {
        uint32_t dst[8];
        std::fill(dst, dst + 8, colour);
        ASSERT_EQ(vxDesaturation(reinterpret_cast<uint8_t*>(dst), 32, 8, 1, mask, 8, level), 1);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(vx::chA(dst[i]), 200) << "alpha byte, i " << i;
        EXPECT_EQ(dst[4], colour) << "alpha 1 must stay in colour";
        EXPECT_EQ(dst[5], colour) << "KEEP changed";
        EXPECT_EQ(dst[6], colour) << "CUT changed";
        // At level 0 nothing changes, so the strict ordering below could not hold and is skipped.
        if (level == 0.0f) {
            for (int i = 0; i < 8; ++i) EXPECT_EQ(dst[i], colour) << "level 0, i " << i;
            continue;
        }
        // Compares neighbours, so the four steps link alpha 0 to the unchanged pixel 4. Strictly
        // less means that each higher estimate must keep visibly more colour.
        for (int i = 0; i < 4; ++i)
            EXPECT_LT(chroma(dst[i]), chroma(dst[i + 1])) << "level " << level << " i " << i;
    }
    // Full level at alpha 0: grey at the luma of the colour.
    uint32_t p = colour;
    const uint8_t zero = 0;
    ASSERT_EQ(vxDesaturation(reinterpret_cast<uint8_t*>(&p), 4, 1, 1, &zero, 1, 1.0f), 1);
    // The weights add up to 256, so a grey would keep its value. Here the sum is 16940 + 6000 +
    // 2610 + 128 = 25678, which gives 100.
    const int luma = (77 * 220 + 150 * 40 + 29 * 90 + 128) >> 8;
    EXPECT_EQ(p, vx::packARGB(200, luma, luma, luma));
}

// Wide rows go through the 16-byte paths and the shortcuts for uniform
// blocks; every pixel must still match the per-pixel formulas.
TEST(ViewPasses, WideRowsMatchPerPixelReference) {
    // Ten blocks of 16 and a tail of 13, so both block code and the remainder are compared.
    const int n = 173;
    std::mt19937 rng(77);
    std::vector<uint8_t> mask(n);
    for (int i = 0; i < n; ++i) {
        // The borders lie on multiples of 16 so that, counted from the row start, whole blocks are
        // uniform: two of KEEP, two of CUT, then estimates, one block alternating KEEP and CUT,
        // and one of 254. The remaining 45 bytes are random.
        if (i < 32)
            mask[i] = 255;  // uniform KEEP blocks
        else if (i < 64)
            mask[i] = 1;  // uniform CUT blocks
        else if (i < 96)
            mask[i] = uint8_t(rng() & 0xFE);  // estimates
        else if (i < 112)
            mask[i] = i % 2 ? 255 : 1;  // mixed fixed block
        else if (i < 128)
            mask[i] = 254;  // alpha 1 estimates
        else
            mask[i] = uint8_t(rng());  // anything, odd strays too
    }
    std::vector<uint32_t> pic(n), fg(n);
    for (int i = 0; i < n; ++i) {
        pic[i] = rng();
        fg[i] = rng();
    }
    // Rounds half up, the same rule as the reference threshold; the arguments are never negative
    // here.
    auto rnd = [](double x) { return int(std::floor(x + 0.5)); };
    auto isFixed = [](uint8_t v) { return v == 255 || v == 1; };
    auto bytes = [](std::vector<uint32_t>& v) { return reinterpret_cast<uint8_t*>(v.data()); };

    for (int mode : {VX_VIEW_KEEP, VX_VIEW_CUT, VX_VIEW_MASK}) {
        // The view replaces the picture in place, so each mode starts from a copy and pic stays
        // available for the expected values.
        std::vector<uint32_t> d = pic;
        ASSERT_EQ(vxShowImageAlpha(bytes(d), n * 4, n, 1, mask.data(), n, 215, 20, mode, kBg), 1);
        for (int i = 0; i < n; ++i) {
            // The mask view shows this value directly; the other two use it as the weight of the
            // picture.
            int t = refThreshold(mask[i], 215, 20);
            uint32_t want;
            if (mode == VX_VIEW_MASK) {
                want = vx::packARGB(255, t, t, t);
            } else {
                if (mode == VX_VIEW_CUT) t = 255 - t;
                auto mix = [&](int c, int b) { return rnd((c * t + b * (255 - t)) / 255.0); };
                want = vx::packARGB(255, mix(vx::chR(pic[i]), kBg[0]), mix(vx::chG(pic[i]), kBg[1]),
                                    mix(vx::chB(pic[i]), kBg[2]));
            }
            ASSERT_EQ(d[i], want) << "mode " << mode << " pixel " << i << " mask " << int(mask[i]);
        }
    }
    for (float level : {0.5f, 1.0f}) {
        std::vector<uint32_t> d = pic;
        ASSERT_EQ(vxDesaturation(bytes(d), n * 4, n, 1, mask.data(), n, level), 1);
        for (int i = 0; i < n; ++i) {
            const uint32_t p = pic[i];
            const int e = mask[i] & 0xFE;
            // The strength falls linearly with the estimate: at level 0.5, estimate 126 gives 0.5
            // * 255 * 128 / 254 = 64. The test for fixed bytes is needed for CUT, whose byte 1
            // would otherwise read as estimate 0 and get the full strength.
            const int k = isFixed(mask[i]) ? 0 : rnd(level * 255.0 * (254 - e) / 254.0);
            const int luma = (77 * vx::chR(p) + 150 * vx::chG(p) + 29 * vx::chB(p) + 128) >> 8;
            auto mix = [&](int c) { return rnd((luma * k + c * (255 - k)) / 255.0); };
            ASSERT_EQ(d[i],
                      vx::packARGB(vx::chA(p), mix(vx::chR(p)), mix(vx::chG(p)), mix(vx::chB(p))))
                << "level " << level << " pixel " << i << " mask " << int(mask[i]);
        }
    }
    {
        std::vector<uint32_t> d = pic;
        ASSERT_EQ(vxShowKeepBlend(bytes(d), n * 4, n, 1, bytes(fg), n * 4, 0.3f, mask.data(), n),
                  1);
        // 0.3 * 256 = 76.8 is rounded to 77; truncation to 76 would differ in many pixels.
        const int k = rnd(0.3 * 256);
        for (int i = 0; i < n; ++i) {
            const uint32_t p = pic[i], q = fg[i];
            // Weight 0 turns the mix into (a * 256 + 128) >> 8, which is a again, so one formula
            // serves fixed and COMPUTE pixels.
            const int kk = isFixed(mask[i]) ? 0 : k;
            auto mix = [&](int a, int b) { return (a * (256 - kk) + b * kk + 128) >> 8; };
            ASSERT_EQ(d[i], vx::packARGB(vx::chA(p), mix(vx::chR(p), vx::chR(q)),
                                         mix(vx::chG(p), vx::chG(q)), mix(vx::chB(p), vx::chB(q))))
                << "keep blend pixel " << i << " mask " << int(mask[i]);
        }
    }
}

// ---- properties shared by every pass --------------------------------------

// One pass over a (w x h) rectangle: dst is 32-bit (may be unused), mask and
// fg as given.
struct Pass {
    const char* name;
    // Tells the tests which buffer to expect changes in; the other one must stay identical.
    bool writesPixels;  // else writes the mask
    // One signature for passes with different parameters, so that a test can loop over them. A
    // pass ignores the arguments it has no use for.
    std::function<int(uint8_t* dst, int ds, uint8_t* mask, int ms, const uint8_t* fg, int fs, int w,
                      int h)>
        run;
};

std::vector<Pass> passes() {
    // The inner lambda captures mode by value because it outlives this call: it is stored in the
    // returned Pass, when the parameter no longer exists.
    auto show = [](int mode) {
        return [mode](uint8_t* d, int ds, uint8_t* m, int ms, const uint8_t*, int, int w, int h) {
            return vxShowImageAlpha(d, ds, w, h, m, ms, 215, 20, mode, kBg);
        };
    };
    return {
        {"trimap view", true, show(1)},
        {"keep view", true, show(3)},
        {"cut view", true, show(4)},
        {"mask view", true, show(5)},
        {"keep blend", true,
         [](uint8_t* d, int ds, uint8_t* m, int ms, const uint8_t* f, int fs, int w, int h) {
             return vxShowKeepBlend(d, ds, w, h, f, fs, 0.7f, m, ms);
         }},
        {"desaturation", true,
         [](uint8_t* d, int ds, uint8_t* m, int ms, const uint8_t*, int, int w, int h) {
             return vxDesaturation(d, ds, w, h, m, ms, 0.8f);
         }},
        {"scale alpha", false,
         [](uint8_t*, int, uint8_t* m, int ms, const uint8_t*, int, int w, int h) {
             return vxScaleAlpha(m, ms, w, h, 215, 20, 1);
         }},
    };
}

// Random mask bytes biased towards KEEP and CUT, as real masks are.
void randomMask(Guarded& m, uint32_t seed) {
    // Fills the pixels first and then remaps them in place; the padding keeps its sentinel.
    m.randomize(seed);
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x) {
            uint8_t& v = *m.at(x, y);
            // About 31 percent each become KEEP and CUT. The values from 160 up stay, odd strays
            // included, so estimates below 160 do not occur in these masks.
            v = v < 80 ? 255 : v < 160 ? 1 : v;
        }
}

TEST(ViewPasses, TouchOnlyTheirRectangle) {
    // The passes get the 9 x 5 rectangle at (3, 2) of 16 x 9 buffers.
    const int rx = 3, ry = 2, rw = 9, rh = 5;
    // The rectangle leaves at least two rows and three columns free on each side, so an overrun in
    // any direction hits pixels that are compared.
    for (const Pass& p : passes()) {
        Guarded dst(16, 9, 4), mask(16, 9, 1), fg(16, 9, 4);
        dst.randomize(1);
        randomMask(mask, 2);
        fg.randomize(3);
        // Copies are taken after the random fill, since they are what the buffers must still hold
        // outside the rectangle.
        const std::vector<uint8_t> dst0 = dst.mem, mask0 = mask.mem, fg0 = fg.mem;
        // The pointers address the rectangle's first pixel while the strides are those of the
        // whole buffers, which is how a caller hands over part of a picture.
        ASSERT_EQ(p.run(dst.at(rx, ry), dst.stride, mask.at(rx, ry), mask.stride, fg.at(rx, ry),
                        fg.stride, rw, rh),
                  1)
            << p.name;
        EXPECT_EQ(dst.changedOutside(dst0, rx, ry, rw, rh), "") << p.name;
        EXPECT_EQ(mask.changedOutside(mask0, rx, ry, rw, rh), "") << p.name;
        EXPECT_EQ(fg.mem, fg0) << p.name << " wrote into the foreground";
        // Beyond the bytes around the rectangle, the buffer that the pass does not own must be
        // unchanged inside it as well.
        if (p.writesPixels) {
            EXPECT_EQ(mask.mem, mask0) << p.name << " wrote into the mask";
        } else {
            EXPECT_EQ(dst.mem, dst0) << p.name << " wrote into the picture";
        }
        // Inside, the row padding is outside the rectangle too, and KEEP and
        // CUT bytes keep their values.
        for (int y = ry; y < ry + rh; ++y)
            for (int x = rx; x < rx + rw; ++x) {
                // The pointer difference turns the pixel position into an offset that is valid in
                // the copy, guard and padding included.
                const uint8_t before = mask0[size_t(mask.at(x, y) - mask.mem.data())];
                if (before == 255 || before == 1) {
                    EXPECT_EQ(*mask.at(x, y), before) << p.name << " at " << x << "," << y;
                }
            }
    }
}

TEST(ViewPasses, SameBytesForAnyThreadCount) {
    // Tall enough for several parallel chunks.
    const int w = 257, h = 1100;
    // These stay as the common input; each run works on copies, so both thread counts start from
    // the same bytes.
    Guarded dst0(w, h, 4), mask0(w, h, 1), fg(w, h, 4);
    dst0.randomize(11);
    randomMask(mask0, 12);
    fg.randomize(13);
    for (const Pass& p : passes()) {
        std::vector<uint8_t> results[2];
        int slot = 0;
        for (int threads : {1, 4}) {
            vxSetThreadCount(threads);
            Guarded dst = dst0, mask = mask0;
            ASSERT_EQ(p.run(dst.at(0, 0), dst.stride, mask.at(0, 0), mask.stride, fg.at(0, 0),
                            fg.stride, w, h),
                      1)
                << p.name;
            // Keeps the whole buffer with padding and guards, so a stray write that depends on the
            // thread count also counts as a difference.
            results[slot] = p.writesPixels ? dst.mem : mask.mem;
            ++slot;
        }
        // The thread count is engine-wide, so the explicit value is dropped here before the next
        // pass or test runs.
        vxSetThreadCount(0);
        EXPECT_TRUE(results[0] == results[1]) << p.name << ": 1 and 4 threads differ";
        // Two runs that both changed nothing would agree too; this makes sure that there was a
        // result to compare.
        EXPECT_FALSE(results[0] == (p.writesPixels ? dst0.mem : mask0.mem))
            << p.name << " did nothing";
    }
}

TEST(ViewPasses, BadArgumentsWriteNothing) {
    struct Row {
        const char* name;
        bool nullDst, nullMask, nullFg;
        int w, h, dstStride, maskStride, fgStride;
    };
    // The valid call is 4 x 2 with strides 16, 4 and 16. Each row departs from it in one argument:
    // a stride of 15 is one byte short of four pixels, 12 a whole pixel.
    const Row rows[] = {
        {"null dst", true, false, false, 4, 2, 16, 4, 16},
        {"null mask", false, true, false, 4, 2, 16, 4, 16},
        {"null fg", false, false, true, 4, 2, 16, 4, 16},
        {"zero width", false, false, false, 0, 2, 16, 4, 16},
        {"negative height", false, false, false, 4, -2, 16, 4, 16},
        {"short dst stride", false, false, false, 4, 2, 15, 4, 16},
        {"short mask stride", false, false, false, 4, 2, 16, 3, 16},
        {"short fg stride", false, false, false, 4, 2, 16, 4, 12},
    };
    for (const Pass& p : passes()) {
        for (const Row& r : rows) {
            // The buffers hold twice what 4 x 2 pixels need.
            std::vector<uint8_t> dst(64, 7), mask(16, 126), fg(64, 9);
            const auto dst0 = dst, mask0 = mask;
            const bool usesFg = std::string(p.name) == "keep blend";
            const bool usesDst = p.writesPixels;
            // A defect in an argument that the pass ignores is no error for it, and it would
            // rightly return 1. Such rows are skipped, here for the foreground and below for the
            // picture.
            if ((r.nullFg || r.fgStride != 16) && !usesFg) continue;
            if ((r.nullDst || r.dstStride != 16) && !usesDst) continue;
            EXPECT_EQ(p.run(r.nullDst ? nullptr : dst.data(), r.dstStride,
                            r.nullMask ? nullptr : mask.data(), r.maskStride,
                            r.nullFg ? nullptr : fg.data(), r.fgStride, r.w, r.h),
                      0)
                << p.name << ": " << r.name;
            EXPECT_TRUE(dst == dst0 && mask == mask0) << p.name << ": " << r.name;
        }
    }
    // The compositions over a background need one.
    std::vector<uint8_t> dst(16, 7), mask(4, 255);
    // Everything but the missing background is valid, so the refusal must come from that.
    for (int mode : {VX_VIEW_KEEP, VX_VIEW_CUT})
        EXPECT_EQ(vxShowImageAlpha(dst.data(), 16, 4, 1, mask.data(), 4, 200, 20, mode, nullptr),
                  0);
    EXPECT_EQ(dst, std::vector<uint8_t>(16, 7));
}

// ---- vxMaskBBox -----------------------------------------------------------

TEST(MaskBBox, BoxOfNonTransparentPixels) {
    // box is x, y, width, height and not two corners; ret is 0 when no pixel counts.
    struct Row {
        const char* name;
        std::vector<std::string> rows;
        int box[4];
        int ret;
    };
    // A CUT pixel and an estimate of 0 are both transparent, so the first row has no box. In the
    // third, the estimates at (1, 0) and (4, 2) span columns 1 to 4 and rows 0 to 2, hence {1, 0,
    // 4, 3}.
    const Row rows[] = {
        {"all CUT and zero", {"CC00C", "C0C0C", "0CCC0"}, {0, 0, 0, 0}, 0},
        {"one KEEP", {"CCCCC", "CCCKC", "CCCCC"}, {3, 1, 1, 1}, 1},
        {"estimates count", {"C1CCC", "CCCCC", "CCCC9"}, {1, 0, 4, 3}, 1},
        {"corners", {"KCCCC", "CCCCC", "CCCCK"}, {0, 0, 5, 3}, 1},
        {"everything", {"KKKKK", "KKKKK", "KKKKK"}, {0, 0, 5, 3}, 1},
    };
    for (const Row& r : rows) {
        const vxtest::TextTrimap m = vxtest::TextTrimap::parse(r.rows);
        // Starting from -1 shows that all four numbers are written, also when the box is empty.
        int out[4] = {-1, -1, -1, -1};
        EXPECT_EQ(vxMaskBBox(m.m.data(), m.stride, m.w, m.h, out), r.ret) << r.name;
        EXPECT_EQ(std::vector<int>(out, out + 4), std::vector<int>(r.box, r.box + 4)) << r.name;
    }
}

// Wide rows are scanned eight bytes at a time: a lone pixel at any column,
// with padding bytes past the width that must be ignored.
TEST(MaskBBox, LonePixelAtEveryColumnOfAWideRow) {
    // 37 columns are four groups of eight and a rest of five; 11 padding bytes follow.
    const int w = 37, h = 3, stride = 48;
    for (int x = 0; x < w; ++x) {
        std::vector<uint8_t> m(size_t(stride) * h, 1);
        // The padding holds KEEP, the value that would widen the box at once if the scan read past
        // the width.
        for (int y = 0; y < h; ++y)
            for (int i = w; i < stride; ++i) m[size_t(y) * stride + i] = 255;  // padding
        // 2 is the smallest estimate above 0 and differs from the surrounding CUT bytes in two low
        // bits only, which is a hard case for a test on several bytes at once.
        m[size_t(1) * stride + x] = 2;
        int out[4];
        ASSERT_EQ(vxMaskBBox(m.data(), stride, w, h, out), 1) << x;
        EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{x, 1, 1, 1})) << x;
    }
}

TEST(MaskBBox, SameBoxForAnyThreadCountAndBadArguments) {
    const int w = 300, h = 900;
    std::vector<uint8_t> m(size_t(w) * h, 1);
    // The two pixels sit at (17, 250) and (260, 801). The box is 260 - 17 + 1 = 244 wide and 801 -
    // 250 + 1 = 552 high, and rows far apart must be combined to get it.
    m[size_t(250) * w + 17] = 255;
    m[size_t(801) * w + 260] = 40;
    for (int threads : {1, 4}) {
        vxSetThreadCount(threads);
        int out[4];
        EXPECT_EQ(vxMaskBBox(m.data(), w, w, h, out), 1);
        EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{17, 250, 244, 552}))
            << threads << " threads";
    }
    vxSetThreadCount(0);
    // Nonzero start values show that a refused call still clears the box, so a caller who
    // overlooks the return value reads an empty one.
    int out[4] = {5, 5, 5, 5};
    EXPECT_EQ(vxMaskBBox(nullptr, w, w, h, out), 0);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{0, 0, 0, 0}));
    // Then a stride shorter than the width, a zero width and a null result pointer: each returns
    // 0.
    EXPECT_EQ(vxMaskBBox(m.data(), w - 1, w, h, out), 0);
    EXPECT_EQ(vxMaskBBox(m.data(), w, 0, h, out), 0);
    EXPECT_EQ(vxMaskBBox(m.data(), w, w, h, nullptr), 0);
}

}  // namespace
