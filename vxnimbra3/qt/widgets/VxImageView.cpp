/*
 * Builds a preview pane whose layout gives one canvas all the space, and lets the pane take on
 * another canvas's zoom, origin, tool settings and selection while still showing its own image.
 */
#include "VxImageView.h"

#include <QVBoxLayout>

#include "VxImage.h"

ImageView::ImageView(QImage* image, QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("ImageView"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(300, 240);
    m_layout = new QVBoxLayout(this);
    m_layout->setObjectName(QStringLiteral("verticalLayout"));
    m_layout->setSpacing(1);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // The pane is the Qt parent of the canvas, so it deletes the canvas with itself.
    m_canvas = new VxImage(image, this);
    m_canvas->setObjectName(QStringLiteral("previewImage_p"));
    m_canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_layout->addWidget(m_canvas);
}

void ImageView::copyFromImage(VxImage* src, int id) {
    // This setter and the next only store their values, so the origin is not confined to this
    // pane's size here.
    m_canvas->setMZoom(src->getZoom());
    m_canvas->setProxyDispOrig(src->getProxyDispOrig());
    m_canvas->setMouseMode(src->getMouseMode());
    m_canvas->setBrushMode(src->getBrushMode());
    m_canvas->setTMValue(src->getTMValue());
    m_canvas->setLineWidth(src->getLineWidth());
    m_canvas->setMyCursor(src->getMouseMode(), src->getTMValue());
    m_canvas->setRoiIC(src->getRoiIC());
    m_canvas->setAutoComp(src->getAutoCompW());
    m_canvas->setStickyMode(src->getStickyMode());
    m_canvas->setId(id);
}
