// Foreground colour recovery judged against known foregrounds, engine against
// engine in one run.
//
//   bench_recover_quality [--engine LABEL=LIBRARY]... [--scenes DIR]
//                         [--size WxH] [--threads N] [--dump DIR]
//
// Every engine is opened by file name (default: the one beside this program,
// labelled "this"), so a baseline build of the engine and the working one run
// on the same bytes in the same process.
//
// Synthetic composites (vxsynth: exact alpha, foreground and background),
// some re-composited over a background of lower contrast or with strands of
// another colour than the body they grow from. Each is recovered by both
// modes (cell: vxRecoverForegroundCell, hq: vxRecoverDuringComputeOnly) from
// the true alpha, which judges the recovery alone, and from the alpha the
// same engine computes (vxKeepCutToAlpha, hq), which judges what a user gets.
// Per true-alpha bin (0-0.1, ..., 0.9-1.0; true alpha 0 is left out, its
// foreground colour means nothing) the mean absolute error per channel
// against the true foreground, 0..255 levels.
//
// Beside the bins, over the pixels whose alpha as given to the recovery is at
// least 0.9: the largest and the 99th-percentile move of the recovered colour
// away from the observed one (largest channel difference, levels), and the
// share of pixels whose recovered colour no background colour can explain:
// with I = a F + (1 - a) B and B in 0..255 the foreground lies in
// [(I - (1 - a) 255) / a, I / a] per channel; "infeas%" counts the pixels with
// a channel outside that range, taken as wide as the rounding of the 8-bit
// planes leaves it.
//
// The real scenes (--scenes: a folder with image/, trimap/, gt/ GTnn.png) have
// no known foreground. Per scene, recovered from the ground-truth alpha and
// from the computed one: the share of unknown pixels with gt >= 0.9 whose
// colour moves more than 20 levels, the largest and 99th-percentile move
// there, and the computed alpha on those pixels (mean, and the share below
// 0.9), which tells a recovery that drifts from a matte that is too low.
// --dump writes each recovered foreground over mid grey (a F + (1 - a) 128)
// as PNG, to look at.
#include <dlfcn.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QString>
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "imageio.h"
#include "vxengine.h"
#include "vxsynth.h"

namespace {

constexpr int kBins = 10;

// ---- engines --------------------------------------------------------------------

struct Engine {
    std::string label;
    int (*keepCutToAlpha)(VXPSStructMsk2*, int, int) = nullptr;
    int (*recoverCell)(VXPSStructMsk2*, int) = nullptr;
    int (*recoverHq)(VXPSStructMsk2*) = nullptr;
    void (*setThreadCount)(int) = nullptr;
    const char* (*lastErrorText)() = nullptr;
};

std::string executableDir() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, size_t(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

template <class F>
bool resolve(void* lib, const char* name, F** out) {
    *out = reinterpret_cast<F*>(dlsym(lib, name));
    return *out != nullptr;
}

bool openEngine(const std::string& label, const std::string& path, Engine& e) {
    // RTLD_LOCAL: two builds of the same library live side by side, each
    // with its own settings.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), dlerror());
        return false;
    }
    e.label = label;
    if (!resolve(lib, "vxKeepCutToAlpha", &e.keepCutToAlpha) ||
        !resolve(lib, "vxRecoverForegroundCell", &e.recoverCell) ||
        !resolve(lib, "vxRecoverDuringComputeOnly", &e.recoverHq) ||
        !resolve(lib, "vxSetThreadCount", &e.setThreadCount) ||
        !resolve(lib, "vxLastErrorText", &e.lastErrorText)) {
        std::fprintf(stderr, "%s lacks an entry point\n", path.c_str());
        return false;
    }
    return true;
}

// ---- pictures ---------------------------------------------------------------------

inline int ch(uint32_t p, int c) {  // c: 0 R, 1 G, 2 B
    return int(p >> (16 - 8 * c) & 0xFF);
}
inline uint32_t pack(const int v[3]) {
    return 0xFF000000u | uint32_t(v[0]) << 16 | uint32_t(v[1]) << 8 | uint32_t(v[2]);
}

// Alpha 0..1 of a trimap-and-mask byte.
inline double alphaOfByte(uint8_t m) {
    if (m == 255) return 1.0;
    if (m == 1) return 0.0;
    return double(m & 0xFE) / 254.0;
}
// Alpha 0..255 to the engine's even estimate byte (nearest of 0, 2, .., 254).
inline uint8_t estimateByte(int a255) {
    return uint8_t((a255 * 127 + 127) / 255 * 2);
}

// A picture, its trimap (engine bytes: 255 KEEP, 1 CUT, 126 COMPUTE) and the
// true alpha (0..255) and, for composites, foreground.
struct Case {
    std::string name;
    int w = 0, h = 0;
    std::vector<uint32_t> image, truthF;
    std::vector<uint8_t> trimap, alpha;
    long long unknown = 0;
};

// The mask of a recovery from the true alpha: the trimap, its COMPUTE pixels
// carrying the true alpha.
std::vector<uint8_t> trueMask(const Case& c) {
    std::vector<uint8_t> m = c.trimap;
    for (size_t i = 0; i < m.size(); ++i)
        if (m[i] == 126) m[i] = estimateByte(c.alpha[i]);
    return m;
}

VXPSStructMsk2 record(const Case& c, std::vector<uint8_t>& mask, std::vector<uint32_t>& fg) {
    VXPSStructMsk2 rec;
    std::memset(&rec, 0, sizeof rec);
    rec.plane0 = reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(c.image.data()));
    rec.stride0 = 4 * c.w;
    rec.plane1 = mask.data();
    rec.stride1 = c.w;
    rec.plane2 = reinterpret_cast<unsigned char*>(fg.data());
    rec.stride2 = 4 * c.w;
    rec.width = c.w;
    rec.height = c.h;
    rec.regionWidth = c.w;
    rec.regionHeight = c.h;
    return rec;
}

