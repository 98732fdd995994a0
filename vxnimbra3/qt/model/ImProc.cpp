/*
 * Binds a processing engine to the program at run time and turns its two long computations into
 * plain method calls. Loading resolves the engine's functions into member pointers, and a missing
 * required one ends construction with a thrown text, so a finished adapter can be called without
 * testing them. Both computations clip the region, fill a zeroed record through vxRecordFor, pick
 * a progress callback and pass the result through adapterCode. The callbacks get the receiver back
 * as an untyped pointer, which must be the one stored in the record's user field.
 */
#include "ImProc.h"

#include <QtDebug>
#include <cstring>
#include <exception>

#include "VxTrace.h"

// Null until assigned from elsewhere; the image model calls through it without a test, so the
// adapter must exist before a picture is set up.
VxImProc* gVxLib_p = nullptr;

VxImProc::VxImProc() : VxImProc(QStringLiteral("vxinimbra32")) {}

VxImProc::VxImProc(const QString& libraryName) {
    load(libraryName);
}

VxImProc::~VxImProc() {
    delete m_lib;
}

void VxImProc::load(const QString& libraryName) {
    vxTracePut("VQ-VxImProc() - load library", QVariant("begin"));
    m_computed = false;
    m_hqCompute = true;
    m_upperBase = 255;
    m_lowerBase = 0;

    m_lib = new QLibrary(libraryName);
    try {
        // QLibrary reports a failed load through its state, not by throwing, so the isLoaded()
        // test below is what decides.
        m_lib->load();
    } catch (const std::exception& e) {
        qDebug() << m_lib->errorString() << e.what();
    }
    if (!m_lib->isLoaded()) {
        qDebug() << m_lib->errorString();
        delete m_lib;
        m_lib = nullptr;
        // The thrown value is a const char*, so a handler for std::exception does not catch it.
        throw "cannot load image processing engine";
    }

    // The target type comes from the member itself, so the cast cannot check that the engine's
    // real signature matches vxengine.h. A name the library lacks resolves to null, which the
    // tests below look for.
    auto get = [this](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(m_lib->resolve(name));
    };
    get(vxShowImageAlpha, "vxShowImageAlpha");
    get(vxMaskBBox, "vxMaskBBox");
    get(vxKeepCutToAlpha, "vxKeepCutToAlpha");
    get(vxFloodFillAlpha, "vxFloodFillAlpha");
    get(vxDrawLine8u, "vxDrawLine8u");
    get(vxScaleAlpha, "vxScaleAlpha");
    get(vxHairSelect, "vxHairSelect");
    get(vxColorRangeSelect, "vxColorRangeSelect");
    get(vxShowKeepBlend, "vxShowKeepBlend");
    get(vxDesaturation, "vxDesaturation");
    get(vxRecoverForegroundCell, "vxRecoverForegroundCell");
    get(vxRecoverDuringComputeOnly, "vxRecoverDuringComputeOnly");
    get(m_lastErrorText, "vxLastErrorText");  // optional extra of our engine

    // A constructor that throws runs no destructor: unload before failing.
    auto fail = [this](const char* text) {
        delete m_lib;
        m_lib = nullptr;
        throw text;
    };
    if (!vxShowImageAlpha) fail("Failed to get vxShowImageAlpha function!");
    if (!vxMaskBBox) fail("Failed to get vxMaskBBox function!");
    if (!vxKeepCutToAlpha) fail("Failed to get MaskAlpha function!");
    if (!vxFloodFillAlpha) fail("Failed to get vxFloodFill function!");
    if (!vxRecoverForegroundCell) fail("Failed to get vxRecoverForegroundCell function!");
    if (!vxScaleAlpha) fail("Failed to get vxScaleAlpha function!");
    if (!vxHairSelect) fail("Failed to get vxHairSelect function!");
    if (!vxColorRangeSelect) fail("Failed to get vxColorRangeSelect function!");
    if (!vxShowKeepBlend) fail("Failed to get vxShowKeepBlend function!");
    if (!vxDesaturation) fail("Failed to get vxDesaturation function!");
    if (!vxRecoverDuringComputeOnly) fail("Failed to get vxRecoverDuringComputeOnly function!");
    // Every brush stroke needs the line painter: an engine without it is
    // refused here rather than failing on the first stroke.
    if (!vxDrawLine8u) fail("Failed to get vxDrawLine8u function!");

    vxTracePut("VQ-VxImProc() - load library", QVariant("end"));
}

// Two things may be missing, the function itself and the text it returns; both end as an empty
// string.
QString VxImProc::lastErrorText() const {
    if (!m_lastErrorText) return {};
    const char* t = m_lastErrorText();
    return t ? QString::fromUtf8(t) : QString();
}

