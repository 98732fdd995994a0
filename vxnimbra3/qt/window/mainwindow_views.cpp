// MyMainWindow: the views. The view buttons of both panes, the active view,
// split layouts, zoom commands and the zoom controls, view rectangle changes
// and the round of pane updates.
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <iterator>
#include <new>

#include "VxImageData.h"
#include "VxImageView.h"
#include "VxTrace.h"
#include "mainwindow.h"

namespace {

// The index is the button's id and the value is the mode the image data composes: image, trimap,
// mask, keep, cut. The third button maps to mode 5, so ids and modes must not be mixed.
const int kViewModeOfButton[5] = {0, 1, 5, 3, 4};

// This is the reverse lookup: mode 5 gives button 2. A mode without a button, such as 2, gives -1,
// which the caller has to check before using it as an index.
int buttonOfViewMode(int mode) {
    for (int i = 0; i < 5; ++i)
        if (kViewModeOfButton[i] == mode) return i;
    return -1;
}

// The zoom commands' steps, in order.
constexpr double kZoomSteps[] = {1.0 / 6, 1.0 / 5, 1.0 / 4, 1.0 / 3, 1.0 / 2, 1, 2, 3, 4};
// The count follows the table, so a step added there is picked up by both zoom loops.
constexpr int kZoomStepCount = int(std::size(kZoomSteps));

}  // namespace

// ---------------------------------------------------------------- views

void MyMainWindow::setActiveView(int id) {
    // From here on the image data composes into this pane's image with this pane's mode. The pane
    // must have its image already.
    m_activeView = id;
    m_imageData->setViewImage(m_viewImages[id], m_viewModes[id]);
}

void MyMainWindow::previewButtonClicked(int id) {
    QRect r = m_imageData->getImageRect();
    // The pane is made active with its old mode, before the new one is stored. The image data
    // ignores a change to the mode it already has, so storing the new mode first would leave the
    // view unpainted.
    setActiveView(0);
    if (id < 0 || id > 4) return;
    m_viewModes[0] = kViewModeOfButton[id];
    emit modeChange(r, m_viewModes[0]);
    updateToolsEnable();
}

void MyMainWindow::preview2ButtonClicked(int id) {
    // The second pane exists only in a split layout, so without it the click is dropped before the
    // active view changes.
    if (!m_views[1]) return;
    QRect r = m_imageData->getImageRect();
    setActiveView(1);
    if (id < 0 || id > 4) return;
    m_viewModes[1] = kViewModeOfButton[id];
    emit modeChange(r, m_viewModes[1]);
    updateToolsEnable();
}

// The second pane has its own view buttons, so a mode change can come from there. Otherwise the
// change belongs to the main canvas.
void MyMainWindow::doModeChanged(QRect& rect) {
    if (m_activeView == 1 && m_views[1])
        m_views[1]->getImageViewPtr()->updateView(rect);
    else
        mainCanvas()->updateView(rect);
}

// Mode 3 is the keep view. Panes beyond m_viewCount are not looked at, so a mode left from an
// earlier split has no effect.
bool MyMainWindow::anyPaneInKeepView() const {
    for (int i = 0; i < m_viewCount; ++i)
        if (m_views[i] && m_viewModes[i] == 3) return true;
    return false;
}

// The pane that moved passes its zoom and origin to the others, so a split shows the same part of
// the picture in different modes. The count is cleared before the request, so that the round
// reaches each pane.
void MyMainWindow::viewRectChanged(QRect& rect, int id) {
    vxTracePut("MyMainWindow - viewRectChanged(), BEGIN", QVariant(id));
    if (m_viewCount > 1 && id >= 0 && id < 4 && m_views[id]) {
        VxImage* src = m_views[id]->getImageViewPtr();
        for (int i = 0; i < m_viewCount; ++i) {
            if (i == id || !m_views[i]) continue;
            m_views[i]->getImageViewPtr()->setZoom(src->getZoom());
            m_views[i]->getImageViewPtr()->setProxyDispOrig(src->getProxyDispOrig());
        }
    }
    m_updateCount = 0;
    emit requestUpdate(rect);
    vxTracePut("MyMainWindow - viewRectChanged(), END", QVariant(id));
}

// One request paints one pane and then asks for the next, until m_viewCount panes are done. With
// four panes and pane 2 active, the round goes 2, 3, 0, 1 and the count returns to 0. The count
// must be 0 when a round begins.
void MyMainWindow::updateView(QRect& rect) {
    vxTracePut("MyMainWindow - updateView(), BEGIN, view = ", QVariant(m_activeView));
    if (m_views[m_activeView]) m_views[m_activeView]->getImageViewPtr()->updateView(rect);
    m_updateCount += 1;
    if (m_updateCount < m_viewCount) {
        m_activeView = (m_activeView + 1) % m_viewCount;
        setActiveView(m_activeView);
        emit requestUpdate(rect);
    } else {
        m_updateCount = 0;
    }
    vxTracePut("MyMainWindow - updateView(), END, state = ", QVariant(m_updateCount));
}

// ---------------------------------------------------------------- split layouts

void MyMainWindow::doSplitView(int id) {
    // The ids mean one, two and four panes. Two panes can be reached from either side, so that
    // case splits a single pane and otherwise reduces four.
    if (id == 0) {
        unsplit(m_viewCount, 1);
    } else if (id == 1) {
        if (m_viewCount == 1)
            split(1, 2);
        else
            unsplit(4, 2);
    } else if (id == 2) {
        split(m_viewCount, 4);
    }
    updateSplitButtons(id);
    updateToolsEnable();
    zoomChanged();
}

