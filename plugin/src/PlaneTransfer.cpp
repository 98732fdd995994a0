#include "PlaneTransfer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "PluginGlobals.h"
#include "utils.h"

namespace {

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

// Reads one input plane, converting every sample with `convert`.
template <class Convert>
bool readPlane(int plane, VRect& rect, unsigned char* dst, int dstBpl, int step, Convert convert) {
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
        if (!sixteen && step == 1) {
            for (int x = 0; x < w; ++x) d[x] = convert(src[x], false);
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
    float w = 1.0f;
    if (m < 32)
        w = float(m) / 32.0f;
    else if (m > 223)
        w = float(255 - m) / 32.0f;
    const float r = sixteen ? float(rec) * 128.0f : float(rec);
    return unsigned(r * w + float(in) * (1.0f - w));
}

int vxMergeBandRows(int rows) {
    return std::max(1, rows / 16);
}

bool getAInPlane(int plane, VRect& rect, unsigned char* dst, int dstBytesPerLine, int dstStep) {
    return readPlane(plane, rect, dst, dstBytesPerLine, dstStep, vxColourIn);
}

bool getMaskPlane(int plane, VRect& rect, unsigned char* dst, int dstBytesPerLine) {
    return readPlane(plane, rect, dst, dstBytesPerLine, 1, vxMaskIn);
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
            for (int x = 0; x < w; ++x) o[x] = static_cast<unsigned char>(table[s[x]]);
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
