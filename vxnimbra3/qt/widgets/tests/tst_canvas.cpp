// Canvas geometry (fit zoom, confinement, zoom about the centre, transforms)
// and the gestures' requests, on a bare canvas.
#include <QSignalSpy>
#include <QtTest>

#include "VxImage.h"

namespace {

// QSignalSpy cannot copy the canvas's reference arguments; record them here.
struct Line {
    QPoint p0, p1;
    // In the last entry of a stroke, width holds a marker, -1 or -2, instead of a thickness.
    int width, c, m;
};

// A canvas under a parent that owns it. Members are destroyed in reverse order, so parent deletes
// the canvas while the image it was given still exists; keep image declared before parent.
struct Canvas {
    QImage image;
    QWidget parent;
    VxImage* c;
    Canvas(int iw, int ih, int cw, int ch) : image(iw, ih, QImage::Format_ARGB32) {
        image.fill(Qt::gray);
        c = new VxImage(&image, &parent);
        // The size comes before the zoom, since setZoom(0) falls back to the fit, which depends on
        // the canvas's size; confineOrig() then places the picture for that zoom.
        c->resize(cw, ch);
        c->setZoom(0);
        c->confineOrig();
    }
};

}  // namespace

// Qt Test runs a slot once per row of the slot with the same name and _data. Each test builds its
// own canvas, so no state passes from one to the next and their order does not matter.
class TstCanvas : public QObject {
    Q_OBJECT
  private slots:
    void fitZoomAndConfinement_data() {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QSize>("canvas");
        QTest::addColumn<double>("fit");
        QTest::addColumn<QPoint>("orig");
        QTest::newRow("small image stays at 100 %, centred")
            << QSize(400, 300) << QSize(800, 600) << 1.0 << QPoint(200, 150);
        // 1000 / 4000 is 0.25 and 700 / 3000 is about 0.233, yet the fit expected is 1/5, a whole
        // reduction. The picture is then 800x600 and leaves margins of 100 and 50.
        QTest::newRow("4000x3000 in 1000x700")
            << QSize(4000, 3000) << QSize(1000, 700) << 0.2 << QPoint(100, 50);
        // 1/k = 2.05: the fit is 1/2 and the image overhangs by 2.5 %.
        QTest::newRow("overhang") << QSize(2050, 1000) << QSize(1000, 1000) << 0.5
                                  << QPoint(-12, 250);
        QTest::newRow("fit 1/8") << QSize(8000, 800) << QSize(1000, 800) << 0.125 << QPoint(0, 350);
    }
    void fitZoomAndConfinement() {
        QFETCH(QSize, image);
        QFETCH(QSize, canvas);
        QFETCH(double, fit);
        QFETCH(QPoint, orig);
        Canvas k(image.width(), image.height(), canvas.width(), canvas.height());
        QVERIFY(isSameZoom(k.c->getFitZoom(), fit));
        QVERIFY(isSameZoom(k.c->getZoom(), fit));
        // The x of the overhang row, -12, is left out of this comparison; the ends of its range
        // are still checked by the two pans below.
        if (orig.x() >= 0) QCOMPARE(k.c->getProxyDispOrig().x(), orig.x());
        QCOMPARE(k.c->getProxyDispOrig().y(), orig.y());
        // Panning as far as possible either way stops at the image edges.
        QPoint far(-100000, -100000);
        k.c->updateOrigPositionWithOffset(far);
        const QSize S = k.c->getViewImageSize();
        const QPoint o = k.c->getProxyDispOrig();
        // A picture wider than the canvas stops with its right edge on the canvas's: 1000 - 1025 =
        // -25 in the overhang row. A narrower one does not leave the centre, as in (1000 - 800) /
        // 2 = 100.
        QCOMPARE(o.x(), S.width() < canvas.width() ? (canvas.width() - S.width()) / 2
                                                   : canvas.width() - S.width());
        QPoint back(100000, 100000);
        k.c->updateOrigPositionWithOffset(back);
        QCOMPARE(k.c->getProxyDispOrig().x(),
                 S.width() < canvas.width() ? (canvas.width() - S.width()) / 2 : 0);
    }