void MyMainWindow::split(int from, int to) {
    if (to <= from) return;
    // The main canvas gives up the space for the new panes: a width of 800 becomes 400 for two
    // panes, and the height is halved too for four.
    VxImage* main = mainCanvas();
    int w = main->width(), h = main->height();
    if (to == 4) m_viewModes[1] = 5;
    if (from == 1 && to == 2) {
        w /= 2;
    } else if (from == 1 && to == 4) {
        w /= 2;
        h /= 2;
    } else if (from == 2 && to == 4) {
        h /= 2;
    }
    main->resize(w, h);
    for (int i = from; i < to; ++i) {
        // QImage::copy returns a null image when it can't get memory, hence the check that
        // follows.
        m_viewImages[i] = new QImage(m_viewImages[0]->copy());
        if (m_viewImages[i]->isNull()) {  // out of memory: end the run, never paint into nothing
            delete m_viewImages[i];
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
    // The new count is set after the panes exist, because updateView walks through that many of
    // them.
    m_viewCount = to;
    setActiveView(0);
    m_updateCount = 0;
    emit requestUpdate(r);
}

void MyMainWindow::unsplit(int from, int to) {
    // The image data must point at pane 0 before the others are deleted, or it would go on
    // composing into a freed image.
    setActiveView(0);
    if (to >= from) return;
    m_viewCount = to;
    VxImage* main = mainCanvas();
    int w = main->width(), h = main->height();
    if (from == 2 && to == 1) {
        w *= 2;
    } else if (from == 4 && to == 1) {
        w *= 2;
        h *= 2;
    } else if (from == 4 && to == 2) {
        h *= 2;
    }
    // The panes that stay grow back into the space of those removed, by the factors worked out
    // above.
    for (int i = 0; i < to; ++i) m_views[i]->getImageViewPtr()->resize(w, h);
    for (int i = to; i < from; ++i) {
        delete m_viewImages[i];
        delete m_views[i];
        // The pointers are cleared because other methods test them to find out whether a pane
        // exists.
        m_viewImages[i] = nullptr;
        m_views[i] = nullptr;
    }
}

void MyMainWindow::updateSplitButtons(int type) {
    m_split1Button->setEnabled(type != 0);
    m_split2Button->setEnabled(type != 1);
    m_split4Button->setEnabled(type != 2);
    // The second row of view buttons belongs to the two-pane layout, and its checked button is
    // brought in line with the pane's mode.
    for (int i = 0; i < 5; ++i) m_view2Buttons[i]->setVisible(type == 1);
    if (type == 1) {
        const int b = buttonOfViewMode(m_viewModes[1]);
        if (b >= 0) m_view2Buttons[b]->setChecked(true);
    }
}

// ---------------------------------------------------------------- zoom

void MyMainWindow::zoomIn() {
    VxImage* c = mainCanvas();
    const double z = c->getZoom();
    // Written this way, the test also turns away a zoom that is not a number.
    if (!(z < 4.0)) return;
    double next = z;
    if (z < 1.0 / 6 && !isSameZoom(z, 1.0 / 6)) {
        next = 1.0 / 6;
    } else {
        // The loop compares with z and not with next, so a single call moves one step: 1/2 becomes
        // 1 and 1 becomes 2. Stopping one short of the end keeps i + 1 inside the table.
        for (int i = 0; i + 1 < kZoomStepCount; ++i)
            if (isSameZoom(z, kZoomSteps[i])) next = kZoomSteps[i + 1];
    }
    c->setZoom(next);
    zoomChanged();
}

void MyMainWindow::zoomOut() {
    VxImage* c = mainCanvas();
    const double z = c->getZoom();
    if (!(z > c->getFitZoom())) return;
    double next = z;
    if (z > 4.0 && !isSameZoom(z, 4.0)) {
        next = 4.0;
    } else {
        // Starting at 1 keeps i - 1 inside the table. A zoom of 2 becomes 1, and one above 4 first
        // drops to 4.
        for (int i = 1; i < kZoomStepCount; ++i)
            if (isSameZoom(z, kZoomSteps[i])) next = kZoomSteps[i - 1];
    }
    c->setZoom(next);
    zoomChanged();
}

void MyMainWindow::zoomFit() {
    VxImage* c = mainCanvas();
    if (isSameZoom(c->getZoom(), c->getFitZoom())) return;
    // Zero is not a real zoom here but asks the canvas for its fitting one.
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
    // This can be called, for instance by a resize, before the zoom controls exist.
    if (!c || !m_zoomInButton) return;
    const double f = c->getFitZoom(), z = c->getZoom();
    for (QPushButton* b : {m_zoomOutButton, m_zoomInButton, m_zoomFitButton, m_zoom100Button})
        b->setEnabled(true);
    // The small margins keep rounding errors from leaving a button enabled at the end of its
    // range.
    if (f + 0.00001 >= z) {
        m_zoomOutButton->setEnabled(false);
        m_zoomFitButton->setEnabled(false);
    }
    if (z >= 3.9999) m_zoomInButton->setEnabled(false);
    if (isSameZoom(z, 1.0)) m_zoom100Button->setEnabled(false);
    // The number is padded to five places with one decimal, so 0.5 shows as " 50.0%" and 1 as
    // "100.0%".
    m_zoomLabel->setText(QStringLiteral("%1%").arg(z * 100, 5, 'f', 1, QLatin1Char(' ')));
    vxTracePut("MyMainWindow - zoomChanged(), END, zoom = ", QVariant(z));
}

void MyMainWindow::resizeEvent(QResizeEvent* e) {
    vxTracePut("MyMainWindow - resizeEvent(), ", QVariant("BEGIN"));
    zoomChanged();
    QDialog::resizeEvent(e);
    vxTracePut("MyMainWindow - resizeEvent(), ", QVariant("END"));
}
