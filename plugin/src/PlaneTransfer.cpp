#include "PlaneTransfer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "PluginGlobals.h"
#include "utils.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// ---- 8-bit row kernels. Each gives exactly what the per-sample conversions
// (vxColourIn, vxMaskIn, vxMaskOut, vxMergeColour) give; they only do it
// several samples at a time, so a 24-megapixel layer moves at close to
// memory speed.

// d[x * step] = s[x]. With step 4 sixteen samples at a time: the four
// bytes of each destination pixel are read and all but the sample's written
// back unchanged, so the vector part stops where that would reach past the
// row's last sample.
void colourRow8(const unsigned char* s, unsigned char* d, int w, int step) {
    int x = 0;
#if defined(__SSE2__)
    if (step == 4) {
        const __m128i lane = _mm_set1_epi32(0xFF);
        const __m128i zero = _mm_setzero_si128();
        for (; x + 17 <= w; x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
            const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
            const __m128i q[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                                  _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
            for (int j = 0; j < 4; ++j) {
                auto* p = reinterpret_cast<__m128i*>(d + 4 * (x + 4 * j));
                const __m128i o = _mm_loadu_si128(p);
                _mm_storeu_si128(p, _mm_or_si128(_mm_andnot_si128(lane, o), q[j]));
            }
        }
    }
#endif
    for (; x < w; ++x) d[ptrdiff_t(x) * step] = s[x];
}

void maskInRow8(const unsigned char* s, unsigned char* d, int w) {
    for (int x = 0; x < w; ++x) {
        const unsigned char v = s[x];
        d[x] = v == 255 ? 255 : static_cast<unsigned char>(v & 0xFE);
    }
}

// The 8-bit spread has a closed form: m - 1, one more from 71 and one more
// from 198 on, saturating at 0 and 255 (the plane transfer's tests compare
// it with the formula for all 256 values).
void maskOutRow8(const unsigned char* s, unsigned char* d, int w, const unsigned* table) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi8(1);
    const __m128i from71 = _mm_set1_epi8(71);
    const __m128i from198 = _mm_set1_epi8(static_cast<char>(198));
    for (; x + 16 <= w; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
        const __m128i a = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, from71), v), one);
        const __m128i b = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, from198), v), one);
        const __m128i r = _mm_adds_epu8(_mm_adds_epu8(_mm_subs_epu8(v, one), a), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), r);
    }
#endif
    for (; x < w; ++x) d[x] = static_cast<unsigned char>(table[s[x]]);
}

// One row of the colour merge: runs of pixels whose mask is outside 5..250
// keep the layer's colours (copied as a run), the others blend. With the
// weight k / 32 (k = 32 * mergeWeight) the single-precision blend of 8-bit
// values is exact, so (rec * k + in * (32 - k)) >> 5 is the same integer.
// The first pixel from x on whose mask is soft (5..250), or w.
int nextSoft(const unsigned char* m, int x, int w) {
#if defined(__SSE2__)
    const __m128i lo = _mm_set1_epi8(5), hi = _mm_set1_epi8(static_cast<char>(250));
    for (; x + 16 <= w; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + x));
        const __m128i soft = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, lo), v),
                                           _mm_cmpeq_epi8(_mm_min_epu8(v, hi), v));
        const int bits = _mm_movemask_epi8(soft);
        if (bits) return x + __builtin_ctz(unsigned(bits));
    }
#endif
    while (x < w && (m[x] < 5 || m[x] > 250)) ++x;
    return x;
}

void mergeRow8(const unsigned char* in, unsigned char* out, const unsigned char* px, int step,
               const unsigned char* m, int w, const unsigned char* k32) {
    int x = 0;
    while (x < w) {
        if (m[x] < 5 || m[x] > 250) {
            const int e = nextSoft(m, x + 1, w);
            std::memcpy(out + 3 * ptrdiff_t(x), in + 3 * ptrdiff_t(x), 3 * size_t(e - x));
            x = e;
            continue;
        }
        const unsigned k = k32[m[x]], j = 32 - k;
        const unsigned char* p = px + ptrdiff_t(x) * step;
        unsigned char* o = out + 3 * ptrdiff_t(x);
        if (k == 32) {  // the recovered colour as it is
            o[0] = p[2];
            o[1] = p[1];
            o[2] = p[0];
        } else {
            const unsigned char* i = in + 3 * ptrdiff_t(x);
            o[0] = static_cast<unsigned char>((p[2] * k + i[0] * j) >> 5);
            o[1] = static_cast<unsigned char>((p[1] * k + i[1] * j) >> 5);
            o[2] = static_cast<unsigned char>((p[0] * k + i[2] * j) >> 5);
        }
        ++x;
    }
}

