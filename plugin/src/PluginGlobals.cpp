#include "PluginGlobals.h"

FilterRecord* gFilterRecord = nullptr;
intptr_t* gDataHandle = nullptr;
SPBasicSuite* sSPBasic = nullptr;
PluginParams* gParams = nullptr;
PluginData* gData = nullptr;
IPCParams2* gIPCParams = nullptr;
CVXProcess* gIPCProc = nullptr;

namespace {
int16_t gOwnResult = 0;
int16_t* gResult = &gOwnResult;

Rect toRect16(const VRect& r) {
    return Rect{static_cast<int16_t>(r.top), static_cast<int16_t>(r.left),
                static_cast<int16_t>(r.bottom), static_cast<int16_t>(r.right)};
}

bool bigDocument() {
    return gFilterRecord && gFilterRecord->bigDocumentData;
}
}  // namespace

OSErr vxResult() {
    return *gResult;
}

void vxSetResult(OSErr code) {
    *gResult = code;
}

void vxBindResult(int16_t* slot) {
    gResult = slot ? slot : &gOwnResult;
}

VRect vxFilterRect() {
    if (!gFilterRecord) return kEmptyRect;
    if (bigDocument()) return gFilterRecord->bigDocumentData->filterRect32;
    const Rect& r = gFilterRecord->filterRect;
    return VRect{r.top, r.left, r.bottom, r.right};
}

// Only rectangles inside the filter rectangle or empty ones are ever set, so
// the 16-bit narrowing cannot lose anything when the host offers no 32-bit
// coordinates (its filter rectangle is itself 16-bit then).
void vxSetInRect(const VRect& r) {
    if (bigDocument())
        gFilterRecord->bigDocumentData->inRect32 = r;
    else
        gFilterRecord->inRect = toRect16(r);
}

void vxSetOutRect(const VRect& r) {
    if (bigDocument())
        gFilterRecord->bigDocumentData->outRect32 = r;
    else
        gFilterRecord->outRect = toRect16(r);
}

void vxSetMaskRect(const VRect& r) {
    if (bigDocument())
        gFilterRecord->bigDocumentData->maskRect32 = r;
    else
        gFilterRecord->maskRect = toRect16(r);
}
