// MyMainWindow: tools and keyboard, views and split layouts, zoom, compute
// control and progress, settings, OK and Cancel.
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColor>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <iterator>

#include "ImProc.h"
#include "VxImageData.h"
#include "VxImageView.h"
#include "VxSlider.h"
#include "VxTrace.h"
#include "mainwindow.h"
#include "navview.h"
#include "vximageutils.h"

namespace {

// Turns clicks, keys and canvas signals into tool settings for the shown panes, edits of the
// model's mask and repaints. The model composes one pane at a time: setActiveView() gives it that
// pane's image and mode, and updateView() passes the turn on until m_updateCount reaches
// m_viewCount. Code that starts a full round therefore resets m_updateCount first. Tool state is
// kept in the window as well as in the canvases, so that it can be restored after a pan or a
// computation. OK and Cancel store a result and the settings, then set m_closeAllowed, without
// which closeEvent() refuses to close.
const int kViewModeOfButton[5] = {0, 1, 5, 3, 4};

// The inverse of the table above: mode 5 gives button 2, while mode 2, which has no button, gives
// -1.
int buttonOfViewMode(int mode) {
    for (int i = 0; i < 5; ++i)
        if (kViewModeOfButton[i] == mode) return i;
    return -1;
}

// The zoom commands' steps, in order.
constexpr double kZoomSteps[] = {1.0 / 6, 1.0 / 5, 1.0 / 4, 1.0 / 3, 1.0 / 2, 1, 2, 3, 4};
// Taken from the array, so a step added there is picked up by both zoom loops.
constexpr int kZoomStepCount = int(std::size(kZoomSteps));

}  // namespace

// ---------------------------------------------------------------- tool state

// The radius a chosen tool hands to the panes comes from the brush size
// slider's value, which follows its text box while the user types, so a size
// typed and not yet confirmed is the one the next tool gets.
int MyMainWindow::brushRadius() const {
    // Size 50 gives (50 - 1) / 2 = 24.5, cut to 24, the same radius setBrushSize() gets with
    // integer division. Before the slider exists the radius is 0.
    return m_brushSizeSlider ? int((m_brushSizeSlider->value() - 1) / 2) : 0;
}

// Changes the mode alone. Callers set the matching cursor themselves, and m_toolBrushMode stays as
// it was, which lets a colour brush resume after a pan.
void MyMainWindow::setMouseMode(MMODE mode) {
    m_toolMouseMode = mode;
    forEachCanvas([&](VxImage* c) { c->setMouseMode(mode); });
}

// Records the tool in the window and gives the same settings to each shown canvas, so a stroke can
// start in any of them. lineWidth is the radius from brushRadius(), not the slider's size.
void MyMainWindow::setBrush(MMODE mode, BRUSHMODE bm, int tm, int lineWidth) {
    m_toolMouseMode = mode;
    m_toolBrushMode = bm;
    m_toolTmValue = tm;
    forEachCanvas([&](VxImage* c) {
        c->setMouseMode(mode);
        c->setBrushMode(bm);
        c->setTMValue(tm);
        c->setMyCursor(mode, tm);
        c->setLineWidth(lineWidth);
    });
}

// For the fill tools tm is 0 to cut, 1 to keep and 2 to compute, the values the basic brushes use
// too.
void MyMainWindow::setFillType(int tm) {
    setMouseMode(MM_FILL);
    forEachCanvas([&](VxImage* c) {
        c->setTMValue(tm);
        c->setMyCursor(MM_FILL, tm);
    });
}

void MyMainWindow::setBrushType(int tm) {
    setMouseMode(MM_BRUSH);
    forEachCanvas([&](VxImage* c) {
        c->setTMValue(tm);
        c->setMyCursor(MM_BRUSH, tm);
    });
}

void MyMainWindow::updateStatusTip(const QString& text) {
    QFont f = m_statusLabel->font();
    f.setPointSize(12);
    f.setItalic(true);
    m_statusLabel->setFont(f);
    m_statusLabel->setText(text);
}

void MyMainWindow::clearStatusTip() {
    m_statusLabel->clear();
}

void MyMainWindow::toolButtonClicked(int id) {
    // Stored before the switch because colourBrushTip(), pickColour() and restoreToolState()
    // decide by it.
    m_toolId = id;
    const int r = brushRadius();
    switch (id) {
        case 0:
            setBrush(MM_BRUSH, BM_DRAW, 1, r);
            updateStatusTip(tr("Brush over the area that you want to keep. "));
            break;
        case 1:
            setBrush(MM_BRUSH, BM_DRAW, 0, r);
            updateStatusTip(tr("Brush over the area that you want to cut. "));
            break;
        case 2:
            setBrush(MM_BRUSH, BM_DRAW, 2, r);
            updateStatusTip(tr("Brush over the area that you want to compute. "));
            break;
        case 3:
            setFillType(1);
            updateStatusTip(tr("Fill over the area that you want to keep. "));
            break;
        case 4:
            setFillType(0);
            updateStatusTip(tr("Fill over the area that you want to cut. "));
            break;
        case 5:
            setFillType(2);
            updateStatusTip(tr("Fill over the area that you want to compute. "));
            break;
        case 6:
            setMouseMode(MM_SELECT);
            // Selecting and panning paint no trimap value, so the cursor gets -1 in its place.
            forEachCanvas([&](VxImage* c) { c->setMyCursor(MM_SELECT, -1); });
            updateStatusTip(tr("Make a selection of a rectangle area. "));
            break;
        case 7:
            setMouseMode(MM_PAN);
            forEachCanvas([&](VxImage* c) { c->setMyCursor(MM_PAN, -1); });
            updateStatusTip(tr("Pan image by moving the mouse while hold down the left button. "));
            break;
        case 8:
            // Ids 8 to 10 start in a pick sub-mode: the user first picks a colour, and the canvas
            // reports a later change of sub-mode through doBrushModeChange().
            hairBrushClicked();
            updateStatusTip(tr("Pick a foreground color"));
            break;
        case 9:
            fgColorBrushClicked();
            updateStatusTip(tr("Pick a foreground color"));
            break;
        case 10:
            bgColorBrushClicked();
            updateStatusTip(tr("Pick a background color"));
            break;
        default:
            break;
    }
}

