// The magic brush on a 24-megapixel picture (6000 x 4000, synthetic hair
// strands around an opaque body) in the real window, offscreen. The picture
// is computed fully once per quality ("Compute Mask", which also turns the
// magic brush on); every iteration is then one stroke as the canvas sends
// it: a press, four moves along a diagonal across the hair edge, the end
// marker that starts the automatic compute of the stroke rectangle, and the
// repaint that follows.
//   MagicStroke  COMPUTE-brush stroke, automatic compute (quality hq / fast)
//   EngineStroke the engine's share alone: the mask before the stroke kept
//                over its rectangle, the same segments painted and the
//                rectangle recomputed by direct engine calls (baseline)
//   PlainStroke  the same stroke with the magic brush off: painting, the
//                history snapshot and the repaint, no compute (baseline)
//   ViewRecompose the whole picture's view composed once, as the model does
//                after every compute (baseline)
// Counters (per stroke): engine_ms the adapter's compute call (from
// computeStarted to computeCompleted: the engine and the events its progress
// reports process), paint_ms the events after the end marker (the repaint),
// rect_px the stroke rectangle's size.
// Not a test: it prints figures. Threads: VX_ENGINE_THREADS (default 2).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ImProc.h"
#include "VxImage.h"
#include "VxImageData.h"
#include "mainwindow.h"
#include "vxsynth.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 6000, kHeight = 4000;
constexpr int kWindow = 256;  // side of the square the stroke crosses
constexpr int kMoves = 4;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The picture and its trimap in the editor's encoding, made once.
struct Scene {
    std::vector<uchar> argb;
    std::vector<uchar> trimap;
    QPoint corner;  // top-left of the hair-edge square the stroke crosses
    Scene() {
        vxsynth::Options o;
        o.width = kWidth;
        o.height = kHeight;
        o.seed = 11;
        o.kind = vxsynth::Kind::Strands;
        o.bandRadius = 12;
        const vxsynth::Composite c = vxsynth::makeComposite(o);
        argb.resize(c.image.size() * 4);
        std::memcpy(argb.data(), c.image.data(), argb.size());
        trimap.resize(c.trimap.size());
        for (size_t i = 0; i < trimap.size(); ++i)
            trimap[i] = c.trimap[i] == 255 ? uchar(ALPHA_KEEP)
                        : c.trimap[i] == 0 ? uchar(ALPHA_CUT)
                                           : uchar(ALPHA_COMPUTE);
        corner = hairEdge(c);
    }

