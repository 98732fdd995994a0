// The run driver in-process: file mode's start-up paths and exit codes, the
// engine failure, partner mode without a host, and the start-up trace.
#include <sys/resource.h>
#include <tiffio.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <functional>

#include "ImProc.h"
#include "VxTrace.h"
#include "editor_fixtures.h"
#include "mainwindow.h"
#include "vxapp.h"

namespace {

// Set once by main() before the tests start. Every in-process run uses this one application
// object, and the pointer does not own it.
VXApp* gApp = nullptr;

// Writes a small RGB TIFF of the given bits per sample.
bool writeTiff(const QString& path, int w, int h, int bits) {
    TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The whole picture goes into a single strip, so the rows are written strictly from top to
    // bottom.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    // Three interleaved samples per pixel: 8 pixels at 16 bits make 48 bytes, 40 pixels at 8 bits
    // make 120. The division is exact for the depths used here, 8 and 16.
    std::vector<uint8_t> row(size_t(w) * 3 * bits / 8);
    for (int y = 0; y < h; ++y) {
        // Each byte depends only on its position and wraps at 256, so a test can recompute it
        // later. Byte 7 of row 1 is 7 * 7 + 13 = 62.
        for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 7 + y * 13);
        if (TIFFWriteScanline(t, row.data(), y, 0) < 0) {
            TIFFClose(t);
            return false;
        }
    }
    TIFFClose(t);
    return true;
}

// Runs the driver with one argument (or none), with `during` called once
// the main window is up (or the first modal box shows, when there is none).
int run(const QString& arg, std::function<void()> during = {}) {
    // argv needs writable characters that live as long as the run; these two locals last until
    // vxEditorMain returns.
    QByteArray program("orvexnimbra3"), a = arg.toLocal8Bit();
    char* argv[] = {program.data(), a.data(), nullptr};
    // A null string means no argument, whereas an empty one would still be passed. For null,
    // argv[1] points to an empty text that argc keeps out of view.
    const int argc = arg.isNull() ? 1 : 2;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The timer can fire only while an event loop turns, either the driver's own or that of a
        // modal box. The window pointer is tested first because a box can show before there is a
        // window.
        if ((gApp->mainWindow() && gApp->mainWindow()->isVisible()) ||
            QApplication::activeModalWidget()) {
            // Stopping comes before the callback: if the callback opens a modal box, its nested
            // event loop would otherwise let the timer fire again and call `during` a second time.
            poll.stop();
            if (during) during();
        }
    });
    poll.start();
    // The return value is the exit code under test. The timer dies with this function, so a run
    // that never showed anything cannot pass its callback on to the next one.
    return vxEditorMain(*gApp, argc, argv);
}

// Needs a live main window, so it is called from inside a run. The click is synchronous: the
// button's slot has finished when this returns.
void clickCancelOnTheWindow() {
    gApp->mainWindow()->m_cancelButton->click();
}

}  // namespace

