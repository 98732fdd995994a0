// View composition and whole-picture mask adjustments.
//
// These run over the whole picture on every slider move and are written to
// run at memory speed:
//   - Everything that depends on a mask byte alone (displayed alpha, the
//     outbound mask, desaturation strength) is a byte map built once per
//     call with exact integer arithmetic and applied 16 bytes at a time with
//     SSSE3 byte shuffles (mapMaskRow).
//   - The per-pixel colour arithmetic is plain branch-free integer code on
//     packed channels that GCC vectorises.
//   - Blocks of 16 pixels that a typical mask leaves uniform (all KEEP or all
//     CUT) take shortcuts with the same result, so the common case moves
//     fewer bytes; a mask of estimates everywhere is the worst case.
// Rows are split into fixed chunks and every output byte depends only on its
// own inputs, so the result is the same for any thread count.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSSE3__)
#include <tmmintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common.h"

namespace {

// Rows per parallel chunk: about 64K pixels, whatever the width.
long long chunkRows(int w) {
    return std::max(1LL, (1LL << 16) / (long long)w);
}

template <class RowFn>
void forEachRow(int h, int w, RowFn&& fn) {
    vx::parallelChunks(h, chunkRows(w), [&](long long y0, long long y1) {
        for (long long y = y0; y < y1; ++y) fn(int(y));
    });
}

// A function of a mask byte that respects the encoding: one value per
// estimate 2i (odd strays read as the estimate below), one for KEEP and one
// for CUT.
struct MaskMap {
    alignas(16) uint8_t estimate[128];
    uint8_t keep = 0;
    uint8_t cut = 0;
};

// dst[x] = map(src[x]); src and dst may be the same row.
void mapMaskRow(const uint8_t* src, uint8_t* dst, int n, const MaskMap& map) {
    int x = 0;
#if defined(__SSSE3__)
    // 128-entry lookup with eight 16-byte shuffles. Index i = v >> 1 lies in
    // block j = i >> 4. Shuffle k sees i - 16k: for k <= j that is
    // 16 (j - k) + (i & 15) with bit 7 clear, so it returns table k's entry
    // i & 15; for k > j it is negative (bit 7 set) and returns 0. XOR-ing
    // the differences of consecutive blocks therefore leaves block j's entry.
    __m128i diff[8];
    __m128i prev = _mm_setzero_si128();
    for (int k = 0; k < 8; ++k) {
        const __m128i t = _mm_load_si128(reinterpret_cast<const __m128i*>(map.estimate + 16 * k));
        diff[k] = _mm_xor_si128(t, prev);
        prev = t;
    }
    const __m128i low7 = _mm_set1_epi8(0x7F), sixteen = _mm_set1_epi8(16);
    const __m128i keepByte = _mm_set1_epi8(char(vx::kKeep)),
                  cutByte = _mm_set1_epi8(char(vx::kCut));
    const __m128i keepOut = _mm_set1_epi8(char(map.keep)), cutOut = _mm_set1_epi8(char(map.cut));
    for (; x + 16 <= n; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        __m128i i = _mm_and_si128(_mm_srli_epi16(v, 1), low7);
        __m128i r = _mm_shuffle_epi8(diff[0], i);
        for (int k = 1; k < 8; ++k) {
            i = _mm_sub_epi8(i, sixteen);
            r = _mm_xor_si128(r, _mm_shuffle_epi8(diff[k], i));
        }
        const __m128i isKeep = _mm_cmpeq_epi8(v, keepByte), isCut = _mm_cmpeq_epi8(v, cutByte);
        r = _mm_or_si128(_mm_andnot_si128(isKeep, r), _mm_and_si128(isKeep, keepOut));
        r = _mm_or_si128(_mm_andnot_si128(isCut, r), _mm_and_si128(isCut, cutOut));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), r);
    }
#endif
    for (; x < n; ++x) {
        const uint8_t v = src[x];
        dst[x] = v == vx::kKeep ? map.keep : v == vx::kCut ? map.cut : map.estimate[v >> 1];
    }
}

