// MyMainWindow: saving and loading trimap/mask files (see vxtrimapfile.h).
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QToolButton>

#include "VxImageData.h"
#include "VxSlider.h"
#include "mainwindow.h"
#include "vxmessage.h"
#include "vxtrimapfile.h"

namespace {

QString desktop() {
    return QDir::homePath() + QDir::separator() + QStringLiteral("Desktop");
}

}  // namespace

void MyMainWindow::doSaveAlpha() {
    const QString name = QFileDialog::getSaveFileName(
        nullptr, tr("Save TriMap/Mask"),
        desktop() + QDir::separator() + QStringLiteral("untitled.tiff"), tr("Images (*.tiff)"));
    // The name is empty when the user cancels the dialog, which is not an error and shows no
    // message.
    if (name.isEmpty()) return;
    saveAlphaTo(name);
}

bool MyMainWindow::saveAlphaTo(const QString& fileName) {
    // The last argument follows the mask state, not the view on screen: it is true until a mask
    // has been computed or loaded.
    const bool ok = vxSaveTrimapFile(fileName, *m_imageData->getAlphaPtr(), !m_maskComputed);
    if (!ok)
        vxShowMessage(
            tr("<h3>Failed to Save Trimap/Mask</h3><p>Please make sure that you have "
               "permission to write to the folder."));
    return ok;
}

void MyMainWindow::doLoadAlpha() {
    const QString name = QFileDialog::getOpenFileName(nullptr, tr("Load TriMap/Mask"), desktop(),
                                                      tr("Images (*.tiff)"));
    if (name.isEmpty()) return;
    loadAlphaFrom(name);
}

// Loads the file into the image data, then lets the kind that loadAlpha() reports decide which
// state the window enters. On failure it returns before the mask state or the view is touched.
bool MyMainWindow::loadAlphaFrom(const QString& fileName) {
    bool isTrimap = false;
    if (!m_imageData->loadAlpha(fileName, &isTrimap)) {
        vxShowMessage(
            tr("<h3>TriMap/Mask Failed To Load</h3><p>Please make sure that the trimap or "
               "mask is for this image."));
        return false;
    }
    if (isTrimap)
        onTrimapLoaded();
    else
        onMaskLoaded();
    return true;
}

void MyMainWindow::onTrimapLoaded() {
    // Also clears the adapter's computed flag if a mask was present, so the next compute counts as
    // a first one and can switch to the mask view.
    setMaskComputed(false);
    if (m_viewCount == 1 && m_viewGroup->checkedId() != 1) m_trimapViewButton->click();
}

void MyMainWindow::onMaskLoaded() {
    setMaskComputed(true);
    // Only the trimap view is left for the mask. With several panes, or another view chosen, the
    // display stays as it is.
    if (m_viewCount == 1 && m_viewGroup->checkedId() == 1) m_maskViewButton->click();
}