void MyMainWindow::hairBrushClicked() {
    setBrush(MM_HAIRBRUSH, BM_PICKFG, 3, brushRadius());
}

void MyMainWindow::fgColorBrushClicked() {
    setBrush(MM_FGBRUSH, BM_PICKFG, 2, brushRadius());
    // The slider reports its value only when it moves, so the current range is sent here for a
    // brush chosen without touching it.
    setColorRange(int(m_colorRangeSlider->value()));
}

void MyMainWindow::bgColorBrushClicked() {
    setBrush(MM_BGBRUSH, BM_PICKBG, 2, brushRadius());
    setColorRange(int(m_colorRangeSlider->value()));
}

// A pick sub-mode decides the tip whatever the tool; otherwise the tool does. Tool 9 gives the
// pick text in BM_PICKFG and the colour range text in a painting sub-mode.
QString MyMainWindow::colourBrushTip(BRUSHMODE bm) const {
    if (bm == BM_PICKFG) return tr("Pick a foreground color");
    if (bm == BM_PICKBG) return tr("Pick a background color");
    switch (m_toolId) {
        case 8:
            return tr("Brush out the object with specfied FB color.");
        case 9:
            return tr("Brush out the foreground within specified color range.");
        case 10:
            return tr("Brush out the background within specified color range.");
        default:
            return QString();  // another tool: the tip stays as it is
    }
}

void MyMainWindow::saveToolState() {
    // The group is asked because fillAllButtonClicked() checks the compute brush without changing
    // m_toolId. With no button checked the id is -1, which toolButtonClicked() ignores.
    m_toolId = m_toolGroup->checkedId();
}

// Ends a temporary pan. Most tools are restored by replaying their click, but that would send a
// colour brush back to picking, so tools 8 to 10 are rebuilt with the sub-mode they had. Tool 9
// while painting becomes MM_FGBRUSH with its old m_toolBrushMode and value 2.
void MyMainWindow::restoreToolState() {
    const int r = brushRadius();
    switch (m_toolId) {
        case 8:
        case 9:
        case 10: {
            const MMODE mode = m_toolId == 8   ? MM_HAIRBRUSH
                               : m_toolId == 9 ? MM_FGBRUSH
                                               : MM_BGBRUSH;
            setBrush(mode, m_toolBrushMode, m_toolId == 8 ? 3 : 2, r);
            // A single-colour brush names only its own pick; in the other
            // brush's pick sub-mode the tip stays as it is.
            if ((m_toolBrushMode == BM_PICKFG && m_toolId == 10) ||
                (m_toolBrushMode == BM_PICKBG && m_toolId == 9))
                break;
            updateStatusTip(colourBrushTip(m_toolBrushMode));
            break;
        }
        default:
            toolButtonClicked(m_toolId);
            break;
    }
}

// Pressing overwrites m_toolMouseMode with MM_PAN, so releasing works it out again from m_toolId.
// The checked button does not change meanwhile, and a repeated press therefore saves the same
// tool.
bool MyMainWindow::spaceKey(bool pressed) {
    if (pressed) {
        saveToolState();
        setMouseMode(MM_PAN);
        updateStatusTip(tr("Pan image by moving the mouse while hold down the space key. "));
        forEachCanvas([&](VxImage* c) { c->setMyCursor(MM_PAN, -1); });
    } else {
        restoreToolState();
    }
    return true;
}

// A canvas that changes its sub-mode, after a pick for example, reports it here, and all shown
// canvases follow. tmVal goes to the cursor alone; the value the canvases paint with is not
// touched.
void MyMainWindow::doBrushModeChange(int bm, int tmVal) {
    m_toolBrushMode = BRUSHMODE(bm);
    forEachCanvas([&](VxImage* c) {
        c->setBrushMode(BRUSHMODE(bm));
        c->setMyCursor(m_toolMouseMode, tmVal);
    });
    const QString tip = colourBrushTip(BRUSHMODE(bm));
    if (!tip.isEmpty()) updateStatusTip(tip);
}

void MyMainWindow::setBrushSize(int size) {
    // The slider's size is a width and the canvas takes a radius: 51 gives 25, and 1 gives 0.
    forEachCanvas([&](VxImage* c) { c->setLineWidth((size - 1) / 2); });
}

void MyMainWindow::changeBrushSize(int size) {
    setBrushSize(size);
}