// The merge's weight of mask value m (used for 5 <= m <= 250 only).
float mergeWeight(unsigned m) {
    if (m < 32) return float(m) / 32.0f;
    if (m > 223) return float(255 - m) / 32.0f;
    return 1.0f;
}

int widthOf(const VRect& r) {
    return r.right - r.left;
}
int rowsOf(const VRect& r) {
    return r.bottom - r.top;
}

// The common request: rectangles, planes, padding and sampling, then
// advanceState. False on a host error.
bool request(const VRect& in, const VRect& out, int inLo, int inHi, int outLo, int outHi) {
    FilterRecord* fr = gFilterRecord;
    vxSetInRect(in);
    vxSetOutRect(out);
    vxSetMaskRect(kEmptyRect);
    fr->inLoPlane = int16_t(inLo);
    fr->inHiPlane = int16_t(inHi);
    fr->outLoPlane = int16_t(outLo);
    fr->outHiPlane = int16_t(outHi);
    if (fr->supportsPadding) {
        fr->inputPadding = paddingErrorOutOfBounds;
        fr->outputPadding = paddingErrorOutOfBounds;
    }
    if (fr->samplingSupport) fr->inputRate = fixedOne;
    if (!fr->advanceState) return false;
    const OSErr err = fr->advanceState();
    if (err != noErr) VXTRACE("VA-advanceState(), error", int(err));
    return err == noErr;
}

// The host's sample at column x of a row, 8- or 16-bit.
inline unsigned sampleAt(const unsigned char* row, int x, int planes, int plane, bool sixteen) {
    if (sixteen) {
        uint16_t v;
        std::memcpy(&v, row + 2 * (size_t(x) * planes + plane), 2);
        return v;
    }
    return row[size_t(x) * planes + plane];
}

inline void storeSample(unsigned char* row, int x, int planes, int plane, bool sixteen,
                        unsigned v) {
    if (sixteen) {
        const uint16_t s = uint16_t(v);
        std::memcpy(row + 2 * (size_t(x) * planes + plane), &s, 2);
    } else {
        row[size_t(x) * planes + plane] = static_cast<unsigned char>(v);
    }
}

enum class PlaneKind { Colour, Mask };

// Reads one input plane into the 8-bit buffer, as colours or as mask bytes.
bool readPlane(int plane, VRect& rect, unsigned char* dst, int dstBpl, int step, PlaneKind kind) {
    FilterRecord* fr = gFilterRecord;
    if (fr->inLayerPlanes != 3) return false;
    const bool sixteen = is16Bits();
    if (!request(rect, kEmptyRect, plane, plane, 0, 0)) return false;
    if (!dst) return true;
    const int w = widthOf(rect), h = rowsOf(rect);
    if (w > 0 && h > 0 && !fr->inData) return false;
    const auto* in = static_cast<const unsigned char*>(fr->inData);
    for (int r = 0; r < h; ++r) {
        const unsigned char* src = in + ptrdiff_t(r) * fr->inRowBytes;
        unsigned char* d = dst + ptrdiff_t(r) * dstBpl;
        const auto convert = kind == PlaneKind::Colour ? vxColourIn : vxMaskIn;
        if (!sixteen && kind == PlaneKind::Colour) {
            colourRow8(src, d, w, step);
        } else if (!sixteen && step == 1) {
            maskInRow8(src, d, w);
        } else {
            for (int x = 0; x < w; ++x)
                d[ptrdiff_t(x) * step] = convert(sampleAt(src, x, 1, 0, sixteen), sixteen);
        }
    }
    return true;
}

}  // namespace

bool is16Bits() {
    switch (gFilterRecord ? gFilterRecord->imageMode : -1) {
        case imageModeEightBitAlt:
        case imageModeRGB:
            return false;
        case imageModeRGB48:
            return true;
        default:
            throw VxBadMode{};
    }
}

unsigned char vxColourIn(unsigned s, bool sixteen) {
    return sixteen ? static_cast<unsigned char>(std::min(s >> 7, 255u))
                   : static_cast<unsigned char>(s);
}

unsigned char vxMaskIn(unsigned s, bool sixteen) {
    const unsigned v = sixteen ? std::min(s >> 7, 256u) : s;
    return v >= 255 ? 255 : static_cast<unsigned char>(v & 0xFE);
}

unsigned vxMaskOut(unsigned char m, bool sixteen) {
    // 1 is fully transparent and 254 fully opaque in the editor's output;
    // +0.45 rounds the spread values nearly to nearest, in single precision.
    const float k = sixteen ? 32768.0f / 253.0f : 255.0f / 253.0f;
    const float max = sixteen ? 32768.0f : 255.0f;
    float t = (float(m) - 1.0f) * k + 0.45f;
    t = std::clamp(t, 0.0f, max);
    return unsigned(t);
}

