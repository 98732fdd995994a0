// Fixtures shared by the editor's test programs below the window: the
// process-wide singletons, a caller's picture and mask, modal boxes answered
// at once, a private segment directory, files' bytes.
#pragma once

#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QRgb>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "ImProc.h"
#include "VxTrace.h"

// The engine adapter gVxLib_p (over the named engine, the real one by
// default) and, when asked, the trace gVxTrace_p, for as long as the object
// lives. Both are cleared again at its end, so a test that checks the run
// driver's tear-down starts from nothing. Construct it in initTestCase (the
// adapter loads its library through Qt) and reset it in cleanupTestCase.
class EditorSingletons {
  public:
    enum Trace { NoTrace, WithTrace };
    explicit EditorSingletons(const QString& engine = QStringLiteral("vxinimbra32"),
                              Trace trace = NoTrace) {
        gVxLib_p = new VxImProc(engine);
        if (trace == WithTrace) gVxTrace_p = new VxTrace;
    }
    ~EditorSingletons() {
        delete gVxLib_p;
        gVxLib_p = nullptr;
        delete gVxTrace_p;
        gVxTrace_p = nullptr;
    }
    EditorSingletons(const EditorSingletons&) = delete;
    EditorSingletons& operator=(const EditorSingletons&) = delete;
};

// A caller's picture and mask as the host or the file-mode driver hands them
// in: ARGB32 rows of 4w + argbPad bytes (B, G, R, A in memory), mask rows of
// w + maskPad bytes in the outside convention. Every pixel is `colour`, or
// colourAt(x, y) when set; the mask is banded: 0 (CUT) for x < cutEnd, the
// COMPUTE fill 126 for x < computeEnd, 255 (KEEP) elsewhere. The default
// bands are empty, an all-KEEP mask. Padding bytes hold `padByte`.
struct TestPicture {
    int w, h, argbStride, maskStride;
    std::vector<uchar> argb, mask;

    struct Layout {
        int cutEnd = 0, computeEnd = 0;
        QRgb colour = qRgba(0x44, 0x44, 0x44, 0x44);
        std::function<QRgb(int, int)> colourAt;
        int argbPad = 0, maskPad = 0;
        uchar padByte = 0xEE;
    };

    TestPicture(int w_, int h_) : TestPicture(w_, h_, Layout()) {}
    TestPicture(int w_, int h_, const Layout& l)
        : w(w_),
          h(h_),
          argbStride(4 * w_ + l.argbPad),
          maskStride(w_ + l.maskPad),
          argb(size_t(argbStride) * h_, l.padByte),
          mask(size_t(maskStride) * h_, l.padByte) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QRgb c = l.colourAt ? l.colourAt(x, y) : l.colour;
                uchar* p = &argb[size_t(y) * argbStride + 4 * size_t(x)];
                p[0] = uchar(qBlue(c));
                p[1] = uchar(qGreen(c));
                p[2] = uchar(qRed(c));
                p[3] = uchar(qAlpha(c));
                m(x, y) = x < l.cutEnd ? 0 : x < l.computeEnd ? 126 : 255;
            }
    }
    uchar& m(int x, int y) { return mask[size_t(y) * maskStride + x]; }
    uchar m(int x, int y) const { return mask[size_t(y) * maskStride + x]; }
    // True when no byte past a mask row's width changed.
    bool maskPaddingIs(uchar padByte) const {
        for (int y = 0; y < h; ++y)
            for (int x = w; x < maskStride; ++x)
                if (mask[size_t(y) * maskStride + x] != padByte) return false;
        return true;
    }
};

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

// Standard error of this process, caught in a temporary file for as long as
// the object lives; text() gives what was written so far.
class StderrCapture {
  public:
    StderrCapture() {
        std::fflush(stderr);
        m_saved = ::dup(2);
        m_file = std::tmpfile();
        if (m_file) ::dup2(::fileno(m_file), 2);
    }
    ~StderrCapture() {
        std::fflush(stderr);
        if (m_saved >= 0) {
            ::dup2(m_saved, 2);
            ::close(m_saved);
        }
        if (m_file) std::fclose(m_file);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    QByteArray text() const {
        std::fflush(stderr);
        if (!m_file) return {};
        QByteArray out;
        char buf[4096];
        std::rewind(m_file);
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, m_file)) > 0) out.append(buf, qsizetype(n));
        return out;
    }

  private:
    int m_saved = -1;
    std::FILE* m_file = nullptr;
};

// A file's bytes, or "<missing>" when it cannot be read (so a comparison
// against the bytes a file had fails visibly).
inline QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
