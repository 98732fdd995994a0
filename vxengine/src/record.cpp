// Layout checks of the parameter record: the editor and the engine are built
// separately and meet only through this memory layout.
#include <cstddef>

#include "vxengine.h"

// Turns each expected byte offset into a compile-time assertion, so moving or resizing a field
// stops the build instead of letting the two sides read different bytes; #field puts the member's
// name in the error.
#define VX_CHECK_OFFSET(field, off) \
    static_assert(offsetof(VXPSStructMsk2, field) == (off), "VXPSStructMsk2::" #field)

static_assert(sizeof(void*) == 8, "the record layout assumes a 64-bit machine");
static_assert(sizeof(VXPSStructMsk2) == 160, "VXPSStructMsk2 must be 160 bytes");
VX_CHECK_OFFSET(plane0, 0);
VX_CHECK_OFFSET(stride0, 8);
VX_CHECK_OFFSET(pad0, 12);
VX_CHECK_OFFSET(plane1, 16);
VX_CHECK_OFFSET(stride1, 24);
VX_CHECK_OFFSET(pad1, 28);
VX_CHECK_OFFSET(plane2, 32);
VX_CHECK_OFFSET(stride2, 40);
VX_CHECK_OFFSET(pad2, 44);
VX_CHECK_OFFSET(plane3, 48);
VX_CHECK_OFFSET(stride3, 56);
VX_CHECK_OFFSET(width, 60);
VX_CHECK_OFFSET(height, 64);
VX_CHECK_OFFSET(regionX, 68);
VX_CHECK_OFFSET(regionY, 72);
VX_CHECK_OFFSET(regionWidth, 76);
VX_CHECK_OFFSET(regionHeight, 80);
VX_CHECK_OFFSET(flags, 84);
VX_CHECK_OFFSET(recover, 88);
// Bytes 89 to 95 are filler after the single byte at 88, bringing the progress pointer to 96, a
// multiple of 8.
VX_CHECK_OFFSET(pad3, 89);
VX_CHECK_OFFSET(progress, 96);
VX_CHECK_OFFSET(user, 104);
VX_CHECK_OFFSET(color1, 112);
VX_CHECK_OFFSET(color2, 120);
VX_CHECK_OFFSET(reserved, 128);
VX_CHECK_OFFSET(classHint, 152);
// The last 4 bytes, 156 to 159, end exactly at the asserted size of 160.
VX_CHECK_OFFSET(reserved2, 156);