// Displayed alpha 0..255 of an estimate e (0..254). e is first scaled to
// a = round(e * 255 / 254), then a <= lower -> 0, a >= upper -> 255, and
// between round-half-up of 255 * (a - lower) / (upper - lower). Thresholds
// are clamped to 0..255; upper at or below lower makes a hard step at lower.
int thresholdEstimate(int e, int upperT, int lowerT) {
    const int lo = std::clamp(lowerT, 0, 255);
    const int hi = std::clamp(upperT, 0, 255);
    const int a = (e * 255 + 127) / 254;
    if (a <= lo) return 0;
    if (a >= hi) return 255;
    const int span = hi - lo;
    return (255 * (a - lo) + span / 2) / span;
}

MaskMap displayAlphaMap(int upperT, int lowerT) {
    MaskMap m;
    for (int i = 0; i < 128; ++i) m.estimate[i] = uint8_t(thresholdEstimate(2 * i, upperT, lowerT));
    m.keep = 255;
    m.cut = 0;
    return m;
}

// ARGB pixels are read and written through memcpy: the engine accepts any
// byte stride, so a pixel need not be 4-byte aligned (GCC still emits plain
// vector loads and stores).
inline uint32_t ld(const uint8_t* row, int x) {
    uint32_t v;
    std::memcpy(&v, row + 4 * size_t(x), 4);
    return v;
}
inline void st(uint8_t* row, int x, uint32_t v) {
    std::memcpy(row + 4 * size_t(x), &v, 4);
}

// Mask rows are mapped in segments through a small buffer that stays in L1.
constexpr int kSegment = 2048;

// Tints of the trimap view: each pixel moves halfway towards pure green
// (KEEP), red (CUT) or blue (COMPUTE), which keeps the picture readable under
// the marks.
constexpr uint32_t kTintKeep = 0xFF00FF00u;
constexpr uint32_t kTintCut = 0xFFFF0000u;
constexpr uint32_t kTintCompute = 0xFF0000FFu;

void trimapRow(uint8_t* __restrict d, const uint8_t* __restrict m, int w) {
    for (int x = 0; x < w; ++x) {
        const uint32_t v = m[x];
        uint32_t tint = v == vx::kKeep ? kTintKeep : kTintCompute;
        tint = v == vx::kCut ? kTintCut : tint;
        const uint32_t p = ld(d, x);
        // Per-byte rounded average (p + tint + 1) / 2 on all four bytes.
        st(d, x, ((p | tint) - (((p ^ tint) >> 1) & 0x7F7F7F7Fu)) | 0xFF000000u);
    }
}

