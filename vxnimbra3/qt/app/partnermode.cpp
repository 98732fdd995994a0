// Partner mode: the host plug-in hands the layer over in the three shared
// segments; the editor works on them in place and reports into the record.
#include <QImage>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "CVXIPC.h"
#include "IPCParams2.h"
#include "VxTrace.h"
#include "mainwindow.h"
#include "rundriver.h"
#include "vxapp.h"
#include "vxmemory.h"

namespace {

// How long a segment's lock is waited for while a running process holds it
// (another editor still open on the same layer, say).
std::chrono::milliseconds gLockWait{10000};

// Status is the field the host polls: everything else of the result must be
// in place, for any reader, before it changes.
void writeStatus(IPCParams2* rec, std::uint8_t status) {
    std::atomic_thread_fence(std::memory_order_release);
    std::atomic_ref<std::uint8_t>(rec->status).store(status, std::memory_order_release);
}

void writeMessage(IPCParams2* rec, const char* text) {
    ipcSetMessage(*rec, text);  // at most 257 characters, always terminated
}

// A failure whose reason is known. It goes into the record's message, onto
// one line of standard error and into the trace; with a code, the error
// report shows it too (dialogText, when set, in place of the text).
struct Refusal {
    explicit Refusal(std::string t, int code = 0, std::string dialog = {})
        : text(std::move(t)), reportCode(code), dialogText(std::move(dialog)) {}
    std::string text;
    int reportCode;
    std::string dialogText;
};

// Status 2 with text, after the error report when there is one.
void reportToHost(IPCParams2* rec, const Refusal& r) {
    vxTracePut("VQ-Main(), refused", QVariant(QString::fromStdString(r.text)));
    std::fprintf(stderr, "orvexnimbra3: %s\n", r.text.c_str());
    if (r.reportCode && gVxTrace_p)
        gVxTrace_p->reportError(
            r.reportCode, QString::fromStdString(r.dialogText.empty() ? r.text : r.dialogText),
            QString());
    writeMessage(rec, r.text.c_str());
    writeStatus(rec, IPC_STATUS_ERROR);
}

template <class T>
std::unique_ptr<CVXIPC<T>> openSegment(const char* name, const char* what) {
    try {
        return std::make_unique<CVXIPC<T>>(name, 0);
    } catch (int) {
        throw Refusal{std::string("IPC ") + what + ": " + CVXIPC<T>::lastFailureText(), 2007};
    }
}

template <class T>
void lockSegment(CVXIPC<T>& seg, const char* what) {
    std::int32_t holder = 0;
    if (seg.lockWithin(gLockWait, &holder) == 0) {
        if (holder)
            vxTracePut("VQ-Main(), lock taken over from a process that is gone",
                       QVariant(int(holder)));
        return;
    }
    std::string text = std::string("IPC ") + what + ": in use by another process";
    if (holder) text += " (" + std::to_string(holder) + ")";
    char waited[32];
    std::snprintf(waited, sizeof waited, " for %.1f s", double(gLockWait.count()) / 1000.0);
    text += std::string(waited) + "; is another editor still open?";
    throw Refusal{text};
}

// The record comes from another process: its geometry must fit the segments
// before any pixel is touched, or the editor would read and write outside
// the mappings.
const char* recordMisfit(const IPCParams2& rec, unsigned long maskCount, unsigned long argbCount) {
    if (rec.width <= 0 || rec.height <= 0) return "IPC record: the image size is not positive";
    if (rec.argbBytesPerLine < 4LL * rec.width || rec.maskBytesPerLine < rec.width)
        return "IPC record: a row stride is shorter than a row";
    if (1LL * rec.height * rec.argbBytesPerLine > (long long)argbCount)
        return "IPC record: the image does not fit its segment";
    if (1LL * rec.height * rec.maskBytesPerLine > (long long)maskCount)
        return "IPC record: the mask does not fit its segment";
    return nullptr;
}

// The editor works on every byte of both segments and allocates its own
// copies beside them; all of it must fit the memory budget before anything
// is touched or allocated, or a huge record (over sparse segments) would
// take the machine's memory with nothing shown.
void checkSize(const IPCParams2& rec, unsigned long maskCount, unsigned long argbCount) {
    const std::uint64_t need = MyMainWindow::bytesNeeded(rec.width, rec.height) +
                               std::uint64_t(maskCount) + std::uint64_t(argbCount);
    const std::uint64_t budget = vxMemoryBudgetBytes();
    if (need <= budget) return;
    constexpr std::uint64_t mb = 1u << 20;
    throw Refusal{"IPC record: the image is too large: " + std::to_string(rec.width) + " x " +
                  std::to_string(rec.height) + " pixels need " +
                  std::to_string((need + mb - 1) / mb) + " MB, more than the memory budget of " +
                  std::to_string(budget / mb) + " MB"};
}

// The guard bytes of all three segments; the image's keep the words the
// host has always been given.
struct Segments {
    CVXIPC<IPCParams2>& param;
    CVXIPC<unsigned char>& mask;
    CVXIPC<unsigned char>& argb;
};

void verifyGuards(const Segments& s, bool afterEditing) {
    const std::string when = afterEditing ? " after processing" : "";
    auto check = [&](int result, const char* what) {
        if (result == 0) return;
        const std::string suffix = what ? std::string(" (") + what + " segment)" : std::string();
        throw Refusal{"IPC memory verify fail" + when + suffix, 2005,
                      "IPC Memory Verify Failed" + when + suffix};
    };
    if (s.argb.verifyMem() != 0)
        vxTracePut("VQ-Main(), memVerify(), argb_p", static_cast<void*>(s.argb.getDataPtr()));
    check(s.argb.verifyMem(), nullptr);
    check(s.mask.verifyMem(), "mask");
    check(s.param.verifyMem(), "parameter");
}

}  // namespace

