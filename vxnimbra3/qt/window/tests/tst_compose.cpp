// View composition per mode with the real engine, the slots that change it,
// the thresholds the hardness and strength sliders set, and the recovery
// ratio's runs (counted by the stand-in engine).
#include <QSignalSpy>
#include <QtTest>
#include <vector>

#include "ImProc.h"
#include "VxImageData.h"
#include "VxSlider.h"
#include "editor_fixtures.h"
#include "fake_engine.h"
#include "mainwindow.h"

namespace {

// One row of four pixels: KEEP, CUT, an estimate of 126, and 254.
struct Row {
    std::vector<uchar> argb, mask{255, 0, 126, 254};  // outside convention: 0 is CUT
    QImage view{4, 1, QImage::Format_ARGB32};
    VxImageData d{nullptr};
    // The rows are 16 bytes for the picture and 4 for the mask, without padding. The image data is
    // declared last and so is destroyed first, while the buffers and the view it was given still
    // exist.
    Row() {
        for (int i = 0; i < 4; ++i) {
            const uchar px[4] = {40, 120, 200, 255};  // B, G, R, A
            argb.insert(argb.end(), px, px + 4);
        }
        d.setup(4, 1, argb.data(), 16, mask.data(), 4, &view);
    }
    // Setting the view image also sets the mode, and makeViewImage then writes the result into
    // view, where the tests read it.
    void compose(int mode) {
        d.setViewImage(&view, mode);
        QRect all(0, 0, 4, 1);
        d.makeViewImage(all);
    }
};

}  // namespace

class TstCompose : public QObject {
    Q_OBJECT
    std::optional<EditorSingletons> singletons;
    VxImProc* real = nullptr;

