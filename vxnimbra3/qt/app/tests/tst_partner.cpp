// Partner mode: a test creator places a picture and a mask in the three
// named segments the way the host plug-in does, then the editor's start-up
// runs in-process (driven with QtTest) or as the real program, and the
// record, status and pixels come back as the host reads them.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <chrono>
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
#include "utils.h"
#include "vxapp.h"

namespace {

// Set by main() before the tests start; runPartner() needs it to find the main window and to pass
// the application to vxEditorMain().
VXApp* gApp = nullptr;

// The host's side: segments created and filled before the editor starts.
struct Creator {
    int w, h;
    // Filled in the constructor body because the sizes depend on w and h. The names are fixed and
    // go away with the objects, so one Creator at a time can exist, and it must outlive the
    // editor's run for its results to be read.
    std::unique_ptr<CVXIPC<IPCParams2>> param;
    std::unique_ptr<CVXIPC<unsigned char>> mask, argb;
    // A stride of 0 means the regular one for the width. Another value goes into the record only:
    // Creator(40, 30, 100, 40) claims 100 bytes per image row while the segment is still laid out
    // with 160.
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
        // A marker the editor has no reason to change; results() checks that it is still 7
        // afterwards.
        r->filterParams.intValue = 7;
        // Sized by the regular stride, not by ms, so a false stride in the record can disagree
        // with the memory that is really there.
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
        // Every byte starts at 255, then byte 1 of each pixel gets the low 8 bits of its index, so
        // pixel 255 holds 255 and pixel 256 holds 0 again. Indexing by 4 * i relies on rows
        // without padding.
        std::memset(argb->getDataPtr(), 255, argb->count());
        for (int i = 0; i < w * h; ++i) argb->getDataPtr()[4 * i + 1] = uint8_t(i);
    }
    IPCParams2* record() const { return param->getDataPtr(); }
    unsigned char maskAt(int x, int y) const {
        return mask->getDataPtr()[y * ipcMaskBytesPerLine(w) + x];
    }
};

// A segment file of this test program's segment directory.
QByteArray segmentFile(const char* name) {
    return "/tmp/boost_interprocess_" + qgetenv("USER") + "/Orvex_IPC/" + name;
}