// Two 8-bit values held in bits 0..7 and 16..23: round((a*t + b*(255-t)) / 255)
// on each. Each 16-bit slot holds at most 255*255 + 128 + 254, so no carry
// crosses; x / 255 rounded is (x + 128 + ((x + 128) >> 8)) >> 8.
inline uint32_t lerpPair255(uint32_t a, uint32_t b, uint32_t t) {
    const uint32_t x = a * t + b * (255u - t) + 0x00800080u;
    return ((x + ((x >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}

// Colour channels of round((p*t + q*(255-t)) / 255); alpha bits 0.
inline uint32_t lerpRGB255(uint32_t p, uint32_t q, uint32_t t) {
    const uint32_t rb = lerpPair255(p & 0x00FF00FFu, q & 0x00FF00FFu, t);
    const uint32_t g = lerpPair255((p >> 8) & 0xFFu, (q >> 8) & 0xFFu, t);
    return rb | (g << 8);
}

inline void composeRun(uint8_t* __restrict d, const uint8_t* __restrict t, int n, uint32_t bg) {
    for (int x = 0; x < n; ++x) st(d, x, 0xFF000000u | lerpRGB255(ld(d, x), bg, t[x]));
}

// Blocks of this many pixels with one weight for all (the KEEP and CUT areas
// of a typical mask) take a shortcut with the same result.
constexpr int kBlock = 16;

void composeSegment(uint8_t* __restrict d, const uint8_t* __restrict t, int n, uint32_t bg) {
    int x = 0;
    for (; x + kBlock <= n; x += kBlock) {
        uint64_t a, b;
        std::memcpy(&a, t + x, 8);
        std::memcpy(&b, t + x + 8, 8);
        if ((a & b) == ~uint64_t(0)) {  // all picture
            for (int i = x; i < x + kBlock; ++i) st(d, i, ld(d, i) | 0xFF000000u);
        } else if ((a | b) == 0) {  // all background
            for (int i = x; i < x + kBlock; ++i) st(d, i, 0xFF000000u | bg);
        } else {
            composeRun(d + 4 * x, t + x, kBlock, bg);
        }
    }
    composeRun(d + 4 * x, t + x, n - x, bg);
}

void greySegment(uint8_t* __restrict d, const uint8_t* __restrict t, int n) {
    for (int x = 0; x < n; ++x) st(d, x, 0xFF000000u | (uint32_t(t[x]) * 0x00010101u));
}

// Moves the colour towards its BT.601 luma (weights summing to 256) by k/255.
inline void desaturateRun(uint8_t* __restrict d, const uint8_t* __restrict k, int n) {
    for (int x = 0; x < n; ++x) {
        const uint32_t p = ld(d, x);
        const uint32_t luma =
            (77u * ((p >> 16) & 0xFFu) + 150u * ((p >> 8) & 0xFFu) + 29u * (p & 0xFFu) + 128u) >> 8;
        st(d, x, (p & 0xFF000000u) | lerpRGB255(luma * 0x00010101u, p, k[x]));
    }
}

// Blocks of pixels that the mask leaves alone (all KEEP and CUT in a typical
// mask) are skipped without reading or writing the picture.
void desaturateSegment(uint8_t* __restrict d, const uint8_t* __restrict k, int n) {
    int x = 0;
    for (; x + kBlock <= n; x += kBlock) {
        uint64_t a, b;
        std::memcpy(&a, k + x, 8);
        std::memcpy(&b, k + x + 8, 8);
        if ((a | b) != 0) desaturateRun(d + 4 * x, k + x, kBlock);
    }
    desaturateRun(d + 4 * x, k + x, n - x);
}

// True when any of the 16 mask bytes is neither KEEP nor CUT.
inline bool anyCompute16(const uint8_t* m) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m));
    const __m128i fixed = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(vx::kKeep))),
                                       _mm_cmpeq_epi8(v, _mm_set1_epi8(char(vx::kCut))));
    return _mm_movemask_epi8(fixed) != 0xFFFF;
#else
    for (int i = 0; i < 16; ++i)
        if (m[i] != vx::kKeep && m[i] != vx::kCut) return true;
    return false;
#endif
}

// Bitwise, not &&: a short-circuit branch would keep GCC from vectorising.
inline bool isCompute(uint32_t v) {
    return (v != vx::kKeep) & (v != vx::kCut);
}

// dst + k/256 * (fg - dst) on the colour channels of COMPUTE pixels; dst's
// alpha byte is kept. Each 16-bit slot holds at most 255*256 + 128.
inline void keepBlendRun(uint8_t* __restrict d, const uint8_t* __restrict f,
                         const uint8_t* __restrict m, int n, uint32_t k) {
    for (int x = 0; x < n; ++x) {
        const uint32_t kk = isCompute(m[x]) ? k : 0u;
        const uint32_t ik = 256u - kk;
        const uint32_t p = ld(d, x), q = ld(f, x);
        const uint32_t rb =
            (((p & 0x00FF00FFu) * ik + (q & 0x00FF00FFu) * kk + 0x00800080u) >> 8) & 0x00FF00FFu;
        const uint32_t g =
            (((p & 0x0000FF00u) * ik + (q & 0x0000FF00u) * kk + 0x00008000u) >> 8) & 0x0000FF00u;
        st(d, x, (p & 0xFF000000u) | rb | g);
    }
}

