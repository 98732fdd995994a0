// The main window's tool state and keyboard: the eleven tools by button and
// shortcut, the hand tool lent by the space key (also through the
// application object while a text box has the focus), the bracket, zoom,
// view and Ctrl+D keys, the enabling rules, colour picks, fill-all and the
// selection. Every check runs over two panes, since tools reach every pane.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QtTest>
#include <vector>

#include "ImProc.h"
#include "VxImage.h"
#include "VxImageData.h"
#include "VxImageView.h"
#include "VxSlider.h"
#include "mainwindow.h"
#include "navview.h"
#include "vxapp.h"
#include "window_fixtures.h"

namespace {

// Set in main() before the tests run. Tests use it to register the window with the application
// object, and cleanup() unregisters it.
VXApp* gApp = nullptr;

// Compared with statusTip() character for character, so the trailing spaces and the spelling have
// to match the window's own strings exactly.
const char* kTipKeep = "Brush over the area that you want to keep. ";
const char* kTipPickFg = "Pick a foreground color";
const char* kTipPickBg = "Pick a background color";
const char* kTipDual = "Brush out the object with specfied FB color.";
const char* kTipFg = "Brush out the foreground within specified color range.";
const char* kTipBg = "Brush out the background within specified color range.";
const char* kTipSpace = "Pan image by moving the mouse while hold down the space key. ";

// 64 x 48 pixels, each its own colour (red 4x, green 4y) at alpha 77, over a
// trimap with a CUT band (x < 16), a COMPUTE band (16 <= x < 32) and KEEP.
struct Picture : TestPicture {
    // The selection tests use these as the whole picture, (0, 0, 64, 48), which is what the model
    // reports when no selection is in force.
    static constexpr int W = 64, H = 48;
    static Layout layout() {
        Layout l;
        l.cutEnd = 16;
        l.computeEnd = 32;
        // The largest values are 4 * 63 = 252 for red and 4 * 47 = 188 for green, so neither
        // channel wraps and a picked colour identifies its pixel. A larger picture would break
        // that.
        l.colourAt = [](int x, int y) { return qRgba(4 * x, 4 * y, 90, 77); };
        return l;
    }
    Picture() : TestPicture(W, H, layout()) {}
};

// Which colour a brush cursor is drawn in: the hue most of its opaque pixels
// lean to, or black when none leans anywhere.
QString brushColour(const QImage& img) {
    // Each comparison below adds 0 or 1 to its counter. A pixel votes for a hue when that channel
    // exceeds both others by more than 60: (0, 200, 0) counts as green, while (200, 200, 200)
    // counts for nothing. The dark counter is separate and takes pixels whose brightest channel is
    // under 90.
    int green = 0, red = 0, blue = 0, dark = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            // Transparent background and faint edge pixels would otherwise be counted by whatever
            // colour they happen to store.
            if (qAlpha(p) < 128) continue;
            const int r = qRed(p), g = qGreen(p), b = qBlue(p);
            green += g - std::max(r, b) > 60;
            red += r - std::max(g, b) > 60;
            blue += b - std::max(r, g) > 60;
            dark += std::max({r, g, b}) < 90;
        }
    // Without a hue vote a single dark pixel is enough for "black"; "none" means that no opaque
    // pixel was dark or coloured.
    if (green + red + blue == 0) return dark ? "black" : "none";
    // Ties go to green first, then to red.
    return green >= red && green >= blue ? "green" : red >= blue ? "red" : "blue";
}

// The kind of cursor a canvas shows, named as in the tables below.
QString cursorKind(VxImage* c) {
    const QCursor k = c->cursor();
    switch (k.shape()) {
        case Qt::CrossCursor:
            return "cross";
        case Qt::OpenHandCursor:
            return "open hand";
        case Qt::BitmapCursor:
            break;
        default:
            // The number ends up in the failure message, so an unexpected standard cursor can be
            // identified from the test log.
            return QString("shape %1").arg(int(k.shape()));
    }
    const QImage img = k.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    // Bitmap cursors are recognised by comparing them with the resource images. Both sides are
    // converted to ARGB32 first, so that the comparison is about pixels and not about storage
    // formats.
    const std::pair<const char*, const char*> images[] = {
        {"fill green", ":/resources/fillcursor_green.png"},
        {"fill red", ":/resources/fillcursor_red.png"},
        {"fill blue", ":/resources/fillcursor_blue.png"},
        {"fg picker", ":/resources/fgcolor_picker.png"},
        {"bg picker", ":/resources/bgcolor_picker.png"}};
    for (const auto& [name, path] : images)
        if (img == QImage(path).convertToFormat(QImage::Format_ARGB32)) return name;
    // A bitmap that matches none of the five images is taken for a drawn brush circle and named by
    // its colour.
    return QString("brush ") + brushColour(img);
}

// Samples one fixed pixel, so the label must hold a pixmap of at least 13 x 13 pixels, with the
// colour itself and not a border at that place.
QRgb swatchColour(QLabel* l) {
    return l->pixmap().toImage().pixel(12, 12);
}

// Takes image coordinates and lets the pane map them, so callers need not know its zoom or scroll
// position. Points outside the picture are accepted too; colourPicks() relies on that.
void clickImagePoint(VxImage* c, QPoint p) {
    QTest::mouseClick(c, Qt::LeftButton, {}, c->transformFromImageToDeviceCoordinates(p));
}

}  // namespace

// Stops the test at the first failed pane check.
#define CHECK_PANES(...)                        \
    do {                                        \
        checkPanes(__VA_ARGS__);                \
        if (QTest::currentTestFailed()) return; \
    } while (0)

// Qt Test calls init() and cleanup() around every data row, so the window and picture are new for
// each row. The singletons live from initTestCase() to cleanupTestCase(), so state kept in them
// carries over unless init() resets it.
class TstTools : public QObject {
    Q_OBJECT
    Picture* pic = nullptr;
    // Owned here and built over pic, so cleanup() deletes the window before the picture.
    MyMainWindow* w = nullptr;
    // Optional so that construction can wait for initTestCase(), after the settings have been
    // cleared.
    std::optional<EditorSingletons> singletons;