    // The square with the most partly transparent pixels among those that
    // hold body (KEEP) and background (CUT) too: strands leaving the body.
    static QPoint hairEdge(const vxsynth::Composite& c) {
        size_t best = 0;
        QPoint at(kWidth / 2, kHeight / 2);
        for (int y = 0; y + kWindow <= c.height; y += kWindow / 2)
            for (int x = 0; x + kWindow <= c.width; x += kWindow / 2) {
                size_t soft = 0, keep = 0, cut = 0;
                for (int v = y; v < y + kWindow; v += 2)
                    for (int u = x; u < x + kWindow; u += 2) {
                        const size_t i = size_t(v) * c.width + u;
                        soft += c.alpha[i] > 0 && c.alpha[i] < 255;
                        keep += c.trimap[i] == 255;
                        cut += c.trimap[i] == 0;
                    }
                if (keep > 0 && cut > 0 && soft > best) {
                    best = soft;
                    at = QPoint(x, y);
                }
            }
        return at;
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

// The window over a copy of the scene, computed fully at one quality.
struct Computed {
    std::vector<uchar> argb, mask;
    std::unique_ptr<MyMainWindow> w;
    bool hq = true;
    bool ok = false;
    double engineMs = 0.0;
    Clock::time_point engineStart;

    explicit Computed(bool quality) : hq(quality) {
        Scene& s = scene();
        argb = s.argb;
        mask.assign(size_t(kWidth) * kHeight, 255);
        w = std::make_unique<MyMainWindow>(kWidth, kHeight, argb.data(), 4 * kWidth, mask.data(),
                                           kWidth);
        w->resize(1600, 1000);
        w->show();
        QCoreApplication::processEvents();
        QImage* alpha = w->getDataPtr()->getAlphaPtr();
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(alpha->scanLine(y), &s.trimap[size_t(y) * kWidth], kWidth);
        w->getDataPtr()->historyRequest(1);
        gVxLib_p->setHQCompute(hq);
        w->m_computeButton->click();
        QCoreApplication::processEvents();
        ok = gVxLib_p->isComputed() && w->m_magicBrushCheck->isChecked();
        QObject::connect(w->getDataPtr(), &VxImageData::computeStarted,
                         [this](int) { engineStart = Clock::now(); });
        QObject::connect(w->getDataPtr(), &VxImageData::computeCompleted,
                         [this](int) { engineMs += msSince(engineStart); });
    }
};

// One window at a time: two of 24 megapixels would not both fit comfortably.
// Released before the application object goes.
std::unique_ptr<Computed> gComputed;

Computed& computed(bool hq) {
    std::unique_ptr<Computed>& c = gComputed;
    if (!c || c->hq != hq) {
        c.reset();
        // The adapter's computed flag belongs to the run, which a program
        // has once: cleared, so that the new window's first Compute turns
        // the magic brush on as it does at start-up.
        gVxLib_p->resetIsComputed();
        c = std::make_unique<Computed>(hq);
    }
    gVxLib_p->setHQCompute(hq);
    return *c;
}

// The rectangle the editor recomputes after the stroke below: the segments'
// bounding box grown by the radius and 10 pixels, as the model grows it.
QRect strokeRect(int radius) {
    const QPoint a = scene().corner + QPoint(28, 28);
    const int span = kWindow - 56, g = radius + 10;
    return QRect(a - QPoint(g, g), a + QPoint(span + g, span + g)) & QRect(0, 0, kWidth, kHeight);
}

// One stroke as the canvas emits it, then the events that repaint it.
// Returns the milliseconds spent on those events.
double stroke(VxImage* canvas, int radius, bool automatic) {
    const QPoint a = scene().corner + QPoint(28, 28);
    const int step = (kWindow - 56) / kMoves;
    QPoint p0 = a, p1 = a;
    emit canvas->drawAlphaLine(p0, p1, radius, TM_COMPUTE, MM_BRUSH);
    for (int i = 0; i < kMoves; ++i) {
        p0 = a + QPoint(i * step, i * step);
        p1 = a + QPoint((i + 1) * step, (i + 1) * step);
        emit canvas->drawAlphaLine(p0, p1, radius, TM_COMPUTE, MM_BRUSH);
    }
    QPoint end = p1, same = p1;
    emit canvas->drawAlphaLine(end, same, automatic ? -2 : -1, TM_COMPUTE, MM_BRUSH);
    const auto t0 = Clock::now();
    QCoreApplication::processEvents();
    return msSince(t0);
}

void BM_Stroke(benchmark::State& st, bool automatic) {
    const bool hq = st.range(0) != 0;
    Computed& c = computed(hq);
    if (!c.ok) {
        st.SkipWithError("the full compute did not finish");
        return;
    }
    VxImage* canvas = c.w->mainCanvas();
    const int radius = canvas->getLineWidth();
    c.engineMs = 0.0;
    double paintMs = 0.0;
    for (auto _ : st) paintMs += stroke(canvas, radius, automatic);
    const double n = double(st.iterations());
    st.counters["engine_ms"] = c.engineMs / n;
    st.counters["paint_ms"] = paintMs / n;
    const QRect r = strokeRect(radius);
    st.counters["rect_px"] = double(r.width()) * r.height();
    st.counters["radius"] = radius;
    st.SetLabel(hq ? "hq" : "fast");
}

void BM_MagicStroke(benchmark::State& st) {
    BM_Stroke(st, true);
}

// The engine's part of a magic stroke alone, on the same window's buffers:
// the same segments painted with the line painter, then the local recompute
// of the stroke rectangle exactly as the adapter records it, with no
// progress callback and no window around it.
void BM_EngineStroke(benchmark::State& st) {
    const bool hq = st.range(0) != 0;
    Computed& c = computed(hq);
    if (!c.ok) {
        st.SkipWithError("the full compute did not finish");
        return;
    }
    VxImageData* d = c.w->getDataPtr();
    QImage* image = d->getImagePtr();
    QImage* alpha = d->getAlphaPtr();
    const int radius = c.w->mainCanvas()->getLineWidth();
    const QPoint a = scene().corner + QPoint(28, 28);
    const int span = kWindow - 56;
    const QRect rect = strokeRect(radius);
    int rc = VX_OK;
    QImage* before = d->getOldAlphaPtr();
    for (auto _ : st) {
        // As the model does, the mask before the stroke goes into the
        // previous-alpha buffer over the stroke's rectangle.
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            std::memcpy(before->scanLine(y) + rect.left(), alpha->constScanLine(y) + rect.left(),
                        size_t(rect.width()));
        const int step = span / kMoves;
        for (int i = 0; i < kMoves; ++i) {
            const QPoint p0 = a + QPoint(i * step, i * step), p1 = p0 + QPoint(step, step);
            gVxLib_p->vxDrawLine8u(alpha->bits(), int(alpha->bytesPerLine()), alpha->width(),
                                   alpha->height(), p0.x(), p0.y(), p1.x(), p1.y(), radius,
                                   TM_COMPUTE, TM_COMPUTE);
        }
        VXPSStructMsk2 rec =
            vxRecordFor(rect, image, alpha, d->getFgImagePtr(), before, true, nullptr);
        rec.classHint = TM_COMPUTE;
        rc = gVxLib_p->vxKeepCutToAlpha(&rec, hq ? 1 : 0, 0);
    }
    if (rc != VX_OK) st.SkipWithError("the local recompute failed");
    st.counters["rect_px"] = double(rect.width()) * rect.height();
    st.SetLabel(hq ? "hq" : "fast");
}

void BM_PlainStroke(benchmark::State& st) {
    BM_Stroke(st, false);
}

// The whole picture's view recomposed once (what the model does over the
// picture after every successful compute, a stroke's included), on the same
// window in its view mode after Compute.
void BM_ViewRecompose(benchmark::State& st) {
    Computed& c = computed(st.range(0) != 0);
    VxImageData* d = c.w->getDataPtr();
    for (auto _ : st) {
        QRect all = d->getImageRect();
        d->makeViewImage(all);
    }
    st.counters["view_mode"] = d->getViewMode();
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!std::getenv("VX_ENGINE_THREADS")) setenv("VX_ENGINE_THREADS", "2", 1);
    QApplication app(argc, argv);
    // Settings of this run only: the window starts as on a first run, with
    // the default brush size, whatever the user or the tests saved.
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    gVxLib_p = new VxImProc();
    // Registered in this order so that each quality's window is built and
    // computed once.
    auto reg = [](const char* name, void (*fn)(benchmark::State&), int hq) {
        benchmark::RegisterBenchmark(name, fn)->ArgName("hq")->Arg(hq)->MinTime(2.0)->Unit(
            benchmark::kMillisecond);
    };
    for (int hq : {1, 0}) {
        reg("BM_MagicStroke", BM_MagicStroke, hq);
        reg("BM_EngineStroke", BM_EngineStroke, hq);
    }
    reg("BM_PlainStroke", BM_PlainStroke, 0);
    reg("BM_ViewRecompose", BM_ViewRecompose, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gComputed.reset();
    delete gVxLib_p;
    return 0;
}
