// vxiconsgen: draws the editor's icons, cursors, application icon and word
// mark with QPainter and writes them as PNG files.
//   vxiconsgen [OUTDIR] [--sheet SHEET.png]
// OUTDIR defaults to vxnimbra3/qt/resources/images (run from the repository
// root). The PNGs are committed; the build never runs this program. --sheet
// also writes a contact sheet (every image at 1x and 4x on a light and a dark
// background) for checking the drawings by eye.
//
// Every image is drawn in its own logical pixel grid (e.g. 24 x 24). Images
// marked `hiDpi` are also drawn at twice the size as NAME@2x.png, which QIcon
// and QPixmap pick up by themselves on high-density screens. Cursors have no
// @2x twin: their hot spots are fixed in 1x pixels.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QTransform>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// The three trimap classes' colours, shared by every tool of a class.
struct Tone {
    QColor fill;
    QColor dark;
};
const Tone kKeep{QColor(0x2e, 0xaa, 0x4c), QColor(0x17, 0x62, 0x2a)};
const Tone kCut{QColor(0xdc, 0x3a, 0x30), QColor(0x86, 0x1c, 0x16)};
const Tone kCompute{QColor(0x2f, 0x6e, 0xde), QColor(0x18, 0x3c, 0x8c)};

const QColor kInk(0x2b, 0x2f, 0x36);        // outlines and neutral strokes
const QColor kSteel(0xb9, 0xc0, 0xc9);      // metal parts
const QColor kSteelDark(0x6c, 0x74, 0x7e);  // metal shading
const QColor kWood(0xa8, 0x6e, 0x3a);       // brush handles
const QColor kWoodDark(0x5e, 0x3a, 0x1a);
const QColor kNavy(0x1d, 0x2b, 0x4f);  // the maker's colour

struct Picture {
    QString name;
    QSize size;  // logical (1x) size
    bool hiDpi;
    std::function<void(QPainter&)> draw;
};

