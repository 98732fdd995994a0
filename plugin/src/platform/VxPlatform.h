// The platform-facing parts of the plug-in, each behind its own interface so
// that another host (or a test) can supply them.
#pragma once

#include "VxAlert.h"
#include "VxModalWait.h"
#include "VxPreferences.h"
#include "VxUrlOpener.h"

struct VxPlatform {
    VxAlert* alert;
    VxModalWait* wait;
    VxPreferences* preferences;
    VxUrlOpener* urlOpener;
};

// The parts in use; by default the host-backed ones and the editor's settings
// file. Members may be replaced; none may be null.
VxPlatform& vxPlatform();
