// MyMainWindow: construction and destruction, the small accessors and the
// wiring of the controls. The widget tree is built in mainwindow_layout.cpp.
#include "mainwindow.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include "VxImageData.h"
#include "VxImageView.h"
#include "VxSlider.h"
#include "VxTrace.h"
#include "navview.h"

// Allocates the main view image and the data model, builds the widgets around them and connects
// controls, canvas and model. The construction order matters: the model is set up before setupUI()
// takes its image, and the widgets exist before setupConnections() and readSettings() use them.
// Control signals reach the window's slots, some of which emit requests to the model; the model's
// own signals come back to slots that repaint panes or update controls. The window keeps raw
// pointers to the model, the view images and the progress dialog, and its destructor frees them.
quint64 MyMainWindow::bytesNeeded(int width, int height) {
    // Four bytes per ARGB32 pixel. The operands are widened before they are multiplied, so 40000 x
    // 30000 gives 4,800,000,000 instead of overflowing an int. A zero or negative side makes this
    // part 0.
    const quint64 view = 4 * quint64(width > 0 ? width : 0) * quint64(height > 0 ? height : 0);
    return view + VxImageData::bytesNeeded(width, height);
}

MyMainWindow::MyMainWindow(int width, int height, uchar* argb, int argbBytesPerLine, uchar* mask,
                           int maskBytesPerLine)
    : QDialog(nullptr) {
    vxTracePut("VQ-MainWindow::MainWindow()", QVariant("begin"));
    m_imageData = new VxImageData(this);
    m_viewImages[0] = new QImage(width, height, QImage::Format_ARGB32);
    // QImage reports a failed allocation by being null, not by throwing, so the failure is turned
    // into an exception before the model is given the image.
    if (m_viewImages[0]->isNull()) throw std::bad_alloc();
    m_imageData->setup(width, height, argb, argbBytesPerLine, mask, maskBytesPerLine,
                       m_viewImages[0]);

    setupUI(m_viewImages[0], m_imageData->getImagePtr());
    createActions();
    createMenu();
    setupConnections();
    vxTracePut("VQ-MainWindow::MainWindow()", QVariant("Setup Connections end"));

    setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint);
    setWindowTitle(tr("Orvex Nimbra 3"));

    // Runs after setupConnections(), so a slider moved by a stored value already reaches its slot.
    readSettings();

    m_undoButton->setEnabled(false);
    m_redoButton->setEnabled(false);
    m_magicBrushCheck->setEnabled(false);

    setMouseMode(MM_BRUSH);
    // The same state toolButtonClicked(2) sets, written directly because the main pane is the one
    // pane that exists here.
    mainCanvas()->setTMValue(2);
    mainCanvas()->setMyCursor(MM_BRUSH, 2);
    // One mode per pane slot, including panes not yet created; a later split shows slots 2 and 3
    // in these modes. Mode 3 is the one anyPaneInKeepView() looks for.
    m_viewModes[0] = 1;
    m_viewModes[1] = 5;
    m_viewModes[2] = 0;
    m_viewModes[3] = 3;
    m_toolId = 2;
    m_computeBrushButton->setChecked(true);
    updateStatusTip(tr("Brush over the area that you want to compute. "));

    m_colorRangeSlider->updateSlider(10);
    m_histStatus = 0;
    // Zoom 0 asks for the fitted zoom, as in zoomFit().
    mainCanvas()->setZoom(0);
    // Slot 0 is left out because setupUI() has already filled it. The null slots tell the
    // destructor and view() which panes do not exist.
    m_views[1] = m_views[2] = m_views[3] = nullptr;

    // The update manager belongs to the update service, which this build does
    // not include; the window then behaves as in the Japanese locale.
    m_updateManager = nullptr;
    vxTracePut("VQ-MainWindow::mainWindow()  - end", static_cast<void*>(this));
}