bool computeAlpha(const Engine& e, const Case& c, std::vector<uint8_t>& mask) {
    mask = c.trimap;
    std::vector<uint32_t> unused(c.image.size(), 0);
    VXPSStructMsk2 rec = record(c, mask, unused);
    const int rc = e.keepCutToAlpha(&rec, 1, 0);
    if (rc != VX_OK) {
        std::fprintf(stderr, "%s %s: alpha compute failed (%d): %s\n", e.label.c_str(),
                     c.name.c_str(), rc, e.lastErrorText());
        return false;
    }
    return true;
}

// Runs one recovery; returns its time in seconds, or -1 on failure.
double recover(const Engine& e, bool hq, const Case& c, std::vector<uint8_t>& mask,
               std::vector<uint32_t>& fg) {
    fg.assign(c.image.size(), 0u);
    VXPSStructMsk2 rec = record(c, mask, fg);
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = hq ? e.recoverHq(&rec) : e.recoverCell(&rec, 0);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != VX_OK) {
        std::fprintf(stderr, "%s %s: recovery failed (%d): %s\n", e.label.c_str(), c.name.c_str(),
                     rc, e.lastErrorText());
        return -1.0;
    }
    return s;
}

// ---- figures ------------------------------------------------------------------------

struct Figures {
    double err[kBins] = {};
    long long n[kBins] = {};
    std::vector<uint8_t> moves;  // largest channel move, pixels with alpha >= 0.9
    long long infeasible = 0;
    int worst = 0;  // largest channel error against the true F where the true alpha is >= 0.9
    double seconds = 0.0;

    void add(const Figures& o) {
        for (int b = 0; b < kBins; ++b) err[b] += o.err[b], n[b] += o.n[b];
        moves.insert(moves.end(), o.moves.begin(), o.moves.end());
        infeasible += o.infeasible;
        worst = std::max(worst, o.worst);
        seconds += o.seconds;
    }
    int movePercentile(double q) {
        if (moves.empty()) return 0;
        const size_t k = std::min(moves.size() - 1, size_t(q * double(moves.size())));
        std::nth_element(moves.begin(), moves.begin() + ptrdiff_t(k), moves.end());
        return moves[k];
    }
    int moveMax() const {
        return moves.empty() ? 0 : *std::max_element(moves.begin(), moves.end());
    }
};

int binOf(int a255) {
    return std::min(kBins - 1, a255 * kBins / 255);
}

