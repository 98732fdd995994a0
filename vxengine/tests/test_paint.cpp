// Painting the trimap: the round brush against an independent capsule
// reference, far-outside and degenerate strokes, the flood fill on small
// trimap fixtures and on large buffers, and the two colour brushes with their
// record checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common.h"
#include "trimap_text.h"
#include "vxengine.h"

namespace {

// Trimap fixtures (trimap_text.h), each row padded by 3 bytes of 77 that no
// call may write.
constexpr int kPad = 3;
// None of the bytes that the calls paint (255 for KEEP, 1 for CUT, 126 for COMPUTE) equals 77, so
// a stray write past a row's end shows up whatever the code.
constexpr uint8_t kPadByte = 77;

vxtest::TextTrimap padded(const std::vector<std::string>& rows) {
    return vxtest::TextTrimap::parse(rows, kPad, kPadByte);
}

// ---- brush reference ------------------------------------------------------

// Pixel centre (px, py) within radius + 0.5 of the segment, computed directly.
bool inCapsule(double px, double py, double ax, double ay, double bx, double by, int radius) {
    // Doubles hold the full int range of differences: INT_MAX - INT_MIN would overflow an int. A
    // dab has l2 == 0, and t is then 0 so that the division is skipped and the distance is taken
    // to the start point.
    const double dx = bx - ax, dy = by - ay, l2 = dx * dx + dy * dy;
    double t = l2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / l2 : 0.0;
    // Clamping t to the segment is what gives the stroke round ends: a pixel beyond an endpoint is
    // measured to that endpoint and not to the endless line.
    t = std::clamp(t, 0.0, 1.0);
    const double ex = ax + t * dx - px, ey = ay + t * dy - py;
    // A negative radius counts as 0, which still reaches half a pixel and so paints a line one
    // pixel wide.
    const double reach = std::max(radius, 0) + 0.5;
    // Squared distances avoid the root. For a dab of radius 1 the limit is 1.5 * 1.5 = 2.25, so
    // the offset (1, 1) with 2 is inside and (2, 0) with 4 is outside. The small slack keeps a
    // centre lying exactly on the edge inside despite rounding.
    return ex * ex + ey * ey <= reach * reach + 1e-6;
}

// Endpoints may lie anywhere in the int range, also outside the buffer, and the radius may be
// negative. The name is only used to label a failure.
struct Stroke {
    const char* name;
    int x0, y0, x1, y1, radius;
};

// Draws a stroke with KEEP over a CUT buffer (padded, padding 77) and
// returns "" when exactly the reference pixels were painted.
std::string checkStroke(const Stroke& s, int w, int h) {
    vxtest::TextTrimap t = padded(std::vector<std::string>(size_t(h), std::string(size_t(w), 'C')));
    // The two codes have to be equal, since a call with differing codes paints nothing (see
    // ClassCodesAndBadArguments).
    const int ret = vxDrawLine8u(t.data(), t.stride, w, h, s.x0, s.y0, s.x1, s.y1, s.radius,
                                 VX_TM_KEEP, VX_TM_KEEP);
    std::string diff;
    bool any = false, bad = false;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool want = inCapsule(x, y, s.x0, s.y0, s.x1, s.y1, s.radius);
            const uint8_t v = t.at(x, y);
            any |= want;
            // The pixel has to hold exactly 255 or the untouched 1. Any other byte is marked too,
            // as missing where paint was expected and as extra elsewhere.
            const bool ok = v == (want ? 255 : 1);
            bad |= !ok;
            diff += ok ? (want ? 'K' : '.') : (want ? 'm' : 'x');  // m missing, x extra
        }
        diff += '\n';
    }
    if (!t.paddingIs(kPadByte)) return "row padding written";
    // The expected return value comes from the reference: 1 when at least one pixel of the buffer
    // lies in the capsule, 0 when the stroke misses the buffer.
    if (ret != (any ? 1 : 0)) return "returned " + std::to_string(ret);
    // The faults are reported in a fixed order, padding first, then the return value, then the
    // pixel map, so an empty string means that none of the three was found.
    return bad ? "wrong pixels (m missing, x extra):\n" + diff : "";
}

