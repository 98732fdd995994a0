/*
 * Holds the picture being edited with its trimap-and-mask buffer, recovered foreground colours,
 * previous alpha and undo history, and keeps a display image in step with them. setup() must come
 * first, since editing calls use its buffers unchecked. An edit changes the alpha buffer, takes a
 * history snapshot, recomposes the touched part of the view and emits updateView. Brush strokes
 * also gather a bounding rectangle, over which compute() runs the engine when the stroke ends.
 * finishMask() closes the session by writing the results into the caller's own pixel memory.
 */
#include "VxImageData.h"

#include <QCoreApplication>
#include <QRegion>
#include <cstring>

#include "ImProc.h"
#include "VxTrace.h"
#include "VxTrimapHist.h"
#include "vximageutils.h"
#include "vxmessage.h"
#include "vxtrimapfile.h"

// The window is borrowed for progress reports and is not deleted here.
VxImageData::VxImageData(VxProgressReceiver* window) : QObject(nullptr), m_window(window) {}

VxImageData::~VxImageData() {
    deallocImage();
}

// The view image is left alone because it belongs to the caller. Deleting the picture and alpha
// wrappers does not free the pixels they wrap. The pointers are nulled so that setup() and the
// destructor can both call this.
void VxImageData::deallocImage() {
    delete m_imagePtr;
    delete m_alphaPtr;
    delete m_fgImagePtr;
    delete m_oldAlphaPtr;
    delete m_history;
    m_imagePtr = m_alphaPtr = m_fgImagePtr = m_oldAlphaPtr = nullptr;
    m_history = nullptr;
}

// Before setup() this is an empty rectangle, so clipping against it leaves nothing to draw.
QRect VxImageData::getImageRect() const {
    return m_imagePtr ? m_imagePtr->rect() : QRect();
}

QSize VxImageData::getImageSize() const {
    return m_imagePtr ? m_imagePtr->size() : QSize();
}

// Counts what setup() allocates itself; the picture and mask are left out because they wrap the
// caller's memory. For 5 x 2 pixels that is 40 bytes of colour plus 2 rows of 8 bytes, 56 in all,
// before the history. Widening to 64 bits comes before multiplying, so large pictures do not
// overflow an int.
quint64 VxImageData::bytesNeeded(int width, int height) {
    const quint64 w = quint64(width > 0 ? width : 0), h = quint64(height > 0 ? height : 0);
    return 4 * w * h              // m_fgImagePtr, ARGB32
           + (w + 3) / 4 * 4 * h  // m_oldAlphaPtr, 8-bit rows of 4-byte multiples
           + VxTrimapHist::bytesNeeded(width, height);
}

int VxImageData::setup(int width, int height, unsigned char* argb, int argbBytesPerLine,
                       unsigned char* mask, int maskBytesPerLine, QImage* viewImage) {
    deallocImage();
    // Wraps the caller's pixels without copying, as the mask below does, so both buffers must stay
    // valid until deallocImage().
    m_imagePtr = new QImage(argb, width, height, argbBytesPerLine, QImage::Format_ARGB32);
    m_viewImage = viewImage;
    m_alphaPtr = new QImage(mask, width, height, maskBytesPerLine, QImage::Format_Indexed8);
    m_alphaPtr->setColorTable(vxGreyColorTable());
    // Has to run before the first snapshot, so that the history starts from converted bytes;
    // finishMask() calls recoverAlphaLastBit at the other end.
    convertAlphaLastBit(m_alphaPtr);

    m_fgImagePtr = new QImage(width, height, QImage::Format_ARGB32);
    m_oldAlphaPtr = new QImage(width, height, QImage::Format_Indexed8);
    // A null QImage is how Qt reports a failed allocation.
    if (m_fgImagePtr->isNull() || m_oldAlphaPtr->isNull()) throw std::bad_alloc();
    m_oldAlphaPtr->setColorTable(vxGreyColorTable());
    // A new QImage holds undefined pixels, and the engine is given this buffer as the previous
    // alpha.
    m_oldAlphaPtr->fill(0);

    m_roi = QRect(0, 0, width, height);
    m_history = new VxTrimapHist(width, height);
    // The starting state is itself a snapshot, which gives the first undo something to return to.
    historyRequest(1);

    // Until a recovery has run, the foreground layer is the picture itself, so blending with it
    // has defined colours.
    copyQImage32Rect(m_imagePtr, m_fgImagePtr, m_roi);
    makeViewImage(m_roi);
    resetStroke();
    m_trValue = 0;
    return 0;
}

