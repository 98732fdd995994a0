// A pane of the preview area: one canvas with its own view image, filling
// the pane.
#pragma once

#include <QWidget>

class QImage;
class QVBoxLayout;
class VxImage;

class ImageView : public QWidget {
    Q_OBJECT
  public:
    ImageView(QImage* image, QWidget* parent);

    VxImage* getImageViewPtr() const { return m_canvas; }
    // Takes over src's geometry and tool state verbatim, then the view id.
    void copyFromImage(VxImage* src, int id);

  private:
    QVBoxLayout* m_layout;
    VxImage* m_canvas;
};
