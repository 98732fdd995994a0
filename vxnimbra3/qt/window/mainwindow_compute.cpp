// MyMainWindow: compute and its progress, the mask and foreground
// adjustments, and closing through OK or Cancel.
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGroupBox>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressBar>
#include <QProgressDialog>
#include <QToolButton>
#include <algorithm>

#include "ImProc.h"
#include "VxImageData.h"
#include "VxSlider.h"
#include "VxTrace.h"
#include "mainwindow.h"

// ---------------------------------------------------------------- compute

void MyMainWindow::computeClicked() {
    // Without a mask the adapter's flag is clear too (see setMaskComputed),
    // so its flag after the compute tells whether this one succeeded.
    const bool wasComputed = m_maskComputed;
    updateStatusTip(tr("Computing ... "));
    setCursor(Qt::BusyCursor);
    // The adapter's flag is read as soon as this emit returns, so the lines below only notice a
    // compute that ran to its end inside the signal.
    emit compute(0);
    if (!wasComputed && gVxLib_p->isComputed()) {
        setMaskComputed(true);
        // Button id 1 is the trimap view. A single pane still showing it moves on to the new mask,
        // while any other view the user picked is left alone.
        if (m_viewCount == 1 && m_viewGroup->checkedId() == 1) m_maskViewButton->click();
    }
}

// Moves the window between its trimap and mask states. The early return makes repeated calls
// harmless: a second compute or a second loaded mask does not re-enable controls or reapply the
// strength slider.
void MyMainWindow::setMaskComputed(bool computed) {
    if (computed == m_maskComputed) return;
    m_maskComputed = computed;
    // The box's state is set, never clicked: a click toggles, and the
    // transitions must not depend on what the box showed before.
    m_magicBrushCheck->setEnabled(computed);
    m_magicBrushCheck->setChecked(computed);
    setAutoComp(computed);
    if (computed) {
        // Brings the thresholds in line with the strength slider, which may have moved since they
        // were last applied.
        setCompShift(int(m_strengthSlider->value()));
        if (m_adjustBox->isHidden()) m_adjustBox->show();
    } else {
        // The next compute is a first compute again.
        gVxLib_p->resetIsComputed();
        if (!m_adjustBox->isHidden()) m_adjustBox->hide();
    }
}

// The quality mode is stored in the adapter and stays there, so it has to be set before the
// compute starts and also holds for later plain calls of computeClicked().
void MyMainWindow::doQuickCompute() {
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
    // Canvases carry their own tool cursors, which would hide the window's busy cursor, so each
    // one is changed as well.
    forEachCanvas([](VxImage* c) {
        c->unsetCursor();
        c->setCursor(Qt::BusyCursor);
    });
}

// Success shares the status and cursor cleanup with failure. Only command 0 goes on to reveal the
// adjustment box.
void MyMainWindow::computeCompleted(int cmd) {
    computeFailed(cmd);
    if (cmd == 0 && m_adjustBox->isHidden()) m_adjustBox->show();
}

void MyMainWindow::computeFailed(int) {
    clearStatusTip();
    unsetCursor();
    forEachCanvas([&](VxImage* c) { c->setMyCursor(m_toolMouseMode, m_toolTmValue); });
}

void MyMainWindow::computeCancelled(int cmd) {
    if (m_computeProgress) {
        delete m_computeProgress;
        m_computeProgress = nullptr;
    }
    computeFailed(cmd);
}

// Returns false once the user has cancelled, and keeps doing so until computeCancelled() deletes
// the dialog. The dialog is created on the first unfinished step, so work reported as done at once
// never shows one. With closeAtEnd false it survives a finished pass and the next pass reuses it,
// still with the range from its creation.
bool MyMainWindow::doProgressDlgProc(long done, long total, bool closeAtEnd) {
    if (m_computeProgress && m_computeProgress->wasCanceled()) return false;
    if (done < total) {
        if (!m_computeProgress) {
            m_computeProgress = new QProgressDialog;
            m_computeProgress->setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowTitleHint);
            m_computeProgress->setWindowTitle(tr("Progress"));
            m_computeProgress->setLabelText(tr("The plug-in is processing the image ..."));
            m_computeProgress->setFixedWidth(480);
            m_computeProgress->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            m_computeProgress->setRange(0, int(total));
            // For a modal dialog setValue() also processes events, which is how a click on Cancel
            // gets through while the computation is busy.
            m_computeProgress->setModal(true);
            // Without this Qt would hold the dialog back until it expects the work to take some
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
    if (!m_progressBarActive) {
        m_progressBarActive = true;
        // The range is set once per run. A negative total is treated as 0, and such a run hides
        // the bar again in the same call if done is not below total.
        m_progressBar->setRange(0, int(std::max(total, 0L)));
        m_progressBar->show();
    }
    m_progressBar->setValue(int(std::min(done, std::max(total, 0L))));
    // Lets the bar repaint during the work while keeping clicks and keys from starting something
    // else in the middle of it.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (done >= total) {
        m_progressBarActive = false;
        m_progressBar->hide();
    }
}