void MyMainWindow::setColorRange(int range) {
    m_imageData->setColorRange(range);
}

void MyMainWindow::setStickyMode(bool bSticky) {
    forEachCanvas([&](VxImage* c) { c->setStickyMode(bSticky); });
}

void MyMainWindow::setAutoComp(bool bAuto) {
    forEachCanvas([&](VxImage* c) { c->setAutoComp(bAuto ? 1 : 0); });
}

void MyMainWindow::doColorPick() {
    setMouseMode(MM_PICK);
    forEachCanvas([&](VxImage* c) { c->setMyCursor(MM_PICK, -1); });
}

// Which swatch and signal are used depends on the tool. Tool 8 keeps separate foreground and
// background colours; tools 9 and 10 share one anchor colour, and each accepts only its own kind
// of pick. Any other combination does nothing.
void MyMainWindow::pickColour(const QPoint& pos, bool foreground) {
    // The colour comes from the model's picture, not from a pane's view image, so the mode a pane
    // shows does not affect it.
    QImage* img = m_imageData->getImagePtr();
    // A pick outside the picture reads its nearest pixel: the position is
    // clamped, so nothing outside the image is ever read.
    const QPoint q(std::clamp(pos.x(), 0, img->width() - 1),
                   std::clamp(pos.y(), 0, img->height() - 1));
    QRgb p = img->pixel(q);
    auto show = [p](QPixmap& pm, QLabel* label) {
        // The swatch is filled with the opaque colour; the emitted pixel keeps its alpha.
        pm.fill(QColor(qRed(p), qGreen(p), qBlue(p)));
        label->setPixmap(pm);
    };
    if (m_toolId == 8) {
        if (foreground) {
            show(m_fgColorPixmap, m_fgColorLabel);
            emit fgColorPicked(p);
        } else {
            show(m_bgColorPixmap, m_bgColorLabel);
            emit bgColorPicked(p);
        }
    } else if ((foreground && m_toolId == 9) || (!foreground && m_toolId == 10)) {
        show(m_anchorColorPixmap, m_anchorColorLabel);
        emit anchorColorPicked(p);
    }
}

void MyMainWindow::setFgColorPicked(QPoint& pos) {
    pickColour(pos, true);
}

void MyMainWindow::setBgColorPicked(QPoint& pos) {
    pickColour(pos, false);
}

void MyMainWindow::doSelection(QRect& rect) {
    // Canvases can report a region with another tool chosen; it counts only while the selection
    // button is checked.
    if (!m_selectButton->isChecked()) return;
    m_imageData->setRoi(rect);
    m_navigator->setRoi(rect);
    // The pane that sent the region gets it too, so all shown panes mark the same one.
    forEachCanvas([&](VxImage* c) {
        c->setRoiIC(rect);
        c->update();
    });
}

void MyMainWindow::fillAllButtonClicked(int id) {
    int tm;
    switch (id) {
        case 0:
            tm = TM_KEEP;
            updateStatusTip(tr("Reset the trimap to KEEP. "));
            break;
        case 1:
            tm = TM_CUT;
            updateStatusTip(tr("Reset the trimap to CUT. "));
            break;
        case 2:
            tm = TM_COMPUTE;
            updateStatusTip(tr("Reset the trimap to Unknown. "));
            break;
        default:
            // An unknown id leaves before anything is reset.
            return;
    }
    {
        // Checks the compute brush silently; the tool itself is applied by setBrushType() below.
        const QSignalBlocker block(m_computeBrushButton);
        m_computeBrushButton->setChecked(true);
    }
    setBrushType(2);
    // Needed besides the setChecked() below, which does not fire the clicked signal that leads
    // here.
    setAutoComp(false);
    // From here on OK is refused until a new computation, and the next successful one counts as
    // the first again in computeClicked().
    gVxLib_p->resetIsComputed();
    m_magicBrushCheck->setChecked(false);
    if (!m_adjustBox->isHidden()) m_adjustBox->hide();
    m_imageData->setAlpha(tm);
    // A named variable, because the signal takes a non-const reference.
    QRect all(QPoint(0, 0), m_imageData->getImageSize());
    emit requestUpdate(all);
}

void MyMainWindow::undoToolButtonClicked() {
    emit requestUndoRedo(2);
}

void MyMainWindow::redoToolButtonClicked() {
    emit requestUndoRedo(3);
}

void MyMainWindow::setEnableUndoReDo(int histStatus) {
    m_histStatus = histStatus;
    if (!m_undoButton) return;  // the first snapshot comes before the widgets
    // Bit 0 stands for undo and bit 1 for redo: 3 enables both buttons, 2 redo alone.
    m_undoButton->setEnabled(histStatus & 1);
    m_redoButton->setEnabled(histStatus & 2);
}

// Stops at m_viewCount because hidden slots keep their modes. Slot 3 starts in mode 3 and would
// otherwise count even with a single pane.
bool MyMainWindow::anyPaneInKeepView() const {
    for (int i = 0; i < m_viewCount; ++i)
        if (m_views[i] && m_viewModes[i] == 3) return true;
    return false;
}

void MyMainWindow::updateToolsEnable() {
    // Has to follow each change of a pane's mode or of the number of panes, as the view buttons
    // and doSplitView() do.
    m_fgColorBox->setEnabled(anyPaneInKeepView());
}