// The bounds start inside out, minimum at the far corner and maximum at the origin, so the first
// segment's min and max replace them. In a 100 x 80 picture they start as (100, 80) and (0, 0).
void VxImageData::resetStroke() {
    const QSize s = getImageSize();
    m_strokeMin = QPoint(s.width(), s.height());
    m_strokeMax = QPoint(0, 0);
    m_strokeRect = QRect();
}

// An empty selection stands for the whole picture.
QRect VxImageData::workRegion() const {
    return m_roi.isEmpty() ? getImageRect() : m_roi;
}

// ---------------------------------------------------------------- editing

void VxImageData::setRoi(QRect& rect) {
    // A zero rectangle means no selection, and a default QRect compares equal to it. The caller's
    // rectangle is overwritten with the full picture in that case.
    if (rect == QRect(0, 0, 0, 0)) rect = getImageRect();
    m_roi = rect & getImageRect();
}

// The width doubles as a command: -1 only takes a snapshot, any other negative value ends the
// stroke and computes over it, and zero or more paints one segment from p0 to p1. The class of the
// last segment stays in m_trValue for the compute that follows.
void VxImageData::drawAlphaLine(QPoint& p0, QPoint& p1, int widht, int trValue, int mmd) {
    if (widht == -1) {
        historyRequest(1);
        return;
    }
    if (widht < 0) {
        if (!m_strokeRect.isEmpty()) {
            const QRect r = m_strokeRect & getImageRect();
            const QRect savedRoi = m_roi;
            // Tells compute() to leave the previous-alpha buffer alone, since the segments have
            // already filled it, and reaches the engine as the sub-rectangle flag.
            m_roiActive = true;
            m_roi = r & m_roi;
            // Codes 0, 2 and 3 run the same alpha compute; they differ in the number its signals
            // carry, which tells listeners the kind of brush. Code 1 would start a foreground
            // recovery instead.
            int cmd = 0;
            if (mmd == MM_HAIRBRUSH) {
                cmd = 2;
            } else if (mmd == MM_FGBRUSH || mmd == MM_BGBRUSH) {
                cmd = 3;
                m_colorBrushFg = (mmd == MM_FGBRUSH);
            }
            // Restore the region even when the compute ends the run.
            struct Restore {
                VxImageData* d;
                QRect roi;
                ~Restore() {
                    d->m_roi = roi;
                    d->m_roiActive = false;
                }
            } restore{this, savedRoi};
            // A failed compute keeps the stroke's pixels: they become a
            // snapshot of their own, so undo removes this stroke alone.
            if (compute(cmd) == -1) historyRequest(1);
        }
        resetStroke();
        return;
    }

    const QRect R = workRegion();
    m_trValue = trValue;
    // The margin of the width plus 10 gives room around the line. From (50, 40) to (60, 40) with
    // width 5, the corners are (35, 25) and (75, 55).
    const int left = std::min(p0.x(), p1.x()) - widht - 10;
    const int top = std::min(p0.y(), p1.y()) - widht - 10;
    const int right = std::max(p0.x(), p1.x()) + widht + 10;
    const int bottom = std::max(p0.y(), p1.y()) + widht + 10;
    QRect D = QRect(QPoint(left, top), QPoint(right, bottom)) & getImageRect();
    m_strokeMin = QPoint(std::min(left, m_strokeMin.x()), std::min(top, m_strokeMin.y()));
    m_strokeMax = QPoint(std::max(right, m_strokeMax.x()), std::max(bottom, m_strokeMax.y()));
    // The previous-alpha buffer keeps the mask as it was when the stroke
    // began over the stroke's rectangle: the engine's local recompute tells
    // the stroke's pixels from it. What this segment adds to the rectangle
    // is copied before it is painted.
    const QRect grown = QRect(m_strokeMin, m_strokeMax) & m_roi;
    // Only the newly covered part is copied: if the bounds grow from x 35..75 to 35..95, columns
    // 76..95 are. Copying the rest again would replace the state before the stroke with pixels it
    // has already painted.
    for (QRect r : QRegion(grown).subtracted(QRegion(m_strokeRect)))
        copyQImage8Rect(m_alphaPtr, m_oldAlphaPtr, r);
    m_strokeRect = grown;
    // The planes start at the region's corner, and the end points below are shifted to match.
    // Alpha has one byte a pixel and the picture four.
    uchar* alphaAt = m_alphaPtr->bits() + R.top() * m_alphaPtr->bytesPerLine() + R.left();
    uchar* imageAt = m_imagePtr->bits() + R.top() * m_imagePtr->bytesPerLine() + 4 * R.left();
    const int x0 = p0.x() - R.left(), y0 = p0.y() - R.top();
    const int x1 = p1.x() - R.left(), y1 = p1.y() - R.top();
    if (mmd == MM_HAIRBRUSH || mmd == MM_FGBRUSH || mmd == MM_BGBRUSH) {
        VXPSStructMsk2 rec;
        // Unlike vxRecordFor, this record's planes begin at the region's corner, while width and
        // height remain those of the whole picture.
        std::memset(&rec, 0, sizeof rec);
        rec.plane0 = imageAt;
        rec.stride0 = int(m_imagePtr->bytesPerLine());
        rec.plane1 = alphaAt;
        rec.stride1 = int(m_alphaPtr->bytesPerLine());
        rec.width = m_imagePtr->width();
        rec.height = m_imagePtr->height();
        rec.regionX = R.x();
        rec.regionY = R.y();
        rec.regionWidth = R.width();
        rec.regionHeight = R.height();
        if (mmd == MM_HAIRBRUSH) {
            rec.color1 = m_fgColor;
            rec.color2 = m_bgPickedColor;
            gVxLib_p->vxHairSelect(&rec, x0, y0, x1, y1, widht);
        } else {
            m_colorBrushFg = (mmd == MM_FGBRUSH);
            // Replaces the caller's class, so the compute at the end of the stroke gets KEEP (1)
            // for the foreground brush and CUT (0) for the background one.
            m_trValue = m_colorBrushFg ? 1 : 0;
            gVxLib_p->vxColorRangeSelect(&rec, x0, y0, x1, y1, widht, m_anchorColor, m_colorRange,
                                         m_colorBrushFg ? 1 : 0);
        }
    } else {
        gVxLib_p->vxDrawLine8u(alphaAt, int(m_alphaPtr->bytesPerLine()), R.width(), R.height(), x0,
                               y0, x1, y1, widht, uchar(trValue), uchar(trValue));
    }

    // D is clipped to the picture and covers this segment alone, which keeps redrawing small
    // during a long stroke.
    makeViewImage(D);
    emit updateView(D);
}

