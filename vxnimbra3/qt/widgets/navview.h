// The navigator: a fixed-size thumbnail of the whole source image with a red
// rectangle for the part the canvas shows and a white one for the selection.
// Dragging with the left button anywhere on it pans the canvas.
#pragma once

#include <QFrame>
#include <QPoint>
#include <QRect>
#include <QSize>

class QImage;
class QLabel;
class QPixmap;

class NavView : public QFrame {
    Q_OBJECT
  public:
    // The thumbnail is made once from `image` (the source picture) and fits a
    // 172 x 140 box with the image's aspect ratio; a small image is enlarged.
    // Later changes to `image` never reach it.
    NavView(QImage* image, QWidget* parent);
    ~NavView() override;

    double scale() const { return m_scale; }
    QSize thumbnailSize() const;
    // The navigator's size, which a layout honours for a fixed-size widget.
    QSize sizeHint() const override { return QSize(174, 142); }
    QRect navRect() const { return m_navRect; }
    QRect roiRect() const { return m_roiRect; }

  signals:
    // A pan offset in image pixels, to be added to the canvas origin after
    // scaling by its zoom. Dragging to the right gives a negative x.
    void moveOrig(QPoint& p);

  public slots:
    // rect_ic: the visible image rectangle of a canvas. The id is not used:
    // the navigator follows whichever canvas is connected to it.
    void displayImageRect(QRect& rect_ic, int id);
    // rect_ic: the selection in image coordinates. An empty rectangle or one
    // covering the whole image (what a cleared selection arrives as) means no
    // selection.
    void setRoi(QRect& rect_ic);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    QPoint toThumbnail(const QPoint& p) const;
    QPoint toImage(const QPoint& p) const;
    QRect toThumbnail(const QRect& r) const;
    void draw();

    double m_scale;
    QSize m_imageSize;
    QRect m_navRect;
    QRect m_roiRect;
    QPoint m_lastPos;
    bool m_dragging = false;
    QLabel* m_label;
    QPixmap* m_thumbnail;
};