// A cancel is an expected outcome only for recovery: VX_CANCELLED becomes 8 there but 1 for an
// alpha compute, whose callback offers no way to cancel. Unlisted results also become 1.
int VxImProc::adapterCode(int r, bool recovery) {
    switch (r) {
        case VX_OK:
            return VXPROC_OK;
        case VX_ERR_MARKS:
            return VXPROC_TOO_FEW_MARKS;
        case VX_ERR_TOO_LARGE:
            return VXPROC_TOO_LARGE;
        case VX_ERR_ENGINE:
            return VXPROC_ENGINE_ERROR;
        case VX_CANCELLED:
            return recovery ? VXPROC_CANCELLED : VXPROC_UNKNOWN_FAILURE;
        default:
            return VXPROC_UNKNOWN_FAILURE;
    }
}

VXPSStructMsk2 vxRecordFor(const QRect& region, QImage* image, QImage* alpha, QImage* fgImage,
                           QImage* oldAlpha, bool roiActive, VxProgressReceiver* window) {
    // Zeroing first means that fields left alone here read as 0 or null, such as plane3 without an
    // old alpha; callers then set recover, progress and classHint themselves.
    VXPSStructMsk2 rec;
    std::memset(&rec, 0, sizeof rec);
    // bits() on an image that wraps caller memory returns that memory: the
    // wrappers are never shared, so no copy is made.
    rec.plane0 = image->bits();
    rec.stride0 = int(image->bytesPerLine());
    rec.plane1 = alpha->bits();
    rec.stride1 = int(alpha->bytesPerLine());
    rec.plane2 = fgImage->bits();
    rec.stride2 = int(fgImage->bytesPerLine());
    if (oldAlpha) {
        rec.plane3 = oldAlpha->bits();
        rec.stride3 = int(oldAlpha->bytesPerLine());
    }
    rec.width = image->width();
    rec.height = image->height();
    rec.regionX = region.x();
    rec.regionY = region.y();
    rec.regionWidth = region.width();
    rec.regionHeight = region.height();
    rec.flags = roiActive ? VX_FLAG_SUBRECT : 0;
    rec.user = window;
    return rec;
}

int VxImProc::computeAlpha(QRect& rect, QImage* image, QImage* alpha, QImage* fgImage,
                           QImage* oldAlpha, VxProgressReceiver* window, bool roiActive,
                           bool recoverFg, int trValue) {
    if (rect.isEmpty()) return VXPROC_OK;
    // A rectangle at (-5, -5) of 20 x 20 on a 100 x 100 buffer becomes (0, 0) of 15 x 15.
    const QRect clipped = rect & alpha->rect();
    VXPSStructMsk2 rec = vxRecordFor(clipped, image, alpha, fgImage, oldAlpha, roiActive, window);
    rec.recover = recoverFg ? 1 : 0;
    rec.progress = progProc;
    rec.classHint = trValue;
    const int r = vxKeepCutToAlpha(&rec, m_hqCompute ? 1 : 0, 0);
    // Sent whatever the result was, so the progress display reaches its end after a failure too.
    if (window) window->doProgressProc(100, 100);
    if (r == VX_OK) {
        m_computed = true;
        // Handed back only on success, so that the caller redraws just what was computed.
        rect = clipped;
        return VXPROC_OK;
    }
    return adapterCode(r, false);
}

int VxImProc::recoverForeground(QRect& rect, QImage* image, QImage* alpha, QImage* fgImage,
                                VxProgressReceiver* window, bool roiActive, bool highQuality) {
    if (rect.isEmpty()) return VXPROC_OK;
    const QRect clipped = rect & alpha->rect();
    VXPSStructMsk2 rec = vxRecordFor(clipped, image, alpha, fgImage, nullptr, roiActive, window);
    rec.recover = 1;
    // The callback and the entry point on the next line are chosen together: high quality pairs
    // the cancellable dialog callback with vxRecoverDuringComputeOnly, and low quality pairs the
    // plain one with vxRecoverForegroundCell.
    rec.progress = highQuality ? progDlgProc : progProc;
    const int r = highQuality ? vxRecoverDuringComputeOnly(&rec) : vxRecoverForegroundCell(&rec, 0);
    if (!highQuality && window) window->doProgressProc(100, 100);
    return adapterCode(r, true);
}

// The constant 1 tells the engine to go on; the receiver's view of the progress has no influence
// here.
int progProc(int done, int total, void* user) {
    if (user) static_cast<VxProgressReceiver*>(user)->doProgressProc(done, total);
    return 1;
}

// Passes the receiver's answer back to the engine, which is how a cancel in the dialog can stop
// the run. Without a receiver nobody can cancel, so it answers 1.
int progDlgProc(int done, int total, void* user) {
    if (!user) return 1;
    return static_cast<VxProgressReceiver*>(user)->doProgressDlgProc(done, total, true);
}
