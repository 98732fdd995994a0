// The editor's own small types, shared by the model, the canvas and the
// window: the mouse tools and brush sub-modes a canvas works in, the bytes of
// the trimap-and-mask buffer and the class codes a paint request carries.
//
// Trimap-and-mask encoding: 255 KEEP, 1 CUT, even values 0..254 COMPUTE
// pixels carrying an alpha estimate (126 from a fill-all). The outside
// convention (0 transparent .. 255 opaque) differs by a swap of 0 and 1.
#pragma once

#include "vxengine.h"

enum MMODE {
    MM_NONE = 0,
    MM_BRUSH = 1,
    MM_FILL = 2,
    MM_SELECT = 3,
    MM_PAN = 4,
    MM_PICK = 5,
    MM_HAIRBRUSH = 6,
    MM_FGBRUSH = 7,
    MM_BGBRUSH = 8
};

enum BRUSHMODE { BM_DRAW = 0, BM_PICKFG = 1, BM_PICKBG = 2 };

enum { ALPHA_CUT = 1, ALPHA_COMPUTE = 126, ALPHA_KEEP = 255 };
enum { TM_CUT = 0, TM_KEEP = 1, TM_COMPUTE = 2, TM_DUAL = 3 };

// The editor writes these bytes and codes straight into the engine's calls:
// they must be the engine's own.
static_assert(int(ALPHA_CUT) == int(VX_ALPHA_CUT) && int(ALPHA_COMPUTE) == int(VX_ALPHA_COMPUTE) &&
                  int(ALPHA_KEEP) == int(VX_ALPHA_KEEP),
              "trimap bytes differ from the engine's");
static_assert(int(TM_CUT) == int(VX_TM_CUT) && int(TM_KEEP) == int(VX_TM_KEEP) &&
                  int(TM_COMPUTE) == int(VX_TM_COMPUTE) && int(TM_DUAL) == int(VX_TM_DUAL),
              "trimap class codes differ from the engine's");
