// Cooperation with the companion automation plug-in, which can create a new
// layer and layer mask in the host before the editing starts (the editor's
// settings CREATE_NEW_LAYER and USE_LAYER_MASK ask for it).
//
// The companion announces itself in the shared preference store with
// AUTO_PLUGIN_EXISTS (true) and AUTO_PLUGIN_LISTENING_ID (its identifier).
// With the companion present, an interactive invocation stands aside: the
// start and continue handlers do not run, and at finish the plug-in marks its
// descriptor with 'AtWg' true and a fresh 'uuID', so the companion recognises
// the recorded event and replays the filter with 'AtWt' false, which runs
// normally; its finish removes 'AtWt'. Failures here only trace and fall
// back; they never alert or change the host result.
#pragma once

#include <cstdint>

#include "VxFilterHost.h"

struct AutoHandleState {
    int32_t hasAutoPlugin;  // 0 not known yet, kvxNo absent, kvxYes present
    int32_t executing;      // kvxYes: this invocation processes; kvxNo: it stands aside
};
extern AutoHandleState gAutoHandleState;
extern int32_t gDescriptorSuiteVersion;  // 3, or 2 when the host has only that

// The companion's identifier this plug-in accepts.
extern const char* const kVxCompanionId;

// Runs at the top of every PluginMain call; true: this call is handled and no
// selector handler runs.
bool WaitForAutoLayer(FilterRecord* record, short selector);
void WriteAutomationParam(FilterRecord* record);
void GetStringProperty(const char* key, char* buffer, unsigned char* found);
void DeleteProperty(const char* key);
// "0", or "err 0x%lx (%c%c%c%c)": the code as unsigned 32-bit hexadecimal and
// its four bytes as characters, most significant first (non-printable ones as
// '.'). A static buffer, valid until the next call.
char* StringForSPErr(int code);
