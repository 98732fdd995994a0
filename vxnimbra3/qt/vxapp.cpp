/*
 * Runs one editing session and turns its outcome into an exit code. vxEditorMain() creates the
 * trace and engine singletons, then edits either a TIFF file named on the command line or a
 * picture that a host process shares through memory segments. Both paths put a MyMainWindow over
 * the pixel buffers, run it in showAndRun() and read erroCode() to decide what to save or report.
 * VXApp::notify() stores exceptions thrown by event handlers, and rethrowPendingFailure() throws
 * them again once the event loop has ended, where the catch blocks of the two run functions handle
 * them.
 */
#include "vxapp.h"

#include <QDateTime>
#include <QDir>
#include <QIcon>
#include <QKeyEvent>
#include <QLocale>
#include <QOperatingSystemVersion>
#include <QTranslator>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "CVXIPC.h"
#include "IPCParams2.h"
#include "ImProc.h"
#include "VxTrace.h"
#include "mainwindow.h"
#include "vxtiff.h"

#ifndef VX_ORG_DOMAIN
#define VX_ORG_DOMAIN "orvexlabs.com"
#endif
#ifndef VX_PLUGIN_DIR
#define VX_PLUGIN_DIR "/usr/local/lib/orvexlabs/qt6/plugins"
#endif

namespace {

// Read when vxEditorMain() creates the engine, so a change made later has no effect on that run.
QString gEngineName = QStringLiteral("vxinimbra32");

// Clearing the pointers lets this run twice, as it does when runFileMode() fails and
// vxEditorMain() tears down again. The engine goes first, while the trace still exists.
void tearDownSingletons() {
    delete gVxLib_p;
    gVxLib_p = nullptr;
    delete gVxTrace_p;
    gVxTrace_p = nullptr;
}

void traceNow(const char* label) {
    vxTracePut(label, QVariant(QDateTime::currentDateTime().toString()));
}

void showAndRun(VXApp& app, MyMainWindow& window) {
    vxTracePut("VQ-Main(), show window", QVariant("begin"));
    window.show();
    window.raise();
    vxTracePut("VQ-Main(), show window", QVariant("end"));
    // From here on notify() offers the space key to the window.
    app.setMainWindow(&window);
    window.doPreProcessing(true);
    vxTracePut("VQ-Main(), app.exec()", QVariant("begin"));
    app.exec();
    vxTracePut("VQ-Main(), app.exec()", QVariant("end"));
    // Cleared before the rethrow, because the throw leaves this function at once and the caller
    // then destroys the window; notify() must not keep a pointer to it.
    app.setMainWindow(nullptr);
    app.rethrowPendingFailure();
}

int runFileMode(VXApp& app, const char* path) {
    try {
        if (!path) throw "Error: missing input file argument.";
        const QString file = QString::fromLocal8Bit(path);
        VxTiffFile tiff;
        const VxTiffFile::Status st = tiff.open(file);
        if (st == VxTiffFile::Refused) {
            std::fprintf(stderr, "orvexnimbra3: %s\n", qPrintable(tiff.errorText()));
            throw "Error: the file cannot be edited without loss";
        }
        if (st != VxTiffFile::Ok) {
            std::fprintf(stderr, "orvexnimbra3: %s\n", qPrintable(tiff.errorText()));
            throw "Error: fail to allocate memory for input file";
        }
        QImage& image = tiff.image();
        // The window edits alpha in this separate 8-bit plane. It is merged into the picture only
        // when the result is 0, so a cancelled or failed run leaves the file as it was.
        QImage mask(image.width(), image.height(), QImage::Format_Grayscale8);
        if (mask.isNull()) throw "Error: fail to allocate memory for input file";
        // Editing starts fully opaque, whatever alpha the opened picture had.
        mask.fill(255);

        // Declared after the buffers it points into, so when an exception unwinds the block the
        // window is destroyed before them.
        auto window = std::make_unique<MyMainWindow>(image.width(), image.height(), image.bits(),
                                                     int(image.bytesPerLine()), mask.bits(),
                                                     int(mask.bytesPerLine()));
        showAndRun(app, *window);
        const int result = window->erroCode();
        if (result == 0) {
            copyAlphaToQImage32(&mask, &image);
            QString error;
            if (!tiff.saveWithAlpha(image, &error)) {
                std::fprintf(stderr, "orvexnimbra3: %s\n", qPrintable(error));
                throw "Error: cannot save the file";
            }
            traceNow("VQ-Main() Nimbra 3 - end");
            window.reset();
            return 0;
        }
        window.reset();
        // 1 means the user cancelled, the value partner mode reports as IPC_STATUS_CANCELLED. The
        // singletons are left for vxEditorMain() to remove.
        if (result == 1) return -1;
        throw "Error: Exception in Nimbra 3";
    } catch (const char*) {
        tearDownSingletons();
        return -1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "orvexnimbra3: not enough memory to edit this picture\n");
        tearDownSingletons();
        return -1;
    } catch (...) {
        // Any other failure ends the run the same way: non-zero, and the
        // file untouched.
        tearDownSingletons();
        return -1;
    }
}

