/*
 * vxengine.h - public interface of the processing engine "vxinimbra32".
 *
 * The engine holds every per-pixel algorithm of the editor: view composition,
 * trimap painting, alpha matting, foreground colour recovery, desaturation and
 * the final thresholding. It is a plain shared library with C linkage; the
 * editor loads it at run time by name and resolves the entry points below.
 *
 * Buffers
 *   - 32-bit images are QImage::Format_ARGB32 in memory: one little-endian
 *     uint32 0xAARRGGBB per pixel, so the bytes of a pixel are B, G, R, A.
 *   - 8-bit trimap-and-mask buffers use the editor's encoding:
 *       255        KEEP    (fixed foreground, alpha 1)
 *       1          CUT     (fixed background, alpha 0)
 *       even 0..254 COMPUTE, the byte being the current alpha estimate
 *     Other odd values never come out of the engine; when they come in they
 *     are read as the nearest alpha estimate (value - 1).
 *   - Strides are in bytes and must cover a row (>= 4*w or >= w). Bytes past
 *     the width of a row and outside the rectangle an entry point is given are
 *     never written.
 *   - Trimap class codes: 0 CUT, 1 KEEP, 2 COMPUTE, 3 dual-colour brush.
 *
 * Threads
 *   Every entry point is synchronous and may use several worker threads
 *   internally; the bytes it writes never depend on how many. Entry points
 *   are not reentrant on the same buffers; distinct calls on distinct buffers
 *   may run concurrently (while one call uses the worker threads, a call
 *   from another thread runs on its own thread alone), except that
 *   vxSetThreadCount and vxSetMemoryBudget are process-wide.
 *
 * Bad arguments
 *   Null pointers, sizes <= 0, strides shorter than a row: the plain-buffer
 *   calls do nothing and return 0; the record-based calls return
 *   VX_ERR_ENGINE (-6). Coordinates and regions partly outside the buffers
 *   are clipped. No entry point aborts or exits the process.
 */
#ifndef VXENGINE_H
#define VXENGINE_H

#include <stddef.h>

#if defined(_WIN32)
#define VX_API __declspec(dllexport)
#else
#define VX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the record-based computations. */
enum {
    VX_OK = 1,             /* success */
    VX_CANCELLED = 0,      /* the progress callback asked to stop (recovery only) */
    VX_ERR_TOO_LARGE = -1, /* the compute needs more memory than the budget */
    VX_ERR_MARKS = -5,     /* no KEEP or no CUT pixel where one is needed */
    VX_ERR_ENGINE = -6     /* broken record or internal failure */
};

/* Trimap-and-mask byte values. */
enum { VX_ALPHA_CUT = 1, VX_ALPHA_COMPUTE = 126, VX_ALPHA_KEEP = 255 };

/* Trimap class codes of the paint requests. */
enum { VX_TM_CUT = 0, VX_TM_KEEP = 1, VX_TM_COMPUTE = 2, VX_TM_DUAL = 3 };

/* View mode codes of vxShowImageAlpha. */
enum { VX_VIEW_IMAGE = 0, VX_VIEW_TRIMAP = 1, VX_VIEW_KEEP = 3, VX_VIEW_CUT = 4, VX_VIEW_MASK = 5 };

/* Record flag: the region is a sub-rectangle chosen by an automatic compute
 * (a local recompute after a stroke; see vxKeepCutToAlpha). */
enum { VX_FLAG_SUBRECT = 4 };

/* Progress callback: done of total units; return 0 to ask for cancellation. */
typedef int (*VXProgressProc)(int done, int total, void* user);

/*
 * Parameter record of the region-based operations. 160 bytes, natural
 * alignment of a 64-bit little-endian machine; every byte the caller does not
 * set must be 0.
 *
 * Planes: 0 source image (32-bit), 1 trimap-and-mask buffer (8-bit),
 * 2 foreground image (32-bit), 3 previous alpha (8-bit).
 *
 * Where the planes start depends on the entry point:
 *   - vxKeepCutToAlpha, vxRecoverForegroundCell, vxRecoverDuringComputeOnly:
 *     the planes point at pixel (0, 0) of the whole image (width x height),
 *     and the region (x, y, w, h) is the part to work on.
 *   - vxHairSelect, vxColorRangeSelect: the planes point at the region's
 *     top-left pixel; the buffers span regionWidth x regionHeight from there,
 *     and stroke coordinates are relative to that pixel. width and height
 *     give the whole image; the region lies inside it.
 */