bool MyMainWindow::event(QEvent* e) {
    return QDialog::event(e);
}

bool MyMainWindow::eventFilter(QObject* obj, QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        // Returning true swallows the event, so no tooltip appears. The setting is read for each
        // tooltip, so a change takes effect without a restart.
        if (!QSettings().value(QStringLiteral("ENABLE_TOOLTIP"), true).toBool()) return true;
    }
    return QDialog::eventFilter(obj, e);
}

void MyMainWindow::keyPressEvent(QKeyEvent* e) {
    QToolButton* viewButtons[5] = {m_imageViewButton, m_trimapViewButton, m_maskViewButton,
                                   m_keepViewButton, m_cutViewButton};
    switch (e->key()) {
        case Qt::Key_Minus:
            zoomOut();
            return;
        case Qt::Key_Equal:
            zoomIn();
            return;
        case Qt::Key_1:
        case Qt::Key_2:
        case Qt::Key_3:
        case Qt::Key_4:
        case Qt::Key_5:
            // Goes through the button, so its checked state and the pane change together, and a
            // disabled button ignores the key.
            viewButtons[e->key() - Qt::Key_1]->click();
            return;
        case Qt::Key_D:
            if (e->modifiers() & Qt::ControlModifier) {
                forEachCanvas([&](VxImage* c) { c->setSelection(QRect(0, 0, 0, 0)); });
                // The panes pass the cleared selection on only while the
                // selection tool is chosen; with any other tool the old region
                // would stay in force, unseen. Clear it everywhere.
                if (!m_selectButton->isChecked()) {
                    QRect none(0, 0, 0, 0);
                    m_imageData->setRoi(none);  // becomes the whole image
                    m_navigator->setRoi(none);
                }
            }
            return;
        case Qt::Key_BracketLeft: {
            int v = int(m_brushSizeSlider->value() - 10);
            // Keeps the size from going negative: 5 - 10 = -5 becomes 1.
            if (v < 0) v = 1;
            m_brushSizeSlider->updateSlider(v);
            return;
        }
        case Qt::Key_BracketRight: {
            int v = int(m_brushSizeSlider->value() + 10);
            // 250 + 10 = 260 is held at 255.
            if (v > 255) v = 255;
            m_brushSizeSlider->updateSlider(v);
            return;
        }
        default:
            // The base widget's handling, not the dialog's: Escape and Return
            // reach Cancel and Compute only through their shortcuts.
            QWidget::keyPressEvent(e);
    }
}

void MyMainWindow::keyReleaseEvent(QKeyEvent* e) {
    QDialog::keyReleaseEvent(e);
}

// ---------------------------------------------------------------- views

void MyMainWindow::setActiveView(int id) {
    // Points the model at one pane's image and mode without drawing anything. The pane must exist,
    // as id is used as an index unchecked and a missing pane has a null image.
    m_activeView = id;
    m_imageData->setViewImage(m_viewImages[id], m_viewModes[id]);
}

void MyMainWindow::previewButtonClicked(int id) {
    QRect r = m_imageData->getImageRect();
    // Has to come before the mode change: doModeChanged() repaints the pane that m_activeView
    // names.
    setActiveView(0);
    // Keeps the id inside the five entries of kViewModeOfButton.
    if (id < 0 || id > 4) return;
    m_viewModes[0] = kViewModeOfButton[id];
    emit modeChange(r, m_viewModes[0]);
    updateToolsEnable();
}

void MyMainWindow::preview2ButtonClicked(int id) {
    // The second row of buttons belongs to pane 1, which exists only in a split layout.
    if (!m_views[1]) return;
    QRect r = m_imageData->getImageRect();
    setActiveView(1);
    if (id < 0 || id > 4) return;
    m_viewModes[1] = kViewModeOfButton[id];
    emit modeChange(r, m_viewModes[1]);
    updateToolsEnable();
}

void MyMainWindow::doModeChanged(QRect& rect) {
    // The two rows of view buttons change panes 0 and 1, so these are the two cases to tell apart.
    if (m_activeView == 1 && m_views[1])
        m_views[1]->getImageViewPtr()->updateView(rect);
    else
        mainCanvas()->updateView(rect);
}

void MyMainWindow::viewRectChanged(QRect& rect, int id) {
    vxTracePut("MyMainWindow - viewRectChanged(), BEGIN", QVariant(id));
    // Panes scroll and zoom together: the pane that moved passes its zoom and origin to the other
    // shown panes.
    if (m_viewCount > 1 && id >= 0 && id < 4 && m_views[id]) {
        VxImage* src = m_views[id]->getImageViewPtr();
        for (int i = 0; i < m_viewCount; ++i) {
            if (i == id || !m_views[i]) continue;
            m_views[i]->getImageViewPtr()->setZoom(src->getZoom());
            m_views[i]->getImageViewPtr()->setProxyDispOrig(src->getProxyDispOrig());
        }
    }
    // Starts a full round. With two panes and a leftover count of 1, the first updateView() would
    // reach 2 and end the round with one pane not redrawn.
    m_updateCount = 0;
    emit requestUpdate(rect);
    vxTracePut("MyMainWindow - viewRectChanged(), END", QVariant(id));
}