void VxImageData::drawAlphaFlood(QPoint& p, int trValue) {
    const QRect R = workRegion();
    // A click outside the working region is ignored, as its shifted coordinates would fall outside
    // the area handed to the engine.
    if (!R.contains(p)) return;
    uchar* alphaAt = m_alphaPtr->bits() + R.top() * m_alphaPtr->bytesPerLine() + R.left();
    int out[4] = {0, 0, 0, 0};
    gVxLib_p->vxFloodFillAlpha(alphaAt, int(m_alphaPtr->bytesPerLine()), R.width(), R.height(),
                               p.x() - R.left(), p.y() - R.top(), gVxLib_p->m_upperBase,
                               gVxLib_p->m_lowerBase, trValue, 0, out);
    // The engine returns x, y, width and height relative to the region: {5, 5, 30, 8} in a region
    // at (20, 10) is (25, 15) of 30 x 8. An empty result takes no snapshot, so undo gains no step
    // that does nothing.
    if (out[2] > 0 && out[3] > 0) {
        historyRequest(1);
        QRect D = QRect(R.left() + out[0], R.top() + out[1], out[2], out[3]) & R;
        makeViewImage(D);
        emit updateView(D);
    }
}

void VxImageData::setAlpha(int trValue) {
    // CUT is the fallback, so TM_CUT and any class without a branch below, TM_DUAL included, fill
    // with it.
    uchar b = ALPHA_CUT;
    if (trValue == TM_KEEP)
        b = ALPHA_KEEP;
    else if (trValue == TM_COMPUTE)
        b = ALPHA_COMPUTE;
    QRect R = workRegion();
    uchar* bits = m_alphaPtr->bits();
    const qsizetype stride = m_alphaPtr->bytesPerLine();
    // Goes row by row because the region may be narrower than the stride. QRect's bottom() is the
    // last row inside, hence the <=.
    for (int y = R.top(); y <= R.bottom(); ++y)
        std::memset(bits + y * stride + R.left(), b, R.width());
    // Colours recovered for the old mask no longer fit, so the region goes back to the picture's
    // own.
    copyQImage32Rect(m_imagePtr, m_fgImagePtr, R);
    historyRequest(1);
    makeViewImage(R);
    emit updateView(R);
}