QPen pen(const QColor& c, qreal w) {
    QPen p(c, w);
    p.setCapStyle(Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
    return p;
}

// Fills `path` and strokes its outline, the basic look of every solid part.
void solid(QPainter& p, const QPainterPath& path, const QBrush& fill, const QColor& line,
           qreal width = 1.0) {
    p.setPen(pen(line, width));
    p.setBrush(fill);
    p.drawPath(path);
}

// A white halo around `path` so a cursor stays visible on dark pictures.
void halo(QPainter& p, const QPainterPath& path, qreal width) {
    p.setPen(pen(Qt::white, width));
    p.setBrush(Qt::white);
    p.drawPath(path);
}

// ---------------------------------------------------------------------------
// Paint brush, lying diagonally: handle to the upper right, bristles to the
// lower left. `tip` is where the bristles end; the brush is `len` long.
struct BrushParts {
    QPainterPath handle, ferrule, bristles;
};

BrushParts brushParts(QPointF tip, qreal len, qreal scaleWidth = 1.0) {
    // Drawn along the +x axis from the tip, then rotated to -45 degrees.
    QTransform t;
    t.translate(tip.x(), tip.y());
    t.rotate(-45);
    const qreal w = scaleWidth;
    BrushParts b;
    QPainterPath bristles;
    bristles.moveTo(0, 0);
    bristles.cubicTo(1.5 * w, -2.6 * w, 4.0 * w, -2.9 * w, 7.0 * w, -2.6 * w);
    bristles.lineTo(7.0 * w, 2.6 * w);
    bristles.cubicTo(4.0 * w, 2.9 * w, 1.5 * w, 2.6 * w, 0, 0);
    b.bristles = t.map(bristles);
    QPainterPath ferrule;
    ferrule.addRoundedRect(QRectF(7.0 * w, -2.8 * w, 3.6 * w, 5.6 * w), 0.6, 0.6);
    b.ferrule = t.map(ferrule);
    QPainterPath handle;
    handle.moveTo(10.6 * w, -1.9 * w);
    handle.lineTo(len - 1.6, -1.3 * w);
    handle.quadTo(len, -1.3 * w, len, 0);
    handle.quadTo(len, 1.3 * w, len - 1.6, 1.3 * w);
    handle.lineTo(10.6 * w, 1.9 * w);
    handle.closeSubpath();
    b.handle = t.map(handle);
    return b;
}

void drawBrush(QPainter& p, QPointF tip, qreal len, const QBrush& bristleFill,
               const QColor& bristleLine) {
    const BrushParts b = brushParts(tip, len);
    solid(p, b.handle, kWood, kWoodDark, 0.9);
    QLinearGradient metal(b.ferrule.boundingRect().topLeft(),
                          b.ferrule.boundingRect().bottomRight());
    metal.setColorAt(0, QColor(0xe4, 0xe8, 0xec));
    metal.setColorAt(1, kSteel);
    solid(p, b.ferrule, metal, kSteelDark, 0.9);
    solid(p, b.bristles, bristleFill, bristleLine, 0.9);
}

// A short painted stroke in the brush's colour under its tip.
void drawStrokeMark(QPainter& p, const Tone& tone, QPointF from, QPointF to) {
    QPainterPath s;
    s.moveTo(from);
    s.cubicTo(from + QPointF(3, 2.5), to + QPointF(-3, 1.5), to);
    p.setBrush(Qt::NoBrush);
    p.setPen(pen(tone.dark, 3.6));
    p.drawPath(s);
    p.setPen(pen(tone.fill, 2.2));
    p.drawPath(s);
}

// Trimap brush: a brush with coloured bristles that has just painted a stroke.
void trimapBrush(QPainter& p, const Tone& tone) {
    drawStrokeMark(p, tone, QPointF(2.5, 21.0), QPointF(12.0, 20.5));
    drawBrush(p, QPointF(3.5, 17.0), 20.5, tone.fill, tone.dark);
}

// A colour swatch: a small square of the colour with a dark frame.
void swatch(QPainter& p, const QRectF& r, const QColor& c) {
    QPainterPath s;
    s.addRoundedRect(r, 1.2, 1.2);
    solid(p, s, c, kInk, 1.0);
}

// Colour brushes: a brush above the colour swatches it works with, the swatches
// stacked in the lower right corner (the first one in front).
void colourBrush(QPainter& p, const std::vector<QColor>& swatches, const QBrush& bristles,
                 const QColor& bristleLine) {
    drawBrush(p, QPointF(2.5, 15.0), 17.0, bristles, bristleLine);
    const qreal side = swatches.size() > 1 ? 7.0 : 8.0;
    const qreal step = 3.5;
    const qreal n = qreal(swatches.size());
    for (int i = int(swatches.size()) - 1; i >= 0; --i) {
        const qreal o = 22.5 - side - step * (n - 1 - i);
        swatch(p, QRectF(o, o, side, side), swatches[size_t(i)]);
    }
}

void dualColourBrush(QPainter& p) {
    // Bristles split lengthwise: foreground green on one side, background red
    // on the other.
    const BrushParts b = brushParts(QPointF(2.5, 15.0), 17.0);
    const QRectF r = b.bristles.boundingRect();
    QLinearGradient split(r.topLeft(), r.bottomRight());
    split.setColorAt(0.0, kKeep.fill);
    split.setColorAt(0.5, kKeep.fill);
    split.setColorAt(0.501, kCut.fill);
    split.setColorAt(1.0, kCut.fill);
    colourBrush(p, {kKeep.fill, kCut.fill}, split, kInk);
}

// ---------------------------------------------------------------------------
// Paint bucket tipped to the left, pouring. The paint runs from the lower lip
// as a stream and ends in a drop whose lowest point is `dropTip`.
void drawBucket(QPainter& p, const Tone& tone, QPointF centre, qreal size, QPointF dropTip,
                bool withHalo) {
    QTransform t;
    t.translate(centre.x(), centre.y());
    t.rotate(-48);
    t.scale(size, size);
    // Upright bucket in local units: opening on top (y = -1), base at y = 1.
    QPainterPath body;
    body.moveTo(-1.0, -1.0);
    body.lineTo(1.0, -1.0);
    body.lineTo(0.78, 1.0);
    body.quadTo(0, 1.2, -0.78, 1.0);
    body.closeSubpath();
    QPainterPath rim;
    rim.addEllipse(QPointF(0, -1.0), 1.0, 0.5);
    QPainterPath handle;  // the bail, arching over the opening
    handle.moveTo(-0.98, -0.8);
    handle.cubicTo(-1.15, -2.0, 1.15, -2.0, 0.98, -0.8);
    const QPainterPath bodyW = t.map(body);
    const QPainterPath rimW = t.map(rim);
    const QPainterPath handleW = t.map(handle);

    const QPointF lip = t.map(QPointF(-1.0, -1.0));
    const qreal r = 2.0;  // drop radius
    const QPointF dropC(dropTip.x(), dropTip.y() - r);
    QPainterPath stream;
    stream.moveTo(lip + QPointF(0.4, -0.3));
    stream.cubicTo(lip + QPointF(-2.2, 0.2), dropC + QPointF(0, -4.0), dropC);
    QPainterPath drop;  // round below, pointed towards the stream
    drop.moveTo(dropC + QPointF(0, -r - 1.6));
    drop.cubicTo(dropC + QPointF(r * 0.5, -r * 0.6), dropC + QPointF(r, -r * 0.2),
                 dropC + QPointF(r, 0));
    drop.arcTo(QRectF(dropC.x() - r, dropC.y() - r, 2 * r, 2 * r), 0, -180);
    drop.cubicTo(dropC + QPointF(-r, -r * 0.2), dropC + QPointF(-r * 0.5, -r * 0.6),
                 dropC + QPointF(0, -r - 1.6));
    drop.closeSubpath();

    p.setBrush(Qt::NoBrush);
    if (withHalo) {
        halo(p, bodyW.united(rimW).united(drop), 2.6);
        p.setBrush(Qt::NoBrush);
        p.setPen(pen(Qt::white, 3.4));
        p.drawPath(handleW);
        p.setPen(pen(Qt::white, 4.4));
        p.drawPath(stream);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(pen(kInk, 1.0));
    p.drawPath(handleW);
    QLinearGradient metal(t.map(QPointF(-1, 0)), t.map(QPointF(1, 0)));
    metal.setColorAt(0, QColor(0xf4, 0xf6, 0xf8));
    metal.setColorAt(1, QColor(0x9e, 0xa7, 0xb2));
    solid(p, bodyW, metal, kInk, 1.0);
    solid(p, rimW, tone.fill, kInk, 0.9);
    p.setBrush(Qt::NoBrush);
    p.setPen(pen(tone.dark, 2.6));
    p.drawPath(stream);
    solid(p, drop, tone.fill, tone.dark, 0.9);
    p.setPen(pen(tone.fill, 1.2));
    p.drawPath(stream);
}

void floodFill(QPainter& p, const Tone& tone) {
    drawBucket(p, tone, QPointF(15.5, 10.5), 5.0, QPointF(6.5, 22.5), false);
}

void fillCursor(QPainter& p, const Tone& tone) {
    // The hot spot is pixel (9, 19): the drop's lowest point covers it.
    drawBucket(p, tone, QPointF(13.6, 8.6), 4.0, QPointF(9.5, 19.9), true);
}

// ---------------------------------------------------------------------------
// Fill all: the whole frame filled with the class colour.
void fillAll(QPainter& p, const Tone& tone) {
    QPainterPath frame;
    frame.addRoundedRect(QRectF(2.5, 2.5, 19, 19), 2.0, 2.0);
    solid(p, frame, QColor(0xf4, 0xf5, 0xf7), kInk, 1.0);
    QPainterPath inner;
    inner.addRect(QRectF(5, 5, 14, 14));
    QLinearGradient g(5, 5, 19, 19);
    g.setColorAt(0, tone.fill.lighter(118));
    g.setColorAt(1, tone.fill);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawPath(inner);
    p.setPen(pen(tone.dark, 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(5.5, 5.5, 13, 13));
}

void selection(QPainter& p) {
    const QRectF r(3.5, 4.5, 17, 15);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 1.0));
    p.drawRect(r);
    QPen dashes(kInk, 1.0, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    dashes.setDashPattern({2.0, 2.0});
    p.setPen(dashes);
    p.drawRect(r);
    // Corner handles make the marquee read as "a selection" at a glance.
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    for (QPointF c : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()})
        p.drawRect(QRectF(c.x() - 1.5, c.y() - 1.5, 3, 3));
}

void openHand(QPainter& p) {
    // Four spread fingers and a thumb joined to the palm and outlined as one
    // shape; the small gaps between the fingers show as creases.
    QPainterPath hand;
    hand.addRoundedRect(QRectF(6.5, 10.0, 12.0, 11.5), 4.5, 4.5);
    const struct {
        qreal x, top, tilt;
    } fingers[] = {{7.0, 5.2, -8}, {9.9, 2.6, -3}, {12.8, 2.9, 3}, {15.6, 5.6, 9}};
    for (const auto& f : fingers) {
        QPainterPath fp;
        const qreal w = 2.5;
        fp.addRoundedRect(QRectF(-w / 2, 0, w, 15.0 - f.top), w / 2, w / 2);
        QTransform ft;
        ft.translate(f.x + w / 2, f.top);
        ft.rotate(f.tilt);
        hand = hand.united(ft.map(fp));
    }
    QPainterPath thumb;
    thumb.addRoundedRect(QRectF(0, -1.35, 8.0, 2.7), 1.35, 1.35);
    QTransform tt;
    tt.translate(9.0, 17.0);
    tt.rotate(-145);
    hand = hand.united(tt.map(thumb)).simplified();
    solid(p, hand, QColor(0xfd, 0xfa, 0xf5), kInk, 1.0);
}

// Curved arrow: an arc turning over the top, the head at its end.
void curvedArrow(QPainter& p, bool forward) {
    p.save();
    if (forward) {  // redo is the mirror image of undo
        p.translate(24, 0);
        p.scale(-1, 1);
    }
    const QColor c(0x2a, 0x4f, 0x86);
    QPainterPath arc;
    arc.moveTo(19.5, 19.0);
    arc.cubicTo(21.5, 11.0, 16.0, 6.0, 10.5, 7.5);
    arc.lineTo(9.0, 8.0);
    p.setBrush(Qt::NoBrush);
    p.setPen(pen(c, 2.6));
    p.drawPath(arc);
    QPainterPath head;
    head.moveTo(3.0, 8.8);
    head.lineTo(10.0, 3.8);
    head.lineTo(10.8, 12.6);
    head.closeSubpath();
    solid(p, head, c, c, 1.0);
    p.restore();
}

// Compute: a magic wand with sparks, the one-click mask.
void compute(QPainter& p) {
    QTransform t;
    t.translate(3.0, 21.0);
    t.rotate(-55);
    QPainterPath stick;
    stick.addRoundedRect(QRectF(0, -1.4, 16.5, 2.8), 1.2, 1.2);
    QPainterPath tipBand;
    tipBand.addRoundedRect(QRectF(12.0, -1.6, 4.8, 3.2), 1.2, 1.2);
    solid(p, t.map(stick), kNavy, kInk, 0.9);
    solid(p, t.map(tipBand), Qt::white, kInk, 0.9);
    auto spark = [&](QPointF c, qreal r, const QColor& col) {
        QPainterPath s;
        s.moveTo(c.x(), c.y() - r);
        s.quadTo(c.x(), c.y(), c.x() + r, c.y());
        s.quadTo(c.x(), c.y(), c.x(), c.y() + r);
        s.quadTo(c.x(), c.y(), c.x() - r, c.y());
        s.quadTo(c.x(), c.y(), c.x(), c.y() - r);
        solid(p, s, col, col.darker(150), 0.7);
    };
    spark(QPointF(14.0, 4.5), 4.2, QColor(0xf5, 0xb7, 0x1c));
    spark(QPointF(5.0, 6.5), 2.4, kKeep.fill);
    spark(QPointF(17.0, 13.0), 2.4, kCompute.fill);
}

// Magnifier for the zoom buttons; `plus` adds the vertical bar.
void magnifier(QPainter& p, bool plus) {
    const QPointF c(7.0, 7.0);
    const qreal r = 5.0;
    p.setPen(pen(kInk, 2.6));
    p.drawLine(QPointF(10.8, 10.8), QPointF(15.0, 15.0));
    p.setPen(pen(kInk, 1.3));
    p.setBrush(QColor(0xf3, 0xf8, 0xfd));
    p.drawEllipse(c, r, r);
    p.setPen(pen(kInk, 1.4));
    p.drawLine(QPointF(4.6, 7.0), QPointF(9.4, 7.0));
    if (plus) p.drawLine(QPointF(7.0, 4.6), QPointF(7.0, 9.4));
}

// Fit to window: a picture frame with arrows out to the four corners.
void zoomFit(QPainter& p) {
    p.setBrush(QColor(0xf3, 0xf8, 0xfd));
    p.setPen(pen(kInk, 1.0));
    p.drawRect(QRectF(5.5, 5.5, 7, 7));
    const QPointF corners[] = {{1.5, 1.5}, {16.5, 1.5}, {1.5, 16.5}, {16.5, 16.5}};
    for (QPointF k : corners) {
        const qreal sx = k.x() < 9 ? 1 : -1;
        const qreal sy = k.y() < 9 ? 1 : -1;
        p.setPen(pen(kInk, 1.3));
        p.drawLine(k, k + QPointF(3.2 * sx, 3.2 * sy));
        QPainterPath head;
        head.moveTo(k);
        head.lineTo(k + QPointF(4.2 * sx, 0));
        head.lineTo(k + QPointF(0, 4.2 * sy));
        head.closeSubpath();
        solid(p, head, kInk, kInk, 0.6);
    }
}

// 1:1, drawn with strokes (two ones and a colon) inside a frame.
void zoom11(QPainter& p) {
    p.setBrush(QColor(0xf3, 0xf8, 0xfd));
    p.setPen(pen(kInk, 1.0));
    p.drawRoundedRect(QRectF(0.5, 2.5, 17, 13), 1.5, 1.5);
    p.setPen(QPen(kInk, 1.6, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    for (qreal x : {5.0, 13.4}) {
        QPainterPath one;
        one.moveTo(x - 2.0, 6.4);
        one.lineTo(x, 5.0);
        one.lineTo(x, 13.0);
        p.drawPath(one);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawRect(QRectF(8.2, 7.0, 1.6, 1.6));
    p.drawRect(QRectF(8.2, 10.6, 1.6, 1.6));
}

// Split layouts: a window of panes, 1, 2 side by side or 4.
void panes(QPainter& p, int count) {
    const QRectF r(1.5, 1.5, 25, 15);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe9, 0xef, 0xf7));
    p.drawRect(r);
    // A hint of a picture in every pane, so the frames read as views.
    auto paneRect = [&](int i) {
        if (count == 1) return r;
        if (count == 2) return QRectF(r.x() + i * r.width() / 2, r.y(), r.width() / 2, r.height());
        return QRectF(r.x() + (i % 2) * r.width() / 2, r.y() + (i / 2) * r.height() / 2,
                      r.width() / 2, r.height() / 2);
    };
    for (int i = 0; i < count; ++i) {
        const QRectF q = paneRect(i).adjusted(1.5, 1.5, -1.5, -1.5);
        QPainterPath hill;
        hill.moveTo(q.bottomLeft());
        hill.lineTo(q.left() + q.width() * 0.35, q.top() + q.height() * 0.35);
        hill.lineTo(q.left() + q.width() * 0.6, q.top() + q.height() * 0.7);
        hill.lineTo(q.left() + q.width() * 0.75, q.top() + q.height() * 0.5);
        hill.lineTo(q.bottomRight());
        hill.closeSubpath();
        p.setBrush(QColor(0x8f, 0xa8, 0xc8));
        p.drawPath(hill);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kInk, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawRect(r);
    if (count >= 2) p.drawLine(QPointF(14.0, 1.5), QPointF(14.0, 16.5));
    if (count == 4) p.drawLine(QPointF(1.5, 9.0), QPointF(26.5, 9.0));
}

// Eyedropper with its tip at pixel (2, 19); the glass holds the colour it
// picks and a swatch of it sits in the free corner.
void picker(QPainter& p, const Tone& tone) {
    QTransform t;
    t.translate(2.5, 19.5);
    t.rotate(-45);
    QPainterPath glass;  // along +x from the tip
    glass.moveTo(0, 0);
    glass.lineTo(3.0, -1.3);
    glass.lineTo(12.0, -1.9);
    glass.lineTo(12.0, 1.9);
    glass.lineTo(3.0, 1.3);
    glass.closeSubpath();
    QPainterPath collar;
    collar.addRoundedRect(QRectF(11.6, -2.9, 2.6, 5.8), 0.8, 0.8);
    QPainterPath bulb;
    bulb.addRoundedRect(QRectF(13.8, -2.5, 7.0, 5.0), 2.5, 2.5);
    QPainterPath liquid;
    liquid.moveTo(0.6, 0);
    liquid.lineTo(3.0, -0.9);
    liquid.lineTo(8.0, -1.2);
    liquid.lineTo(8.0, 1.2);
    liquid.lineTo(3.0, 0.9);
    liquid.closeSubpath();
    const QPainterPath glassW = t.map(glass), collarW = t.map(collar), bulbW = t.map(bulb);
    QPainterPath sw;
    sw.addRoundedRect(QRectF(14.5, 15.5, 8, 8), 1.2, 1.2);
    halo(p, glassW.united(collarW).united(bulbW), 2.6);
    halo(p, sw, 2.6);
    solid(p, glassW, QColor(0xee, 0xf4, 0xfa), kInk, 1.0);
    p.setPen(Qt::NoPen);
    p.setBrush(tone.fill);
    p.drawPath(t.map(liquid));
    solid(p, collarW, kSteel, kInk, 0.9);
    solid(p, bulbW, tone.dark, kInk, 1.0);
    solid(p, sw, tone.fill, kInk, 1.0);
    // The very tip is solid ink, so the hot spot pixel is opaque and exact.
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawEllipse(QPointF(2.5, 19.5), 0.9, 0.9);
}

// ---------------------------------------------------------------------------
// Head-and-shoulders silhouette in a 128-unit box.
QPainterPath silhouette() {
    QPainterPath head;
    head.addEllipse(QPointF(64, 50), 19, 22);
    QPainterPath body;
    body.moveTo(22, 112);
    body.cubicTo(24, 86, 42, 78, 56, 76);
    body.lineTo(72, 76);
    body.cubicTo(86, 78, 104, 86, 106, 112);
    body.closeSubpath();
    QPainterPath neck;
    neck.addRect(QRectF(56, 62, 16, 18));
    return head.united(body).united(neck).simplified();
}

// Drawn in a 128-unit box and shown at 64 x 64: a message box shows its icon
// pixmap at its own size, and 64 suits it; the @2x twin serves dense screens.
void appIcon(QPainter& p) {
    p.scale(0.5, 0.5);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(4, 4, 120, 120), 24, 24);
    QLinearGradient bg(0, 4, 0, 124);
    bg.setColorAt(0, QColor(0x2c, 0x40, 0x70));
    bg.setColorAt(1, QColor(0x14, 0x1d, 0x36));
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawPath(tile);
    p.save();
    p.setClipPath(tile);
    const QPainterPath person = silhouette();
    // The contour band: the region the tool computes between KEEP and CUT.
    QPainterPathStroker band;
    band.setWidth(12);
    band.setJoinStyle(Qt::RoundJoin);
    band.setCapStyle(Qt::RoundCap);
    p.setBrush(QColor(0x4a, 0x8c, 0xff, 150));
    p.drawPath(band.createStroke(person));
    // The kept subject: white with a faint green edge.
    QLinearGradient fg(40, 30, 90, 110);
    fg.setColorAt(0, QColor(0xff, 0xff, 0xff));
    fg.setColorAt(1, QColor(0xd8, 0xf2, 0xdf));
    p.setBrush(fg);
    p.drawPath(person);
    // The right half of the subject is shown as its mask (solid green), the
    // way the editor's split view compares picture and result.
    p.setClipRect(QRectF(64, 0, 64, 128), Qt::IntersectClip);
    p.setBrush(kKeep.fill);
    p.drawPath(person);
    p.restore();
    // A dashed cut line down the middle separates the two halves.
    QPen cutLine(QColor(0xff, 0xff, 0xff, 200), 2.0, Qt::CustomDashLine, Qt::FlatCap);
    cutLine.setDashPattern({3, 3});
    p.setPen(cutLine);
    p.drawLine(QPointF(64, 14), QPointF(64, 114));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x0b, 0x12, 0x24), 2.0));
    p.drawPath(tile);
}

