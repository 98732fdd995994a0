// Trimap/mask files: the marker at pixel (0, 0), what loading takes over and
// refuses, and the window's state after a trimap or a mask is loaded.
#include <QCheckBox>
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
#include "mainwindow.h"
#include "window_fixtures.h"

namespace {

// A window over a KEEP picture with estimates and one CUT pixel in its mask.
struct Job {
    TestPicture pic{48, 32, layout()};
    std::vector<uchar>& mask = pic.mask;
    MyMainWindow* win = nullptr;
    static TestPicture::Layout layout() {
        TestPicture::Layout l;
        l.colour = qRgba(0x70, 0x70, 0x70, 0x70);
        return l;
    }
    Job() {
        for (int i = 0; i < 48 * 32; i += 3) mask[size_t(i)] = uchar(i % 200 & ~1);  // estimates
        mask[5] = 0;                                                                 // CUT
        win = windowOver(pic);
    }
    ~Job() { delete win; }
    uchar& first() { return mask[0]; }
};

int firstSampleOf(const QString& path) {
    QImage img(path);
    return img.isNull() ? -1 : img.constBits()[0];
}

}  // namespace

class TstFiles : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::optional<EditorSingletons> singletons;

  private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        singletons.emplace();
    }
    void cleanupTestCase() { singletons.reset(); }

    void theMarkerTellsTrimapFromMask_data() {
        QTest::addColumn<int>("first");
        QTest::addColumn<bool>("computed");
        QTest::addColumn<int>("written");
        QTest::newRow("KEEP, trimap") << 255 << false << 255;
        QTest::newRow("KEEP, mask") << 255 << true << 253;
        QTest::newRow("CUT, mask") << 1 << true << 1;
        QTest::newRow("CUT, trimap") << 1 << false << 3;
        QTest::newRow("estimate 100, trimap") << 100 << false << 102;
        QTest::newRow("estimate 102, mask") << 102 << true << 100;
    }
    void theMarkerTellsTrimapFromMask() {
        QFETCH(int, first);
        QFETCH(bool, computed);
        QFETCH(int, written);
        Job job;
        job.first() = uchar(first);
        job.win->m_maskComputed = computed;
        const QString path = dir.filePath(QString("marker_%1_%2.tiff").arg(first).arg(computed));
        QVERIFY(job.win->saveAlphaTo(path));
        QCOMPARE(int(job.first()), first);  // the buffer is left as it was
        QCOMPARE(firstSampleOf(path), written);
        // Every other byte is the buffer's.
        QImage saved(path);
        QCOMPARE(saved.size(), QSize(48, 32));
        for (int y = 0; y < 32; ++y)
            for (int x = (y == 0 ? 1 : 0); x < 48; ++x)
                QCOMPARE(int(saved.constScanLine(y)[x]), int(job.mask[size_t(y) * 48 + x]));
    }

    void loadingAMaskThenATrimapSwitchesTheWindow() {
        Job job;
        job.first() = 255;
        job.win->getDataPtr()->historyRequest(1);  // the edit above, as a snapshot
        const std::vector<uchar> original = job.mask;
        job.win->m_maskComputed = true;
        const QString maskFile = dir.filePath("mask.tiff");
        QVERIFY(job.win->saveAlphaTo(maskFile));
        job.win->m_maskComputed = false;
        const QString trimapFile = dir.filePath("trimap.tiff");
        QVERIFY(job.win->saveAlphaTo(trimapFile));

        QVERIFY(job.win->loadAlphaFrom(maskFile));
        QCOMPARE(int(job.first()), 255);  // the marker read, the KEEP corner back
        QVERIFY(job.win->m_maskComputed);
        QVERIFY(job.win->m_magicBrushCheck->isEnabled() && job.win->m_magicBrushCheck->isChecked());
        QCOMPARE(job.win->mainCanvas()->getAutoCompW(), 1);
        QVERIFY(!job.win->m_adjustBox->isHidden());
        QCOMPARE(job.win->m_viewGroup->checkedId(), 2);  // the mask view
        QVERIFY(job.win->loadAlphaFrom(maskFile));       // a second mask keeps the brush on
        QVERIFY(job.win->m_magicBrushCheck->isChecked());

        QVERIFY(job.win->loadAlphaFrom(trimapFile));
        QCOMPARE(int(job.first()), 255);
        QVERIFY(!job.win->m_maskComputed);
        QVERIFY(!job.win->m_magicBrushCheck->isEnabled());
        QVERIFY(!job.win->m_magicBrushCheck->isChecked());
        QCOMPARE(job.win->mainCanvas()->getAutoCompW(), 0);
        QVERIFY(job.win->m_adjustBox->isHidden());
        QCOMPARE(job.win->m_viewGroup->checkedId(), 1);

        // Loads are snapshots: undo steps back through them.
        job.win->m_undoButton->click();
        QCOMPARE(int(job.first()), 255);  // back to the second mask load
        job.win->m_undoButton->click();
        job.win->m_undoButton->click();
        for (size_t i = 1; i < original.size(); ++i) QCOMPARE(int(job.mask[i]), int(original[i]));
        QCOMPARE(int(job.first()), 255);
    }

    void aTrimapLoadedWithTheMagicBrushOffKeepsItOff() {
        Job job;
        job.win->m_maskComputed = false;
        const QString trimapFile = dir.filePath("trimap_off.tiff");
        QVERIFY(job.win->saveAlphaTo(trimapFile));
        job.win->onMaskLoaded();              // as after a first compute
        job.win->m_magicBrushCheck->click();  // the user switches it off
        QVERIFY(job.win->loadAlphaFrom(trimapFile));
        QVERIFY(!job.win->m_magicBrushCheck->isChecked());
        QCOMPARE(job.win->mainCanvas()->getAutoCompW(), 0);
    }

    // A load between computes leaves the magic brush as the buffer needs it:
    // a trimap after a compute makes the next compute a first compute again
    // (the brush comes back on, a save marks a mask), and a mask loaded
    // before the first compute keeps the brush on through that compute.
    void loadsAndComputesAgreeOnTheMagicBrush_data() {
        QTest::addColumn<bool>("computeFirst");
        QTest::addColumn<QString>("load");
        QTest::newRow("trimap after a compute") << true << "trimap";
        QTest::newRow("mask before the first compute") << false << "mask";
    }
    void loadsAndComputesAgreeOnTheMagicBrush() {
        QFETCH(bool, computeFirst);
        QFETCH(QString, load);
        Job job;
        job.win->m_maskComputed = load == "mask";
        const QString file = dir.filePath("between_" + load + ".tiff");
        QVERIFY(job.win->saveAlphaTo(file));
        job.win->m_maskComputed = false;
        gVxLib_p->resetIsComputed();
        if (computeFirst) job.win->m_computeButton->click();
        QVERIFY(job.win->loadAlphaFrom(file));
        job.win->m_computeButton->click();
        QVERIFY(gVxLib_p->isComputed());
        QVERIFY(job.win->m_maskComputed);
        QVERIFY(job.win->m_magicBrushCheck->isEnabled());
        QVERIFY(job.win->m_magicBrushCheck->isChecked());
        QCOMPARE(job.win->mainCanvas()->getAutoCompW(), 1);
        QVERIFY(!job.win->m_adjustBox->isHidden());
        const QString saved = dir.filePath("after_" + load + ".tiff");
        QVERIFY(job.win->saveAlphaTo(saved));
        QCOMPARE(firstSampleOf(saved) & 2, 0);  // marked as a mask
    }

    // The marker is read, then the corner pixel gets its class back; a load
    // recomposes the whole view even with a selection in force.
    void aLoadRestoresTheCornerAndTheWholeView_data() {
        QTest::addColumn<int>("corner");
        QTest::addColumn<bool>("mask");
        QTest::newRow("CUT corner, trimap") << 1 << false;
        QTest::newRow("KEEP corner, mask") << 255 << true;
        QTest::newRow("KEEP corner, trimap") << 255 << false;
        QTest::newRow("CUT corner, mask") << 1 << true;
    }
    void aLoadRestoresTheCornerAndTheWholeView() {
        QFETCH(int, corner);
        QFETCH(bool, mask);
        Job job;
        job.first() = uchar(corner);
        job.win->m_maskComputed = mask;
        const QString file =
            dir.filePath(QStringLiteral("corner_%1_%2.tiff").arg(corner).arg(mask));
        QVERIFY(job.win->saveAlphaTo(file));
        // The buffer (and the view) change everywhere before the load brings
        // the file back.
        VxImageData* d = job.win->getDataPtr();
        std::fill(job.mask.begin(), job.mask.end(), uchar(126));
        QRect all = d->getImageRect();
        d->makeViewImage(all);
        QRect sel(10, 10, 8, 8);
        d->setRoi(sel);
        QVERIFY(job.win->loadAlphaFrom(file));
        QCOMPARE(int(job.first()), corner);
        QCOMPARE(job.win->m_maskComputed, mask);
        QCOMPARE(*d->m_viewImage, composed(job.win, d->getViewMode()));
    }

    void unsuitableFilesChangeNothing_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("another size") << "size";
        QTest::newRow("32-bit image") << "argb";
        QTest::newRow("missing") << "missing";
        QTest::newRow("not an image") << "text";
    }
    void unsuitableFilesChangeNothing() {
        QFETCH(QString, kind);
        Job job;
        const QString path = dir.filePath("bad_" + kind + ".tiff");
        if (kind == "size") {
            QImage g(47, 32, QImage::Format_Grayscale8);
            g.fill(255);
            QVERIFY(g.save(path, "TIFF"));
        } else if (kind == "argb") {
            QImage c(48, 32, QImage::Format_ARGB32);
            c.fill(Qt::white);
            QVERIFY(c.save(path, "TIFF"));
        } else if (kind == "text") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("no picture here");
        }
        const std::vector<uchar> before = job.mask;
        const int histBefore = job.win->m_histStatus;
        ModalBoxes box;
        QVERIFY(!job.win->loadAlphaFrom(path));
        QVERIFY(box.texts.value(0).startsWith("<h3>TriMap/Mask Failed To Load</h3>"));
        QVERIFY(job.mask == before);
        QCOMPARE(job.win->m_histStatus, histBefore);
        QVERIFY(!job.win->m_maskComputed);
    }

    void aFailedSaveSaysSoAndKeepsTheBuffer() {
        Job job;
        const std::vector<uchar> before = job.mask;
        ModalBoxes box;
        QVERIFY(!job.win->saveAlphaTo(dir.filePath("no/such/folder/x.tiff")));
        QVERIFY(box.texts.value(0).startsWith("<h3>Failed to Save Trimap/Mask</h3>"));
        QVERIFY(job.mask == before);
    }
};

QTEST_MAIN(TstFiles)
#include "tst_files.moc"