bool VxImageData::loadAlpha(const QString& fileName, bool* isTrimap) {
    // Checked before anything is changed, so a refused file leaves the current buffer and history
    // as they were.
    QImage file = vxLoadTrimapFile(fileName, getImageSize());
    if (file.isNull()) return false;
    QRect all = getImageRect();
    // Copies into the existing buffer instead of replacing the image, because that buffer is the
    // caller's memory.
    copyQImage8Rect(&file, m_alphaPtr, all);
    // Read from the file and not from the buffer, because the repair below can change the marker
    // bit: 253 has it clear, 255 has it set.
    if (isTrimap) *isTrimap = vxIsTrimapMarked(file);
    // The marker moved the corner's byte by 2: KEEP 255 became 253 in a mask
    // and CUT 1 became 3 in a trimap, both odd and so no alpha estimate. An
    // estimate's change of 2 cannot be told from the estimate and stays.
    uchar& corner = m_alphaPtr->bits()[0];
    if (corner == ALPHA_KEEP - 2) corner = ALPHA_KEEP;
    if (corner == ALPHA_CUT + 2) corner = ALPHA_CUT;
    historyRequest(1);
    // With the previous alpha zeroed and the whole picture set as the stroke, ending a stroke
    // before any segment is painted computes the whole selection against an empty previous mask.
    m_oldAlphaPtr->fill(0);
    m_strokeRect = all;
    // The whole buffer changed, not only what a selection shows.
    makeViewImage(all);
    emit updateView(all);
    return true;
}

// Applies the thresholds to the whole alpha buffer, whatever is selected, and returns the engine's
// result for that step alone. The later steps read the scaled alpha, so the order matters.
int VxImageData::finishMask(double desaturation) {
    QImage* A = m_alphaPtr;
    const int r = gVxLib_p->vxScaleAlpha(A->bits(), int(A->bytesPerLine()), A->width(), A->height(),
                                         uchar(m_upperT), uchar(m_lowerT), 1);
    if (desaturation > 0)
        gVxLib_p->vxDesaturation(m_fgImagePtr->bits(), int(m_fgImagePtr->bytesPerLine()),
                                 A->width(), A->height(), A->bits(), int(A->bytesPerLine()),
                                 float(desaturation / 100));
    // Comes after the engine calls, which work on the editor's bytes, and before the merge, which
    // reads the converted ones. From here on the buffer no longer holds the editor's encoding, so
    // editing needs a new setup().
    recoverAlphaLastBit(A);
    if (m_colourHandOff == MergeIntoImage) {
        vxMergeRecoveredColours(*m_fgImagePtr, *A, m_imagePtr);
    } else {
        QRect all = getImageRect();
        copyQImage32Rect(m_fgImagePtr, m_imagePtr, all);
    }
    return r;
}

// ---------------------------------------------------------------- history

void VxImageData::historyRequest(int cmd) {
    // Commands are 0 to clear, 1 to snapshot, 2 to undo and 3 to redo.
    if (m_history) {
        switch (cmd) {
            case 0:
                m_history->clearAll();
                break;
            case 1:
                m_history->add(m_alphaPtr);
                break;
            case 2:
            case 3: {
                const bool done =
                    cmd == 2 ? m_history->undo(m_alphaPtr) : m_history->redo(m_alphaPtr);
                // Undo and redo write only the alpha buffer, and the changed area is not known
                // here, so the whole view is rebuilt. When there was no step to take, nothing is
                // redrawn.
                if (done) {
                    QRect all = getImageRect();
                    makeViewImage(all);
                    emit updateView(all);
                }
                break;
            }
            default:
                break;
        }
    }
    // Sent for every command, even without a history (as 0), so listeners can refresh their undo
    // and redo state.
    emit historyStatusChange(m_history ? m_history->status() : 0);
}

// ---------------------------------------------------------------- compute

