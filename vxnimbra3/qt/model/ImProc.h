// The engine adapter: loads the processing engine "vxinimbra32" at start-up,
// resolves its entry points, and wraps the two long computations (alpha
// compute and foreground recovery) behind methods that fill the engine's
// parameter record, route progress to the progress receiver (the main
// window), and translate the engine's results into the adapter's codes
// (VxProcResult). One adapter per process, reached through gVxLib_p.
#pragma once

#include <QImage>
#include <QLibrary>
#include <QRect>
#include <QString>

#include "VxProgress.h"
#include "vxengine.h"

// What computeAlpha and recoverForeground return.
enum VxProcResult {
    VXPROC_OK = 0,
    VXPROC_UNKNOWN_FAILURE = 1,
    VXPROC_TOO_FEW_MARKS = 3,
    VXPROC_TOO_LARGE = 6,
    VXPROC_ENGINE_ERROR = 7,
    VXPROC_CANCELLED = 8  // recovery only: the user cancelled its dialog
};

// The record both long computations share: planes from row 0, the image
// size, the region, the sub-rectangle flag and the window as callback user.
// Every other byte is 0.
VXPSStructMsk2 vxRecordFor(const QRect& region, QImage* image, QImage* alpha, QImage* fgImage,
                           QImage* oldAlpha, bool roiActive, VxProgressReceiver* window);

class VxImProc {
  public:
    // Loads the engine by its bare name (the platform's naming and search
    // rules apply). Throws a text failure (const char*) naming what is missing.
    VxImProc();
    // The same with another library name; for tests that load a broken engine.
    explicit VxImProc(const QString& libraryName);
    ~VxImProc();
    VxImProc(const VxImProc&) = delete;
    VxImProc& operator=(const VxImProc&) = delete;

    bool isComputed() const { return m_computed; }
    void resetIsComputed() { m_computed = false; }
    void setHQCompute(bool hq) { m_hqCompute = hq; }
    bool isHQCompute() const { return m_hqCompute; }

    // Alpha compute over rect (clipped to the buffer). An empty rect returns
    // 0 at once without calling the engine. On success rect becomes the
    // clipped rectangle and the computed flag is set.
    int computeAlpha(QRect& rect, QImage* image, QImage* alpha, QImage* fgImage, QImage* oldAlpha,
                     VxProgressReceiver* window, bool roiActive, bool recoverFg, int trValue);
    // Foreground recovery over rect; high quality runs cancellable under the
    // receiver's modal progress dialog and returns VXPROC_CANCELLED when the
    // user cancelled.
    int recoverForeground(QRect& rect, QImage* image, QImage* alpha, QImage* fgImage,
                          VxProgressReceiver* window, bool roiActive, bool highQuality);

    // The engine's text for its last failure, or an empty string when the
    // engine has none.
    QString lastErrorText() const;

    // Maps an engine result to the adapter code (recovery: 0 means cancelled).
    static int adapterCode(int engineResult, bool recovery);

    QLibrary* m_lib = nullptr;
    bool m_computed = false;
    bool m_hqCompute = true;
    unsigned char m_upperBase = 255;
    unsigned char m_lowerBase = 0;

    decltype(&::vxMaskBBox) vxMaskBBox = nullptr;
    decltype(&::vxKeepCutToAlpha) vxKeepCutToAlpha = nullptr;
    decltype(&::vxFloodFillAlpha) vxFloodFillAlpha = nullptr;
    decltype(&::vxDrawLine8u) vxDrawLine8u = nullptr;
    decltype(&::vxShowImageAlpha) vxShowImageAlpha = nullptr;
    decltype(&::vxScaleAlpha) vxScaleAlpha = nullptr;
    decltype(&::vxRecoverForegroundCell) vxRecoverForegroundCell = nullptr;
    decltype(&::vxRecoverDuringComputeOnly) vxRecoverDuringComputeOnly = nullptr;
    decltype(&::vxHairSelect) vxHairSelect = nullptr;
    decltype(&::vxColorRangeSelect) vxColorRangeSelect = nullptr;
    decltype(&::vxShowKeepBlend) vxShowKeepBlend = nullptr;
    decltype(&::vxDesaturation) vxDesaturation = nullptr;

  private:
    void load(const QString& libraryName);
    decltype(&::vxLastErrorText) m_lastErrorText = nullptr;
};

// Progress callbacks handed to the engine; user is the VxProgressReceiver.
int progProc(int done, int total, void* user);
int progDlgProc(int done, int total, void* user);

extern VxImProc* gVxLib_p;