    // Every shown pane carries the tool: mouse mode, sub-mode (-1: not
    // checked), class, radius and cursor kind.
    void checkPanes(MMODE mode, int bm, int tm, int radius, const QString& cursor) {
        // Checked first because the loop runs over m_viewCount: with a single pane it would pass
        // without testing that the tool reached the other one. A failing check returns from this
        // helper alone, which is why tests call it through CHECK_PANES.
        QCOMPARE(w->m_viewCount, 2);
        for (int i = 0; i < w->m_viewCount; ++i) {
            VxImage* c = canvas(w, i);
            const QByteArray pane = QByteArray("pane ") + QByteArray::number(i);
            QVERIFY2(c->getMouseMode() == mode, pane);
            // The flood fills, the selection and the hand set no sub-mode of their own, so rows
            // for them can pass -1 to leave it out.
            if (bm >= 0) QVERIFY2(c->getBrushMode() == bm, pane);
            QVERIFY2(c->getTMValue() == tm, pane);
            QVERIFY2(c->getLineWidth() == radius, pane);
            QCOMPARE(cursorKind(c), cursor);
        }
    }

  private slots:
    void initTestCase() {
        // Test mode has to come before the clear, so that where QSettings takes its path from
        // QStandardPaths the test copy is emptied. The singletons come last and so find no stored
        // values from an earlier run.
        QStandardPaths::setTestModeEnabled(true);
        QSettings().clear();
        singletons.emplace();
    }
    void cleanupTestCase() { singletons.reset(); }
    // A fresh, active window with two panes for every test.
    void init() {
        // The library object outlives the window. Tests that run a compute, such as fillAll(), can
        // leave it marked as computed, and the next test would then start in the wrong state.
        gVxLib_p->resetIsComputed();
        pic = new Picture;
        w = windowOver(*pic);
        w->resize(1200, 800);
        w->show();
        w->activateWindow();
        // Shortcuts are delivered to the active window, so the key tests would fail for the wrong
        // reason if they started earlier.
        QVERIFY(QTest::qWaitForWindowActive(w));
        w->doPreProcessing(true);
        // checkPanes() insists on two panes; the short wait after the click lets pending events
        // run before a test starts.
        w->m_split2Button->click();
        QTest::qWait(5);
    }
    void cleanup() {
        // A test that fails between registering the window and unregistering it returns early.
        // Doing it here as well keeps the application object from holding a pointer to the window
        // deleted on the next line.
        gApp->setMainWindow(nullptr);
        delete w;
        w = nullptr;
        delete pic;
        pic = nullptr;
    }