// Checks dabs twice: pixel by pixel against inCapsule, and by plain counts that would also expose
// a mistake in the reference itself.
TEST(DrawLine, SingleDabsAreDiscsOfRadiusPlusHalf) {
    struct Row {
        int radius, pixels;
    };
    // Pixel counts of discs x^2 + y^2 <= (r + 0.5)^2.
    const Row rows[] = {{0, 1}, {1, 9}, {2, 21}, {3, 37}, {5, 97}, {10, 349}};
    // For radius 2 the limit is 6.25. Of the 5 x 5 offsets only the four corners (2 * 2 + 2 * 2 =
    // 8) fall out, which leaves 21.
    for (const Row& r : rows) {
        // The centre of a 41 x 41 buffer is 20 pixels from the borders, so even the disc of radius
        // 10 is complete and its count is not cut short.
        const Stroke s{"dab", 20, 20, 20, 20, r.radius};
        EXPECT_EQ(checkStroke(s, 41, 41), "") << "radius " << r.radius;
        // checkStroke keeps its buffer to itself, so the dab is drawn again here for counting.
        // Padding bytes cannot disturb the count, as they are 77 and not 255.
        vxtest::TextTrimap t = padded(std::vector<std::string>(41, std::string(41, 'C')));
        vxDrawLine8u(t.data(), t.stride, 41, 41, 20, 20, 20, 20, r.radius, VX_TM_KEEP, VX_TM_KEEP);
        EXPECT_EQ(std::count(t.m.begin(), t.m.end(), 255), r.pixels) << "radius " << r.radius;
    }
}

TEST(DrawLine, SegmentsMatchTheCapsule) {
    // The strokes cover both directions, thin and wide brushes, and the clipping at the borders.
    // Two of them bracket the reach above the top row: at y = -4 radius 4 reaches 4.5 and touches
    // row 0, while at y = -6 radius 5 reaches 5.5 and stays half a pixel short of it.
    const Stroke strokes[] = {
        {"horizontal thin", 5, 10, 30, 10, 0},
        {"horizontal", 5, 10, 30, 10, 2},
        {"vertical", 10, 3, 10, 25, 1},
        {"diagonal thin", 2, 2, 35, 27, 0},
        {"diagonal", 2, 2, 35, 27, 1},
        {"diagonal wide", 35, 27, 2, 2, 3},
        {"steep", 12, 0, 15, 29, 0},
        {"steep wide", 15, 29, 12, 0, 2},
        {"shallow", 0, 12, 39, 17, 1},
        {"partly outside", -5, -7, 20, 12, 2},
        {"corner dab", 0, 0, 0, 0, 0},
        {"far corner dab", 39, 29, 39, 29, 3},
        {"into the corner", -10, -10, 0, 0, 0},
        {"along the top edge", -3, 0, 50, 0, 1},
        {"outside, brush reaches in", -4, -4, 50, -4, 4},
        {"outside, brush misses", -6, -6, 50, -6, 5},
        {"negative radius reads as 0", 3, 3, 9, 7, -5},
    };
    for (const Stroke& s : strokes) EXPECT_EQ(checkStroke(s, 40, 30), "") << s.name;
}

TEST(DrawLine, FarOutsideCoordinatesAreClipped) {
    // Extreme endpoints and radii, where sums or differences in 32 bits would wrap. The dab at
    // (INT_MIN, INT_MIN) is about 3.04e9 from pixel (0, 0), more than the reach of 2147483647.5,
    // so it paints nothing. From (-1000, -1000) the same radius covers the whole buffer.
    const Stroke strokes[] = {
        {"diagonal through", INT_MIN, INT_MIN, INT_MAX, INT_MAX, 1},
        {"horizontal through", INT_MIN, 5, INT_MAX, 5, 0},
        {"vertical through", 7, INT_MAX, 7, INT_MIN, 2},
        {"far above", INT_MIN, INT_MIN, INT_MAX, INT_MIN, 3},
        {"far away, huge radius, out of reach", INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MAX},
        {"near, huge radius", -1000, -1000, -1000, -1000, INT_MAX},
        {"huge radius dab inside", 3, 3, 3, 3, INT_MAX},
    };
    for (const Stroke& s : strokes) EXPECT_EQ(checkStroke(s, 24, 16), "") << s.name;
}

