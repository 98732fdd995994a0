// Partner mode: the host plug-in hands the layer over in the three shared
// segments; the editor works on them in place and reports into the record.
#include <QImage>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "CVXIPC.h"
#include "IPCParams2.h"
#include "VxTrace.h"
#include "mainwindow.h"
#include "rundriver.h"
#include "vxapp.h"

namespace {

// Status is the field the host polls: everything else of the result must be
// in place, for any reader, before it changes.
void writeStatus(IPCParams2* rec, std::uint8_t status) {
    std::atomic_thread_fence(std::memory_order_release);
    std::atomic_ref<std::uint8_t>(rec->status).store(status, std::memory_order_release);
}

void writeMessage(IPCParams2* rec, const char* text) {
    ipcSetMessage(*rec, text);  // at most 257 characters, always terminated
}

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
    if (rec.width <= 0 || rec.height <= 0) return "IPC record: the image size is not positive";
    if (rec.argbBytesPerLine < 4LL * rec.width || rec.maskBytesPerLine < rec.width)
        return "IPC record: a row stride is shorter than a row";
    if (1LL * rec.height * rec.argbBytesPerLine > (long long)argbCount)
        return "IPC record: the image does not fit its segment";
    if (1LL * rec.height * rec.maskBytesPerLine > (long long)maskCount)
        return "IPC record: the mask does not fit its segment";
    return nullptr;
}

}  // namespace

int vxRunPartnerMode(VXApp& app) {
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
        return -1;
    }
    IPCParams2* rec = paramSeg->getDataPtr();
    vxTracePut("VQ-Main(), get param from IPC - end", static_cast<void*>(rec));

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

        if (argbSeg->verifyMem() != 0) {
            vxTracePut("VQ-Main(), memVerify(), argb_p", static_cast<void*>(argbSeg->getDataPtr()));
            gVxTrace_p->reportError(2005, QStringLiteral("IPC Memory Verify Failed"), QString());
            writeMessage(rec, "IPC memory verify fail");
            writeStatus(rec, IPC_STATUS_ERROR);
            return -1;
        }
        if (const char* misfit = recordMisfit(*rec, maskSeg->count(), argbSeg->count())) {
            vxTracePut("VQ-Main(), record check", QVariant(misfit));
            std::fprintf(stderr, "orvexnimbra3: %s\n", misfit);
            writeMessage(rec, misfit);
            writeStatus(rec, IPC_STATUS_ERROR);
            return -1;
        }

        argbImage = std::make_unique<QImage>(argbSeg->getDataPtr(), rec->width, rec->height,
                                             rec->argbBytesPerLine, QImage::Format_ARGB32);
        maskImage = std::make_unique<QImage>(maskSeg->getDataPtr(), rec->width, rec->height,
                                             rec->maskBytesPerLine, QImage::Format_Grayscale8);
        window = std::make_unique<MyMainWindow>(argbImage->width(), argbImage->height(),
                                                argbImage->bits(), int(argbImage->bytesPerLine()),
                                                maskImage->bits(), int(maskImage->bytesPerLine()));
        vxShowAndRun(app, *window);

        if (argbSeg->verifyMem() != 0) {
            writeMessage(rec, "IPC memory verify fail after processing");
            writeStatus(rec, IPC_STATUS_ERROR);
            gVxTrace_p->reportError(
                2005, QStringLiteral("IPC Memory Verify Failed after processing"), QString());
            return -1;
        }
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
    } catch (const char* text) {
        writeMessage(rec, text);
        writeStatus(rec, IPC_STATUS_ERROR);
        return -1;
    } catch (...) {
        if (gVxTrace_p)
            gVxTrace_p->reportError(2007, QStringLiteral("Unknown Exception from GUI"), QString());
        writeMessage(rec, "unknown throw from GUI");
        writeStatus(rec, IPC_STATUS_ERROR);
        return -1;
    }
}