int VxImageData::compute(int cmd) {
    // Returns 1 when done, 0 when the user cancelled a recovery and -1 on failure. An unknown
    // command does nothing and also returns 1.
    if (cmd < 0 || cmd > 3) return 1;
    const bool roiActive = m_roiActive;
    QRect R = m_roi;
    if (m_roi.isEmpty()) {
        R = getImageRect();
        m_roiActive = false;
    }

    // Recovery takes no snapshot and does not redraw; setFgBlendRatio(), which asks for it,
    // recomposes the view afterwards.
    if (cmd == 1) {
        emit computeStarted(1);
        const int code = gVxLib_p->recoverForeground(R, m_imagePtr, m_alphaPtr, m_fgImagePtr,
                                                     m_window, roiActive, m_hqRcvFg);
        if (code == VXPROC_OK) {
            emit computeCompleted(1);
            return 1;
        }
        if (code == VXPROC_CANCELLED) {
            emit computeCancelled(1);
            return 0;
        }
        reportComputeFailure(1, code);
        emit computeFailed(1);
        return -1;
    }

    emit computeStarted(cmd);
    // A stroke's compute finds the mask before the stroke there already.
    if (!roiActive) copyQImage8Rect(m_alphaPtr, m_oldAlphaPtr, m_roi);
    // A positive blend ratio makes the engine recover the foreground in the same pass. R goes in
    // as the wanted region and comes back clipped.
    const int code = gVxLib_p->computeAlpha(R, m_imagePtr, m_alphaPtr, m_fgImagePtr, m_oldAlphaPtr,
                                            m_window, roiActive, m_fgBlendRatio > 0, m_trValue);
    if (code == VXPROC_OK) {
        // Directly connected listeners run before the snapshot and the redraw, so the view image
        // they see is still the old one.
        emit computeCompleted(cmd);
        // Taken after the compute, so that a stroke and the alpha computed from it are undone as
        // one step.
        historyRequest(1);
        resetStroke();
        // Only the computed region changed (the adapter hands it back
        // clipped): recomposing just that keeps the magic brush's recompute
        // after every stroke quick on large pictures.
        makeViewImage(R);
        emit updateView(R);
        return 1;
    }
    reportComputeFailure(cmd, code);
    emit computeFailed(cmd);
    return -1;
}

void VxImageData::reportComputeFailure(int cmd, int code) {
    const bool recovery = cmd == 1;
    // The first three cases show a message and return, after which compute() emits computeFailed.
    // An engine error, or a code with no case, goes on to the raise at the end.
    switch (code) {
        case VXPROC_TOO_FEW_MARKS:
            vxShowMessage(
                tr("<h3>Cannot Compute</h3><p>Please make sure you have marked enough pixels "
                   "as KEEP (green) and CUT (red) in the selected region."));
            return;
        case VXPROC_TOO_LARGE:
            // A recovery cannot fall back to the low quality compute.
            vxShowMessage(recovery
                              ? tr("<h3>Cannot Compute</h3><p>Please reduce the compute (blue) "
                                   "area by adding more KEEP or CUT marks.")
                              : tr("<h3>Cannot Compute</h3><p>Please reduce the compute (blue) "
                                   "area by increasing both KEEP and CUT areas, or change to "
                                   "low quality mode in preference settings."));
            return;
        case VXPROC_UNKNOWN_FAILURE:
            vxShowMessage(
                recovery ? tr("<h3>Unknow Engine Error</h3><p>Please contact Orvex Labs support")
                         : tr("<h3>Unknow Engine Error</h3><p>Please contact Orvex Labs "
                              "support."));
            return;
        case VXPROC_ENGINE_ERROR:
            // The engine's own text goes into the trace the user can send.
            if (!recovery) {
                vxTracePut("VQ-VxImageData::compute(), Error Msg",
                           QVariant(gVxLib_p->lastErrorText()));
                if (gVxTrace_p)
                    gVxTrace_p->reportError(7, tr("Image Proc Error"), tr("Engine traces"));
            }
            break;
        default:
            break;
    }
    vxRaiseTextFailure("updateAlphaTrimap failed.");
}

// ---------------------------------------------------------------- view

