// A stand-in engine for the adapter's tests: every entry point records how it
// was called and returns the result the test asked for. Built twice: complete
// (libvxfake) and without two entry points (libvxfake_incomplete), to check
// the adapter's load failures.
#include <cstring>
#include <initializer_list>

#include "fake_call.h"
#include "vxengine.h"

namespace {
// Holds the latest call that went through record(). The next such call overwrites it, and a
// pointer from fakeLastCall() then shows the new values.
FakeCall gCall;
char gLog[512];
int gScaleResult = 1;
// Appends the name and a comma, so a test can compare the order of calls as one string, for
// example "vxScaleAlpha,vxDrawLine8u,".
void logCall(const char* name) {
    std::strncat(gLog, name, sizeof gLog - std::strlen(gLog) - 2);
    std::strncat(gLog, ",", sizeof gLog - std::strlen(gLog) - 1);
}
int gFloodOut[4] = {0, 0, 0, 0};
int gShowCalls = 0;
int gRecoverCalls = 0;
// Starts from a zeroed record, so argument slots a call doesn't fill read 0. The list may hold at
// most ten values, the size of FakeCall::args; the longest one passed here has seven.
void record(const char* name, const unsigned char* buffer, int stride, int w, int h,
            std::initializer_list<int> args, const unsigned char* rgb = nullptr, float ratio = 0) {
    std::memset(&gCall, 0, sizeof gCall);
    // Copying at most 31 characters leaves the last zeroed byte as the terminator.
    std::strncpy(gCall.name, name, sizeof gCall.name - 1);
    logCall(name);
    gCall.buffer = buffer;
    gCall.stride = stride;
    gCall.w = w;
    gCall.h = h;
    int i = 0;
    for (int a : args) gCall.args[i++] = a;
    // Only the pointer is kept, so the bytes can be read only while the caller's buffer lives.
    gCall.rgb = rgb;
    gCall.ratio = ratio;
}
VXPSStructMsk2 gLast;
// Counts the cut and the two recover entry points only; the selection, drawing and show calls
// leave it alone.
int gCalls = 0;
// -1 until one of those three calls runs. vxKeepCutToAlpha stores its own hq argument, while the
// recover calls store a fixed 0 or 1, which tells them apart.
int gLastHq = -1;
int gResult = VX_OK;
}  // namespace