// ---------------------------------------------------------------- adjustments

void MyMainWindow::setCompGain(int gain) {
    // A gain of 40 gives bases 20 and 215. Even the maximum of 100 gives 50 and 155, so the lower
    // base stays below the upper one.
    const int g = std::clamp(gain, 0, 100);
    gVxLib_p->m_lowerBase = uchar(g / 2);
    gVxLib_p->m_upperBase = uchar(255 - g);
    applyThresholds(gVxLib_p->m_upperBase, gVxLib_p->m_lowerBase);
}

void MyMainWindow::setCompShift(int shift) {
    const int s = std::clamp(shift, 0, 100);
    // The shift is taken from the stored bases, not from the current thresholds, so repeated
    // slider moves do not add up. With bases 215 and 20, a shift of 30 gives 185 and 0, the lower
    // one being stopped at zero.
    applyThresholds(std::max(0, int(gVxLib_p->m_upperBase) - s),
                    std::max(0, int(gVxLib_p->m_lowerBase) - s));
}

void MyMainWindow::applyThresholds(int upper, int lower) {
    // Equal thresholds compose the same view: a whole-picture recomposition
    // (tens of milliseconds per pane on large pictures) would change nothing.
    // Start-up resets both sliders to thresholds that are already in force.
    if (upper == m_imageData->getUpperT() && lower == m_imageData->getLowerT()) return;
    // The thresholds must be stored before the update is requested, or a repaint could still use
    // the old ones.
    m_imageData->setTrimapThreshold(upper, lower);
    QRect r = m_imageData->getImageRect();
    emit requestUpdate(r);
}

void MyMainWindow::doFgBlend(int ratio) {
    if (anyPaneInKeepView()) m_imageData->setFgBlendRatio(ratio);
}

void MyMainWindow::doDeSaturation(int sat) {
    if (anyPaneInKeepView()) m_imageData->setSatLevel(sat);
}

void MyMainWindow::onHQFgRcvClicked(bool bChecked) {
    m_imageData->setHQRcvFg(bChecked);
    // Reapplies the current ratio after the mode change. At zero there is no blend to redo.
    if (bChecked && m_recoverySlider->value() != 0) doFgBlend(int(m_recoverySlider->value()));
}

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
    if (!gVxLib_p->isComputed()) {
        QMessageBox box;
        box.setIconPixmap(QPixmap(QStringLiteral(":/resources/myApp_icon.png")));
        box.setText(
            tr("<h3>Reminder</h3><p>You have not processed your mask yet. Please select the "
               "Compute button to complete your mask before pressing OK in the main "
               "window."));
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        // The window stays open, since m_closeAllowed has not been set.
        return;
    }
    const int r = m_imageData->finishMask(m_desatSlider->value());
    // Any result other than 1 is recorded as -1, and the window still closes. Cancel records 1,
    // which keeps the three outcomes apart.
    m_errorCode = r == 1 ? 0 : -1;
    writeSettings();
    // Must come before close(), which delivers the close event at once, and closeEvent() refuses
    // it while this flag is false.
    m_closeAllowed = true;
    close();
}

void MyMainWindow::cancelClicked() {
    if (!isOKToExit()) return;
    writeSettings();
    m_errorCode = 1;
    m_closeAllowed = true;
    close();
}

// Closing by the title bar or a shortcut is ignored until OK or Cancel has set the flag, so the
// window cannot go away without an error code and saved settings.
void MyMainWindow::closeEvent(QCloseEvent* e) {
    if (m_closeAllowed)
        e->accept();
    else
        e->ignore();
}
