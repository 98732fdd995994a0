// The main window as built: its widget tree against the window's tables,
// its start state, zoom controls, and OK / Cancel before any compute.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QtTest>
#include <functional>
#include <vector>

#include "ImProc.h"
#include "VxImage.h"
#include "VxImageView.h"
#include "VxSlider.h"
#include "mainwindow.h"
#include "navview.h"
#include "window_fixtures.h"

namespace {

// The four qRgba components are equal, so the packed value is 0x80808080 and reads the same in
// whichever channel order the picture is used.
TestPicture::Layout grey() {
    TestPicture::Layout l;
    l.colour = qRgba(0x80, 0x80, 0x80, 0x80);
    return l;
}

}  // namespace

// Builds one window in initTestCase and lets several tests share it. Qt Test runs private slots in
// declaration order, and the tests rely on that: startState has to see w before the zoom tests
// click anything, and the tests that zoom w finish by clicking the fit button so the next one
// starts at 1.0. Tests that close a window or need another picture size build their own. Where a
// test has a _data function, that function's rows feed it one at a time through QFETCH.
class TstMainWindow : public QObject {
    Q_OBJECT
    MyMainWindow* w = nullptr;
    // A member rather than a local of initTestCase, so the picture exists for as long as w is used
    // and is destroyed only after cleanupTestCase has deleted w.
    TestPicture pic{400, 300, grey()};
    // Optional so that construction waits for initTestCase, after test mode is switched on, and
    // destruction can be placed after the window's.
    std::optional<EditorSingletons> singletons;