// A forked child that opens segment `name` and takes its lock, then ends at
// once holding it (release[0] < 0), or holds it until the pipe `release` has
// no more writer. It never unlocks and never destroys the segment object (which would
// remove the names), as a killed editor would not. Returns its pid once it
// holds the lock, or -1.
template <class T>
pid_t lockInChild(const char* name, const int release[2]) {
    // The child reports over this pipe that it has the lock, so the parent never goes on before
    // the lock is really held.
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        // The child inherits the writing end too. Left open, it would count as a writer, and the
        // read below would never see the end of the pipe.
        if (release[1] >= 0) ::close(release[1]);
        try {
            // Never deleted, and _exit() runs no destructors, so the segment's names stay for the
            // editor to open. A count of 0 opens the segment that Creator made.
            auto* seg = new CVXIPC<T>(name, 0);
            // lock() gives 0 when this process got the lock; 1 means that another process has it.
            if (seg->lock() != 0) ::_exit(2);
            (void)!::write(ready[1], "h", 1);
            char c;
            // read() blocks while a writer is left and returns 0 once the last one has closed.
            // Without a release pipe the child goes straight to _exit().
            if (release[0] >= 0)
                while (::read(release[0], &c, 1) > 0) {
                }
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    // The parent's writing end had to be closed first: a child that fails then gives read() an end
    // of file instead of blocking it. c stays 0 in that case and the result is -1.
    char c = 0;
    const bool held = pid > 0 && ::read(ready[0], &c, 1) == 1 && c == 'h';
    ::close(ready[0]);
    // A child that holds the lock is not reaped here; the caller must waitpid() for it.
    return held ? pid : -1;
}

// The parameter segment holds an IPCParams2 and the other two hold bytes, so the name decides
// which template instance opens it.
pid_t lockSegmentInChild(const QString& segment, const int release[2] = nullptr) {
    // Negative descriptors tell lockInChild() that there is no pipe to wait on: the child ends as
    // soon as it has reported the lock.
    static const int none[2] = {-1, -1};
    if (!release) release = none;
    if (segment == IPC_PARAM_SEGMENT) return lockInChild<IPCParams2>(IPC_PARAM_SEGMENT, release);
    return lockInChild<unsigned char>(
        segment == IPC_MASK_SEGMENT ? IPC_MASK_SEGMENT : IPC_ARGB_SEGMENT, release);
}

// A segment of `count` bytes made as its creator would, except that the data
// file is sparse: only its guard bytes are written.
bool sparseSegment(const char* name, quint64 count) {
    // O_EXCL makes both opens fail if a file of that name is left over, so an old segment is never
    // mistaken for the new one.
    const QByteArray data = segmentFile(name);
    const int info = ::open(data + "Info", O_RDWR | O_CREAT | O_EXCL, 0600);
    const int bytes = ::open(data, O_RDWR | O_CREAT | O_EXCL, 0600);
    unsigned char record[32] = {};
    // The count fills the first 8 of the 32 bytes in the Info file; the rest stay zero.
    std::memcpy(record, &count, 8);
    const unsigned char guard[16] = {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
    // The order matters: ftruncate() sets the full length and leaves a hole, then pwrite() puts
    // the 16 guard bytes at offset count, right behind the data. The first step that fails ends
    // the chain.
    const bool ok = info >= 0 && bytes >= 0 && ::write(info, record, 32) == 32 &&
                    ::ftruncate(bytes, off_t(count + 16)) == 0 &&
                    ::pwrite(bytes, guard, 16, off_t(count)) == 16;
    if (info >= 0) ::close(info);
    if (bytes >= 0) ::close(bytes);
    return ok;
}

// Runs the editor's start-up in this process and returns its exit code. vxEditorMain() blocks
// until the window closes, so `during` has to click OK or Cancel, or throw. When the editor
// refuses the segments, no window appears and `during` is not called.
int runPartner(std::function<void(MyMainWindow*)> during) {
    QByteArray program("orvexnimbra3");
    // With no path after the program name, vxEditorMain() gets an argument count of 1, which
    // selects partner mode.
    char* argv[] = {program.data(), nullptr};
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (gApp->mainWindow() && gApp->mainWindow()->isVisible()) {
            // Stopped before the call, so that an event loop running inside `during` cannot fire
            // the timer and start it a second time.
            poll.stop();
            during(gApp->mainWindow());
        }
    });
    poll.start();
    return vxEditorMain(*gApp, 1, argv);
}

}  // namespace