// Repaints the active pane, then passes the turn on. With four panes and pane 0 active, the count
// goes 1, 2, 3 while panes 1, 2 and 3 become active, and at 4 the round ends with the count back
// at 0. Starting from pane 3 the order is 3, 0, 1, 2. The active pane is left where the round
// ended. One pane ends the round at once.
void MyMainWindow::updateView(QRect& rect) {
    vxTracePut("MyMainWindow - updateView(), BEGIN, view = ", QVariant(m_activeView));
    if (m_views[m_activeView]) m_views[m_activeView]->getImageViewPtr()->updateView(rect);
    m_updateCount += 1;
    if (m_updateCount < m_viewCount) {
        m_activeView = (m_activeView + 1) % m_viewCount;
        setActiveView(m_activeView);
        // The answer arrives as a nested updateView() before this emit returns, so the end trace
        // lines come out innermost first.
        emit requestUpdate(rect);
    } else {
        m_updateCount = 0;
    }
    vxTracePut("MyMainWindow - updateView(), END, state = ", QVariant(m_updateCount));
}

void MyMainWindow::drawAlphaLine(QPoint& p0, QPoint& p1, int width, int trValue, int mmd) {
    // The stroke changes what all panes show, so the updates that follow it have to begin a new
    // round.
    m_updateCount = 0;
    m_imageData->drawAlphaLine(p0, p1, width, trValue, mmd);
}

void MyMainWindow::drawAlphaFlood(QPoint& p0, int trValue) {
    m_updateCount = 0;
    m_imageData->drawAlphaFlood(p0, trValue);
}

void MyMainWindow::doSplitView(int id) {
    if (id == 0) {
        // The ids 0, 1 and 2 stand for one, two and four panes. Choosing the current count ends
        // early inside split() or unsplit().
        unsplit(m_viewCount, 1);
    } else if (id == 1) {
        // The button of the current layout is disabled, so the count here is 1 or 4, and anything
        // but 1 is taken as 4.
        if (m_viewCount == 1)
            split(1, 2);
        else
            unsplit(4, 2);
    } else if (id == 2) {
        split(m_viewCount, 4);
    }
    updateSplitButtons(id);
    updateToolsEnable();
    // The canvases have changed size, so the zoom buttons and label are worked out again.
    zoomChanged();
}

void MyMainWindow::split(int from, int to) {
    if (to <= from) return;
    VxImage* main = mainCanvas();
    int w = main->width(), h = main->height();
    // The second row of view buttons is hidden in the four-pane layout, so a mode chosen there
    // earlier could no longer be changed; pane 1 returns to mode 5.
    if (to == 4) m_viewModes[1] = 5;
    if (from == 1 && to == 2) {
        // All panes end up the same size. A canvas of 800 x 600 becomes 400 x 600 in two panes and
        // 400 x 300 in four; from two to four only the height is halved.
        w /= 2;
    } else if (from == 1 && to == 4) {
        w /= 2;
        h /= 2;
    } else if (from == 2 && to == 4) {
        h /= 2;
    }
    main->resize(w, h);
    for (int i = from; i < to; ++i) {
        // Each pane needs its own pixels, since each is composed in its own mode.
        m_viewImages[i] = new QImage(m_viewImages[0]->copy());
        if (m_viewImages[i]->isNull()) {  // out of memory: end the run, never paint into nothing
            delete m_viewImages[i];
            // The pane pointer of this slot is still null too, so the destructor skips it and
            // frees the complete pairs.
            m_viewImages[i] = nullptr;
            throw std::bad_alloc();
        }
        m_views[i] = new ImageView(m_viewImages[i], this);
        m_views[i]->copyFromImage(main, i);
        if (to == 2)
            m_paneGrid->addWidget(m_views[i], 0, 1);
        else
            m_paneGrid->addWidget(m_views[i], i == 1 ? 0 : 1, i == 2 ? 0 : 1);
        connectPane(i);
        m_views[i]->getImageViewPtr()->resize(w, h);
    }
    QRect r = main->getViewImageRect();
    // Raised once all new panes exist, so the round started below visits them, beginning with pane
    // 0.
    m_viewCount = to;
    setActiveView(0);
    m_updateCount = 0;
    emit requestUpdate(r);
}

void MyMainWindow::unsplit(int from, int to) {
    // Takes the model off any pane about to go, so it does not keep a pointer to an image deleted
    // below.
    setActiveView(0);
    if (to >= from) return;
    // Lowered before the resizing, so anything that loops over the shown panes already leaves out
    // the ones being removed.
    m_viewCount = to;
    VxImage* main = mainCanvas();
    int w = main->width(), h = main->height();
    if (from == 2 && to == 1) {
        // Reverses the halving in split(): 400 x 300 in four panes grows to 800 x 600 for one or
        // 400 x 600 for two.
        w *= 2;
    } else if (from == 4 && to == 1) {
        w *= 2;
        h *= 2;
    } else if (from == 4 && to == 2) {
        h *= 2;
    }
    for (int i = 0; i < to; ++i) m_views[i]->getImageViewPtr()->resize(w, h);
    for (int i = to; i < from; ++i) {
        // Deleted at once, not later, so this must not run from a signal of a pane being removed.
        // The nulls keep the slots ready for the next split.
        delete m_viewImages[i];
        delete m_views[i];
        m_viewImages[i] = nullptr;
        m_views[i] = nullptr;
    }
}

