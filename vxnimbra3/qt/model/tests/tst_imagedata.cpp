// The data model's set-up, the pixel helpers and the undo history, on small
// buffers with padded rows, with the real engine composing the views.
#include <QSignalSpy>
#include <QtTest>
#include <vector>

#include "ImProc.h"
#include "VxImageData.h"
#include "VxTrimapHist.h"
#include "editor_fixtures.h"
#include "vximageutils.h"

namespace {

// A caller's picture and mask with row padding, as the host hands them in.
TestPicture buffers(int w, int h, int maskPad = 3) {
    // The bands stay empty, so the mask starts as all 255. For w = 6 the picture stride is 4 * 6 +
    // 8 = 32 bytes and the mask stride 6 + 3 = 9, so code that takes the width for the stride hits
    // the wrong bytes.
    TestPicture::Layout l;
    l.colour = qRgba(0x40, 0x40, 0x40, 0x40);
    l.argbPad = 8;
    l.maskPad = maskPad;
    return TestPicture(w, h, l);
}

}  // namespace

class TstImageData : public QObject {
    Q_OBJECT
    std::optional<EditorSingletons> singletons;

  private slots:
    // The optional delays building the engine adapter until this slot runs; the reset in
    // cleanupTestCase deletes it and sets gVxLib_p back to null.
    void initTestCase() { singletons.emplace(); }
    void cleanupTestCase() { singletons.reset(); }

    void setupConvertsTheMaskInPlaceAndStartsTheHistory() {
        TestPicture b = buffers(6, 2);
        // Only 0 and 1 trade places; 2, 126, 254 and 255 pass through, which covers both sides of
        // the swap's limit and both ends of the range.
        const uchar in[6] = {0, 1, 2, 126, 254, 255};
        const uchar out[6] = {1, 0, 2, 126, 254, 255};
        for (int x = 0; x < 6; ++x) b.m(x, 1) = in[x];
        QImage view(6, 2, QImage::Format_ARGB32);
        VxImageData d(nullptr);
        // The spy has to be connected before setup, because setup itself emits the status counted
        // below.
        QSignalSpy hist(&d, &VxImageData::historyStatusChange);
        QCOMPARE(d.setup(6, 2, b.argb.data(), b.argbStride, b.mask.data(), b.maskStride, &view), 0);
        for (int x = 0; x < 6; ++x) QCOMPARE(int(b.m(x, 1)), int(out[x]));
        QVERIFY(b.maskPaddingIs(0xEE));
        QCOMPARE(hist.count(), 1);
        QCOMPARE(hist.at(0).at(0).toInt(), 0);  // neither undo nor redo after set-up
        QCOMPARE(d.getRoi(), QRect(0, 0, 6, 2));
        QCOMPARE(d.getAlphaPtr()->bits(), b.mask.data());  // wrapped, not copied
        QCOMPARE(d.getImagePtr()->bits(), b.argb.data());
        QCOMPARE(d.getFgImagePtr()->pixel(3, 1), d.getImagePtr()->pixel(3, 1));
        // The mask holds 255 at this pixel, so a 0 here shows that the old alpha starts cleared
        // and not as a copy of the mask.
        QCOMPARE(d.getOldAlphaPtr()->pixelIndex(0, 0), 0);
        // Trimap view of an all-KEEP row: every pixel moved towards green.
        QVERIFY(qGreen(view.pixel(5, 1)) > qRed(view.pixel(5, 1)));
        // The way out restores what came in.
        recoverAlphaLastBit(d.getAlphaPtr());
        // The swap is its own inverse. The values are read from the caller's buffer, which the
        // alpha image wraps.
        for (int x = 0; x < 6; ++x) QCOMPARE(int(b.m(x, 1)), int(in[x]));
        QVERIFY(b.maskPaddingIs(0xEE));
    }

    void rectangleCopies() {
        QImage a(8, 4, QImage::Format_Grayscale8), c(8, 4, QImage::Format_Grayscale8);
        a.fill(7);
        c.fill(0);
        // A default QRect has width and height 0, so the copy must return before it touches a row.
        QRect empty;
        copyQImage8Rect(&a, &c, empty);
        QCOMPARE(c, [] {
            QImage z(8, 4, QImage::Format_Grayscale8);
            z.fill(0);
            return z;
        }());
        // Covers columns 2 to 4 and rows 1 to 2, so rows and columns on every side must stay 0.
        QRect r(2, 1, 3, 2);
        copyQImage8Rect(&a, &c, r);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                QCOMPARE(int(c.constScanLine(y)[x]), r.contains(x, y) ? 7 : 0);
        QImage p(5, 3, QImage::Format_ARGB32), q(5, 3, QImage::Format_ARGB32);
        p.fill(0xff112233);
        q.fill(0);
        // Columns 1 to 4 of row 1 reach the last column of the 5-pixel image; an offset counted in
        // pixels instead of bytes would show here.
        QRect r32(1, 1, 4, 1);
        copyQImage32Rect(&p, &q, r32);
        for (int x = 0; x < 5; ++x) QCOMPARE(q.pixel(x, 1), x >= 1 ? 0xff112233u : 0u);
        QCOMPARE(q.pixel(1, 0), 0u);
    }

