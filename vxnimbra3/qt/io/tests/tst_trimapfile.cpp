// Trimap/mask files: the marker bit, the bytes, and what a load refuses.
#include <QTemporaryDir>
#include <QtTest>

#include "vxtrimapfile.h"

namespace {

// A 7 x 5 buffer (stride padded to 8) holding every kind of byte the
// trimap-and-mask encoding has: KEEP, CUT, the fill, estimates.
QImage sampleBuffer() {
    QImage b(7, 5, QImage::Format_Grayscale8);
    // The seven values shift by one place per row, so row 0 starts with 255 and row 1 with 1. A
    // load that mixed up rows or used the wrong stride would not match.
    const uchar bytes[] = {255, 1, 126, 0, 2, 254, 100};
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) b.scanLine(y)[x] = bytes[(x + y) % 7];
    return b;
}

bool sameBytes(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return false;
    // Compares only the picture's width in each row; the padding byte after the seventh pixel may
    // differ.
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width())) != 0)
            return false;
    return true;
}

}  // namespace

class TstTrimapFile : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

  private slots:
    void markerAndBytesRoundTrip_data() {
        QTest::addColumn<int>("first");
        QTest::addColumn<bool>("trimap");
        QTest::addColumn<int>("stored");
        // The marker is the bit of value 2 in the first byte. Setting it turns 1 into 3, clearing
        // it turns 255 into 253 and 126 into 124; 126 already has it set, so as a trimap it stays
        // 126.
        QTest::newRow("KEEP as trimap keeps bit 1") << 255 << true << 255;
        QTest::newRow("KEEP as mask clears bit 1") << 255 << false << 253;
        QTest::newRow("CUT as trimap sets bit 1") << 1 << true << 3;
        QTest::newRow("CUT as mask") << 1 << false << 1;
        QTest::newRow("fill as trimap") << 126 << true << 126;
        QTest::newRow("fill as mask") << 126 << false << 124;
    }
    void markerAndBytesRoundTrip() {
        QFETCH(int, first);
        QFETCH(bool, trimap);
        QFETCH(int, stored);
        QImage buffer = sampleBuffer();
        // Only the first byte varies between the rows; the whole-buffer comparison at the end
        // shows that marking changes no other byte.
        buffer.scanLine(0)[0] = uchar(first);
        const QImage before = buffer.copy();
        const QString path = dir.filePath(QStringLiteral("t.tiff"));
        QVERIFY(vxSaveTrimapFile(path, buffer, trimap));
        QVERIFY(sameBytes(buffer, before));  // the caller's buffer is not marked
        const QImage loaded = vxLoadTrimapFile(path, buffer.size());
        QVERIFY(!loaded.isNull());
        QCOMPARE(int(loaded.constBits()[0]), stored);
        QCOMPARE(vxIsTrimapMarked(loaded), trimap);
        QImage expected = before;
        expected.scanLine(0)[0] = uchar(stored);
        QVERIFY(sameBytes(loaded, expected));
    }

    void loadRefusesWhatIsNotThisPicturesBuffer() {
        const QString path = dir.filePath(QStringLiteral("r.tiff"));
        QVERIFY(vxSaveTrimapFile(path, sampleBuffer(), true));
        QVERIFY(vxLoadTrimapFile(path, QSize(8, 5)).isNull());  // another picture's size
        QVERIFY(
            vxLoadTrimapFile(dir.filePath(QStringLiteral("missing.tiff")), QSize(7, 5)).isNull());

        // The size is right here, so the pixel format alone must be the ground for refusal.
        QImage colour(7, 5, QImage::Format_RGB32);
        colour.fill(Qt::red);
        const QString colourPath = dir.filePath(QStringLiteral("c.tiff"));
        QVERIFY(colour.save(colourPath, "TIFF"));
        QVERIFY(vxLoadTrimapFile(colourPath, QSize(7, 5)).isNull());

        // Indices are the bytes only under the grey identity table.
        QImage indexed(7, 5, QImage::Format_Indexed8);
        QList<QRgb> table;
        for (int i = 0; i < 256; ++i) table << qRgb(i, i, i);
        indexed.setColorTable(table);
        // Every pixel has index 9, so changing that one table entry below alters the colours while
        // the index bytes stay the same.
        indexed.fill(9);
        QByteArray data;
        {
            // The buffer lives in its own scope, so it is closed before the bytes are read.
            QBuffer out(&data);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QVERIFY(indexed.save(&out, "PNG"));
        }
        QVERIFY(!vxReadTrimapFile(data, QSize(7, 5)).isNull());
        table[9] = qRgb(200, 0, 0);
        indexed.setColorTable(table);
        data.clear();
        {
            QBuffer out(&data);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QVERIFY(indexed.save(&out, "PNG"));
        }
        QVERIFY(vxReadTrimapFile(data, QSize(7, 5)).isNull());
        QVERIFY(vxReadTrimapFile(QByteArray("II*\\0garbage"), QSize(7, 5)).isNull());
    }

    void saveFailureLeavesNoFile() {
        const QString path = dir.filePath(QStringLiteral("no/such/folder/t.tiff"));
        // The parent folders do not exist, so the file cannot be created.
        QVERIFY(!vxSaveTrimapFile(path, sampleBuffer(), true));
        QVERIFY(!QFile::exists(path));
        QImage colour(7, 5, QImage::Format_RGB32);
        // Saving refuses a buffer that is not 8-bit grey, even when the path is writable.
        QVERIFY(!vxSaveTrimapFile(dir.filePath(QStringLiteral("c.tiff")), colour, true));
    }
};

QTEST_MAIN(TstTrimapFile)
#include "tst_trimapfile.moc"
