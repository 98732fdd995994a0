// Partner mode: a test creator places a picture and a mask in the three
// named segments the way the host plug-in does, then the editor's start-up
// runs in-process (driven with QtTest) or as the real program, and the
// record, status and pixels come back as the host reads them.
#include <unistd.h>

#include <QCheckBox>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>
#include <functional>
#include <memory>
#include <string>

#include "CVXIPC.h"
#include "IPCParams2.h"
#include "ImProc.h"
#include "VxImageData.h"
#include "VxSlider.h"
#include "editor_fixtures.h"
#include "mainwindow.h"
#include "vxapp.h"

namespace {

VXApp* gApp = nullptr;

// The host's side: segments created and filled before the editor starts.
struct Creator {
    int w, h;
    std::unique_ptr<CVXIPC<IPCParams2>> param;
    std::unique_ptr<CVXIPC<unsigned char>> mask, argb;
    Creator(int w_ = 40, int h_ = 30, int argbStride = 0, int maskStride = 0) : w(w_), h(h_) {
        const int as = argbStride ? argbStride : ipcArgbBytesPerLine(w);
        const int ms = maskStride ? maskStride : ipcMaskBytesPerLine(w);
        param = std::make_unique<CVXIPC<IPCParams2>>(IPC_PARAM_SEGMENT, 1);
        IPCParams2* r = record();
        r->status = IPC_STATUS_PENDING;
        r->message[0] = 0;
        r->fgRcvApplied = 0;
        r->width = w;
        r->height = h;
        r->argbBytesPerLine = as;
        r->maskBytesPerLine = ms;
        r->filterParams.intValue = 7;
        mask = std::make_unique<CVXIPC<unsigned char>>(IPC_MASK_SEGMENT,
                                                       (unsigned long)(h * ipcMaskBytesPerLine(w)));
        argb = std::make_unique<CVXIPC<unsigned char>>(IPC_ARGB_SEGMENT,
                                                       (unsigned long)(h * ipcArgbBytesPerLine(w)));
        // Layer mask: opaque left half, transparent right half, a soft column.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                mask->getDataPtr()[y * ipcMaskBytesPerLine(w) + x] = x < w / 2    ? 255
                                                                     : x == w / 2 ? 128
                                                                                  : 0;
        std::memset(argb->getDataPtr(), 255, argb->count());
        for (int i = 0; i < w * h; ++i) argb->getDataPtr()[4 * i + 1] = uint8_t(i);
    }
    IPCParams2* record() const { return param->getDataPtr(); }
    unsigned char maskAt(int x, int y) const {
        return mask->getDataPtr()[y * ipcMaskBytesPerLine(w) + x];
    }
};

int runPartner(std::function<void(MyMainWindow*)> during) {
    QByteArray program("orvexnimbra3");
    char* argv[] = {program.data(), nullptr};
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (gApp->mainWindow() && gApp->mainWindow()->isVisible()) {
            poll.stop();
            during(gApp->mainWindow());
        }
    });
    poll.start();
    return vxEditorMain(*gApp, 1, argv);
}

}  // namespace