int VxImageData::makeViewImage(QRect& rect) {
    // Works on a clipped copy, so the caller's rectangle is not changed. Without a view image
    // there is nothing to compose.
    QRect r = rect.normalized() & getImageRect();
    if (r.isEmpty() || !m_viewImage) return 0;
    // The engine calls below draw over the view in place, so each composition starts from the
    // plain picture; otherwise overlays would pile up with every redraw.
    copyQImage32Rect(m_imagePtr, m_viewImage, r);
    uchar* view = m_viewImage->bits() + r.top() * m_viewImage->bytesPerLine() + 4 * r.left();
    const int vs = int(m_viewImage->bytesPerLine());
    uchar* alpha = m_alphaPtr->bits() + r.top() * m_alphaPtr->bytesPerLine() + r.left();
    const int as = int(m_alphaPtr->bytesPerLine());
    switch (m_viewMode) {
        case 1:
        case 2:
        case 4:
        case 5:
        case 6:
            gVxLib_p->vxShowImageAlpha(view, vs, r.width(), r.height(), alpha, as, uchar(m_upperT),
                                       uchar(m_lowerT), m_viewMode, m_bgColor);
            break;
        case 3: {
            // Mode 3 works in layers: recovered colours are blended in, then desaturated, and
            // vxShowImageAlpha runs last over the result. The ratio and level are percentages, so
            // 40 is passed as 0.4.
            if (m_fgBlendRatio > 0) {
                uchar* fg =
                    m_fgImagePtr->bits() + r.top() * m_fgImagePtr->bytesPerLine() + 4 * r.left();
                gVxLib_p->vxShowKeepBlend(view, vs, r.width(), r.height(), fg,
                                          int(m_fgImagePtr->bytesPerLine()),
                                          m_fgBlendRatio / 100.0f, alpha, as);
            }
            if (m_satLevel > 0)
                gVxLib_p->vxDesaturation(view, vs, r.width(), r.height(), alpha, as,
                                         m_satLevel / 100.0f);
            gVxLib_p->vxShowImageAlpha(view, vs, r.width(), r.height(), alpha, as, uchar(m_upperT),
                                       uchar(m_lowerT), 3, m_bgColor);
            break;
        }
        default:
            break;
    }
    return 0;
}

// Stores the target without drawing; requestUpdate() fills it. Calling modeChange() with the same
// mode would return early.
void VxImageData::setViewImage(QImage* view, int mode) {
    m_viewImage = view;
    m_viewMode = mode;
}

void VxImageData::modeChange(QRect& rect, int mode) {
    if (mode == m_viewMode) return;
    m_viewMode = mode;
    makeViewImage(rect);
    emit modeChanged(rect);
}

// A zero rectangle asks for the whole picture; unlike setRoi(), this leaves the caller's rectangle
// as it is.
void VxImageData::requestUpdate(QRect& rect) {
    QRect r = rect == QRect(0, 0, 0, 0) ? getImageRect() : rect;
    makeViewImage(r);
    emit updateView(r);
}

// Shows at the next recomposition and is applied to the alpha itself only in finishMask(). Both
// values are cut to a byte when used, so they must lie in 0..255: 256 would act as 0.
void VxImageData::setTrimapThreshold(int upper, int lower) {
    m_upperT = upper;
    m_lowerT = lower;
}

void VxImageData::setBgColor(QColor& color) {
    m_bgColor[0] = uchar(color.red());
    m_bgColor[1] = uchar(color.green());
    m_bgColor[2] = uchar(color.blue());
}

// Stores red, green, blue and drops the alpha: 0xFF102030 becomes 16, 32, 48.
static void storeRgb(unsigned char* dst, QRgb argb) {
    dst[0] = uchar(qRed(argb));
    dst[1] = uchar(qGreen(argb));
    dst[2] = uchar(qBlue(argb));
}

void VxImageData::setFgColorPicked(QRgb& argb) {
    storeRgb(m_fgColor, argb);
}

void VxImageData::setBgColorPicked(QRgb& argb) {
    storeRgb(m_bgPickedColor, argb);
}

// The colour range brushes use this one; the two picks above serve the hair brush.
void VxImageData::setAnchorColorPicked(QRgb& argb) {
    storeRgb(m_anchorColor, argb);
}

void VxImageData::setHQRcvFg(bool on) {
    m_hqRcvFg = on;
    // Forgetting the earlier recovery makes the next positive blend ratio run a new one in high
    // quality. Switching off keeps the colours already recovered.
    if (on) m_fgRecovered = false;
}

// The slow recovery runs on the first positive ratio and is then reused: 0 to 40 recovers, 40 to
// 70 only blends again, and 70 to 0 restores the picture's colours.
void VxImageData::setFgBlendRatio(int ratio) {
    m_fgBlendRatio = ratio;
    if (!m_fgRecovered && ratio > 0) {
        // The flag stays clear after a failed or cancelled run, so the next positive ratio tries
        // again.
        if (compute(1) == 1) m_fgRecovered = true;
    } else if (m_fgRecovered && ratio == 0) {
        QRect all = getImageRect();
        copyQImage32Rect(m_imagePtr, m_fgImagePtr, all);
        m_fgRecovered = false;
    }
    makeViewImage(m_roi);
    emit updateView(m_roi);
}

// Changes the display only, and only in view mode 3; finishMask() takes its own desaturation
// value.
void VxImageData::setSatLevel(int level) {
    m_satLevel = level;
    makeViewImage(m_roi);
    emit updateView(m_roi);
}