  private slots:
    // The singletons must exist before a test row composes anything, because the engine wrapper is
    // reached through the global pointer.
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        singletons.emplace();
        real = gVxLib_p;
    }
    void cleanupTestCase() { singletons.reset(); }

    void eachModeComposesItsView_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<QRgb>>("expected");
        const QRgb src = qRgb(200, 120, 40), bg = qRgb(100, 100, 100);
        auto mix = [](QRgb a, QRgb b, int alpha) {  // a over b by alpha/255
            // Adding 127 before the division rounds to the nearest value. For red in the keep row
            // this is (200 * 127 + 100 * 128 + 127) / 255 = 150.
            auto ch = [&](int x, int y) { return (x * alpha + y * (255 - alpha) + 127) / 255; };
            return qRgb(ch(qRed(a), qRed(b)), ch(qGreen(a), qGreen(b)), ch(qBlue(a), qBlue(b)));
        };
        QTest::newRow("image") << 0 << QList<QRgb>{src, src, src, src};
        QTest::newRow("mask") << 5
                              << QList<QRgb>{qRgb(255, 255, 255), qRgb(0, 0, 0),
                                             qRgb(127, 127, 127), qRgb(255, 255, 255)};
        // The keep and cut rows complement each other: where one shows the source the other shows
        // the grey background. The estimate is mixed with 127 in one and 128 in the other, which
        // add up to 255.
        QTest::newRow("keep") << 3 << QList<QRgb>{src, bg, mix(src, bg, 127), src};
        QTest::newRow("cut") << 4 << QList<QRgb>{bg, src, mix(src, bg, 128), bg};
    }
    void eachModeComposesItsView() {
        QFETCH(int, mode);
        QFETCH(QList<QRgb>, expected);
        Row r;
        r.compose(mode);
        for (int x = 0; x < 4; ++x) {
            const QRgb got = r.view.pixel(x, 0);
            const QRgb want = expected[x];
            // One level of difference per channel is accepted, because the engine may round
            // differently from mix. This also lets 254 pass as white.
            QVERIFY2(std::abs(qRed(got) - qRed(want)) <= 1 &&
                         std::abs(qGreen(got) - qGreen(want)) <= 1 &&
                         std::abs(qBlue(got) - qBlue(want)) <= 1,
                     qPrintable(
                         QString("x %1: got %2 want %3").arg(x).arg(got, 0, 16).arg(want, 0, 16)));
        }
    }

    // The test asks which channel dominates and not for exact colours, so the tint's strength may
    // change: green for keep, red for cut, blue for unknown.
    void trimapViewTintsByClass() {
        Row r;
        r.compose(1);
        const QRgb keep = r.view.pixel(0, 0), cut = r.view.pixel(1, 0),
                   unknown = r.view.pixel(2, 0);
        QVERIFY(qGreen(keep) > qRed(keep) && qGreen(keep) > qBlue(keep));
        QVERIFY(qRed(cut) > qGreen(cut) && qRed(cut) > qBlue(cut));
        QVERIFY(qBlue(unknown) > qRed(unknown) && qBlue(unknown) > qGreen(unknown));
    }

    void thresholdsShapeTheMaskButNotTheImage() {
        Row r;
        // Between the thresholds the mask is stretched over the full range, and 195 is their
        // distance, 215 - 20.
        r.d.setTrimapThreshold(215, 20);
        r.compose(5);
        QCOMPARE(qRed(r.view.pixel(2, 0)),
                 139);  // the estimate 126 shows as 126; round(255 * (126 - 20) / 195)
        QCOMPARE(qRed(r.view.pixel(3, 0)), 255);  // 255 is at or above 215
        // The image view doesn't use the mask, so the thresholds must leave its pixels exactly as
        // they were.
        r.compose(0);
        for (int x = 0; x < 4; ++x) QCOMPARE(r.view.pixel(x, 0), qRgb(200, 120, 40));
    }

    void modeChangeAndRequestUpdate() {
        std::vector<uchar> argb(40 * 30 * 4, 9), mask(40 * 30, 255);
        QImage view(40, 30, QImage::Format_ARGB32);
        VxImageData d(nullptr);
        d.setup(40, 30, argb.data(), 160, mask.data(), 40, &view);
        // The signals pass their rectangle by reference, so the handlers keep copies to compare
        // later.
        QList<QRect> changed, updated;
        connect(&d, &VxImageData::modeChanged, [&](QRect& r) { changed.append(r); });
        connect(&d, &VxImageData::updateView, [&](QRect& r) { updated.append(r); });
        QRect all(0, 0, 40, 30);
        d.modeChange(all, 1);  // already the trimap view
        QVERIFY(changed.isEmpty());
        d.modeChange(all, 5);
        QCOMPARE(changed, QList<QRect>{all});
        // An empty rectangle asks for the whole image, so the signal must carry the full 40 by 30.
        QRect null(0, 0, 0, 0);
        d.requestUpdate(null);
        QCOMPARE(updated.last(), all);
        // This rectangle reaches to 50 by 40, beyond the image on both sides, and still has to
        // come back unchanged.
        QRect part(30, 20, 20, 20);
        d.requestUpdate(part);
        QCOMPARE(updated.last(), part);  // repainted as given; composed inside the image only
    }

    // The expected upper threshold is 255 less the hardness, and less the strength once that
    // slider moves: 255 - 40 = 215, then 215 - 30 = 185. The lower one is half the hardness, 20
    // for 40, and 0 after the strength is applied.
    void hardnessAndStrengthThresholds() {
        std::vector<uchar> argb(32 * 24 * 4), mask(32 * 24, 255);
        MyMainWindow w(32, 24, argb.data(), 128, mask.data(), 32);
        auto thresholds = [&] {
            return QPair<int, int>(w.getDataPtr()->getUpperT(), w.getDataPtr()->getLowerT());
        };
        QCOMPARE(thresholds(), (QPair<int, int>(255, 0)));
        w.m_hardnessSlider->updateSlider(40);
        QCOMPARE(thresholds(), (QPair<int, int>(215, 20)));
        w.m_strengthSlider->updateSlider(30);
        QCOMPARE(thresholds(), (QPair<int, int>(185, 0)));
        w.m_hardnessSlider->updateSlider(50);  // strength is ignored until it moves again
        QCOMPARE(thresholds(), (QPair<int, int>(205, 25)));
        w.m_hardnessSlider->updateSlider(100);
        w.m_strengthSlider->updateSlider(100);
        QCOMPARE(thresholds(), (QPair<int, int>(55, 0)));
    }

    void recoveryRunsOnceUntilDiscarded() {
        FakeEngine fake;
        QVERIFY(fake.load());
        VxImProc fakeProc(QStringLiteral("vxfake"));
        gVxLib_p = &fakeProc;
        fake.reset();
        std::vector<uchar> argb(16 * 8 * 4, 0x33), mask(16 * 8, 126);
        QImage view(16, 8, QImage::Format_ARGB32);
        VxImageData d(nullptr);
        d.setup(16, 8, argb.data(), 64, mask.data(), 16, &view);
        // The first ratio above 0 needs recovered colours, so the engine runs once. Later ratios
        // can use the stored result.
        d.setFgBlendRatio(30);
        QCOMPARE(fake.recoverCalls(), 1);
        QVERIFY(d.m_fgRecovered);
        d.getFgImagePtr()->fill(0xff0000ff);  // stands for the recovered colours
        d.setFgBlendRatio(60);
        QCOMPARE(fake.recoverCalls(), 1);  // only re-blended
        // A ratio of 0 discards the colours, and the foreground image must equal the source again.
        // The blue filled in above makes that visible.
        d.setFgBlendRatio(0);
        QVERIFY(!d.m_fgRecovered);
        QCOMPARE(d.getFgImagePtr()->pixel(3, 3), d.getImagePtr()->pixel(3, 3));
        d.setFgBlendRatio(10);
        QCOMPARE(fake.recoverCalls(), 2);
        d.setHQRcvFg(true);  // a quality change invalidates the colours
        QVERIFY(!d.m_fgRecovered);
        // The pointer has to go back to the real engine before fakeProc goes out of scope.
        gVxLib_p = real;
    }
};

// The hardness test builds a real window, so the main function needs the widget application this
// macro sets up.
QTEST_MAIN(TstCompose)
#include "tst_compose.moc"