TEST(DrawLine, ClassCodesAndBadArguments) {
    // expectByte is the byte expected at pixel (3, 1), which lies on the stroke. The start byte 40
    // is not one of the painted class bytes, so an unpainted pixel can be told from a painted one.
    struct Row {
        const char* name;
        int code, code2;
        int expectRet;
        uint8_t expectByte;
    };
    const Row rows[] = {
        {"KEEP", VX_TM_KEEP, VX_TM_KEEP, 1, 255},
        {"CUT", VX_TM_CUT, VX_TM_CUT, 1, 1},
        {"COMPUTE", VX_TM_COMPUTE, VX_TM_COMPUTE, 1, 126},
        {"dual-colour code paints nothing", VX_TM_DUAL, VX_TM_DUAL, 0, 40},
        {"unknown code", 9, 9, 0, 40},
        {"negative code", -1, -1, 0, 40},
        {"second code differs", VX_TM_KEEP, VX_TM_CUT, 0, 40},
    };
    for (const Row& r : rows) {
        std::vector<uint8_t> m(8 * 4, 40);
        // Radius 0 from (1, 1) to (5, 1) covers exactly the five pixels x = 1 to 5 of row 1.
        EXPECT_EQ(vxDrawLine8u(m.data(), 8, 8, 4, 1, 1, 5, 1, 0, r.code, r.code2), r.expectRet)
            << r.name;
        EXPECT_EQ(m[8 + 3], r.expectByte) << r.name;
        // A painting call leaves 32 - 5 = 27 bytes at 40, which also rules out paint beside the
        // line. A refused code leaves all 32.
        EXPECT_EQ(std::count(m.begin(), m.end(), 40), r.expectRet ? 32 - 5 : 32) << r.name;
    }
    // Bad arguments give 0, the same value as a stroke that paints nothing, and leave the buffer
    // alone: a null buffer, a stride of 7 for a width of 8, a zero width and a negative height.
    std::vector<uint8_t> m(32, 40);
    EXPECT_EQ(vxDrawLine8u(nullptr, 8, 8, 4, 0, 0, 5, 1, 2, 1, 1), 0);
    EXPECT_EQ(vxDrawLine8u(m.data(), 7, 8, 4, 0, 0, 5, 1, 2, 1, 1), 0);
    EXPECT_EQ(vxDrawLine8u(m.data(), 8, 0, 4, 0, 0, 5, 1, 2, 1, 1), 0);
    EXPECT_EQ(vxDrawLine8u(m.data(), 8, 8, -4, 0, 0, 5, 1, 2, 1, 1), 0);
    EXPECT_EQ(m, std::vector<uint8_t>(32, 40));
}

TEST(DrawLine, SameBytesForAnyThreadCount) {
    // A brush wide enough to span several parallel chunks of rows.
    const int w = 257, h = 1100;
    std::vector<uint8_t> out[2];
    int slot = 0;
    for (int threads : {1, 4}) {
        vxSetThreadCount(threads);
        std::vector<uint8_t> m(size_t(w) * h, 1);
        // Both ends lie outside the 257 columns, so the clipping at the left and right borders is
        // part of the comparison too.
        ASSERT_EQ(vxDrawLine8u(m.data(), w, w, h, -30, 40, 290, 1000, 180, VX_TM_KEEP, VX_TM_KEEP),
                  1);
        out[slot++] = m;
    }
    // The setting is not tied to a buffer or a call, so it is put back to 0 here and the 4 threads
    // do not carry over into later tests.
    vxSetThreadCount(0);
    EXPECT_TRUE(out[0] == out[1]);
    // And the wide brush is the capsule as well.
    for (int y = 0; y < h; y += 7)
        for (int x = 0; x < w; x += 3)
            ASSERT_EQ(out[0][size_t(y) * w + x] == 255, inCapsule(x, y, -30, 40, 290, 1000, 180))
                << x << "," << y;
}

// ---- vxFloodFillAlpha -----------------------------------------------------

