// Trimap editing in the data model against the recording stand-in engine:
// the region and coordinates each engine call gets, the repaint and stroke
// rectangles, the automatic compute, fills, fill-all and their snapshots.
#include <QSignalSpy>
#include <QtTest>
#include <cstring>
#include <vector>

#include "ImProc.h"
#include "VxEditorTypes.h"
#include "VxImageData.h"
#include "VxTrimapHist.h"
#include "editor_fixtures.h"
#include "fake_engine.h"

namespace {

// The data model over a picture whose mask is COMPUTE everywhere, rows
// padded by 4 bytes, recording the rectangles it asks to repaint.
struct Model {
    // The order of these members matters: d works in the memory of pic and composes into view, so
    // it is declared after both and destroyed before them.
    TestPicture pic;
    QImage view;
    VxImageData d{nullptr};
    QList<QRect> repainted;
    // Static because the constructor calls it while initialising pic, before the other members
    // exist. The padding bytes get 126, the same value as a COMPUTE pixel.
    static TestPicture::Layout allCompute(int w) {
        TestPicture::Layout l;
        l.colour = qRgba(0x55, 0x55, 0x55, 0x55);
        l.computeEnd = w;
        l.maskPad = 4;
        l.padByte = 126;
        return l;
    }
    Model(int w, int h) : pic(w, h, allCompute(w)), view(w, h, QImage::Format_ARGB32) {
        d.setup(w, h, pic.argb.data(), pic.argbStride, pic.mask.data(), pic.maskStride, &view);
        // Connected after setup(), so a repaint requested during the setup is not in the list.
        QObject::connect(&d, &VxImageData::updateView, [this](QRect& r) { repainted.append(r); });
    }
    const uchar* at(int x, int y) const { return pic.mask.data() + size_t(y) * pic.maskStride + x; }
    // A positive width draws a segment. The tests also pass -1, which ends a stroke with a
    // snapshot, and -2, which runs the automatic compute over the strokes gathered so far.
    void line(QPoint a, QPoint b, int width, int tr = 1, int mmd = MM_BRUSH) {
        d.drawAlphaLine(a, b, width, tr, mmd);
    }
};

}  // namespace

class TstEditing : public QObject {
    Q_OBJECT
    FakeEngine fake;
    std::optional<EditorSingletons> singletons;

  private slots:
    void initTestCase() {
        QVERIFY(fake.load());
        singletons.emplace(QStringLiteral("vxfake"));
    }
    void cleanupTestCase() { singletons.reset(); }
    // Qt Test calls this before each data row too, so recorded engine calls do not carry over from
    // one row to the next.
    void init() { fake.reset(); }

    // The repaint rectangle is the segment's bounding box widened by the radius plus 10, then
    // clipped to the picture. The click at 100 with radius 10 gives 80 to 120; near the corner, x
    // runs from 2 - 14 = -12, clipped to 0, up to 5 + 14 = 19.
    void segmentsReachTheEngineRelativeToTheRegion_data() {
        QTest::addColumn<QRect>("roi");
        QTest::addColumn<QPoint>("p0");
        QTest::addColumn<QPoint>("p1");
        QTest::addColumn<int>("radius");
        QTest::addColumn<QRect>("repaint");
        QTest::newRow("a click, radius 10") << QRect() << QPoint(100, 100) << QPoint(100, 100) << 10
                                            << QRect(QPoint(80, 80), QPoint(120, 120));
        QTest::newRow("near the corner")
            << QRect() << QPoint(2, 3) << QPoint(5, 1) << 4 << QRect(QPoint(0, 0), QPoint(19, 17));
        // The region does not limit the repaint: the widened box, -13 to 213 both ways, is cut
        // only to the 200 x 150 picture.
        QTest::newRow("region of interest")
            << QRect(50, 50, 100, 100) << QPoint(0, 0) << QPoint(200, 200) << 3
            << QRect(QPoint(0, 0), QPoint(199, 149));
    }
    void segmentsReachTheEngineRelativeToTheRegion() {
        QFETCH(QRect, roi);
        QFETCH(QPoint, p0);
        QFETCH(QPoint, p1);
        QFETCH(int, radius);
        QFETCH(QRect, repaint);
        Model m(200, 150);
        if (!roi.isNull()) d_setRoi(m, roi);
        const QRect R = roi.isNull() ? QRect(0, 0, 200, 150) : roi;
        m.line(p0, p1, radius, 0);
        const FakeCall& c = *fake.lastCall();
        QCOMPARE(QString(c.name), QString("vxDrawLine8u"));
        // The engine works directly in the caller's mask: it gets the address of the region's
        // first pixel together with the stride of the full picture.
        QCOMPARE(c.buffer, m.at(R.left(), R.top()));
        QCOMPARE(c.stride, m.pic.maskStride);
        QCOMPARE(QSize(c.w, c.h), R.size());
        // End points are shifted but not clipped. With the region at (50, 50), the points (0, 0)
        // and (200, 200) arrive as (-50, -50) and (150, 150).
        QCOMPARE(QPoint(c.args[0], c.args[1]), p0 - R.topLeft());
        QCOMPARE(QPoint(c.args[2], c.args[3]), p1 - R.topLeft());
        QCOMPARE(c.args[4], radius);
        QCOMPARE(c.args[5], 0);
        QCOMPARE(c.args[6], 0);
        QCOMPARE(m.repainted.size(), 1);
        QCOMPARE(m.repainted[0], repaint);
        // The stroke rectangle keeps the unclipped corners, limited to the region.
        const QRect unclipped(
            QPoint(std::min(p0.x(), p1.x()) - radius - 10, std::min(p0.y(), p1.y()) - radius - 10),
            QPoint(std::max(p0.x(), p1.x()) + radius + 10, std::max(p0.y(), p1.y()) + radius + 10));
        QCOMPARE(m.d.m_strokeMin, unclipped.topLeft());
        QCOMPARE(m.d.m_strokeMax, unclipped.bottomRight());
        // Unlike the repaint, the stroke rectangle is cut to the region, since it later becomes
        // the region of the automatic compute.
        QCOMPARE(m.d.m_strokeRect, unclipped & R);
    }

