// Painting in the editor on a 24-megapixel picture (6000 x 4000), offscreen,
// through the real window, each step including the repaint it triggers:
//   Segment      one brush segment of radius 24 (3 pixels long, as a mouse
//                move sends it) in 1, 2 and 4 panes, every pane at its fit
//                zoom so it shows (and repaints) the segment
//   Undo         one undo after a change: the whole trimap copied back and
//                every pane recomposed, in 1 and 4 panes
//   Hardness     one hardness slider step (full recomposition), 1 pane, the
//                main view in mask mode
//   Flood        a flood fill of an 8-megapixel connected region, alternating
//                KEEP and CUT (the fill stores an undo snapshot)
//   Compose      the view composition of the whole picture alone, no paint,
//                per view mode: the part of a full recomposition that is the
//                engine's
//   Memcpy       a plain copy of the 96 MB ARGB buffer, for scale
// Goals: a segment under 2 ms in 4 panes; a full recomposition of 24
// megapixels (undo, hardness step) under 60 ms on 2 threads.
// Not a test: it prints figures. Threads: VX_ENGINE_THREADS (default 2).
// The "paints" counter is the canvas paint events per step: a step whose
// repaint was not delivered would show 0 there and would not count the paint.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QStandardPaths>
#include <QToolButton>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ImProc.h"
#include "VxImage.h"
#include "VxImageData.h"
#include "VxImageView.h"
#include "mainwindow.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;
// Mask layout (outside convention, 0 transparent .. 255 opaque): columns left
// of kKeepEnd KEEP, from kCutStart on CUT, between them a band of estimates
// rising from 0 to 254, so trimap, mask, keep and cut views all have work.
// The band keeps the KEEP and CUT regions apart: a flood of either stays the
// same region whichever class it is given.
constexpr int kKeepEnd = 2000, kCutStart = 4000;
// Strokes stay well inside the band, so they never touch the flooded region.
constexpr int kStrokeLeft = 2400, kStrokeRight = 3600;
constexpr int kRadius = 24;

// A smooth, photo-like fill: broad colour gradients, a few soft blobs and a
// little noise, so compositions see varied bytes rather than a flat colour.
void fillPicture(std::vector<uchar>& argb) {
    uint32_t seed = 2463534242u;
    for (int y = 0; y < kHeight; ++y) {
        uchar* row = argb.data() + size_t(y) * kWidth * 4;
        for (int x = 0; x < kWidth; ++x) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            const int n = int(seed & 7) - 4;
            const int dx = (x % 1500) - 750, dy = (y % 1000) - 500;
            const int blob = (dx * dx + dy * dy) < 300 * 300 ? 60 : 0;
            auto clamp = [](int v) { return uchar(v < 0 ? 0 : v > 255 ? 255 : v); };
            row[4 * x + 0] = clamp(40 + x * 160 / kWidth + n);                            // B
            row[4 * x + 1] = clamp(60 + y * 150 / kHeight + blob + n);                    // G
            row[4 * x + 2] = clamp(200 - (x + y) * 150 / (kWidth + kHeight) + blob + n);  // R
            row[4 * x + 3] = 255;
        }
    }
}

void fillMask(std::vector<uchar>& mask) {
    for (int y = 0; y < kHeight; ++y) {
        uchar* row = mask.data() + size_t(y) * kWidth;
        for (int x = 0; x < kWidth; ++x) {
            if (x < kKeepEnd)
                row[x] = 255;
            else if (x >= kCutStart)
                row[x] = 0;
            else
                row[x] = uchar(((x - kKeepEnd) * 254 / (kCutStart - kKeepEnd)) & ~1);
        }
    }
}

// Counts the paint events of the canvases it is installed on.
class PaintCounter : public QObject {
  public:
    long paints = 0;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(o, e);
    }
};

struct Editor {
    std::vector<uchar> argb, mask;
    std::unique_ptr<MyMainWindow> w;
    PaintCounter counter;
    int panes = 1;
    // The walking brush: where the next segment starts and which class it
    // paints (KEEP on one pass over the band, CUT on the next).
    QPoint pen = QPoint(kStrokeLeft, 200);
    int step = 3;
    int trValue = TM_KEEP;

