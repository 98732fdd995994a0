/*
 * Checks a navigator that shows a reduced or enlarged copy of a picture, frames the visible part
 * in red, outlines a selection in white and turns mouse drags into pan offsets. The tests build a
 * picture of four flat colours, create a NavView on it and feed it image rectangles or mouse
 * events. They read the result back through its geometry and through the pixels of the label's
 * pixmap, so a rectangle that is computed but not painted fails as well. Offsets are collected
 * from moveOrig.
 */
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QtTest>

#include "navview.h"

namespace {

// Quadrant colours of the test pictures: none of them is the red of the view
// rectangle or the white of the selection.
const QRgb kQuadrant[4] = {qRgb(40, 60, 90), qRgb(200, 160, 40), qRgb(30, 140, 60),
                           qRgb(120, 40, 150)};
// qRgb() sets alpha to 255, as does pixel() on an RGB32 image, so colours can be compared exactly.
const QRgb kRed = qRgb(255, 0, 0);
const QRgb kWhite = qRgb(255, 255, 255);

// The right and bottom parts take the remainder, so odd sizes are covered too: a width of 5 splits
// into 2 and 3. A new QImage is not initialised, so a gap would hold arbitrary pixels.
QImage quadrantImage(int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32);
    QPainter p(&img);
    p.fillRect(0, 0, w / 2, h / 2, QColor(kQuadrant[0]));
    p.fillRect(w / 2, 0, w - w / 2, h / 2, QColor(kQuadrant[1]));
    p.fillRect(0, h / 2, w / 2, h - h / 2, QColor(kQuadrant[2]));
    p.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, QColor(kQuadrant[3]));
    return img;
}

QLabel* label(NavView& nav) {
    return nav.findChild<QLabel*>("navViewLabel");
}

QImage shown(NavView& nav) {
    return label(nav)->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
}

QList<QPoint> pixelsOf(const QImage& img, QRgb colour) {
    QList<QPoint> at;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) == colour) at << QPoint(x, y);
    return at;
}

QString describe(const QRect& r) {
    return QString("(%1,%2)-(%3,%4)").arg(r.left()).arg(r.top()).arg(r.right()).arg(r.bottom());
}

// The red frame is two pixels wide just inside `nav` (inclusive corners):
// checked at the middle of each side, and no red pixel lies outside `nav`.
void checkRedFrame(const QImage& img, const QRect& nav) {
    const QPoint c = nav.center();
    const QPoint band[] = {{nav.left(), c.y()},   {nav.left() + 1, c.y()},
                           {nav.right(), c.y()},  {nav.right() - 1, c.y()},
                           {c.x(), nav.top()},    {c.x(), nav.top() + 1},
                           {c.x(), nav.bottom()}, {c.x(), nav.bottom() - 1}};
    for (const QPoint& p : band)
        QVERIFY2(
            img.pixel(p) == kRed,
            qPrintable(
                QString("not red at %1,%2 of frame %3").arg(p.x()).arg(p.y()).arg(describe(nav))));
    // The frame must be at least five pixels wide: at four, the pixel two in from the left would
    // belong to the right band. A failed check returns from this helper alone, and the calling
    // test goes on.
    QVERIFY2(img.pixel(nav.left() + 2, c.y()) != kRed, "frame wider than two pixels");
    for (const QPoint& p : pixelsOf(img, kRed))
        QVERIFY2(
            nav.contains(p),
            qPrintable(
                QString("red at %1,%2 outside frame %3").arg(p.x()).arg(p.y()).arg(describe(nav))));
}