    void endOfStrokeTakesOneSnapshot() {
        Model m(64, 48);
        QSignalSpy hist(&m.d, &VxImageData::historyStatusChange);
        m.line({10, 10}, {10, 10}, 2);
        m.line({10, 10}, {20, 12}, 2);
        QCOMPARE(hist.count(), 0);  // never per segment
        m.line({20, 12}, {20, 12}, -1);
        QCOMPARE(hist.count(), 1);
        // The value 1 means undo without redo: the snapshot from setup() lies before the one just
        // taken.
        QCOMPARE(hist.last().at(0).toInt(), 1);
        QVERIFY(!m.d.m_strokeRect.isEmpty());  // -1 leaves the stroke rectangle
    }

    // Both the foreground and the background brush lead to command 3; m_colorBrushFg is what tells
    // them apart.
    void automaticComputeCoversTheStrokes_data() {
        QTest::addColumn<int>("mmd");
        QTest::addColumn<int>("command");
        QTest::newRow("trimap brush") << int(MM_BRUSH) << 0;
        QTest::newRow("dual-colour brush") << int(MM_HAIRBRUSH) << 2;
        QTest::newRow("foreground brush") << int(MM_FGBRUSH) << 3;
        QTest::newRow("background brush") << int(MM_BGBRUSH) << 3;
    }
    void automaticComputeCoversTheStrokes() {
        QFETCH(int, mmd);
        QFETCH(int, command);
        Model m(120, 90);
        QRect roi(10, 10, 60, 60);
        d_setRoi(m, roi);
        QList<int> started;
        connect(&m.d, &VxImageData::computeStarted, [&](int cmd) { started.append(cmd); });
        m.line({30, 30}, {40, 35}, 5, 1, mmd);
        m.line({40, 35}, {40, 35}, -1, 1, mmd);
        const QRect stroke = m.d.m_strokeRect;
        // The margin is 5 + 10 = 15 around (30, 30) to (40, 35). The result lies wholly inside the
        // region, so clipping changes nothing here, and the -1 call has not widened it.
        QCOMPARE(stroke, QRect(QPoint(15, 15), QPoint(55, 50)) & roi);
        // Forgets the drawing calls, so the count below covers only what the -2 call causes.
        fake.reset();
        m.line({40, 35}, {40, 35}, -2, 1, mmd);
        QCOMPARE(started, QList<int>{command});
        QCOMPARE(fake.calls(), 1);
        const VXPSStructMsk2& r = *fake.last();
        // The compute runs on the stroke rectangle instead of the user's region, which has to be
        // back in place afterwards.
        QCOMPARE(QRect(r.regionX, r.regionY, r.regionWidth, r.regionHeight), stroke);
        QCOMPARE(r.flags, 4);
        QCOMPARE(m.d.getRoi(), roi);  // restored afterwards
        QVERIFY(!m.d.m_roiActive);
        // The strokes are used up: another -2 without new drawing would find an empty rectangle
        // and compute nothing.
        QVERIFY(m.d.m_strokeRect.isEmpty());
        QCOMPARE(m.d.m_colorBrushFg, mmd == MM_FGBRUSH);
    }