// Word mark "Orvex": the O is our own tricolour ring, the rest plain text.
void wordMark(QPainter& p) {
    const QPointF oc(9.5, 12.5);
    const qreal r = 6.6;
    const Tone* tones[] = {&kKeep, &kCut, &kCompute};
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 3; ++i) {
        p.setPen(QPen(tones[i]->fill, 3.0, Qt::SolidLine, Qt::FlatCap));
        p.drawArc(QRectF(oc.x() - r, oc.y() - r, 2 * r, 2 * r), (90 + 120 * i) * 16, 120 * 16);
    }
    QFont f("DejaVu Sans");
    f.setBold(true);
    f.setPixelSize(15);
    f.setLetterSpacing(QFont::AbsoluteSpacing, -0.3);
    QPainterPath text;
    text.addText(QPointF(17.2, 18.0), f, "rvex");
    p.setPen(Qt::NoPen);
    p.setBrush(kNavy);
    p.drawPath(text);
}

std::vector<Picture> pictures() {
    const QSize s24(24, 24);
    std::vector<Picture> v;
    const struct {
        const char* suffix;
        const Tone* tone;
    } classes[] = {{"green", &kKeep}, {"red", &kCut}, {"blue", &kCompute}};
    for (const auto& c : classes) {
        const Tone& t = *c.tone;
        v.push_back({QString("brush_%1").arg(c.suffix), s24, true,
                     [&t](QPainter& p) { trimapBrush(p, t); }});
    }
    for (const auto& c : classes) {
        const Tone& t = *c.tone;
        v.push_back(
            {QString("drink_%1").arg(c.suffix), s24, true, [&t](QPainter& p) { floodFill(p, t); }});
    }
    for (const auto& c : classes) {
        const Tone& t = *c.tone;
        v.push_back(
            {QString("set_%1").arg(c.suffix), s24, true, [&t](QPainter& p) { fillAll(p, t); }});
    }
    v.push_back({"selection", s24, true, selection});
    v.push_back({"hand_point", s24, true, openHand});
    v.push_back({"brush1", s24, true, dualColourBrush});
    v.push_back({"brush4_green", s24, true,
                 [](QPainter& p) { colourBrush(p, {kKeep.fill}, kKeep.fill, kKeep.dark); }});
    v.push_back({"brush4_red", s24, true,
                 [](QPainter& p) { colourBrush(p, {kCut.fill}, kCut.fill, kCut.dark); }});
    v.push_back({"undo", s24, true, [](QPainter& p) { curvedArrow(p, false); }});
    v.push_back({"redo", s24, true, [](QPainter& p) { curvedArrow(p, true); }});
    v.push_back({"compute", QSize(20, 24), true, compute});
    v.push_back({"zoomout", QSize(16, 16), true, [](QPainter& p) { magnifier(p, false); }});
    v.push_back({"zoomin", QSize(16, 16), true, [](QPainter& p) { magnifier(p, true); }});
    v.push_back({"zoomfit", QSize(18, 18), true, zoomFit});
    v.push_back({"zoom11", QSize(18, 18), true, zoom11});
    v.push_back({"window", QSize(28, 18), true, [](QPainter& p) { panes(p, 1); }});
    v.push_back({"window_split_hor", QSize(28, 18), true, [](QPainter& p) { panes(p, 2); }});
    v.push_back({"window_split_4way", QSize(28, 18), true, [](QPainter& p) { panes(p, 4); }});
    for (const auto& c : classes) {
        const Tone& t = *c.tone;
        v.push_back({QString("fillcursor_%1").arg(c.suffix), QSize(20, 20), false,
                     [&t](QPainter& p) { fillCursor(p, t); }});
    }
    v.push_back({"fgcolor_picker", s24, false, [](QPainter& p) { picker(p, kKeep); }});
    v.push_back({"bgcolor_picker", s24, false, [](QPainter& p) { picker(p, kCut); }});
    v.push_back({"myApp_icon", QSize(64, 64), true, appIcon});
    v.push_back({"vxlogo", QSize(60, 24), true, wordMark});
    return v;
}