TEST(FloodFill, FixturesAndChangedBox) {
    // x and y are the seed, upper and lower the limits that sort estimates into high, mid and low,
    // and box is the expected x, y, width and height of the changed area.
    struct Row {
        const char* name;
        std::vector<std::string> before;
        int x, y, upper, lower, code;
        std::vector<std::string> after;
        int box[4];
    };
    // The seed's class decides what is filled. With limits 200 and 50 the digits 8 and 9 are high,
    // 0 and 1 low, 2 to 5 mid. KEEP and high estimates are separate classes: in the first fixture
    // the 9 inside the K ring stays. The box covers changed bytes only: in the "mid estimates to
    // COMPUTE" fixture the ? in row 2 already has the fill value, so the box ends after row 1 with
    // a height of 2.
    const Row rows[] = {
        {"KEEP island to CUT, 4-connected only",
         {"CCCCCC", "CKKKCC", "CK9KCC", "CKKCKK", "CCCCKK"},
         1,
         1,
         200,
         50,
         VX_TM_CUT,
         {"CCCCCC", "CCCCCC", "CC9CCC", "CCCCKK", "CCCCKK"},
         {1, 1, 3, 3}},
        {"high estimates to KEEP",
         {"C899C", "C9?8C", "CC8CC", "8CCC9"},
         1,
         0,
         200,
         50,
         VX_TM_KEEP,
         {"CKKKC", "CK?KC", "CC8CC", "8CCC9"},
         {1, 0, 3, 2}},
        {"low estimates to CUT, mid ones stop it",
         {"01K", "12K", "0?1"},
         0,
         0,
         200,
         50,
         VX_TM_CUT,
         {"CCK", "C2K", "C?1"},
         {0, 0, 2, 3}},
        {"at lower is low (a = 56)",
         {"223", "2K2"},
         0,
         0,
         225,
         56,
         VX_TM_CUT,
         {"CC3", "CK2"},
         {0, 0, 2, 2}},
        {"at upper is high (estimate 226 shows as 227)",
         {"887", "78K"},
         0,
         0,
         227,
         56,
         VX_TM_KEEP,
         {"KK7", "7KK"},
         {0, 0, 2, 2}},
        {"mid estimates to COMPUTE: the fill value is in the class",
         {"?3?K", "4?5K", "K?CK"},
         0,
         0,
         200,
         50,
         VX_TM_COMPUTE,
         {"???K", "???K", "K?CK"},
         {0, 0, 3, 2}},
        {"CUT to COMPUTE",
         {"CCK", "KCC", "CKC"},
         2,
         1,
         200,
         50,
         VX_TM_COMPUTE,
         {"??K", "K??", "CK?"},
         {0, 0, 3, 3}},
        {"KEEP over KEEP changes nothing",
         {"KKC", "KCC"},
         0,
         0,
         200,
         50,
         VX_TM_KEEP,
         {"KKC", "KCC"},
         {0, 0, 0, 0}},
        {"COMPUTE over COMPUTE bytes changes nothing",
         {"??C", "?CC"},
         0,
         1,
         200,
         50,
         VX_TM_COMPUTE,
         {"??C", "?CC"},
         {0, 0, 0, 0}},
        {"dual-colour code paints nothing",
         {"KKC", "KCC"},
         0,
         0,
         200,
         50,
         VX_TM_DUAL,
         {"KKC", "KCC"},
         {0, 0, 0, 0}},
        {"seed left of the buffer",
         {"KKC", "KCC"},
         -1,
         0,
         200,
         50,
         VX_TM_CUT,
         {"KKC", "KCC"},
         {0, 0, 0, 0}},
        {"seed below the buffer",
         {"KKC", "KCC"},
         0,
         2,
         200,
         50,
         VX_TM_CUT,
         {"KKC", "KCC"},
         {0, 0, 0, 0}},
        {"seed far outside",
         {"KKC", "KCC"},
         INT_MAX,
         INT_MIN,
         200,
         50,
         VX_TM_CUT,
         {"KKC", "KCC"},
         {0, 0, 0, 0}},
    };
    for (const Row& r : rows) {
        vxtest::TextTrimap t = padded(r.before);
        // Preset to -1, so a fixture that expects the box {0, 0, 0, 0} passes only if the call
        // writes the zeros itself.
        int out[4] = {-1, -1, -1, -1};
        const int ret = vxFloodFillAlpha(t.data(), t.stride, t.w, t.h, r.x, r.y, r.upper, r.lower,
                                         r.code, 0, out);
        EXPECT_EQ(t.render(), vxtest::joinTrimapText(r.after)) << r.name;
        EXPECT_EQ(std::vector<int>(out, out + 4), std::vector<int>(r.box, r.box + 4)) << r.name;
        // The call returns 1 exactly when something changed, which is when the expected box has a
        // width above 0.
        EXPECT_EQ(ret, r.box[2] > 0 ? 1 : 0) << r.name;
        EXPECT_TRUE(t.paddingIs(kPadByte)) << r.name;
    }
}

// The fill stays inside w x h although the padding and the bytes around the
// rectangle hold the same class as the filled region.
TEST(FloodFill, NeverLeaksPastTheRectangle) {
    // A 12 x 8 window inside a 20 x 14 buffer. With the buffer's stride of 20, the 8 bytes between
    // one window row and the next belong to the surroundings.
    const int W = 20, H = 14, rx = 4, ry = 3, rw = 12, rh = 8;
    std::vector<uint8_t> m(size_t(W) * H, 140);  // mid estimates everywhere
    int out[4];
    ASSERT_EQ(
        vxFloodFillAlpha(m.data() + ry * W + rx, W, rw, rh, 5, 5, 200, 50, VX_TM_KEEP, 0, out), 1);
    // The box is relative to the pointer passed in, so it starts at (0, 0) and not at the window's
    // place (4, 3) in the buffer.
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{0, 0, rw, rh}));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool inside = x >= rx && x < rx + rw && y >= ry && y < ry + rh;
            ASSERT_EQ(m[size_t(y) * W + x], inside ? 255 : 140) << x << "," << y;
        }
}

