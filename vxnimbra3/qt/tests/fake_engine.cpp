// A stand-in engine for the adapter's tests: every entry point records how it
// was called and returns the result the test asked for. Built twice: complete
// (libvxfake) and without two entry points (libvxfake_incomplete), to check
// the adapter's load failures.
#include <cstring>

#include "vxengine.h"

namespace {
VXPSStructMsk2 gLast;
int gCalls = 0;
int gLastHq = -1;
int gResult = VX_OK;
}  // namespace

extern "C" {

VX_API void fakeSetResult(int r) { gResult = r; }
VX_API int fakeCalls() { return gCalls; }
VX_API int fakeLastHq() { return gLastHq; }
VX_API const VXPSStructMsk2* fakeLastRecord() { return &gLast; }
VX_API void fakeReset() {
    std::memset(&gLast, 0xAB, sizeof gLast);
    gCalls = 0;
    gLastHq = -1;
    gResult = VX_OK;
}

VX_API int vxShowImageAlpha(unsigned char*, int, int, int, const unsigned char*, int, int, int, int,
                            const unsigned char*) { return 1; }
VX_API int vxShowKeepBlend(unsigned char*, int, int, int, const unsigned char*, int, float,
                           const unsigned char*, int) { return 1; }
VX_API int vxDesaturation(unsigned char*, int, int, int, const unsigned char*, int, float) { return 1; }
VX_API int vxScaleAlpha(unsigned char*, int, int, int, int, int, int) { return 1; }
VX_API int vxDrawLine8u(unsigned char*, int, int, int, int, int, int, int, int, int, int) { return 1; }
#ifndef FAKE_INCOMPLETE
VX_API int vxFloodFillAlpha(unsigned char*, int, int, int, int, int, int, int, int, int, int out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return 1;
}
VX_API int vxKeepCutToAlpha(VXPSStructMsk2* rec, int hq, int) {
    gLast = *rec;
    gLastHq = hq;
    ++gCalls;
    return gResult;
}
#endif
VX_API int vxHairSelect(VXPSStructMsk2*, int, int, int, int, int) { return 1; }
VX_API int vxColorRangeSelect(VXPSStructMsk2*, int, int, int, int, int, const unsigned char*, int,
                              int) { return 1; }
VX_API int vxRecoverForegroundCell(VXPSStructMsk2* rec, int) {
    gLast = *rec;
    gLastHq = 0;
    ++gCalls;
    return gResult;
}
VX_API int vxRecoverDuringComputeOnly(VXPSStructMsk2* rec) {
    gLast = *rec;
    gLastHq = 1;
    ++gCalls;
    // Ask the callback once, as the real engine does, so cancel reaches us.
    if (rec->progress && rec->progress(1, 2, rec->user) == 0) return VX_CANCELLED;
    return gResult;
}
VX_API int vxMaskBBox(const unsigned char*, int, int, int, int out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return 1;
}
VX_API const char* vxLastErrorText(void) { return "fake engine error"; }
}