// Most tests follow one pattern: write a picture into the shared directory, note its bytes, drive
// the editor through run(), then compare the exit code and the bytes. The files stay until the
// object is destroyed, so a new test needs a file name of its own. The engine library name
// outlives a run as well, so a test that changes it puts "vxinimbra32" back.
class TstStartup : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

  private slots:
    void initTestCase() {
        // Sends the standard per-user locations to test directories, so a run does not touch the
        // real user's files.
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(dir.isValid());
    }

    void missingUnreadableAndRefusedFilesEndWithMinusOne_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("not a TIFF") << "garbage";
        // This row is a well-formed TIFF that is refused for its sample depth alone, unlike the
        // garbage row, which cannot be read as a picture.
        QTest::newRow("16-bit samples") << "16bit";
    }
    void missingUnreadableAndRefusedFilesEndWithMinusOne() {
        QFETCH(QString, kind);
        const QString path = dir.filePath(kind + ".tif");
        if (kind == "garbage") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("this is no picture");
        } else if (kind == "16bit") {
            QVERIFY(writeTiff(path, 8, 6, 16));
        }
        const QByteArray before = fileBytes(path);
        bool windowShown = false;
        // The callback also fires for a modal box, so a flag that stays false shows that neither a
        // window nor a box came up in an event loop.
        QCOMPARE(run(path, [&] { windowShown = true; }), -1);
        QVERIFY(!windowShown);
        QCOMPARE(fileBytes(path), before);
        // Comparing two reads of a missing file cannot tell whether it was created, so its absence
        // is checked separately.
        if (kind == "missing") QVERIFY(!QFile::exists(path));
        // A failed start must also take down the engine and trace globals, because the next run
        // happens in the same process.
        QVERIFY(gVxLib_p == nullptr && gVxTrace_p == nullptr);
    }

    void cancelLeavesTheFileAsItWas() {
        const QString path = dir.filePath("cancel.tif");
        QVERIFY(writeTiff(path, 40, 30, 8));
        const QByteArray before = fileBytes(path);
        // Cancelling gives the same -1 as a refused file; of the codes tested here, only 0 means
        // that the picture was saved.
        QCOMPARE(run(path, clickCancelOnTheWindow), -1);
        QCOMPARE(fileBytes(path), before);
    }

    void okBeforeAnyComputeRemindsAndKeepsTheWindowOpen() {
        const QString path = dir.filePath("reminder.tif");
        QVERIFY(writeTiff(path, 40, 30, 8));
        const QByteArray before = fileBytes(path);
        QString reminder;
        bool stillOpen = false;
        QCOMPARE(run(path,
                     [&] {
                         // Queued before the OK click, because that click blocks inside the
                         // reminder. The zero timer then fires in the box's own event loop and can
                         // answer it.
                         QTimer::singleShot(0, [&] {
                             auto* box =
                                 qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                             // Without a box the text stays empty, and the check after the run
                             // fails instead of a null pointer being used.
                             if (box) {
                                 reminder = box->text();
                                 box->button(QMessageBox::Ok)->click();
                             }
                         });
                         gApp->mainWindow()->m_okButton->click();  // modal: returns after the box
                         stillOpen = gApp->mainWindow()->isVisible();
                         // The window is still open by design, so the run needs this click to end.
                         clickCancelOnTheWindow();
                     }),
                 -1);
        QVERIFY(reminder.startsWith("<h3>Reminder</h3>"));
        QVERIFY(stillOpen);
        QCOMPARE(fileBytes(path), before);
    }

    // With the stand-in engine a compute succeeds without touching the mask,
    // so OK writes the all-KEEP mask: alpha 255 everywhere, colours as read.
    void memoryRunningOutInTheEventLoopIsSaid() {
        const QString path = dir.filePath("memory.tif");
        QVERIFY(writeTiff(path, 24, 16, 8));
        const QByteArray before = fileBytes(path);
        StderrCapture err;
        // The exception leaves a timer callback while the event loop is running, so it tests the
        // path from inside the loop back to the driver's exit code. The capture above has to exist
        // before this call to see the message.
        const int r = run(path, [] { throw std::bad_alloc(); });
        QCOMPARE(r, -1);
        QVERIFY2(err.text().contains("orvexnimbra3: not enough memory to edit this picture\n"),
                 err.text().constData());
        QCOMPARE(fileBytes(path), before);
    }

    void okAfterAComputeSavesTheMaskAtomically_data() {
        QTest::addColumn<QString>("trouble");
        QTest::newRow("writable") << "";
        QTest::newRow("read-only file") << "readonly";
        // A file-size limit below the new file's size fails the writes the
        // way a full disk does.
        QTest::newRow("full disk") << "full";
    }
    void okAfterAComputeSavesTheMaskAtomically() {
        QFETCH(QString, trouble);
        vxSetEngineLibraryName("vxfake");
        // The row's name is part of the file name, so the later directory count finds the picture
        // plus any leftover named after it, and must come to exactly 1.
        const QString path = dir.filePath(trouble.isEmpty() ? "ok.tif" : trouble + ".tif");
        // The full-disk row needs a result above the 16384-byte limit: 200 x 200 pixels of four
        // samples are 160000 bytes, while 24 x 16 would be only 1536 and would fit.
        const int w = trouble == "full" ? 200 : 24, h = trouble == "full" ? 200 : 16;
        QVERIFY(writeTiff(path, w, h, 8));
        // Replacing a file by renaming needs write permission on the directory only, so this row
        // checks that the file's own mode is respected too.
        if (trouble == "readonly") QFile::setPermissions(path, QFileDevice::ReadOwner);
        const QByteArray before = fileBytes(path);
        rlimit saved{};
        const int r = run(path, [&] {
            // A compute has to come before OK, or OK would only show the reminder and save
            // nothing.
            gApp->mainWindow()->m_computeButton->click();
            if (trouble == "full") {
                ::signal(SIGXFSZ, SIG_IGN);  // a failed write, not a killed process
                getrlimit(RLIMIT_FSIZE, &saved);
                rlimit small = saved;
                // Only the soft limit is lowered, and only after start-up and compute, so that
                // just the save meets it. The hard limit stays, which lets the process raise the
                // soft one again afterwards.
                small.rlim_cur = 16 * 1024;
                setrlimit(RLIMIT_FSIZE, &small);
            }
            gApp->mainWindow()->m_okButton->click();
        });
        if (trouble == "full") setrlimit(RLIMIT_FSIZE, &saved);  // the save came after the loop
        vxSetEngineLibraryName("vxinimbra32");
        QCOMPARE(r, trouble.isEmpty() ? 0 : -1);
        if (!trouble.isEmpty()) {
            QCOMPARE(fileBytes(path), before);
            // No temporary file is left behind.
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files).filter(trouble).size(), 1);
            // The failed rows still hold the original three-sample picture, so the alpha checks
            // below apply to the saved row alone.
            return;
        }
        TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), "r");
        QVERIFY(t);
        uint16_t spp = 0, extra = 0;
        uint16_t* kinds = nullptr;
        TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
        // The array that `kinds` points to belongs to the TIFF handle: it is valid until TIFFClose
        // and must not be freed here.
        TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extra, &kinds);
        QCOMPARE(int(spp), 4);
        QCOMPARE(int(extra), 1);
        QCOMPARE(int(kinds[0]), int(EXTRASAMPLE_UNASSALPHA));
        std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
        for (int y = 0; y < 16; ++y) {
            QVERIFY(TIFFReadScanline(t, row.data(), uint32_t(y), 0) >= 0);
            for (int x = 0; x < 24; ++x) {
                // Saved pixels are four bytes wide, source pixels three. For x = 2, y = 1, colour
                // 1 is read at byte 9 and must equal source byte 7, which is 62; the alpha is byte
                // 11.
                QCOMPARE(int(row[size_t(x) * 4 + 3]), 255);
                for (int c = 0; c < 3; ++c)  // the colours written by writeTiff
                    QCOMPARE(int(row[size_t(x) * 4 + c]), int(uint8_t((x * 3 + c) * 7 + y * 13)));
            }
        }
        TIFFClose(t);
    }

    // An engine error inside the Compute button's slot is reported, then ends
    // the event loop and reaches the driver as a text failure: exit -1, the
    // file untouched.
    void aTextFailureInsideASlotEndsTheRun() {
        vxSetEngineLibraryName("vxfake");
        // Loading the library by the same name gives the copy the editor uses, since the system
        // loader maps a library once per process. A result set here is therefore seen by the
        // engine calls of the run.
        QLibrary fake(QStringLiteral("vxfake"));
        QVERIFY(fake.load());
        auto setResult = reinterpret_cast<void (*)(int)>(fake.resolve("fakeSetResult"));
        QVERIFY(setResult);
        const QString path = dir.filePath("failure.tif");
        QVERIFY(writeTiff(path, 16, 12, 8));
        const QByteArray before = fileBytes(path);
        bool loopEnded = false;
        ModalBoxes boxes;  // answers the error report once it shows
        const int r = run(path, [&] {
            // Set only once the window is up, so that start-up passes and the Compute click is the
            // first step to meet the error.
            setResult(-6);
            QTimer::singleShot(2000, [&] {  // only if the failure did not end the loop
                if (gApp->mainWindow()) clickCancelOnTheWindow();
            });
            gApp->mainWindow()->m_computeButton->click();
            loopEnded = true;  // not reached: the failure leaves this slot
        });
        // The library keeps this value between runs, so success is restored for other tests that
        // use it.
        setResult(1);
        vxSetEngineLibraryName("vxinimbra32");
        QCOMPARE(r, -1);
        QVERIFY(!loopEnded);
        // The box shows the editor's code 7, not the -6 that the engine returned.
        QCOMPARE(boxes.texts, QStringList{"Image Proc Error - Error Code: 7"});
        QCOMPARE(fileBytes(path), before);
    }

    void startUpTraceInOrder() {
        const QString path = dir.filePath("trace.tif");
        QVERIFY(writeTiff(path, 20, 10, 8));
        QByteArray trace;
        run(path, [&] {
            // The trace is copied while the window is up, because the trace object belongs to the
            // run and may be gone once run() returns.
            trace = gVxTrace_p->contents();
            clickCancelOnTheWindow();
        });
        // These are beginnings of lines: changing tails, such as a version or a pointer value, are
        // left out. Other lines may stand between them.
        const QList<QByteArray> expected = {"VQ-Main() Nimbra 3 - begin - ",
                                            "Mac OSX Version - ",
                                            "VQ-Main() - load Translator - begin",
                                            "VQ-Main() - load Translator, end - ",
                                            "VQ-VxImProc() - load library - begin",
                                            "VQ-VxImProc() - load library - end",
                                            "VQ-MainWindow::MainWindow() - begin",
                                            "VQ-MainWindow::setupUI() - begin",
                                            "VQ-MainWindow::MainWindow() - Setup Connections end",
                                            "VQ-MainWindow::mainWindow()  - end - 0x",
                                            "VQ-Main(), show window - begin",
                                            "VQ-Main(), show window - end",
                                            "VQ-MainWindow::doPreProcessing() - begin",
                                            "VQ-Main(), app.exec() - begin"};
        // One past the start of the last match. If a line's newline is found at 40, this becomes
        // 41 and the next search starts at 40 again, so matches can never go backwards.
        qsizetype at = 0;
        for (const QByteArray& line : expected) {
            // For the first entry the start is -1, which Qt counts from the end of the text.
            // Nothing is found there, and startsWith decides, since the first line has no newline
            // before it.
            const qsizetype found = trace.indexOf("\n" + line, at - 1);
            QVERIFY2(found >= 0 || (at == 0 && trace.startsWith(line)), line.constData());
            at = std::max(found, qsizetype(0)) + 1;
        }
    }

    void missingEngineReports2000AndEndsWithMinusTwo() {
        vxSetEngineLibraryName("vxnosuchengine");
        const QString path = dir.filePath("engine.tif");
        QVERIFY(writeTiff(path, 8, 8, 8));
        // Has to exist before the run: the error box is modal and would block until something
        // answers it.
        ModalBoxes boxes;
        const int r = run(path);
        vxSetEngineLibraryName("vxinimbra32");
        // An engine that cannot be used has its own code, apart from the -1 of a bad picture or a
        // cancel.
        QCOMPARE(r, -2);
        QCOMPARE(boxes.texts, QStringList{"Proc Engine Not Found - Error Code: 2000"});
        QVERIFY(
            boxes.informativeTexts.value(0).startsWith("cannot load image processing engine<p>"));
        QVERIFY(gVxLib_p == nullptr && gVxTrace_p == nullptr);
    }

    void incompleteEngineNamesTheMissingEntryPoint() {
        vxSetEngineLibraryName("vxfake_incomplete");
        ModalBoxes boxes;
        // The picture is the one written by the test before; Qt Test runs the slots in the order
        // they are declared.
        const int r = run(dir.filePath("engine.tif"));
        vxSetEngineLibraryName("vxinimbra32");
        QCOMPARE(r, -2);
        // value(0) yields an empty string when no box was recorded, so a silent failure fails this
        // check rather than reading past the list.
        QVERIFY(boxes.informativeTexts.value(0).startsWith("Failed to get MaskAlpha function!<p>"));
    }

    // A picture larger than the memory the process may use: the editor says
    // so and ends with a failure code, without a crash and without writing.
    void exhaustedMemoryEndsTheRunCleanly() {
        const QString path = dir.filePath("huge.tif");
        {
            TIFF* t = TIFFOpen(path.toLocal8Bit().constData(), "w");
            QVERIFY(t);
            // At three bytes per pixel this is 324000000 bytes, and 432000000 with an alpha
            // channel, for each full copy in memory.
            const int w = 12000, h = 9000;
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            // Every row is the same constant grey, so compression keeps the file small on disk
            // while the decoded picture stays huge.
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 64);
            std::vector<uint8_t> row(size_t(w) * 3, 0x60);
            for (int y = 0; y < h; ++y)
                QVERIFY(TIFFWriteScanline(t, row.data(), uint32_t(y), 0) >= 0);
            TIFFClose(t);
        }
        const QByteArray before = fileBytes(path);
        // A separate process is used so that the memory limit binds the editor alone and not the
        // test program.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        const QString exe = QCoreApplication::applicationDirPath() + "/orvexnimbra3";
        QVERIFY(QFile::exists(exe));
        // 1.5 GB of address space: less than the picture's buffers need.
        p.start("/bin/sh", {"-c", "ulimit -v 1500000; exec \"$0\" \"$1\"", exe, path});
        // The shell was replaced through exec, so the status and exit code checked below are the
        // editor's own.
        QVERIFY(p.waitForFinished(60000));
        // An end by signal counts as a crash exit, so this separates a reported failure from an
        // abort.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY(p.exitCode() != 0);
        QVERIFY2(p.readAllStandardError().contains("not enough memory"), "a one-line reason");
        QCOMPARE(fileBytes(path), before);
    }

    void noArgumentAndNoHostEndsWithMinusOne() {
        bool windowShown = false;
        // The null string leaves argc at 1. No window or modal box may appear before the run gives
        // up.
        QCOMPARE(run(QString(), [&] { windowShown = true; }), -1);
        QVERIFY(!windowShown);
    }
};

// Written out instead of using QTEST_MAIN because the application object has to be a VXApp. The
// segment directory is declared first, so it is in place before the application starts and is
// destroyed after it.
int main(int argc, char** argv) {
    OwnSegmentDirectory segments;
    VXApp app(argc, argv);
    gApp = &app;
    TstStartup t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_startup.moc"