class TstPartner : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        vxSetEngineLibraryName("vxfake");  // computes succeed without touching the mask
    }

    void results_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("applied");
        QTest::addColumn<QString>("message");
        QTest::newRow("OK") << "ok" << 0 << 0 << 0 << "";
        QTest::newRow("OK with recovery") << "recover" << 0 << 0 << 1 << "";
        QTest::newRow("cancel") << "cancel" << 0 << 1 << 0 << "";
        QTest::newRow("guard bytes damaged while editing")
            << "damage" << -1 << 2 << 0 << "IPC memory verify fail after processing";
        QTest::newRow("a long text failure") << "fail" << -1 << 2 << 0 << QString(257, 'x');
    }
    void results() {
        QFETCH(QString, action);
        QFETCH(int, exitCode);
        QFETCH(int, status);
        QFETCH(int, applied);
        QFETCH(QString, message);
        Creator host;
        ModalBoxes boxes;
        static std::string longText(300, 'x');
        const int r = runPartner([&](MyMainWindow* w) {
            if (action == "cancel") return w->m_cancelButton->click();
            if (action == "fail") throw longText.c_str();
            w->m_computeButton->click();
            if (action == "recover") {
                w->m_keepViewButton->click();
                w->m_recoverySlider->updateSlider(40);
            }
            if (action == "damage") host.argb->getDataPtr()[host.argb->count()] = 0;
            w->m_okButton->click();
        });
        QCOMPARE(r, exitCode);
        IPCParams2* rec = host.record();
        QCOMPARE(int(rec->status), status);
        QCOMPARE(rec->fgRcvApplied, applied);
        QCOMPARE(QString::fromLatin1(rec->message), message);
        QCOMPARE(rec->filterParams.intValue, 7);  // never touched by the editor
        if (action == "ok" || action == "recover") {
            // The mask goes back in the outside convention.
            QCOMPARE(int(host.maskAt(0, 0)), 255);
            QCOMPARE(int(host.maskAt(host.w - 1, 0)), 0);
            QCOMPARE(int(host.maskAt(host.w / 2, 3)), 128);
        }
        if (action == "damage")
            QCOMPARE(boxes.texts,
                     QStringList{"IPC Memory Verify Failed after processing - Error Code: 2005"});
    }

    void damagedGuardBytesBeforeEditing() {
        Creator host;
        host.argb->getDataPtr()[host.argb->count() + 15] = 9;
        ModalBoxes boxes;
        bool windowShown = false;
        QCOMPARE(runPartner([&](MyMainWindow*) { windowShown = true; }), -1);
        QVERIFY(!windowShown);
        QCOMPARE(int(host.record()->status), 2);
        QCOMPARE(QString(host.record()->message), QString("IPC memory verify fail"));
        QCOMPARE(boxes.texts, QStringList{"IPC Memory Verify Failed - Error Code: 2005"});
    }

    void recordsThatDoNotFitAreRefused_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("argbStride");
        QTest::addColumn<int>("maskStride");
        QTest::addColumn<int>("claimedHeight");
        QTest::newRow("image stride shorter than a row") << 40 << 100 << 40 << 30;
        QTest::newRow("mask stride shorter than a row") << 40 << 160 << 39 << 30;
        QTest::newRow("taller than the segments") << 40 << 160 << 40 << 31;
        QTest::newRow("no width") << 40 << 160 << 40 << 0;
    }
    void recordsThatDoNotFitAreRefused() {
        QFETCH(int, width);
        QFETCH(int, argbStride);
        QFETCH(int, maskStride);
        QFETCH(int, claimedHeight);
        Creator host(width, 30, argbStride, maskStride);
        host.record()->height = claimedHeight;
        bool windowShown = false;
        QCOMPARE(runPartner([&](MyMainWindow*) { windowShown = true; }), -1);
        QVERIFY(!windowShown);
        QCOMPARE(int(host.record()->status), 2);
        QVERIFY(QString(host.record()->message).startsWith("IPC record: "));
    }

    void missingMaskSegmentIsAnUnknownThrow() {
        auto param = std::make_unique<CVXIPC<IPCParams2>>(IPC_PARAM_SEGMENT, 1);
        param->getDataPtr()->status = IPC_STATUS_PENDING;
        ModalBoxes boxes;
        QCOMPARE(runPartner([](MyMainWindow*) {}), -1);
        QCOMPARE(int(param->getDataPtr()->status), 2);
        QCOMPARE(QString(param->getDataPtr()->message), QString("unknown throw from GUI"));
        QCOMPARE(boxes.texts, QStringList{"Unknown Exception from GUI - Error Code: 2007"});
    }

    // The real program opens the segments of another process and holds
    // them; killed before it writes a result, it leaves the status pending,
    // which the host reads as a crash.
    void theRealProgramHoldsTheSegments() {
        Creator host;
        QProcess editor;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        editor.setProcessEnvironment(env);
        editor.start(QCoreApplication::applicationDirPath() + "/orvexnimbra3", {});
        QVERIFY(editor.waitForStarted());
        bool held = false;
        for (int i = 0; i < 500 && !held; ++i) {  // up to 10 s for the editor to start
            QThread::msleep(20);
            held = host.argb->lock() == 1;
            if (!held) host.argb->unlock();
        }
        QVERIFY2(held, "the editor took the image segment's lock");
        QCOMPARE(host.param->lock(), 1);
        editor.kill();
        QVERIFY(editor.waitForFinished());
        QCOMPARE(int(host.record()->status), int(IPC_STATUS_PENDING));
    }

    // A record that does not fit ends the real program by itself.
    void theRealProgramRefusesABadRecord() {
        Creator host(40, 30, 100, 40);
        QProcess editor;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        editor.setProcessEnvironment(env);
        editor.start(QCoreApplication::applicationDirPath() + "/orvexnimbra3", {});
        QVERIFY(editor.waitForFinished(30000));
        QVERIFY(editor.exitCode() != 0);
        QCOMPARE(int(host.record()->status), 2);
        QVERIFY(editor.readAllStandardError().contains("IPC record: a row stride"));
    }
};

int main(int argc, char** argv) {
    OwnSegmentDirectory segments;
    VXApp app(argc, argv);
    gApp = &app;
    TstPartner t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_partner.moc"