// Status is the field the host polls: everything else of the result must be
// in place, for any reader, before it changes.
void writeStatus(IPCParams2* rec, std::uint8_t status) {
    std::atomic_thread_fence(std::memory_order_release);
    // atomic_ref stores atomically into a plain byte, so the shared record's layout stays as it
    // is. A host that reads the new status with acquire ordering also sees the message written
    // before it.
    std::atomic_ref<std::uint8_t>(rec->status).store(status, std::memory_order_release);
}

void writeMessage(IPCParams2* rec, const char* text) {
    ipcSetMessage(*rec, text);  // at most 257 characters, always terminated
}

// Returns only once lock() has given 0, so the caller always receives a locked segment. An
// exception from the constructor passes through to the caller.
template <class T>
std::unique_ptr<CVXIPC<T>> openLocked(const char* name) {
    auto seg = std::make_unique<CVXIPC<T>>(name, 0);
    while (seg->lock() != 0) {
    }
    return seg;
}

// The record comes from another process: its geometry must fit the segments
// before any pixel is touched, or the editor would read and write outside
// the mappings.
const char* recordMisfit(const IPCParams2& rec, unsigned long maskCount, unsigned long argbCount) {
    // Tested first, so the products below work on positive sizes.
    if (rec.width <= 0 || rec.height <= 0) return "IPC record: the image size is not positive";
    // An ARGB pixel takes four bytes and a mask pixel one: a width of 100 needs strides of at
    // least 400 and 100. The LL constant keeps 4 * width from overflowing int.
    if (rec.argbBytesPerLine < 4LL * rec.width || rec.maskBytesPerLine < rec.width)
        return "IPC record: a row stride is shorter than a row";
    // 1LL makes the whole product 64-bit: 50000 rows of 200000 bytes are 10000000000, which an int
    // cannot hold.
    if (1LL * rec.height * rec.argbBytesPerLine > (long long)argbCount)
        return "IPC record: the image does not fit its segment";
    if (1LL * rec.height * rec.maskBytesPerLine > (long long)maskCount)
        return "IPC record: the mask does not fit its segment";
    return nullptr;
}

