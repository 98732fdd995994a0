// File mode end to end with the real engine: the real window over a real
// TIFF, a trimap painted with the mouse, Compute, the sliders, then OK or
// Cancel, and what the file holds afterwards.
#include <tiffio.h>

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <functional>
#include <vector>

#include "ImProc.h"
#include "VxImage.h"
#include "VxImageData.h"
#include "VxSlider.h"
#include "editor_fixtures.h"
#include "mainwindow.h"
#include "vxapp.h"

namespace {

VXApp* gApp = nullptr;
constexpr int W = 160, H = 120;

// A bright disc with a soft rim on a dark, textured background.
QRgb pictureAt(int x, int y) {
    const double d = std::hypot(x - 70.0, y - 60.0);
    const double a = std::clamp((40.0 - d) / 6.0, 0.0, 1.0);
    const int bg = 30 + (x * 7 + y * 3) % 25;
    auto ch = [&](int fg) { return int(std::lround(a * fg + (1 - a) * bg)); };
    return qRgb(ch(240), ch(200), ch(90));
}

bool writeTiff(const QString& path) {
    TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "disc on a dark ground");
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<uint8_t> row(W * 3);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const QRgb p = pictureAt(x, y);
            row[x * 3] = uint8_t(qRed(p));
            row[x * 3 + 1] = uint8_t(qGreen(p));
            row[x * 3 + 2] = uint8_t(qBlue(p));
        }
        if (TIFFWriteScanline(t, row.data(), uint32_t(y), 0) < 0) return false;
    }
    TIFFClose(t);
    return true;
}

// The same picture in tiles of 16 x 16, whose declared size is then changed
// to tileWidth x tileLength in the directory itself (libtiff writes only
// multiples of 16, but reads any): the same number of tiles when the new
// sides give it, each holding at least the bytes a tile needs.
bool writeOddTiledTiff(const QString& path, uint32_t tileWidth, uint32_t tileLength) {
    TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    std::vector<uint8_t> tile(16 * 16 * 3);
    bool ok = true;
    for (int ty = 0; ok && ty < H; ty += 16)
        for (int tx = 0; ok && tx < W; tx += 16) {
            for (int i = 0; i < 256; ++i) {
                const QRgb p =
                    pictureAt(std::min(W - 1, tx + i % 16), std::min(H - 1, ty + i / 16));
                tile[i * 3] = uint8_t(qRed(p));
                tile[i * 3 + 1] = uint8_t(qGreen(p));
                tile[i * 3 + 2] = uint8_t(qBlue(p));
            }
            ok = TIFFWriteTile(t, tile.data(), uint32_t(tx), uint32_t(ty), 0, 0) >= 0;
        }
    TIFFClose(t);
    QFile f(path);
    if (!ok || !f.open(QIODevice::ReadWrite)) return false;
    QByteArray b = f.readAll();
    auto u16 = [&](qsizetype at) {
        return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8;
    };
    auto u32 = [&](qsizetype at) { return u16(at) | u16(at + 2) << 16; };
    if (!b.startsWith(QByteArray("II*\0", 4))) return false;
    const qsizetype ifd = qsizetype(u32(4));
    int patched = 0;
    for (uint32_t i = 0; i < u16(ifd); ++i) {
        const qsizetype e = ifd + 2 + 12 * qsizetype(i);
        const uint32_t tag = u16(e), type = u16(e + 2);
        if (tag != TIFFTAG_TILEWIDTH && tag != TIFFTAG_TILELENGTH) continue;
        const uint32_t v = tag == TIFFTAG_TILEWIDTH ? tileWidth : tileLength;
        for (int k = 0; k < (type == TIFF_SHORT ? 2 : 4); ++k) b[e + 8 + k] = char(v >> (8 * k));
        ++patched;
    }
    return patched == 2 && f.seek(0) && f.write(b) == b.size();
}

// Reads the saved file: RGBA samples, and its description tag.
bool readRgba(const QString& path, std::vector<uint8_t>& rgba, QString& description) {
    TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), "r");
    if (!t) return false;
    uint16_t spp = 0;
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    char* desc = nullptr;
    if (TIFFGetField(t, TIFFTAG_IMAGEDESCRIPTION, &desc)) description = desc;
    rgba.assign(size_t(W) * H * 4, 0);
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
    bool ok = spp == 4;
    for (int y = 0; ok && y < H; ++y) {
        ok = TIFFReadScanline(t, row.data(), uint32_t(y), 0) >= 0;
        std::copy(row.begin(), row.begin() + W * 4, rgba.begin() + size_t(y) * W * 4);
    }
    TIFFClose(t);
    return ok;
}

