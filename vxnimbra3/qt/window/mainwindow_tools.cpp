// MyMainWindow: the tools and the keyboard. The tool buttons, brush and fill
// types, colour brushes and their picks, selection, fill-all, undo/redo,
// the status tip, the space key and the key and tooltip events.
#include <QCheckBox>
#include <QColor>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QSettings>
#include <QSignalBlocker>
#include <QToolButton>
#include <algorithm>

#include "ImProc.h"
#include "VxImageData.h"
#include "VxImageView.h"
#include "VxSlider.h"
#include "mainwindow.h"
#include "navview.h"

// ---------------------------------------------------------------- tool state

// The radius a chosen tool hands to the panes comes from the brush size
// slider's value, which follows its text box while the user types, so a size
// typed and not yet confirmed is the one the next tool gets.
int MyMainWindow::brushRadius() const {
    // A slider value of 11 gives 5, 10 gives 4 (4.5 cut to an int) and 1 gives 0. Without a slider
    // the radius is 0, so the call works before the widgets exist.
    return m_brushSizeSlider ? int((m_brushSizeSlider->value() - 1) / 2) : 0;
}

// The mode is kept in the window as well as in the panes because doBrushModeChange later reads
// m_toolMouseMode to choose the cursor. Brush mode, value and cursor stay as they were, so a
// caller has to set whatever else its tool needs.
void MyMainWindow::setMouseMode(MMODE mode) {
    m_toolMouseMode = mode;
    forEachCanvas([&](VxImage* c) { c->setMouseMode(mode); });
}

// Here lineWidth is a radius as brushRadius returns it, not the size shown on the slider. The
// stored brush mode matters after this call: restoreToolState reads it to bring a colour brush
// back in the sub-mode it had.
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

// The values are those of the plain brushes: 1 keeps, 0 cuts, 2 computes. The panes' brush mode
// and line width are not touched, and m_toolTmValue keeps its earlier value.
void MyMainWindow::setFillType(int tm) {
    setMouseMode(MM_FILL);
    forEachCanvas([&](VxImage* c) {
        c->setTMValue(tm);
        c->setMyCursor(MM_FILL, tm);
    });
}

// Unlike setBrush, this leaves the brush mode and the line width as they are. fillAllButtonClicked
// uses it to put the panes on the compute brush.
void MyMainWindow::setBrushType(int tm) {
    setMouseMode(MM_BRUSH);
    forEachCanvas([&](VxImage* c) {
        c->setTMValue(tm);
        c->setMyCursor(MM_BRUSH, tm);
    });
}

// The label's own font is read and changed, so its family survives while size and slant are set
// again with each tip.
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