// Largest channel move of fg from the image, and whether fg lies outside the
// colours the compositing equation allows at alpha a. The range is taken as
// wide as the 8-bit planes leave it (alpha down by half a step of the
// estimates, the picture value by half a level either way), and fg may stand
// half a level outside it after rounding.
void moveOf(uint32_t img, uint32_t fg, double a, int& move, bool& infeasible) {
    move = 0;
    infeasible = false;
    const double al = a - 1.0 / 254.0;
    for (int k = 0; k < 3; ++k) {
        const int I = ch(img, k), F = ch(fg, k);
        move = std::max(move, std::abs(F - I));
        if (al <= 0.0) continue;
        const double lo = std::max(0.0, (I - 0.5 - (1.0 - al) * 255.0) / al);
        const double hi = std::min(255.0, (I + 0.5) / al);
        if (F < lo - 0.51 || F > hi + 0.51) infeasible = true;
    }
}

// Bins against the true foreground (when known) and the moves at alpha >= 0.9
// of the mask the recovery was given.
Figures measure(const Case& c, const std::vector<uint8_t>& mask, const std::vector<uint32_t>& fg) {
    Figures f;
    for (size_t i = 0; i < fg.size(); ++i) {
        if (c.trimap[i] != 126) continue;
        if (!c.truthF.empty() && c.alpha[i] > 0) {
            int e = 0, emax = 0;
            for (int k = 0; k < 3; ++k) {
                const int d = std::abs(ch(fg[i], k) - ch(c.truthF[i], k));
                e += d;
                emax = std::max(emax, d);
            }
            const int b = binOf(c.alpha[i]);
            if (c.alpha[i] >= 230) f.worst = std::max(f.worst, emax);
            f.err[b] += e / 3.0;
            ++f.n[b];
        }
        const double a = alphaOfByte(mask[i]);
        if (a >= 0.9) {
            int mv;
            bool inf;
            moveOf(c.image[i], fg[i], a, mv, inf);
            f.moves.push_back(uint8_t(mv));
            f.infeasible += inf;
        }
    }
    return f;
}

// Error of the observed colour taken as the foreground: what recovery starts
// from.
Figures pictureAsForeground(const Case& c) {
    return measure(c, trueMask(c), c.image);
}

void printHeader(const char* first) {
    std::printf("%-22s", first);
    for (int b = 0; b < kBins; ++b) std::printf(" %.1f-%.1f", b / 10.0, (b + 1) / 10.0);
    std::printf(" | worst | a>=.9: max  p99 infeas%%  recover_s\n");
}

void printCounts(const Figures& f) {
    std::printf("%-22s", "pixels");
    for (int b = 0; b < kBins; ++b) std::printf(" %7lld", f.n[b]);
    std::printf("\n");
}

void printRow(const std::string& label, Figures f, bool withTime) {
    std::printf("%-22s", label.c_str());
    for (int b = 0; b < kBins; ++b) {
        if (f.n[b])
            std::printf(" %7.2f", f.err[b] / double(f.n[b]));
        else
            std::printf(" %7s", "-");
    }
    const double share = f.moves.empty() ? 0.0 : 100.0 * double(f.infeasible) / f.moves.size();
    std::printf(" | %5d |      %4d %4d %7.2f", f.worst, f.moveMax(), f.movePercentile(0.99), share);
    if (withTime) std::printf("  %9.3f", f.seconds);
    std::printf("\n");
}

// ---- synthetic composites --------------------------------------------------------------

struct SynthSpec {
    vxsynth::Kind kind;
    unsigned seed;
    double contrast;  // 1: as made; below 1 the background's mean moves towards the foreground's
    bool twoTone;     // the unknown band's foreground takes another colour than the body
    const char* name;
};

void meanColour(const std::vector<uint32_t>& px, double out[3]) {
    double s[3] = {0, 0, 0};
    for (uint32_t p : px)
        for (int k = 0; k < 3; ++k) s[k] += ch(p, k);
    for (int k = 0; k < 3; ++k) out[k] = px.empty() ? 0.0 : s[k] / double(px.size());
}