unsigned vxMergeColour(unsigned in, unsigned char rec, unsigned char m, bool sixteen) {
    if (m < 5 || m > 250) return in;
    // Recovered colours fade in over the softest 32 levels at both ends.
    const float w = mergeWeight(m);
    const float r = sixteen ? float(rec) * 128.0f : float(rec);
    return unsigned(r * w + float(in) * (1.0f - w));
}

int vxMergeBandRows(int rows) {
    return std::max(1, rows / 16);
}

bool getAInPlane(int plane, VRect& rect, unsigned char* dst, int dstBytesPerLine, int dstStep) {
    return readPlane(plane, rect, dst, dstBytesPerLine, dstStep, PlaneKind::Colour);
}

bool getMaskPlane(int plane, VRect& rect, unsigned char* dst, int dstBytesPerLine) {
    return readPlane(plane, rect, dst, dstBytesPerLine, 1, PlaneKind::Mask);
}

bool saveMaskPlane(int plane, VRect& rect, unsigned char* src, int srcBytesPerLine) {
    FilterRecord* fr = gFilterRecord;
    if (fr->outLayerPlanes != 3) return false;
    const bool sixteen = is16Bits();
    if (!request(kEmptyRect, rect, 0, 0, plane, plane)) return false;
    const int w = widthOf(rect), h = rowsOf(rect);
    if (!src || w <= 0 || h <= 0) return true;
    if (!fr->outData) return false;
    // The 256 possible outputs, computed once with the per-sample formula.
    unsigned table[256];
    for (int m = 0; m < 256; ++m) table[m] = vxMaskOut(static_cast<unsigned char>(m), sixteen);
    auto* out = static_cast<unsigned char*>(fr->outData);
    for (int r = 0; r < h; ++r) {
        const unsigned char* s = src + ptrdiff_t(r) * srcBytesPerLine;
        unsigned char* o = out + ptrdiff_t(r) * fr->outRowBytes;
        if (sixteen) {
            for (int x = 0; x < w; ++x) storeSample(o, x, 1, 0, true, table[s[x]]);
        } else {
            maskOutRow8(s, o, w, table);
        }
    }
    return true;
}

bool saveOutRGBMerge(VRect& rect, unsigned char* argb, int argbBytesPerLine, int argbStep,
                     unsigned char* mask, int maskBytesPerLine) {
    FilterRecord* fr = gFilterRecord;
    vxSetMaskRect(kEmptyRect);
    if (fr->outLayerPlanes != 3 || argbStep <= 2) return false;
    const bool sixteen = is16Bits();
    const int w = widthOf(rect), rows = rowsOf(rect);
    const int band = vxMergeBandRows(rows);
    unsigned char k32[256];
    for (unsigned m = 0; m < 256; ++m) k32[m] = static_cast<unsigned char>(mergeWeight(m) * 32.0f);
    int bufferRow = 0;  // the exchange buffers' row, continued across bands
    for (int y0 = rect.top; y0 < rect.bottom; y0 += band) {
        const int y1 = std::min(y0 + band, rect.bottom);
        const VRect b{y0, rect.left, y1, rect.right};
        if (!request(b, b, 0, 2, 0, 2)) return false;
        if (w > 0 && (!fr->inData || !fr->outData)) return false;
        const auto* in = static_cast<const unsigned char*>(fr->inData);
        auto* out = static_cast<unsigned char*>(fr->outData);
        for (int y = y0; y < y1; ++y, ++bufferRow) {
            const unsigned char* inRow = in + ptrdiff_t(y - y0) * fr->inRowBytes;
            unsigned char* outRow = out + ptrdiff_t(y - y0) * fr->outRowBytes;
            const unsigned char* px = argb + ptrdiff_t(bufferRow) * argbBytesPerLine;
            const unsigned char* m = mask + ptrdiff_t(bufferRow) * maskBytesPerLine;
            if (!sixteen) {
                mergeRow8(inRow, outRow, px, argbStep, m, w, k32);
                continue;
            }
            for (int x = 0; x < w; ++x, px += argbStep) {
                // Image bytes per pixel: blue, green, red.
                const unsigned char rec[3] = {px[2], px[1], px[0]};
                for (int c = 0; c < 3; ++c) {
                    const unsigned s = sampleAt(inRow, x, 3, c, sixteen);
                    storeSample(outRow, x, 3, c, sixteen, vxMergeColour(s, rec[c], m[x], sixteen));
                }
            }
        }
    }
    return true;
}