typedef struct VXPSStructMsk2 {
    unsigned char* plane0;       /*   0 */
    int stride0;                 /*   8 */
    int pad0;                    /*  12 */
    unsigned char* plane1;       /*  16 */
    int stride1;                 /*  24 */
    int pad1;                    /*  28 */
    unsigned char* plane2;       /*  32 */
    int stride2;                 /*  40 */
    int pad2;                    /*  44 */
    unsigned char* plane3;       /*  48 */
    int stride3;                 /*  56 */
    int width;                   /*  60 image width in pixels */
    int height;                  /*  64 image height in pixels */
    int regionX;                 /*  68 */
    int regionY;                 /*  72 */
    int regionWidth;             /*  76 */
    int regionHeight;            /*  80 */
    int flags;                   /*  84 VX_FLAG_SUBRECT or 0 */
    unsigned char recover;       /*  88 1: also refresh recovered colours (alpha compute) */
    unsigned char pad3[7];       /*  89 */
    VXProgressProc progress;     /*  96 may be null */
    void* user;                  /* 104 handed back to progress */
    const unsigned char* color1; /* 112 R, G, B: dual-colour brush foreground */
    const unsigned char* color2; /* 120 R, G, B: dual-colour brush background */
    unsigned char reserved[24];  /* 128 */
    int classHint;               /* 152 class code of the last stroke */
    int reserved2;               /* 156 */
} VXPSStructMsk2;

/* ---------------------------------------------------------------------------
 * View composition and mask adjustments. These run over the whole picture on
 * every slider move and are written to run at memory speed.
 * ------------------------------------------------------------------------- */

/*
 * Recompose dst (which holds the source picture) for a view mode, using the
 * trimap-and-mask buffer and the display thresholds. Alpha as displayed, on
 * a 0..255 scale: KEEP 255, CUT 0; an estimate e (0..254) is scaled to
 * a = round(e * 255 / 254) and goes through the thresholds: a at or below
 * lowerT 0, at or above upperT 255, between round(255 * (a - lowerT) /
 * (upperT - lowerT)). The thresholds are clamped to 0..255; upperT at or
 * below lowerT makes a hard step at lowerT.
 *   1, 2, 6 trimap: every pixel moves halfway towards pure green (KEEP),
 *           red (CUT) or blue (COMPUTE); the thresholds are not used
 *   3 keep: picture over the background colour bg (R, G, B) by alpha
 *   4 cut:  picture over bg by 1 - alpha
 *   5 mask: grey alpha, opaque
 *   other:  dst unchanged
 * dst's alpha byte is set to 255 in every composed pixel. bg is needed by
 * modes 3 and 4 only (null there is a bad argument). Returns 1, or 0 on bad
 * arguments (then nothing is written).
 */
VX_API int vxShowImageAlpha(unsigned char* dst, int dstStride, int w, int h,
                            const unsigned char* mask, int maskStride, int upperT, int lowerT,
                            int viewMode, const unsigned char* bg);

/*
 * Blend recovered foreground colours into dst where the mask is soft:
 * dst = dst + ratio * (fg - dst) on the R, G, B bytes of COMPUTE pixels;
 * KEEP and CUT pixels and dst's alpha byte are left alone. ratio is clamped
 * to 0..1 (NaN reads as 0) and applied in steps of 1/256. Returns 1, or 0 on
 * bad arguments.
 */
VX_API int vxShowKeepBlend(unsigned char* dst, int dstStride, int w, int h, const unsigned char* fg,
                           int fgStride, float ratio, const unsigned char* mask, int maskStride);

/*
 * Desaturate dst on COMPUTE pixels, strongest where alpha is low: the colour
 * moves towards its luma (BT.601 weights 0.299, 0.587, 0.114) by
 * level * (1 - e/254), rounded to a step of 1/255. KEEP and CUT pixels and
 * dst's alpha byte are left alone. level is clamped to 0..1 (NaN reads as
 * 0). Returns 1, or 0 on bad arguments.
 */