MyMainWindow::~MyMainWindow() {
    // The model goes first, while the view images it was given still exist.
    delete m_imageData;
    m_imageData = nullptr;
    for (int i = 0; i < 4; ++i) {
        // A pane and its view image are created and deleted as a pair, so a null pane means that
        // there is no image to free either.
        if (!m_views[i]) continue;
        delete m_viewImages[i];
        delete m_views[i];
        m_viewImages[i] = nullptr;
        m_views[i] = nullptr;
    }
    // The dialog is created without a parent, so Qt's child clean-up would not reach it. Deleting
    // null is harmless when no computation left one open.
    delete m_computeProgress;
    m_computeProgress = nullptr;
}

// Null until the first pane has been built; zoomChanged() relies on this when it is called early.
VxImage* MyMainWindow::mainCanvas() const {
    return m_views[0] ? m_views[0]->getImageViewPtr() : nullptr;
}

// Hides the QWidget function of the same name, which is not virtual: a call through a QWidget
// pointer returns the widget's own property, not the label's text.
QString MyMainWindow::statusTip() const {
    return m_statusLabel ? m_statusLabel->text() : QString();
}

// ---------------------------------------------------------------- layout

void MyMainWindow::connectPane(int i) {
    // These are the connections setupConnections() makes for the main canvas, repeated for a pane
    // added by split(). A canvas signal added in one place is needed in the other too. Qt drops
    // the connections when unsplit() deletes the pane.
    VxImage* c = m_views[i]->getImageViewPtr();
    connect(c, &VxImage::drawAlphaLine, this, &MyMainWindow::drawAlphaLine);
    connect(c, &VxImage::drawAlphaFlood, this, &MyMainWindow::drawAlphaFlood);
    connect(c, &VxImage::viewRectChanged, m_navigator, &NavView::displayImageRect);
    connect(c, &VxImage::viewRectChanged, this, &MyMainWindow::viewRectChanged);
    connect(c, &VxImage::setRoi, this, &MyMainWindow::doSelection);
    connect(c, &VxImage::pickFgColorAt, this, &MyMainWindow::setFgColorPicked);
    connect(c, &VxImage::pickBgColorAt, this, &MyMainWindow::setBgColorPicked);
    connect(c, &VxImage::brushModeChanged, this, &MyMainWindow::doBrushModeChange);
}

