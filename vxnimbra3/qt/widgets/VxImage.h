// The canvas: shows one view image at a zoom between the fit zoom and 400 %,
// pans it, and turns left-button gestures into requests in image
// coordinates (brush segments, fills, selections, colour picks). It never
// changes the trimap itself.
//
// Geometry: device = round(zoom * image) + orig, image = round((device -
// orig) / zoom), rounding halves up. After every zoom, pan or resize the
// image is centred on an axis where it is smaller than the widget and
// otherwise leaves no gap at either edge.
#pragma once

#include <QFrame>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>

#include "VxEditorTypes.h"

// Zoom factors closer than 0.001 are the same zoom.
bool isSameZoom(double a, double b);

// Draws the brush cursor: a cross of arm `cross` and a circle of `diameter`
// in `color`, each outlined in white, into a size x size transparent pixmap.
void createCursorPixmap(QPixmap* pixmap, int size, int cross, int diameter, QColor color);

class VxImage : public QFrame {
    Q_OBJECT
  public:
    VxImage(QImage* image, QWidget* parent);

    double getZoom() const { return m_zoom; }
    void setMZoom(double z) { m_zoom = z; }
    QPoint getProxyDispOrig() const { return m_orig; }
    void setProxyDispOrig(QPoint p) { m_orig = p; }
    MMODE getMouseMode() const { return m_mouseMode; }
    void setMouseMode(MMODE m) { m_mouseMode = m; }
    BRUSHMODE getBrushMode() const { return m_brushMode; }
    void setBrushMode(BRUSHMODE b) { m_brushMode = b; }
    int getTMValue() const { return m_tmValue; }
    void setTMValue(int v) { m_tmValue = v; }
    int getLineWidth() const { return m_lineWidth; }
    void setLineWidth(int w);
    int getAutoCompW() const { return m_autoComp; }
    void setAutoComp(int a) { m_autoComp = a; }
    bool getStickyMode() const { return m_stickyMode; }
    void setStickyMode(bool s) { m_stickyMode = s; }
    QRect getRoiIC() const { return m_roiIC; }
    void setRoiIC(QRect r) { m_roiIC = r; }
    void setId(int id) { m_id = id; }
    int getId() const { return m_id; }
    QImage* getImage() const { return m_image; }

    QPoint transformFromImageToDeviceCoordinates(const QPoint& p) const;
    QPointF transformFromImageToDeviceCoordinates(const QPointF& p) const;
    QRect transformFromImageToDeviceCoordinates(const QRect& r) const;
    QPoint transformFromDeviceToImageCoordinates(const QPoint& p) const;
    QPointF transformFromDeviceToImageCoordinates(const QPointF& p) const;
    QRect transformFromDeviceToImageCoordinates(const QRect& r) const;

    QSize getViewImageSize() const;
    QRect getViewImageRect() const;
    double getFitZoom() const;
    void setZoom(double z);
    void confineOrig();
    bool isSelectionOn() const;

    // The selection dragged over rect (device coordinates, either corner
    // first); a null rectangle clears it. Emits setRoi with the selection
    // in image coordinates, or QRect(0, 0, 0, 0) for none.
    void setSelection(QRect rect);
    void setMyCursor(MMODE mode, int);

  public slots:
    void updateView(QRect& rect);
    void updateOrigPositionWithOffset(QPoint& offset);

  signals:
    void drawAlphaLine(QPoint& p0, QPoint& p1, int width, int c, int m);
    void drawAlphaFlood(QPoint& pos, int m_tmValue);
    void setRoi(QRect& rect);
    void pickFgColorAt(QPoint& pos);
    void pickBgColorAt(QPoint& pos);
    void brushModeChanged(int bm, int tmVal);
    void viewRectChanged(QRect& rect, int id);

  protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

  private:
    // The image pixel shown under a device pixel (brush points, fills and
    // picks). The rounding transform above puts a pointer in the right half
    // of a magnified pixel onto the next one, so gestures would land a pixel
    // off at 200 % and more; this is the pixel actually drawn there.
    QPoint pixelUnder(const QPoint& device) const;
    void startStroke(const QPoint& pos, Qt::KeyboardModifiers mods);
    void changeBrushMode(BRUSHMODE bm);
    void emitViewRect();

    MMODE m_mouseMode = MM_BRUSH;
    BRUSHMODE m_brushMode = BM_DRAW;
    int m_lineWidth = 0;
    int m_tmValue = 0;
    int m_autoComp = 0;
    bool m_stickyMode = false;
    QPoint m_lastPos;
    QPoint m_lastImagePos;
    double m_zoom = 1.0;
    QPoint m_orig;
    QImage* m_image;
    QRect m_roiIC = QRect(0, 0, 0, 0);
    int m_id = 0;
};