VX_API int vxDesaturation(unsigned char* dst, int dstStride, int w, int h,
                          const unsigned char* mask, int maskStride, float level);

/*
 * Burn the thresholds into the buffer, producing the outbound mask in the
 * internal encoding (the caller then swaps 0 and 1 to get plain 0..255):
 * an estimate's alpha f (0..255, exactly as displayed by vxShowImageAlpha:
 * at or below lowerT 0, at or above upperT 255, linear between) is written
 * as f, except that 0 is written as 1 and 1 as 0, so that after the caller's
 * swap the mask holds f exactly. KEEP stays 255 and CUT stays 1 (0 after the
 * swap). The result is the only buffer of the engine that leaves the
 * trimap encoding. flag must be 1. The thresholds are clamped to 0..255.
 * Returns 1, or 0 on bad arguments or upperT <= lowerT (then nothing is
 * written).
 */
VX_API int vxScaleAlpha(unsigned char* mask, int stride, int w, int h, int upperT, int lowerT,
                        int flag);

/* ---------------------------------------------------------------------------
 * Painting the trimap.
 * ------------------------------------------------------------------------- */

/*
 * Sweep a round brush of the given radius along the segment (x0, y0)-(x1, y1):
 * every pixel whose centre (x, y) lies within radius + 0.5 of the segment is
 * painted (radius 0: a line one pixel wide, a single pixel for a point;
 * negative radii read as 0). Coordinates may lie anywhere, even far outside;
 * the work is proportional to the pixels painted. Class 1 writes KEEP (255),
 * 0 CUT (1), 2 COMPUTE (126); any other code writes nothing. classCode2 must
 * equal classCode (reserved; otherwise nothing is painted). Returns 1 when
 * it painted, 0 otherwise.
 */
VX_API int vxDrawLine8u(unsigned char* mask, int stride, int w, int h, int x0, int y0, int x1,
                        int y1, int radius, int classCode, int classCode2);

/*
 * 4-connected flood fill from (x, y) over the pixels of the seed's class,
 * painting the class code's byte value (as vxDrawLine8u; other codes paint
 * nothing). The class of a pixel: KEEP, CUT, or for estimates, compared on
 * the displayed 0..255 scale of vxShowImageAlpha (round(e * 255 / 254)):
 * "low" at or below lower, else "high" at or above upper, else "mid".
 * Pixels that already hold the fill byte are walked through but not counted
 * as changed. Uses no recursion. A seed outside the buffer fills nothing.
 * flags is reserved (pass 0). out[4] (may be null) receives the changed box
 * x, y, width, height (all 0 when nothing changed). Returns 1 when something
 * changed, 0 otherwise.
 */
VX_API int vxFloodFillAlpha(unsigned char* mask, int stride, int w, int h, int x, int y, int upper,
                            int lower, int classCode, int flags, int out[4]);

/*
 * Dual-colour brush: inside the brush swept along the segment (the brush of
 * vxDrawLine8u), every pixel that is not KEEP or CUT gets the alpha of its
 * colour projected on the line from rec->color2 (background, alpha 0) to
 * rec->color1 (foreground, alpha 1) in R, G, B, clamped to 0..1 and written
 * as the even byte round(127 * alpha) * 2. When the two colours are equal
 * nothing changes and the call returns 0. Returns 1, 0 when nothing was
 * inside the buffer, VX_ERR_ENGINE on a broken record: null record, plane 0,
 * plane 1, color1 or color2, non-positive image or region size, strides
 * shorter than a region row, or a region not inside the image.
 */
VX_API int vxHairSelect(VXPSStructMsk2* rec, int x0, int y0, int x1, int y1, int radius);

/*
 * Single-colour brush: inside the brush swept along the segment (the brush of
 * vxDrawLine8u), pixels whose colour lies within range of rgb (R, G, B)
 * become KEEP (isForeground != 0) or CUT, whatever they were; the others stay
 * as they are. A colour is within range when its Euclidean distance to rgb
 * over R, G, B (each 0..255, so at most 441) is at most 4 * range: the
 * editor's slider 1..50 spans near-exact matches (distance 4) to broad ones
 * (200). Negative ranges read as 0 (exact matches only). Returns as
 * vxHairSelect; a null rgb is a broken record.
 */
