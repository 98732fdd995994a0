// MyMainWindow: saving and loading trimap/mask files.
//
// A trimap/mask file is an 8-bit grey TIFF of the picture's size holding the
// buffer's bytes, except that bit 1 of pixel (0, 0) marks what it is: set for
// a trimap (saved before any mask was computed), clear for a mask.
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QImageWriter>
#include <QSaveFile>
#include <QToolButton>

#include "VxImageData.h"
#include "VxSlider.h"
#include "mainwindow.h"
#include "vxmessage.h"

namespace {

QString desktop() {
    return QDir::homePath() + QDir::separator() + QStringLiteral("Desktop");
}

}  // namespace

void MyMainWindow::doSaveAlpha() {
    const QString name = QFileDialog::getSaveFileName(
        nullptr, tr("Save TriMap/Mask"),
        desktop() + QDir::separator() + QStringLiteral("untitled.tiff"), tr("Images (*.tiff)"));
    if (name.isEmpty()) return;
    saveAlphaTo(name);
}

bool MyMainWindow::saveAlphaTo(const QString& fileName) {
    QImage* buffer = m_imageData->getAlphaPtr();
    uchar& first = buffer->bits()[0];
    const uchar remembered = first;
    if (m_maskComputed && (first & 2))
        first = uchar(first - 2);
    else if (!m_maskComputed && !(first & 2))
        first = uchar(first + 2);
    // Written to a temporary beside the target and renamed over it, so a
    // failed save never leaves half a file where an older one was.
    QSaveFile file(fileName);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok) {
        QImageWriter writer(&file, "TIFF");
        writer.setQuality(100);
        ok = writer.write(*buffer) && file.commit();
    }
    first = remembered;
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

bool MyMainWindow::loadAlphaFrom(const QString& fileName) {
    if (!m_imageData->loadAlpha(fileName)) {
        vxShowMessage(
            tr("<h3>TriMap/Mask Failed To Load</h3><p>Please make sure that the trimap or "
               "mask is for this image."));
        return false;
    }
    if (m_imageData->getAlphaPtr()->constBits()[0] & 2)
        onTrimapLoaded();
    else
        onMaskLoaded();
    return true;
}

void MyMainWindow::onTrimapLoaded() {
    if (m_maskComputed) {
        // A click toggles: only a checked box is clicked, so automatic
        // compute always ends up off (an unchecked box would be turned on).
        if (m_magicBrushCheck->isChecked()) m_magicBrushCheck->click();
        m_magicBrushCheck->setEnabled(false);
        if (!m_adjustBox->isHidden()) m_adjustBox->hide();
    }
    if (m_viewCount == 1 && m_viewGroup->checkedId() != 1) m_trimapViewButton->click();
    m_maskComputed = false;
}

void MyMainWindow::onMaskLoaded() {
    if (!m_maskComputed) {
        m_maskComputed = true;
        m_magicBrushCheck->setEnabled(true);
        m_magicBrushCheck->click();
        setCompShift(int(m_strengthSlider->value()));
        if (m_adjustBox->isHidden()) m_adjustBox->show();
    }
    if (m_viewCount == 1 && m_viewGroup->checkedId() == 1) m_maskViewButton->click();
}