void MyMainWindow::setupConnections() {
    VxImage* canvas = mainCanvas();
    connect(m_okButton, &QPushButton::clicked, this, &MyMainWindow::okClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &MyMainWindow::cancelClicked);
    // Qt 6 names the id-carrying signal of a button group idClicked.
    connect(m_viewGroup, &QButtonGroup::idClicked, this, &MyMainWindow::previewButtonClicked);
    // idClicked follows clicks and click(), not setChecked(), so code that only checks a button
    // must apply the tool itself.
    connect(m_toolGroup, &QButtonGroup::idClicked, this, &MyMainWindow::toolButtonClicked);
    // valueChanged, unlike clicked, also fires when code moves the slider.
    connect(m_brushSizeSlider->getSliderPtr(), &QSlider::valueChanged, this,
            &MyMainWindow::setBrushSize);
    connect(m_fillAllGroup, &QButtonGroup::idClicked, this, &MyMainWindow::fillAllButtonClicked);
    connect(m_undoButton, &QToolButton::clicked, this, &MyMainWindow::undoToolButtonClicked);
    connect(m_redoButton, &QToolButton::clicked, this, &MyMainWindow::redoToolButtonClicked);
    connect(m_hardnessSlider->getSliderPtr(), &QSlider::valueChanged, this,
            &MyMainWindow::setCompGain);
    connect(m_strengthSlider->getSliderPtr(), &QSlider::valueChanged, this,
            &MyMainWindow::setCompShift);
    connect(canvas, &VxImage::drawAlphaLine, this, &MyMainWindow::drawAlphaLine);
    connect(canvas, &VxImage::drawAlphaFlood, this, &MyMainWindow::drawAlphaFlood);
    connect(canvas, &VxImage::viewRectChanged, m_navigator, &NavView::displayImageRect);
    // Half of the repaint loop: updateView() answers with another requestUpdate, connected below,
    // until each shown pane has had its turn.
    connect(m_imageData, &VxImageData::updateView, this, &MyMainWindow::updateView);
    connect(m_view2Group, &QButtonGroup::idClicked, this, &MyMainWindow::preview2ButtonClicked);
    connect(canvas, &VxImage::viewRectChanged, this, &MyMainWindow::viewRectChanged);
    // The rectangle is often a local variable passed by reference, so this connection has to stay
    // direct; a queued call could not carry the reference.
    connect(this, &MyMainWindow::requestUpdate, m_imageData, &VxImageData::requestUpdate);
    connect(this, &MyMainWindow::modeChange, m_imageData, &VxImageData::modeChange);
    connect(m_imageData, &VxImageData::modeChanged, this, &MyMainWindow::doModeChanged);
    // The navigator moves the main canvas alone. Further panes take their position from it in
    // viewRectChanged().
    connect(m_navigator, &NavView::moveOrig, canvas, &VxImage::updateOrigPositionWithOffset);
    connect(m_computeButton, &QPushButton::clicked, this, &MyMainWindow::computeClicked);
    // Has to stay a direct connection: computeClicked() checks for a computed mask as soon as the
    // emit returns.
    connect(this, &MyMainWindow::compute, m_imageData, &VxImageData::compute);
    // Uses clicked, so setChecked() on the box does not change the panes' automatic mode;
    // fillAllButtonClicked() therefore sets both.
    connect(m_magicBrushCheck, &QCheckBox::clicked, this, &MyMainWindow::setAutoComp);
    connect(m_zoomInButton, &QPushButton::clicked, this, &MyMainWindow::zoomIn);
    connect(m_zoomOutButton, &QPushButton::clicked, this, &MyMainWindow::zoomOut);
    connect(m_zoomFitButton, &QPushButton::clicked, this, &MyMainWindow::zoomFit);
    connect(m_zoom100Button, &QPushButton::clicked, this, &MyMainWindow::zoom100);
    connect(m_imageData, &VxImageData::historyStatusChange, this, &MyMainWindow::setEnableUndoReDo);
    connect(this, &MyMainWindow::requestUndoRedo, m_imageData, &VxImageData::historyRequest);
    connect(m_splitGroup, &QButtonGroup::idClicked, this, &MyMainWindow::doSplitView);
    connect(canvas, &VxImage::setRoi, this, &MyMainWindow::doSelection);
    connect(this, &MyMainWindow::fgColorPicked, m_imageData, &VxImageData::setFgColorPicked);
    connect(this, &MyMainWindow::bgColorPicked, m_imageData, &VxImageData::setBgColorPicked);
    connect(this, &MyMainWindow::anchorColorPicked, m_imageData,
            &VxImageData::setAnchorColorPicked);
    connect(canvas, &VxImage::pickFgColorAt, this, &MyMainWindow::setFgColorPicked);
    connect(canvas, &VxImage::pickBgColorAt, this, &MyMainWindow::setBgColorPicked);
    connect(m_recoverySlider->getSliderPtr(), &QSlider::valueChanged, this,
            &MyMainWindow::doFgBlend);
    connect(m_desatSlider->getSliderPtr(), &QSlider::valueChanged, this,
            &MyMainWindow::doDeSaturation);
    connect(m_imageData, &VxImageData::computeStarted, this, &MyMainWindow::computeStarted);
    connect(m_imageData, &VxImageData::computeCompleted, this, &MyMainWindow::computeCompleted);
    connect(m_imageData, &VxImageData::computeFailed, this, &MyMainWindow::computeFailed);
    connect(m_imageData, &VxImageData::computeCancelled, this, &MyMainWindow::computeCancelled);
    connect(m_colorRangeSlider->getSliderPtr(), &QSlider::valueChanged, this,
            &MyMainWindow::setColorRange);
    connect(canvas, &VxImage::brushModeChanged, this, &MyMainWindow::doBrushModeChange);
    connect(m_hqRecoveryCheck, &QCheckBox::clicked, this, &MyMainWindow::onHQFgRcvClicked);
}