VX_API int vxColorRangeSelect(VXPSStructMsk2* rec, int x0, int y0, int x1, int y1, int radius,
                              const unsigned char* rgb, int range, int isForeground);

/* ---------------------------------------------------------------------------
 * Alpha matting and foreground recovery.
 * ------------------------------------------------------------------------- */

/*
 * Compute alpha for the COMPUTE pixels of the region. KEEP and CUT are hard
 * constraints and are never changed; computed alpha is written as even values
 * 0..254. Plane 3 (the previous alpha) is read by a local recompute only.
 *
 * Method: unknown pixels whose colour plainly continues a mark within 5
 * pixels are fixed first (known-region expansion); every other unknown pixel
 * gets a prior alpha and a confidence from the best pair of foreground and
 * background colour samples on the marks' borders (randomised global
 * sampling), blended with the priors of the pixels of its colour anywhere
 * in the domain (nonlocal prior, on a colour grid); then the closed-form
 * matting energy (3x3-window matting Laplacian, epsilon 1e-7) plus the
 * weighted priors is minimised with preconditioned conjugate gradients,
 * coarse to fine.
 * The pipeline works at the scale of the picture's detail: at full
 * resolution for a photograph at its native resolution, one or two halvings
 * down for content that is smooth over 2 or 4 pixels (enlarged or very soft
 * pictures, judged from how the colour differences of the unknown pixels
 * grow with distance), the result carried back to full resolution by local
 * linear colour fits (guided upsampling).
 *   hq 1: the pipeline at that scale.
 *   hq 0: one halving further (while that level keeps 64k pixels; at least
 *         half resolution), the solve stopped at a looser residual: about
 *         2.8 times as fast on 800 x 600 photographs with 24 % more squared
 *         error; reaches pictures several times larger than hq 1 within the
 *         same budget.
 *
 * flags 0: a full compute. Every estimate in the region is recomputed; only
 *   the region's pixels are used; the region must hold at least one KEEP and
 *   one CUT pixel, else VX_ERR_MARKS.
 * flags VX_FLAG_SUBRECT: a local recompute after a stroke; the region is
 *   the stroke's rectangle (the editor's: the stroke's end points grown by
 *   the brush radius and 10 pixels). It updates the current solution rather
 *   than solving anew: the estimates in the region stay the data of the
 *   solve, and an estimate changes only as far as the stroke's new marks
 *   demand, the change falling off with the distance from the stroke
 *   (weakly held within 2 pixels of it, fully from 6 pixels on) and held to
 *   nothing over the last 4 pixels before each side of the region that has
 *   picture beyond it. Pixels a stroke does not reach come out with the
 *   bytes they had. The engine reads the picture and the mask up to 2
 *   pixels outside the region (those pixels are the fixed boundary) and
 *   writes inside the region only.
 *   Plane 3, when given (a stride of at least a row), holds the mask as it
 *   was before the stroke over the region (the editor keeps it so): the
 *   region's pixels where it differs from plane 1 are the stroke, and the
 *   solve follows the exact change of each. Without it, or when it equals
 *   plane 1 over the whole region, the stroke is taken to be the region's
 *   pixels of classHint's class (CUT, KEEP, or the plain COMPUTE byte 126)
 *   that disagree with the estimates around them (their mean within 2
 *   pixels differs by more than 0.02).
 *   COMPUTE bytes of 126 carry no estimate: they are expanded, sampled and
 *   solved like a full compute's, the estimates around them held as above.
 *   A region with no estimate at all is solved like a full compute, the
 *   pixels just outside it as boundary. KEEP and CUT may come from outside
 *   the region as well; VX_ERR_MARKS only when nothing at all is known
 *   around the region's unknown pixels. The solve stops at a looser
 *   residual (6e-4 instead of 1e-4, its coarser levels at most 120
 *   iterations), since a stroke's recompute must follow the brush at once.
 * classHint 3 (dual-colour brush): the estimates that vxHairSelect wrote are
 *   kept as strong data for the solve, which refines them instead of erasing
 *   them; plain COMPUTE bytes (126) carry no estimate.
 * recover 1: also refresh the recovered foreground colours (plane 2) over
 *   the region (fast recovery for hq 0, high quality for hq 1).
 *
 * Progress is reported through rec->progress at least every ~100 ms of work
 * (done of 1000, never backwards), always on the calling thread; its return
 * value is ignored here (an alpha compute cannot be cancelled).
 * Returns VX_OK, VX_ERR_MARKS, VX_ERR_TOO_LARGE when the memory needed
 * exceeds the budget (see vxSetMemoryBudget; the text of vxLastErrorText
 * suggests low quality for hq 1), VX_ERR_ENGINE on a broken record. On an
 * error the buffer is left as it was.
 */
