// Compute and finishing against the stand-in engine: the result codes and
// their messages, the compute signals and snapshots, the window's first-
// compute transitions, and OK's processing order.
#include <QCheckBox>
#include <QGroupBox>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>
#include <vector>

#include "ImProc.h"
#include "VxImage.h"
#include "VxImageData.h"
#include "VxSlider.h"
#include "VxTrace.h"
#include "VxTrimapHist.h"
#include "fake_engine.h"
#include "mainwindow.h"
#include "window_fixtures.h"

namespace {

// A window over an all-KEEP picture.
struct Job {
    // The picture is declared before the window, which works on its buffers. The destructor
    // deletes the window first, while those buffers still exist.
    TestPicture pic;
    MyMainWindow* win;
    Job(int w = 40, int h = 30) : pic(w, h), win(windowOver(pic)) {}
    ~Job() { delete win; }
    VxImageData* d() const { return win->getDataPtr(); }
};

}  // namespace

class TstCompute : public QObject {
    Q_OBJECT
    FakeEngine fake;
    std::optional<EditorSingletons> singletons;

  private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(fake.load());
        singletons.emplace(QStringLiteral("vxfake"), EditorSingletons::WithTrace);
    }
    void cleanupTestCase() { singletons.reset(); }
    // This runs before each test and each data row. The computed flag sits in a global object, so
    // without the reset one row's success would show in the next.
    void init() {
        fake.reset();
        gVxLib_p->resetIsComputed();
    }

    // The first column is what the engine returns and the second what compute() makes of it. The
    // failures here all become -1, so the message is what tells them apart.
    void alphaComputeResults_data() {
        QTest::addColumn<int>("engine");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("message");
        QTest::newRow("success") << 1 << 1 << "";
        QTest::newRow("too few marks")
            << -5 << -1
            << "<h3>Cannot Compute</h3><p>Please make sure you have marked "
               "enough pixels as KEEP (green) and CUT (red) in the selected region.";
        QTest::newRow("too large")
            << -1 << -1
            << "<h3>Cannot Compute</h3><p>Please reduce the compute (blue) area by "
               "increasing both KEEP and CUT areas, or change to low quality mode in "
               "preference settings.";
        QTest::newRow("unknown")
            << 0 << -1 << "<h3>Unknow Engine Error</h3><p>Please contact Orvex Labs support.";
    }
    // The three lists show that a compute starts once and then ends in one way, completed or
    // failed, with its command number. The history and the computed flag must change on success
    // alone.
    void alphaComputeResults() {
        QFETCH(int, engine);
        QFETCH(int, result);
        QFETCH(QString, message);
        Job job;
        fake.setResult(engine);
        QList<int> started, completed, failed;
        connect(job.d(), &VxImageData::computeStarted, [&](int c) { started << c; });
        connect(job.d(), &VxImageData::computeCompleted, [&](int c) { completed << c; });
        connect(job.d(), &VxImageData::computeFailed, [&](int c) { failed << c; });
        // The status before the call is kept because a failed compute must leave it as it was.
        const int histBefore = job.d()->getHistory()->status();
        // The object has to exist before compute() runs, since a message box opens inside that
        // call and its text is collected here.
        ModalBoxes boxes;
        QCOMPARE(job.d()->compute(0), result);
        QCOMPARE(started, QList<int>{0});
        QCOMPARE(completed, result == 1 ? QList<int>{0} : QList<int>{});
        QCOMPARE(failed, result == 1 ? QList<int>{} : QList<int>{0});
        QCOMPARE(boxes.texts, message.isEmpty() ? QStringList{} : QStringList{message});
        // A success is a snapshot; a failure is not.
        QCOMPARE(job.d()->getHistory()->status(), result == 1 ? 1 : histBefore);
        QCOMPARE(gVxLib_p->isComputed(), result == 1);
        QCOMPARE(fake.last()->flags, 0);
    }

    // This result is handled unlike the other failures: the user sees a box, the trace gets the
    // engine's text, and compute() then throws instead of returning -1. No failed signal is sent.
    void engineErrorIsReportedThenEndsTheRun() {
        Job job;
        fake.setResult(-6);
        QSignalSpy failed(job.d(), &VxImageData::computeFailed);
        ModalBoxes boxes;
        QString thrown;
        // The exception is a plain text pointer, so it is caught by that type. If nothing were
        // thrown, the text would stay empty and the comparison below would fail.
        try {
            job.d()->compute(0);
        } catch (const char* text) {
            thrown = text;
        }
        QCOMPARE(thrown, QString("updateAlphaTrimap failed."));
        QCOMPARE(failed.count(), 0);
        QCOMPARE(boxes.texts, QStringList{"Image Proc Error - Error Code: 7"});
        QVERIFY(gVxTrace_p->contents().contains(
            "VQ-VxImageData::compute(), Error Msg - fake engine error\n"));
    }

    // The same engine number can mean something else here: 0 is a cancelled recovery, reported
    // without a message, while for the alpha compute it is an unknown error.
    void recoveryResults_data() {
        QTest::addColumn<int>("engine");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("message");
        QTest::newRow("success") << 1 << 1 << "completed"
                                 << "";
        QTest::newRow("cancelled") << 0 << 0 << "cancelled"
                                   << "";
        QTest::newRow("too large")
            << -1 << -1 << "failed"
            << "<h3>Cannot Compute</h3><p>Please reduce the compute (blue) area by "
               "adding more KEEP or CUT marks.";
        QTest::newRow("unknown")
            << 9 << -1 << "failed"
            << "<h3>Unknow Engine Error</h3><p>Please contact Orvex Labs support";
    }
    void recoveryResults() {
        QFETCH(int, engine);
        QFETCH(int, result);
        QFETCH(QString, signal);
        QFETCH(QString, message);
        Job job;
        fake.setResult(engine);
        // One list takes the three kinds of ending, so a single comparison shows both which one
        // came and that no second one followed.
        QStringList seen;
        connect(job.d(), &VxImageData::computeCompleted,
                [&](int c) { seen << QString("completed %1").arg(c); });
        connect(job.d(), &VxImageData::computeFailed,
                [&](int c) { seen << QString("failed %1").arg(c); });
        connect(job.d(), &VxImageData::computeCancelled,
                [&](int c) { seen << QString("cancelled %1").arg(c); });
        ModalBoxes boxes;
        QCOMPARE(job.d()->compute(1), result);
        QCOMPARE(seen, QStringList{signal + " 1"});
        QCOMPARE(boxes.texts, message.isEmpty() ? QStringList{} : QStringList{message});
    }

    // A command that compute() doesn't know returns 1, the same as a success, so the number alone
    // doesn't show that work was done. The start signal and the engine's call count do.
    void unknownCommandDoesNothing() {
        Job job;
        QSignalSpy started(job.d(), &VxImageData::computeStarted);
        QCOMPARE(job.d()->compute(4), 1);
        QCOMPARE(started.count(), 0);
        QCOMPARE(fake.calls(), 0);
    }

    // The selection must reach the engine as it was set, in picture coordinates. The picture is
    // made larger than usual so that the region differs from the whole image.
    void computeButtonUsesTheSelection() {
        Job job(80, 60);
        QRect roi(10, 5, 30, 20);
        job.d()->setRoi(roi);
        job.win->m_computeButton->click();
        const VXPSStructMsk2& r = *fake.last();
        QCOMPARE(QRect(r.regionX, r.regionY, r.regionWidth, r.regionHeight), roi);
        QCOMPARE(r.flags, 0);
        QCOMPARE(fake.lastHq(), 1);  // high quality unless the preferences say otherwise
    }

    // The first compute moves the trimap view, button 1, on to the mask view, button 2. A user
    // looking at the image view stays there.
    void firstComputeSwitchesTheWindow_data() {
        QTest::addColumn<int>("viewButton");
        QTest::addColumn<int>("afterwards");
        QTest::newRow("from the trimap view") << 1 << 2;
        QTest::newRow("from the image view") << 0 << 0;
    }
    // The test follows the window through three states: the first compute switches the view and
    // turns the magic brush on, the second leaves both alone, and fill-all resets them.
    void firstComputeSwitchesTheWindow() {
        QFETCH(int, viewButton);
        QFETCH(int, afterwards);
        Job job;
        job.win->m_viewGroup->button(viewButton)->click();
        job.win->m_computeButton->click();
        // These checks belong together: the window's flag, the check box, the panes' auto compute
        // value and the adjust box change in the same transition.
        QVERIFY(job.win->m_maskComputed);
        QVERIFY(job.win->m_magicBrushCheck->isEnabled());
        QVERIFY(job.win->m_magicBrushCheck->isChecked());
        QCOMPARE(job.win->mainCanvas()->getAutoCompW(), 1);
        QVERIFY(!job.win->m_adjustBox->isHidden());
        QCOMPARE(job.win->m_viewGroup->checkedId(), afterwards);
        QCOMPARE(job.win->statusTip(), QString());  // cleared when the compute completed
        // A second compute changes no view and no check box.
        job.win->m_viewGroup->button(1)->click();
        job.win->m_computeButton->click();
        // The trimap view was chosen again just before this compute. It stays, because the switch
        // to the mask view belongs to the first compute.
        QCOMPARE(job.win->m_viewGroup->checkedId(), 1);
        QVERIFY(job.win->m_magicBrushCheck->isChecked());
        // Fill-all takes the window back to "no mask yet".
        job.win->m_keepAllButton->click();
        // fillAllButtonClicked clears the engine wrapper's flag, unchecks the magic brush and
        // hides the adjust box, so the next compute counts as a first one again.
        QVERIFY(!gVxLib_p->isComputed());
        QVERIFY(!job.win->m_magicBrushCheck->isChecked());
        QVERIFY(job.win->m_adjustBox->isHidden());
    }

    void cancellingTheRecoveryDialogCancelsTheRecovery() {
        // The window is the adapter's progress receiver: a Cancel on its
        // modal dialog comes back from the engine as a cancelled recovery.
        Job job;
        job.win->show();
        job.d()->setHQRcvFg(true);
        // The cancel waits in the event queue, because the dialog doesn't exist yet. It is handled
        // once events are processed, and by then the dialog is there.
        QTimer::singleShot(0, [&job] {
            if (job.win->m_computeProgress) job.win->m_computeProgress->cancel();
        });
        QVERIFY(job.win->doProgressDlgProc(0, 2, true));  // shows the dialog
        QCoreApplication::processEvents();                // the user cancels it
        // The spy is created after the dialog was cancelled, so what it counts comes from the
        // compute() call that follows.
        QSignalSpy cancelled(job.d(), &VxImageData::computeCancelled);
        // The recovery returns 0, its code for cancelled, and the signal must come exactly once.
        QCOMPARE(job.d()->compute(1), 0);
        QCOMPARE(cancelled.count(), 1);
        QCOMPARE(fake.lastHq(), 1);
        QVERIFY(!job.win->m_computeProgress);  // closed by the cancellation
    }

    // The bar and the dialog are tested one after the other by calling the window's progress
    // methods directly, without an engine run. Both close when the position reaches the total.
    void progressDisplays() {
        Job job;
        MyMainWindow* w = job.win;
        w->show();
        w->doProgressProc(10, 100);
        QVERIFY(w->m_progressBarActive && !w->m_progressBar->isHidden());
        QCOMPARE(w->m_progressBar->value(), 10);
        QCOMPARE(w->m_progressBar->maximum(), 100);
        w->doProgressProc(100, 100);
        QVERIFY(!w->m_progressBarActive && w->m_progressBar->isHidden());
        // A total of 0 counts as finished, so an empty job must not leave the bar on screen.
        w->doProgressProc(0, 0);  // nothing to show: shown and hidden at once
        QVERIFY(w->m_progressBar->isHidden());

        QVERIFY(w->doProgressDlgProc(1, 10, true));
        QVERIFY(w->m_computeProgress);
        QCOMPARE(w->m_computeProgress->windowTitle(), QString("Progress"));
        QCOMPARE(w->m_computeProgress->labelText(),
                 QString("The plug-in is processing the image ..."));
        QVERIFY(w->m_computeProgress->isModal());
        QVERIFY(w->doProgressDlgProc(10, 10, true));  // the end closes it
        QVERIFY(!w->m_computeProgress);
        QVERIFY(w->doProgressDlgProc(2, 10, true));
        w->m_computeProgress->cancel();
        // The return value is the way the engine hears of a cancel: false means stop. The dialog
        // stays until computeCancelled arrives, which the test sends itself below.
        QVERIFY(!w->doProgressDlgProc(3, 10, true));  // the engine is told to stop
        QVERIFY(w->m_computeProgress);                // until the cancel is handled
        emit w->getDataPtr()->computeCancelled(1);
        QVERIFY(!w->m_computeProgress);
    }

    // The calls column lists the engine functions in the order OK uses them. Recovery alone adds
    // no call but still counts as applied, as desaturation does. A scale result of 0 gives the
    // window the code -1.
    void okProcessesTheMaskInOrder_data() {
        QTest::addColumn<int>("recovery");
        QTest::addColumn<int>("desaturation");
        QTest::addColumn<int>("scaleResult");
        QTest::addColumn<QString>("calls");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("applied");
        QTest::newRow("plain") << 0 << 0 << 1 << "vxScaleAlpha," << 0 << false;
        QTest::newRow("desaturation 25")
            << 0 << 25 << 1 << "vxScaleAlpha,vxDesaturation," << 0 << true;
        QTest::newRow("recovery only") << 30 << 0 << 1 << "vxScaleAlpha," << 0 << true;
        QTest::newRow("scaling fails") << 0 << 0 << 0 << "vxScaleAlpha," << -1 << false;
    }
    void okProcessesTheMaskInOrder() {
        QFETCH(int, recovery);
        QFETCH(int, desaturation);
        QFETCH(int, scaleResult);
        QFETCH(QString, calls);
        QFETCH(int, code);
        QFETCH(bool, applied);
        Job job;
        job.win->m_computeButton->click();  // OK needs a computed mask
        // A hardness other than 0 gives the scaling thresholds that differ from the full range of
        // 255 and 0.
        job.win->m_hardnessSlider->updateSlider(40);
        // The sliders' values as OK reads them (their slots act only in the keep view).
        job.win->m_recoverySlider->updateSlider(recovery);
        job.win->m_desatSlider->updateSlider(desaturation);
        job.pic.mask[7] = 1;                                // a CUT pixel: OK hands it out as 0
        job.d()->getFgImagePtr()->fill(qRgba(1, 2, 3, 4));  // stands for recovered colours
        // The compute and the sliders may have called the engine already. After the reset the log
        // holds what OK does and nothing before it. The scale result is set afterwards so that the
        // reset can't undo it.
        fake.reset();
        fake.setScaleResult(scaleResult);
        job.win->m_okButton->click();
        QCOMPARE(QString(fake.callLog()), calls);
        QCOMPARE(job.win->erroCode(), code);
        QCOMPARE(job.win->getFgRcvAppliedStatus(), applied);
        QVERIFY(!job.win->isVisible());
        // Desaturation comes after the scaling, so it is the last call recorded. The slider's 25
        // arrives as the fraction 0.25, and the call gets the foreground image and the mask by
        // pointer, without copies.
        if (desaturation) {
            const FakeCall& c = *fake.lastCall();
            QCOMPARE(c.ratio, 0.25f);
            QCOMPARE(c.buffer, job.d()->getFgImagePtr()->constBits());
            QCOMPARE(c.rgb, job.pic.mask.data());
        }
        // The near-cut value 1 that was put in above must leave as a plain 0, also in the row
        // where the scaling fails.
        QCOMPARE(int(job.pic.mask[7]), 0);
        // The foreground colours became the image.
        QCOMPARE(QColor::fromRgba(*reinterpret_cast<const QRgb*>(job.pic.argb.data())),
                 QColor::fromRgba(qRgba(1, 2, 3, 4)));
    }

    // Hardness and strength both lower the upper threshold: 255 - 40 - 30 = 185. The lower one is
    // 0 here, as the strength has been applied.
    void scaleGetsTheThresholds() {
        Job job;
        job.win->m_computeButton->click();
        job.win->m_hardnessSlider->updateSlider(40);
        job.win->m_strengthSlider->updateSlider(30);
        // The reset comes after the sliders have moved, so that the recorded call is the one OK
        // makes.
        fake.reset();
        job.win->m_okButton->click();
        // The fake records the last plain call: the scale, since there is no desaturation.
        const FakeCall& c = *fake.lastCall();
        QCOMPARE(QString(c.name), QString("vxScaleAlpha"));
        // The pointer comparison shows that the caller's own mask is scaled in place and not a
        // copy of it.
        QCOMPARE(c.buffer, job.pic.mask.data());
        QCOMPARE(QSize(c.w, c.h), QSize(40, 30));
        QCOMPARE(c.args[0], 185);
        QCOMPARE(c.args[1], 0);
        QCOMPARE(c.args[2], 1);
    }
};

// The tests build and show real windows, so the main function has to create a widget application
// first.
QTEST_MAIN(TstCompute)
#include "tst_compute.moc"