void MyMainWindow::updateSplitButtons(int type) {
    // type is the id of the split button. Disabling the current layout's button is what lets
    // doSplitView() assume a real change.
    m_split1Button->setEnabled(type != 0);
    m_split2Button->setEnabled(type != 1);
    m_split4Button->setEnabled(type != 2);
    for (int i = 0; i < 5; ++i) m_view2Buttons[i]->setVisible(type == 1);
    if (type == 1) {
        const int b = buttonOfViewMode(m_viewModes[1]);
        // Shows the mode pane 1 already has; setChecked() does not fire idClicked, so no mode
        // change follows. Mode 5 checks button 2.
        if (b >= 0) m_view2Buttons[b]->setChecked(true);
    }
}

// ---------------------------------------------------------------- zoom

void MyMainWindow::zoomIn() {
    VxImage* c = mainCanvas();
    const double z = c->getZoom();
    // Nothing happens at 4 or above, the last step.
    if (!(z < 4.0)) return;
    double next = z;
    if (z < 1.0 / 6 && !isSameZoom(z, 1.0 / 6)) {
        next = 1.0 / 6;
    } else {
        // Compares with the old zoom z, not with next, so one call moves one step: 1/2 goes to 1
        // and no further. The loop stops one short because the last step has no successor.
        for (int i = 0; i + 1 < kZoomStepCount; ++i)
            if (isSameZoom(z, kZoomSteps[i])) next = kZoomSteps[i + 1];
    }
    // Set on the main canvas alone; other panes take the zoom over in viewRectChanged().
    c->setZoom(next);
    zoomChanged();
}

void MyMainWindow::zoomOut() {
    VxImage* c = mainCanvas();
    const double z = c->getZoom();
    // The fitted zoom is the lower limit of this command.
    if (!(z > c->getFitZoom())) return;
    double next = z;
    // A zoom above the last step comes down to it first.
    if (z > 4.0 && !isSameZoom(z, 4.0)) {
        next = 4.0;
    } else {
        for (int i = 1; i < kZoomStepCount; ++i)
            if (isSameZoom(z, kZoomSteps[i])) next = kZoomSteps[i - 1];
    }
    c->setZoom(next);
    zoomChanged();
}

void MyMainWindow::zoomFit() {
    VxImage* c = mainCanvas();
    if (isSameZoom(c->getZoom(), c->getFitZoom())) return;
    // Zero asks each canvas for its fitted zoom instead of a fixed factor.
    forEachCanvas([](VxImage* v) { v->setZoom(0.0); });
    zoomChanged();
}

void MyMainWindow::zoom100() {
    VxImage* c = mainCanvas();
    if (isSameZoom(c->getZoom(), 1.0)) return;
    forEachCanvas([](VxImage* v) { v->setZoom(1.0); });
    zoomChanged();
}

void MyMainWindow::zoomChanged() {
    vxTracePut("MyMainWindow - zoomChanged(), ", QVariant("BEGIN"));
    VxImage* c = mainCanvas();
    // resizeEvent() also calls this, possibly before the pane or the buttons have been built.
    if (!c || !m_zoomInButton) return;
    const double f = c->getFitZoom(), z = c->getZoom();
    // All four are enabled first, so a button disabled at the previous zoom comes back when its
    // limit no longer applies.
    for (QPushButton* b : {m_zoomOutButton, m_zoomInButton, m_zoomFitButton, m_zoom100Button})
        b->setEnabled(true);
    // The small margin absorbs rounding, so a fitted zoom counts as fitted and both commands that
    // would have no effect are off.
    if (f + 0.00001 >= z) {
        m_zoomOutButton->setEnabled(false);
        m_zoomFitButton->setEnabled(false);
    }
    if (z >= 3.9999) m_zoomInButton->setEnabled(false);
    if (isSameZoom(z, 1.0)) m_zoom100Button->setEnabled(false);
    // The number is padded to five characters, so 1/6 shows as " 16.7%" and 1 as "100.0%".
    m_zoomLabel->setText(QStringLiteral("%1%").arg(z * 100, 5, 'f', 1, QLatin1Char(' ')));
    vxTracePut("MyMainWindow - zoomChanged(), END, zoom = ", QVariant(z));
}

void MyMainWindow::resizeEvent(QResizeEvent* e) {
    vxTracePut("MyMainWindow - resizeEvent(), ", QVariant("BEGIN"));
    zoomChanged();
    QDialog::resizeEvent(e);
    vxTracePut("MyMainWindow - resizeEvent(), ", QVariant("END"));
}

// ---------------------------------------------------------------- compute

void MyMainWindow::computeClicked() {
    // Read before the emit, to tell the first successful computation since the start or a fill-all
    // from later ones.
    const bool wasComputed = gVxLib_p->isComputed();
    updateStatusTip(tr("Computing ... "));
    setCursor(Qt::BusyCursor);
    emit compute(0);
    if (!wasComputed && gVxLib_p->isComputed()) {
        m_maskComputed = true;
        // Has to come before click(), which does nothing on a disabled box. The click then turns
        // on automatic computing through setAutoComp().
        m_magicBrushCheck->setEnabled(true);
        m_magicBrushCheck->click();
        // Applies a strength chosen before there was a mask.
        setCompShift(int(m_strengthSlider->value()));
        // With a single pane in mode 1, the view changes so that the new mask is seen at once.
        if (m_viewCount == 1 && m_viewGroup->checkedId() == 1) m_maskViewButton->click();
    }
}

