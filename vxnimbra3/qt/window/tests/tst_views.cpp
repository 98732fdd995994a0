// Split layouts and the panes of the preview area: splitting and unsplitting
// between one, two and four panes, the panes kept in step (zoom, pan,
// navigator), the rendering sequence that repaints a change in every pane in
// its own view mode, the view buttons and the "Foreground Color" box.
#include <QGridLayout>
#include <QGroupBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QtTest>
#include <vector>

#include "ImProc.h"
#include "VxImage.h"
#include "VxImageData.h"
#include "VxImageView.h"
#include "VxSlider.h"
#include "VxTrace.h"
#include "mainwindow.h"
#include "navview.h"
#include "window_fixtures.h"

namespace {

const int kModeOfButton[5] = {0, 1, 5, 3, 4};  // view button id -> view mode code
const int kBg = 100;                           // the default keep/cut background grey

// A 320 x 240 picture (red follows x, green y) over a trimap with a CUT band
// (x < 100), a COMPUTE band (100 <= x < 150) and KEEP elsewhere, so that the
// five view modes compose visibly different images.
struct Picture : TestPicture {
    static constexpr int W = 320, H = 240;
    static Layout layout() {
        Layout l;
        l.cutEnd = 100;
        l.computeEnd = 150;
        l.colourAt = [](int x, int y) { return qRgba(x * 255 / (W - 1), y, 200, 255); };
        return l;
    }
    Picture() : TestPicture(W, H, layout()) {}
};

// Records the region of every paint event the watched widgets receive.
struct PaintLog : QObject {
    QHash<QObject*, QRegion> painted;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint) painted[o] += static_cast<QPaintEvent*>(e)->region();
        return false;
    }
    bool covers(QObject* o, const QRect& r) const {
        return QRegion(r).subtracted(painted.value(o)).isEmpty();
    }
};

void settle() {
    QTest::qWait(5);
}

// Performs a line of user actions: "s<id>" clicks a split button, "v<id>"
// a view button of the main group, "w<id>" one of the second group.
void act(MyMainWindow* w, const QString& steps) {
    for (const QString& step : steps.split(' ', Qt::SkipEmptyParts)) {
        const int id = step.mid(1).toInt();
        QButtonGroup* g = step[0] == 's'   ? w->m_splitGroup
                          : step[0] == 'v' ? w->m_viewGroup
                                           : w->m_view2Group;
        QVERIFY2(g->button(id), qPrintable(step));
        g->button(id)->click();
        settle();
    }
}

// Every shown pane's view image is the whole picture in that pane's mode.
void checkPanesComposed(MyMainWindow* w) {
    for (int i = 0; i < w->m_viewCount; ++i)
        QVERIFY2(*w->m_viewImages[i] == composed(w, w->m_viewModes[i]),
                 qPrintable(QString("pane %1 in mode %2").arg(i).arg(w->m_viewModes[i])));
}

// How often the rendering sequence repainted `view` in the trace lines given.
int visits(const QByteArray& trace, int view) {
    const QRegularExpression line(QString("updateView\\(\\), BEGIN, view = +- %1\n").arg(view));
    int k = 0;
    for (auto m = line.globalMatch(QString::fromLatin1(trace)); m.hasNext(); m.next()) ++k;
    return k;
}

QRect onThumbnail(NavView* nav, const QRect& r) {
    const double s = nav->scale();
    return QRect(QPoint(int(s * r.left()), int(s * r.top())),
                 QPoint(int(s * r.right()), int(s * r.bottom())));
}

}  // namespace

// Stops the test at the first failed pane check.
#define CHECK_COMPOSED(...)                     \
    do {                                        \
        checkPanesComposed(__VA_ARGS__);        \
        if (QTest::currentTestFailed()) return; \
    } while (0)

class TstViews : public QObject {
    Q_OBJECT
    Picture* pic = nullptr;
    MyMainWindow* w = nullptr;
    std::optional<EditorSingletons> singletons;