// The parameter segment is opened first because later failures are reported through its record.
// Each of those paths writes the message before the status, since the host acts on the status.
int runPartnerMode(VXApp& app) {
    vxTracePut("VQ-Main(), get param from IPC", QVariant("begin"));
    std::unique_ptr<CVXIPC<IPCParams2>> paramSeg;
    try {
        paramSeg = openLocked<IPCParams2>(IPC_PARAM_SEGMENT);
    } catch (...) {
        // No host started this run: there is no record to report into.
        vxTracePut("VQ-Main(), get param from IPC", QVariant("no parameter segment"));
        std::fprintf(stderr,
                     "orvexnimbra3: no data from the host; this program is started by the host "
                     "plug-in, or with a TIFF file to edit\n");
        tearDownSingletons();
        return -1;
    }
    // Points into paramSeg, which is declared outside the try block below so that the catch blocks
    // can still report through the record.
    IPCParams2* rec = paramSeg->getDataPtr();
    vxTracePut("VQ-Main(), get param from IPC - end", static_cast<void*>(rec));

    // Destruction runs in reverse order: the window goes first, then the images it draws on, then
    // the segments those images wrap.
    std::unique_ptr<CVXIPC<unsigned char>> maskSeg, argbSeg;
    std::unique_ptr<QImage> argbImage, maskImage;
    std::unique_ptr<MyMainWindow> window;
    try {
        vxTracePut("VQ-Main(), get Mask from IPC", QVariant("begin"));
        maskSeg = openLocked<unsigned char>(IPC_MASK_SEGMENT);
        vxTracePut("VQ-Main(), get Mask from IPC - end", static_cast<void*>(maskSeg->getDataPtr()));
        vxTracePut("VQ-Main(), get image from IPC", QVariant("begin"));
        argbSeg = openLocked<unsigned char>(IPC_ARGB_SEGMENT);
        vxTracePut("VQ-Main(), get image from IPC - end",
                   static_cast<void*>(argbSeg->getDataPtr()));

        // Checked here and again after editing, so damage already present on arrival gets a
        // different message from damage found after the session.
        if (argbSeg->verifyMem() != 0) {
            vxTracePut("VQ-Main(), memVerify(), argb_p", static_cast<void*>(argbSeg->getDataPtr()));
            gVxTrace_p->reportError(2005, QStringLiteral("IPC Memory Verify Failed"), QString());
            writeMessage(rec, "IPC memory verify fail");
            writeStatus(rec, IPC_STATUS_ERROR);
            tearDownSingletons();
            return -1;
        }
        if (const char* misfit = recordMisfit(*rec, maskSeg->count(), argbSeg->count())) {
            vxTracePut("VQ-Main(), record check", QVariant(misfit));
            std::fprintf(stderr, "orvexnimbra3: %s\n", misfit);
            writeMessage(rec, misfit);
            writeStatus(rec, IPC_STATUS_ERROR);
            tearDownSingletons();
            return -1;
        }

        // QImage wraps the segment's memory without copying, and bits() on an unshared writable
        // image returns that same address, so the window edits the host's pixels in place. A copy
        // of the QImage taken before bits() would make it detach to private memory.
        argbImage = std::make_unique<QImage>(argbSeg->getDataPtr(), rec->width, rec->height,
                                             rec->argbBytesPerLine, QImage::Format_ARGB32);
        maskImage = std::make_unique<QImage>(maskSeg->getDataPtr(), rec->width, rec->height,
                                             rec->maskBytesPerLine, QImage::Format_Grayscale8);
        window = std::make_unique<MyMainWindow>(argbImage->width(), argbImage->height(),
                                                argbImage->bits(), int(argbImage->bytesPerLine()),
                                                maskImage->bits(), int(maskImage->bytesPerLine()));
        showAndRun(app, *window);

        if (argbSeg->verifyMem() != 0) {
            writeMessage(rec, "IPC memory verify fail after processing");
            writeStatus(rec, IPC_STATUS_ERROR);
            gVxTrace_p->reportError(
                2005, QStringLiteral("IPC Memory Verify Failed after processing"), QString());
            tearDownSingletons();
            return -1;
        }
        // Both pixel segments are released before the status changes, so a host that reacts to the
        // new status finds them unlocked.
        maskSeg->unlock();
        argbSeg->unlock();
        const int result = window->erroCode();
        if (result == 0) {
            // Has to precede the status write, after which the host may read the record.
            rec->fgRcvApplied = window->getFgRcvAppliedStatus() ? 1 : 0;
            writeStatus(rec, IPC_STATUS_OK);
        } else if (result == 1) {
            writeStatus(rec, IPC_STATUS_CANCELLED);
        } else {
            writeMessage(rec, "unknown error from GUI");
            writeStatus(rec, IPC_STATUS_ERROR);
        }
        paramSeg->unlock();
        traceNow("VQ-Main() Nimbra 3 - end");
        tearDownSingletons();
        window.reset();
        // 0 even when the user cancelled or the window reported an error, because the host learns
        // the outcome from the status. -1 is left for failed checks and exceptions.
        return 0;
    } catch (const char* text) {
        tearDownSingletons();
        writeMessage(rec, text);
        writeStatus(rec, IPC_STATUS_ERROR);
        return -1;
    } catch (...) {
        if (gVxTrace_p)
            gVxTrace_p->reportError(2007, QStringLiteral("Unknown Exception from GUI"), QString());
        tearDownSingletons();
        writeMessage(rec, "unknown throw from GUI");
        writeStatus(rec, IPC_STATUS_ERROR);
        return -1;
    }
}

}  // namespace

// QApplication keeps a reference to argc and uses argv, so both must stay valid for as long as
// this object lives.
VXApp::VXApp(int& argc, char** argv) : QApplication(argc, argv) {}