Case makeSynthetic(const SynthSpec& sp, int w, int h) {
    vxsynth::Options o;
    o.width = w;
    o.height = h;
    o.seed = sp.seed;
    o.kind = sp.kind;
    o.bandRadius = std::max(4, std::min(w, h) / 36);
    const vxsynth::Composite c = vxsynth::makeComposite(o);
    Case cs;
    cs.name = sp.name;
    cs.w = c.width;
    cs.h = c.height;
    cs.alpha = c.alpha;
    cs.truthF = c.foreground;
    std::vector<uint32_t> back = c.background;
    double mF[3], mB[3];
    meanColour(c.foreground, mF);
    meanColour(c.background, mB);
    if (sp.contrast != 1.0) {
        for (uint32_t& p : back) {
            int v[3];
            for (int k = 0; k < 3; ++k)
                v[k] = std::clamp(
                    int(std::lround(ch(p, k) + (1.0 - sp.contrast) * (mF[k] - mB[k]))), 0, 255);
            p = pack(v);
        }
    }
    if (sp.twoTone) {
        // The strands' colour: of a few distinct hues, the one farthest from
        // both the body and the background (a green tuft on a skin-coloured
        // head, say).
        const double hues[4][3] = {{70, 170, 50}, {205, 60, 140}, {60, 90, 205}, {215, 195, 50}};
        int best = 0;
        double bestD = -1.0;
        for (int k = 0; k < 4; ++k) {
            double dF = 0, dB = 0;
            for (int j = 0; j < 3; ++j) {
                dF += (hues[k][j] - mF[j]) * (hues[k][j] - mF[j]);
                dB += (hues[k][j] - mB[j]) * (hues[k][j] - mB[j]);
            }
            const double d = std::min(dF, dB);
            if (d > bestD) bestD = d, best = k;
        }
        // The strands' colour covers the unknown band and the body's rim
        // within twice the band's reach of it, as hair covers a head: the
        // marked foreground holds both colours.
        const int reach = 2 * o.bandRadius;
        std::vector<int> dist(cs.truthF.size(), INT_MAX);
        std::vector<size_t> queue;
        for (size_t i = 0; i < dist.size(); ++i)
            if (c.trimap[i] == 128) dist[i] = 0, queue.push_back(i);
        for (size_t q = 0; q < queue.size(); ++q) {
            const size_t i = queue[q];
            const int x = int(i % size_t(w)), y = int(i / size_t(w));
            if (dist[i] >= reach) continue;
            const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
            for (int k = 0; k < 4; ++k) {
                if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h) continue;
                const size_t j = size_t(ny[k]) * w + nx[k];
                if (c.trimap[j] != 255 || dist[j] != INT_MAX) continue;
                dist[j] = dist[i] + 1;
                queue.push_back(j);
            }
        }
        for (size_t i = 0; i < cs.truthF.size(); ++i) {
            if (dist[i] == INT_MAX) continue;
            int v[3];
            for (int k = 0; k < 3; ++k)
                v[k] = std::clamp(int(std::lround(ch(cs.truthF[i], k) + hues[best][k] - mF[k])), 0,
                                  255);
            cs.truthF[i] = pack(v);
        }
    }
    // The picture as vxsynth composes it: (a F + (255 - a) B) / 255, rounded.
    cs.image.resize(cs.alpha.size());
    for (size_t i = 0; i < cs.image.size(); ++i) {
        const int a = cs.alpha[i];
        int v[3];
        for (int k = 0; k < 3; ++k)
            v[k] = (a * ch(cs.truthF[i], k) + (255 - a) * ch(back[i], k) + 127) / 255;
        cs.image[i] = pack(v);
    }
    if (sp.contrast == 1.0 && !sp.twoTone && cs.image != c.image)
        std::fprintf(stderr, "%s: re-composed picture differs from vxsynth's\n", sp.name);
    cs.trimap.resize(c.trimap.size());
    for (size_t i = 0; i < c.trimap.size(); ++i) {
        const uint8_t t = c.trimap[i];
        cs.trimap[i] = t == 255 ? 255 : (t == 0 ? 1 : 126);
        cs.unknown += cs.trimap[i] == 126;
    }
    return cs;
}

// ---- real scenes -----------------------------------------------------------------------

bool loadScene(const QString& dir, const QString& file, Case& c) {
    QString why;
    const QImage img = vxtool::readImage(dir + "/image/" + file, &why);
    const QImage tri = vxtool::readImage(dir + "/trimap/" + file, &why);
    const QImage gt = vxtool::readImage(dir + "/gt/" + file, &why);
    if (img.isNull() || tri.isNull() || gt.isNull() || img.size() != tri.size() ||
        img.size() != gt.size()) {
        std::fprintf(stderr, "%s: unreadable or sizes differ\n", qPrintable(file));
        return false;
    }
    const QImage argb = vxtool::toOpaqueArgb32(img);
    c.name = QFileInfo(file).completeBaseName().toStdString();
    c.w = argb.width();
    c.h = argb.height();
    c.image.resize(size_t(c.w) * c.h);
    for (int y = 0; y < c.h; ++y)
        std::memcpy(&c.image[size_t(y) * c.w], argb.constScanLine(y), size_t(c.w) * 4);
    const std::vector<uint8_t> t = vxtool::greyLevels(tri);
    c.alpha = vxtool::greyLevels(gt);
    c.trimap.resize(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
        c.trimap[i] = vxtool::trimapByte(t[i]);
        c.unknown += c.trimap[i] == 126;
    }
    return true;
}