extern "C" {

VX_API void fakeSetResult(int r) {
    gResult = r;
}
VX_API int fakeCalls() {
    return gCalls;
}
VX_API int fakeLastHq() {
    return gLastHq;
}
VX_API const VXPSStructMsk2* fakeLastRecord() {
    return &gLast;
}
VX_API const FakeCall* fakeLastCall() {
    return &gCall;
}
VX_API void fakeSetFloodOut(int x, int y, int w, int h) {
    gFloodOut[0] = x;
    gFloodOut[1] = y;
    gFloodOut[2] = w;
    gFloodOut[3] = h;
}
VX_API int fakeShowCalls() {
    return gShowCalls;
}
VX_API const char* fakeCallLog() {
    return gLog;
}
VX_API void fakeSetScaleResult(int r) {
    gScaleResult = r;
}
VX_API int fakeRecoverCalls() {
    return gRecoverCalls;
}
// The globals live as long as the loaded library, so results and counts from one test stay visible
// to the next until this runs.
VX_API void fakeReset() {
    std::memset(&gCall, 0, sizeof gCall);
    gFloodOut[0] = gFloodOut[1] = gFloodOut[2] = gFloodOut[3] = 0;
    gShowCalls = 0;
    gRecoverCalls = 0;
    gLog[0] = 0;
    gScaleResult = 1;
    // A filler pattern instead of zeros lets a test tell a field passed as 0 from a record never
    // received. The pointers in it must not be followed until a call has copied a record in.
    std::memset(&gLast, 0xAB, sizeof gLast);
    gCalls = 0;
    gLastHq = -1;
    gResult = VX_OK;
}

// Touches no pixels and leaves both the log and gCall alone, so repaints don't disturb what a test
// is checking.
VX_API int vxShowImageAlpha(unsigned char*, int, int, int, const unsigned char*, int, int, int, int,
                            const unsigned char*) {
    ++gShowCalls;
    return 1;
}
VX_API int vxShowKeepBlend(unsigned char*, int, int, int, const unsigned char*, int, float,
                           const unsigned char*, int) {
    return 1;
}
// The mask pointer lands in the rgb field, its stride in args[0] and the level in ratio.
VX_API int vxDesaturation(unsigned char* dst, int dstStride, int w, int h,
                          const unsigned char* mask, int maskStride, float level) {
    record("vxDesaturation", dst, dstStride, w, h, {maskStride}, mask, level);
    return 1;
}
VX_API int vxScaleAlpha(unsigned char* m, int stride, int w, int h, int upper, int lower,
                        int flag) {
    record("vxScaleAlpha", m, stride, w, h, {upper, lower, flag});
    return gScaleResult;
}
VX_API int vxDrawLine8u(unsigned char* m, int stride, int w, int h, int x0, int y0, int x1, int y1,
                        int radius, int c1, int c2) {
    record("vxDrawLine8u", m, stride, w, h, {x0, y0, x1, y1, radius, c1, c2});
    return 1;
}
#ifndef FAKE_INCOMPLETE
VX_API int vxFloodFillAlpha(unsigned char* m, int stride, int w, int h, int x, int y, int upper,
                            int lower, int classCode, int flags, int out[4]) {
    record("vxFloodFillAlpha", m, stride, w, h, {x, y, upper, lower, classCode, flags});
    // Written on each call, so the caller must supply room for four ints.
    for (int i = 0; i < 4; ++i) out[i] = gFloodOut[i];
    return 1;
}
VX_API int vxKeepCutToAlpha(VXPSStructMsk2* rec, int hq, int) {
    // A copy of the struct: its fields outlast the caller's record, but the planes it points to
    // still belong to the caller.
    gLast = *rec;
    gLastHq = hq;
    ++gCalls;
    // Uses logCall() rather than record(), so gCall still describes the call before this one.
    logCall("vxKeepCutToAlpha");
    return gResult;
}
#endif
VX_API int vxHairSelect(VXPSStructMsk2* rec, int x0, int y0, int x1, int y1, int radius) {
    gLast = *rec;
    record("vxHairSelect", rec->plane1, rec->stride1, rec->regionWidth, rec->regionHeight,
           {x0, y0, x1, y1, radius});
    return 1;
}
VX_API int vxColorRangeSelect(VXPSStructMsk2* rec, int x0, int y0, int x1, int y1, int radius,
                              const unsigned char* rgb, int range, int isFg) {
    gLast = *rec;
    record("vxColorRangeSelect", rec->plane1, rec->stride1, rec->regionWidth, rec->regionHeight,
           {x0, y0, x1, y1, radius, range, isFg}, rgb);
    return 1;
}
VX_API int vxRecoverForegroundCell(VXPSStructMsk2* rec, int) {
    ++gRecoverCalls;
    logCall("vxRecoverForegroundCell");
    gLast = *rec;
    gLastHq = 0;
    ++gCalls;
    return gResult;
}
VX_API int vxRecoverDuringComputeOnly(VXPSStructMsk2* rec) {
    ++gRecoverCalls;
    logCall("vxRecoverDuringComputeOnly");
    gLast = *rec;
    gLastHq = 1;
    // Counted before the callback is asked, so a cancelled run shows up in the counters too.
    ++gCalls;
    // Ask the callback once, as the real engine does, so cancel reaches us.
    if (rec->progress && rec->progress(1, 2, rec->user) == 0) return VX_CANCELLED;
    return gResult;
}
VX_API int vxMaskBBox(const unsigned char*, int, int, int, int out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return 1;
}
VX_API const char* vxLastErrorText(void) {
    return "fake engine error";
}
}