void vxSetPartnerLockWait(std::chrono::milliseconds wait) {
    gLockWait = wait;
}

int vxRunPartnerMode(VXApp& app) {
    vxTracePut("VQ-Main(), get param from IPC", QVariant("begin"));
    std::unique_ptr<CVXIPC<IPCParams2>> paramSeg;
    try {
        paramSeg = std::make_unique<CVXIPC<IPCParams2>>(IPC_PARAM_SEGMENT, 0);
    } catch (...) {
        // No host started this run: there is no record to report into.
        vxTracePut("VQ-Main(), get param from IPC", QVariant("no parameter segment"));
        std::fprintf(stderr,
                     "orvexnimbra3: no data from the host (%s); this program is started by the "
                     "host plug-in, or with a TIFF file to edit\n",
                     CVXIPC<IPCParams2>::lastFailureText());
        return -1;
    }
    IPCParams2* rec = paramSeg->getDataPtr();

    std::unique_ptr<CVXIPC<unsigned char>> maskSeg, argbSeg;
    std::unique_ptr<QImage> argbImage, maskImage;
    std::unique_ptr<MyMainWindow> window;
    try {
        lockSegment(*paramSeg, "parameter segment");
        vxTracePut("VQ-Main(), get param from IPC - end", static_cast<void*>(rec));
        vxTracePut("VQ-Main(), get Mask from IPC", QVariant("begin"));
        maskSeg = openSegment<unsigned char>(IPC_MASK_SEGMENT, "mask segment");
        lockSegment(*maskSeg, "mask segment");
        vxTracePut("VQ-Main(), get Mask from IPC - end", static_cast<void*>(maskSeg->getDataPtr()));
        vxTracePut("VQ-Main(), get image from IPC", QVariant("begin"));
        argbSeg = openSegment<unsigned char>(IPC_ARGB_SEGMENT, "image segment");
        lockSegment(*argbSeg, "image segment");
        vxTracePut("VQ-Main(), get image from IPC - end",
                   static_cast<void*>(argbSeg->getDataPtr()));

        const Segments segments{*paramSeg, *maskSeg, *argbSeg};
        verifyGuards(segments, false);
        if (const char* misfit = recordMisfit(*rec, maskSeg->count(), argbSeg->count()))
            throw Refusal{misfit};
        checkSize(*rec, maskSeg->count(), argbSeg->count());

        argbImage = std::make_unique<QImage>(argbSeg->getDataPtr(), rec->width, rec->height,
                                             rec->argbBytesPerLine, QImage::Format_ARGB32);
        maskImage = std::make_unique<QImage>(maskSeg->getDataPtr(), rec->width, rec->height,
                                             rec->maskBytesPerLine, QImage::Format_Grayscale8);
        window = std::make_unique<MyMainWindow>(argbImage->width(), argbImage->height(),
                                                argbImage->bits(), int(argbImage->bytesPerLine()),
                                                maskImage->bits(), int(maskImage->bytesPerLine()));
        vxShowAndRun(app, *window);

        verifyGuards(segments, true);
        maskSeg->unlock();
        argbSeg->unlock();
        const int result = window->erroCode();
        if (result == 0) {
            rec->fgRcvApplied = window->getFgRcvAppliedStatus() ? 1 : 0;
            writeStatus(rec, IPC_STATUS_OK);
        } else if (result == 1) {
            writeStatus(rec, IPC_STATUS_CANCELLED);
        } else {
            writeMessage(rec, "unknown error from GUI");
            writeStatus(rec, IPC_STATUS_ERROR);
        }
        paramSeg->unlock();
        vxTraceNow("VQ-Main() Nimbra 3 - end");
        window.reset();
        return 0;
    } catch (const Refusal& r) {
        reportToHost(rec, r);
        return -1;
    } catch (const char* text) {
        reportToHost(rec, Refusal{text ? text : ""});
        return -1;
    } catch (const std::bad_alloc&) {
        reportToHost(rec, Refusal{"not enough memory to edit this picture", 2007});
        return -1;
    } catch (...) {
        if (gVxTrace_p)
            gVxTrace_p->reportError(2007, QStringLiteral("Unknown Exception from GUI"), QString());
        std::fprintf(stderr, "orvexnimbra3: unknown failure while editing\n");
        writeMessage(rec, "unknown throw from GUI");
        writeStatus(rec, IPC_STATUS_ERROR);
        return -1;
    }
}