// Large regions: no recursion, no stack overflow, every pixel reached.
TEST(FloodFill, LargeOneRegionBuffer) {
    const int w = 4000, h = 4000;
    std::vector<uint8_t> m(size_t(w) * h, 126);
    int out[4];
    // The byte 126 lies between the limits 50 and 200, so the whole buffer is a single mid region.
    // The seed is inside it, and the fill has to spread in all four directions to reach the 16
    // million pixels.
    ASSERT_EQ(vxFloodFillAlpha(m.data(), w, w, h, 1234, 3210, 200, 50, VX_TM_KEEP, 0, out), 1);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{0, 0, w, h}));
    EXPECT_EQ(size_t(std::count(m.begin(), m.end(), 255)), m.size());
}

// The byte alone cannot tell whether a pixel was already visited here, because 126 is both the
// fill value and a member of the mid class.
TEST(FloodFill, LargeRegionWhoseFillValueIsInItsClass) {
    // Mid estimates, half of them already the COMPUTE byte: the fill must
    // end and rewrite just the others.
    const int w = 2000, h = 2000;
    std::vector<uint8_t> m(size_t(w) * h);
    // Runs of three bytes, 100, 100, 100, 126, 126, 126 and so on.
    for (size_t i = 0; i < m.size(); ++i) m[i] = (i / 3) % 2 ? 126 : 100;
    // The seed already holds the fill value. A fill that stopped as soon as the seed's byte equals
    // the target would return 0, but the region has other bytes to change. The last pixel is
    // preset as well, and the box still spans the buffer because other pixels in the border rows
    // and columns change.
    m[0] = 126;
    m[m.size() - 1] = 126;
    int out[4];
    ASSERT_EQ(vxFloodFillAlpha(m.data(), w, w, h, 0, 0, 200, 50, VX_TM_COMPUTE, 0, out), 1);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{0, 0, w, h}));
    EXPECT_EQ(size_t(std::count(m.begin(), m.end(), 126)), m.size());
}

TEST(FloodFill, LongSerpentineCorridor) {
    // One-pixel corridors between CUT walls, joined alternately at the top
    // and the bottom: a single path of about half a million pixels.
    const int w = 1001, h = 1000;
    std::vector<uint8_t> m(size_t(w) * h, 255);
    // Odd columns become walls, which leaves 501 open columns, x = 0, 2, ... 1000.
    for (int x = 1; x < w; x += 2)
        for (int y = 0; y < h; ++y) m[size_t(y) * w + x] = 1;
    // One gap in each wall, at the bottom for x = 1, at the top for x = 3, and so on by turns. The
    // fill has to run the full height of a column before it can enter the next.
    for (int x = 1; x < w; x += 2) m[size_t(((x / 2) % 2) ? 0 : h - 1) * w + x] = 255;
    // 501 columns of 1000 pixels and 500 gaps make 501500 pixels on the path.
    const size_t keep = size_t(std::count(m.begin(), m.end(), 255));
    int out[4];
    ASSERT_EQ(vxFloodFillAlpha(m.data(), w, w, h, 0, 0, 200, 50, VX_TM_COMPUTE, 0, out), 1);
    EXPECT_EQ(size_t(std::count(m.begin(), m.end(), 126)), keep);
    // No KEEP byte may be left. Together with the count of 126 this shows that the fill went to
    // the far end of the path and did not enter the walls.
    EXPECT_EQ(std::count(m.begin(), m.end(), 255), 0);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{0, 0, w, h}));
}

TEST(FloodFill, BadArguments) {
    std::vector<uint8_t> m(16, 255);
    // Preset to 7 to show that even a call refused for its null buffer sets the box to zeros.
    int out[4] = {7, 7, 7, 7};
    EXPECT_EQ(vxFloodFillAlpha(nullptr, 4, 4, 4, 0, 0, 200, 50, VX_TM_CUT, 0, out), 0);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(vxFloodFillAlpha(m.data(), 3, 4, 4, 0, 0, 200, 50, VX_TM_CUT, 0, out), 0);
    EXPECT_EQ(vxFloodFillAlpha(m.data(), 4, 0, 4, 0, 0, 200, 50, VX_TM_CUT, 0, out), 0);
    EXPECT_EQ(vxFloodFillAlpha(m.data(), 4, 4, -4, 0, 0, 200, 50, VX_TM_CUT, 0, out), 0);
    EXPECT_EQ(m, std::vector<uint8_t>(16, 255));
    // A null out still fills.
    EXPECT_EQ(vxFloodFillAlpha(m.data(), 4, 4, 4, 0, 0, 200, 50, VX_TM_CUT, 0, nullptr), 1);
    // The seed's region is the whole 4 x 4 buffer, so the 16 KEEP bytes become CUT.
    EXPECT_EQ(m, std::vector<uint8_t>(16, 1));
}

// ---- the colour brushes ---------------------------------------------------

