// bench_refine: replays magic-brush strokes after a full compute and scores
// each local recompute against the ground truth.
//
//   bench_refine [--data DIR] [--engine LIB] [--quality hq|fast]
//                [--threads N] [--radius R] [--strokes N] [--no-synthetic]
//
// Scenes: the six alphamatting development scenes (DIR/alphamatting-dev/
// {image,trimap,gt}/GTnn.png) and two vxsynth composites with exact alpha.
// Each scene is computed fully once (as vxmatte does); then, from that
// result each time, strokes a user would make are painted and recomputed
// exactly as the editor does after a magic-brush stroke (tools/vxmatte/
// refine.h: the editor's stroke rectangle, record and previous-alpha copy):
//   cut      L-shaped CUT strokes on true background (every painted pixel has
//            ground truth 0) beside hair (truth above 0.5 within radius + 12
//            of the corner, none within radius + 1)
//   keep     L-shaped KEEP strokes on true foreground (every painted pixel
//            has truth 1) beside the soft band
//   compute  straight COMPUTE strokes across an edge (along the gradient of
//            the truth at a pixel of alpha about 0.5)
// The strokes are drawn from a generator seeded by the scene's name, so
// every run replays the same ones. Figures per scene and kind (means over
// its strokes; alpha 0..1):
//   dmse_rect  change of the MSE against the truth over the stroke rectangle,
//              times 1000 (negative: better); worst the largest of the strokes
//   dmse_reach the same over the rectangle grown by 16 pixels, the furthest
//              an engine may write for a local recompute
//   mse_rect   the MSE against the truth over the stroke rectangle after the
//              stroke, times 1000: what compares engines whose full computes
//              differ (the change alone credits a worse start)
//   hair_loss  mean alpha lost (max(0, before - after)) by the pixels of truth
//              above 0.5 in the grown rectangle that the stroke did not paint
//   seam       mean |alpha step| across the stroke rectangle's border and the
//              grown rectangle's border (pairs of 4-neighbours one on each
//              side, both soft); band the mean step between 4-neighbours
//              elsewhere in the grown rectangle where both are soft
//   before     the same border steps in the full compute
//   out_px     bytes changed outside the grown rectangle (must be 0)
//   ms         the local recompute's engine call
// Not a test: it prints figures.
#include <QString>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli.h"
#include "engine_loader.h"
#include "imageio.h"
#include "refine.h"
#include "vxsynth.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kReach = 16;  // how far past the stroke rectangle the score looks

struct Scene {
    std::string name;
    int w = 0, h = 0;
    std::vector<uint32_t> argb;
    std::vector<uint8_t> trimap;  // engine bytes: 1 CUT, 255 KEEP, 126 COMPUTE
    std::vector<uint8_t> gt;      // 0..255
};

enum Kind { kCutStroke = 0, kKeepStroke = 1, kComputeStroke = 2 };
const char* kKindName[] = {"cut", "keep", "compute"};

struct Stroke {
    std::vector<std::pair<int, int>> points;  // press, then every move
    int radius = 8;
    int kind = kCutStroke;
};

double alphaOf(uint8_t v) {
    if (v == 255) return 1.0;
    if (v == 1) return 0.0;
    return double(v & 0xFE) / 254.0;
}
bool isMark(uint8_t v) {
    return v == 255 || v == 1;
}

// xorshift generator; seeded from the scene's name so strokes are the same
// on every run.
struct Rng {
    uint64_t s;
    explicit Rng(const std::string& seed) : s(1469598103934665603ull) {
        for (char c : seed) s = (s ^ uint8_t(c)) * 1099511628211ull;
        if (!s) s = 1;
    }
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    int below(int n) { return int(next() % uint64_t(n)); }
};

struct Runner {
    vxtool::EngineApi api;
    bool hq = true;
    int radius = 10;
    int perKind = 4;

    // The pixels a stroke paints, as the editor's brush paints them.
    std::vector<size_t> painted(const Scene& s, const Stroke& st) const {
        std::vector<uint8_t> scratch(size_t(s.w) * s.h, 0);
        vxtool::StrokeRect box;
        paint(scratch.data(), s.w, s.h, st, VX_TM_KEEP, &box);
        const vxtool::PixelRect r = box.clipped(s.w, s.h);
        std::vector<size_t> out;
        for (int y = r.y; y < r.y + r.h; ++y)
            for (int x = r.x; x < r.x + r.w; ++x)
                if (scratch[size_t(y) * s.w + x]) out.push_back(size_t(y) * s.w + x);
        return out;
    }

