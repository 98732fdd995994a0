// The model of one editing job: the source image and the trimap-and-mask
// buffer (both wrapped, never copied: every edit lands in the caller's
// memory), the foreground copy that colour recovery rewrites, the previous
// alpha handed to the engine, the undo history, the region of interest, and
// the parameters of the view composition. The buffer's encoding is in
// VxEditorTypes.h.
#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRect>

#include "VxEditorTypes.h"

class VxProgressReceiver;
class VxTrimapHist;

class VxImageData : public QObject {
    Q_OBJECT
  public:
    // window receives the progress of the computations (the main window).
    explicit VxImageData(VxProgressReceiver* window);
    ~VxImageData() override;

    // Wraps the caller's buffers, converts the mask to the trimap encoding in
    // place, allocates the copies and the history (std::bad_alloc when the
    // memory is not there), stores the first snapshot and composes the view.
    int setup(int width, int height, unsigned char* argb, int argbBytesPerLine, unsigned char* mask,
              int maskBytesPerLine, QImage* viewImage);
    // What setup() allocates for a width x height picture (the foreground and
    // previous-alpha copies and the history); the caller's buffers and the
    // view image are not counted.
    static quint64 bytesNeeded(int width, int height);
    void deallocImage();

    QImage* getImagePtr() const { return m_imagePtr; }
    QImage* getAlphaPtr() const { return m_alphaPtr; }
    QImage* getFgImagePtr() const { return m_fgImagePtr; }
    QImage* getOldAlphaPtr() const { return m_oldAlphaPtr; }
    QRect getImageRect() const;
    QSize getImageSize() const;
    int getUpperT() const { return m_upperT; }
    int getLowerT() const { return m_lowerT; }
    QRect getRoi() const { return m_roi; }
    int getViewMode() const { return m_viewMode; }
    VxTrimapHist* getHistory() const { return m_history; }

    // View composition over rect (normalised, clipped to the image).
    int makeViewImage(QRect& rect);
    void setViewImage(QImage* view, int mode);
    void setTrimapThreshold(int upper, int lower);
    void setBgColor(QColor& color);
    void setColorRange(int range) { m_colorRange = range; }
    void setHQRcvFg(bool on);
    void setFgBlendRatio(int ratio);
    void setSatLevel(int level);

    // Takes over a trimap/mask file saved for this picture: an 8-bit grey
    // (or indexed) image of the picture's size whose bytes become the
    // buffer. The marker at (0, 0) goes to isTrimap (when given), and that
    // pixel gets its class back where the marker changed it (a KEEP or CUT
    // corner). Anything else changes nothing and returns false. The load is
    // a new history snapshot, and the whole view is recomposed.
    bool loadAlpha(const QString& fileName, bool* isTrimap = nullptr);

    // Where OK puts the foreground colours. HandToHost (partner mode): all
    // of them into the source image, for the host plug-in to merge into its
    // layer by the finished mask. MergeIntoImage (file mode, where nobody
    // merges after the editor): merged into the source image by the same
    // rule (vxMergeRecoveredColours), so colours change only where the mask
    // is soft.
    enum ColourHandOff { HandToHost, MergeIntoImage };
    void setColourHandOff(ColourHandOff h) { m_colourHandOff = h; }

    // What OK does to the pixels: burns the thresholds into the mask,
    // desaturates the foreground colours by desaturation percent when above
    // 0, hands them to the source image as set above and converts the mask
    // back to the outside convention. Returns the engine's thresholding
    // result (1 done).
    int finishMask(double desaturation);

  public slots:
    void setRoi(QRect& rect);
    void drawAlphaLine(QPoint& p0, QPoint& p1, int widht, int trValue, int mmd);
    void drawAlphaFlood(QPoint& p, int trValue);
    void setAlpha(int trValue);
    void historyRequest(int cmd);
    int compute(int cmd);
    void modeChange(QRect& rect, int mode);
    void requestUpdate(QRect& rect);
    void setFgColorPicked(QRgb& argb);
    void setBgColorPicked(QRgb& argb);
    void setAnchorColorPicked(QRgb& argb);

  signals:
    void updateView(QRect& rect);
    void historyStatusChange(int histStatus);
    void computeStarted(int cmd);
    void computeCompleted(int cmd);
    void computeFailed(int cmd);
    void computeCancelled(int cmd);
    void modeChanged(QRect& rect);

  private:
    QRect workRegion() const;
    void resetStroke();
    // Tells the user why a compute (cmd 0, 2, 3) or a recovery (cmd 1)
    // failed with an adapter code; raises a text failure for the codes that
    // end the run.
    void reportComputeFailure(int cmd, int code);

  public:
    // Fields in the order of the model's description; public for the window
    // and the tests, which inspect the model's state directly.
    QImage* m_imagePtr = nullptr;
    QImage* m_alphaPtr = nullptr;
    QImage* m_fgImagePtr = nullptr;
    QImage* m_oldAlphaPtr = nullptr;
    QRect m_roi;
    bool m_roiActive = false;
    int m_viewMode = 1;
    unsigned char m_bgColor[3] = {100, 100, 100};
    QImage* m_viewImage = nullptr;
    VxTrimapHist* m_history = nullptr;
    VxProgressReceiver* m_window = nullptr;
    unsigned char m_fgColor[3] = {0, 0, 0};
    unsigned char m_bgPickedColor[3] = {0, 0, 0};
    unsigned char m_anchorColor[3] = {0, 0, 0};
    int m_fgBlendRatio = 0;
    int m_colorRange = 10;
    bool m_colorBrushFg = false;
    int m_satLevel = 0;
    bool m_fgRecovered = false;
    int m_lowerT = 0;
    int m_upperT = 255;
    QRect m_strokeRect;
    QPoint m_strokeMin;
    QPoint m_strokeMax;
    int m_trValue = 0;
    bool m_hqRcvFg = false;
    ColourHandOff m_colourHandOff = HandToHost;
};