// A region of rw x rh pixels at (rx, ry) of an image W x H; the record's
// planes point at the region's top-left pixel.
struct BrushScene {
    // W and H are the size of the whole image, and rx, ry, rw and rh place the region inside it.
    // The constructor does not check that the region fits, so a caller must pass one that does.
    int W, H, rx, ry, rw, rh;
    std::vector<uint32_t> img;
    std::vector<uint8_t> mask;
    unsigned char c1[3] = {0, 0, 0}, c2[3] = {0, 0, 0};
    // The record holds raw pointers into img, mask, c1 and c2 of this same object. A copied scene
    // would have a record that still paints the first one, and resizing either vector would leave
    // the pointers dangling. Changing colours or bytes in place is fine.
    VXPSStructMsk2 rec{};

    BrushScene(int W_, int H_, int rx_, int ry_, int rw_, int rh_)
        : W(W_),
          H(H_),
          rx(rx_),
          ry(ry_),
          rw(rw_),
          rh(rh_),
          img(size_t(W_) * H_, 0xFF808080u),
          mask(size_t(W_) * H_, 126) {
        // The planes already start at the region's corner, so regionX and regionY say where the
        // region lies in the image and must not be added to the pointers again.
        rec.plane0 = reinterpret_cast<unsigned char*>(&img[size_t(ry) * W + rx]);
        // Strides are in bytes and span a full image row: four bytes per pixel for the colours,
        // one for the mask.
        rec.stride0 = W * 4;
        rec.plane1 = &mask[size_t(ry) * W + rx];
        rec.stride1 = W;
        rec.width = W;
        rec.height = H;
        rec.regionX = rx;
        rec.regionY = ry;
        rec.regionWidth = rw;
        rec.regionHeight = rh;
        rec.color1 = c1;
        rec.color2 = c2;
        rec.classHint = VX_TM_DUAL;
    }
    // Takes region coordinates without a range check. With W = 12, rx = 2 and ry = 1, px(0, 0) is
    // img[14].
    uint32_t& px(int x, int y) { return img[size_t(ry + y) * W + rx + x]; }
    uint8_t& mk(int x, int y) { return mask[size_t(ry + y) * W + rx + x]; }
    // True when no mask byte outside the region's row y0 (x0..x1) changed.
    bool onlyChanged(const std::vector<uint8_t>& before, int y0, int x0, int x1) const {
        // Walks the whole image and not just the region, so paint that escapes over the region's
        // border is caught as well.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // x0 and x1 are region coordinates, and both ends are included.
                const bool in = y == ry + y0 && x >= rx + x0 && x <= rx + x1;
                if (!in && mask[size_t(y) * W + x] != before[size_t(y) * W + x]) return false;
            }
        return true;
    }
};

TEST(HairSelect, ProjectsColoursOnTheBackgroundToForegroundLine) {
    BrushScene s(12, 5, 2, 1, 8, 2);
    const unsigned char fg[3] = {200, 100, 40}, bg[3] = {40, 20, 200};
    std::copy(fg, fg + 3, s.c1);
    std::copy(bg, bg + 3, s.c2);
    // Colours at t along bg -> fg (fg - bg = (160, 80, -160)).
    struct Px {
        int r, g, b;
        uint8_t before, after;
    };
    // The new alpha is t = dot(c - bg, fg - bg) / |fg - bg|^2, limited to 0..1, with 57600 as the
    // divisor. For (130, 40, 120) the difference from the background is (90, 20, -80), the product
    // 28800 and t = 0.5. For (220, 110, 20) t is 1.125 and is clamped. Full alpha is stored as 254
    // and zero as 0, because 255 and 1 mean KEEP and CUT.
    const Px row[8] = {
        {40, 20, 200, 126, vx::encodeAlpha(0.0f)},   // the background colour
        {80, 40, 160, 126, vx::encodeAlpha(0.25f)},  //
        {90, 90, 90, 255, 255},                      // KEEP stays
        {130, 40, 120, 126, vx::encodeAlpha(0.5f)},  // t 0.5 plus a perpendicular offset
        {90, 90, 90, 1, 1},                          // CUT stays
        {160, 80, 80, 0, vx::encodeAlpha(0.75f)},    //
        {220, 110, 20, 200, 254},                    // beyond the foreground: clamped
        {30, 15, 210, 50, 0},                        // beyond the background: clamped
    };
    for (int x = 0; x < 8; ++x) {
        s.px(x, 0) = vx::packARGB(255, row[x].r, row[x].g, row[x].b);
        // Row 1 gets the same colours but keeps its mask of 126, so a brush that reached beyond
        // row 0 would leave a visible change there.
        s.px(x, 1) = s.px(x, 0);
        s.mk(x, 0) = row[x].before;
    }
    const std::vector<uint8_t> before = s.mask;
    // Region coordinates: row 0 of the region only (radius 0).
    ASSERT_EQ(vxHairSelect(&s.rec, 0, 0, 7, 0, 0), 1);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(int(s.mk(x, 0)), int(row[x].after)) << "x " << x;
    EXPECT_TRUE(s.onlyChanged(before, 0, 0, 7));
    EXPECT_EQ(vx::encodeAlpha(0.25f), 64);  // the rows above rely on the even encoding
}