// The id is stored first because pickColour, colourBrushTip and restoreToolState decide by it. The
// plain brushes take the radius read here, while the three colour brushes read it again in their
// own methods. An id outside 0 to 10 changes m_toolId and nothing else.
void MyMainWindow::toolButtonClicked(int id) {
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
            // Selecting and panning mark nothing as keep, cut or compute, so the cursor gets -1
            // instead of one of those values.
            forEachCanvas([&](VxImage* c) { c->setMyCursor(MM_SELECT, -1); });
            updateStatusTip(tr("Make a selection of a rectangle area. "));
            break;
        case 7:
            setMouseMode(MM_PAN);
            forEachCanvas([&](VxImage* c) { c->setMyCursor(MM_PAN, -1); });
            updateStatusTip(tr("Pan image by moving the mouse while hold down the left button. "));
            break;
        case 8:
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

// The hair brush starts by asking for a foreground colour. Its value 3 sets it apart from the two
// single-colour brushes, which use 2, and it sets no colour range.
void MyMainWindow::hairBrushClicked() {
    setBrush(MM_HAIRBRUSH, BM_PICKFG, 3, brushRadius());
}

// The range slider's present value is passed on here, so the brush starts with the range the user
// sees.
void MyMainWindow::fgColorBrushClicked() {
    setBrush(MM_FGBRUSH, BM_PICKFG, 2, brushRadius());
    setColorRange(int(m_colorRangeSlider->value()));
}

// This differs from the foreground brush in its mouse mode and in starting with a background pick.
// The value is 2 for both, so it can't be used to tell them apart.
void MyMainWindow::bgColorBrushClicked() {
    setBrush(MM_BGBRUSH, BM_PICKBG, 2, brushRadius());
    setColorRange(int(m_colorRangeSlider->value()));
}

// The pick modes are answered before the tool is looked at, so they give the same text for any
// tool. Once picking is over, the text depends on m_toolId, and an empty string tells
// doBrushModeChange to leave the label alone.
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

// The id comes from the button group because m_toolId can lag behind it: fillAllButtonClicked
// checks the compute brush with that button's signals blocked, so no slot of the button stores the
// new id.
void MyMainWindow::saveToolState() {
    m_toolId = m_toolGroup->checkedId();
}

// The colour brushes can't be restored through toolButtonClicked, since that would put them back
// into their pick mode and the user would have to pick again. The other tools have no such
// sub-mode, so running their click code again is enough.
void MyMainWindow::restoreToolState() {
    const int r = brushRadius();
    switch (m_toolId) {
        case 8:
        case 9:
        case 10: {
            const MMODE mode = m_toolId == 8   ? MM_HAIRBRUSH
                               : m_toolId == 9 ? MM_FGBRUSH
                                               : MM_BGBRUSH;
            // The brush mode is still the one from before the pan, because spaceKey changes the
            // mouse mode and not m_toolBrushMode. The values 3 and 2 must match those in
            // hairBrushClicked, fgColorBrushClicked and bgColorBrushClicked.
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

// Panning overwrites m_toolMouseMode, so the release rebuilds the mode from the tool id and not
// from that field. A repeated press does no harm: the id is read from the button group, which
// panning doesn't change.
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

// The new sub-mode is stored for restoreToolState, so a space-key pan in the middle of a pick
// returns to the pick. The cursor is chosen from m_toolMouseMode, which is not changed here.
void MyMainWindow::doBrushModeChange(int bm, int tmVal) {
    m_toolBrushMode = BRUSHMODE(bm);
    forEachCanvas([&](VxImage* c) {
        c->setBrushMode(BRUSHMODE(bm));
        c->setMyCursor(m_toolMouseMode, tmVal);
    });
    const QString tip = colourBrushTip(BRUSHMODE(bm));
    if (!tip.isEmpty()) updateStatusTip(tip);
}

// This is the same halving as in brushRadius, so a size of 21 sets a radius of 10 whether the
// slider moves or a tool is chosen. The two formulas must stay alike.
void MyMainWindow::setBrushSize(int size) {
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

// The current tool decides where the colour goes. The hair brush has a swatch for each side, while
// the single-colour brushes share the anchor swatch and accept a pick for their own side alone. A
// background pick with tool 9, for example, changes nothing and sends no signal.
void MyMainWindow::pickColour(const QPoint& pos, bool foreground) {
    QImage* img = m_imageData->getImagePtr();
    // A pick outside the picture reads its nearest pixel: the position is
    // clamped, so nothing outside the image is ever read.
    const QPoint q(std::clamp(pos.x(), 0, img->width() - 1),
                   std::clamp(pos.y(), 0, img->height() - 1));
    QRgb p = img->pixel(q);
    // The swatch is filled from red, green and blue, so it is opaque even if the pixel isn't. The
    // signals carry the pixel value with its alpha.
    auto show = [p](QPixmap& pm, QLabel* label) {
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

// A rectangle counts only while the selection button is checked. The image data, the navigator and
// the panes get the same one, so that what is drawn as selected is also what a compute works on.
void MyMainWindow::doSelection(QRect& rect) {
    if (!m_selectButton->isChecked()) return;
    m_imageData->setRoi(rect);
    m_navigator->setRoi(rect);
    forEachCanvas([&](VxImage* c) {
        c->setRoiIC(rect);
        c->update();
    });
}

// An unknown id returns before any state has changed. For the others the order is tool first, then
// the computed state, then the mask, and the repaint last.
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
            return;
    }
    {
        // With its signals blocked the button changes its look without running its slots. The
        // setBrushType call below then switches the panes.
        const QSignalBlocker block(m_computeBrushButton);
        m_computeBrushButton->setChecked(true);
    }
    setBrushType(2);
    setAutoComp(false);
    // The engine wrapper and m_maskComputed both record whether a mask was computed, so they have
    // to be reset together.
    gVxLib_p->resetIsComputed();
    // The buffer holds no mask any more: the next compute is a first
    // compute, and a save marks a trimap. The box stays enabled if it was.
    m_maskComputed = false;
    m_magicBrushCheck->setChecked(false);
    if (!m_adjustBox->isHidden()) m_adjustBox->hide();
    m_imageData->setAlpha(tm);
    // The whole image is repainted, since setAlpha has replaced the mask everywhere and not just
    // inside a selection.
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
    // The status is stored before the check for the buttons, so it isn't lost when they don't
    // exist yet.
    m_histStatus = histStatus;
    if (!m_undoButton) return;  // the first snapshot comes before the widgets
    // Bit 1 stands for undo and bit 2 for redo: a status of 3 enables both buttons and 0 disables
    // both.
    m_undoButton->setEnabled(histStatus & 1);
    m_redoButton->setEnabled(histStatus & 2);
}

// This depends on the view modes and on the number of panes, so it has to run again after either
// changes, as previewButtonClicked and doSplitView do.
void MyMainWindow::updateToolsEnable() {
    m_fgColorBox->setEnabled(anyPaneInKeepView());
}

// ---------------------------------------------------------------- painting

void MyMainWindow::drawAlphaLine(QPoint& p0, QPoint& p1, int width, int trValue, int mmd) {
    // A stroke starts a new round of pane updates. A count left over from an unfinished round
    // would make updateView stop early and leave a pane showing the old mask.
    m_updateCount = 0;
    m_imageData->drawAlphaLine(p0, p1, width, trValue, mmd);
}

void MyMainWindow::drawAlphaFlood(QPoint& p0, int trValue) {
    m_updateCount = 0;
    m_imageData->drawAlphaFlood(p0, trValue);
}

// ---------------------------------------------------------------- keys and events

bool MyMainWindow::event(QEvent* e) {
    return QDialog::event(e);
}

// Returning true ends the event here, so the tooltip isn't shown. The setting is read for each
// tooltip and so takes effect at once; without an entry tooltips are on.
bool MyMainWindow::eventFilter(QObject* obj, QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        if (!QSettings().value(QStringLiteral("ENABLE_TOOLTIP"), true).toBool()) return true;
    }
    return QDialog::eventFilter(obj, e);
}

void MyMainWindow::keyPressEvent(QKeyEvent* e) {
    // The order must match the keys 1 to 5, since the key's distance from Key_1 is the index.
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
            // Key 3 gives index 2, the mask view. Going through click() takes the same path as the
            // mouse, and a disabled button ignores it.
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
            if (v < 0) v = 1;
            m_brushSizeSlider->updateSlider(v);
            return;
        }
        case Qt::Key_BracketRight: {
            // The upper limit is 255: a size of 250 would become 260 and is set to 255.
            int v = int(m_brushSizeSlider->value() + 10);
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
