// Fixtures shared by the test programs that build the main window.
#pragma once

#include <QImage>

#include "VxImage.h"
#include "VxImageData.h"
#include "VxImageView.h"
#include "editor_fixtures.h"
#include "mainwindow.h"

// A main window over a test picture's buffers (the picture must outlive it).
inline MyMainWindow* windowOver(TestPicture& p) {
    return new MyMainWindow(p.w, p.h, p.argb.data(), p.argbStride, p.mask.data(), p.maskStride);
}

// The canvas of pane i.
inline VxImage* canvas(MyMainWindow* w, int i) {
    return w->m_views[i]->getImageViewPtr();
}

// The whole picture composed by the data model in `mode`, into an image of
// the test's own; the model's target is put back afterwards.
inline QImage composed(MyMainWindow* w, int mode) {
    VxImageData* d = w->getDataPtr();
    QImage* target = d->m_viewImage;
    const int targetMode = d->m_viewMode;
    QImage ref(d->getImageSize(), QImage::Format_ARGB32);
    ref.fill(0);
    d->setViewImage(&ref, mode);
    QRect all = d->getImageRect();
    d->makeViewImage(all);
    d->setViewImage(target, targetMode);
    return ref;
}
