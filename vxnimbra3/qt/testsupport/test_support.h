// Fixtures shared by the editor's QtTest programs.
#pragma once

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include "VxImageData.h"
#include "mainwindow.h"

// Answers every modal message box as soon as it shows, from inside its own
// event loop, so a modal exec() in the code under test never waits for a
// person: OK when the box has one, else Cancel. Keeps the boxes' texts.
class ModalBoxes {
  public:
    QStringList texts;
    QStringList informativeTexts;

    ModalBoxes() {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            texts << box->text();
            informativeTexts << box->informativeText();
            if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                ok->click();
            else if (QAbstractButton* cancel = box->button(QMessageBox::Cancel))
                cancel->click();
        });
        m_timer.start();
    }

  private:
    QTimer m_timer;
};

// A shared-memory segment directory of this test program's own, for as long
// as the object lives: the segments' names are fixed, and other tests (or a
// real run) may use them at the same time. Create it before the application
// object, so everything in the process sees the same user name.
class OwnSegmentDirectory {
  public:
    OwnSegmentDirectory() : m_user("vxtest" + QByteArray::number(qint64(::getpid()))) {
        qputenv("USER", m_user);
    }
    ~OwnSegmentDirectory() {
        QDir("/tmp/boost_interprocess_" + QString::fromLatin1(m_user)).removeRecursively();
    }

  private:
    QByteArray m_user;
};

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