void MyMainWindow::doQuickCompute() {
    // Set before the click handler, which runs the computation before it returns.
    setHQCompute(false);
    computeClicked();
}

void MyMainWindow::doHQCompute() {
    setHQCompute(true);
    computeClicked();
}

void MyMainWindow::setHQCompute(bool bHQ) {
    gVxLib_p->setHQCompute(bHQ);
}

void MyMainWindow::computeStarted(int) {
    setCursor(Qt::BusyCursor);
    // A canvas with a cursor of its own does not show the window's, so each one is set as well.
    forEachCanvas([](VxImage* c) {
        c->unsetCursor();
        c->setCursor(Qt::BusyCursor);
    });
}

void MyMainWindow::computeCompleted(int cmd) {
    // The clean-up is the same for success and failure: clear the tip and put the tool cursors
    // back.
    computeFailed(cmd);
    // Command 0 is the one computeClicked() sends; other commands do not open the adjustment
    // panel.
    if (cmd == 0 && m_adjustBox->isHidden()) m_adjustBox->show();
}

void MyMainWindow::computeFailed(int) {
    clearStatusTip();
    unsetCursor();
    forEachCanvas([&](VxImage* c) { c->setMyCursor(m_toolMouseMode, m_toolTmValue); });
}

void MyMainWindow::computeCancelled(int cmd) {
    if (m_computeProgress) {
        // After a cancel the dialog is kept until this point, so that doProgressDlgProc() goes on
        // answering false.
        delete m_computeProgress;
        m_computeProgress = nullptr;
    }
    computeFailed(cmd);
}

bool MyMainWindow::doProgressDlgProc(long done, long total, bool closeAtEnd) {
    // False tells the caller to stop. The click itself is handled inside setValue(), which
    // processes events for a modal dialog, so it is noticed on the next call.
    if (m_computeProgress && m_computeProgress->wasCanceled()) return false;
    if (done < total) {
        // Created on the first unfinished report, so work whose first report is already complete
        // shows no dialog. The range comes from that report's total.
        if (!m_computeProgress) {
            m_computeProgress = new QProgressDialog;
            m_computeProgress->setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowTitleHint);
            m_computeProgress->setWindowTitle(tr("Progress"));
            m_computeProgress->setLabelText(tr("The plug-in is processing the image ..."));
            m_computeProgress->setFixedWidth(480);
            m_computeProgress->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            m_computeProgress->setRange(0, int(total));
            m_computeProgress->setModal(true);
            // Without this Qt would hold the dialog back until it expects the work to take several
            // seconds.
            m_computeProgress->setMinimumDuration(0);
            m_computeProgress->show();
            m_computeProgress->raise();
        }
        m_computeProgress->setValue(int(done));
    } else if (m_computeProgress && closeAtEnd) {
        delete m_computeProgress;
        m_computeProgress = nullptr;
    }
    return true;
}

void MyMainWindow::doProgressProc(long done, long total) {
    // The range is set once per run; the flag is cleared at the end, so the next run sets its own.
    if (!m_progressBarActive) {
        m_progressBarActive = true;
        m_progressBar->setRange(0, int(std::max(total, 0L)));
        m_progressBar->show();
    }
    // Keeps the value inside the range: 120 of 100 shows as 100, and a negative total counts as 0.
    m_progressBar->setValue(int(std::min(done, std::max(total, 0L))));
    // Lets the bar repaint during long work. User input is held back, so no click can start
    // another action in the middle.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (done >= total) {
        m_progressBarActive = false;
        m_progressBar->hide();
    }
}

void MyMainWindow::setCompGain(int gain) {
    const int g = std::clamp(gain, 0, 100);
    // Gain moves the two thresholds towards each other: 0 gives 0 and 255, 25 gives 12 and 230,
    // 100 gives 50 and 155. The lower one therefore stays below the upper one.
    gVxLib_p->m_lowerBase = uchar(g / 2);
    gVxLib_p->m_upperBase = uchar(255 - g);
    applyThresholds(gVxLib_p->m_upperBase, gVxLib_p->m_lowerBase);
}

// Subtracts from the stored bases, not from the thresholds in force, so repeated slider moves do
// not add up. With bases 155 and 50, a shift of 60 gives 95 and 0.
void MyMainWindow::setCompShift(int shift) {
    const int s = std::clamp(shift, 0, 100);
    applyThresholds(std::max(0, int(gVxLib_p->m_upperBase) - s),
                    std::max(0, int(gVxLib_p->m_lowerBase) - s));
}

void MyMainWindow::applyThresholds(int upper, int lower) {
    // Equal thresholds compose the same view: a whole-picture recomposition
    // (tens of milliseconds per pane on large pictures) would change nothing.
    // Start-up resets both sliders to thresholds that are already in force.
    if (upper == m_imageData->getUpperT() && lower == m_imageData->getLowerT()) return;
    // Stored before the request, since the repaint it triggers has to use the new values.
    m_imageData->setTrimapThreshold(upper, lower);
    QRect r = m_imageData->getImageRect();
    emit requestUpdate(r);
}