    void toolTable_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("setsBrush");  // sub-mode and class become the tool's state
        QTest::addColumn<int>("bm");          // with setsBrush
        QTest::addColumn<int>("tm");          // the panes' class; -1: left as it was
        QTest::addColumn<QString>("cursor");
        QTest::addColumn<QString>("tip");
        // Key and mode are cast to int because the columns are declared as int, and Qt Test
        // requires the streamed types to match the column types.
        auto row = [](const char* name, int id, Qt::Key key, MMODE mode, bool setsBrush, int bm,
                      int tm, const char* cursor, const char* tip) {
            QTest::newRow(name) << id << int(key) << int(mode) << setsBrush << bm << tm << cursor
                                << tip;
        };
        // The id is the button's id in m_toolGroup. The class numbers do not follow it: KEEP is id
        // 0 with class 1, CUT is id 1 with class 0, and COMPUTE is 2 in both.
        row("KEEP brush", 0, Qt::Key_Q, MM_BRUSH, true, BM_DRAW, 1, "brush green", kTipKeep);
        row("CUT brush", 1, Qt::Key_W, MM_BRUSH, true, BM_DRAW, 0, "brush red",
            "Brush over the area that you want to cut. ");
        row("COMPUTE brush", 2, Qt::Key_E, MM_BRUSH, true, BM_DRAW, 2, "brush blue",
            "Brush over the area that you want to compute. ");
        // A flood fill hands its class to the panes but leaves the window's stored sub-mode and
        // class alone. After the dual-colour brush, flood fill CUT puts class 0 in the panes while
        // m_toolTmValue stays 3.
        row("flood fill KEEP", 3, Qt::Key_R, MM_FILL, false, -1, 1, "fill green",
            "Fill over the area that you want to keep. ");
        row("flood fill CUT", 4, Qt::Key_T, MM_FILL, false, -1, 0, "fill red",
            "Fill over the area that you want to cut. ");
        row("flood fill COMPUTE", 5, Qt::Key_Y, MM_FILL, false, -1, 2, "fill blue",
            "Fill over the area that you want to compute. ");
        // Selection and hand change neither the window's class nor the panes', so the class of the
        // tool used before is expected to remain everywhere.
        row("selection", 6, Qt::Key_M, MM_SELECT, false, -1, -1, "cross",
            "Make a selection of a rectangle area. ");
        row("hand", 7, Qt::Key_H, MM_PAN, false, -1, -1, "open hand",
            "Pan image by moving the mouse while hold down the left button. ");
        // The three colour brushes start by picking a colour and therefore show a picker cursor.
        // The dual-colour brush has class 3 to itself; the single-colour brushes share class 2
        // with COMPUTE.
        row("dual-colour brush", 8, Qt::Key_Z, MM_HAIRBRUSH, true, BM_PICKFG, 3, "fg picker",
            kTipPickFg);
        row("foreground colour brush", 9, Qt::Key_A, MM_FGBRUSH, true, BM_PICKFG, 2, "fg picker",
            kTipPickFg);
        row("background colour brush", 10, Qt::Key_S, MM_BGBRUSH, true, BM_PICKBG, 2, "bg picker",
            kTipPickBg);
    }
    void toolTable() {
        QFETCH(int, id);
        QFETCH(int, key);
        QFETCH(int, mode);
        QFETCH(bool, setsBrush);
        QFETCH(int, bm);
        QFETCH(int, tm);
        QFETCH(QString, cursor);
        QFETCH(QString, tip);
        VxImageData* d = w->getDataPtr();
        // A value other than 0, so that the check at the end can tell a range handed over (23)
        // from the 0 written before the tool is chosen.
        w->m_colorRangeSlider->updateSlider(23);
        for (const bool byKey : {false, true}) {
            // Start from a tool whose sub-mode and class differ from this one's.
            const int previous = id == 8 ? 10 : 8;
            w->m_toolGroup->button(previous)->click();
            // Saved after the previous tool has been clicked. These are the values that a tool
            // without setsBrush has to leave in place.
            const BRUSHMODE prevBm = w->m_toolBrushMode;
            const int prevTm = w->m_toolTmValue;
            d->m_colorRange = 0;  // marks whether the tool hands over the colour range
            if (byKey)
                QTest::keyClick(w, Qt::Key(key));
            else
                w->m_toolGroup->button(id)->click();
            const char* via = byKey ? "by key" : "by click";
            // A shortcut clicks its button after the button's press animation.
            QTRY_VERIFY2(w->m_toolId == id, via);
            QVERIFY2(w->m_toolGroup->checkedId() == id, via);
            QVERIFY2(w->m_toolMouseMode == mode, via);
            QVERIFY2(w->m_toolBrushMode == (setsBrush ? bm : prevBm), via);
            QVERIFY2(w->m_toolTmValue == (setsBrush ? tm : prevTm), via);
            // Radius 24 comes from the brush size of 50 in a fresh window: (50 - 1) / 2 in whole
            // numbers.
            CHECK_PANES(MMODE(mode), setsBrush ? bm : prevBm, tm >= 0 ? tm : prevTm, 24, cursor);
            QCOMPARE(w->statusTip(), tip);
            // Only the two single-colour brushes, ids 9 and 10, write the slider's 23 to the
            // model; for the others the 0 set above must still be there.
            QVERIFY2(d->m_colorRange == (id == 9 || id == 10 ? 23 : 0), via);
        }
    }

    // The radius handed out with a tool is read from the slider's value,
    // which follows the text box as it is typed in.
    void toolsTakeTheRadiusFromTheSliderValue_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("radius");
        // The radius is (size - 1) / 2 rounded down: 8 gives 3, 2 gives 0 and 121 gives 60.
        QTest::newRow("8") << "8" << 3;
        QTest::newRow("2") << "2" << 0;
        QTest::newRow("121") << "121" << 60;
    }
    void toolsTakeTheRadiusFromTheSliderValue() {
        QFETCH(QString, typed);
        QFETCH(int, radius);
        QLineEdit* box = w->m_brushSizeSlider->textBox();
        // Selecting the old text makes the typed digits replace it instead of being added to it.
        box->selectAll();
        QTest::keyClicks(box, typed);
        // No Return has been sent, so this shows that the value changes while typing. The button
        // click that follows depends on it.
        QCOMPARE(w->m_brushSizeSlider->value(), typed.toDouble());
        w->m_keepBrushButton->click();
        CHECK_PANES(MM_BRUSH, BM_DRAW, 1, radius, "brush green");
        // The space key's restore reads it again.
        box->selectAll();
        QTest::keyClicks(box, "50");
        // Size 50 was typed without choosing a tool again, so the radius of 24 expected below can
        // come only from this press and release.
        w->spaceKey(true);
        w->spaceKey(false);
        CHECK_PANES(MM_BRUSH, BM_DRAW, 1, 24, "brush green");
    }

    // The number boxes keep Return and Esc from the window's shortcuts
    // (Compute, Cancel): Return confirms what was typed, Esc puts back the
    // value from before typing.
    void numberBoxesKeepReturnAndEsc_data() {
        QTest::addColumn<QString>("slider");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("after");
        QTest::newRow("brush size, Return") << "brush" << int(Qt::Key_Return) << "30" << 30.0;
        QTest::newRow("brush size, Enter") << "brush" << int(Qt::Key_Enter) << "30" << 30.0;
        // The slider starts at 50 and 30 is typed over it. Esc must bring back 50, where Return
        // would keep 30.
        QTest::newRow("brush size, Esc") << "brush" << int(Qt::Key_Escape) << "30" << 50.0;
        QTest::newRow("hardness, Return") << "hardness" << int(Qt::Key_Return) << "40" << 40.0;
        QTest::newRow("strength, Esc") << "strength" << int(Qt::Key_Escape) << "40" << 0.0;
        QTest::newRow("recovery, Return") << "recovery" << int(Qt::Key_Return) << "0" << 0.0;
        QTest::newRow("desaturation, Esc") << "desat" << int(Qt::Key_Escape) << "70" << 0.0;
    }
    void numberBoxesKeepReturnAndEsc() {
        QFETCH(QString, slider);
        QFETCH(int, key);
        QFETCH(QString, typed);
        QFETCH(double, after);
        // The last branch is the fallback: a slider name that is not listed here selects the
        // desaturation slider.
        VxSlider* s = slider == "brush"      ? w->m_brushSizeSlider
                      : slider == "hardness" ? w->m_hardnessSlider
                      : slider == "strength" ? w->m_strengthSlider
                      : slider == "recovery" ? w->m_recoverySlider
                                             : w->m_desatSlider;
        // This is the value Esc has to restore, so it must agree with the "after" column of the
        // Esc rows: 50 for the brush size, 0 for the others.
        s->updateSlider(slider == "brush" ? 50 : 0);
        // Connected before the first key, so that a compute started by any of them is counted.
        QSignalSpy started(w->getDataPtr(), &VxImageData::computeStarted);
        QLineEdit* box = s->textBox();
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, typed);
        QTest::keyClick(box, Qt::Key(key));
        QTest::qWait(300);             // a button's shortcut clicks after 100 ms
        QCOMPARE(started.count(), 0);  // no Compute
        QVERIFY(w->isVisible());       // no Cancel
        QCOMPARE(w->erroCode(), -1);
        QCOMPARE(s->value(), after);
        QCOMPARE(box->text(), QString::number(int(after)));
        QCOMPARE(s->getSliderPtr()->value(), int(after));
        // Outside the box Return is Compute again.
        w->mainCanvas()->setFocus();
        // The spy still holds 0, so the expected 1 is this key press. It also proves that the
        // shortcut works in this window and that the 0 above was not an accident.
        QTest::keyClick(w->mainCanvas(), Qt::Key_Return);
        QTRY_COMPARE(started.count(), 1);
    }

    void spaceLendsTheHandTool_data() {
        QTest::addColumn<int>("tool");
        QTest::addColumn<int>("picks");  // clicks on the picture before the space key
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("bm");  // -1: not checked
        QTest::addColumn<int>("tm");
        QTest::addColumn<QString>("cursor");
        QTest::addColumn<QString>("tip");
        QTest::newRow("KEEP brush")
            << 0 << 0 << int(MM_BRUSH) << int(BM_DRAW) << 1 << "brush green" << kTipKeep;
        QTest::newRow("flood fill CUT") << 4 << 0 << int(MM_FILL) << -1 << 0 << "fill red"
                                        << "Fill over the area that you want to cut. ";
        // The hand sets no class, so the panes keep the 2 of the COMPUTE brush, the tool a fresh
        // window starts with.
        QTest::newRow("hand") << 7 << 0 << int(MM_PAN) << -1 << 2 << "open hand"
                              << "Pan image by moving the mouse while hold down the left button. ";
        // The number of picks places the dual-colour brush in its cycle: 0 waits for the
        // foreground, 1 for the background, 2 draws. The single-colour brushes draw after one
        // pick.
        QTest::newRow("dual, waiting for the foreground")
            << 8 << 0 << int(MM_HAIRBRUSH) << int(BM_PICKFG) << 3 << "fg picker" << kTipPickFg;
        QTest::newRow("dual, waiting for the background")
            << 8 << 1 << int(MM_HAIRBRUSH) << int(BM_PICKBG) << 3 << "bg picker" << kTipPickBg;
        QTest::newRow("dual, drawing")
            << 8 << 2 << int(MM_HAIRBRUSH) << int(BM_DRAW) << 3 << "brush black" << kTipDual;
        QTest::newRow("foreground brush, drawing")
            << 9 << 1 << int(MM_FGBRUSH) << int(BM_DRAW) << 2 << "brush green" << kTipFg;
        QTest::newRow("background brush, waiting")
            << 10 << 0 << int(MM_BGBRUSH) << int(BM_PICKBG) << 2 << "bg picker" << kTipPickBg;
        QTest::newRow("background brush, drawing")
            << 10 << 1 << int(MM_BGBRUSH) << int(BM_DRAW) << 2 << "brush red" << kTipBg;
    }
    void spaceLendsTheHandTool() {
        QFETCH(int, tool);
        QFETCH(int, picks);
        QFETCH(int, mode);
        QFETCH(int, bm);
        QFETCH(int, tm);
        QFETCH(QString, cursor);
        QFETCH(QString, tip);
        w->m_toolGroup->button(tool)->click();
        // The clicks alternate between the panes, (40, 10) in pane 0 and then (40, 11) in pane 1.
        // The second pick therefore works only if the first one moved both panes on to the next
        // sub-mode.
        for (int k = 0; k < picks; ++k) clickImagePoint(canvas(w, k % 2), QPoint(40, 10 + k));
        w->getDataPtr()->m_colorRange = 0;  // restoring must not hand over the colour range
        for (int repeat = 0; repeat < 2; ++repeat) {  // auto-repeat: press/release pairs
            QVERIFY(w->spaceKey(true));
            // Only the mouse mode, the cursor and the tip are lent. Sub-mode and class stay those
            // of the real tool, and its button stays checked, which is what the release restores
            // from.
            CHECK_PANES(MM_PAN, bm, tm, 24, "open hand");
            QCOMPARE(w->statusTip(), QString(kTipSpace));
            QCOMPARE(w->m_toolGroup->checkedId(), tool);
            QVERIFY(w->spaceKey(false));
            QCOMPARE(w->m_toolId, tool);
            CHECK_PANES(MMODE(mode), bm, tm, 24, cursor);
            QCOMPARE(w->statusTip(), tip);
        }
        // Choosing tool 9 or 10 by its button writes the slider's range to the model. A restore
        // that went through the same path would overwrite the 0 set above.
        QCOMPARE(w->getDataPtr()->m_colorRange, 0);
    }

    // A single-colour brush's restore leaves the tip alone for the other
    // brush's pick sub-mode.
    void restoreKeepsTheTipForTheOtherPickSubMode_data() {
        QTest::addColumn<int>("tool");
        QTest::addColumn<int>("bm");
        QTest::addColumn<int>("mode");
        QTest::newRow("foreground brush, background pick")
            << 9 << int(BM_PICKBG) << int(MM_FGBRUSH);
        QTest::newRow("background brush, foreground pick")
            << 10 << int(BM_PICKFG) << int(MM_BGBRUSH);
    }
    void restoreKeepsTheTipForTheOtherPickSubMode() {
        QFETCH(int, tool);
        QFETCH(int, bm);
        QFETCH(int, mode);
        // The fields are written directly because choosing either brush by its button sets its own
        // pick sub-mode, so a click would not produce these pairs.
        w->m_toolId = tool;
        w->m_toolBrushMode = BRUSHMODE(bm);
        // A marker text that belongs to no tool, so that any tip written by the restore shows up.
        w->updateStatusTip("as it was");
        w->restoreToolState();
        QCOMPARE(w->statusTip(), QString("as it was"));
        // The panes do receive the foreign sub-mode together with its picker cursor; the tip is
        // the one thing held back.
        CHECK_PANES(MMODE(mode), bm, 2, 24, bm == BM_PICKFG ? "fg picker" : "bg picker");
    }

    // Through the application object the space key reaches the window before
    // the focused text box, which never sees it.
    void spaceInATextBoxGoesToTheWindow() {
        QLineEdit* box = w->m_brushSizeSlider->textBox();
        box->setFocus();
        QTRY_VERIFY(box->hasFocus());
        gApp->setMainWindow(w);
        QTest::keyPress(box, Qt::Key_Space);
        // No tool has been chosen, so this is the fresh window's COMPUTE brush with class 2, lent
        // out as the hand.
        CHECK_PANES(MM_PAN, BM_DRAW, 2, 24, "open hand");
        QCOMPARE(w->statusTip(), QString(kTipSpace));
        QTest::keyRelease(box, Qt::Key_Space);
        CHECK_PANES(MM_BRUSH, BM_DRAW, 2, 24, "brush blue");
        // Neither the press nor the release may have added a character to the box.
        QCOMPARE(box->text(), QString("50"));
        // Without the window registered the box takes the space as text.
        gApp->setMainWindow(nullptr);
        // End drops any selection and puts the cursor behind the digits, so the space is appended
        // and does not replace the 50.
        QTest::keyClick(box, Qt::Key_End);
        QTest::keyClick(box, Qt::Key_Space);
        QCOMPARE(box->text(), QString("50 "));
    }

    void spaceInAnotherWindowIsText() {
        // A file dialog's name field, say: another active window.
        gApp->setMainWindow(w);
        QLineEdit other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        // The text contains a space on purpose: if the application object took it for the window,
        // the box would hold "mytrimap" and the panes would show the hand.
        QTest::keyClicks(&other, "my trimap");
        QCOMPARE(other.text(), QString("my trimap"));
        CHECK_PANES(MM_BRUSH, BM_DRAW, 2, 24, "brush blue");  // no hand tool lent
        gApp->setMainWindow(nullptr);
    }

    void bracketKeys_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("expected");
        // The keys move the size by 10 and clamp it to 1..255: 5 - 10 = -5 becomes 1, and 250 + 10
        // = 260 becomes 255.
        QTest::newRow("5 [") << 5 << int(Qt::Key_BracketLeft) << 1;
        QTest::newRow("10 [ stops at the minimum") << 10 << int(Qt::Key_BracketLeft) << 1;
        QTest::newRow("15 [") << 15 << int(Qt::Key_BracketLeft) << 5;
        QTest::newRow("50 [") << 50 << int(Qt::Key_BracketLeft) << 40;
        QTest::newRow("1 [") << 1 << int(Qt::Key_BracketLeft) << 1;
        QTest::newRow("100 ]") << 100 << int(Qt::Key_BracketRight) << 110;
        QTest::newRow("250 ]") << 250 << int(Qt::Key_BracketRight) << 255;
        QTest::newRow("255 ]") << 255 << int(Qt::Key_BracketRight) << 255;
    }
    void bracketKeys() {
        QFETCH(int, size);
        QFETCH(int, key);
        QFETCH(int, expected);
        w->m_brushSizeSlider->updateSlider(size);
        // Sent to a pane, which leaves the key to the window.
        QTest::keyClick(canvas(w, 1), Qt::Key(key));
        QCOMPARE(w->m_brushSizeSlider->value(), double(expected));
        QCOMPARE(w->m_brushSizeSlider->textBox()->text(), QString::number(expected));
        // No tool is chosen after the key, so the key itself must send the new radius to both
        // panes. Size 40 gives 39 / 2 = 19, size 1 gives 0 and size 255 gives 127.
        CHECK_PANES(MM_BRUSH, BM_DRAW, 2, (expected - 1) / 2, "brush blue");
    }

    void zoomKeys_data() {
        QTest::addColumn<int>("zoomIns");  // zoom-in clicks first, from 100 %
        QTest::addColumn<int>("key");
        QTest::addColumn<double>("zoom");
        // The zoom goes in whole steps from 1.0 to 4.0; at either end the key must leave it as it
        // is.
        QTest::newRow("= from 100 %") << 0 << int(Qt::Key_Equal) << 2.0;
        QTest::newRow("= from 300 %") << 2 << int(Qt::Key_Equal) << 4.0;
        QTest::newRow("= at 400 %") << 3 << int(Qt::Key_Equal) << 4.0;
        QTest::newRow("- from 200 %") << 1 << int(Qt::Key_Minus) << 1.0;
        QTest::newRow("- at the fit") << 0 << int(Qt::Key_Minus) << 1.0;
    }
    void zoomKeys() {
        QFETCH(int, zoomIns);
        QFETCH(int, key);
        QFETCH(double, zoom);
        for (int k = 0; k < zoomIns; ++k) w->m_zoomInButton->click();
        QTest::keyClick(w, Qt::Key(key));
        for (int i = 0; i < 2; ++i) QCOMPARE(canvas(w, i)->getZoom(), zoom);
        // The button is disabled exactly at the 4.0 limit.
        QCOMPARE(w->m_zoomInButton->isEnabled(), zoom < 4.0);
    }

    void viewKeys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("code");
        QTest::newRow("1 Image") << int(Qt::Key_1) << 0;
        QTest::newRow("2 Trimap") << int(Qt::Key_2) << 1;
        // The view code is not the button's index: key 3 checks button 2 but sets code 5. That is
        // why the test compares the code and the button separately.
        QTest::newRow("3 Mask") << int(Qt::Key_3) << 5;
        QTest::newRow("4 Keep") << int(Qt::Key_4) << 3;
        QTest::newRow("5 Cut") << int(Qt::Key_5) << 4;
    }
    void viewKeys() {
        QFETCH(int, key);
        QFETCH(int, code);
        w->m_view2Buttons[0]->click();  // pane 1 shows the image
        w->m_imageViewButton->click();
        // Pane 0 already shows the image at this point. For key 1 it is moved to the trimap first,
        // so that the key has something to change.
        if (code == 0) w->m_trimapViewButton->click();
        QTest::keyClick(w, Qt::Key(key));
        QCOMPARE(w->m_viewModes[0], code);
        QCOMPARE(w->m_viewGroup->checkedId(), key - Qt::Key_1);
        // The number keys act on pane 0 alone; pane 1 keeps the image.
        QCOMPARE(w->m_viewModes[1], 0);
        QCOMPARE(w->m_fgColorBox->isEnabled(), code == 3);
    }

    // A selection dragged with the selection tool reaches the model, the
    // navigator and every pane; Ctrl+D clears it everywhere, whatever the
    // current tool (with another tool an unseen region must not stay in force).
    void selectionAndCtrlD_data() {
        QTest::addColumn<bool>("selectionTool");  // current when the key comes
        QTest::addColumn<bool>("ctrl");
        QTest::newRow("Ctrl+D, selection tool") << true << true;
        QTest::newRow("Ctrl+D, KEEP brush") << false << true;
        QTest::newRow("D alone") << true << false;
    }
    void selectionAndCtrlD() {
        QFETCH(bool, selectionTool);
        QFETCH(bool, ctrl);
        VxImageData* d = w->getDataPtr();
        const QRect all(0, 0, Picture::W, Picture::H);
        w->m_selectButton->click();
        VxImage* c = canvas(w, 1);
        // The drag is made in pane 1, while the checks below cover both panes, the model and the
        // navigator.
        QTest::mousePress(c, Qt::LeftButton, {},
                          c->transformFromImageToDeviceCoordinates(QPoint(10, 8)));
        QTest::mouseMove(c, c->transformFromImageToDeviceCoordinates(QPoint(40, 30)));
        QTest::mouseRelease(c, Qt::LeftButton, {},
                            c->transformFromImageToDeviceCoordinates(QPoint(40, 30)));
        // QRect built from two corner points includes both of them, so this selection is 31 x 23
        // pixels.
        const QRect sel(QPoint(10, 8), QPoint(40, 30));
        QCOMPARE(d->getRoi(), sel);
        for (int i = 0; i < 2; ++i) QCOMPARE(canvas(w, i)->getRoiIC(), sel);
        // The navigator uses coordinates of its own, so the test asks only whether a rectangle is
        // shown there.
        const QRect navSel = w->m_navigator->roiRect();
        QVERIFY(!navSel.isEmpty());
        // Choosing another tool leaves the selection in place, which is the case where Ctrl+D has
        // to work without the selection tool.
        if (!selectionTool) w->m_keepBrushButton->click();

        QTest::keyClick(w, Qt::Key_D, ctrl ? Qt::ControlModifier : Qt::NoModifier);
        if (!ctrl) {
            for (int i = 0; i < 2; ++i) QCOMPARE(canvas(w, i)->getRoiIC(), sel);
            QCOMPARE(d->getRoi(), sel);
            return;
        }
        // A cleared selection arrives as the whole picture where it is applied.
        for (int i = 0; i < 2; ++i)
            QCOMPARE(canvas(w, i)->getRoiIC(), selectionTool ? all : QRect(0, 0, 0, 0));
        QCOMPARE(d->getRoi(), all);
        QVERIFY(w->m_navigator->roiRect().isEmpty());
    }

    void undoRedoFollowTheHistoryBits_data() {
        QTest::addColumn<int>("bits");
        for (int b = 0; b < 4; ++b) QTest::addRow("status %d", b) << b;
    }
    void undoRedoFollowTheHistoryBits() {
        QFETCH(int, bits);
        // The signal is emitted by hand so that all four statuses can be tested without building a
        // history. Bit 0 enables undo and bit 1 redo: status 2 means redo alone.
        emit w->getDataPtr()->historyStatusChange(bits);
        QCOMPARE(w->m_histStatus, bits);
        QCOMPARE(w->m_undoButton->isEnabled(), bool(bits & 1));
        QCOMPARE(w->m_redoButton->isEnabled(), bool(bits & 2));
    }

    void undoRedoThroughAStroke() {
        QVERIFY(!w->m_undoButton->isEnabled() && !w->m_redoButton->isEnabled());
        // The pointer is taken once and read again after the stroke, the undo and the redo, so the
        // test counts on the model keeping the same image object throughout.
        QImage* trimap = w->getDataPtr()->getAlphaPtr();
        // Lies in the KEEP band (x >= 32), so the trimap byte starts as 255 and a CUT stroke turns
        // it into 1.
        const QPoint at(48, 24);
        w->m_cutBrushButton->click();
        clickImagePoint(canvas(w, 1), at);
        QCOMPARE(trimap->pixelIndex(at), 1);
        QVERIFY(w->m_undoButton->isEnabled() && !w->m_redoButton->isEnabled());
        w->m_undoButton->click();
        QCOMPARE(trimap->pixelIndex(at), 255);
        QVERIFY(!w->m_undoButton->isEnabled() && w->m_redoButton->isEnabled());
        w->m_redoButton->click();
        QCOMPARE(trimap->pixelIndex(at), 1);
        // Status 1 is bit 0 alone: the redone stroke can be undone and nothing is left to redo.
        QCOMPARE(w->m_histStatus, 1);
    }

    void colourPicks_data() {
        QTest::addColumn<int>("tool");
        QTest::addColumn<int>("picksBefore");  // dual-colour brush: the foreground pick first
        QTest::addColumn<QPoint>("at");        // image coordinates of the click
        QTest::addColumn<QPoint>("pixel");     // the pixel whose colour is taken
        QTest::addColumn<int>("swatch");       // 0 foreground, 1 background, 2 anchor
        QTest::addColumn<int>("bmAfter");
        QTest::addColumn<QString>("tipAfter");
        QTest::newRow("dual, foreground")
            << 8 << 0 << QPoint(10, 20) << QPoint(10, 20) << 0 << int(BM_PICKBG) << kTipPickBg;
        QTest::newRow("dual, background")
            << 8 << 1 << QPoint(50, 40) << QPoint(50, 40) << 1 << int(BM_DRAW) << kTipDual;
        QTest::newRow("foreground brush")
            << 9 << 0 << QPoint(30, 10) << QPoint(30, 10) << 2 << int(BM_DRAW) << kTipFg;
        QTest::newRow("background brush")
            << 10 << 0 << QPoint(60, 5) << QPoint(60, 5) << 2 << int(BM_DRAW) << kTipBg;
        // A click outside the picture takes the nearest edge pixel, each coordinate clamped
        // separately: (-15, 20) becomes (0, 20) and (90, 60) becomes (63, 47).
        QTest::newRow("dual, left of the picture")
            << 8 << 0 << QPoint(-15, 20) << QPoint(0, 20) << 0 << int(BM_PICKBG) << kTipPickBg;
        QTest::newRow("dual, below the picture")
            << 8 << 1 << QPoint(50, 70) << QPoint(50, 47) << 1 << int(BM_DRAW) << kTipDual;
        QTest::newRow("foreground brush, beyond the corner")
            << 9 << 0 << QPoint(90, 60) << QPoint(63, 47) << 2 << int(BM_DRAW) << kTipFg;
        QTest::newRow("background brush, above the picture")
            << 10 << 0 << QPoint(20, -9) << QPoint(20, 0) << 2 << int(BM_DRAW) << kTipBg;
    }
    void colourPicks() {
        QFETCH(int, tool);
        QFETCH(int, picksBefore);
        QFETCH(QPoint, at);
        QFETCH(QPoint, pixel);
        QFETCH(int, swatch);
        QFETCH(int, bmAfter);
        QFETCH(QString, tipAfter);
        VxImageData* d = w->getDataPtr();
        // Labels and stored colours stand in the order of the swatch column, so one index selects
        // the matching pair.
        QLabel* labels[3] = {w->m_fgColorLabel, w->m_bgColorLabel, w->m_anchorColorLabel};
        uchar* stored[3] = {d->m_fgColor, d->m_bgPickedColor, d->m_anchorColor};
        QList<QRgb> emitted;
        // All three signals feed one list, so the later comparison with a single entry also fails
        // if a second signal is sent for the same click.
        auto record = [&](QRgb& p) { emitted << p; };
        connect(w, &MyMainWindow::fgColorPicked, d, record);
        connect(w, &MyMainWindow::bgColorPicked, d, record);
        connect(w, &MyMainWindow::anchorColorPicked, d, record);
        w->m_toolGroup->button(tool)->click();
        for (int k = 0; k < picksBefore; ++k) clickImagePoint(canvas(w, 0), QPoint(5, 5));
        // Drops the preparatory foreground pick, so that the list holds just the click under test.
        // The swatches are read after that pick for the same reason.
        emitted.clear();
        QRgb before[3];
        for (int s = 0; s < 3; ++s) before[s] = swatchColour(labels[s]);

        clickImagePoint(canvas(w, 1), at);

        const QRgb p = d->getImagePtr()->pixel(pixel);
        QCOMPARE(emitted, QList<QRgb>{p});  // the pixel value itself, alpha included
        for (int s = 0; s < 3; ++s) {
            if (s != swatch) {
                // A pick must change one swatch and leave the other two alone.
                QCOMPARE(swatchColour(labels[s]), before[s]);
                continue;
            }
            QCOMPARE(swatchColour(labels[s]), qRgb(qRed(p), qGreen(p), qBlue(p)));  // opaque
            // The stored bytes are in the order red, green, blue. A pick at (10, 20) has the
            // picture's red 40, green 80 and blue 90.
            QCOMPARE(int(stored[s][0]), qRed(p));
            QCOMPARE(int(stored[s][1]), qGreen(p));
            QCOMPARE(int(stored[s][2]), qBlue(p));
        }
        // The click went to pane 1, yet both panes must move on to the next sub-mode.
        for (int i = 0; i < 2; ++i) QCOMPARE(int(canvas(w, i)->getBrushMode()), bmAfter);
        QCOMPARE(w->statusTip(), tipAfter);
    }

    // The two single-colour brushes share the anchor colour; a pick reported
    // while no colour brush is the tool changes nothing.
    void singleColourBrushesShareTheAnchor() {
        VxImageData* d = w->getDataPtr();
        w->m_fgBrushButton->click();
        clickImagePoint(canvas(w, 0), QPoint(8, 8));
        w->m_bgBrushButton->click();
        // The second pick replaces the first in the shared anchor: red goes from 4 * 8 = 32 to 4 *
        // 40 = 160.
        clickImagePoint(canvas(w, 0), QPoint(40, 44));
        const QRgb p = d->getImagePtr()->pixel(40, 44);
        QCOMPARE(swatchColour(w->m_anchorColorLabel), qRgb(qRed(p), qGreen(p), qBlue(p)));
        QCOMPARE(int(d->m_anchorColor[0]), qRed(p));
        QCOMPARE(int(d->m_anchorColor[1]), qGreen(p));

        w->m_keepBrushButton->click();
        const QRgb anchor = swatchColour(w->m_anchorColorLabel),
                   fg = swatchColour(w->m_fgColorLabel);
        QPoint at(20, 20);
        // Emitted by hand, because with the KEEP brush a click would paint and not pick. The pixel
        // at (20, 20) has red 80, so a pick taken by mistake would differ from the anchor's 160.
        emit canvas(w, 0)->pickFgColorAt(at);
        emit canvas(w, 1)->pickBgColorAt(at);
        QCOMPARE(swatchColour(w->m_anchorColorLabel), anchor);
        QCOMPARE(swatchColour(w->m_fgColorLabel), fg);
        QCOMPARE(int(d->m_anchorColor[0]), qRed(p));
    }

    void fillAll_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("byte");  // -1: the trimap stays as it was
        QTest::addColumn<QString>("tip");
        // These ids follow the brush buttons (0 KEEP, 1 CUT, 2 COMPUTE) and not the class numbers.
        // The bytes written to the trimap are 255, 1 and 126.
        QTest::newRow("KEEP") << 0 << 255 << "Reset the trimap to KEEP. ";
        QTest::newRow("CUT") << 1 << 1 << "Reset the trimap to CUT. ";
        QTest::newRow("COMPUTE") << 2 << 126 << "Reset the trimap to Unknown. ";
        QTest::newRow("id 3 does nothing") << 3 << -1 << "";
    }
    void fillAll() {
        QFETCH(int, id);
        QFETCH(int, byte);
        QFETCH(QString, tip);
        // After a first compute: magic brush on, adjustment panel shown.
        w->m_computeButton->click();
        // Checked straight after the click, so the compute has to be finished by the time click()
        // returns.
        QVERIFY(gVxLib_p->isComputed());
        QVERIFY(w->m_magicBrushCheck->isEnabled() && w->m_magicBrushCheck->isChecked());
        QVERIFY(w->m_adjustBox->isVisible());
        QCOMPARE(canvas(w, 1)->getAutoCompW(), 1);
        // A tool other than the COMPUTE brush, so that the switch made by a fill can be seen.
        w->m_selectButton->click();
        // A deep copy, since the fill writes to the model's trimap and a pointer would show the
        // changed pixels.
        const QImage trimapBefore = w->getDataPtr()->getAlphaPtr()->copy();
        const QString tipBefore = w->statusTip();

        if (id < 3)
            w->m_fillAllGroup->button(id)->click();
        else
            QMetaObject::invokeMethod(w, "fillAllButtonClicked", Q_ARG(int, id));

        const QImage* trimap = w->getDataPtr()->getAlphaPtr();
        if (byte < 0) {
            QCOMPARE(*trimap, trimapBefore);
            QCOMPARE(w->statusTip(), tipBefore);
            QVERIFY(gVxLib_p->isComputed());
            QVERIFY(w->m_magicBrushCheck->isChecked() && w->m_adjustBox->isVisible());
            QVERIFY(w->m_selectButton->isChecked());
            CHECK_PANES(MM_SELECT, -1, 2, 24, "cross");
            return;
        }
        for (int y = 0; y < trimap->height(); ++y)
            for (int x = 0; x < trimap->width(); ++x)
                QVERIFY2(trimap->pixelIndex(x, y) == byte,
                         qPrintable(QString("%1,%2").arg(x).arg(y)));
        QCOMPARE(w->statusTip(), tip);
        QVERIFY(w->m_computeBrushButton->isChecked());
        // A fill checks the COMPUTE button and hands the brush to the panes, but m_toolId still
        // names the selection tool. The space key's restore below is what brings it to 2.
        QCOMPARE(w->m_toolId, 6);
        CHECK_PANES(MM_BRUSH, -1, 2, 24, "brush blue");
        // The fill drops the computed state: automatic computing is off in both panes, the magic
        // brush is unchecked and the adjustment panel is hidden.
        for (int i = 0; i < 2; ++i) QCOMPARE(canvas(w, i)->getAutoCompW(), 0);
        QVERIFY(!gVxLib_p->isComputed());
        QVERIFY(w->m_magicBrushCheck->isEnabled() && !w->m_magicBrushCheck->isChecked());
        QVERIFY(w->m_adjustBox->isHidden());
        // Both panes show the filled trimap in their own modes.
        for (int i = 0; i < 2; ++i)
            QVERIFY2(*w->m_viewImages[i] == composed(w, w->m_viewModes[i]),
                     qPrintable(QString::number(i)));
        // The space key brings back the tool the tool group shows, the COMPUTE brush.
        w->spaceKey(true);
        w->spaceKey(false);
        QCOMPARE(w->m_toolId, 2);
        CHECK_PANES(MM_BRUSH, BM_DRAW, 2, 24, "brush blue");
    }

    // The selection rectangle is applied only while the selection tool is
    // checked, whichever pane reports it.
    void selectionAppliesOnlyWithTheSelectionTool_data() {
        QTest::addColumn<int>("tool");
        QTest::addColumn<bool>("applied");
        QTest::newRow("selection") << 6 << true;
        QTest::newRow("hand") << 7 << false;
        QTest::newRow("KEEP brush") << 0 << false;
    }
    void selectionAppliesOnlyWithTheSelectionTool() {
        QFETCH(int, tool);
        QFETCH(bool, applied);
        w->m_toolGroup->button(tool)->click();
        // Here QRect takes x, y, width and height, so the selection covers columns 4 to 23 and
        // rows 6 to 17.
        const QRect all(0, 0, Picture::W, Picture::H), sel(4, 6, 20, 12);
        const QRect nav = w->m_navigator->roiRect();
        QRect reported = sel;
        // The pane's signal is emitted directly, so the rectangle is reported under every tool,
        // even those whose mouse handling makes no selection.
        emit canvas(w, 1)->setRoi(reported);
        QCOMPARE(w->getDataPtr()->getRoi(), applied ? sel : all);
        // A rejected rectangle must not stay in the reporting pane either; both panes keep the
        // empty rectangle they started with.
        for (int i = 0; i < 2; ++i)
            QCOMPARE(canvas(w, i)->getRoiIC(), applied ? sel : QRect(0, 0, 0, 0));
        QCOMPARE(w->m_navigator->roiRect() != nav, applied);
    }
};

int main(int argc, char** argv) {
    // The application object has to exist before any widget is made, and gApp before init() and
    // cleanup() run. The window and the singletons are created inside qExec(), so this order
    // covers them.
    VXApp app(argc, argv);
    gApp = &app;
    TstTools t;
    // The result is 0 when every test passed, which makes it usable as the exit code.
    return QTest::qExec(&t, argc, argv);
}

#include "tst_tools.moc"
