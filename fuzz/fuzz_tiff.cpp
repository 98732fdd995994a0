// Fuzz target: the TIFF file of file mode (VxTiffFile), fed any bytes as a
// file. Beyond not crashing, every input must keep the reader's contract:
//  - open() ends Ok, Failed or Refused; anything but Ok leaves a one-line
//    reason and no image;
//  - Ok gives an ARGB32 image of the declared kind with alpha 255 everywhere;
//  - what opens must save: saveWithAlpha() with a new mask succeeds over the
//    opened file;
//  - and the saved file opens again, to the same size and the same colours.
#include <QFile>
#include <QImage>

#include "fuzz_support.h"
#include "vxtiff.h"

namespace {

QString statusName(VxTiffFile::Status s) {
    switch (s) {
        case VxTiffFile::Ok:
            return QStringLiteral("Ok");
        case VxTiffFile::Failed:
            return QStringLiteral("Failed");
        case VxTiffFile::Refused:
            return QStringLiteral("Refused");
    }
    return QStringLiteral("status %1").arg(int(s));
}

QString sizeText(QSize s) {
    return QStringLiteral("%1 x %2").arg(s.width()).arg(s.height());
}

// The first pixel at which the colours (alpha ignored) differ, or an empty
// string when they agree everywhere.
QString firstColourDifference(const QImage& a, const QImage& b) {
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const QRgb* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if ((ra[x] & 0xffffff) != (rb[x] & 0xffffff))
                return QStringLiteral("(%1, %2): %3 then %4")
                    .arg(x)
                    .arg(y)
                    .arg(ra[x] & 0xffffff, 6, 16, QLatin1Char('0'))
                    .arg(rb[x] & 0xffffff, 6, 16, QLatin1Char('0'));
    }
    return {};
}

void checkOpened(VxTiffFile& file) {
    const QImage& image = file.image();
    VX_FUZZ_CHECK(!image.isNull(), QStringLiteral("Ok without an image"));
    VX_FUZZ_CHECK(image.format() == QImage::Format_ARGB32,
                  QStringLiteral("image format %1").arg(int(image.format())));
    VX_FUZZ_CHECK(file.errorText().isEmpty(), file.errorText());
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            VX_FUZZ_CHECK(qAlpha(row[x]) == 255,
                          QStringLiteral("alpha %1 at (%2, %3)").arg(qAlpha(row[x])).arg(x).arg(y));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxFuzzSetUp();
    // Two compressing threads, so that the parallel path of the save runs
    // while each input stays cheap.
    qputenv("VX_ENGINE_THREADS", "2");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = vxFuzzWriteScratch(QStringLiteral("input.tif"), data, size);
    VxTiffFile file;
    const VxTiffFile::Status status = file.open(path);
    VX_FUZZ_CHECK(status == file.status(),
                  statusName(status) + " but status() " + statusName(file.status()));
    if (status != VxTiffFile::Ok) {
        VX_FUZZ_CHECK(status == VxTiffFile::Failed || status == VxTiffFile::Refused,
                      statusName(status));
        VX_FUZZ_CHECK(!file.errorText().isEmpty(), statusName(status) + " without a reason");
        VX_FUZZ_CHECK(!file.errorText().contains(QLatin1Char('\n')), file.errorText());
        VX_FUZZ_CHECK(file.image().isNull(), statusName(status) + " with an image");
        QFile::remove(path);
        return 0;
    }
    checkOpened(file);

    // A mask that takes every alpha value somewhere, over the file's colours.
    const QImage colours = file.image().copy();
    QImage masked = colours.copy();
    for (int y = 0; y < masked.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(masked.scanLine(y));
        for (int x = 0; x < masked.width(); ++x)
            row[x] = (row[x] & 0xffffff) | (uint((x * 29 + y * 71) & 255) << 24);
    }
    QString error;
    VX_FUZZ_CHECK(file.saveWithAlpha(masked, &error), "an opened file does not save: " + error);
    VX_FUZZ_CHECK(error.isEmpty(), error);

    VxTiffFile saved;
    VX_FUZZ_CHECK(saved.open(path) == VxTiffFile::Ok,
                  "the saved file does not open: " + saved.errorText());
    checkOpened(saved);
    VX_FUZZ_CHECK(saved.image().size() == colours.size(),
                  sizeText(colours.size()) + " saved as " + sizeText(saved.image().size()));
    const QString diff = firstColourDifference(colours, saved.image());
    VX_FUZZ_CHECK(diff.isEmpty(), "colours changed by the save at " + diff);
    QFile::remove(path);
    return 0;
}