// A mouse stroke on the main canvas through image points.
void stroke(VxImage* c, const QList<QPoint>& points) {
    auto dev = [c](QPoint p) { return c->transformFromImageToDeviceCoordinates(p); };
    QTest::mousePress(c, Qt::LeftButton, {}, dev(points.first()));
    for (const QPoint& p : points) QTest::mouseMove(c, dev(p));
    QTest::mouseRelease(c, Qt::LeftButton, {}, dev(points.last()));
}

struct Finished {
    std::vector<uint8_t> mask, colours;  // as OK left them in the buffers
    std::vector<uint8_t> recovered;      // the foreground colours OK merged in
};

// Paints KEEP in the disc, CUT around it and COMPUTE over the rim, computes,
// moves the sliders, then OK or Cancel.
void editAndFinish(MyMainWindow* w, bool recover, bool ok, Finished& out) {
    VxImage* c = w->mainCanvas();
    w->m_brushSizeSlider->updateSlider(21);  // radius 10
    w->m_cutBrushButton->click();
    stroke(c, {{5, 5}, {150, 5}, {150, 112}, {5, 112}, {5, 5}});
    stroke(c, {{140, 20}, {140, 100}});
    w->m_computeBrushButton->click();
    stroke(c, {{70, 16}, {114, 60}, {70, 104}, {26, 60}, {70, 16}});
    w->m_keepBrushButton->click();
    stroke(c, {{60, 60}, {80, 60}});
    w->m_computeButton->click();
    QVERIFY(gVxLib_p->isComputed());
    w->m_hardnessSlider->updateSlider(20);
    w->m_strengthSlider->updateSlider(10);
    if (recover) {
        w->m_keepViewButton->click();
        w->m_recoverySlider->updateSlider(60);
        w->m_desatSlider->updateSlider(30);
    }
    if (!ok) {
        w->m_cancelButton->click();
        return;
    }
    w->m_okButton->click();
    const QImage* a = w->getDataPtr()->getAlphaPtr();
    const QImage* s = w->getDataPtr()->getImagePtr();
    const QImage* f = w->getDataPtr()->getFgImagePtr();
    for (int y = 0; y < H; ++y) {
        out.mask.insert(out.mask.end(), a->constScanLine(y), a->constScanLine(y) + W);
        out.colours.insert(out.colours.end(), s->constScanLine(y), s->constScanLine(y) + 4 * W);
        out.recovered.insert(out.recovered.end(), f->constScanLine(y), f->constScanLine(y) + 4 * W);
    }
}

}  // namespace

