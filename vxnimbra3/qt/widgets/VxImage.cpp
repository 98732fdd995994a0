/*
 * Shows a zoomed picture in a frame and turns mouse gestures into signals. Painting, hit-testing
 * and selection all share m_zoom and m_orig, the widget position of the picture's top-left corner.
 * Zooming, scrolling and resizing pass through confineOrig(), which keeps the picture centred or
 * covering the widget and announces the visible part. The mouse handlers convert positions to
 * image pixels and emit line, fill and colour-pick signals; no pixel of the picture is changed
 * here. The mouse and brush modes together choose the signal to emit and the cursor to show.
 */
#include "VxImage.h"

#include <QBitmap>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <cmath>

namespace {

// Halves round up: floor(v + 0.5), so -2.5 -> -2 and 2.5 -> 3.
int roundHalfUp(double v) {
    return int(std::floor(v + 0.5));
}

}  // namespace

bool isSameZoom(double a, double b) {
    if (b - 0.001 > a) return false;
    if (a > b + 0.001) return false;
    return true;
}

// Cross and circle share the centre k. For size 30, cross 10 and diameter 26, k is 16, the cross
// runs from 12 to 20 and the circle from 3 to 29. A diameter of 0 draws the cross alone.
void createCursorPixmap(QPixmap* pixmap, int size, int cross, int diameter, QColor color) {
    const int k = (size >> 1) + 1;
    const int a = k - (cross >> 1) + 1;
    const int e = size - a + 2;
    const int o = k - (diameter >> 1);
    // A new pixmap's content is undefined, so it has to be cleared first.
    pixmap->fill(Qt::transparent);
    QPainter p(pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    auto shapes = [&](const QPen& pen) {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawLine(a, k, e, k);
        p.drawLine(k, a, k, e);
        if (diameter > 0) p.drawEllipse(o, o, diameter, diameter);
    };
    // The wide white pass goes first and the thin coloured one on top, leaving a white edge that
    // keeps the cursor visible over dark or similar colours.
    shapes(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
    shapes(QPen(color, 1, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin));
}

// Keeps the pointer, not a copy, so the image must outlive its use here. It may be null: the size,
// fit and paint code test for that.
VxImage::VxImage(QImage* image, QWidget* parent) : QFrame(parent), m_image(image) {
    setBackgroundRole(QPalette::Dark);
    setAutoFillBackground(true);
}

// ---------------------------------------------------------------- geometry

QPoint VxImage::transformFromImageToDeviceCoordinates(const QPoint& p) const {
    // Only the scaled part is rounded, then the whole-pixel origin is added: at zoom 0.25 with
    // origin 5, x = 10 gives 2.5, rounded to 3, and so 8.
    return QPoint(roundHalfUp(m_zoom * p.x()), roundHalfUp(m_zoom * p.y())) + m_orig;
}

QPointF VxImage::transformFromImageToDeviceCoordinates(const QPointF& p) const {
    return QPointF(m_zoom * p.x(), m_zoom * p.y()) + QPointF(m_orig);
}

QRect VxImage::transformFromImageToDeviceCoordinates(const QRect& r) const {
    // QRect corners are inclusive, so above 100 % the right edge is the first device pixel of the
    // last image pixel: at zoom 2, columns 0 to 9 map to 0 to 18, though column 9 also covers 19.
    return QRect(transformFromImageToDeviceCoordinates(r.topLeft()),
                 transformFromImageToDeviceCoordinates(r.bottomRight()));
}

QPoint VxImage::transformFromDeviceToImageCoordinates(const QPoint& d) const {
    // Rounds to the nearest pixel corner, which suits rectangle edges. To find the pixel under the
    // pointer use pixelUnder(): at zoom 4, device 3 gives 1 here but 0 there.
    return QPoint(roundHalfUp((d.x() - m_orig.x()) / m_zoom),
                  roundHalfUp((d.y() - m_orig.y()) / m_zoom));
}

QPointF VxImage::transformFromDeviceToImageCoordinates(const QPointF& d) const {
    return QPointF((d.x() - m_orig.x()) / m_zoom, (d.y() - m_orig.y()) / m_zoom);
}

QRect VxImage::transformFromDeviceToImageCoordinates(const QRect& r) const {
    return QRect(transformFromDeviceToImageCoordinates(r.topLeft()),
                 transformFromDeviceToImageCoordinates(r.bottomRight()));
}

QSize VxImage::getViewImageSize() const {
    if (!m_image) return QSize();
    return QSize(roundHalfUp(m_image->width() * m_zoom), roundHalfUp(m_image->height() * m_zoom));
}

// Finds the part of the picture inside the widget, in image pixels. With zoom 1, origin -200, a
// widget 800 wide and a picture 2000 wide, it covers columns 200 to 999.
QRect VxImage::getViewImageRect() const {
    const QSize S = getViewImageSize();
    const int x0 = std::max(m_orig.x(), 0);
    int w = width() - x0;
    if (S.width() < w) w = S.width();
    const int y0 = std::max(m_orig.y(), 0);
    int h = height() - y0;
    if (S.height() < h) h = S.height();
    return QRect(transformFromDeviceToImageCoordinates(QPoint(x0, y0)),
                 transformFromDeviceToImageCoordinates(QPoint(x0 + w - 1, y0 + h - 1)));
}

void VxImage::emitViewRect() {
    QRect r = getViewImageRect();
    emit viewRectChanged(r, m_id);
}

// Treats each axis by itself. In a widget 800 wide, a zoomed picture of 600 is centred at x = 100,
// while one of 2000 may have its origin anywhere from -1200 to 0, so no background shows beside
// it.
void VxImage::confineOrig() {
    const QSize S = getViewImageSize();
    const int W = width(), H = height();
    if (S.width() < W) {
        m_orig.setX((W - S.width()) / 2);
    } else {
        if (m_orig.x() + S.width() < W) m_orig.setX(W - S.width());
        if (m_orig.x() > 0) m_orig.setX(0);
    }
    if (S.height() < H) {
        m_orig.setY((H - S.height()) / 2);
    } else {
        if (m_orig.y() + S.height() < H) m_orig.setY(H - S.height());
        if (m_orig.y() > 0) m_orig.setY(0);
    }
    emitViewRect();
}

double VxImage::getFitZoom() const {
    if (!m_image || m_image->width() <= 0 || m_image->height() <= 0) return 1.0;
    double k = std::min(double(height()) / m_image->height(), double(width()) / m_image->width());
    if (k > 1) k = 1;
    // A widget without area yet (k = 0) fits at the smallest whole step.
    if (k <= 0) k = 1.0 / 64;
    // Fit zooms are whole fractions 1/n. A 3000 x 2000 picture in an 800 x 600 widget gives k =
    // 0.267, 1/k = 3.75, n = 4 and so zoom 0.25. Adding 0.9 rather than 1 keeps a ratio just above
    // a whole number from dropping a full step.
    const int n = int(1.0 / k + 0.9);
    return 1.0 / n;
}

void VxImage::setZoom(double z) {
    if (isSameZoom(m_zoom, z)) return;
    const double fit = getFitZoom();
    // The zoom never goes below the fit or above 4. The fit is at most 1, so the two limits cannot
    // conflict.
    if (fit >= z) z = fit;
    if (z > 4.0) z = 4.0;
    const double old = m_zoom;
    const QRect r = getViewImageRect();
    const QPoint m(roundHalfUp((r.left() + r.right()) / 2.0),
                   roundHalfUp((r.top() + r.bottom()) / 2.0));
    const QPoint md = transformFromImageToDeviceCoordinates(m);
    const QPoint d = m_orig - md;
    // Scales the distance from the visible centre to the origin, so the image point at the centre
    // stays put. Going from zoom 1 to 2 with origin -100 and centre 300, the distance -400 becomes
    // -800 and the origin -500; image point 400 still lands on 300.
    m_orig = md + QPoint(roundHalfUp(z / old * d.x()), roundHalfUp(z / old * d.y()));
    m_zoom = z;
    // May move the centre after all when the picture would otherwise leave a gap at an edge.
    confineOrig();
    update();
    emitViewRect();
    // The brush circle is drawn at its zoomed size, so these modes need a new cursor.
    if (m_mouseMode == MM_BRUSH || m_mouseMode == MM_HAIRBRUSH || m_mouseMode == MM_FGBRUSH ||
        m_mouseMode == MM_BGBRUSH)
        setMyCursor(m_mouseMode, m_tmValue);
}

// A selection counts only from 4 image pixels in both directions, so a click or a tiny drag
// selects nothing.
bool VxImage::isSelectionOn() const {
    return m_roiIC.width() > 3 && m_roiIC.height() > 3;
}

void VxImage::resizeEvent(QResizeEvent* e) {
    // A larger widget can raise the zoom to the new fit, but a smaller one never lowers it.
    // setZoom() may return early for nearly equal values, so confineOrig() is called separately
    // below.
    if (getFitZoom() > m_zoom) setZoom(getFitZoom());
    confineOrig();
    update();
    QFrame::resizeEvent(e);
}

void VxImage::updateView(QRect& rect) {
    // Whole zoomed pixels: above 100 % the last image pixel covers device
    // pixels up to the one before the next image pixel's first.
    const QPoint tl = transformFromImageToDeviceCoordinates(rect.topLeft());
    const QPoint br = transformFromImageToDeviceCoordinates(rect.bottomRight());
    const QPoint next = transformFromImageToDeviceCoordinates(rect.bottomRight() + QPoint(1, 1));
    // At zoom 4 with origin 0, image column 2 starts at 8 and the next at 12, so 8 to 11 is
    // repainted. Below 100 % both can round to the same place, and max() keeps the rectangle from
    // shrinking.
    update(QRect(tl, QPoint(std::max(br.x(), next.x() - 1), std::max(br.y(), next.y() - 1))));
}

void VxImage::updateOrigPositionWithOffset(QPoint& offset) {
    // The offset is in image pixels, hence the scaling by the zoom.
    m_orig += QPoint(roundHalfUp(m_zoom * offset.x()), roundHalfUp(m_zoom * offset.y()));
    confineOrig();
    update();
}

void VxImage::paintEvent(QPaintEvent* e) {
    QFrame::paintEvent(e);
    if (!m_image) return;
    QPainter p(this);
    const QRectF target(e->rect());
    QRectF source(transformFromDeviceToImageCoordinates(target.topLeft()),
                  transformFromDeviceToImageCoordinates(
                      QPointF(target.x() + target.width(), target.y() + target.height())));
    // Clip the source to the image and shrink the target in proportion, so
    // the rest shows the background.
    const QRectF clipped = source & QRectF(m_image->rect());
    // Empty when the area to repaint lies wholly in the background beside the picture.
    if (!clipped.isEmpty()) {
        const QRectF t(transformFromImageToDeviceCoordinates(clipped.topLeft()),
                       transformFromImageToDeviceCoordinates(clipped.bottomRight()));
        p.drawImage(t, *m_image, clipped);
    }
    // A selection of the whole picture gets no frame.
    if (isSelectionOn() && m_roiIC != m_image->rect()) {
        const QRect d = transformFromImageToDeviceCoordinates(m_roiIC);
        p.setBrush(Qt::NoBrush);
        // The black line goes under the white dashes and shows in their gaps, so the frame can be
        // seen on light and dark pictures.
        p.setPen(QPen(Qt::black, 1, Qt::SolidLine));
        p.drawRect(d);
        QPen dash(Qt::white, 1, Qt::CustomDashLine);
        dash.setDashPattern({6, 5});
        p.setPen(dash);
        p.drawRect(d);
    }
}

// ---------------------------------------------------------------- cursors

void VxImage::setLineWidth(int w) {
    m_lineWidth = w;
    if (m_mouseMode == MM_BRUSH || m_mouseMode == MM_HAIRBRUSH || m_mouseMode == MM_FGBRUSH ||
        m_mouseMode == MM_BGBRUSH)
        setMyCursor(m_mouseMode, m_tmValue);
}

void VxImage::setMyCursor(MMODE mode, int) {
    // MM_NONE sets nothing after this, so the widget then shows its parent's cursor.
    unsetCursor();
    auto brushCursor = [this](QColor colour) {
        // The circle matches the stroke, with m_lineWidth as a radius around the centre pixel:
        // width 10 at zoom 1.5 gives a diameter of 31 and a pixmap of 35. Up to 9 device pixels
        // only the cross is drawn.
        int d = int(m_zoom * (2 * m_lineWidth + 1));
        int size = d + 4;
        if (d <= 9) {
            size = 10;
            d = 0;
        }
        QPixmap pm(size, size);
        createCursorPixmap(&pm, size, 10, d, colour);
        // createCursorPixmap centres the cross and the circle on
        // size / 2 + 1; the hot spot goes there too, so the pointer is where
        // the circle's centre is drawn.
        const int k = (size >> 1) + 1;
        setCursor(QCursor(pm, k, k));
    };
    auto imageCursor = [this](const char* path, int hx, int hy) {
        setCursor(QCursor(QPixmap(QString::fromLatin1(path)), hx, hy));
    };
    // While a colour is still to be picked the picker replaces the brush, with its hot spot at (2,
    // 19) of the picture.
    auto pickerOr = [&](QColor colour) {
        if (m_brushMode == BM_PICKFG)
            imageCursor(":/resources/fgcolor_picker.png", 2, 19);
        else if (m_brushMode == BM_PICKBG)
            imageCursor(":/resources/bgcolor_picker.png", 2, 19);
        else
            brushCursor(colour);
    };
    switch (mode) {
        case MM_NONE:
            break;
        case MM_BRUSH:
            brushCursor(m_tmValue == 1   ? QColor(Qt::green)
                        : m_tmValue == 0 ? QColor(Qt::red)
                                         : QColor(Qt::blue));
            break;
        case MM_FILL:
            imageCursor(m_tmValue == 1   ? ":/resources/fillcursor_green.png"
                        : m_tmValue == 0 ? ":/resources/fillcursor_red.png"
                                         : ":/resources/fillcursor_blue.png",
                        9, 19);
            break;
        case MM_SELECT:
            setCursor(Qt::CrossCursor);
            break;
        case MM_PAN:
            setCursor(Qt::OpenHandCursor);
            break;
        case MM_PICK:
            setCursor(Qt::PointingHandCursor);
            break;
        case MM_HAIRBRUSH:
            pickerOr(Qt::black);
            break;
        case MM_FGBRUSH:
            pickerOr(Qt::green);
            break;
        case MM_BGBRUSH:
            pickerOr(Qt::red);
            break;
    }
}

// ---------------------------------------------------------------- gestures

void VxImage::setSelection(QRect rect) {
    // Taken before m_roiIC changes, so that the old frame's area can be repainted.
    const QRect old = transformFromImageToDeviceCoordinates(m_roiIC);
    // A null rectangle clears the selection. It must not go through the
    // transform like a dragged one: its corners (0, 0) and (-1, -1) map,
    // below 1/4 zoom and scrolled, to a reversed rectangle of several image
    // pixels that would pass the size rule and leave an invisible selection.
    if (rect.isNull()) {
        m_roiIC = QRect(0, 0, 0, 0);
        emit setRoi(m_roiIC);
        update(old.adjusted(-8, -8, 8, 8));
        return;
    }
    // The incoming rectangle is in device coordinates. The margin of 8 covers the frame's pen and
    // rounding at its edges.
    const QRect dirty = old.united(rect).adjusted(-8, -8, 8, 8);
    // A drag up or to the left gives a reversed rectangle, so it is normalized first and then
    // clipped to the picture.
    m_roiIC = transformFromDeviceToImageCoordinates(rect.normalized()) &
              (m_image ? m_image->rect() : QRect());
    if (!isSelectionOn()) m_roiIC = QRect(0, 0, 0, 0);
    // Sent for a rejected small drag as well, as an empty rectangle, so listeners drop the
    // previous selection.
    emit setRoi(m_roiIC);
    update(dirty);
}

QPoint VxImage::pixelUnder(const QPoint& d) const {
    // Takes the centre of the device pixel and floors it: at zoom 4 with origin 0, device 3 is
    // pixel 0 and device -1 is pixel -1. Plain truncation would place -1 in pixel 0.
    return QPoint(int(std::floor((d.x() + 0.5 - m_orig.x()) / m_zoom)),
                  int(std::floor((d.y() + 0.5 - m_orig.y()) / m_zoom)));
}

void VxImage::startStroke(const QPoint& pos, Qt::KeyboardModifiers mods) {
    QPoint p = pixelUnder(pos);
    // Shift draws a straight line from the last stroke's end to the pointer. Otherwise both ends
    // are the same point, which gives a single dab.
    if (mods & Qt::ShiftModifier) {
        QPoint from = m_lastImagePos;
        emit drawAlphaLine(from, p, m_lineWidth, m_tmValue, m_mouseMode);
    } else {
        QPoint same = p;
        emit drawAlphaLine(p, same, m_lineWidth, m_tmValue, m_mouseMode);
    }
    m_lastImagePos = p;
}

void VxImage::changeBrushMode(BRUSHMODE bm) {
    setBrushMode(bm);
    emit brushModeChanged(bm, m_tmValue);
}

void VxImage::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const QPoint pos = e->position().toPoint();
    QPoint p = pixelUnder(pos);
    switch (m_mouseMode) {
        case MM_BRUSH:
            startStroke(pos, e->modifiers());
            break;
        case MM_FILL:
            // A fill needs a start pixel inside the picture. Brush strokes have no such test, so
            // their points may lie outside it.
            if (m_image && m_image->rect().contains(p)) emit drawAlphaFlood(p, m_tmValue);
            break;
        case MM_SELECT:
            // Pressing clears the old selection; the press point stored below in m_lastPos becomes
            // the fixed corner of the new one.
            setSelection(QRect(0, 0, 0, 0));
            break;
        case MM_HAIRBRUSH:
        case MM_FGBRUSH:
        case MM_BGBRUSH:
            if (m_brushMode == BM_PICKFG)
                emit pickFgColorAt(p);
            else if (m_brushMode == BM_PICKBG)
                emit pickBgColorAt(p);
            else
                startStroke(pos, e->modifiers());
            break;
        default:
            break;
    }
    m_lastPos = pos;
}

void VxImage::mouseMoveEvent(QMouseEvent* e) {
    // Move events carry no single button, so the held buttons are tested instead.
    if (!(e->buttons() & Qt::LeftButton)) return;
    const QPoint pos = e->position().toPoint();
    switch (m_mouseMode) {
        case MM_PAN: {
            const QPoint delta = pos - m_lastPos;
            QPoint offset(roundHalfUp(delta.x() / m_zoom), roundHalfUp(delta.y() / m_zoom));
            updateOrigPositionWithOffset(offset);
            m_lastPos = pos;
            break;
        }
        case MM_SELECT:
            // m_lastPos is left alone here, so the rectangle keeps growing from the press point.
            setSelection(QRect(m_lastPos, pos));
            break;
        case MM_BRUSH:
        case MM_HAIRBRUSH:
        case MM_FGBRUSH:
        case MM_BGBRUSH: {
            QPoint p0 = pixelUnder(m_lastPos);
            QPoint p1 = pixelUnder(pos);
            // While a colour is being picked a drag draws nothing, but the positions below still
            // advance.
            if (m_brushMode == BM_DRAW)
                emit drawAlphaLine(p0, p1, m_lineWidth, m_tmValue, m_mouseMode);
            m_lastPos = pos;
            // Lets a later Shift stroke start where this one ended.
            m_lastImagePos = p1;
            break;
        }
        default:
            break;
    }
}

void VxImage::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const QPoint pos = e->position().toPoint();
    QPoint p = pixelUnder(pos);
    // A negative width in drawAlphaLine marks the end of a stroke: -2 when m_autoComp is set,
    // otherwise -1. Receivers must test for it before using the value as a width.
    const int marker = m_autoComp ? -2 : -1;
    auto endStroke = [&] {
        QPoint same = p;
        emit drawAlphaLine(p, same, marker, m_tmValue, m_mouseMode);
    };
    switch (m_mouseMode) {
        case MM_BRUSH:
            endStroke();
            break;
        case MM_HAIRBRUSH:
            // The colour was sent on the press; the release moves to the next step. The hair brush
            // goes from foreground pick to background pick to drawing, and returns to the first
            // after a stroke unless m_stickyMode holds it in drawing.
            if (m_brushMode == BM_PICKFG) {
                changeBrushMode(BM_PICKBG);
            } else if (m_brushMode == BM_PICKBG) {
                changeBrushMode(BM_DRAW);
            } else {
                endStroke();
                if (!m_stickyMode) changeBrushMode(BM_PICKFG);
            }
            break;
        case MM_FGBRUSH:
        case MM_BGBRUSH:
            if (m_brushMode == BM_PICKFG || m_brushMode == BM_PICKBG) {
                changeBrushMode(BM_DRAW);
            } else {
                endStroke();
                // These brushes need one colour each, so after a stroke they go back to picking
                // just their own.
                if (!m_stickyMode)
                    changeBrushMode(m_mouseMode == MM_FGBRUSH ? BM_PICKFG : BM_PICKBG);
            }
            break;
        default:
            break;
    }
    m_lastPos = pos;
}