    // The segments the canvas sends: the press (a point), then one per move.
    void paint(uint8_t* mask, int w, int h, const Stroke& st, int classCode,
               vxtool::StrokeRect* box) const {
        auto seg = [&](std::pair<int, int> a, std::pair<int, int> b) {
            api.drawLine8u(mask, w, w, h, a.first, a.second, b.first, b.second, st.radius,
                           classCode, classCode);
            box->addSegment(a.first, a.second, b.first, b.second, st.radius);
        };
        seg(st.points[0], st.points[0]);
        for (size_t i = 1; i < st.points.size(); ++i) seg(st.points[i - 1], st.points[i]);
    }

    // Truth within distance d of (x, y) that satisfies pred.
    template <class P>
    bool truthNear(const Scene& s, int x, int y, int d, P pred) const {
        for (int v = std::max(0, y - d); v <= std::min(s.h - 1, y + d); ++v)
            for (int u = std::max(0, x - d); u <= std::min(s.w - 1, x + d); ++u)
                if ((u - x) * (u - x) + (v - y) * (v - y) <= d * d &&
                    pred(s.gt[size_t(v) * s.w + u]))
                    return true;
        return false;
    }

    std::vector<Stroke> strokes(const Scene& s, int kind) const {
        Rng rng(s.name + kKindName[kind]);
        std::vector<Stroke> out;
        std::vector<std::pair<int, int>> taken;
        const int r = radius;
        for (int tries = 0; tries < 40000 && int(out.size()) < perKind; ++tries) {
            const int x = rng.below(s.w), y = rng.below(s.h);
            const size_t i = size_t(y) * s.w + x;
            if (kind == kComputeStroke && s.trimap[i] != 126) continue;
            bool far = true;
            for (auto [tx, ty] : taken) far = far && std::hypot(tx - x, ty - y) > 90;
            if (!far) continue;
            if (kind == kComputeStroke) {
                if (s.gt[i] < 64 || s.gt[i] > 192 || x < 3 || y < 3 || x >= s.w - 3 || y >= s.h - 3)
                    continue;
                const double gx = double(s.gt[i + 2]) - s.gt[i - 2];
                const double gy = double(s.gt[i + 2 * size_t(s.w)]) - s.gt[i - 2 * size_t(s.w)];
                const double n = std::hypot(gx, gy);
                if (n < 40) continue;
                Stroke st;
                st.radius = r;
                st.kind = kind;
                const int dx = int(std::lround(24 * gx / n)), dy = int(std::lround(24 * gy / n));
                st.points = {{x - dx, y - dy}, {x + dx, y + dy}};
                out.push_back(st);
                taken.push_back({x, y});
                continue;
            }
            const bool cut = kind == kCutStroke;
            auto onSide = [cut](uint8_t g) { return cut ? g == 0 : g == 255; };
            auto across = [cut](uint8_t g) { return cut ? g > 127 : g < 128; };
            if (!onSide(s.gt[i])) continue;
            if (!truthNear(s, x, y, r + 12, across) || truthNear(s, x, y, r + 1, across)) continue;

            bool found = false;
            for (int la : {64, 48, 32, 16}) {
                for (int lb : {64, 48, 32, 16}) {
                    for (int q = 0; q < 4 && !found; ++q) {
                        const int sx = q & 1 ? 1 : -1, sy = q & 2 ? 1 : -1;
                        Stroke st;
                        st.radius = r;
                        st.kind = kind;
                        st.points = {{x + sx * la, y}, {x, y}, {x, y + sy * lb}};
                        bool ok = true;
                        for (auto [px, py] : st.points)
                            ok = ok && px - r >= 0 && py - r >= 0 && px + r < s.w && py + r < s.h;
                        if (!ok) continue;
                        size_t unknown = 0;
                        for (size_t j : painted(s, st)) {
                            if (!onSide(s.gt[j])) {
                                ok = false;
                                break;
                            }
                            unknown += s.trimap[j] == 126;
                        }
                        if (!ok || unknown < 40) continue;
                        out.push_back(st);
                        taken.push_back({x, y});
                        found = true;
                    }
                    if (found) break;
                }
                if (found) break;
            }
        }
        return out;
    }
};