  private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QSettings().clear();
        singletons.emplace(QStringLiteral("vxinimbra32"), EditorSingletons::WithTrace);
    }
    void cleanupTestCase() { singletons.reset(); }
    // A fresh window over a fresh picture for every test.
    void init() {
        pic = new Picture;
        w = windowOver(*pic);
        w->resize(1200, 800);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        w->doPreProcessing(true);
        settle();
    }
    void cleanup() {
        delete w;
        w = nullptr;
        delete pic;
        pic = nullptr;
    }

    void splitAndUnsplit_data() {
        QTest::addColumn<QString>("before");  // actions that set up the starting layout
        QTest::addColumn<int>("button");      // the split button then clicked
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("wScale");  // pane 0's canvas width: -1 halved, 0 kept, 1 doubled
        QTest::addColumn<int>("hScale");
        QTest::newRow("1 -> 2") << "" << 1 << 2 << -1 << 0;
        QTest::newRow("1 -> 4") << "" << 2 << 4 << -1 << -1;
        QTest::newRow("2 -> 4") << "s1" << 2 << 4 << 0 << -1;
        QTest::newRow("4 -> 1") << "s2" << 0 << 1 << 1 << 1;
        QTest::newRow("4 -> 2") << "s2" << 1 << 2 << 0 << 1;
        QTest::newRow("2 -> 1") << "s1" << 0 << 1 << 1 << 0;
    }
    void splitAndUnsplit() {
        QFETCH(QString, before);
        QFETCH(int, button);
        QFETCH(int, count);
        QFETCH(int, wScale);
        QFETCH(int, hScale);
        act(w, before);
        const int from = w->m_viewCount;
        const QSize old = canvas(w, 0)->size();
        QPointer<ImageView> panes[4];
        for (int i = 0; i < 4; ++i) panes[i] = w->m_views[i];
        QImage* image0 = w->m_viewImages[0];

        w->m_splitGroup->button(button)->click();

        // Sizes as set by the operation itself, before the grid settles.
        auto scaled = [](int v, int s) { return s < 0 ? v / 2 : s > 0 ? 2 * v : v; };
        const QSize expected(scaled(old.width(), wScale), scaled(old.height(), hScale));
        QCOMPARE(w->m_viewCount, count);
        QCOMPARE(w->viewCount(), count);
        QVERIFY(panes[0] && w->m_views[0] == panes[0]);
        QCOMPARE(w->m_viewImages[0], image0);
        const QPoint cells[4] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
        for (int i = 0; i < 4; ++i) {
            const QString pane = QString("pane %1").arg(i);
            if (i >= count) {
                QVERIFY2(!w->m_views[i] && !w->m_viewImages[i], qPrintable(pane));
                QVERIFY2(!panes[i], qPrintable(pane + " was not deleted"));
                continue;
            }
            QVERIFY2(w->m_views[i] && w->m_viewImages[i], qPrintable(pane));
            if (i >= from) QVERIFY2(w->m_viewImages[i] != image0, qPrintable(pane));
            QCOMPARE(w->m_viewImages[i]->size(), QSize(Picture::W, Picture::H));
            QCOMPARE(w->m_viewImages[i]->format(), QImage::Format_ARGB32);
            QCOMPARE(canvas(w, i)->getImage(), w->m_viewImages[i]);
            // Split resizes pane 0 and the new panes, unsplit every pane kept.
            if (i == 0 || i >= from || count < from) QCOMPARE(canvas(w, i)->size(), expected);
            QCOMPARE(canvas(w, i)->getId(), i);
            QCOMPARE(canvas(w, i)->getZoom(), canvas(w, 0)->getZoom());
            QCOMPARE(canvas(w, i)->getMouseMode(), canvas(w, 0)->getMouseMode());
            QCOMPARE(canvas(w, i)->getTMValue(), canvas(w, 0)->getTMValue());
            QCOMPARE(canvas(w, i)->getLineWidth(), canvas(w, 0)->getLineWidth());
            int row = -1, col = -1, rs, cs;
            w->m_paneGrid->getItemPosition(w->m_paneGrid->indexOf(w->m_views[i]), &row, &col, &rs,
                                           &cs);
            QCOMPARE(QPoint(row, col), cells[i]);
        }
        QCOMPARE(w->m_paneGrid->count(), count);
        if (count == 4) QCOMPARE(w->m_viewModes[1], 5);

        // The current layout's split button is the one that cannot be clicked.
        const int layout = count == 1 ? 0 : count == 2 ? 1 : 2;
        for (int b = 0; b < 3; ++b) QCOMPARE(w->m_splitGroup->button(b)->isEnabled(), b != layout);
        for (QToolButton* b : w->m_view2Buttons) QCOMPARE(!b->isHidden(), count == 2);
        if (count == 2) QCOMPARE(kModeOfButton[w->m_view2Group->checkedId()], w->m_viewModes[1]);

        settle();
        CHECK_COMPOSED(w);
        for (int i = 1; i < count; ++i) {
            QCOMPARE(canvas(w, i)->getZoom(), canvas(w, 0)->getZoom());
            QCOMPARE(canvas(w, i)->getViewImageRect(), canvas(w, 0)->getViewImageRect());
        }
    }

    // Pane 1 keeps its mode across an unsplit; a four-pane split resets it
    // to the mask.
    void secondPaneModeAcrossLayouts() {
        act(w, "s1");
        QCOMPARE(w->m_view2Group->checkedId(), 2);  // "Mask"
        const QImage pane0 = w->m_viewImages[0]->copy();
        act(w, "w4");  // "Cut"
        QCOMPARE(w->m_viewModes[1], 4);
        QCOMPARE(w->m_viewModes[0], 1);
        QCOMPARE(*w->m_viewImages[0], pane0);
        QCOMPARE(*w->m_viewImages[1], composed(w, 4));
        act(w, "s0 s1");
        QCOMPARE(w->m_view2Group->checkedId(), 4);
        QCOMPARE(w->m_viewModes[1], 4);
        CHECK_COMPOSED(w);
        act(w, "s2");
        QCOMPARE(w->m_viewModes[1], 5);
        CHECK_COMPOSED(w);
        act(w, "s1");
        QCOMPARE(w->m_view2Group->checkedId(), 2);
        QVERIFY(!w->m_view2Buttons[2]->isHidden());
    }

    void unsplitToTheCurrentCountDeletesNothing() {
        act(w, "s1");
        QPointer<ImageView> p0 = w->m_views[0], p1 = w->m_views[1];
        QImage* images[2] = {w->m_viewImages[0], w->m_viewImages[1]};
        const QSize size = canvas(w, 0)->size();
        w->unsplit(2, 2);
        QVERIFY(p0 && p1);
        QCOMPARE(w->m_viewCount, 2);
        QCOMPARE(w->m_viewImages[0], images[0]);
        QCOMPARE(w->m_viewImages[1], images[1]);
        QCOMPARE(canvas(w, 0)->size(), size);
        QCOMPARE(w->m_activeView, 0);
    }

    void viewButtons_data() {
        QTest::addColumn<int>("group");  // 0 the main group (pane 0), 1 the second (pane 1)
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("code");  // -1: an id outside the table changes no mode
        for (int g = 0; g < 2; ++g) {
            const char* name[5] = {"Image", "Trimap", "Mask", "Keep", "Cut"};
            for (int id = 0; id < 5; ++id)
                QTest::addRow("%s group, %s", g ? "second" : "main", name[id])
                    << g << id << kModeOfButton[id];
            QTest::addRow("%s group, id 5", g ? "second" : "main") << g << 5 << -1;
        }
    }
    void viewButtons() {
        QFETCH(int, group);
        QFETCH(int, id);
        QFETCH(int, code);
        act(w, "s1");
        const int pane = group, other = 1 - group;
        QButtonGroup* g = group ? w->m_view2Group : w->m_viewGroup;
        g->button(id == 1 ? 0 : 1)->click();  // start from another mode
        settle();
        const int modeBefore = w->m_viewModes[pane], otherMode = w->m_viewModes[other];
        const QImage mine = w->m_viewImages[pane]->copy();
        const QImage theirs = w->m_viewImages[other]->copy();
        if (code < 0)
            QMetaObject::invokeMethod(w, group ? "preview2ButtonClicked" : "previewButtonClicked",
                                      Q_ARG(int, id));
        else
            g->button(id)->click();
        QCOMPARE(w->m_activeView, pane);
        QCOMPARE(w->m_viewModes[other], otherMode);
        QCOMPARE(*w->m_viewImages[other], theirs);
        if (code < 0) {
            QCOMPARE(w->m_viewModes[pane], modeBefore);
            QCOMPARE(*w->m_viewImages[pane], mine);
            return;
        }
        QCOMPARE(w->m_viewModes[pane], code);
        QCOMPARE(w->getDataPtr()->getViewMode(), code);
        QCOMPARE(g->checkedId(), id);
        QCOMPARE(*w->m_viewImages[pane], composed(w, code));
        if (code != modeBefore) QVERIFY(*w->m_viewImages[pane] != mine);
    }

    void foregroundColorBoxFollowsTheKeepView_data() {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("one pane, trimap") << "" << false;
        QTest::newRow("one pane, keep") << "v3" << true;
        QTest::newRow("one pane, keep then cut") << "v3 v4" << false;
        QTest::newRow("two panes, keep on the right") << "s1 w3" << true;
        QTest::newRow("two panes, keep on the left") << "v3 s1" << true;
        QTest::newRow("two panes, image and cut") << "v0 s1 w4" << false;
        QTest::newRow("four panes: keep bottom right") << "s2" << true;
        QTest::newRow("four panes back to one") << "s2 s0" << false;
        QTest::newRow("four panes back to two") << "s2 s1" << false;
        QTest::newRow("right pane keep, then one pane") << "s1 w3 s0" << false;
    }
    void foregroundColorBoxFollowsTheKeepView() {
        QFETCH(QString, steps);
        QFETCH(bool, enabled);
        act(w, steps);
        QCOMPARE(w->m_fgColorBox->isEnabled(), enabled);
    }

    void zoomOnTheMainViewZoomsEveryPane() {
        act(w, "s2");
        w->m_zoomInButton->click();
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(canvas(w, i)->getZoom(), 2.0);
            QCOMPARE(canvas(w, i)->getProxyDispOrig(), canvas(w, 0)->getProxyDispOrig());
        }
        QCOMPARE(w->m_navigator->navRect(),
                 onThumbnail(w->m_navigator, canvas(w, 0)->getViewImageRect()));
        QVERIFY(canvas(w, 0)->getViewImageRect().width() < Picture::W);
        settle();
        CHECK_COMPOSED(w);
    }

    void panningAnyPaneMovesEveryPane_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("pane");
        QTest::newRow("two panes, left") << "s1" << 0;
        QTest::newRow("two panes, right") << "s1" << 1;
        for (int i = 0; i < 4; ++i) QTest::addRow("four panes, pane %d", i) << "s2" << i;
    }
    void panningAnyPaneMovesEveryPane() {
        QFETCH(QString, layout);
        QFETCH(int, pane);
        act(w, layout);
        w->m_panButton->click();
        for (int k = 0; k < 3; ++k) w->m_zoomInButton->click();  // 400 %: a part in every pane
        settle();
        VxImage* c = canvas(w, pane);
        const QPoint orig = c->getProxyDispOrig();
        const QRect nav = w->m_navigator->navRect();
        const QPoint start = c->rect().center();
        QTest::mousePress(c, Qt::LeftButton, {}, start);
        // Steps in whole image pixels at 400 %, so the image follows the pointer exactly.
        QTest::mouseMove(c, start + QPoint(20, 12));
        QTest::mouseMove(c, start + QPoint(44, 28));
        QTest::mouseRelease(c, Qt::LeftButton, {}, start + QPoint(44, 28));
        QCOMPARE(c->getProxyDispOrig(), orig + QPoint(44, 28));
        for (int i = 0; i < w->m_viewCount; ++i)
            QCOMPARE(canvas(w, i)->getProxyDispOrig(), c->getProxyDispOrig());
        QVERIFY(w->m_navigator->navRect() != nav);
        QCOMPARE(w->m_navigator->navRect(), onThumbnail(w->m_navigator, c->getViewImageRect()));
        settle();
        CHECK_COMPOSED(w);
    }

    // A brush stroke in any pane is composed into every pane's view image in
    // that pane's mode and repainted in every pane, each pane visited once
    // per segment.
    void strokeReachesEveryPaneInItsOwnMode_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("pane");
        QTest::newRow("one pane") << "" << 0;
        QTest::newRow("two panes, right in cut view") << "s1 w4" << 1;
        for (int i = 0; i < 4; ++i) QTest::addRow("four panes, stroke in pane %d", i) << "s2" << i;
    }
    void strokeReachesEveryPaneInItsOwnMode() {
        QFETCH(QString, layout);
        QFETCH(int, pane);
        act(w, layout);
        w->m_cutBrushButton->click();
        w->m_brushSizeSlider->updateSlider(9);  // radius 4
        settle();
        const int n = w->m_viewCount;
        const QPoint at(240, 150);  // KEEP, so a CUT stroke changes every trimap-based view
        std::vector<QImage> before;
        for (int i = 0; i < n; ++i) before.push_back(w->m_viewImages[i]->copy());
        PaintLog log;
        for (int i = 0; i < n; ++i) canvas(w, i)->installEventFilter(&log);
        int segments = 0;
        connect(canvas(w, pane), &VxImage::drawAlphaLine, &log,
                [&](QPoint&, QPoint&, int width, int, int) { segments += width >= 0; });
        const qsizetype traced = gVxTrace_p->contents().size();

        VxImage* c = canvas(w, pane);
        const QPoint d = c->transformFromImageToDeviceCoordinates(at);
        QTest::mousePress(c, Qt::LeftButton, {}, d);
        QTest::mouseMove(c, d + QPoint(6, 0));
        QTest::mouseRelease(c, Qt::LeftButton, {}, d + QPoint(6, 0));

        QCOMPARE(int(w->getDataPtr()->getAlphaPtr()->pixelIndex(at)), 1);  // CUT
        QCOMPARE(segments, 2);
        CHECK_COMPOSED(w);
        QList<QRgb> seen;
        for (int i = 0; i < n; ++i) {
            const QRgb now = w->m_viewImages[i]->pixel(at), was = before[size_t(i)].pixel(at);
            QVERIFY2((now != was) == (w->m_viewModes[i] != 0), qPrintable(QString::number(i)));
            QVERIFY2(!seen.contains(now), "two modes composed the same pixel");
            seen << now;
        }
        // Each pane was visited by the rendering sequence once per segment.
        const QByteArray trace = gVxTrace_p->contents().mid(traced);
        for (int i = 0; i < n; ++i) QCOMPARE(visits(trace, i), segments);
        // And every pane repainted the stroke on the screen.
        for (int i = 0; i < n; ++i) {
            const QRect dab(canvas(w, i)->transformFromImageToDeviceCoordinates(at - QPoint(4, 4)),
                            QSize(9, 9));
            QTRY_VERIFY2(log.covers(canvas(w, i), dab), qPrintable(QString("pane %1").arg(i)));
        }
    }
};

QTEST_MAIN(TstViews)
#include "tst_views.moc"