void dump(const QString& dir, const std::string& name, const Case& c,
          const std::vector<uint8_t>& mask, const std::vector<uint32_t>& fg) {
    QImage out(c.w, c.h, QImage::Format_RGB32);
    for (int y = 0; y < c.h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(out.scanLine(y));
        for (int x = 0; x < c.w; ++x) {
            const size_t i = size_t(y) * c.w + x;
            const double a = alphaOfByte(mask[i]);
            const uint32_t f = mask[i] == 255 ? c.image[i] : fg[i];
            int v[3];
            for (int k = 0; k < 3; ++k) v[k] = int(std::lround(a * ch(f, k) + (1.0 - a) * 128.0));
            row[x] = pack(v);
        }
    }
    out.save(dir + "/" + QString::fromStdString(name) + ".png");
}

struct Options {
    std::vector<Engine> engines;
    QString scenes, dumpDir;
    int w = 480, h = 360, threads = 4;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--engine" && more) {
            const std::string v = argv[++i];
            const size_t eq = v.find('=');
            if (eq == std::string::npos) return false;
            Engine e;
            if (!openEngine(v.substr(0, eq), v.substr(eq + 1), e)) return false;
            o.engines.push_back(e);
        } else if (a == "--scenes" && more) {
            o.scenes = argv[++i];
        } else if (a == "--dump" && more) {
            o.dumpDir = argv[++i];
        } else if (a == "--size" && more) {
            if (std::sscanf(argv[++i], "%dx%d", &o.w, &o.h) != 2 || o.w < 64 || o.h < 64)
                return false;
        } else if (a == "--threads" && more) {
            o.threads = std::atoi(argv[++i]);
        } else {
            return false;
        }
    }
    if (o.engines.empty()) {
        Engine e;
        if (!openEngine("this", executableDir() + "/libvxinimbra32.so", e)) return false;
        o.engines.push_back(e);
    }
    return true;
}