class TstFileMode : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    int run(const QString& path, std::function<void(MyMainWindow*)> during) {
        QByteArray program("orvexnimbra3"), a = path.toLocal8Bit();
        char* argv[] = {program.data(), a.data(), nullptr};
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, [&] {
            if (gApp->mainWindow() && gApp->mainWindow()->isVisible()) {
                poll.stop();
                during(gApp->mainWindow());
            }
        });
        poll.start();
        return vxEditorMain(*gApp, 2, argv);
    }

  private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void okWritesTheFinishedMaskAndTheColours_data() {
        QTest::addColumn<bool>("recover");
        QTest::newRow("mask only") << false;
        QTest::newRow("recovery and desaturation") << true;
    }
    void okWritesTheFinishedMaskAndTheColours() {
        QFETCH(bool, recover);
        const QString path = dir.filePath(recover ? "recover.tif" : "plain.tif");
        QVERIFY(writeTiff(path));
        Finished fin;
        bool appliedFlag = false;
        QCOMPARE(run(path,
                     [&](MyMainWindow* w) {
                         editAndFinish(w, recover, true, fin);
                         appliedFlag = w->getFgRcvAppliedStatus();
                     }),
                 0);
        QCOMPARE(appliedFlag, recover);
        std::vector<uint8_t> rgba;
        QString description;
        QVERIFY(readRgba(path, rgba, description));
        QCOMPARE(description, QString("disc on a dark ground"));
        // Changed colours counted by finished mask value: the picture keeps its
        // own colour where the mask is below 5 or above 250, and takes the
        // host's blend of recovered and own colour in between.
        int soft = 0, changedHard = 0, changedSoft = 0, wrongBlend = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const size_t i = size_t(y) * W + x;
                const int m = fin.mask[i];
                QCOMPARE(int(rgba[i * 4 + 3]), m);  // alpha = finished mask
                // Colours = the image buffer (B, G, R in memory).
                QCOMPARE(int(rgba[i * 4 + 0]), int(fin.colours[i * 4 + 2]));
                QCOMPARE(int(rgba[i * 4 + 1]), int(fin.colours[i * 4 + 1]));
                QCOMPARE(int(rgba[i * 4 + 2]), int(fin.colours[i * 4 + 0]));
                const QRgb orig = pictureAt(x, y);
                const int own[3] = {qRed(orig), qGreen(orig), qBlue(orig)};
                bool changed = false;
                for (int c = 0; c < 3; ++c) {
                    changed = changed || rgba[i * 4 + c] != own[c];
                    const int rec = fin.recovered[i * 4 + 2 - c];
                    const float wt = m < 32 ? m / 32.0f : m > 223 ? (255 - m) / 32.0f : 1.0f;
                    const int expected = m < 5 || m > 250 || rec == own[c]
                                             ? own[c]
                                             : int(rec * wt + own[c] * (1.0f - wt));
                    wrongBlend += rgba[i * 4 + c] != expected;
                }
                (m < 5 || m > 250 ? changedHard : changedSoft) += changed;
                soft += m > 0 && m < 255;
            }
        QVERIFY(soft > 50);                               // the rim came out soft
        QCOMPARE(int(rgba[(60 * W + 70) * 4 + 3]), 255);  // the disc's centre is kept
        QCOMPARE(int(rgba[(5 * W + 5) * 4 + 3]), 0);      // the corner is cut
        QCOMPARE(changedHard, 0);
        QCOMPARE(wrongBlend, 0);
        if (recover)
            QVERIFY(changedSoft > 0);
        else
            QCOMPARE(changedSoft, 0);  // colours untouched without recovery
    }

    // A file whose tiles libtiff will not write (17 x 15) opened and then
    // failed at OK, after the user's work; it is now saved, as strips.
    void oddTilesAreSavedAfterEditing() {
        const QString path = dir.filePath("oddtiles.tif");
        QVERIFY(writeOddTiledTiff(path, 17, 15));
        Finished fin;
        QCOMPARE(run(path, [&](MyMainWindow* w) { editAndFinish(w, false, true, fin); }), 0);
        std::vector<uint8_t> rgba;
        QString description;
        QVERIFY(readRgba(path, rgba, description));
        for (int i = 0; i < W * H; ++i) QCOMPARE(int(rgba[size_t(i) * 4 + 3]), int(fin.mask[i]));
    }

    // A file that could not be saved is refused before the window opens,
    // with the reason on standard error.
    void aReadOnlyFileIsRefusedBeforeTheWork() {
        const QString path = dir.filePath("readonly.tif");
        QVERIFY(writeTiff(path));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));
        const QByteArray before = fileBytes(path);
        StderrCapture err;
        bool windowShown = false;
        QCOMPARE(run(path,
                     [&](MyMainWindow* w) {
                         windowShown = true;
                         w->m_cancelButton->click();
                     }),
                 -1);
        QVERIFY(!windowShown);
        QVERIFY2(err.text().contains("could not be saved after editing: the file is read-only"),
                 err.text().constData());
        QCOMPARE(fileBytes(path), before);
    }

    void cancelAfterAComputeLeavesTheFile() {
        const QString path = dir.filePath("cancel.tif");
        QVERIFY(writeTiff(path));
        const QByteArray before = fileBytes(path);
        Finished fin;
        QCOMPARE(run(path, [&](MyMainWindow* w) { editAndFinish(w, false, false, fin); }), -1);
        QCOMPARE(fileBytes(path), before);
    }
};

int main(int argc, char** argv) {
    VXApp app(argc, argv);
    gApp = &app;
    TstFileMode t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_filemode.moc"
