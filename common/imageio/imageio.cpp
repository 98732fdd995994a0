/*
 * Moves pictures between files and plain byte buffers. Reading weighs the size given in the header
 * against the memory budget before any pixel is decoded. A decoded picture can then become opaque
 * colour or one grey byte per pixel, and two byte mappings translate between grey levels and the
 * engine's mask codes. Both writers end in one shared helper that picks the format and reports
 * failure. No state is kept here, but reading changes Qt's process-wide allocation limit.
 */
#include "imageio.h"

#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <algorithm>
#include <cstdint>
#include <limits>

#include "vxmemory.h"

namespace vxtool {

QImage readImage(const QString& path, QString* why) {
    if (!QFileInfo(path).isFile()) {
        if (why) *why = QStringLiteral("no such file");
        return {};
    }
    QImageReader reader(path);
    // The orientation tag of a photo must not turn the picture relative to
    // its trimap, so files are taken exactly as stored.
    reader.setAutoTransform(false);
    // Qt refuses to allocate more than its allocation limit (256 MB by
    // default, an 8000 x 8000 RGB picture) and then says only "Unable to read
    // image data". The limit here is the engine's budget, which the picture
    // must fit anyway; the header's size is checked against it first (asked
    // before reading, as a reader asked afterwards reports spurious errors).
    const std::uint64_t budget = vxMemoryBudgetBytes();
    const QSize size = reader.size();
    // Some formats do not reveal their size before decoding; for those only the allocation limit
    // below applies.
    if (size.isValid()) {
        const int bits = QImage::toPixelFormat(reader.imageFormat()).bitsPerPixel();
        // Widening each factor to 64 bits first keeps the product from overflowing int. An unknown
        // pixel format counts as 4 bytes, so 1000 x 600 gives 2,400,000.
        const std::uint64_t bytes = std::uint64_t(size.width()) * std::uint64_t(size.height()) *
                                    std::uint64_t(bits > 0 ? (bits + 7) / 8 : 4);
        if (bytes > budget) {
            // The need is rounded up and the budget down: 2,400,000 bytes are reported as 3 MB.
            if (why)
                *why = QStringLiteral(
                           "too large: %1 x %2 pixels need %3 MB, more than the memory "
                           "budget of %4 MB")
                           .arg(size.width())
                           .arg(size.height())
                           .arg((bytes + (1u << 20) - 1) >> 20)
                           .arg(budget >> 20);
            return {};
        }
    }
    // Qt takes a limit of 0 as no limit at all, hence the floor of 1 MB.
    QImageReader::setAllocationLimit(int(std::min<std::uint64_t>(
        std::max<std::uint64_t>(budget >> 20, 1), std::uint64_t(std::numeric_limits<int>::max()))));
    QImage img = reader.read();
    if (img.isNull() && why) *why = reader.errorString();
    return img;
}

QImage toOpaqueArgb32(const QImage& img) {
    QImage out = img.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        // scanLine() detaches shared pixel data, so the caller's image keeps its alpha even when
        // the conversion had nothing to do.
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) row[x] |= 0xFF000000u;
    }
    return out;
}

std::vector<uint8_t> greyLevels(const QImage& img) {
    const int w = img.width(), h = img.height();
    // A null image has size 0 x 0 and yields an empty vector.
    std::vector<uint8_t> out(size_t(w) * h);
    if (img.format() == QImage::Format_Grayscale8) {
        for (int y = 0; y < h; ++y) {
            // Qt pads scan lines to 4 bytes, so rows are copied one by one.
            const uchar* row = img.constScanLine(y);
            std::copy(row, row + w, out.begin() + ptrdiff_t(y) * w);
        }
        return out;
    }
    if (img.format() == QImage::Format_Grayscale16) {
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<const quint16*>(img.constScanLine(y));
            // 65535 is 255 * 257, so this rounds to the nearest 8-bit level: 128 gives 0, 129
            // gives 1, 65535 gives 255.
            for (int x = 0; x < w; ++x) out[size_t(y) * w + x] = uint8_t((row[x] + 128) / 257);
        }
        return out;
    }
    QImage indexed;
    if (img.format() == QImage::Format_Indexed8)
        indexed = img;
    else if (img.format() == QImage::Format_Mono || img.format() == QImage::Format_MonoLSB)
        indexed = img.convertToFormat(QImage::Format_Indexed8);
    if (!indexed.isNull()) {
        const QList<QRgb> table = indexed.colorTable();
        uint8_t lut[256] = {};
        // Indices beyond the end of the colour table keep grey 0.
        for (int i = 0; i < 256 && i < table.size(); ++i) lut[i] = uint8_t(qGray(table[i]));
        for (int y = 0; y < h; ++y) {
            const uchar* row = indexed.constScanLine(y);
            for (int x = 0; x < w; ++x) out[size_t(y) * w + x] = lut[row[x]];
        }
        return out;
    }
    const QImage rgb = img.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < w; ++x) out[size_t(y) * w + x] = uint8_t(qGray(row[x]));
    }
    return out;
}

uint8_t trimapByte(uint8_t grey) {
    if (grey == 0) return 1;
    // Only the exact end values are decided; 254 already becomes 126.
    if (grey == 255) return 255;
    return 126;
}

uint8_t alphaFromEngine(uint8_t v) {
    if (v == 255) return 255;
    if (v == 1) return 0;
    // Clearing the low bit turns 129 into 128, and (128 * 255 + 127) / 254 gives 129.
    const unsigned e = v & 0xFEu;
    return uint8_t((e * 255u + 127u) / 254u);
}

namespace {

bool writeImage(const QString& path, const QImage& img, QString* why) {
    QImageWriter writer(path);
    // Without a suffix the writer has nothing to derive a format from.
    if (QFileInfo(path).suffix().isEmpty()) writer.setFormat("png");
    if (writer.write(img)) return true;
    if (why) *why = writer.errorString();
    return false;
}

}  // namespace

bool writeGrey(const QString& path, const uint8_t* grey, int width, int height, QString* why) {
    QImage img(width, height, QImage::Format_Grayscale8);
    if (img.isNull()) {
        if (why) *why = QStringLiteral("out of memory");
        return false;
    }
    for (int y = 0; y < height; ++y)
        std::copy(grey + ptrdiff_t(y) * width, grey + ptrdiff_t(y + 1) * width, img.scanLine(y));
    return writeImage(path, img, why);
}

bool writeRgb(const QString& path, const QImage& img, QString* why) {
    return writeImage(path, img.convertToFormat(QImage::Format_RGB32), why);
}

}  // namespace vxtool