const char* modeName(bool hq) {
    return hq ? "hq" : "cell";
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (!parse(argc, argv, opt)) {
        std::fprintf(stderr,
                     "usage: %s [--engine LABEL=LIBRARY]... [--scenes DIR] [--size WxH] "
                     "[--threads N] [--dump DIR]\n",
                     argv[0]);
        return 2;
    }
    for (Engine& e : opt.engines) e.setThreadCount(opt.threads);
    if (!opt.dumpDir.isEmpty()) QDir().mkpath(opt.dumpDir);
    std::printf("threads %d; engines:", opt.threads);
    for (const Engine& e : opt.engines) std::printf(" %s", e.label.c_str());
    std::printf("\n");

    const SynthSpec specs[] = {
        {vxsynth::Kind::Strands, 1, 1.0, false, "strands-1"},
        {vxsynth::Kind::Strands, 2, 0.35, false, "strands-2-lowcontrast"},
        {vxsynth::Kind::Strands, 3, 1.0, true, "strands-3-twotone"},
        {vxsynth::Kind::SoftEdge, 1, 1.0, false, "softedge-1"},
        {vxsynth::Kind::SoftEdge, 2, 0.35, false, "softedge-2-lowcontrast"},
        {vxsynth::Kind::SemiTransparent, 1, 1.0, false, "semitransp-1"},
        {vxsynth::Kind::SemiTransparent, 2, 0.35, false, "semitransp-2-lowcontrast"},
        {vxsynth::Kind::BusyBackground, 1, 1.0, false, "busy-1"},
        {vxsynth::Kind::Mixed, 1, 1.0, false, "mixed-1"},
        {vxsynth::Kind::Mixed, 2, 0.35, false, "mixed-2-lowcontrast"},
        {vxsynth::Kind::Mixed, 3, 1.0, true, "mixed-3-twotone"},
    };
    const char* sources[2] = {"true", "comp"};
    // Pooled over the composites: [source][hq][engine].
    std::map<std::string, Figures> pooled;
    Figures pooledPicture;
    for (const SynthSpec& sp : specs) {
        const Case c = makeSynthetic(sp, opt.w, opt.h);
        std::printf("\n== %s  %dx%d  unknown %lld px  (error vs true F per true-alpha bin)\n",
                    c.name.c_str(), c.w, c.h, c.unknown);
        printHeader("bin");
        const Figures pic = pictureAsForeground(c);
        printCounts(pic);
        printRow("picture as F", pic, false);
        pooledPicture.add(pic);
        for (int src = 0; src < 2; ++src)
            for (bool hq : {false, true})
                for (const Engine& e : opt.engines) {
                    std::vector<uint8_t> mask;
                    if (src == 0)
                        mask = trueMask(c);
                    else if (!computeAlpha(e, c, mask))
                        return 1;
                    std::vector<uint32_t> fg;
                    const double s = recover(e, hq, c, mask, fg);
                    if (s < 0) return 1;
                    Figures f = measure(c, mask, fg);
                    f.seconds = s;
                    const std::string label =
                        std::string(sources[src]) + " " + modeName(hq) + " " + e.label;
                    printRow(label, f, true);
                    pooled[label].add(f);
                }
    }
    std::printf("\n== all composites pooled (error vs true F per true-alpha bin)\n");
    printHeader("bin");
    printCounts(pooledPicture);
    printRow("picture as F", pooledPicture, false);
    for (int src = 0; src < 2; ++src)
        for (bool hq : {false, true})
            for (const Engine& e : opt.engines) {
                const std::string label =
                    std::string(sources[src]) + " " + modeName(hq) + " " + e.label;
                printRow(label, pooled[label], true);
            }

    if (opt.scenes.isEmpty()) return 0;
    const QStringList files =
        QDir(opt.scenes + "/image").entryList(QStringList{"*.png"}, QDir::Files, QDir::Name);
    if (files.isEmpty()) {
        std::fprintf(stderr, "no scenes under %s/image\n", qPrintable(opt.scenes));
        return 1;
    }
    std::printf(
        "\n== real scenes: unknown pixels with gt >= 0.9 (moves in levels, largest channel)\n");
    std::printf("%-6s %-16s %9s %8s %5s %5s %8s | %9s %9s\n", "scene", "recovery", "gt>=.9 px",
                "move>20%", "max", "p99", "infeas%", "comp_mean", "comp<.9%");
    for (const QString& file : files) {
        Case c;
        if (!loadScene(opt.scenes, file, c)) return 1;
        for (int src = 0; src < 2; ++src)
            for (bool hq : {false, true})
                for (const Engine& e : opt.engines) {
                    std::vector<uint8_t> mask;
                    if (src == 0)
                        mask = trueMask(c);
                    else if (!computeAlpha(e, c, mask))
                        return 1;
                    std::vector<uint32_t> fg;
                    if (recover(e, hq, c, mask, fg) < 0) return 1;
                    long long n = 0, far = 0, low = 0, infeasible = 0;
                    double compSum = 0.0;
                    std::vector<uint8_t> moves;
                    for (size_t i = 0; i < fg.size(); ++i) {
                        if (c.trimap[i] != 126 || c.alpha[i] < 230) continue;  // 229.5 = 0.9
                        int mv;
                        bool inf;
                        moveOf(c.image[i], fg[i], std::max(alphaOfByte(mask[i]), 1e-3), mv, inf);
                        ++n;
                        infeasible += inf;
                        far += mv > 20;
                        moves.push_back(uint8_t(mv));
                        const double a = alphaOfByte(mask[i]);
                        compSum += a;
                        low += a < 0.9;
                    }
                    Figures f;
                    f.moves = moves;
                    const std::string label =
                        std::string(sources[src]) + " " + modeName(hq) + " " + e.label;
                    std::printf("%-6s %-16s %9lld %8.2f %5d %5d %8.2f", c.name.c_str(),
                                label.c_str(), n, n ? 100.0 * far / n : 0.0, f.moveMax(),
                                f.movePercentile(0.99), n ? 100.0 * infeasible / n : 0.0);
                    if (src == 1)
                        std::printf(" | %9.3f %9.2f", n ? compSum / n : 0.0,
                                    n ? 100.0 * low / n : 0.0);
                    std::printf("\n");
                    if (!opt.dumpDir.isEmpty())
                        dump(opt.dumpDir,
                             c.name + "-" + sources[src] + "-" + modeName(hq) + "-" + e.label, c,
                             mask, fg);
                }
    }
    return 0;
}