// A mouse event sent to the label, which leaves it to the navigator beneath.
void mouse(NavView& nav, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held,
           QPoint at) {
    QLabel* l = label(nav);
    // For a move the button that changed is none, and the held ones tell a drag from a hover.
    // sendEvent() delivers at once, so emitted offsets are recorded on return.
    QMouseEvent e(type, QPointF(at), QPointF(l->mapToGlobal(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(l, &e);
}

}  // namespace

class TstNavView : public QObject {
    Q_OBJECT
  private slots:
    void thumbnailFitsTheBox_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QSize>("thumbnail");
        // The box is 172 by 140 and the smaller ratio wins: 172 / 4000 = 0.043 against 140 / 3000,
        // and for 100x100 1.4 against 1.72.
        QTest::newRow("4000x3000 reduced") << QSize(4000, 3000) << 0.043 << QSize(172, 130);
        QTest::newRow("100x100 enlarged") << QSize(100, 100) << 1.4 << QSize(141, 140);
        QTest::newRow("tall 300x900") << QSize(300, 900) << 140.0 / 900 << QSize(47, 140);
        QTest::newRow("wide 1200x200") << QSize(1200, 200) << 172.0 / 1200 << QSize(172, 29);
    }

    // The thumbnail holds the whole picture scaled, starts fully framed in
    // red, and is shown in the label as it is.
    void thumbnailFitsTheBox() {
        QFETCH(QSize, image);
        QImage src = quadrantImage(image.width(), image.height());
        NavView nav(&src, nullptr);
        QTEST(nav.scale(), "scale");
        QTEST(nav.thumbnailSize(), "thumbnail");
        QFETCH(QSize, thumbnail);
        QCOMPARE(nav.navRect(), QRect(QPoint(0, 0), thumbnail));
        QVERIFY(nav.roiRect().isEmpty());

        const QImage pix = shown(nav);
        QCOMPARE(pix.size(), thumbnail);
        const int w = thumbnail.width(), h = thumbnail.height();
        // Quadrant middles lie well away from the seams, where scaling may blend two colours.
        const QPoint centres[4] = {
            {w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
        for (int q = 0; q < 4; ++q) QCOMPARE(pix.pixel(centres[q]), kQuadrant[q]);
        checkRedFrame(pix, nav.navRect());
        QVERIFY(pixelsOf(pix, kWhite).isEmpty());
    }

    void viewRectMapsToTheThumbnail_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QRect>("visible");  // image coordinates
        QTest::addColumn<QRect>("nav");      // thumbnail coordinates
        // Each corner is scaled and truncated on its own.
        QTest::newRow("reduced") << QSize(4000, 3000)
                                 << QRect(QPoint(1000, 500), QPoint(2999, 1999))
                                 << QRect(QPoint(43, 21), QPoint(128, 85));
        QTest::newRow("enlarged") << QSize(100, 100) << QRect(QPoint(10, 20), QPoint(59, 79))
                                  << QRect(QPoint(14, 28), QPoint(82, 110));
        // The last pixel, not the size, is scaled: 3999 * 0.043 = 171.96 gives 171 and 2999 *
        // 0.043 = 128.96 gives 128, so the frame ends a row above the thumbnail's last one, 129.
        QTest::newRow("whole image") << QSize(4000, 3000) << QRect(0, 0, 4000, 3000)
                                     << QRect(QPoint(0, 0), QPoint(171, 128));
    }

    void viewRectMapsToTheThumbnail() {
        QFETCH(QSize, image);
        QFETCH(QRect, visible);
        QFETCH(QRect, nav);
        QImage src = quadrantImage(image.width(), image.height());
        NavView view(&src, nullptr);
        // Read before the source is blackened, to show that redrawing works from the thumbnail's
        // own pixels.
        const QRgb before = shown(view).pixel(nav.center());
        // Later edits of the source never reach the thumbnail.
        src.fill(Qt::black);
        view.displayImageRect(visible, 3);
        QCOMPARE(view.navRect(), nav);
        const QImage pix = shown(view);
        checkRedFrame(pix, nav);
        QCOMPARE(pix.pixel(nav.center()), before);
    }

    void dragPansByTruncatedSteps_data() {
        QTest::addColumn<QSize>("image");
        // Steps "p x,y" press, "m x,y" move, "r x,y" release, all with the left
        // button; a suffix R uses the right button, N moves with no button held.
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QList<QPoint>>("offsets");
        using L = QList<QPoint>;
        // Each offset is the step divided by the scale, with the sign turned and the fraction
        // dropped. Here 1 / 1.4 = 0.71 gives 0; the signal is still sent, and the lost fraction is
        // not carried to the next step.
        QTest::newRow("enlarged: 1-pixel steps move nothing")
            << QSize(100, 100) << "p 50,50; m 51,50; m 52,50; m 53,51" << L{{0, 0}, {0, 0}, {0, 0}};
        QTest::newRow("enlarged: right and up is negative x, positive y")
            << QSize(100, 100) << "p 50,50; m 60,45" << L{{-7, 3}};
        // -10 / 0.043 = -232.6 gives 232 and 5 / 0.043 = 116.3 gives -116; repeating the position
        // is a step of zero.
        QTest::newRow("reduced: truncated toward zero")
            << QSize(4000, 3000) << "p 80,60; m 70,65; m 70,65" << L{{232, -116}, {0, 0}};
        QTest::newRow("press far from the frame, relative steps")
            << QSize(4000, 3000) << "p 5,5; m 6,5; m 8,5" << L{{-23, 0}, {-46, 0}};
        QTest::newRow("release ends the drag")
            << QSize(100, 100) << "p 50,50; m 60,50; r 60,50; m 70,50" << L{{-7, 0}};
        QTest::newRow("right button does not drag")
            << QSize(100, 100) << "pR 50,50; m 60,50" << L{};
        // The move with no button held neither sends an offset nor shifts the reference point, so
        // the next one counts from the press: 20 / 1.4 = 14.3 gives -14.
        QTest::newRow("moves need the left button held")
            << QSize(100, 100) << "p 50,50; mN 60,50; m 70,50" << L{{-14, 0}};
    }

    void dragPansByTruncatedSteps() {
        QFETCH(QSize, image);
        QFETCH(QString, steps);
        QImage src = quadrantImage(image.width(), image.height());
        NavView nav(&src, nullptr);
        QList<QPoint> got;
        connect(&nav, &NavView::moveOrig, this, [&got](QPoint& p) { got << p; });

        for (const QString& raw : steps.split(';')) {
            const QString step = raw.trimmed();
            const QString op = step.section(' ', 0, 0);
            const QStringList xy = step.section(' ', 1).split(',');
            const QPoint at(xy.at(0).toInt(), xy.at(1).toInt());
            // Case matters: a capital R at the end picks the right button, a lower-case r at the
            // start is a release.
            const Qt::MouseButton b = op.endsWith('R') ? Qt::RightButton : Qt::LeftButton;
            if (op.startsWith('p'))
                mouse(nav, QEvent::MouseButtonPress, b, b, at);
            else if (op.startsWith('r'))
                mouse(nav, QEvent::MouseButtonRelease, b, Qt::NoButton, at);
            else if (op == "mN")
                mouse(nav, QEvent::MouseMove, Qt::NoButton, Qt::NoButton, at);
            else
                mouse(nav, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, at);
        }
        QTEST(got, "offsets");
    }

    // The same drag through QTest's own mouse functions on the shown widget.
    void dragWithTestMouse() {
        QImage src = quadrantImage(4000, 3000);
        NavView nav(&src, nullptr);
        nav.show();
        QVERIFY(QTest::qWaitForWindowExposed(&nav));
        QList<QPoint> got;
        connect(&nav, &NavView::moveOrig, this, [&got](QPoint& p) { got << p; });
        // The events go to the navigator itself instead of the label. Only the difference counts,
        // so the label's place inside it does not matter: 10 / 0.043 gives 232.
        QTest::mousePress(&nav, Qt::LeftButton, Qt::NoModifier, QPoint(100, 70));
        QTest::mouseMove(&nav, QPoint(90, 70));
        QTest::mouseRelease(&nav, Qt::LeftButton, Qt::NoModifier, QPoint(90, 70));
        QTest::mouseMove(&nav, QPoint(80, 70));
        QCOMPARE(got, QList<QPoint>{QPoint(232, 0)});
    }

    void selectionDrawnInWhiteUntilCleared_data() {
        QTest::addColumn<QRect>("cleared");
        // Two rectangles mean no selection: the empty one and one that covers the whole image.
        QTest::newRow("null rectangle") << QRect(0, 0, 0, 0);
        QTest::newRow("whole image") << QRect(0, 0, 100, 100);
    }

    void selectionDrawnInWhiteUntilCleared() {
        QFETCH(QRect, cleared);
        QImage src = quadrantImage(100, 100);
        NavView nav(&src, nullptr);
        QRect visible(QPoint(10, 20), QPoint(59, 79));
        nav.displayImageRect(visible, 0);

        // 30 * 1.4 = 42 and 49 * 1.4 = 68.6, cut to 68. The outline stays in the first quadrant
        // and clear of the red frame, so the two colours do not cover each other.
        QRect selection(QPoint(30, 30), QPoint(49, 49));
        nav.setRoi(selection);
        const QRect roi(QPoint(42, 42), QPoint(68, 68));
        QCOMPARE(nav.roiRect(), roi);
        QImage pix = shown(nav);
        const QList<QPoint> white = pixelsOf(pix, kWhite);
        QVERIFY(!white.isEmpty());
        for (const QPoint& p :
             white)  // an outline: on its left/top sides or one past the right/bottom
            QVERIFY2(p.x() == roi.left() || p.y() == roi.top() || p.x() == roi.right() + 1 ||
                         p.y() == roi.bottom() + 1,
                     qPrintable(QString("white inside at %1,%2").arg(p.x()).arg(p.y())));
        QCOMPARE(pix.pixel(roi.left(), roi.center().y()), kWhite);
        QCOMPARE(pix.pixel(roi.center().x(), roi.top()), kWhite);
        // The middle keeps its picture colour: the selection is outlined, not filled.
        QCOMPARE(pix.pixel(roi.center()), kQuadrant[0]);
        checkRedFrame(pix, nav.navRect());

        nav.setRoi(cleared);
        QVERIFY(nav.roiRect().isEmpty());
        pix = shown(nav);
        QVERIFY(pixelsOf(pix, kWhite).isEmpty());
        checkRedFrame(pix, nav.navRect());
    }
};

QTEST_MAIN(TstNavView)
#include "tst_navview.moc"
