#include "navview.h"

#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

namespace {
constexpr int kBoxWidth = 172;
constexpr int kBoxHeight = 140;
}  // namespace

NavView::NavView(QImage* image, QWidget* parent) : QFrame(parent) {
    m_imageSize = image->size();
    const double sx = double(kBoxWidth) / m_imageSize.width();
    const double sy = double(kBoxHeight) / m_imageSize.height();
    int width, height;
    if (sx > sy) {
        m_scale = sy;
        width = int(sy * m_imageSize.width() + 1);
        height = kBoxHeight;
    } else {
        m_scale = sx;
        width = kBoxWidth;
        height = int(sx * m_imageSize.height() + 1);
    }

    m_thumbnail = new QPixmap(width, height);
    // Cleared first so that a source with partial alpha never shows
    // uninitialised pixmap memory through.
    m_thumbnail->fill(Qt::transparent);
    {
        QPainter painter(m_thumbnail);
        painter.drawImage(QRect(0, 0, width, height), *image);
    }

    if (objectName().isEmpty()) setObjectName("NavView");
    resize(174, 142);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMinimumSize(kBoxWidth, kBoxHeight);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);

    m_label = new QLabel(this);
    m_label->setObjectName("navViewLabel");
    // One pixel in, so the sunken frame shows evenly on all four sides of the
    // 174 x 142 widget instead of only right and bottom.
    m_label->setGeometry(1, 1, kBoxWidth, kBoxHeight);
    m_label->setMinimumSize(138, 130);
    m_label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);

    m_navRect = QRect(0, 0, width, height);
    draw();
}

NavView::~NavView() {
    delete m_thumbnail;
}

QSize NavView::thumbnailSize() const {
    return m_thumbnail->size();
}

// Both transforms truncate each component toward zero.
QPoint NavView::toThumbnail(const QPoint& p) const {
    return QPoint(int(m_scale * p.x()), int(m_scale * p.y()));
}

QPoint NavView::toImage(const QPoint& p) const {
    return QPoint(int(p.x() / m_scale), int(p.y() / m_scale));
}

QRect NavView::toThumbnail(const QRect& r) const {
    return QRect(toThumbnail(r.topLeft()), toThumbnail(r.bottomRight()));
}

void NavView::displayImageRect(QRect& rect_ic, int /*id*/) {
    m_navRect = toThumbnail(rect_ic);
    draw();
}

void NavView::setRoi(QRect& rect_ic) {
    const QRect whole(QPoint(0, 0), m_imageSize);
    if (rect_ic.isEmpty() || rect_ic.contains(whole))
        m_roiRect = QRect();
    else
        m_roiRect = toThumbnail(rect_ic);
    draw();
}

void NavView::draw() {
    QPixmap composed = *m_thumbnail;
    {
        QPainter painter(&composed);
        painter.setBrush(Qt::NoBrush);
        if (!m_roiRect.isEmpty()) {
            painter.setPen(QPen(Qt::white, 1, Qt::SolidLine));
            painter.drawRect(m_roiRect);
        }
        painter.setPen(QPen(Qt::red, 2));
        painter.drawRect(QRect(m_navRect.left() + 1, m_navRect.top() + 1, m_navRect.width() - 2,
                               m_navRect.height() - 2));
    }
    m_label->clear();
    m_label->setBackgroundRole(QPalette::Dark);
    m_label->setAutoFillBackground(true);
    m_label->setPixmap(composed);
}

void NavView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QFrame::mousePressEvent(event);
        return;
    }
    // Anywhere on the navigator: panning follows the pointer's movement from
    // here, it never jumps to where the press landed.
    m_lastPos = event->position().toPoint();
    m_dragging = true;
}

void NavView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton) || !m_dragging) {
        QFrame::mouseMoveEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    // Each step is converted on its own, so on an enlarged thumbnail a
    // one-pixel step can round to no movement at all.
    QPoint offset = toImage(m_lastPos - pos);
    emit moveOrig(offset);
    m_lastPos = pos;
}

void NavView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QFrame::mouseReleaseEvent(event);
        return;
    }
    m_dragging = false;
}