VX_API int vxKeepCutToAlpha(VXPSStructMsk2* rec, int hq, int reserved);

/*
 * Fast foreground recovery: for the COMPUTE pixels of the region, write
 * foreground colours F into plane 2 such that alpha*F + (1-alpha)*B explains
 * the source with smooth F and B (alpha: KEEP 1, CUT 0, estimate e/254).
 * Where alpha is at least 0.5, every channel of a written F lies where some
 * background in 0..255 explains the source I at that alpha,
 * [(I - (1-alpha)*255) / alpha, I / alpha] (to the rounding of the 8-bit
 * planes): an almost opaque pixel keeps nearly its own colour. KEEP pixels of the region get the
 * source colour; CUT pixels, row padding and everything outside the region are left alone; every
 * written pixel has alpha byte 255. The region is clipped to the image; pixels around it are read
 * as context. Uses planes 0, 1 and 2 (plane 3 is not read). The work follows the bounding box of
 * the region's COMPUTE pixels, not the picture. Progress goes to rec->progress (may be null); its
 * return value is ignored. Returns VX_OK (also when the clipped region is empty), VX_ERR_TOO_LARGE
 * when the scratch memory would exceed the budget of vxSetMemoryBudget,
 * VX_ERR_ENGINE on a broken record: null record or plane 0, 1 or 2,
 * non-positive image size, strides shorter than a row. On an error plane 2
 * is left as it was.
 */
VX_API int vxRecoverForegroundCell(VXPSStructMsk2* rec, int reserved);

/*
 * High-quality foreground recovery, as vxRecoverForegroundCell but better
 * and slower: F and B are solved together over the COMPUTE pixels, coarse to
 * fine. Progress is reported through rec->progress at least every ~100 ms of
 * work. Cancellable: when rec->progress returns 0 the call stops within
 * ~200 ms and returns VX_CANCELLED, leaving plane 2 as it was (plane 2 is
 * written only after the last report). Other results as
 * vxRecoverForegroundCell.
 */
VX_API int vxRecoverDuringComputeOnly(VXPSStructMsk2* rec);

/*
 * Bounding box of the pixels that are not fully transparent (anything but
 * CUT and estimate 0). out[4] = x, y, width, height; all 0 when there is
 * none or on bad arguments. Returns 1 when the box is not empty, else 0.
 */
VX_API int vxMaskBBox(const unsigned char* mask, int stride, int w, int h, int out[4]);

/* ---------------------------------------------------------------------------
 * Additions beyond the twelve entry points.
 * ------------------------------------------------------------------------- */

/* Text of the last error of a record-based call on this thread ("" if none). */
VX_API const char* vxLastErrorText(void);

/* Worker threads for all entry points; 0 (the default) uses one per CPU the
 * process may run on (its affinity mask, within its cgroup's CPU quota).
 * The environment variable VX_ENGINE_THREADS gives the default. */
VX_API void vxSetThreadCount(int threads);

/* Memory budget of one alpha compute, in megabytes; 0 restores the default
 * (VX_ENGINE_MEMORY_MB from the environment, else 60 % of the physical
 * memory). */
VX_API void vxSetMemoryBudget(long long megabytes);

/* Engine version text. */
VX_API const char* vxEngineVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* VXENGINE_H */
