// The engine adapter against a stand-in engine that records its calls.
#include <QLibrary>
#include <QProgressDialog>
#include <QtTest>
#include <cstring>

#include "ImProc.h"
#include "editor_fixtures.h"
#include "fake_engine.h"

namespace {

// Builds an adapter over the named library and returns the text its constructor throws. A
// successful load gives a null QString, which compares equal to the empty text in the table; an
// exception of another type is not caught here.
QString loadFailure(const QString& name) {
    try {
        VxImProc p(name);
    } catch (const char* text) {
        return QString::fromUtf8(text);
    }
    return QString();
}

// A progress receiver that records what the adapter tells it, and cancels
// the modal progress when told to.
struct RecordingProgress : VxProgressReceiver {
    // Pairs of done and total in the order they arrive, kept apart by the callback that brought
    // them.
    QList<QPair<long, long>> bar, dialog;
    bool cancel = false;
    void doProgressProc(long done, long total) override { bar << qMakePair(done, total); }
    // Returning false asks for the cancel, so the flag is inverted.
    bool doProgressDlgProc(long done, long total, bool) override {
        dialog << qMakePair(done, total);
        return !cancel;
    }
};

// The fake copies the whole record it is given, so a byte the adapter left unset in a reserved or
// padding field can show up here.
bool allZero(const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

}  // namespace

class TstImProc : public QObject {
    Q_OBJECT
    FakeEngine fake;
    // The tests share one fake, one adapter and one receiver, so each test resets the state it
    // depends on before it calls.
    std::optional<EditorSingletons> singletons;
    QImage image, alpha, fg, old;
    RecordingProgress progress;
    // Held as a base-class pointer, because the record's user field is compared with exactly this
    // address.
    VxProgressReceiver* window = &progress;

  private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        // A failed QVERIFY leaves the slot, so the adapter is not built when the fake cannot be
        // loaded.
        QVERIFY(fake.load());
        singletons.emplace(QStringLiteral("vxfake"));
        image = QImage(40, 30, QImage::Format_ARGB32);
        image.fill(Qt::red);
        alpha = QImage(40, 30, QImage::Format_Indexed8);
        alpha.fill(126);
        // The fake engine records plane addresses and strides without reading pixels, so fg and
        // old need a buffer but no defined content.
        fg = QImage(40, 30, QImage::Format_ARGB32);
        old = QImage(40, 30, QImage::Format_Indexed8);
    }
    void cleanupTestCase() { singletons.reset(); }

    void loadFailuresNameTheFirstMissingPiece_data() {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("failure");
        QTest::newRow("missing library") << "vxnosuchengine"
                                         << "cannot load image processing engine";
        // Lacks vxKeepCutToAlpha and vxFloodFillAlpha: the first in check order wins.
        QTest::newRow("incomplete") << "vxfake_incomplete"
                                    << "Failed to get MaskAlpha function!";
        QTest::newRow("complete") << "vxfake"
                                  << "";
    }
    void loadFailuresNameTheFirstMissingPiece() {
        QFETCH(QString, library);
        QFETCH(QString, failure);
        QCOMPARE(loadFailure(library), failure);
    }

    void computeAlphaFillsTheRecord() {
        fake.reset();
        // The right edge would be 30 + 20 = 50 and the bottom 20 + 20 = 40, so clipping to 40 x 30
        // leaves 10 x 10.
        QRect rect(30, 20, 20, 20);  // partly outside a 40 x 30 picture
        gVxLib_p->setHQCompute(false);
        // The closing true, true, 2 show up in the record as flags 4, recover 1 and class hint 2;
        // the result-mapping test passes false, false and finds flags 0.
        QCOMPARE(gVxLib_p->computeAlpha(rect, &image, &alpha, &fg, &old, window, true, true, 2), 0);
        QCOMPARE(fake.calls(), 1);
        QCOMPARE(fake.lastHq(), 0);
        const VXPSStructMsk2& r = *fake.last();
        QCOMPARE(r.plane0, image.bits());
        QCOMPARE(r.stride0, int(image.bytesPerLine()));
        QCOMPARE(r.plane1, alpha.bits());
        QCOMPARE(r.stride1, int(alpha.bytesPerLine()));
        QCOMPARE(r.plane2, fg.bits());
        QCOMPARE(r.plane3, old.bits());
        QCOMPARE(r.stride3, int(old.bytesPerLine()));
        QCOMPARE(r.width, 40);
        QCOMPARE(r.height, 30);
        QCOMPARE(QRect(r.regionX, r.regionY, r.regionWidth, r.regionHeight), QRect(30, 20, 10, 10));
        QCOMPARE(r.flags, 4);
        QCOMPARE(int(r.recover), 1);
        QVERIFY(r.progress == &progProc);
        QCOMPARE(r.user, static_cast<void*>(window));
        QCOMPARE(r.classHint, 2);
        QVERIFY(r.color1 == nullptr && r.color2 == nullptr);
        QVERIFY(allZero(r.reserved, sizeof r.reserved) && r.reserved2 == 0);
        QVERIFY(allZero(r.pad3, sizeof r.pad3));
        QCOMPARE(rect, QRect(30, 20, 10, 10));  // the caller gets the clipped rectangle
        QVERIFY(gVxLib_p->isComputed());
        // The adapter outlives this test, so the high-quality switch is turned on again for the
        // tests that follow.
        gVxLib_p->setHQCompute(true);
    }

