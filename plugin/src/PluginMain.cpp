/*
 * Receives the host's calls and runs each as one selector: PluginMain binds the globals to the
 * call, lets WaitForAutoLayer hold it back, then dispatches and unlocks the handles once the
 * handler returns. The two blocks that outlive a call are host handles, made and filled in by the
 * parameters or prepare step and reached through gParams and gData only while locked. Handlers
 * report through vxSetResult, and the creation steps check vxResult before going on, so an early
 * failure stops the later ones.
 */
#include <cstring>
#include <exception>

#include "AutoLayer.h"
#include "CVXProcess.h"
#include "Plugin.h"
#include "PluginGlobals.h"
#include "VxAlert.h"
#include "VxPlatform.h"
#include "utils.h"

namespace {

// Key walk error: the plug-in expects no key of its own descriptor.
constexpr OSErr kErrUnexpectedKey = -19;

// Must not be used for the about selector, where gFilterRecord points at an AboutRecord instead.
HandleProcs* handleProcs() {
    return gFilterRecord ? gFilterRecord->handleProcs : nullptr;
}

Handle dataHandle() {
    return gDataHandle ? reinterpret_cast<Handle>(*gDataHandle) : nullptr;
}

// n = width * height of the filter rectangle. Kept in 64 bits: the memory
// figures saturate at the largest 32-bit value instead of wrapping round.
int32_t saturated(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < 0 ? 0 : int32_t(v);
}

void dispatch(int16_t selector) {
    switch (selector) {
        case filterSelectorParameters:
            DoParameters();
            break;
        case filterSelectorPrepare:
            DoPrepare();
            break;
        case filterSelectorStart:
            DoStart();
            break;
        case filterSelectorContinue:
            DoContinue();
            break;
        case filterSelectorFinish:
            DoFinish();
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" void PluginMain(int16_t selector, FilterRecord* record, intptr_t* data,
                           int16_t* result) {
    VXTRACE("VA-PluginMain()", "begin");
    gFilterRecord = record;
    gDataHandle = data;
    vxBindResult(result);
    // The host's result slot is valid for this call only.
    struct Unbind {
        ~Unbind() { vxBindResult(nullptr); }
    } unbind;
    gParams = nullptr;
    gData = nullptr;
    // Nothing may unwind into the host: it is C code.
    try {
        // The suite pointer sits in a different record type for the about selector, so the
        // selector is tested before anything is read from record.
        if (selector == filterSelectorAbout) {
            sSPBasic = record ? reinterpret_cast<AboutRecord*>(record)->sSPBasic : nullptr;
        } else {
            sSPBasic = record ? record->sSPBasic : nullptr;
            if (record && record->bigDocumentData)
                record->bigDocumentData->PluginUsing32BitCoordinates = 1;
        }
        // A true return ends this call before any handler has run.
        if (sSPBasic && WaitForAutoLayer(record, selector)) {
            VXTRACE("VA-PluginMain", "Waiting for AutoLayer");
            return;
        }
        VXTRACE("VA-Selector", int(selector));
        // About comes before the null check and returns before UnlockHandles, which would read the
        // AboutRecord as a FilterRecord.
        if (selector == filterSelectorAbout) {
            DoAbout();
            VXTRACE("VA-PluginMain()", "end");
            return;
        }
        if (!record) {
            vxSetResult(filterBadParameters);
            return;
        }
        dispatch(selector);
        UnlockHandles();
    } catch (const std::exception& e) {
        VXTRACE("VA-PluginMain(), standard C/C++ exception", e.what());
        vxSetResult(userCanceledErr);
    } catch (...) {
        VXTRACE("VA-PluginMain(), exception", "...");
        vxSetResult(userCanceledErr);
    }
    VXTRACE("VA-PluginMain()", "end");
}

bool CreateParameterHandle() {
    HandleProcs* hp = handleProcs();
    Handle h = hp && hp->newProc ? hp->newProc(int32_t(sizeof(PluginParams))) : nullptr;
    if (!h) {
        vxSetResult(memFullErr);
        return false;
    }
    gFilterRecord->parameters = h;
    return true;
}

void CreateDataHandle() {
    HandleProcs* hp = handleProcs();
    Handle h = hp && hp->newProc ? hp->newProc(int32_t(sizeof(PluginData))) : nullptr;
    if (!h || !gDataHandle) {
        if (h) hp->disposeProc(h);
        vxSetResult(memFullErr);
        return;
    }
    *gDataHandle = reinterpret_cast<intptr_t>(h);
    auto* d = reinterpret_cast<PluginData*>(hp->lockProc(h, true));
    if (d) {
        // Only word1 is set here; word0 gets its value from InitData, which leaves word1 alone so
        // that the remembered check survives another parameters call.
        d->word1 = 0;
        hp->unlockProc(h);
    }
}

void LockHandles() {
    HandleProcs* hp = handleProcs();
    Handle params = gFilterRecord ? gFilterRecord->parameters : nullptr;
    Handle data = dataHandle();
    // Both blocks are required: with either one missing, nothing is locked.
    if (!params || !data || !hp) {
        vxSetResult(filterBadParameters);
        return;
    }
    gParams = reinterpret_cast<PluginParams*>(hp->lockProc(params, true));
    gData = reinterpret_cast<PluginData*>(hp->lockProc(data, true));
    if (!gParams || !gData) vxSetResult(memFullErr);
}

// Goes by the handles, not by gParams and gData, so it also runs after a handler that locked
// nothing.
void UnlockHandles() {
    HandleProcs* hp = handleProcs();
    if (!hp) return;
    if (Handle data = dataHandle()) hp->unlockProc(data);
    if (Handle params = gFilterRecord->parameters) hp->unlockProc(params);
    gParams = nullptr;
    gData = nullptr;
}

void InitParameters() {
    if (!gParams) return;
    gParams->intValue = 1;
    gParams->padding = 0;
    gParams->doubleValue = 2.0;
}

void InitData() {
    if (gData) gData->word0 = 0;
}

void DoParameters() {
    VXTRACE("VA-DoParameters() - begin, imageMode", int(gFilterRecord->imageMode));
    if (!gFilterRecord->parameters) CreateParameterHandle();
    if (vxResult() == noErr && !dataHandle()) CreateDataHandle();
    if (vxResult() == noErr) {
        LockHandles();
        // The defaults are written even over blocks that already existed; DoPrepare in contrast
        // keeps the values when both blocks are there.
        InitParameters();
        InitData();
    }
    VXTRACE("VA-DoParameters() - end, gResult", int(vxResult()));
}

void DoPrepare() {
    VXTRACE("VA-DoPrepare()", "begin");
    if (gFilterRecord->parameters && dataHandle()) {
        LockHandles();
    } else {
        if (!gFilterRecord->parameters) CreateParameterHandle();
        if (vxResult() == noErr && !dataHandle()) CreateDataHandle();
        if (vxResult() == noErr) {
            LockHandles();
            InitParameters();
            InitData();
        }
    }
    const VRect r = vxFilterRect();
    const int64_t n = int64_t(r.right - r.left) * int64_t(r.bottom - r.top);
    // For 1000 by 800 pixels n is 800000: maxSpace is lowered to 1600000 if it was above that, but
    // not raised, and bufferSpace becomes 4000000. For 30000 by 30000 pixels 5 * n is 4500000000,
    // which saturates to 2147483647.
    if (2 * n < gFilterRecord->maxSpace) gFilterRecord->maxSpace = saturated(2 * n);
    gFilterRecord->bufferSpace = saturated(5 * n);
    VXTRACE("VA-DoPrepare() - end, image size", int(saturated(n)));
}

void DoContinue() {
    // The host goes on calling the continue selector until these rectangles are empty, so clearing
    // them ends the filter loop.
    vxSetInRect(kEmptyRect);
    vxSetOutRect(kEmptyRect);
    vxSetMaskRect(kEmptyRect);
}

void DoFinish() {
    VXTRACE("VA-DoFinish()", "begin");
    // PluginMain cleared gParams and gData at the start of this call, so the blocks must be locked
    // anew before anything here can use them.
    LockHandles();
    WriteAutomationParam(gFilterRecord);
    VXTRACE("VA-DoFinish()", "end");
}

OSErr ReadScriptParameters(unsigned char* displayDialog) {
    if (!displayDialog) return kErrNullFlag;
    *displayDialog = gData ? static_cast<unsigned char>(gData->word0 & 0xFF) : 0;
    PIDescriptorParameters* dp = gFilterRecord->descriptorParameters;
    // Without a descriptor to read, the flag keeps the fallback from the data block.
    if (!dp || !dp->readDescriptorProcs || !dp->descriptor) return noErr;
    ReadDescriptorProcs* rp = dp->readDescriptorProcs;
    OSErr err = noErr;
    const DescriptorKeyID keys[] = {keyAmnt, keyDisP, 0};
    PIReadDescriptor token =
        rp->openReadDescriptorProc ? rp->openReadDescriptorProc(dp->descriptor, keys) : nullptr;
    if (token) {
        // None of the keys is read by this plug-in: the first one found ends
        // the walk as unexpected.
        DescriptorKeyID key = 0;
        if (rp->getKeyProc && rp->getKeyProc(token, &key))
            VXTRACE("VA-ReadScriptParameters() unexpected key", int(kErrUnexpectedKey));
        err = rp->closeReadDescriptorProc ? rp->closeReadDescriptorProc(token) : OSErr(noErr);
        HandleProcs* hp = handleProcs();
        // The descriptor may go only after the token on it is closed, and the field is cleared
        // below so that nothing uses the freed handle.
        if (hp && hp->disposeProc) hp->disposeProc(dp->descriptor);
        dp->descriptor = nullptr;
    }
    *displayDialog = dp->playInfo == playInfoDisplayDialog ? 1 : 0;
    return err;
}

void userCanceled(const char* message) {
    vxSetResult(userCanceledErr);
    if (message) vxPlatform().alert->show("Cannot Proceed", message, {"OK"});
}