// Event delivery passes through here, which makes it the place to stop an exception from a handler
// before it unwinds through Qt's own event loop.
bool VXApp::notify(QObject* receiver, QEvent* event) {
    try {
        if (m_mainWindow &&
            (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Space) {
                // Offered to the window ahead of the focused widget, where a space would for
                // instance press a button. If spaceKey() returns false the event is delivered as
                // usual.
                if (m_mainWindow->spaceKey(event->type() == QEvent::KeyPress)) return true;
            }
        }
        return QApplication::notify(receiver, event);
    } catch (const char* text) {
        m_failed = true;
        m_failureIsText = true;
        // Keeps the text itself until the rethrow, with empty text in place of a null pointer.
        m_failureText = text ? text : "";
    } catch (...) {
        m_failed = true;
        m_failureIsText = false;
    }
    // Leaves every running event loop, nested ones included.
    exit(-1);
    // The event counts as handled. If another handler throws before the loops have ended, its
    // failure replaces the stored one.
    return true;
}

void VXApp::rethrowPendingFailure() {
    if (!m_failed) return;
    // Cleared before throwing, so one failure is raised only once.
    m_failed = false;
    // The thrown pointer refers to m_failureText, so it is good only while the application object
    // lives and no newer failure replaces the text.
    if (m_failureIsText) throw m_failureText.c_str();
    throw -1;
}

void vxSetEngineLibraryName(const QString& name) {
    gEngineName = name;
}

// The size comes from the mask, so the image must be 32-bit and at least as large.
long copyAlphaToQImage32(QImage* mask, QImage* image) {
    const int w = mask->width(), h = mask->height();
    const uchar* m = mask->constBits();
    uchar* im = image->bits();
    for (int y = 0; y < h; ++y) {
        // Each image steps by its own row length, because QImage pads the rows it allocates to
        // four bytes: five grey pixels take 8 bytes, five 32-bit pixels take 20.
        const uchar* mr = m + y * mask->bytesPerLine();
        uchar* ir = im + y * image->bytesPerLine();
        // On a little-endian machine ARGB32 lies in memory as B, G, R, A, so the alpha of pixel x
        // = 2 is byte 11.
        for (int x = 0; x < w; ++x) ir[4 * x + 3] = mr[x];
    }
    return 0;
}

int vxEditorMain(VXApp& app, int argc, char** argv) {
    QCoreApplication::setOrganizationDomain(QStringLiteral(VX_ORG_DOMAIN));
    QCoreApplication::setOrganizationName(QStringLiteral("OrvexLabs"));
    QCoreApplication::setApplicationName(QStringLiteral("orvexnimbra3"));
    QCoreApplication::setApplicationVersion(QStringLiteral("3.2.1"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/resources/myApp_icon.png")));
    QCoreApplication::addLibraryPath(QStringLiteral(VX_PLUGIN_DIR));

    // Created before the engine, so that a failed engine load can be reported through it.
    gVxTrace_p = new VxTrace;
    traceNow("VQ-Main() Nimbra 3 - begin");
    // The operating system's major version stands in for the Mac OS code.
    gVxTrace_p->put("Mac OSX Version", QVariant(QOperatingSystemVersion::current().majorVersion()));
    gVxTrace_p->put("VQ-Main() - load Translator", QVariant("begin"));
    // Owned by the application object. If no file matches the system locale the load result is
    // ignored and texts stay untranslated.
    auto* translator = new QTranslator(&app);
    (void)translator->load(QStringLiteral("vxnimbra3_") + QLocale::system().name(),
                           QStringLiteral(":/translations"));
    QCoreApplication::installTranslator(translator);
    gVxTrace_p->put("VQ-Main() - load Translator, end", QVariant(QLocale::system().name()));

    try {
        // The constructor throws when the engine cannot be used; that run ends with -2, which sets
        // it apart from the -1 of a failed edit.
        gVxLib_p = new VxImProc(gEngineName);
    } catch (const char* text) {
        gVxTrace_p->reportError(2000, QCoreApplication::translate("VXApp", "Proc Engine Not Found"),
                                QString::fromUtf8(text));
        tearDownSingletons();
        return -2;
    } catch (...) {
        gVxTrace_p->reportError(2000, QCoreApplication::translate("VXApp", "Proc Engine Not Found"),
                                QString());
        tearDownSingletons();
        return -2;
    }

    if (argc > 1) {
        const int r = runFileMode(app, argv[1]);
        // Needed for success and cancel, where runFileMode() returns with the singletons still in
        // place. runPartnerMode() removes them itself on each of its paths.
        tearDownSingletons();
        return r;
    }
    return runPartnerMode(app);
}