    void aFailedAutomaticComputeKeepsItsStrokeInTheHistory() {
        ModalBoxes boxes;  // the "Cannot Compute" message
        Model m(60, 40);
        // A copy taken after setup(), because the model edits the mask in place and setup() has
        // already converted it to the trimap encoding.
        const std::vector<uchar> before = m.pic.mask;
        m.line({20, 20}, {30, 20}, 3, 0);  // CUT
        // The stand-in engine paints nothing: the stroke's pixels by hand.
        for (int x = 20; x <= 30; ++x) m.pic.m(x, 20) = ALPHA_CUT;
        const std::vector<uchar> painted = m.pic.mask;
        fake.setResult(-5);  // too few marks
        m.line({30, 20}, {30, 20}, -2, 0);
        fake.setResult(1);
        QCOMPARE(boxes.texts.size(), 1);
        QCOMPARE(m.pic.mask, painted);  // the stroke stays
        // Undo is possible and redo is not, so the stroke got its snapshot although the compute
        // failed. One undo must then reach the starting mask, which shows that the failure added
        // no further snapshot.
        QCOMPARE(m.d.getHistory()->status(), 1);
        m.d.historyRequest(2);  // undo: just this stroke
        QCOMPARE(m.pic.mask, before);
        m.d.historyRequest(3);  // redo brings it back
        QCOMPARE(m.pic.mask, painted);
    }

    // With an empty stroke rectangle, -2 neither calls the engine nor adds a snapshot, so the undo
    // steps are not spent on unchanged states.
    void automaticComputeWithoutAStrokeDoesNothing() {
        Model m(40, 30);
        QSignalSpy hist(&m.d, &VxImageData::historyStatusChange);
        m.line({5, 5}, {5, 5}, -2);
        QCOMPARE(fake.calls(), 0);
        QCOMPARE(hist.count(), 0);
    }

    void colourBrushesGetTheirRecord() {
        Model m(100, 80);
        QRect roi(20, 10, 50, 40);
        d_setRoi(m, roi);
        QRgb fg = qRgb(200, 10, 20), bg = qRgb(1, 2, 3), anchor = qRgb(7, 8, 9);
        m.d.setFgColorPicked(fg);
        m.d.setBgColorPicked(bg);
        m.d.setAnchorColorPicked(anchor);
        m.d.setColorRange(17);
        m.line({30, 20}, {40, 25}, 6, 3, MM_HAIRBRUSH);
        const VXPSStructMsk2& h = *fake.last();
        QCOMPARE(QString(fake.lastCall()->name), QString("vxHairSelect"));
        QCOMPARE(h.plane1, m.at(20, 10));
        // Both planes start at the region's corner (20, 10). A picture row is 100 pixels of 4
        // bytes, so the colour plane begins 10 * 400 + 4 * 20 = 4080 bytes in.
        QCOMPARE(h.plane0, m.pic.argb.data() + 10 * 400 + 4 * 20);
        QCOMPARE(QRect(h.regionX, h.regionY, h.regionWidth, h.regionHeight), roi);
        QCOMPARE(QSize(h.width, h.height), QSize(100, 80));
        QCOMPARE(std::vector<int>(h.color1, h.color1 + 3), (std::vector<int>{200, 10, 20}));
        QCOMPARE(std::vector<int>(h.color2, h.color2 + 3), (std::vector<int>{1, 2, 3}));
        // The start point is relative to the region: (30, 20) - (20, 10) = (10, 10).
        QCOMPARE(QPoint(fake.lastCall()->args[0], fake.lastCall()->args[1]), QPoint(10, 10));
        QCOMPARE(m.d.m_trValue, 3);

        m.line({30, 20}, {30, 20}, 4, 2, MM_BGBRUSH);
        const FakeCall& c = *fake.lastCall();
        QCOMPARE(QString(c.name), QString("vxColorRangeSelect"));
        // The range brushes leave the record's colour pointer null; the picked anchor colour goes
        // to the engine as a separate argument.
        QVERIFY(fake.last()->color1 == nullptr);
        QCOMPARE(std::vector<int>(c.rgb, c.rgb + 3), (std::vector<int>{7, 8, 9}));
        QCOMPARE(c.args[5], 17);
        QCOMPARE(c.args[6], 0);  // background brush
        // The 2 passed in is ignored: the background brush sets the value to 0 and the foreground
        // brush to 1, while the dual-colour brush above kept the caller's 3.
        QCOMPARE(m.d.m_trValue, 0);
        m.line({30, 20}, {30, 20}, 4, 2, MM_FGBRUSH);
        QCOMPARE(fake.lastCall()->args[6], 1);
        QCOMPARE(m.d.m_trValue, 1);
    }

