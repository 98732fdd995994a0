// The plug-in's state of one call of PluginMain, and the two blocks the host
// keeps for it between calls. Everything runs on the host's main thread; the
// pointers are valid only within one call (and the wait it contains).
#pragma once

#include <cstddef>
#include <cstdint>

#include "IPCParams2.h"
#include "VxFilterHost.h"

class CVXProcess;

// The parameter block: 16 bytes in FilterRecord::parameters, kept by the host
// with the filter's last-used parameters. The plug-in does not interpret the
// two values; they travel through the exchange record unchanged.
struct PluginParams {
    std::int32_t intValue;
    std::uint32_t padding;
    double doubleValue;
};
static_assert(sizeof(PluginParams) == 16 && offsetof(PluginParams, doubleValue) == 8);
static_assert(sizeof(PluginParams) == sizeof(IPCFilterParams));

// The data block: 8 bytes in the host's data slot, kept while the host runs.
struct PluginData {
    std::int32_t word0;  // 0; its low byte is the fallback of displayDialog
    std::int32_t word1;  // remembered companion check: 0, kvxNo, kvxYes
};
static_assert(sizeof(PluginData) == 8);

inline constexpr std::int32_t kvxNo = 1;
inline constexpr std::int32_t kvxYes = 2;

extern FilterRecord* gFilterRecord;  // for the about selector: an AboutRecord
extern intptr_t* gDataHandle;        // the host's slot for the data handle
extern SPBasicSuite* sSPBasic;
extern PluginParams* gParams;   // locked parameter block, between LockHandles and UnlockHandles
extern PluginData* gData;       // locked data block, likewise
extern IPCParams2* gIPCParams;  // the exchange record while an editing run exists
extern CVXProcess* gIPCProc;    // the editor's process while it runs

// The host's result slot of this call.
OSErr vxResult();
void vxSetResult(OSErr code);
// Points the result at `slot` (null: a slot of the plug-in's own, so a host
// that passes none still gets a consistent call).
void vxBindResult(int16_t* slot);

// The filter rectangle in 32-bit coordinates, from the big-document data when
// the host has it, else from the 16-bit rectangle.
VRect vxFilterRect();
// Sets the host's input, output and mask rectangles, through the 32-bit ones
// when the host offers big-document support.
void vxSetInRect(const VRect& r);
void vxSetOutRect(const VRect& r);
void vxSetMaskRect(const VRect& r);
inline constexpr VRect kEmptyRect{0, 0, 0, 0};