struct Score {
    double dmseRect = 0, dmseReach = 0, mseRect = 0, hairLoss = 0;
    double seamRect = 0, seamReach = 0, band = 0, beforeRect = 0, beforeReach = 0;
    size_t outPx = 0;
    double ms = 0;
};

Score score(const Scene& s, const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
            const std::vector<size_t>& paintedPx, vxtool::PixelRect rect) {
    Score sc;
    const vxtool::PixelRect reach{std::max(rect.x - kReach, 0), std::max(rect.y - kReach, 0), 0, 0};
    vxtool::PixelRect g = reach;
    g.w = std::min(rect.x + rect.w + kReach, s.w) - g.x;
    g.h = std::min(rect.y + rect.h + kReach, s.h) - g.y;
    std::vector<uint8_t> isPainted(size_t(s.w) * s.h, 0);
    for (size_t j : paintedPx) isPainted[j] = 1;
    double seB[2] = {0, 0}, seA[2] = {0, 0}, nR[2] = {0, 0};
    double mse[2][2] = {{0, 0}, {0, 0}}, n[2] = {0, 0}, loss = 0, nLoss = 0, band = 0, nBand = 0;
    for (int y = 0; y < s.h; ++y)
        for (int x = 0; x < s.w; ++x) {
            const size_t i = size_t(y) * s.w + x;
            if (!g.contains(x, y)) {
                sc.outPx += before[i] != after[i];
                continue;
            }
            const double t = s.gt[i] / 255.0, a0 = alphaOf(before[i]), a1 = alphaOf(after[i]);
            for (int k = 0; k < 2; ++k) {
                if (k == 0 && !rect.contains(x, y)) continue;
                mse[k][0] += (a0 - t) * (a0 - t);
                mse[k][1] += (a1 - t) * (a1 - t);
                n[k] += 1;
            }
            if (s.gt[i] > 127 && !isPainted[i]) {
                loss += std::max(0.0, a0 - a1);
                nLoss += 1;
            }
            // Right and lower neighbours: a pair straddles a border when one
            // of the two lies inside the rectangle and the other does not.
            const int nb[2][2] = {{x + 1, y}, {x, y + 1}};
            for (const auto& q : nb) {
                if (q[0] >= s.w || q[1] >= s.h) continue;
                const size_t j = size_t(q[1]) * s.w + q[0];
                if (isMark(after[i]) || isMark(after[j])) continue;
                const double step = std::fabs(a1 - alphaOf(after[j]));
                const double step0 = std::fabs(a0 - alphaOf(before[j]));
                const bool crossRect = rect.contains(x, y) != rect.contains(q[0], q[1]);
                const bool crossReach = !g.contains(q[0], q[1]);
                if (crossRect) {
                    seA[0] += step;
                    seB[0] += step0;
                    nR[0] += 1;
                }
                if (crossReach) {
                    seA[1] += step;
                    seB[1] += step0;
                    nR[1] += 1;
                }
                if (!crossRect && !crossReach) {
                    band += step;
                    nBand += 1;
                }
            }
        }
    sc.dmseRect = n[0] ? 1000 * (mse[0][1] - mse[0][0]) / n[0] : 0;
    sc.dmseReach = n[1] ? 1000 * (mse[1][1] - mse[1][0]) / n[1] : 0;
    sc.mseRect = n[0] ? 1000 * mse[0][1] / n[0] : 0;
    sc.hairLoss = nLoss ? loss / nLoss : 0;
    sc.seamRect = nR[0] ? seA[0] / nR[0] : 0;
    sc.beforeRect = nR[0] ? seB[0] / nR[0] : 0;
    sc.seamReach = nR[1] ? seA[1] / nR[1] : 0;
    sc.beforeReach = nR[1] ? seB[1] / nR[1] : 0;
    sc.band = nBand ? band / nBand : 0;
    return sc;
}

bool loadScene(const fs::path& dir, const std::string& name, Scene* s) {
    QString why;
    auto path = [&](const char* sub) {
        return QString::fromStdString((dir / sub / (name + ".png")).string());
    };
    const QImage img = vxtool::readImage(path("image"), &why);
    const QImage tri = vxtool::readImage(path("trimap"), &why);
    const QImage gt = vxtool::readImage(path("gt"), &why);
    if (img.isNull() || tri.isNull() || gt.isNull() || img.size() != tri.size() ||
        img.size() != gt.size())
        return false;
    const QImage argb = vxtool::toOpaqueArgb32(img);
    s->name = name;
    s->w = argb.width();
    s->h = argb.height();
    s->argb.resize(size_t(s->w) * s->h);
    for (int y = 0; y < s->h; ++y)
        std::memcpy(&s->argb[size_t(y) * s->w], argb.constScanLine(y), size_t(4) * s->w);
    s->trimap = vxtool::greyLevels(tri);
    for (uint8_t& v : s->trimap) v = vxtool::trimapByte(v);
    s->gt = vxtool::greyLevels(gt);
    return true;
}