    void floodFills() {
        Model m(80, 60);
        QRect roi(10, 10, 40, 30);
        d_setRoi(m, roi);
        QSignalSpy hist(&m.d, &VxImageData::historyStatusChange);
        // The thresholds belong to the shared library object rather than to the model, so the end
        // of this test puts 255 and 0 back for the tests that follow.
        gVxLib_p->m_upperBase = 215;
        gVxLib_p->m_lowerBase = 20;
        QPoint outside(5, 5);
        m.d.drawAlphaFlood(outside, 1);
        QCOMPARE(QString(fake.lastCall()->name), QString());  // no engine call at all
        QPoint inside(20, 15);
        m.d.drawAlphaFlood(inside, 0);  // the engine changes nothing
        const FakeCall& c = *fake.lastCall();
        QCOMPARE(QString(c.name), QString("vxFloodFillAlpha"));
        QCOMPARE(c.buffer, m.at(10, 10));
        QCOMPARE(QSize(c.w, c.h), QSize(40, 30));
        // Relative to the region again: (20, 15) - (10, 10) = (10, 5).
        QCOMPARE(QPoint(c.args[0], c.args[1]), QPoint(10, 5));
        QCOMPARE(c.args[2], 215);
        QCOMPARE(c.args[3], 20);
        QCOMPARE(c.args[4], 0);
        // A fill that changes no pixel must leave no undo step and ask for no repaint.
        QCOMPARE(hist.count(), 0);
        QVERIFY(m.repainted.isEmpty());
        fake.setFloodOut(5, 6, 50, 7);  // reaches past the region's right edge
        m.d.drawAlphaFlood(inside, 0);
        QCOMPARE(hist.count(), 1);
        // The engine reports the filled box relative to the region, so (5, 6) becomes (15, 16).
        // Its width of 50 is cut to 40 - 5 = 35, where the region ends; the height of 7 fits.
        QCOMPARE(m.repainted.last(), QRect(15, 16, 35, 7));
        gVxLib_p->m_upperBase = 255;
        gVxLib_p->m_lowerBase = 0;
    }

    void fillAll_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("byte");
        QTest::newRow("KEEP") << 1 << 255;
        QTest::newRow("CUT") << 0 << 1;
        QTest::newRow("COMPUTE") << 2 << 126;
        QTest::newRow("any other code writes CUT") << 7 << 1;
    }
    // Fill-all is bound to the region: 10 x 10 = 100 pixels change and the other 400 - 100 = 300
    // keep their COMPUTE byte. The foreground copy is reset from the source image inside the
    // region only.
    void fillAll() {
        QFETCH(int, code);
        QFETCH(int, byte);
        Model m(20, 20);
        QRect roi(0, 0, 10, 10);
        d_setRoi(m, roi);
        m.d.getFgImagePtr()->fill(0);  // recovered colours that the fill-all resets
        QSignalSpy hist(&m.d, &VxImageData::historyStatusChange);
        m.d.setAlpha(code);
        int filled = 0, kept = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) {
                if (roi.contains(x, y)) {
                    filled += *m.at(x, y) == byte;
                    QCOMPARE(m.d.getFgImagePtr()->pixel(x, y), m.d.getImagePtr()->pixel(x, y));
                } else {
                    kept += *m.at(x, y) == 126;
                    QCOMPARE(m.d.getFgImagePtr()->pixel(x, y), 0u);
                }
            }
        QCOMPARE(filled, 100);
        QCOMPARE(kept, 300);
        for (int y = 0; y < 20; ++y)  // row padding untouched
            for (int x = 20; x < m.pic.maskStride; ++x) QCOMPARE(int(*m.at(x, y)), 126);
        QCOMPARE(hist.count(), 1);
        QCOMPARE(m.repainted.last(), roi);
    }

  private:
    // Takes the rectangle by value because setRoi() wants a non-const reference, which a temporary
    // cannot bind to. It stands outside the private slots, which Qt Test would treat as tests.
    static void d_setRoi(Model& m, QRect r) { m.d.setRoi(r); }
};

// The Q_OBJECT class is defined in a .cpp file, so its generated moc code has to be included after
// it.
QTEST_MAIN(TstEditing)
#include "tst_editing.moc"
