// Fuzz target: the trimap/mask file loader, fed any bytes as a file's
// contents, for the picture sizes of the seed files and for the size the
// bytes themselves declare (so that a mutated file of any size is decoded,
// not only refused for its size). Beyond not crashing, every load must keep
// the loader's contract:
//  - a null image, or one of exactly the size asked for, Format_Grayscale8,
//    or Format_Indexed8 whose colour table is the grey identity;
//  - and what loads is a buffer: its bytes saved with the saver (the marker
//    as loaded) and loaded again are the same bytes.
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "vxtrimapfile.h"

namespace {

// The sizes the seed corpus was written for (see make_seeds.cpp).
constexpr QSize kSeedSizes[] = {{1, 1}, {7, 5}, {33, 17}, {64, 48}};

// Sizes the bytes declare that are still worth decoding on every input.
constexpr qint64 kMaxDeclaredPixels = 1 << 22;

QString sizeText(QSize s) {
    return QStringLiteral("%1 x %2").arg(s.width()).arg(s.height());
}

QString firstByteDifference(const QImage& a, const QImage& b) {
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.constScanLine(y)[x] != b.constScanLine(y)[x])
                return QStringLiteral("(%1, %2): %3 then %4")
                    .arg(x)
                    .arg(y)
                    .arg(a.constScanLine(y)[x])
                    .arg(b.constScanLine(y)[x]);
    return {};
}

void checkLoaded(const QImage& buffer, QSize size) {
    VX_FUZZ_CHECK(buffer.size() == size,
                  "loaded " + sizeText(buffer.size()) + " for " + sizeText(size));
    const QImage::Format f = buffer.format();
    VX_FUZZ_CHECK(f == QImage::Format_Grayscale8 || f == QImage::Format_Indexed8,
                  QStringLiteral("format %1").arg(int(f)));
    if (f == QImage::Format_Indexed8) {
        const QList<QRgb> table = buffer.colorTable();
        for (int i = 0; i < table.size(); ++i) {
            const QString entry = QString::number(table[i], 16);
            VX_FUZZ_CHECK(table[i] == qRgb(i, i, i),
                          QStringLiteral("colour table entry %1 is %2").arg(i).arg(entry));
        }
    }
}

// The editor copies a loaded file's bytes into its own buffer and saves that
// buffer later; so does this, leaving behind whatever else the file carried
// (its resolution, its colour table).
void checkSavesAgain(const QImage& loaded) {
    QImage buffer(loaded.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < loaded.height(); ++y)
        std::memcpy(buffer.scanLine(y), loaded.constScanLine(y), size_t(loaded.width()));
    const QString path = vxFuzzScratchPath(QStringLiteral("buffer.tiff"));
    VX_FUZZ_CHECK(vxSaveTrimapFile(path, buffer, vxIsTrimapMarked(buffer)),
                  "a loaded " + sizeText(buffer.size()) + " buffer does not save");
    const QImage again = vxLoadTrimapFile(path, buffer.size());
    VX_FUZZ_CHECK(!again.isNull(), "a saved " + sizeText(buffer.size()) + " buffer does not load");
    checkLoaded(again, buffer.size());
    const QString diff = firstByteDifference(buffer, again);
    VX_FUZZ_CHECK(diff.isEmpty(), "bytes changed by a save at " + diff);
    QFile::remove(path);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxFuzzSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Not copied: a read past the end of the input is a read past the end of
    // the fuzzer's buffer, which AddressSanitizer sees.
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    std::vector<QSize> sizes(std::begin(kSeedSizes), std::end(kSeedSizes));
    {
        QBuffer device;
        device.setData(bytes);
        if (device.open(QIODevice::ReadOnly)) {
            const QSize declared = QImageReader(&device).size();
            if (declared.isValid() && !declared.isEmpty() &&
                qint64(declared.width()) * declared.height() <= kMaxDeclaredPixels &&
                std::find(sizes.begin(), sizes.end(), declared) == sizes.end())
                sizes.push_back(declared);
        }
    }
    for (const QSize s : sizes) {
        const QImage buffer = vxReadTrimapFile(bytes, s);
        if (buffer.isNull()) continue;
        checkLoaded(buffer, s);
        checkSavesAgain(buffer);
    }
    return 0;
}