Scene synthetic(const char* name, vxsynth::Kind kind, unsigned seed) {
    vxsynth::Options o;
    o.width = 800;
    o.height = 600;
    o.seed = seed;
    o.kind = kind;
    o.bandRadius = 10;
    const vxsynth::Composite c = vxsynth::makeComposite(o);
    Scene s;
    s.name = name;
    s.w = c.width;
    s.h = c.height;
    s.argb = c.image;
    s.gt = c.alpha;
    s.trimap = c.trimap;
    for (uint8_t& v : s.trimap) v = vxtool::trimapByte(v);
    return s;
}

struct Totals {
    int strokes = 0, worse = 0, lossy = 0, seamy = 0, outside = 0;
};

void runScene(Runner& run, Scene& s, Totals totals[3]) {
    std::vector<uint8_t> full = s.trimap;
    std::vector<uint32_t> fg = s.argb;
    std::vector<uint8_t> previous(full.size(), 0);
    VXPSStructMsk2 rec;
    std::memset(&rec, 0, sizeof rec);
    rec.plane0 = reinterpret_cast<unsigned char*>(s.argb.data());
    rec.stride0 = 4 * s.w;
    rec.plane1 = full.data();
    rec.stride1 = s.w;
    rec.plane2 = reinterpret_cast<unsigned char*>(fg.data());
    rec.stride2 = 4 * s.w;
    rec.plane3 = previous.data();
    rec.stride3 = s.w;
    rec.width = s.w;
    rec.height = s.h;
    rec.regionWidth = s.w;
    rec.regionHeight = s.h;
    if (run.api.keepCutToAlpha(&rec, run.hq ? 1 : 0, 0) != VX_OK) {
        std::printf("%-8s full compute failed\n", s.name.c_str());
        return;
    }
    for (int kind = 0; kind < 3; ++kind) {
        const std::vector<Stroke> strokes = run.strokes(s, kind);
        Score mean;
        double worst = -1e9, worstLoss = 0;
        for (const Stroke& st : strokes) {
            std::vector<uint8_t> mask = full;
            // The editor's previous-alpha plane holds the buffer as it was
            // before the stroke wherever the stroke's rectangle reaches.
            std::vector<uint8_t> prev = full;
            vxtool::StrokeRect box;
            run.paint(mask.data(), s.w, s.h, st, kind, &box);
            vxtool::LocalRecompute job;
            job.image = reinterpret_cast<uint8_t*>(s.argb.data());
            job.mask = mask.data();
            job.previous = prev.data();
            job.width = s.w;
            job.height = s.h;
            job.rect = box.clipped(s.w, s.h);
            job.classHint = kind;
            job.hq = run.hq;
            const auto t0 = Clock::now();
            const int rc = vxtool::localRecomputeRun(run.api, job);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            if (rc != VX_OK) {
                std::printf("%-8s %-8s local recompute failed (%d)\n", s.name.c_str(),
                            kKindName[kind], rc);
                continue;
            }
            Score sc = score(s, full, mask, run.painted(s, st), job.rect);
            sc.ms = ms;
            mean.dmseRect += sc.dmseRect;
            mean.dmseReach += sc.dmseReach;
            mean.mseRect += sc.mseRect;
            mean.hairLoss += sc.hairLoss;
            mean.seamRect += sc.seamRect;
            mean.seamReach += sc.seamReach;
            mean.beforeRect += sc.beforeRect;
            mean.beforeReach += sc.beforeReach;
            mean.band += sc.band;
            mean.outPx += sc.outPx;
            mean.ms += sc.ms;
            worst = std::max(worst, sc.dmseReach);
            worstLoss = std::max(worstLoss, sc.hairLoss);
            Totals& t = totals[kind];
            ++t.strokes;
            t.worse += sc.dmseReach > 0 || sc.dmseRect > 0;
            t.lossy += sc.hairLoss > 0.02;
            t.seamy += sc.seamRect > std::max(sc.band, sc.beforeRect) ||
                       sc.seamReach > std::max(sc.band, sc.beforeReach);
            t.outside += sc.outPx > 0;
        }
        const double k = strokes.empty() ? 1.0 : double(strokes.size());
        std::printf(
            "%-8s %-8s %2zu %9.3f %9.3f %9.3f %9.3f %9.4f %9.4f %7.4f %7.4f %7.4f %7.4f %6zu "
            "%7.1f\n",
            s.name.c_str(), kKindName[kind], strokes.size(), mean.dmseRect / k, mean.dmseReach / k,
            strokes.empty() ? 0.0 : worst, mean.mseRect / k, mean.hairLoss / k, worstLoss,
            mean.seamRect / k, mean.seamReach / k, mean.beforeRect / k, mean.band / k, mean.outPx,
            mean.ms / k);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Runner run;
    std::string data, engine;
    int threads = 2;
    bool synth = true;
    vxtool::ArgCursor arg(argc, argv);
    while (arg.next()) {
        const std::string& opt = arg.option();
        std::string v;
        long n = 0;
        if (opt == "--data" && arg.value(&v)) {
            data = v;
        } else if (opt == "--engine" && arg.value(&v)) {
            engine = v;
        } else if (opt == "--quality" && arg.value(&v) && (v == "hq" || v == "fast")) {
            run.hq = v == "hq";
        } else if (opt == "--threads" && arg.value(&v) && vxtool::parseInt(v, 0, 4096, &n)) {
            threads = int(n);
        } else if (opt == "--radius" && arg.value(&v) && vxtool::parseInt(v, 1, 200, &n)) {
            run.radius = int(n);
        } else if (opt == "--strokes" && arg.value(&v) && vxtool::parseInt(v, 1, 100, &n)) {
            run.perKind = int(n);
        } else if (opt == "--no-synthetic") {
            synth = false;
        } else {
            return vxtool::failLine("bench_refine", 2,
                                    "usage: bench_refine [--data DIR] [--engine LIB] [--quality "
                                    "hq|fast] [--threads N] [--radius R] [--strokes N] "
                                    "[--no-synthetic]");
        }
    }
    std::string why;
    const bool loaded = engine.empty() ? vxtool::loadEngine(&run.api, &why)
                                       : vxtool::loadEngineFrom(engine, &run.api, &why);
    if (!loaded || !run.api.keepCutToAlpha || !run.api.drawLine8u || !run.api.setThreadCount)
        return vxtool::failLine("bench_refine", 6, "cannot load the engine: " + why);
    run.api.setThreadCount(threads);

    std::printf("quality %s, %d threads, brush radius %d, up to %d strokes per kind\n",
                run.hq ? "hq" : "fast", threads, run.radius, run.perKind);
    std::printf("%-8s %-8s %2s %9s %9s %9s %9s %9s %9s %7s %7s %7s %7s %6s %7s\n", "scene", "kind",
                "n", "dmse_rect", "dmse_rch", "worst", "mse_rect", "hair_loss", "worst", "seam_r",
                "seam_g", "before", "band", "out_px", "ms");
    Totals totals[3];
    if (!data.empty()) {
        const fs::path dir = fs::path(data) / "alphamatting-dev";
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir / "image", ec))
            if (e.path().extension() == ".png") names.push_back(e.path().stem().string());
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            Scene s;
            if (!loadScene(dir, name, &s)) {
                std::printf("%-8s unreadable\n", name.c_str());
                continue;
            }
            runScene(run, s, totals);
        }
    }
    if (synth) {
        Scene a = synthetic("strands", vxsynth::Kind::Strands, 3);
        runScene(run, a, totals);
        Scene b = synthetic("mixed", vxsynth::Kind::Mixed, 5);
        runScene(run, b, totals);
    }
    std::printf(
        "\nstrokes that raised the MSE (rectangle or grown) / lost hair above 0.02 on average / "
        "made a border step above both the band's and the full compute's / wrote outside the "
        "grown rectangle:\n");
    for (int k = 0; k < 3; ++k)
        std::printf("  %-8s %3d strokes: %d / %d / %d / %d\n", kKindName[k], totals[k].strokes,
                    totals[k].worse, totals[k].lossy, totals[k].seamy, totals[k].outside);
    return 0;
}