TEST(HairSelect, EqualColoursAndStrokesOutsideChangeNothing) {
    BrushScene s(10, 6, 1, 1, 6, 4);
    // With equal colours the line between them has no length and the projection would divide by
    // zero. The call then changes nothing and returns 0, which is not an error.
    s.c1[0] = s.c2[0] = 50;
    std::vector<uint8_t> before = s.mask;
    EXPECT_EQ(vxHairSelect(&s.rec, 0, 0, 5, 3, 2), 0);
    EXPECT_EQ(s.mask, before);
    // The colours now differ, so the zeros below can only come from where the strokes lie.
    s.c1[0] = 250;
    // The image around the region is there, but the stroke is outside the
    // region: nothing may be painted.
    EXPECT_EQ(vxHairSelect(&s.rec, -5, -5, -3, 10, 1), 0);
    EXPECT_EQ(vxHairSelect(&s.rec, INT_MIN, INT_MIN, INT_MAX, INT_MIN, 1000), 0);
    EXPECT_EQ(s.mask, before);
}

TEST(ColorRangeSelect, MarksColoursWithinFourTimesRange) {
    struct Px {
        int r, g, b;
        bool match;
    };
    // rgb (100, 100, 100), range 5: Euclidean distance up to 20.
    const Px row[6] = {{100, 100, 100, true}, {112, 116, 100, true}, {112, 117, 100, false},
                       {80, 100, 100, true},  {79, 100, 100, false}, {0, 255, 0, false}};
    // The match at x = 1 starts as CUT and turns into 255 when fg is 1. So this brush overwrites
    // settled bytes, which vxHairSelect leaves alone.
    const uint8_t start[6] = {126, 1, 255, 0, 40, 255};
    const unsigned char rgb[3] = {100, 100, 100};
    // A foreground flag of 1 paints KEEP and 0 paints CUT. A new scene per pass keeps the first
    // pass from feeding the second.
    for (int fg : {1, 0}) {
        BrushScene s(9, 4, 1, 1, 6, 2);
        for (int x = 0; x < 6; ++x) {
            s.px(x, 0) = vx::packARGB(255, row[x].r, row[x].g, row[x].b);
            s.px(x, 1) = s.px(x, 0);
            s.mk(x, 0) = start[x];
        }
        const std::vector<uint8_t> before = s.mask;
        ASSERT_EQ(vxColorRangeSelect(&s.rec, 0, 0, 5, 0, 0, rgb, 5, fg), 1);
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(int(s.mk(x, 0)), row[x].match ? (fg ? 255 : 1) : int(start[x]))
                << "x " << x << " foreground " << fg;
        EXPECT_TRUE(s.onlyChanged(before, 0, 0, 5)) << "foreground " << fg;
    }
}

