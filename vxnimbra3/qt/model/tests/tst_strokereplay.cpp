// The editor's local recompute after a magic-brush stroke against vxmatte's
// replay of the same stroke (--previous/--strokes), over the real engine:
// both must leave the same mask, byte for byte.
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <vector>

#include "ImProc.h"
#include "VxEditorTypes.h"
#include "VxImageData.h"
#include "editor_fixtures.h"
#include "imageio.h"
#include "vxsynth.h"

namespace {

// Copies row by row because QImage aligns its scan lines to 4 bytes while the vector is packed; v
// must hold w * h values.
QImage grey(const std::vector<uchar>& v, int w, int h) {
    QImage img(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y) std::memcpy(img.scanLine(y), &v[size_t(y) * w], size_t(w));
    return img;
}

}  // namespace

class TstStrokeReplay : public QObject {
    Q_OBJECT
    std::optional<EditorSingletons> singletons;

  private slots:
    void initTestCase() { singletons.emplace(); }
    void cleanupTestCase() { singletons.reset(); }

    // Each brush class runs once, and both quality settings occur among the rows.
    void replayMatchesTheEditor_data() {
        QTest::addColumn<int>("tm");
        QTest::addColumn<int>("hq");
        QTest::newRow("cut, hq") << int(TM_CUT) << 1;
        QTest::newRow("keep, fast") << int(TM_KEEP) << 0;
        QTest::newRow("compute, hq") << int(TM_COMPUTE) << 1;
    }
    void replayMatchesTheEditor() {
        QFETCH(int, tm);
        QFETCH(int, hq);
        vxsynth::Options o;
        o.width = 200;
        o.height = 150;
        // A fixed seed gives the same picture in each run, so the corner search below finds the
        // same place.
        o.seed = 4;
        o.kind = vxsynth::Kind::Strands;
        o.bandRadius = 12;
        const vxsynth::Composite c = vxsynth::makeComposite(o);
        const int w = c.width, h = c.height;
        // Both buffers are packed, with strides 4 * w and w, and must outlive d, which works
        // directly in them.
        std::vector<uchar> argb(size_t(4) * w * h), mask(size_t(w) * h);
        std::memcpy(argb.data(), c.image.data(), argb.size());
        // The caller's convention: 0 CUT, 255 KEEP, 126 COMPUTE.
        for (size_t i = 0; i < mask.size(); ++i)
            mask[i] = c.trimap[i] == 255 ? 255 : c.trimap[i] == 0 ? 0 : 126;
        QImage view(w, h, QImage::Format_ARGB32);
        VxImageData d(nullptr);
        d.setup(w, h, argb.data(), 4 * w, mask.data(), w, &view);
        // Set before the first compute, so the full compute and the recompute after the stroke run
        // at the same quality.
        gVxLib_p->setHQCompute(hq != 0);
        QCOMPARE(d.compute(0), 1);
        // A copy is needed because the strokes write into mask itself. From here on mask holds the
        // engine's encoding, with CUT as 1.
        const std::vector<uchar> computed = mask;

        // An L-shaped stroke whose outermost pixels all lie in the unknown
        // band, so its rectangle is the one vxmatte derives from the pixels
        // it changed.
        const int r = 4;
        // A null point means not found yet, which is unambiguous because the search starts at 20,
        // 20.
        QPoint corner;
        for (int y = 20; y < h - 40 && corner.isNull(); ++y)
            for (int x = 20; x < w - 40 && corner.isNull(); ++x) {
                bool band = true;
                // Tests the whole 33 x 33 square around the L (24 + 2 * 4 + 1), which is stricter
                // than the stroke needs. With x at most 159 the square ends at column 187 of 200,
                // with y at most 109 at row 137 of 150, so the index stays inside the trimap.
                for (int v = y - r; v <= y + 24 + r && band; ++v)
                    for (int u = x - r; u <= x + 24 + r && band; ++u)
                        band = c.trimap[size_t(v) * w + u] == 128;
                if (band) corner = QPoint(x, y);
            }
        QVERIFY2(!corner.isNull(), "no stroke fits in the band");
        QPoint a = corner + QPoint(24, 0), b = corner, e = corner + QPoint(0, 24);
        // The stroke starts with a segment of no length, a single dab at a, and then runs left to
        // the corner and down to e.
        d.drawAlphaLine(a, a, r, tm, MM_BRUSH);
        d.drawAlphaLine(a, b, r, tm, MM_BRUSH);
        d.drawAlphaLine(b, e, r, tm, MM_BRUSH);
        // Taken before the closing call, so a difference from computed is the brush's work and not
        // the recompute's.
        const std::vector<uchar> painted = mask;
        QSignalSpy done(&d, &VxImageData::computeCompleted);
        // The radius -2 ends the stroke and sets off the local recompute. It has finished when the
        // call returns, since the signal is counted right after it.
        d.drawAlphaLine(e, e, -2, tm, MM_BRUSH);
        QCOMPARE(done.count(), 1);

        // The stroke as vxmatte reads it: the trimap with the stroke's
        // pixels in its class's grey (COMPUTE as 64, unlike the band's 128).
        std::vector<uchar> prevAlpha(mask.size()), strokes(c.trimap);
        size_t changedPx = 0;
        for (size_t i = 0; i < mask.size(); ++i) {
            // The previous result goes out in the outside convention, which is what the files
            // hold, not in the engine's encoding.
            prevAlpha[i] = vxtool::alphaFromEngine(computed[i]);
            // A pixel that already held the brush's value does not count as changed and keeps its
            // trimap grey.
            if (painted[i] == computed[i]) continue;
            strokes[i] = tm == TM_CUT ? 0 : tm == TM_KEEP ? 255 : 64;
            ++changedPx;
        }
        // Guards against an empty comparison: a brush that painted almost nothing would let the
        // two masks agree for no good reason.
        QVERIFY(changedPx > 100);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QImage rgb(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            std::memcpy(rgb.scanLine(y), &c.image[size_t(y) * w], size_t(4) * w);
        // PNG is lossless, so the files add no differences of their own to a comparison that
        // allows none.
        QVERIFY(rgb.save(dir.filePath("image.png")));
        QVERIFY(grey(c.trimap, w, h).save(dir.filePath("trimap.png")));
        QVERIFY(grey(prevAlpha, w, h).save(dir.filePath("previous.png")));
        QVERIFY(grey(strokes, w, h).save(dir.filePath("strokes.png")));
        QProcess p;
        p.start(
            QStringLiteral(VXMATTE_BIN),
            {"--image", dir.filePath("image.png"), "--trimap", dir.filePath("trimap.png"),
             "--previous", dir.filePath("previous.png"), "--strokes", dir.filePath("strokes.png"),
             "--out", dir.filePath("out.png"), "--quality", hq ? "hq" : "fast", "--timing"});
        // Also returns false when the program could not be started, so a missing binary fails
        // here.
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        const QString rect = QString::fromUtf8(p.readAllStandardOutput());
        QString why;
        const QImage out = vxtool::readImage(dir.filePath("out.png"), &why);
        QVERIFY2(!out.isNull(), qPrintable(why));
        const std::vector<uint8_t> replayed = vxtool::greyLevels(out);
        // Both sides are compared in the outside convention; one differing pixel is enough to
        // fail.
        size_t differ = 0;
        for (size_t i = 0; i < mask.size(); ++i)
            differ += replayed[i] != vxtool::alphaFromEngine(mask[i]);
        QVERIFY2(differ == 0,
                 qPrintable(
                     QString("%1 pixels differ; vxmatte: %2").arg(differ).arg(rect.simplified())));
        // The editor's rectangle, the segments' end points grown by r + 10.
        const QRect editor = QRect(QPoint(corner.x() - r - 10, corner.y() - r - 10),
                                   QPoint(corner.x() + 24 + r + 10, corner.y() + 24 + r + 10)) &
                             QRect(0, 0, w, h);
        QVERIFY2(rect.contains(QString("stroke_rect=%1,%2,%3,%4")
                                   .arg(editor.x())
                                   .arg(editor.y())
                                   .arg(editor.width())
                                   .arg(editor.height())),
                 qPrintable(rect.simplified()));
    }
};

QTEST_MAIN(TstStrokeReplay)
#include "tst_strokereplay.moc"
