/*
 * Fills one process-wide table on first call; members replaced later stay replaced.
 */
#include "VxPlatform.h"

VxPlatform& vxPlatform() {
    static VxPlatform platform{&vxHostAlert(), &vxHostModalWait(), &vxEditorPreferences(),
                               &vxHostUrlOpener()};
    return platform;
}