// Each test makes its own segments, runs the editor against them and then reads the record through
// its own mapping, as a host would.
class TstPartner : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        // This holds for the runs inside this process only; the tests that start the real program
        // are not affected by it.
        vxSetEngineLibraryName("vxfake");  // computes succeed without touching the mask
    }

    void results_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("applied");
        QTest::addColumn<QString>("message");
        // Status 0 is done, 1 cancelled and 2 failed. A cancel also exits with 0 here, so the host
        // tells it from OK by the status.
        QTest::newRow("OK") << "ok" << 0 << 0 << 0 << "";
        QTest::newRow("OK with recovery") << "recover" << 0 << 0 << 1 << "";
        QTest::newRow("cancel") << "cancel" << 0 << 1 << 0 << "";
        QTest::newRow("guard bytes damaged while editing")
            << "damage" << -1 << 2 << 0 << "IPC memory verify fail after processing";
        // The text thrown has 300 characters, and the record is expected to keep the first 257.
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
        // What is thrown is a pointer, not a copy of the text, so the characters must still exist
        // when the failure is handled further up.
        static std::string longText(300, 'x');
        const int r = runPartner([&](MyMainWindow* w) {
            if (action == "cancel") return w->m_cancelButton->click();
            // Thrown from a timer callback inside the event loop. The application object catches
            // it there and vxShowAndRun() rethrows it once the loop has ended.
            if (action == "fail") throw longText.c_str();
            w->m_computeButton->click();
            if (action == "recover") {
                w->m_keepViewButton->click();
                w->m_recoverySlider->updateSlider(40);
            }
            // The first guard byte lies right behind the data. It changes after the checks at the
            // start have passed, so only the check that follows OK can find it.
            if (action == "damage") host.argb->getDataPtr()[host.argb->count()] = 0;
            w->m_okButton->click();
        });
        QCOMPARE(r, exitCode);
        IPCParams2* rec = host.record();
        QCOMPARE(int(rec->status), status);
        QCOMPARE(rec->fgRcvApplied, applied);
        QCOMPARE(QString::fromLatin1(rec->message), message);
        QCOMPARE(rec->filterParams.intValue, 7);  // never touched by the editor
        // The fake engine leaves the mask as it was, so the host must get back what Creator
        // stored: for a width of 40, columns 0, 20 and 39 hold 255, 128 and 0.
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
        // Offset 15 is the last of the 16 guard bytes, so a check that stopped short of the end
        // would miss this damage.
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
        // A row of 40 pixels takes 160 bytes in the image and 40 in the mask, so strides of 100
        // and 39 are too short. The last two rows keep good strides and claim a height of 31 or 0.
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
        // Changed after the segments were made for 30 rows: a claim of 31 would reach 4960 bytes
        // into an image of 4800.
        host.record()->height = claimedHeight;
        bool windowShown = false;
        QCOMPARE(runPartner([&](MyMainWindow*) { windowShown = true; }), -1);
        QVERIFY(!windowShown);
        QCOMPARE(int(host.record()->status), 2);
        QVERIFY(QString(host.record()->message).startsWith("IPC record: "));
    }

    // A segment that cannot be used ends the run with its reason in the
    // record, on one line of standard error and in the error report.
    void segmentFailuresSayWhy_data() {
        // A fault is written as its kind, a space and the segment it hits; the test splits it at
        // the space.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("mask segment missing")
            << "missing mask"
            << "IPC mask segment: cannot open __orvexNimbra_maskInfo: No such file or directory";
        QTest::newRow("image segment missing")
            << "missing argb"
            << "IPC image segment: cannot open __orvexNimbra_argbInfo: No such file or directory";
        // The expected size is 160 bytes times 30 rows plus 16 guard bytes, which gives 4816.
        QTest::newRow("image segment of the wrong size")
            << "short argb"
            << "IPC image segment: __orvexNimbra_argb holds 100 bytes, not 4816";
        QTest::newRow("image segment a symbolic link")
            << "link argb"
            << "IPC image segment: __orvexNimbra_argb is a symbolic link";
        QTest::newRow("mask segment a FIFO")
            << "fifo mask"
            << "IPC mask segment: __orvexNimbra_mask is not a regular file";
        QTest::newRow("image segment of another user")
            << "foreign argb"
            << "IPC image segment: __orvexNimbra_argb belongs to another user";
    }
    void segmentFailuresSayWhy() {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        if (fault.startsWith("foreign") && ::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        Creator host(40, 30);
        const QString which = fault.section(' ', 1);
        const QByteArray data = segmentFile(which == "mask" ? IPC_MASK_SEGMENT : IPC_ARGB_SEGMENT);
        if (fault.startsWith("missing")) {
            // A segment consists of a data file and an Info file. Both go, and the reason names
            // the Info file as the one that could not be opened.
            QVERIFY(::unlink(data) == 0 && ::unlink(data + "Info") == 0);
        } else if (fault.startsWith("short")) {
            QVERIFY(::truncate(data, 100) == 0);
        } else if (fault.startsWith("link")) {
            // The link leads to the untouched data, so size and guard bytes are still right and
            // only the link itself can be the cause of the refusal.
            QVERIFY(::rename(data, data + ".real") == 0);
            QVERIFY(::symlink(data + ".real", data) == 0);
        } else if (fault.startsWith("fifo")) {
            // The Info file stays, so the reason has to come from the data file's type.
            QVERIFY(::unlink(data) == 0 && ::mkfifo(data, 0600) == 0);
        } else if (fault.startsWith("foreign")) {
            // The ids only have to differ from those of root, which runs this row.
            QVERIFY(::chown(data, 65534, 65534) == 0);
        }
        ModalBoxes boxes;
        StderrCapture err;
        bool windowShown = false;
        QCOMPARE(runPartner([&](MyMainWindow*) { windowShown = true; }), -1);
        QVERIFY(!windowShown);
        QCOMPARE(int(host.record()->status), 2);
        QCOMPARE(QString(host.record()->message), reason);
        // The whole output is compared, so a second line on standard error would fail the test
        // too.
        QCOMPARE(QString::fromLocal8Bit(err.text()), "orvexnimbra3: " + reason + "\n");
        QCOMPARE(boxes.texts, QStringList{reason + " - Error Code: 2007"});
    }

    // A lock whose holder has ended is taken over, whichever segment it is.
    void aDeadHoldersLockIsTakenOver_data() {
        QTest::addColumn<QString>("segment");
        QTest::newRow("parameter segment") << QString(IPC_PARAM_SEGMENT);
        QTest::newRow("mask segment") << QString(IPC_MASK_SEGMENT);
        QTest::newRow("image segment") << QString(IPC_ARGB_SEGMENT);
    }
    void aDeadHoldersLockIsTakenOver() {
        QFETCH(QString, segment);
        Creator host;
        const pid_t dead = lockSegmentInChild(segment);
        QVERIFY(dead > 0);
        // Until it is reaped, an ended child keeps its process id and could still pass for a
        // running holder.
        QVERIFY(::waitpid(dead, nullptr, 0) == dead);
        QTemporaryDir dir;
        const QByteArray trace = QFile::encodeName(dir.filePath("trace.txt"));
        vxTraceRedirect(trace.constData());
        qputenv("VXTRACE", "1");
        const int r = runPartner([](MyMainWindow* w) { w->m_cancelButton->click(); });
        // Tracing is switched off before the checks, because a failing check returns at once and
        // would leave it on for later tests.
        qunsetenv("VXTRACE");
        vxTraceRedirect(nullptr);
        QCOMPARE(r, 0);
        QCOMPARE(int(host.record()->status), int(IPC_STATUS_CANCELLED));
        // The line break after the number keeps a longer process id that starts with the same
        // digits from matching.
        QVERIFY(fileBytes(QFile::decodeName(trace))
                    .contains("VA-lockWithin(), lock taken over from a process that is gone - " +
                              QByteArray::number(dead) + "\n"));
    }

    // A lock a running process holds is waited for a bounded time only.
    void aRunningHoldersLockIsWaitedForABoundedTime() {
        Creator host;
        int release[2];
        QVERIFY(::pipe(release) == 0);
        // The child keeps the lock until release[1] is closed, which happens only after the editor
        // has given up.
        const pid_t holder = lockSegmentInChild(IPC_MASK_SEGMENT, release);
        ::close(release[0]);
        QVERIFY(holder > 0);
        // Shortened so that the test is quick; these 300 ms appear as 0.3 s in the message. The
        // wait is set to 10 s again before any check can end the test.
        vxSetPartnerLockWait(std::chrono::milliseconds(300));
        StderrCapture err;
        bool windowShown = false;
        const int r = runPartner([&](MyMainWindow*) { windowShown = true; });
        vxSetPartnerLockWait(std::chrono::seconds(10));
        ::close(release[1]);
        ::waitpid(holder, nullptr, 0);
        QCOMPARE(r, -1);
        QVERIFY(!windowShown);
        QCOMPARE(int(host.record()->status), 2);
        const QString want = QStringLiteral(
                                 "IPC mask segment: in use by another process (%1) for 0.3 s; is "
                                 "another editor still open?")
                                 .arg(holder);
        QCOMPARE(QString(host.record()->message), want);
        QCOMPARE(QString::fromLocal8Bit(err.text()), "orvexnimbra3: " + want + "\n");
    }

    // What the editor needs (its copies and history, and the segments it
    // works on) is checked against the memory budget before anything else.
    void tooLargeForTheMemoryBudget_data() {
        QTest::addColumn<int>("budgetMb");
        QTest::addColumn<bool>("refused");
        QTest::newRow("1000 x 1000 within 64 MB") << 64 << false;
        QTest::newRow("1000 x 1000 beyond 16 MB") << 16 << true;
    }
    void tooLargeForTheMemoryBudget() {
        QFETCH(int, budgetMb);
        QFETCH(bool, refused);
        Creator host(1000, 1000);
        // The 21 MB needed lie between the two budgets, so the same picture opens with 64 MB and
        // is refused with 16 MB.
        qputenv("VX_ENGINE_MEMORY_MB", QByteArray::number(budgetMb));
        bool windowShown = false;
        const int r = runPartner([&](MyMainWindow* w) {
            windowShown = true;
            w->m_cancelButton->click();
        });
        qunsetenv("VX_ENGINE_MEMORY_MB");
        QCOMPARE(windowShown, !refused);
        QCOMPARE(r, refused ? -1 : 0);
        QCOMPARE(int(host.record()->status), refused ? 2 : 1);
        if (refused)
            QCOMPARE(QString(host.record()->message),
                     QString("IPC record: the image is too large: 1000 x 1000 pixels need 21 MB, "
                             "more than the memory budget of 16 MB"));
    }

    // The guard bytes of all three segments are checked before and after
    // the editing.
    void guardBytesOfEverySegment_data() {
        QTest::addColumn<QString>("segment");
        QTest::addColumn<bool>("afterEditing");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("report");
        for (bool after : {false, true})
            for (const char* seg : {"image", "mask", "parameter"}) {
                const QString when = after ? " after processing" : "";
                // The image segment's messages name no segment. For the mask after editing the
                // text becomes "IPC memory verify fail after processing (mask segment)".
                const QString suffix =
                    QString(seg) == "image" ? QString() : QStringLiteral(" (%1 segment)").arg(seg);
                QTest::newRow(
                    qPrintable(QStringLiteral("%1 %2").arg(seg, after ? "after" : "before")))
                    << seg << after << "IPC memory verify fail" + when + suffix
                    << "IPC Memory Verify Failed" + when + suffix + " - Error Code: 2005";
            }
    }
    void guardBytesOfEverySegment() {
        QFETCH(QString, segment);
        QFETCH(bool, afterEditing);
        QFETCH(QString, message);
        QFETCH(QString, report);
        Creator host;
        // Clears a byte in the middle of the chosen segment's guard. The parameter segment holds
        // one record, so its guard starts sizeof(IPCParams2) bytes in.
        auto damage = [&] {
            unsigned char* guard =
                segment == "image" ? host.argb->getDataPtr() + host.argb->count()
                : segment == "mask"
                    ? host.mask->getDataPtr() + host.mask->count()
                    : reinterpret_cast<unsigned char*>(host.record()) + sizeof(IPCParams2);
            guard[7] = 0;
        };
        // Damage done here must keep the window from opening, so the call inside the run below
        // serves the rows after editing only.
        if (!afterEditing) damage();
        ModalBoxes boxes;
        bool windowShown = false;
        const int r = runPartner([&](MyMainWindow* w) {
            windowShown = true;
            w->m_computeButton->click();
            damage();
            w->m_okButton->click();
        });
        QCOMPARE(r, -1);
        QCOMPARE(windowShown, afterEditing);
        QCOMPARE(int(host.record()->status), 2);
        QCOMPARE(QString(host.record()->message), message);
        QCOMPARE(boxes.texts, QStringList{report});
    }

    // The real program opens the segments of another process and holds
    // them; killed before it writes a result, it leaves the status pending,
    // which the host reads as a crash.
    void theRealProgramHoldsTheSegments() {
        Creator host;
        QProcess editor;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Lets the program run on a machine without a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        editor.setProcessEnvironment(env);
        editor.start(QCoreApplication::applicationDirPath() + "/orvexnimbra3", {});
        QVERIFY(editor.waitForStarted());
        bool held = false;
        for (int i = 0; i < 500 && !held; ++i) {  // up to 10 s for the editor to start
            QThread::msleep(20);
            // A result of 1 means the editor has the lock. On 0 the test has taken it itself and
            // must give it back, or it would keep the editor from ever getting it.
            held = host.argb->lock() == 1;
            if (!held) host.argb->unlock();
        }
        QVERIFY2(held, "the editor took the image segment's lock");
        QCOMPARE(host.param->lock(), 1);
        // The process is ended without a chance to clean up or write a status, so the pending
        // status set by Creator must still be there.
        editor.kill();
        QVERIFY(editor.waitForFinished());
        QCOMPARE(int(host.record()->status), int(IPC_STATUS_PENDING));
    }

    // A huge record over sparse segments (as a hostile or broken host could
    // leave them: the files take no space) is refused by the real program
    // before it allocates or touches anything. Its address space is capped
    // (at 16 GB: the mappings alone take 10.7 GB), so that a regression
    // fails here instead of taking the machine's memory.
    void theRealProgramRefusesAHugeRecordAtOnce() {
        // The square of 46341 is 2147488281, just above the largest 32-bit int, 2147483647; hence
        // the sizes below are multiplied as quint64. Creator is not used because it would fill
        // both segments with real bytes.
        const int w = 46341, h = 46341;
        auto param = std::make_unique<CVXIPC<IPCParams2>>(IPC_PARAM_SEGMENT, 1);
        IPCParams2* r = param->getDataPtr();
        r->status = IPC_STATUS_PENDING;
        r->width = w;
        r->height = h;
        r->argbBytesPerLine = ipcArgbBytesPerLine(w);
        r->maskBytesPerLine = ipcMaskBytesPerLine(w);
        QVERIFY(sparseSegment(IPC_MASK_SEGMENT, quint64(h) * quint64(r->maskBytesPerLine)));
        QVERIFY(sparseSegment(IPC_ARGB_SEGMENT, quint64(h) * quint64(r->argbBytesPerLine)));
        QProcess editor;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        editor.setProcessEnvironment(env);
#ifndef __SANITIZE_ADDRESS__  // its shadow mappings defeat an address-space cap
        // Runs in the child between fork and exec, so the cap applies to the editor and not to
        // this test program.
        editor.setChildProcessModifier([] {
            const struct rlimit cap = {rlim_t(16) << 30, rlim_t(16) << 30};
            ::setrlimit(RLIMIT_AS, &cap);
        });
#endif
        editor.start(QCoreApplication::applicationDirPath() + "/orvexnimbra3", {});
        // Nobody clicks anything: the program has to end by itself within 30 s.
        QVERIFY(editor.waitForFinished(30000));
        QVERIFY(editor.exitCode() != 0);
        QCOMPARE(int(r->status), 2);
        QVERIFY2(
            QString(r->message).startsWith("IPC record: the image is too large: 46341 x 46341"),
            r->message);
        QVERIFY(editor.readAllStandardError().contains("too large"));
        // These two segments were made with plain open(), so no object removes them. Left behind,
        // they would make a later O_EXCL creation fail.
        for (const char* name : {IPC_MASK_SEGMENT, IPC_ARGB_SEGMENT}) {
            ::unlink(segmentFile(name));
            ::unlink(segmentFile(name) + "Info");
        }
    }

    // A record that does not fit ends the real program by itself.
    void theRealProgramRefusesABadRecord() {
        // The image stride of 100 is too short for 40 pixels, as in
        // recordsThatDoNotFitAreRefused(), but here a separate process has to refuse it.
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
    // Declared first and so destroyed last, after the tests and the application are gone.
    OwnSegmentDirectory segments;
    VXApp app(argc, argv);
    gApp = &app;
    TstPartner t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_partner.moc"