    void emptyRectangleCallsNothing() {
        fake.reset();
        // Earlier computes may have left the computed state set; cleared here, it shows below that
        // an empty compute does not count as one.
        gVxLib_p->resetIsComputed();
        QRect empty;
        QCOMPARE(gVxLib_p->computeAlpha(empty, &image, &alpha, &fg, &old, window, false, false, 0),
                 0);
        QCOMPARE(gVxLib_p->recoverForeground(empty, &image, &alpha, &fg, window, false, true), 0);
        QCOMPARE(fake.calls(), 0);
        QVERIFY(!gVxLib_p->isComputed());
    }

    void engineResultsMapToAdapterCodes_data() {
        QTest::addColumn<int>("engine");
        QTest::addColumn<int>("alphaCode");
        QTest::addColumn<int>("recoveryCode");
        QTest::newRow("ok") << 1 << 0 << 0;
        QTest::newRow("marks") << -5 << 3 << 3;
        QTest::newRow("too large") << -1 << 6 << 6;
        QTest::newRow("engine") << -6 << 7 << 7;
        // The only row where the two codes differ: an engine result of 0 is a general failure, 1,
        // for the compute but 8 for the recovery.
        QTest::newRow("zero") << 0 << 1 << 8;
        // 42 stands for a result without a mapping of its own, which becomes 1 in both calls.
        QTest::newRow("other") << 42 << 1 << 1;
    }
    void engineResultsMapToAdapterCodes() {
        QFETCH(int, engine);
        QFETCH(int, alphaCode);
        QFETCH(int, recoveryCode);
        fake.reset();
        fake.setResult(engine);
        // Without this reset a success in an earlier row would still show as computed in the
        // failing rows.
        gVxLib_p->resetIsComputed();
        QRect rect(0, 0, 40, 30);
        QCOMPARE(gVxLib_p->computeAlpha(rect, &image, &alpha, &fg, &old, window, false, false, 0),
                 alphaCode);
        QCOMPARE(gVxLib_p->isComputed(), engine == 1);
        QCOMPARE(fake.last()->flags, 0);
        // The calls take the rectangle by reference and may clip it, so the recovery gets one of
        // its own.
        QRect r2(0, 0, 40, 30);
        QCOMPARE(gVxLib_p->recoverForeground(r2, &image, &alpha, &fg, window, false, false),
                 recoveryCode);
    }

    void recoveryRecordAndCallbacks() {
        fake.reset();
        QRect rect(5, 5, 10, 10);
        QCOMPARE(gVxLib_p->recoverForeground(rect, &image, &alpha, &fg, window, false, false), 0);
        // A reference into the fake's single record: the next reset or call overwrites it, so the
        // checks on r come before the second recovery.
        const VXPSStructMsk2& r = *fake.last();
        QCOMPARE(fake.lastHq(), 0);
        QVERIFY(r.progress == &progProc);
        QCOMPARE(int(r.recover), 1);
        QVERIFY(r.plane3 == nullptr);
        QCOMPARE(QRect(r.regionX, r.regionY, r.regionWidth, r.regionHeight), QRect(5, 5, 10, 10));
        fake.reset();
        // The last argument picks the high-quality path, which goes through another engine
        // function and hands over the dialog callback instead of the bar's.
        QCOMPARE(gVxLib_p->recoverForeground(rect, &image, &alpha, &fg, window, false, true), 0);
        QCOMPARE(fake.lastHq(), 1);
        QVERIFY(fake.last()->progress == &progDlgProc);
    }

    void progressReachesTheReceiver() {
        // The progress bar closes after every compute and ordinary recovery;
        // the high-quality recovery reports through the modal dialog only.
        fake.reset();
        // The receiver keeps what earlier tests reported, so both lists start empty here.
        progress.bar.clear();
        progress.dialog.clear();
        QRect rect(0, 0, 40, 30);
        QCOMPARE(gVxLib_p->computeAlpha(rect, &image, &alpha, &fg, &old, window, false, false, 0),
                 0);
        // The fake's compute never calls the progress callback, so this closing report comes from
        // the adapter. QList::value yields a default pair for index -1, so an empty list fails the
        // comparison instead of reading out of range.
        QCOMPARE(progress.bar.value(progress.bar.size() - 1), qMakePair(100L, 100L));
        const int barAfterCompute = int(progress.bar.size());
        QCOMPARE(gVxLib_p->recoverForeground(rect, &image, &alpha, &fg, window, false, false), 0);
        QCOMPARE(progress.bar.value(progress.bar.size() - 1), qMakePair(100L, 100L));
        QVERIFY(progress.bar.size() > barAfterCompute);
        const int barBeforeHq = int(progress.bar.size());
        QCOMPARE(gVxLib_p->recoverForeground(rect, &image, &alpha, &fg, window, false, true), 0);
        // An unchanged size means the high-quality recovery sent the bar nothing, not even the
        // closing 100 of 100.
        QCOMPARE(int(progress.bar.size()), barBeforeHq);
    }

    void cancelledHighQualityRecoveryReturns8() {
        fake.reset();
        // The fake's high-quality recovery asks the callback once with 1 of 2; the receiver's
        // false reaches it as 0, it returns VX_CANCELLED, and the adapter turns that into the code
        // checked here.
        progress.cancel = true;
        QRect rect(0, 0, 40, 30);
        QCOMPARE(gVxLib_p->recoverForeground(rect, &image, &alpha, &fg, window, false, true),
                 int(VXPROC_CANCELLED));
        // Shows that the receiver was really asked, so the code did not come from some other
        // failure.
        QVERIFY(!progress.dialog.isEmpty());
        progress.cancel = false;
    }
};

QTEST_MAIN(TstImProc)
#include "tst_improc.moc"