  private slots:
    // The order matters. The settings are emptied before the window is built because a new window
    // takes its brush size from the stored "brushSize"; a value left by an earlier run would break
    // the 50 expected in slidersMatchTheTable and the 24 in startState. The singletons also have
    // to exist before windowOver is called.
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QSettings().clear();
        singletons.emplace();
        w = windowOver(pic);
        w->resize(1200, 800);
        w->show();
        // Later tests read sizes and the fit zoom, so the window must really be on screen first. A
        // timeout fails initTestCase, and Qt Test then runs none of the test functions.
        QVERIFY(QTest::qWaitForWindowExposed(w));
        w->doPreProcessing(true);
    }
    // Undoes initTestCase in reverse: the window goes first, while the singletons it was built on
    // still exist.
    void cleanupTestCase() {
        delete w;
        singletons.reset();
    }

    // A row's name is also the key that buttonsMatchTheTables looks up, so a button added to rows
    // needs an entry in the byName map there as well.
    void buttonsMatchTheTables_data() {
        QTest::addColumn<QString>("name");  // member name, for failure messages
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QString>("shortcut");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("group");
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("checkable");
        // The fields follow the order of the addColumn calls, because the stream at the end of
        // this function fills the columns by position. The const char* fields arrive as QString,
        // which is the type the text columns declare.
        struct Row {
            const char* name;
            const char* tip;
            const char* shortcut;
            QSize size;
            const char* group;
            int id;
            bool checkable;
        };
        // Some values mean "none" or "not checked". An empty shortcut expects a button without
        // one, an empty group with id -1 expects a button in none of the groups, and a size
        // component of -1 is not compared. Tooltips are compared character by character, line
        // breaks and trailing text included, so a changed text in the window needs the same change
        // here.
        const Row rows[] = {
            {"m_keepBrushButton", "(Q) KEEP brush", "Q", {32, 32}, "tool", 0, true},
            {"m_cutBrushButton", "(W) CUT brush", "W", {32, 32}, "tool", 1, true},
            {"m_computeBrushButton", "(E) COMPUTE brush", "E", {32, 32}, "tool", 2, true},
            {"m_keepFillButton", "(R) Flood Fill to KEEP", "R", {32, 32}, "tool", 3, true},
            {"m_cutFillButton", "(T) Flood Fill to CUT", "T", {32, 32}, "tool", 4, true},
            {"m_computeFillButton", "(Y) Flood fill to COMPUTE", "Y", {32, 32}, "tool", 5, true},
            {"m_selectButton", "(M) Select an area of interest", "M", {32, 32}, "tool", 6, true},
            {"m_panButton", "(H) Pan the image", "H", {32, 32}, "tool", 7, true},
            {"m_dualBrushButton", "(Z) Dual Color Brush", "Z", {32, 32}, "tool", 8, true},
            {"m_fgBrushButton", "(A) Foreground Brush", "A", {32, 32}, "tool", 9, true},
            {"m_bgBrushButton", "(S) Background Brush", "S", {32, 32}, "tool", 10, true},
            {"m_keepAllButton", "Fill All with KEEP", "", {32, 32}, "fillAll", 0, false},
            {"m_cutAllButton", "Fill All with CUT", "", {32, 32}, "fillAll", 1, false},
            {"m_computeAllButton", "Fill All with COMPUTE", "", {32, 32}, "fillAll", 2, false},
            {"m_undoButton", "(Ctrl-Z) Undo", "Ctrl+Z", {32, 32}, "", -1, false},
            {"m_redoButton", "(Ctrl-Shift-Z) Redo", "Ctrl+Shift+Z", {32, 32}, "", -1, false},
            {"zoomOutButton", "(-) Zoom out of the image.", "Ctrl+-", {20, 20}, "", -1, false},
            {"zoomInButton", "(+) Zoom into the image.", "Ctrl+=", {20, 20}, "", -1, false},
            {"zoomFitButton", "(Ctrl-0) Fit image to window.", "Ctrl+0", {20, 20}, "", -1, false},
            {"zoom100Button", "(Ctrl-Alt-0) Zoom to 100%", "Ctrl+Alt+0", {20, 20}, "", -1, false},
            {"m_split1Button",
             "Switch from split screen preview \nback to one screen view.",
             "8",
             {36, 24},
             "split",
             0,
             true},
            {"m_split2Button",
             "Split the preview to two side-by-side views.",
             "9",
             {36, 24},
             "split",
             1,
             true},
            {"m_split4Button",
             "Split the preview into four differnt views: \n  - top-left, current view (before the "
             "split), \n  - top-right, Mask view,\n  - bottom-left, Original Image view,\n  - "
             "bottom-right, Keep view. \nOnly the top-left view can be switched.",
             "0",
             {36, 24},
             "split",
             2,
             true},
            {"m_imageViewButton", "(1) Original image view.", "Ctrl+1", {-1, 24}, "view", 0, true},
            {"m_trimapViewButton", "(2) Trimap image view.", "Ctrl+2", {-1, 24}, "view", 1, true},
            {"m_maskViewButton", "(3) Mask view.", "Ctrl+3", {48, 24}, "view", 2, true},
            {"m_keepViewButton",
             "(4) View of the kept image elements.",
             "Ctrl+4",
             {48, 24},
             "view",
             3,
             true},
            {"m_cutViewButton",
             "(5) View of the removed image elements.",
             "Ctrl+5",
             {48, 24},
             "view",
             4,
             true},
            {"m_view2Buttons[4]",
             "(5) View of the removed image elements.",
             "Ctrl+Shift+5",
             {48, 24},
             "view2",
             4,
             true},
            {"m_okButton",
             "(Ctrl-Enter) Close Orvex Nimbra and apply the extraction.",
             "Ctrl+Return",
             {92, 27},
             "",
             -1,
             false},
            {"m_cancelButton",
             "(Esc) Cancel Nimbra and do not save changes.",
             "Esc",
             {92, 27},
             "",
             -1,
             false},
            {"m_menuButton", "More options", "O", {92, 25}, "", -1, false},
            {"m_computeButton",
             "(Enter) Compute Mask for the whole image based on current trimap",
             "Return",
             {-1, -1},
             "",
             -1,
             false},
        };
        for (const Row& r : rows)
            QTest::newRow(r.name) << r.name << r.tip << r.shortcut << r.size << r.group << r.id
                                  << r.checkable;
    }
    // Finds the real button for the row's name and compares its properties with the row. Group
    // membership is checked in both directions: a grouped button must have the expected id in its
    // group, and an ungrouped one must be unknown to all five groups.
    void buttonsMatchTheTables() {
        QFETCH(QString, name);
        QFETCH(QString, tooltip);
        QFETCH(QString, shortcut);
        QFETCH(QSize, size);
        QFETCH(QString, group);
        QFETCH(int, id);
        QFETCH(bool, checkable);
        // Most entries are window members. The four zoom buttons are looked up by object name
        // instead, so their object names are tested too.
        const QMap<QString, QAbstractButton*> byName = {
            {"m_keepBrushButton", w->m_keepBrushButton},
            {"m_cutBrushButton", w->m_cutBrushButton},
            {"m_computeBrushButton", w->m_computeBrushButton},
            {"m_keepFillButton", w->m_keepFillButton},
            {"m_cutFillButton", w->m_cutFillButton},
            {"m_computeFillButton", w->m_computeFillButton},
            {"m_selectButton", w->m_selectButton},
            {"m_panButton", w->m_panButton},
            {"m_dualBrushButton", w->m_dualBrushButton},
            {"m_fgBrushButton", w->m_fgBrushButton},
            {"m_bgBrushButton", w->m_bgBrushButton},
            {"m_keepAllButton", w->m_keepAllButton},
            {"m_cutAllButton", w->m_cutAllButton},
            {"m_computeAllButton", w->m_computeAllButton},
            {"m_undoButton", w->m_undoButton},
            {"m_redoButton", w->m_redoButton},
            {"zoomOutButton", w->findChild<QPushButton*>("zoomOutButton")},
            {"zoomInButton", w->findChild<QPushButton*>("zoomInButton")},
            {"zoomFitButton", w->findChild<QPushButton*>("zoomFitButton")},
            {"zoom100Button", w->findChild<QPushButton*>("zoom100Button")},
            {"m_split1Button", w->m_split1Button},
            {"m_split2Button", w->m_split2Button},
            {"m_split4Button", w->m_split4Button},
            {"m_imageViewButton", w->m_imageViewButton},
            {"m_trimapViewButton", w->m_trimapViewButton},
            {"m_maskViewButton", w->m_maskViewButton},
            {"m_keepViewButton", w->m_keepViewButton},
            {"m_cutViewButton", w->m_cutViewButton},
            {"m_view2Buttons[4]", w->m_view2Buttons[4]},
            {"m_okButton", w->m_okButton},
            {"m_cancelButton", w->m_cancelButton},
            {"m_menuButton", w->m_menuButton},
            {"m_computeButton", w->m_computeButton},
        };
        // QMap::value gives a null pointer for a name that is not in the map, and findChild gives
        // null when there is no such child. The check below catches both before b is dereferenced
        // and prints the name.
        QAbstractButton* b = byName.value(name);
        QVERIFY2(b, qPrintable(name));
        QCOMPARE(b->toolTip(), tooltip);
        // An empty string makes an empty QKeySequence, which equals the shortcut of a button that
        // has none.
        QCOMPARE(b->shortcut(), QKeySequence(shortcut));
        // Equal minimum and maximum mean a fixed width, while for the height only the maximum is
        // tested. So {48, 24} expects a width of exactly 48 and a maximum height of 24, {-1, 24}
        // leaves the width open, and {-1, -1} skips all three checks.
        if (size.width() > 0) QCOMPARE(b->minimumWidth(), size.width());
        if (size.width() > 0) QCOMPARE(b->maximumWidth(), size.width());
        if (size.height() > 0) QCOMPARE(b->maximumHeight(), size.height());
        QCOMPARE(b->isCheckable(), checkable);
        // The keys must cover the group names used in the rows: value() returns null for an
        // unknown name, and the result is dereferenced at once.
        const QMap<QString, QButtonGroup*> groups = {{"tool", w->m_toolGroup},
                                                     {"fillAll", w->m_fillAllGroup},
                                                     {"split", w->m_splitGroup},
                                                     {"view", w->m_viewGroup},
                                                     {"view2", w->m_view2Group}};
        if (!group.isEmpty()) {
            // QButtonGroup::id returns -1 for a button that is not a member, so a button missing
            // from its group fails here, since grouped rows have ids from 0 up.
            QCOMPARE(groups.value(group)->id(b), id);
        } else {
            for (QButtonGroup* g : groups) QCOMPARE(g->id(b), -1);
        }
        // The cast gives null for buttons that are not QToolButtons, which limits the auto-raise
        // check to tool buttons.
        if (auto* tb = qobject_cast<QToolButton*>(b)) QVERIFY(tb->autoRaise());
    }

    // The index column selects an entry of the sliders array in slidersMatchTheTable, so the two
    // orders must stay in step.
    void slidersMatchTheTable_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<double>("value");
        // With tracking off, a QSlider reports a drag only when the handle is released; with it
        // on, it reports while the handle moves. Here only hardness and strength are expected to
        // track.
        QTest::addColumn<bool>("tracking");
        QTest::newRow("brush size") << 0 << "Brush Size"
                                    << "" << 1 << 255 << 50.0 << false;
        QTest::newRow("colour range") << 1 << "Color Range"
                                      << "" << 1 << 50 << 10.0 << false;
        QTest::newRow("hardness") << 2 << "Mask Hardness"
                                  << "HRD" << 0 << 100 << 0.0 << true;
        QTest::newRow("strength") << 3 << "Mask Strength"
                                  << "SHF" << 0 << 100 << 0.0 << true;
        QTest::newRow("recovery") << 4 << "Recovery"
                                  << "RCV" << 0 << 100 << 0.0 << false;
        QTest::newRow("desaturation") << 5 << "Desaturation"
                                      << "DST" << 0 << 100 << 0.0 << false;
    }
    void slidersMatchTheTable() {
        QFETCH(int, index);
        QFETCH(QString, title);
        QFETCH(QString, code);
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(double, value);
        QFETCH(bool, tracking);
        // Order fixed by the index column: 0 is the brush size, 5 the desaturation.
        VxSlider* sliders[6] = {w->m_brushSizeSlider, w->m_colorRangeSlider, w->m_hardnessSlider,
                                w->m_strengthSlider,  w->m_recoverySlider,   w->m_desatSlider};
        VxSlider* s = sliders[index];
        // findChild returns the first label found, which has to be the title. The left operand
        // keeps a slider without a label from dereferencing null.
        QVERIFY(s->findChild<QLabel*>() && s->findChild<QLabel*>()->text() == title);
        QCOMPARE(s->code(), code);
        QCOMPARE(s->getSliderPtr()->minimum(), min);
        QCOMPARE(s->getSliderPtr()->maximum(), max);
        QCOMPARE(s->value(), value);  // brush size: the default stored size 50
        QCOMPARE(s->getSliderPtr()->hasTracking(), tracking);
        // The box shows whole numbers: a value of 10.0 must read "10".
        QCOMPARE(s->textBox()->text(), QString::number(int(value)));
        QVERIFY(!s->toolTip().isEmpty());
    }

    // Describes w as initTestCase leaves it. The tests declared above this one only read w; one
    // that clicks or zooms has to come later or put the state back.
    void startState() {
        QCOMPARE(w->windowTitle(), QString("Orvex Nimbra 3"));
        // Goes with the refused close() in closeIsRefusedAndOkBeforeComputeReminds: no close
        // button is offered either.
        QVERIFY(!(w->windowFlags() & Qt::WindowCloseButtonHint));
        QCOMPARE(w->viewCount(), 1);
        QVERIFY(w->view(1) == nullptr);
        QCOMPARE(w->view(0)->objectName(), QString("ImageView"));
        QCOMPARE(w->mainCanvas()->objectName(), QString("previewImage_p"));
        QVERIFY(w->m_trimapViewButton->isChecked());
        QVERIFY(w->m_computeBrushButton->isChecked());
        // The same number as the id of m_computeBrushButton in the tool group, the button found
        // checked just above.
        QCOMPARE(w->m_toolId, 2);
        QCOMPARE(w->mainCanvas()->getMouseMode(), MM_BRUSH);
        QCOMPARE(w->mainCanvas()->getTMValue(), 2);
        QCOMPARE(w->mainCanvas()->getLineWidth(), 24);  // (50 - 1) / 2
        QVERIFY(!w->m_undoButton->isEnabled());
        QVERIFY(!w->m_redoButton->isEnabled());
        QVERIFY(!w->m_magicBrushCheck->isEnabled());
        QVERIFY(!w->m_magicBrushCheck->isChecked());
        // isHidden() tells whether the widget itself was hidden. !isVisible() would also hold when
        // just a parent is hidden, and so would prove less.
        QVERIFY(w->m_adjustBox->isHidden());
        QVERIFY(!w->m_fgColorBox->isEnabled());
        for (QToolButton* b : w->m_view2Buttons) QVERIFY(b->isHidden());
        QCOMPARE(w->statusTip(), QString("Brush over the area that you want to compute. "));
        QCOMPARE(w->m_magicBrushCheck->text(), QString("Orvex Magic Brush"));
        QCOMPARE(w->m_hqRecoveryCheck->text(), QString("High Quality (slow)"));
        QCOMPARE(w->m_computeButton->text(), QString("Compute Mask"));
        // 174 x 142 asked for; the panel's styled frame leaves the column 172 wide.
        QCOMPARE(w->m_navigator->sizeHint(), QSize(174, 142));
        QCOMPARE(w->m_navigator->minimumSize(), QSize(172, 140));
        QCOMPARE(w->m_navigator->height(), 142);
        // The menu, in order (separators as empty texts).
        QStringList menu;
        // Only the two ends and one entry are compared afterwards, so new entries between them do
        // not break the test.
        for (QAction* a : w->m_menu->actions()) menu << a->text();
        QCOMPARE(menu.first(), QString("Preferences..."));
        QVERIFY(menu.contains("Set Background Color ..."));
        QCOMPARE(menu.last(), QString("About..."));
        QCOMPARE(w->m_saveAlphaAct->shortcut(), QKeySequence("Ctrl+S"));
    }

    // At 1.0 the fit zoom and 100 % are the same, which is why out, fit and 100 % are all expected
    // to be disabled together. After one step in they must come back.
    void zoomControlsAtTheFitZoom() {
        // 400 x 300 in a large pane: fit 100 %, centred, nothing to zoom out to.
        QCOMPARE(w->mainCanvas()->getZoom(), 1.0);
        QCOMPARE(w->m_zoomLabel->text(), QString("100.0%"));
        QVERIFY(!w->m_zoomOutButton->isEnabled());
        QVERIFY(!w->m_zoomFitButton->isEnabled());
        QVERIFY(!w->m_zoom100Button->isEnabled());
        QVERIFY(w->m_zoomInButton->isEnabled());
        // click() does nothing on a disabled button, so the zoom comparisons after the clicks also
        // show that the buttons were enabled.
        w->m_zoomInButton->click();
        QCOMPARE(w->mainCanvas()->getZoom(), 2.0);
        QCOMPARE(w->m_zoomLabel->text(), QString("200.0%"));
        QVERIFY(w->m_zoomOutButton->isEnabled());
        QVERIFY(w->m_zoom100Button->isEnabled());
        w->m_zoomFitButton->click();
        QCOMPARE(w->mainCanvas()->getZoom(), 1.0);
    }

    // Each row gives a start zoom and the result of one step in and one step out from it. The row
    // starting at 4 must stay last, because zoomSteps deletes its window there.
    void zoomSteps_data() {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("in");
        QTest::addColumn<double>("out");
        // A 2000 x 1500 picture in a 250 x 188 pane fits at 1/8.
        QTest::newRow("fit 1/8") << 1.0 / 8 << 1.0 / 6 << 1.0 / 8;
        // The lower end is not symmetric: a step in from the fit zoom leads to 1/6, but a step out
        // from 1/6 is expected to stay there and not return to 1/8. At the upper end, 4 is the
        // limit for steps in.
        QTest::newRow("1/6") << 1.0 / 6 << 1.0 / 5 << 1.0 / 6;
        QTest::newRow("1/5") << 1.0 / 5 << 1.0 / 4 << 1.0 / 6;
        QTest::newRow("1/4") << 1.0 / 4 << 1.0 / 3 << 1.0 / 5;
        QTest::newRow("1/3") << 1.0 / 3 << 1.0 / 2 << 1.0 / 4;
        QTest::newRow("1/2") << 1.0 / 2 << 1.0 << 1.0 / 3;
        QTest::newRow("1") << 1.0 << 2.0 << 1.0 / 2;
        QTest::newRow("2") << 2.0 << 3.0 << 1.0;
        QTest::newRow("3") << 3.0 << 4.0 << 2.0;
        QTest::newRow("4") << 4.0 << 4.0 << 3.0;
    }
    // Sets the start zoom, steps in, sets it again and steps out, so both steps are measured from
    // the same point. The fit of 1/8 comes from the sizes: 250 / 2000 is 0.125 and 188 / 1500 is
    // about 0.1253, and the smaller one decides.
    void zoomSteps() {
        QFETCH(double, from);
        QFETCH(double, in);
        QFETCH(double, out);
        static TestPicture big(2000, 1500, grey());
        // Static, so the window built for the first row serves the following ones; the picture is
        // static too and therefore outlives it.
        static MyMainWindow* bw = nullptr;
        if (!bw) {
            bw = windowOver(big);
            bw->show();
            bw->mainCanvas()->resize(250, 188);
            bw->mainCanvas()->setZoom(0);
        }
        // Checked for each row because the expected values hold only for this fit zoom.
        QVERIFY(isSameZoom(bw->mainCanvas()->getFitZoom(), 1.0 / 8));
        // Sets the zoom on the canvas directly instead of clicking towards it, so that a row does
        // not depend on the steps tested in the others.
        auto set = [&](double z) {
            bw->mainCanvas()->setMZoom(z);
            bw->mainCanvas()->confineOrig();
        };
        set(from);
        bw->m_zoomInButton->setEnabled(true);
        // The slot is called by name, without going through the button. A renamed slot would still
        // compile and show up only as a run-time warning and a wrong zoom.
        QMetaObject::invokeMethod(bw, "zoomIn");
        QVERIFY2(isSameZoom(bw->mainCanvas()->getZoom(), in),
                 qPrintable(QString::number(bw->mainCanvas()->getZoom())));
        set(from);
        QMetaObject::invokeMethod(bw, "zoomOut");
        QVERIFY2(isSameZoom(bw->mainCanvas()->getZoom(), out),
                 qPrintable(QString::number(bw->mainCanvas()->getZoom())));
        // The window has to be gone before cleanupTestCase resets the singletons. Comparing with
        // == is sound here, as from is the literal 4.0 of the row.
        if (from == 4.0) {  // the last row
            delete bw;
            bw = nullptr;
        }
    }

    // Needs a window whose mask has not been computed. Both requests must leave w open and its
    // result at -1, since navigatorFollowsTheCanvas still uses it.
    void closeIsRefusedAndOkBeforeComputeReminds() {
        QVERIFY(!w->close());  // a close request while editing is ignored
        QVERIFY(w->isVisible());
        // Must exist before the click, as the message box appears while click() is still running.
        // value(0) yields an empty string when no box came up, so the check fails instead of
        // reading past the list.
        ModalBoxes boxes;
        w->m_okButton->click();
        QVERIFY(boxes.texts.value(0).startsWith(
            "<h3>Reminder</h3><p>You have not processed your mask yet."));
        QVERIFY(w->isVisible());
        QCOMPARE(w->erroCode(), -1);
    }

    // Uses windows of its own because Cancel closes the one it is clicked in. The first stores a
    // brush size, the second shows that a new window picks it up. The pictures are declared before
    // their windows and stay alive until those are deleted.
    void cancelClosesWithResult1AndStoresTheBrushSize() {
        TestPicture p(64, 48, grey());
        MyMainWindow* win = windowOver(p);
        win->show();
        win->m_brushSizeSlider->updateSlider(25);
        win->m_cancelButton->click();
        QCOMPARE(win->erroCode(), 1);
        QVERIFY(!win->isVisible());
        QCOMPARE(QSettings().value("brushSize").toInt(), 25);
        // Every mask byte is still KEEP (the engine never ran over it).
        QVERIFY(std::all_of(p.mask.begin(), p.mask.end(), [](uchar v) { return v == 255; }));
        delete win;
        TestPicture q(64, 48, grey());
        // Not shown: the stored size has to be in force as soon as the window is built. The
        // expected line width follows the formula in startState, (25 - 1) / 2 = 12.
        MyMainWindow* next = windowOver(q);
        QCOMPARE(next->mainCanvas()->getLineWidth(), 12);  // the stored 25 comes back
        delete next;
        // Removes the stored 25, so that windows built later start from the default size again.
        QSettings().clear();
    }

    // Starts from the fit zoom the earlier tests leave behind, zooms in until only part of the
    // picture is seen, and compares the navigator's frame with that part scaled down.
    void navigatorFollowsTheCanvas() {
        w->m_zoomInButton->click();
        w->m_zoomInButton->click();  // 400 %: the pane shows a part of the picture
        const QRect seen = w->mainCanvas()->getViewImageRect();
        QVERIFY(seen.width() < 400);
        // The frame's edges are the image edges times this scale, cut to whole pixels. With a
        // scale of 0.4, for example, a left edge at 51 gives 20.4 and so 20. Left and right are
        // scaled separately; QRect::right() is the last column inside the rectangle, not the one
        // after it.
        const double s = w->m_navigator->scale();
        QCOMPARE(w->m_navigator->navRect().left(), int(s * seen.left()));
        QCOMPARE(w->m_navigator->navRect().right(), int(s * seen.right()));
        w->m_zoomFitButton->click();
    }
};

// Supplies main() with a QApplication, which widgets need. As the Q_OBJECT class is defined in a
// .cpp, its moc output has to be included after it, or the meta-object code is missing at link
// time.
QTEST_MAIN(TstMainWindow)
#include "tst_mainwindow.moc"