QImage render(const Picture& pic, int scale) {
    QImage img(pic.size * scale, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(scale, scale);
    pic.draw(p);
    p.end();
    return img.convertToFormat(QImage::Format_ARGB32);
}

// Every picture at 1x and magnified 4x (pixels kept square) on light and dark.
QImage contactSheet(const std::vector<Picture>& pics) {
    const int cell = 4 * 128 / 2 + 16;  // the 128 icon shown at 2x
    const int rowH = 150;
    const int cols = 4;
    const int rows = int(pics.size() + cols - 1) / cols;
    QImage sheet(cols * cell * 2, rows * rowH, QImage::Format_RGB32);
    sheet.fill(QColor(0xec, 0xec, 0xec));
    QPainter p(&sheet);
    p.fillRect(QRect(cols * cell, 0, cols * cell, sheet.height()), QColor(0x30, 0x30, 0x30));
    for (size_t i = 0; i < pics.size(); ++i) {
        const QImage one = render(pics[i], 1);
        const int mag = pics[i].size.width() >= 64 ? 2 : 4;
        const QImage big =
            one.scaled(one.size() * mag, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        for (int side = 0; side < 2; ++side) {
            const int x = side * cols * cell + int(i % cols) * cell + 8;
            const int y = int(i / cols) * rowH + 18;
            p.setPen(side ? Qt::white : Qt::black);
            p.drawText(x, y - 5, pics[i].name);
            p.drawImage(x, y, one);
            p.drawImage(x + one.width() + 8, y, big);
        }
    }
    return sheet;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QString outDir = "vxnimbra3/qt/resources/images";
    QString sheetPath;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--sheet" && i + 1 < args.size())
            sheetPath = args[++i];
        else if (args[i].startsWith("-")) {
            std::fprintf(stderr, "usage: vxiconsgen [OUTDIR] [--sheet SHEET.png]\n");
            return 2;
        } else
            outDir = args[i];
    }
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "vxiconsgen: cannot create %s\n", qPrintable(outDir));
        return 3;
    }
    const std::vector<Picture> pics = pictures();
    for (const Picture& pic : pics) {
        for (int scale : {1, 2}) {
            if (scale == 2 && !pic.hiDpi) continue;
            const QString file = outDir + "/" + pic.name + (scale == 2 ? "@2x" : "") + ".png";
            if (!render(pic, scale).save(file, "PNG")) {
                std::fprintf(stderr, "vxiconsgen: cannot write %s\n", qPrintable(file));
                return 7;
            }
        }
    }
    if (!sheetPath.isEmpty() && !contactSheet(pics).save(sheetPath)) {
        std::fprintf(stderr, "vxiconsgen: cannot write %s\n", qPrintable(sheetPath));
        return 7;
    }
    return 0;
}