    Editor() : argb(size_t(kWidth) * kHeight * 4), mask(size_t(kWidth) * kHeight) {
        fillPicture(argb);
        fillMask(mask);
        w = std::make_unique<MyMainWindow>(kWidth, kHeight, argb.data(), 4 * kWidth, mask.data(),
                                           kWidth);
        w->resize(1600, 1000);
        w->show();
        settle();
        watchCanvases();
    }

    // Delivers the posted update requests, so the paint they ask for
    // happens inside the caller's timing (the "paints" counter shows it did).
    void settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    void watchCanvases() {
        for (int i = 0; i < 4; ++i)
            if (ImageView* v = w->view(i)) {
                v->getImageViewPtr()->removeEventFilter(&counter);
                v->getImageViewPtr()->installEventFilter(&counter);
            }
    }

    void setPanes(int n) {
        if (n == panes) return;
        if (panes != 1) QMetaObject::invokeMethod(w.get(), "doSplitView", Q_ARG(int, 0));
        if (n == 2) QMetaObject::invokeMethod(w.get(), "doSplitView", Q_ARG(int, 1));
        if (n == 4) QMetaObject::invokeMethod(w.get(), "doSplitView", Q_ARG(int, 2));
        panes = n;
        // Every pane at its fit zoom shows the whole picture, so every
        // segment is composed and painted in every pane: the worst case. A
        // split keeps the zoom, and the fit zoom is known only once the new
        // layout has sized the panes.
        settle();
        QMetaObject::invokeMethod(w.get(), "zoomFit");
        settle();
        watchCanvases();
    }

    // The next segment of the walk: a few pixels to the right, then down a
    // row of brush widths and back to the left edge of the band.
    void segment() {
        QPoint p0 = pen;
        QPoint p1 = pen + QPoint(step, 0);
        if (p1.x() > kStrokeRight) {
            p1 = QPoint(kStrokeLeft, pen.y() + 2 * kRadius);
            if (p1.y() > kHeight - 200) {
                p1.setY(200);
                trValue = trValue == TM_KEEP ? TM_CUT : TM_KEEP;
            }
            p0 = p1;
        }
        pen = p1;
        emit w->mainCanvas()->drawAlphaLine(p0, p1, kRadius, trValue, MM_BRUSH);
    }

    // The stroke's end as the canvas sends it without magic brush: it stores
    // an undo snapshot and computes nothing.
    void endStroke() {
        QPoint p = pen, q = pen;
        emit w->mainCanvas()->drawAlphaLine(p, q, -1, trValue, MM_BRUSH);
    }
};

// Built on first use, destroyed in main while the application still exists.
std::unique_ptr<Editor> gEditor;

Editor& editor() {
    if (!gEditor) gEditor = std::make_unique<Editor>();
    return *gEditor;
}

void setPaneCounters(benchmark::State& st, Editor& e, long paints) {
    st.counters["panes"] = e.w->viewCount();
    st.counters["paints"] = benchmark::Counter(double(paints), benchmark::Counter::kAvgIterations);
    const VxImage* c = e.w->mainCanvas();
    st.counters["pane_px"] = double(c->width()) * c->height();
    st.counters["zoom"] = c->getZoom();
}