    void historyRing_data() {
        QTest::addColumn<QString>("script");  // c = change, u = undo, r = redo
        // The status is a bit set: 1 means an undo is possible, 2 a redo.
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("undosLeft");
        QTest::newRow("fresh") << "" << 0 << 0;
        QTest::newRow("one change") << "c" << 1 << 1;
        QTest::newRow("change undo") << "cu" << 2 << 0;
        QTest::newRow("change undo redo") << "cur" << 1 << 1;
        // Nine changes and the initial mask make 10 states; the newest 7 stay reachable, which
        // leaves 6 undos.
        QTest::newRow("nine changes keep six undos") << "ccccccccc" << 1 << 6;
        // Two undos go back to the state after the first change. The new change then replaces the
        // two undone ones, leaving the initial mask, 2 and 8, so two undos.
        QTest::newRow("new change drops redo") << "cccuuc" << 1 << 2;
        QTest::newRow("undo past the start") << "ccuuu" << 2 << 0;
    }
    void historyRing() {
        QFETCH(QString, script);
        QFETCH(int, status);
        QFETCH(int, undosLeft);
        TestPicture b = buffers(10, 3, 5);  // a 10-pixel row: slot stride 12, buffer stride 15
        QImage view(10, 3, QImage::Format_ARGB32);
        VxImageData d(nullptr);
        d.setup(10, 3, b.argb.data(), b.argbStride, b.mask.data(), b.maskStride, &view);
        QCOMPARE(d.getHistory()->stride(), 12);
        // Each change writes its own number into the buffer, so an undo shows
        // which state came back.
        std::vector<int> states{255};
        // states and current model the expected ring: index 0 is the mask at set-up, and current
        // is the state the buffer should hold.
        int current = 0, next = 1;
        for (QChar ch : script) {
            if (ch == 'c') {
                // Refills the buffer in place, since the model wraps this memory; the padding is
                // 0xEE again before the pixels get their number.
                std::fill(b.mask.begin(), b.mask.end(), 0xEE);
                for (int y = 0; y < 3; ++y)
                    for (int x = 0; x < 10; ++x) b.m(x, y) = uchar(2 * next);
                d.historyRequest(1);
                // A change after an undo cuts off the states that a redo could have reached.
                states.resize(current + 1);
                states.push_back(2 * next++);
                ++current;
            } else if (ch == 'u') {
                d.historyRequest(2);
                // The ring keeps the 7 newest states reachable.
                if (current > std::max(0, int(states.size()) - 7)) --current;
            } else {
                d.historyRequest(3);
                if (current + 1 < int(states.size())) ++current;
            }
        }
        QCOMPARE(d.getHistory()->status(), status);
        // The last pixel of the last row is the one that goes wrong first if the two strides are
        // mixed up.
        if (!script.isEmpty()) QCOMPARE(int(b.m(9, 2)), states[current]);
        QVERIFY(b.maskPaddingIs(0xEE));
        int undos = 0;
        // Counts the undos by using them up; the loop ends when the undo bit clears.
        while (d.getHistory()->status() & 1) {
            d.historyRequest(2);
            ++undos;
        }
        QCOMPARE(undos, undosLeft);
    }

    void unknownHistoryRequestReportsTheSameStatus() {
        TestPicture b = buffers(4, 4);
        QImage view(4, 4, QImage::Format_ARGB32);
        VxImageData d(nullptr);
        d.setup(4, 4, b.argb.data(), b.argbStride, b.mask.data(), b.maskStride, &view);
        b.m(0, 0) = 126;
        d.historyRequest(1);
        // Connected after the recorded change, so the count below belongs to the unknown request
        // alone.
        QSignalSpy hist(&d, &VxImageData::historyStatusChange);
        d.historyRequest(5);
        QCOMPARE(hist.count(), 1);
        QCOMPARE(hist.at(0).at(0).toInt(), 1);
        QCOMPARE(int(b.m(0, 0)), 126);
        // One undo brings back the initial 255, so request 5 did not add a state of its own.
        d.historyRequest(2);
        QCOMPARE(int(b.m(0, 0)), 255);
        QVERIFY(b.maskPaddingIs(0xEE));  // undo writes the width only
    }
};

QTEST_MAIN(TstImageData)
#include "tst_imagedata.moc"