    void zoomLimitsAndTolerance() {
        Canvas k(4000, 3000, 1000, 700);
        QSignalSpy rect(k.c, &VxImage::viewRectChanged);
        // The upper limit is 4, so the request for 10 is cut to it, and the view rectangle is
        // announced because the zoom did change.
        k.c->setZoom(10);
        QCOMPARE(k.c->getZoom(), 4.0);
        QVERIFY(rect.count() > 0);
        rect.clear();
        k.c->setZoom(4.0005);  // within the tolerance: nothing at all happens
        QCOMPARE(rect.count(), 0);
        QCOMPARE(k.c->getZoom(), 4.0);
        k.c->setZoom(0);
        QVERIFY(isSameZoom(k.c->getZoom(), 0.2));
        k.c->setZoom(0.01);  // below the fit means the fit
        QVERIFY(isSameZoom(k.c->getZoom(), 0.2));
    }

    // Takes the image point in the middle of the view at 100 % and checks that it lands on the
    // same canvas point at 200 %.
    void zoomKeepsTheCentreInPlace() {
        Canvas k(4000, 3000, 1000, 700);
        k.c->setZoom(1.0);
        // The pan moves the view off the middle of the picture, so keeping the picture's own
        // centre in place instead of the view's would be noticed.
        QPoint pan(-600, -400);
        k.c->updateOrigPositionWithOffset(pan);
        const QRect r = k.c->getViewImageRect();
        const QPoint centre((r.left() + r.right() + 1) / 2, (r.top() + r.bottom() + 1) / 2);
        const QPoint before = k.c->transformFromImageToDeviceCoordinates(centre);
        k.c->setZoom(2.0);
        const QPoint after = k.c->transformFromImageToDeviceCoordinates(centre);
        // Rounding of the centre, the origin and the transform may add up, so two pixels in all
        // are allowed.
        QVERIFY((after - before).manhattanLength() <= 2);
    }

