/*
 * Works on raw scan lines to copy rectangles, re-encode masks and blend recovered colours. The
 * public copies share one helper and differ only in bytes per pixel; both mask conversions share
 * one swap, so running either twice restores the input.
 */
#include "vximageutils.h"

#include <cstring>

namespace {

long copyRect(QImage* src, QImage* dst, const QRect& rect, int bytesPerPixel) {
    // Also keeps a negative width from turning into a huge size_t below.
    if (!src || !dst || rect.isEmpty()) return 0;
    const size_t n = size_t(rect.width()) * bytesPerPixel;
    const size_t x = size_t(rect.left()) * bytesPerPixel;
    const uchar* s = src->constBits();  // no detach: the images may wrap caller memory
    // If dst shares its data with another QImage, this call detaches it first and the writes go to
    // dst's own copy.
    uchar* d = dst->bits();
    const qsizetype ss = src->bytesPerLine(), ds = dst->bytesPerLine();
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        std::memcpy(d + y * ds + x, s + y * ss + x, n);
    return 0;
}

long swapZeroOne(QImage* mask) {
    if (!mask) return 0;
    uchar* bits = mask->bits();
    const qsizetype stride = mask->bytesPerLine();
    const int w = mask->width();
    for (int y = 0; y < mask->height(); ++y) {
        uchar* row = bits + y * stride;
        for (int x = 0; x < w; ++x) {
            const uchar v = row[x];
            // v ^ 1 turns 0 into 1 and 1 into 0.
            if (v <= 1) row[x] = uchar(v ^ 1);
        }
    }
    return 0;
}

}  // namespace

long copyQImage8Rect(QImage* src, QImage* dst, QRect& rect) {
    return copyRect(src, dst, rect, 1);
}

long copyQImage32Rect(QImage* src, QImage* dst, QRect& rect) {
    return copyRect(src, dst, rect, 4);
}

long convertAlphaLastBit(QImage* mask) {
    return swapZeroOne(mask);
}

long recoverAlphaLastBit(QImage* mask) {
    return swapZeroOne(mask);
}

QList<QRgb> vxGreyColorTable() {
    QList<QRgb> table(256);
    for (int i = 0; i < 256; ++i) table[i] = qRgb(i, i, i);
    return table;
}

void vxMergeRecoveredColours(const QImage& recovered, const QImage& mask, QImage* image) {
    const int w = image->width(), h = image->height();
    const uchar* f = recovered.constBits();
    const uchar* m = mask.constBits();
    uchar* s = image->bits();
    const qsizetype fs = recovered.bytesPerLine(), ms = mask.bytesPerLine(),
                    ss = image->bytesPerLine();
    for (int y = 0; y < h; ++y) {
        const quint32* fr = reinterpret_cast<const quint32*>(f + y * fs);
        const uchar* mr = m + y * ms;
        uchar* sr = s + y * ss;
        for (int x = 0; x < w; ++x) {
            const int a = mr[x];
            if (a < 5 || a > 250) continue;
            // At m = 16 the weight is 0.5, so recovered 200 over image 100 gives 150; m = 239
            // gives 16 / 32, the same weight.
            const float wt = a < 32 ? float(a) / 32.0f : a > 223 ? float(255 - a) / 32.0f : 1.0f;
            const uchar* rc = reinterpret_cast<const uchar*>(fr + x);
            uchar* ic = sr + 4 * size_t(x);
            // B, G, R in memory; alpha stays. A channel equal in both stays
            // exactly (the blend of equal values must not lose a level to
            // rounding).
            for (int c = 0; c < 3; ++c)
                if (rc[c] != ic[c]) ic[c] = uchar(float(rc[c]) * wt + float(ic[c]) * (1.0f - wt));
        }
    }
}
