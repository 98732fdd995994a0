// The start selector: one whole editing run. Checks the layer, fills the
// three exchange segments, starts the editor, waits for it, and writes the
// edited mask (and recovered colours) back, or reports why not.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>

#include "CVXIPC.h"
#include "CVXProcess.h"
#include "IPCParams2.h"
#include "PlaneTransfer.h"
#include "Plugin.h"
#include "PluginGlobals.h"
#include "VxPlatform.h"
#include "utils.h"

namespace {

// How long an editor that has written its result may take to end by itself
// before it is stopped with SIGKILL. It only tears down after the result, so
// nothing is lost either way; the time spares it a needless kill.
constexpr int kEditorGraceMs = 2000;

// Thrown by every refusal and bad outcome after its alert or trace line; the
// segments go on the way out.
struct StartFailure {
    int code;
};

[[noreturn]] void refuse(const char* text) {
    userCanceled(text);
    throw StartFailure{userCanceledErr};
}

// The three segments of one editing run, destroyed image first, then mask,
// then parameters, which also removes their names.
struct Segments {
    std::unique_ptr<CVXIPC<IPCParams2>> param;
    std::unique_ptr<CVXIPC<unsigned char>> mask;
    std::unique_ptr<CVXIPC<unsigned char>> argb;
    ~Segments() { reset(); }
    void reset() {
        gIPCParams = nullptr;
        argb.reset();
        mask.reset();
        param.reset();
    }
};

// Creates a segment; a failure (the segment code's thrown int, after its own
// trace line) becomes the refusal `text`, so the user learns why nothing
// happened.
template <class T>
std::unique_ptr<CVXIPC<T>> createSegment(const char* name, unsigned long count, const char* text) {
    std::unique_ptr<CVXIPC<T>> seg;
    try {
        seg = std::make_unique<CVXIPC<T>>(name, count);
    } catch (int code) {
        VXTRACE("VA-DoStart(), exception", code);
        refuse(text);
    }
    if (!seg->getDataPtr()) refuse(text);
    return seg;
}

std::uint8_t statusOf(IPCParams2* rec) {
    return std::atomic_ref<std::uint8_t>(rec->status).load(std::memory_order_acquire);
}

// The modal wait: over once the editor wrote a final status or its process
// ended (or can no longer be waited for).
void DoUI(IPCParams2* rec, CVXProcess& proc) {
    vxPlatform().wait->run(
        [&] { return !(statusOf(rec) == IPC_STATUS_PENDING && proc.running()); });
}

void editingRun(const PluginParams& saved, unsigned char displayDialog) {
    FilterRecord* fr = gFilterRecord;
    Segments seg;

    if (fr->inTransparencyMask == 0)
        refuse("Background layers cannot be used. Please create a duplicate layer.");
    if (fr->outTransparencyMask == 0)
        refuse("Transparency is locked, please unclock the transparency.");
    int maskPlane = fr->inLayerPlanes;
    bool hasLayerMask = false;
    if (fr->inLayerMasks > 0) {
        maskPlane += fr->inTransparencyMask;
        hasLayerMask = true;
    }

    // The record's sizes are signed 32-bit: refuse what they cannot describe
    // before any segment exists.
    VRect rect = vxFilterRect();
    const int64_t w = int64_t(rect.right) - rect.left;
    const int64_t h = int64_t(rect.bottom) - rect.top;
    if (w <= 0 || h <= 0)
        refuse("The area to edit is empty. Please select a part of the layer, or none.");
    if (w * 4 * h > INT32_MAX)
        refuse("The layer is too large: its width x 4 x height must stay below 2147483648 bytes.");
    const int32_t width = int32_t(w), height = int32_t(h);
    const int32_t maskBpl = ipcMaskBytesPerLine(width);
    const int32_t argbBpl = ipcArgbBytesPerLine(width);

    seg.param =
        createSegment<IPCParams2>(IPC_PARAM_SEGMENT, 1, "Error: cannot create paramsShMem.");
    IPCParams2* rec = seg.param->getDataPtr();
    gIPCParams = rec;
    std::memcpy(&rec->filterParams, &saved, sizeof rec->filterParams);
    rec->displayDialog = displayDialog;
    rec->status = IPC_STATUS_PENDING;
    rec->message[0] = '\0';
    rec->fgRcvApplied = 0;
    rec->width = width;
    rec->height = height;
    rec->maskBytesPerLine = maskBpl;
    rec->argbBytesPerLine = argbBpl;

    seg.mask =
        createSegment<unsigned char>(IPC_MASK_SEGMENT, static_cast<unsigned long>(height) * maskBpl,
                                     "Error: cannot create maskShMem.");
    seg.argb =
        createSegment<unsigned char>(IPC_ARGB_SEGMENT, static_cast<unsigned long>(height) * argbBpl,
                                     "Error: cannot create argbShMem.");
    unsigned char* mask = seg.mask->getDataPtr();
    unsigned char* argb = seg.argb->getDataPtr();

    if (!getMaskPlane(maskPlane, rect, mask, maskBpl)) refuse("Error: cannot get mask layer.");
    rec->hasLayerMask = hasLayerMask ? 1 : 0;
    std::memset(argb, 255, size_t(height) * size_t(argbBpl));
    if (!getAInPlane(0, rect, argb + 2, argbBpl, 4)) refuse("Error: getAInPlane R failure.");
    if (!getAInPlane(1, rect, argb + 1, argbBpl, 4)) refuse("Error: getAInPlane G failure.");
    if (!getAInPlane(2, rect, argb + 0, argbBpl, 4)) refuse("Error: getAInPlane B failure.");

    VXTRACE("VA-Create IPC", "begin");
    auto proc = std::make_unique<CVXProcess>();
    gIPCProc = proc.get();
    VXTRACE("VA-Create IPC - end, gIPCProc", static_cast<void*>(gIPCProc));
    VXTRACE("VA-Launch GUI", "begin");
    char arg0[] = "vxnimbra3";
    char* argv[] = {arg0, nullptr};
    if (!proc->launch(vxEditorPath(), argv)) {
        proc.reset();
        gIPCProc = nullptr;
        VXTRACE("VA-doStart()", "Error: launch plug-in failure");
        refuse("Error: launch plug-in failure.");
    }
    VXTRACE("VA-Launch GUI", "end");
    DoUI(rec, *proc);

    gData->word0 = 0;
    // The segments are read only once the editor is gone, so nothing changes
    // them any more.
    if (statusOf(rec) != IPC_STATUS_PENDING) proc->waitForExit(kEditorGraceMs);
    proc->terminate();
    proc.reset();
    gIPCProc = nullptr;
    const std::uint8_t status = statusOf(rec);
    VXTRACE("VA-IPC OutStatus", int(status));

    if (status == IPC_STATUS_OK) {
        seg.mask->lock();
        seg.argb->lock();
        // The editor wrote into these buffers; an overrun would mean its
        // result cannot be trusted.
        if (seg.mask->verifyMem() != 0 || seg.argb->verifyMem() != 0) {
            VXTRACE("VA-doStart()", "Error: IPC memory verify fail after processing");
            refuse("Error: cannot update mask.");
        }
        if (!saveMaskPlane(maskPlane, rect, mask, maskBpl)) {
            seg.mask->unlock();
            refuse("Error: cannot update mask.");
        }
        if (rec->fgRcvApplied != 0 && !saveOutRGBMerge(rect, argb, argbBpl, 4, mask, maskBpl)) {
            seg.argb->unlock();
            refuse("Error: saveAOutPlane R failure.");
        }
        seg.mask->unlock();
        seg.argb->unlock();
        seg.param->lock();
        std::memcpy(gParams, &rec->filterParams, sizeof *gParams);
        seg.param->unlock();
        seg.reset();
        // Empty rectangles, and one more request so the host takes the
        // planes written; a host that cannot is a failure, not a success.
        DoContinue();
        if (fr->advanceState && fr->advanceState() != noErr) refuse("Error: cannot update mask.");
        VXTRACE("VA-DoStart()", "end");
        return;
    }

    std::memcpy(gParams, &saved, sizeof *gParams);
    if (status == IPC_STATUS_CANCELLED) {
        userCanceled(nullptr);
        VXTRACE("VA-DoStart()", "User Cancelled");
        return;
    }
    if (status == IPC_STATUS_PENDING) {
        VXTRACE("VA-doStart()", "Error: plug-in has crashed.");
    } else if (status == IPC_STATUS_ERROR) {
        // The editor's text, read within its field whatever the editor left.
        char message[IPC_MESSAGE_SIZE];
        std::memcpy(message, rec->message, sizeof message);
        message[sizeof message - 1] = '\0';
        VXTRACE("VA-doStart()", message);
    } else {
        VXTRACE("VA-doStart()", "Error: unknown.");
    }
    throw StartFailure{status};
}

}  // namespace

void DoStart() {
    VXTRACE("VA-DoStart()", "begin");
    LockHandles();
    if (!gParams || !gData) return;  // LockHandles set the result
    const PluginParams saved = *gParams;
    unsigned char displayDialog = 0;
    ReadScriptParameters(&displayDialog);
    try {
        editingRun(saved, displayDialog);
    } catch (const StartFailure& f) {
        VXTRACE("VA-DoStart(), exception", f.code);
        vxSetResult(userCanceledErr);
    } catch (int code) {
        VXTRACE("VA-DoStart(), exception", code);
        vxSetResult(userCanceledErr);
    } catch (const VxBadMode&) {
        VXTRACE("VA-DoStart(), exception", int(filterBadMode));
        vxSetResult(filterBadMode);
    } catch (const std::exception& e) {
        VXTRACE("VA-DoStart(), standard C/C++ exception", e.what());
        userCanceled("Error: C++ exception, please report this error to Orvex Labs.");
    }
    gIPCParams = nullptr;
    gIPCProc = nullptr;
}