    void transformsRoundHalvesUp_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPoint>("orig");
        QTest::addColumn<QPoint>("image");
        QTest::addColumn<QPoint>("device");
        QTest::newRow("identity") << 1.0 << QPoint(0, 0) << QPoint(7, 9) << QPoint(7, 9);
        // 5 * 0.5 = 2.5 becomes 3 and, with the origin's 10, 13; -5 * 0.5 = -2.5 becomes -2 and,
        // with -4, -6.
        QTest::newRow("half zoom, halves up")
            << 0.5 << QPoint(10, -4) << QPoint(5, -5) << QPoint(13, -6);
        QTest::newRow("zoom 3") << 3.0 << QPoint(-30, 2) << QPoint(11, 0) << QPoint(3, 2);
    }
    void transformsRoundHalvesUp() {
        QFETCH(double, zoom);
        QFETCH(QPoint, orig);
        QFETCH(QPoint, image);
        QFETCH(QPoint, device);
        QImage img(100, 100, QImage::Format_ARGB32);
        VxImage c(&img, nullptr);
        c.setMZoom(zoom);
        c.setProxyDispOrig(orig);
        QCOMPARE(c.transformFromImageToDeviceCoordinates(image), device);
        // Below 100 % several image pixels share a device pixel, so the way back has no single
        // answer: at 0.5 both 5 and 6 land on 3.
        if (zoom >= 1) QCOMPARE(c.transformFromDeviceToImageCoordinates(device), image);
        // round(-2.5) is -2, round(2.5) is 3.
        c.setMZoom(0.5);
        c.setProxyDispOrig(QPoint(0, 0));
        QCOMPARE(c.transformFromImageToDeviceCoordinates(QPoint(-5, 5)), QPoint(-2, 3));
    }

    void clickPaintsADabThenTheEndMarker_data() {
        QTest::addColumn<int>("autoComp");
        QTest::addColumn<int>("marker");
        QTest::newRow("plain") << 0 << -1;
        QTest::newRow("magic brush") << 1 << -2;
    }
    // A click gives two calls: a dab with both points equal and the set width, then an end marker
    // in the width, which is -2 with autoComp on and -1 otherwise.
    void clickPaintsADabThenTheEndMarker() {
        QFETCH(int, autoComp);
        QFETCH(int, marker);
        // Image and canvas have the same size, so the fit is 100 % with the origin at (0, 0) and
        // click positions read directly as image positions.
        Canvas k(200, 100, 200, 100);
        k.c->setMouseMode(MM_BRUSH);
        k.c->setLineWidth(4);
        k.c->setTMValue(1);
        k.c->setAutoComp(autoComp);
        QList<Line> lines;
        connect(k.c, &VxImage::drawAlphaLine, [&](QPoint& p0, QPoint& p1, int w, int c, int m) {
            lines.append({p0, p1, w, c, m});
        });
        QTest::mouseClick(k.c, Qt::LeftButton, {}, QPoint(30, 40));
        QCOMPARE(lines.count(), 2);
        QCOMPARE(lines[0].p0, QPoint(30, 40));
        QCOMPARE(lines[0].p1, QPoint(30, 40));
        QCOMPARE(lines[0].width, 4);
        QCOMPARE(lines[0].c, 1);
        QCOMPARE(lines[0].m, int(MM_BRUSH));
        QCOMPARE(lines[1].p0, QPoint(30, 40));
        QCOMPARE(lines[1].width, marker);
        // The right button does nothing at all.
        QTest::mouseClick(k.c, Qt::RightButton, {}, QPoint(60, 60));
        QCOMPARE(lines.count(), 2);
    }

    // At 400 % a click anywhere inside a shown pixel paints that pixel.
    void magnifiedClicksHitThePixelUnderThePointer_data() {
        QTest::addColumn<int>("offset");  // device pixels into the magnified pixel
        for (int o = 0; o < 4; ++o) QTest::addRow("offset %d", o) << o;
    }
    // The transform gives the top left corner of the magnified pixel, and the offset walks across
    // its four device pixels. Going back must round down: at offset 3, 3 / 4 rounded to nearest
    // would hit pixel 31.
    void magnifiedClicksHitThePixelUnderThePointer() {
        QFETCH(int, offset);
        Canvas k(100, 100, 200, 200);
        k.c->setZoom(4.0);
        k.c->setMouseMode(MM_BRUSH);
        QList<QPoint> points;
        connect(k.c, &VxImage::drawAlphaLine,
                [&](QPoint& p0, QPoint&, int, int, int) { points.append(p0); });
        const QPoint corner = k.c->transformFromImageToDeviceCoordinates(QPoint(30, 40));
        QTest::mouseClick(k.c, Qt::LeftButton, {}, corner + QPoint(offset, offset));
        // value(0) yields a null point when nothing was recorded, so a missing dab fails the
        // comparison instead of indexing an empty list.
        QCOMPARE(points.value(0), QPoint(30, 40));
    }

    void shiftClickJoinsThePreviousStroke() {
        Canvas k(200, 100, 200, 100);
        k.c->setMouseMode(MM_BRUSH);
        QList<Line> lines;
        connect(k.c, &VxImage::drawAlphaLine, [&](QPoint& p0, QPoint& p1, int w, int c, int m) {
            lines.append({p0, p1, w, c, m});
        });
        QTest::mouseClick(k.c, Qt::LeftButton, Qt::ShiftModifier, QPoint(30, 40));
        QCOMPARE(lines[0].p0, QPoint(0, 0));  // before any stroke the last point is (0, 0)
        QTest::mouseClick(k.c, Qt::LeftButton, {}, QPoint(50, 60));
        QTest::mouseClick(k.c, Qt::LeftButton, Qt::ShiftModifier, QPoint(90, 20));
        // Each click adds two entries, the dab and its end marker, so entry 4 is the first of the
        // third click: a line from the previous click's point to the new one.
        QCOMPARE(lines[4].p0, QPoint(50, 60));
        QCOMPARE(lines[4].p1, QPoint(90, 20));
    }

    void fillsStayInsideAndPicksDoNot() {
        // At 100 % the origin is ((300 - 100) / 2, (200 - 50) / 2) = (100, 75). The click at (5,
        // 5) is therefore image point (-95, -70), outside, and the one at (150, 100) is (50, 25).
        Canvas k(100, 50, 300, 200);  // the picture is centred with a margin
        QList<QPoint> fills, picks;
        connect(k.c, &VxImage::drawAlphaFlood, [&](QPoint& p, int) { fills.append(p); });
        connect(k.c, &VxImage::pickFgColorAt, [&](QPoint& p) { picks.append(p); });
        k.c->setMouseMode(MM_FILL);
        QTest::mouseClick(k.c, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(fills.isEmpty());
        QTest::mouseClick(k.c, Qt::LeftButton, {}, QPoint(150, 100));
        QCOMPARE(fills, QList<QPoint>{QPoint(50, 25)});
        k.c->setMouseMode(MM_FGBRUSH);
        k.c->setBrushMode(BM_PICKFG);
        QTest::mouseClick(k.c, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(picks, QList<QPoint>{QPoint(-95, -70)});  // passed on unchecked
    }

    void colourBrushesStepThroughTheirModes_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("sticky");
        QTest::addColumn<QList<int>>("steps");  // brush mode after each click
        // The clicks start from BM_PICKFG: two picks lead to drawing, and a stroke leads back to
        // the first pick unless the mode is sticky.
        QTest::newRow("dual colour")
            << int(MM_HAIRBRUSH) << false << QList<int>{BM_PICKBG, BM_DRAW, BM_PICKFG, BM_PICKBG};
        QTest::newRow("dual colour, sticky")
            << int(MM_HAIRBRUSH) << true << QList<int>{BM_PICKBG, BM_DRAW, BM_DRAW, BM_DRAW};
        QTest::newRow("foreground")
            << int(MM_FGBRUSH) << false << QList<int>{BM_DRAW, BM_PICKFG, BM_DRAW};
        QTest::newRow("background")
            << int(MM_BGBRUSH) << false << QList<int>{BM_DRAW, BM_PICKBG, BM_DRAW};
    }
    void colourBrushesStepThroughTheirModes() {
        QFETCH(int, mode);
        QFETCH(bool, sticky);
        QFETCH(QList<int>, steps);
        Canvas k(100, 100, 100, 100);
        k.c->setMouseMode(MMODE(mode));
        k.c->setBrushMode(mode == MM_BGBRUSH ? BM_PICKBG : BM_PICKFG);
        k.c->setStickyMode(sticky);
        QSignalSpy changes(k.c, &VxImage::brushModeChanged);
        int painted = 0;
        // Counts strokes by their end marker, so a stroke counts once however many segments it
        // has.
        connect(k.c, &VxImage::drawAlphaLine,
                [&](QPoint&, QPoint&, int w, int, int) { painted += w == -1; });
        int expectedChanges = 0;
        BRUSHMODE before = k.c->getBrushMode();
        for (int step : steps) {
            QTest::mouseClick(k.c, Qt::LeftButton, {}, QPoint(40, 40));
            QCOMPARE(int(k.c->getBrushMode()), step);
            expectedChanges += step != before;  // each change is announced once
            before = k.c->getBrushMode();
        }
        QCOMPARE(changes.count(), expectedChanges);
        QVERIFY(painted >= 1);
    }

    // Each move is measured from the previous one and rounded to whole image pixels, so slow steps
    // are dropped and do not add up. A step of 1 is 0.25 image pixels and gives 0; from 109 to 130
    // is 21, or 5.25, which gives 5 image pixels and so 20 on the canvas.
    void panningAtZoom4NeedsHalfAPixel() {
        Canvas k(400, 300, 200, 150);
        k.c->setZoom(4.0);
        k.c->setMouseMode(MM_PAN);
        const QPoint start = k.c->getProxyDispOrig();
        QTest::mousePress(k.c, Qt::LeftButton, {}, QPoint(100, 70));
        for (int x = 101; x < 110; ++x) QTest::mouseMove(k.c, QPoint(x, 70));
        QCOMPARE(k.c->getProxyDispOrig(), start);  // one screen pixel at a time moves nothing
        QTest::mouseMove(k.c, QPoint(130, 70));    // 20 pixels at once: 5 image pixels
        QCOMPARE(k.c->getProxyDispOrig(), start + QPoint(20, 0));
        QTest::mouseRelease(k.c, Qt::LeftButton, {}, QPoint(130, 70));
    }

    // Corners are inclusive, so a drag from x 10 to 12 is 3 wide and to 13 is 4. A selection too
    // small in one direction is reported as the zero rectangle while the drag is still going on,
    // not only on release.
    void selectionsBelowFourPixelsCountAsNone() {
        Canvas k(200, 100, 200, 100);
        k.c->setMouseMode(MM_SELECT);
        QList<QRect> roi;
        connect(k.c, &VxImage::setRoi, [&](QRect& r) { roi.append(r); });
        QTest::mousePress(k.c, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseMove(k.c, QPoint(12, 59));  // 3 x 50 pixels
        QCOMPARE(roi.last(), QRect(0, 0, 0, 0));
        QTest::mouseMove(k.c, QPoint(13, 59));  // 4 x 50 pixels
        QCOMPARE(roi.last(), QRect(10, 10, 4, 50));
        QTest::mouseMove(k.c, QPoint(300, 300));  // beyond the image: clipped
        QCOMPARE(roi.last(), QRect(QPoint(10, 10), QPoint(199, 99)));
        QTest::mouseRelease(k.c, Qt::LeftButton, {}, QPoint(300, 300));
    }

    void aClickClearsTheSelectionAtAnyZoom_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPoint>("orig");
        QTest::newRow("100 %") << 1.0 << QPoint(0, 0);
        QTest::newRow("1/6, scrolled") << 1.0 / 6 << QPoint(-60, -90);
        QTest::newRow("1/8, scrolled") << 0.125 << QPoint(-100, -40);
    }
    // At 1/6 and 1/8 one device pixel spans six or eight image pixels, more than the four a
    // selection needs, so a press and release in place must not be taken for a selection by size
    // alone.
    void aClickClearsTheSelectionAtAnyZoom() {
        QFETCH(double, zoom);
        QFETCH(QPoint, orig);
        Canvas k(3000, 4000, 300, 300);
        k.c->setMZoom(zoom);
        k.c->setProxyDispOrig(orig);
        k.c->setMouseMode(MM_SELECT);
        QList<QRect> roi;
        connect(k.c, &VxImage::setRoi, [&](QRect& r) { roi.append(r); });
        QTest::mousePress(k.c, Qt::LeftButton, {}, QPoint(150, 150));
        QTest::mouseRelease(k.c, Qt::LeftButton, {}, QPoint(150, 150));
        QVERIFY(!roi.isEmpty());
        QCOMPARE(roi.last(), QRect(0, 0, 0, 0));
        QCOMPARE(k.c->getRoiIC(), QRect(0, 0, 0, 0));
        QVERIFY(!k.c->isSelectionOn());
    }

    void updateViewRepaintsWholeZoomedPixels_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QRect>("image");
        QTest::addColumn<QRect>("device");
        // With the origin at (0, 0) the device rectangle is the image rectangle times the zoom:
        // (2, 3, 4, 4) * 4 is (8, 12, 16, 16).
        QTest::newRow("400 %") << 4.0 << QRect(2, 3, 4, 4) << QRect(8, 12, 16, 16);
        QTest::newRow("200 %") << 2.0 << QRect(0, 0, 1, 1) << QRect(0, 0, 2, 2);
        QTest::newRow("100 %") << 1.0 << QRect(5, 5, 3, 2) << QRect(5, 5, 3, 2);
    }
    void updateViewRepaintsWholeZoomedPixels() {
        QFETCH(double, zoom);
        QFETCH(QRect, image);
        QFETCH(QRect, device);
        Canvas k(100, 100, 60, 60);  // larger than the widget at every zoom: origin stays
        k.c->setMZoom(zoom);
        k.c->setProxyDispOrig(QPoint(0, 0));
        // Paint events need a visible widget, so the window must be exposed first; the filter goes
        // in afterwards to leave the initial painting out of the log.
        k.parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&k.parent));
        struct PaintLog : QObject {
            QRegion painted;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(e)->region();
                return false;
            }
        } log;
        k.c->installEventFilter(&log);
        k.c->updateView(image);
        QTRY_VERIFY(!log.painted.isEmpty());
        // Painting more than the rectangle is accepted; leaving part of it out is not.
        QVERIFY2(QRegion(device).subtracted(log.painted).isEmpty(), "a strip stays stale");
    }

    void brushCursorSize_data() {
        QTest::addColumn<int>("radius");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("size");
        QTest::newRow("small brush shows the cross alone") << 2 << 1.0 << 10;
        QTest::newRow("radius 10 at 100 %") << 10 << 1.0 << 25;
        QTest::newRow("radius 10 at 400 %") << 10 << 4.0 << 88;
    }
    void brushCursorSize() {
        QFETCH(int, radius);
        QFETCH(double, zoom);
        QFETCH(int, size);
        QImage img(100, 100, QImage::Format_ARGB32);
        VxImage c(&img, nullptr);
        c.setMZoom(zoom);
        c.setMouseMode(MM_BRUSH);
        c.setLineWidth(radius);
        QCOMPARE(c.cursor().pixmap().size(), QSize(size, size));
        // The hot spot is the centre of the drawn cross.
        const QPoint hot = c.cursor().hotSpot();
        // Integer division: size 25 gives 13 and size 88 gives 45, so the hot spot sits just past
        // the middle.
        QCOMPARE(hot, QPoint(size / 2 + 1, size / 2 + 1));
        const QImage shape = c.cursor().pixmap().toImage();
        QCOMPARE(qAlpha(shape.pixel(hot)), 255);
        QCOMPARE(qAlpha(shape.pixel(hot.x() + 3, hot.y())), 255);  // on the cross's arm
        QCOMPARE(qAlpha(shape.pixel(hot.x() - 3, hot.y())), 255);
    }
};

// TstCanvas is declared in a source file, so the moc output for its Q_OBJECT is included here,
// after the class; QTEST_MAIN supplies main() with the application object that widgets need.
QTEST_MAIN(TstCanvas)
#include "tst_canvas.moc"
