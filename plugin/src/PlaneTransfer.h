// Moving pixels between the host's document and the exchange buffers. Each
// routine asks the host for exactly the rectangle and planes it needs, lets
// it deliver them through advanceState, and converts samples between the
// host's range (8-bit 0..255, or 16-bit 0..32768) and the 8-bit buffers.
// Buffers are addressed as row r at r * bytesPerLine, pixel x at a further
// x * step bytes. All return true on success, false when the host cannot give
// what was asked (wrong plane count, advanceState error); the reading
// routines copy nothing for a null buffer. Work on gFilterRecord.
#pragma once

#include "VxFilterHost.h"

// Thrown by is16Bits() for a document mode the plug-in cannot edit; ends the
// editing run with filterBadMode.
struct VxBadMode {};

// Modes 0 and 3: 8-bit samples; 11: 16-bit samples (0..32768); otherwise
// throws VxBadMode.
bool is16Bits();

bool getAInPlane(int plane, VRect& rect, unsigned char* dst, int dstBytesPerLine, int dstStep);
bool getMaskPlane(int plane, VRect& rect, unsigned char* dst, int dstBytesPerLine);
bool saveMaskPlane(int plane, VRect& rect, unsigned char* src, int srcBytesPerLine);
bool saveOutRGBMerge(VRect& rect, unsigned char* argb, int argbBytesPerLine, int argbStep,
                     unsigned char* mask, int maskBytesPerLine);

// The sample conversions, one sample at a time (the routines above apply
// them to whole planes).
unsigned char vxColourIn(unsigned s, bool sixteen);  // host sample -> 8-bit colour
unsigned char vxMaskIn(unsigned s, bool sixteen);    // host sample -> mask byte (even or 255)
unsigned vxMaskOut(unsigned char m, bool sixteen);   // editor mask byte -> host sample
// One merged colour sample: layer sample `in`, recovered 8-bit colour `rec`,
// editor mask byte `m`.
unsigned vxMergeColour(unsigned in, unsigned char rec, unsigned char m, bool sixteen);
// Rows per band of the colour merge for a rectangle of `rows` rows.
int vxMergeBandRows(int rows);
