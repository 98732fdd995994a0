#include "vximageutils.h"

#include <cstring>

namespace {

long copyRect(QImage* src, QImage* dst, const QRect& rect, int bytesPerPixel) {
    if (!src || !dst || rect.isEmpty()) return 0;
    const size_t n = size_t(rect.width()) * bytesPerPixel;
    const size_t x = size_t(rect.left()) * bytesPerPixel;
    const uchar* s = src->constBits();  // no detach: the images may wrap caller memory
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