void BM_Segment(benchmark::State& st) {
    Editor& e = editor();
    e.setPanes(int(st.range(0)));
    const long before = e.counter.paints;
    for (auto _ : st) {
        e.segment();
        e.settle();
    }
    setPaneCounters(st, e, e.counter.paints - before);
    st.SetLabel("radius 24; goal < 2 ms in 4 panes");
}
BENCHMARK(BM_Segment)
    ->ArgName("panes")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Undo(benchmark::State& st) {
    Editor& e = editor();
    e.setPanes(int(st.range(0)));
    long paints = 0;
    for (auto _ : st) {
        st.PauseTiming();
        e.segment();
        e.endStroke();
        e.settle();
        const long before = e.counter.paints;
        st.ResumeTiming();
        QMetaObject::invokeMethod(e.w.get(), "undoToolButtonClicked");
        e.settle();
        st.PauseTiming();
        paints += e.counter.paints - before;
        st.ResumeTiming();
    }
    setPaneCounters(st, e, paints);
    st.SetLabel("whole-buffer copy + full recomposition; goal < 60 ms");
}
BENCHMARK(BM_Undo)->ArgName("panes")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Hardness(benchmark::State& st) {
    Editor& e = editor();
    e.setPanes(1);
    e.w->m_maskViewButton->click();
    e.settle();
    if (e.w->getDataPtr()->getViewMode() != 5) {
        st.SkipWithError("the main view is not in mask mode");
        return;
    }
    const long before = e.counter.paints;
    int v = 10;
    for (auto _ : st) {
        QMetaObject::invokeMethod(e.w.get(), "setCompGain", Q_ARG(int, v));
        e.settle();
        v = v == 10 ? 20 : 10;
    }
    setPaneCounters(st, e, e.counter.paints - before);
    st.SetLabel("mask view, full recomposition; goal < 60 ms");
    QMetaObject::invokeMethod(e.w.get(), "setCompGain", Q_ARG(int, 0));
    e.w->m_trimapViewButton->click();
    e.settle();
}
BENCHMARK(BM_Hardness)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Flood(benchmark::State& st) {
    Editor& e = editor();
    e.setPanes(1);
    const long before = e.counter.paints;
    QImage* alpha = e.w->getDataPtr()->getAlphaPtr();
    const QPoint seed(kKeepEnd / 2, kHeight / 2);
    for (auto _ : st) {
        // Always the other class than the region holds now, so every fill
        // changes all of it.
        const int tr = alpha->constScanLine(seed.y())[seed.x()] == ALPHA_KEEP ? TM_CUT : TM_KEEP;
        QPoint p = seed;
        emit e.w->mainCanvas()->drawAlphaFlood(p, tr);
        e.settle();
    }
    // The last fill must have reached the region's far corners.
    const uchar want = alpha->constScanLine(seed.y())[seed.x()];
    if (alpha->constScanLine(0)[0] != want ||
        alpha->constScanLine(kHeight - 1)[kKeepEnd - 1] != want)
        st.SkipWithError("the fill did not cover the region");
    setPaneCounters(st, e, e.counter.paints - before);
    st.counters["region_px"] = double(kKeepEnd) * kHeight;
    st.SetLabel("8-megapixel region, KEEP <-> CUT, with undo snapshot");
}
BENCHMARK(BM_Flood)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Compose(benchmark::State& st) {
    Editor& e = editor();
    e.setPanes(1);
    VxImageData* d = e.w->getDataPtr();
    const int mode = int(st.range(0));
    const int oldMode = d->getViewMode();
    d->setViewImage(e.w->m_viewImages[0], mode);
    QRect all = d->getImageRect();
    for (auto _ : st) {
        d->makeViewImage(all);
        benchmark::ClobberMemory();
    }
    d->setViewImage(e.w->m_viewImages[0], oldMode);
    d->makeViewImage(all);
    static const char* names[] = {"image", "trimap", "", "keep", "cut", "mask"};
    st.SetLabel(names[mode]);
}
BENCHMARK(BM_Compose)
    ->ArgName("mode")
    ->Arg(0)
    ->Arg(1)
    ->Arg(3)
    ->Arg(4)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Memcpy(benchmark::State& st) {
    const size_t bytes = size_t(kWidth) * kHeight * 4;
    std::vector<uchar> a(bytes, 1), b(bytes, 2);
    for (auto _ : st) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(bytes));
    st.SetLabel("24-MP ARGB buffer, 96 MB");
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!std::getenv("VX_ENGINE_THREADS")) setenv("VX_ENGINE_THREADS", "2", 1);
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    gVxLib_p = new VxImProc();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gEditor.reset();
    delete gVxLib_p;
    return 0;
}
