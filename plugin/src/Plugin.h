// The filter plug-in's selector handlers and the routines they share. The
// host calls PluginMain once per selector; every handler works on the globals
// of PluginGlobals.h for that call.
#pragma once

#include "VxFilterHost.h"

extern "C" __attribute__((visibility("default"))) void PluginMain(int16_t selector,
                                                                  FilterRecord* record,
                                                                  intptr_t* data, int16_t* result);

void DoAbout();
void DoParameters();
void DoPrepare();
void DoStart();
void DoContinue();
void DoFinish();

bool CreateParameterHandle();
void CreateDataHandle();
void LockHandles();
void UnlockHandles();
void InitParameters();
void InitData();

// Fills *displayDialog from the invocation's descriptor (or the data block's
// fallback). Returns a host error code; -1715 for a null flag.
OSErr ReadScriptParameters(unsigned char* displayDialog);

// The refusal: result userCanceledErr and, for a message, the alert
// "Cannot Proceed" with it as informative text, waited for until dismissed.
void userCanceled(const char* message);

// The editor the plug-in starts: VX_EDITOR_PATH when it names a safe
// executable (see EditorPath.cpp), else the installed editor.
const char* vxEditorPath();

inline constexpr OSErr kErrNullFlag = -1715;