TEST(ColorBrushes, BrokenRecordsAreEngineErrors) {
    const unsigned char rgb[3] = {1, 2, 3};
    struct Row {
        const char* name;
        // A lambda without captures converts to a plain function pointer. Each one spoils a single
        // field of a record that is otherwise valid.
        void (*breakIt)(VXPSStructMsk2&);
    };
    // The scene is 10 x 6 with a 5 x 3 region at (2, 1). A stride has to hold a region row, so 19
    // and 4 bytes are one too few. A regionX of 8 puts the right edge at 13, past 10. With regionY
    // at INT_MAX, adding the height would overflow an int, so the bounds test cannot rest on that
    // sum.
    const Row rows[] = {
        {"null plane 0", [](VXPSStructMsk2& r) { r.plane0 = nullptr; }},
        {"null plane 1", [](VXPSStructMsk2& r) { r.plane1 = nullptr; }},
        {"short stride 0", [](VXPSStructMsk2& r) { r.stride0 = 4 * r.regionWidth - 1; }},
        {"short stride 1", [](VXPSStructMsk2& r) { r.stride1 = r.regionWidth - 1; }},
        {"zero image width", [](VXPSStructMsk2& r) { r.width = 0; }},
        {"negative image height", [](VXPSStructMsk2& r) { r.height = -3; }},
        {"zero region width", [](VXPSStructMsk2& r) { r.regionWidth = 0; }},
        {"negative region height", [](VXPSStructMsk2& r) { r.regionHeight = -1; }},
        {"region past the right edge", [](VXPSStructMsk2& r) { r.regionX = r.width - 2; }},
        {"region past the bottom", [](VXPSStructMsk2& r) { r.regionY = INT_MAX; }},
        {"region left of the image", [](VXPSStructMsk2& r) { r.regionX = -1; }},
    };
    for (const Row& r : rows) {
        BrushScene s(10, 6, 2, 1, 5, 3);
        // Without this the two colours would be equal, which is a valid call that changes nothing
        // and returns 0, and not the error wanted here.
        s.c1[0] = 255;
        r.breakIt(s.rec);
        const std::vector<uint8_t> before = s.mask;
        EXPECT_EQ(vxHairSelect(&s.rec, 0, 0, 4, 2, 1), VX_ERR_ENGINE) << r.name;
        EXPECT_STRNE(vxLastErrorText(), "") << r.name;
        EXPECT_EQ(vxColorRangeSelect(&s.rec, 0, 0, 4, 2, 1, rgb, 50, 1), VX_ERR_ENGINE) << r.name;
        EXPECT_EQ(s.mask, before) << r.name;
    }
    BrushScene s(10, 6, 2, 1, 5, 3);
    EXPECT_EQ(vxHairSelect(nullptr, 0, 0, 4, 2, 1), VX_ERR_ENGINE);
    EXPECT_EQ(vxColorRangeSelect(nullptr, 0, 0, 4, 2, 1, rgb, 50, 1), VX_ERR_ENGINE);
    EXPECT_EQ(vxColorRangeSelect(&s.rec, 0, 0, 4, 2, 1, nullptr, 50, 1), VX_ERR_ENGINE);
    // The hair brush needs both colours from the record, so a null color2 is an error for it.
    s.rec.color2 = nullptr;
    EXPECT_EQ(vxHairSelect(&s.rec, 0, 0, 4, 2, 1), VX_ERR_ENGINE);
    // A good call clears the error text.
    s.rec.color2 = s.c2;
    // The colours must differ for the good call to paint and return 1.
    s.c1[0] = 255;
    EXPECT_EQ(vxHairSelect(&s.rec, 0, 0, 4, 2, 1), 1);
    EXPECT_STREQ(vxLastErrorText(), "");
}

TEST(ColorBrushes, SameBytesForAnyThreadCountAndEncodingKept) {
    const int w = 257, h = 1100;
    // Indexed by brush and then by pass: results[0] is the hair brush, results[1] the colour range
    // brush.
    std::vector<uint8_t> results[2][2];
    for (int pass = 0; pass < 2; ++pass) {
        vxSetThreadCount(pass == 0 ? 1 : 4);
        BrushScene s(w + 3, h + 2, 1, 1, w, h);
        // The fixed seed gives both passes the same image and mask, so a difference between the
        // results can only come from the thread count.
        std::mt19937 rng(5);
        for (uint32_t& p : s.img) p = rng() | 0xFF000000u;
        // A third of the bytes are KEEP, and the rest are split between CUT and estimates. The
        // mask 0xFE clears the lowest bit, so an estimate is even and cannot be mistaken for 255
        // or 1.
        for (uint8_t& v : s.mask) v = uint8_t(rng() % 3 == 0 ? 255 : rng() % 2 ? 1 : rng() & 0xFE);
        const std::vector<uint8_t> start = s.mask;
        s.c1[0] = 250, s.c1[1] = 200, s.c1[2] = 10;
        s.c2[0] = 5, s.c2[1] = 30, s.c2[2] = 240;
        ASSERT_EQ(vxHairSelect(&s.rec, 10, 20, 240, 1050, 160), 1);
        for (size_t i = 0; i < s.mask.size(); ++i) {
            const bool fixed = start[i] == 255 || start[i] == 1;
            // KEEP and CUT must come through unchanged. The other bytes started out even, so they
            // have to be even now whether the brush rewrote them or not.
            if (fixed) {
                ASSERT_EQ(s.mask[i], start[i]) << "fixed byte changed at " << i;
            } else {
                ASSERT_EQ(s.mask[i] % 2, 0) << "odd estimate at " << i;
            }
        }
        // Saved before the next call, because the second brush paints on top of this mask.
        results[0][pass] = s.mask;
        const unsigned char rgb[3] = {128, 128, 128};
        // Range 30 selects colours up to a distance of 120 from mid grey, and the flag 0 paints
        // them CUT.
        ASSERT_EQ(vxColorRangeSelect(&s.rec, 200, 10, 30, 1000, 150, rgb, 30, 0), 1);
        results[1][pass] = s.mask;
    }
    vxSetThreadCount(0);
    EXPECT_TRUE(results[0][0] == results[0][1]) << "dual-colour brush";
    EXPECT_TRUE(results[1][0] == results[1][1]) << "colour range brush";
}

}  // namespace
