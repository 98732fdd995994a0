// The editor's local recompute after a magic-brush stroke, on plain buffers,
// so that scripts and benchmarks replay strokes without the window.
//
// The editor (VxImageData::drawAlphaLine, then VxImageData::compute through
// the adapter's VxImProc::computeAlpha) paints every segment of a stroke into
// the trimap-and-mask buffer, grows each segment's end points by the brush
// radius and 10 pixels, unites those boxes into the stroke rectangle (clipped
// to the picture and the region of interest) and, when the stroke ends, hands
// the engine that rectangle with VX_FLAG_SUBRECT, the previous-alpha plane (a
// copy of the buffer over the rectangle, taken just before the call) and the
// stroke's class as classHint. The helpers here build the same rectangle and
// the same record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine_loader.h"
#include "vxengine.h"

namespace vxtool {

// What the editor adds around a segment beyond the brush radius.
inline constexpr int kStrokeRectGrowth = 10;

// A rectangle of pixels; empty when w or h is not positive.
struct PixelRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
    bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// The stroke rectangle as the editor accumulates it: every segment's end
// points grown by radius + 10, united, clipped to the picture.
class StrokeRect {
  public:
    void addSegment(int x0, int y0, int x1, int y1, int radius);
    PixelRect clipped(int width, int height) const;

  private:
    bool m_any = false;
    int m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;  // inclusive
};

// The stroke rectangle of a stroke known only by the pixels it changed: the
// brush paints every pixel within radius + 0.5 of a segment, so the painted
// pixels reach exactly radius past the end points and the editor's rectangle
// is their bounding box grown by 10 (clipped). Equal to the editor's when
// the stroke's outermost painted pixels are among the changed ones. `changed`
// holds width*height flags; empty when none is set.
PixelRect strokeRectOfChanges(const std::vector<uint8_t>& changed, int width, int height);

// The estimate byte (even, 0..254) whose plain alpha alphaFromEngine gives
// `alpha`; for the few alpha values no estimate maps to, the nearest one.
uint8_t estimateFromAlpha(uint8_t alpha);

// The buffers of one local recompute. mask and previous are width x height
// bytes, row-major without padding; image and foreground ARGB32 rows of
// 4 * width bytes (foreground may be null when recover is false).
struct LocalRecompute {
    uint8_t* image = nullptr;
    uint8_t* mask = nullptr;
    uint8_t* foreground = nullptr;
    uint8_t* previous = nullptr;
    int width = 0, height = 0;
    PixelRect rect;
    int classHint = 0;  // VX_TM_CUT, VX_TM_KEEP or VX_TM_COMPUTE: the stroke's class
    bool hq = true;
    bool recover = false;
    VXProgressProc progress = nullptr;
    void* user = nullptr;
};

// The record the editor's adapter builds for the stroke's compute (the
// fields of vxRecordFor plus recover, progress and classHint). Before the
// call the editor copies the buffer into the previous-alpha plane over the
// rectangle; localRecomputeRun does the same.
VXPSStructMsk2 localRecord(const LocalRecompute& job);

// Copies the mask into `previous` over the rectangle, then runs the engine
// on localRecord(job). Returns the engine's result.
int localRecomputeRun(const EngineApi& api, const LocalRecompute& job);

}  // namespace vxtool
