#include <QtGlobal>
#include <cstdio>
#include <cstring>

#include "vxtiff_internal.h"

namespace vxtiff {

int onTiffError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* m = static_cast<TiffMessages*>(user);
    if (m && m->first.isEmpty()) {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        m->first = QString::fromLocal8Bit(buf).simplified();
        if (m->first.isEmpty() && module) m->first = QString::fromLocal8Bit(module);
    }
    return 1;
}

int onTiffWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

QString sysError(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

namespace {

// ---------------------------------------------------------------------------
// Orientation: the Orientation tag says where the stored first row and first
// column belong on screen. For a stored W x H image, displayPos() gives the
// display position of stored pixel (x, y); values 5..8 swap width and height.

struct Pos {
    int x, y;
};

Pos displayPos(int o, int x, int y, int w, int h) {
    switch (o) {
        case 2:
            return {w - 1 - x, y};
        case 3:
            return {w - 1 - x, h - 1 - y};
        case 4:
            return {x, h - 1 - y};
        case 5:
            return {y, x};
        case 6:
            return {h - 1 - y, x};
        case 7:
            return {h - 1 - y, w - 1 - x};
        case 8:
            return {y, w - 1 - x};
        default:
            return {x, y};
    }
}

bool swapsAxes(int o) {
    return o >= 5 && o <= 8;
}

}  // namespace

QImage reorient(const QImage& src, int o, bool toDisplay) {
    if (o < 2 || o > 8) return src;
    const bool swap = swapsAxes(o);
    const int w = (toDisplay || !swap) ? src.width() : src.height();  // stored size
    const int h = (toDisplay || !swap) ? src.height() : src.width();
    QImage dst = toDisplay && swap ? QImage(h, w, src.format()) : QImage(w, h, src.format());
    if (dst.isNull()) return dst;
    const uchar* sBits = src.constBits();
    uchar* dBits = dst.bits();
    const qsizetype sStride = src.bytesPerLine(), dStride = dst.bytesPerLine();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Pos p = displayPos(o, x, y, w, h);
            if (toDisplay)
                reinterpret_cast<QRgb*>(dBits + p.y * dStride)[p.x] =
                    reinterpret_cast<const QRgb*>(sBits + y * sStride)[x];
            else
                reinterpret_cast<QRgb*>(dBits + y * dStride)[x] =
                    reinterpret_cast<const QRgb*>(sBits + p.y * sStride)[p.x];
        }
    }
    return dst;
}

}  // namespace vxtiff