void keepBlendRow(uint8_t* __restrict d, const uint8_t* __restrict f, const uint8_t* __restrict m,
                  int w, uint32_t k) {
    int x = 0;
    for (; x + kBlock <= w; x += kBlock)
        if (anyCompute16(m + x)) keepBlendRun(d + 4 * x, f + 4 * x, m + x, kBlock, k);
    keepBlendRun(d + 4 * x, f + 4 * x, m + x, w - x, k);
}

}  // namespace

extern "C" {

VX_API int vxShowImageAlpha(unsigned char* dst, int dstStride, int w, int h,
                            const unsigned char* mask, int maskStride, int upperT, int lowerT,
                            int viewMode, const unsigned char* bg) {
    if (!vx::validBuffer(dst, w, h, dstStride, 4) || !vx::validBuffer(mask, w, h, maskStride, 1))
        return 0;
    const bool trimap = viewMode == 1 || viewMode == 2 || viewMode == 6;
    const bool keep = viewMode == VX_VIEW_KEEP;
    const bool cut = viewMode == VX_VIEW_CUT;
    const bool grey = viewMode == VX_VIEW_MASK;
    if ((keep || cut) && !bg) return 0;
    if (!trimap && !keep && !cut && !grey) return 1;  // other modes: the picture as it is

    const auto D = vx::makeView<uint8_t>(dst, w, h, dstStride);
    const auto M = vx::makeView<uint8_t>(mask, w, h, maskStride);
    if (trimap) {
        forEachRow(h, w, [&](int y) { trimapRow(D.row(y), M.row(y), w); });
        return 1;
    }
    MaskMap map = displayAlphaMap(upperT, lowerT);
    if (cut) {  // picture weight 1 - alpha
        for (uint8_t& v : map.estimate) v = uint8_t(255 - v);
        map.keep = 0;
        map.cut = 255;
    }
    const uint32_t bgPixel = bg ? vx::packARGB(0, bg[0], bg[1], bg[2]) : 0u;
    forEachRow(h, w, [&](int y) {
        uint8_t t[kSegment];
        uint8_t* d = D.row(y);
        const uint8_t* m = M.row(y);
        for (int x0 = 0; x0 < w; x0 += kSegment) {
            const int n = std::min(kSegment, w - x0);
            mapMaskRow(m + x0, t, n, map);
            if (grey)
                greySegment(d + 4 * x0, t, n);
            else
                composeSegment(d + 4 * x0, t, n, bgPixel);
        }
    });
    return 1;
}

VX_API int vxShowKeepBlend(unsigned char* dst, int dstStride, int w, int h, const unsigned char* fg,
                           int fgStride, float ratio, const unsigned char* mask, int maskStride) {
    if (!vx::validBuffer(dst, w, h, dstStride, 4) || !vx::validBuffer(fg, w, h, fgStride, 4) ||
        !vx::validBuffer(mask, w, h, maskStride, 1))
        return 0;
    if (!(ratio > 0.0f)) ratio = 0.0f;  // also NaN
    if (ratio > 1.0f) ratio = 1.0f;
    const uint32_t k = uint32_t(std::lround(ratio * 256.0f));
    const auto D = vx::makeView<uint8_t>(dst, w, h, dstStride);
    const auto F = vx::makeView<uint8_t>(fg, w, h, fgStride);
    const auto M = vx::makeView<uint8_t>(mask, w, h, maskStride);
    forEachRow(h, w, [&](int y) { keepBlendRow(D.row(y), F.row(y), M.row(y), w, k); });
    return 1;
}

VX_API int vxDesaturation(unsigned char* dst, int dstStride, int w, int h,
                          const unsigned char* mask, int maskStride, float level) {
    if (!vx::validBuffer(dst, w, h, dstStride, 4) || !vx::validBuffer(mask, w, h, maskStride, 1))
        return 0;
    if (!(level > 0.0f)) level = 0.0f;  // also NaN
    if (level > 1.0f) level = 1.0f;
    // Strength k/255 = level * (1 - e/254), rounded; KEEP and CUT 0.
    const long long l = std::lround(double(level) * 65536.0);  // level in 16.16
    MaskMap map;
    for (int i = 0; i < 128; ++i)
        map.estimate[i] = uint8_t((l * 255 * (254 - 2 * i) + 254LL * 32768) / (254LL * 65536));
    map.keep = map.cut = 0;
    const auto D = vx::makeView<uint8_t>(dst, w, h, dstStride);
    const auto M = vx::makeView<uint8_t>(mask, w, h, maskStride);
    forEachRow(h, w, [&](int y) {
        uint8_t k[kSegment];
        uint8_t* d = D.row(y);
        const uint8_t* m = M.row(y);
        for (int x0 = 0; x0 < w; x0 += kSegment) {
            const int n = std::min(kSegment, w - x0);
            mapMaskRow(m + x0, k, n, map);
            desaturateSegment(d + 4 * x0, k, n);
        }
    });
    return 1;
}

VX_API int vxScaleAlpha(unsigned char* mask, int stride, int w, int h, int upperT, int lowerT,
                        int flag) {
    if (!vx::validBuffer(mask, w, h, stride, 1) || flag != 1) return 0;
    if (std::clamp(upperT, 0, 255) <= std::clamp(lowerT, 0, 255)) return 0;
    // f written as f, except 0 as 1 and 1 as 0 (undone by the caller's swap);
    // KEEP and CUT keep their bytes.
    MaskMap map = displayAlphaMap(upperT, lowerT);
    for (uint8_t& v : map.estimate) v = v < 2 ? uint8_t(v ^ 1) : v;
    map.keep = vx::kKeep;
    map.cut = vx::kCut;
    const auto M = vx::makeView<uint8_t>(mask, w, h, stride);
    forEachRow(h, w, [&](int y) { mapMaskRow(M.row(y), M.row(y), w, map); });
    return 1;
}

VX_API int vxMaskBBox(const unsigned char* mask, int stride, int w, int h, int out[4]) {
    if (!out) return 0;
    out[0] = out[1] = out[2] = out[3] = 0;
    if (!vx::validBuffer(mask, w, h, stride, 1)) return 0;
    const auto M = vx::makeView<uint8_t>(mask, w, h, stride);
    const long long rows = chunkRows(w);
    const long long chunks = (h + rows - 1) / rows;
    struct Box {
        int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
    };
    std::vector<Box> boxes(static_cast<size_t>(chunks));
    // A byte is not fully transparent when it is >= 2 (CUT is 1, estimate 0
    // is 0), i.e. when any bit but the lowest is set: eight bytes at a time.
    constexpr uint64_t kHigh7 = 0xFEFEFEFEFEFEFEFEull;
    vx::parallelChunks(h, rows, [&](long long y0, long long y1) {
        Box& b = boxes[size_t(y0 / rows)];
        for (long long yy = y0; yy < y1; ++yy) {
            const int y = int(yy);
            const uint8_t* m = M.row(y);
            int first = 0;
            while (first + 8 <= w) {
                uint64_t word;
                std::memcpy(&word, m + first, 8);
                if (word & kHigh7) break;
                first += 8;
            }
            while (first < w && m[first] < 2) ++first;
            if (first == w) continue;
            int last = w - 1;
            while (last - 7 > first) {
                uint64_t word;
                std::memcpy(&word, m + last - 7, 8);
                if (word & kHigh7) break;
                last -= 8;
            }
            while (m[last] < 2) --last;
            b.x0 = std::min(b.x0, first);
            b.x1 = std::max(b.x1, last);
            b.y0 = std::min(b.y0, y);
            b.y1 = y;
        }
    });
    Box all;
    for (const Box& b : boxes) {
        if (b.x1 < 0) continue;
        all.x0 = std::min(all.x0, b.x0);
        all.x1 = std::max(all.x1, b.x1);
        all.y0 = std::min(all.y0, b.y0);
        all.y1 = std::max(all.y1, b.y1);
    }
    if (all.x1 < 0) return 0;
    out[0] = all.x0;
    out[1] = all.y0;
    out[2] = all.x1 - all.x0 + 1;
    out[3] = all.y1 - all.y0 + 1;
    return 1;
}

}  // extern "C"