void MyMainWindow::doFgBlend(int ratio) {
    // Without a pane in mode 3 the result would not be seen, so the model is left alone.
    if (anyPaneInKeepView()) m_imageData->setFgBlendRatio(ratio);
}

void MyMainWindow::doDeSaturation(int sat) {
    if (anyPaneInKeepView()) m_imageData->setSatLevel(sat);
}

void MyMainWindow::onHQFgRcvClicked(bool bChecked) {
    m_imageData->setHQRcvFg(bChecked);
    // The current ratio is sent again so that it is applied under the new setting; at 0 there is
    // no recovery to redo.
    if (bChecked && m_recoverySlider->value() != 0) doFgBlend(int(m_recoverySlider->value()));
}

bool MyMainWindow::doPreProcessing(bool checkUpdates) {
    vxTracePut("VQ-MainWindow::doPreProcessing()", QVariant("begin"));
    // There is no update manager in this build, so nothing to check.
    (void)checkUpdates;
    // Brings the zoom buttons and label into line with the canvas before the editor is used.
    zoomChanged();
    vxTracePut("VQ-MainWindow::doPreProcessing()", QVariant("end"));
    return true;
}

// ---------------------------------------------------------------- settings

void MyMainWindow::readSettings() {
    QSettings s;
    const QByteArray geometry = s.value(QStringLiteral("geometry")).toByteArray();
    if (!geometry.isEmpty()) {
        restoreGeometry(geometry);
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // First run: the laid-out size would show a postage stamp of the
        // picture, so the window takes most of the screen instead.
        const QRect avail = screen->availableGeometry();
        // An available area of 1920 x 1040 gives 1824 x 956. The minimum size wins on a small
        // screen, where the layout would not fit otherwise.
        const QSize size(avail.width() * 95 / 100, avail.height() * 92 / 100);
        resize(size.expandedTo(minimumSizeHint()));
        move(avail.center() - QPoint(width() / 2, height() / 2));
    }
    const int b = s.value(QStringLiteral("brushSize"), 50).toInt();
    // Set directly as well, because the slider sends no signal when the stored size equals its
    // current value. The default of 50 gives a radius of 24.
    mainCanvas()->setLineWidth((b - 1) / 2);
    m_brushSizeSlider->updateSlider(b);
    // Gain before shift: the first call stores the bases 0 and 255 that the second subtracts from.
    setCompGain(0);
    setCompShift(0);
    setStickyMode(s.value(QStringLiteral("ENABLE_STICKYMODE"), false).toBool());
    QColor bg = s.value(QStringLiteral("BG_COLOR"), QColor(100, 100, 100, 255)).value<QColor>();
    m_imageData->setBgColor(bg);
}

// Called by both OK and Cancel. The other keys readSettings() uses are not written here.
void MyMainWindow::writeSettings() {
    QSettings s;
    s.setValue(QStringLiteral("geometry"), saveGeometry());
    s.setValue(QStringLiteral("brushSize"), m_brushSizeSlider->value());
}

// ---------------------------------------------------------------- menu

void MyMainWindow::doPreferences() {}
void MyMainWindow::checkForUpdate() {}
void MyMainWindow::getUserGuide() {}
void MyMainWindow::goToSupportUrl() {}
void MyMainWindow::goToProductUrl() {}
void MyMainWindow::goToTutorialUrl() {}
void MyMainWindow::doAbout() {}
void MyMainWindow::doChangeBGColor() {}

// ---------------------------------------------------------------- finishing

bool MyMainWindow::isOKToExit() {
    // Without an update manager no download can be running.
    return true;
}

bool MyMainWindow::getFgRcvAppliedStatus() const {
    return m_recoverySlider->value() > 0 || m_desatSlider->value() > 0;
}

void MyMainWindow::okClicked() {
    vxTracePut("VQ-MainWindow::okClicked()", QVariant("begin"));
    if (!isOKToExit()) return;
    // Without a computed mask the window stays open, and neither the result code nor the settings
    // change.
    if (!gVxLib_p->isComputed()) {
        QMessageBox box;
        box.setIconPixmap(QPixmap(QStringLiteral(":/resources/myApp_icon.png")));
        box.setText(
            tr("<h3>Reminder</h3><p>You have not processed your mask yet. Please select the "
               "Compute button to complete your mask before pressing OK in the main "
               "window."));
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        return;
    }
    const int r = m_imageData->finishMask(m_desatSlider->value());
    // Only a result of 1 counts as success. The window closes either way, so the caller has to
    // read erroCode() to learn of a failure.
    m_errorCode = r == 1 ? 0 : -1;
    writeSettings();
    // Has to be set before close(), which runs closeEvent() before it returns.
    m_closeAllowed = true;
    close();
}

void MyMainWindow::cancelClicked() {
    if (!isOKToExit()) return;
    writeSettings();
    // Tells a deliberate cancel from the initial -1, which means failure or not finished.
    m_errorCode = 1;
    m_closeAllowed = true;
    close();
}

void MyMainWindow::closeEvent(QCloseEvent* e) {
    // Close requests from the system are ignored, so the window cannot go away without a result
    // code having been set.
    if (m_closeAllowed)
        e->accept();
    else
        e->ignore();
}
