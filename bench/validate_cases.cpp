// bench_validate_cases: validation cases with exact truth, unlike the scenes
// the engine was tuned on, for bench/run_validate.sh.
//
//   bench_validate_cases --set wide|translucent --data DIR --out DIR
//                        [--seed N] [--count K] [--kinds K1,K2,...] [--size WxH]
//
// DIR of --data holds the development photographs: image/NAME.png and their
// true alpha gt/NAME.png. Sets:
//   wide         every photograph's real foreground (layers.h estimates F
//                and B) over another of the photographs, cropped, scaled
//                and maybe mirrored, one case per photograph;
//   translucent  generated objects whose alpha is mid-valued over large
//                areas, over the photographs: veil, glass, mesh, smoke,
//                motionblur, seeds; K seeds per kind (default 2).
// Both get the trimaps the common benchmarks make: unknown is the dilation of
// (alpha > 0) minus the erosion of (alpha = 1) by a disc of radius r, r drawn
// per case from 10..30 px; KEEP where alpha = 1 outside it, CUT where alpha =
// 0. Where the erosion leaves no KEEP pixel, the opaque pixels at least half
// as far from any other as the farthest one are KEEP (and likewise for CUT),
// since a compute needs both; such a case says keep_seed=1 in case.txt.
//
// Each case folder receives image.png (RGB), trimap.png (0, 128, 255),
// alpha.png (the truth), foreground.png and background.png (the 8-bit layers
// the picture was composited from: image = round((a F + (255 - a) B) / 255)
// per channel, exactly) and case.txt (one line of key=value words: kind,
// seed, radius, keep_seed, cut_seed, background and the kind's parameters).
// stdout gets one line "NAME KIND" per case. The same options give the same
// bytes: the program carries its own random generator and noise.
//
// Exit codes: 2 usage, 3 unreadable or missing input, 7 write failure.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "imageio.h"
#include "layers.h"

namespace {

constexpr const char* kTool = "bench_validate_cases";
constexpr float kPi = 3.14159265358979f;

// ---- random numbers and noise ------------------------------------------------

// splitmix64: small, and the same sequence on every platform (the standard
// library's distributions are not).
class Rng {
  public:
    explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    float uniform() { return float(double(next() >> 11) * 0x1.0p-53); }
    float uniform(float lo, float hi) { return lo + (hi - lo) * uniform(); }
    int integer(int lo, int hi) { return lo + int(next() % uint64_t(hi - lo + 1)); }
    bool chance(float p) { return uniform() < p; }

  private:
    uint64_t s_;
};

float latticeValue(int x, int y, uint32_t seed) {
    uint32_t h = uint32_t(x) * 0x8DA6B343u ^ uint32_t(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return float(h & 0xFFFFFFu) / float(0xFFFFFF);
}

// Value noise in 0..1 with a smooth blend between lattice points.
float valueNoise(float x, float y, uint32_t seed) {
    const float fx = std::floor(x), fy = std::floor(y);
    const int ix = int(fx), iy = int(fy);
    float tx = x - fx, ty = y - fy;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    const float a = latticeValue(ix, iy, seed), b = latticeValue(ix + 1, iy, seed);
    const float c = latticeValue(ix, iy + 1, seed), d = latticeValue(ix + 1, iy + 1, seed);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Fractal sum of octaves, normalised to 0..1.
float fbm(float x, float y, uint32_t seed, int octaves) {
    float sum = 0, amp = 1, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += amp * valueNoise(x, y, seed + uint32_t(o) * 977u);
        norm += amp;
        amp *= 0.5f;
        x *= 2.03f;
        y *= 2.03f;
    }
    return sum / norm;
}

float clamp01(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}
float smoothstep(float e0, float e1, float x) {
    const float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

// ---- the foreground layer ------------------------------------------------------

struct Col {
    float r, g, b;
};
Col mix(Col a, Col b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Col scale(Col a, float s) {
    return {a.r * s, a.g * s, a.b * s};
}

// Alpha and premultiplied colour of everything in front of the background.
// Elements are laid on with the over operator, so the picture of the layer
// over a background B is P + (1 - a) B exactly.
struct Layer {
    int w = 0, h = 0;
    std::vector<float> a, p;
    Layer(int W, int H) : w(W), h(H), a(size_t(W) * H, 0.0f), p(3 * size_t(W) * H, 0.0f) {}
    void over(int x, int y, float c, Col col) {
        if (!(c > 0.0f) || x < 0 || y < 0 || x >= w || y >= h) return;
        c = std::min(c, 1.0f);
        const size_t i = size_t(y) * w + x;
        a[i] = c + (1 - c) * a[i];
        p[3 * i] = c * col.r + (1 - c) * p[3 * i];
        p[3 * i + 1] = c * col.g + (1 - c) * p[3 * i + 1];
        p[3 * i + 2] = c * col.b + (1 - c) * p[3 * i + 2];
    }
};

float segmentDistance(float px, float py, float x0, float y0, float x1, float y1) {
    const float dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    float t = len2 > 0 ? ((px - x0) * dx + (py - y0) * dy) / len2 : 0.0f;
    t = clamp01(t);
    const float ex = px - (x0 + t * dx), ey = py - (y0 + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

// Coverage of a pixel by a line of the given width at distance d from its
// centre line: a box filter one pixel wide; lines thinner than a pixel cover
// in proportion to their width.
float lineCoverage(float d, float width) {
    const float half = std::max(width, 1.0f) * 0.5f;
    return clamp01(half + 0.5f - d) * std::min(width, 1.0f);
}

// One straight stroke laid over the layer.
void stroke(Layer& L, float x0, float y0, float x1, float y1, float width, Col col, float opacity) {
    const float m = std::max(width, 1.0f) * 0.5f + 1.0f;
    const int bx0 = std::max(0, int(std::floor(std::min(x0, x1) - m)));
    const int bx1 = std::min(L.w - 1, int(std::ceil(std::max(x0, x1) + m)));
    const int by0 = std::max(0, int(std::floor(std::min(y0, y1) - m)));
    const int by1 = std::min(L.h - 1, int(std::ceil(std::max(y0, y1) + m)));
    for (int y = by0; y <= by1; ++y)
        for (int x = bx0; x <= bx1; ++x)
            L.over(
                x, y,
                opacity * lineCoverage(segmentDistance(x + 0.5f, y + 0.5f, x0, y0, x1, y1), width),
                col);
}

// Coverage of one element built from several parts (the parts' maximum, so
// a polyline's joints are not laid twice), laid over the layer once.
struct Mask {
    int w, h;
    std::vector<float> c;
    Mask(int W, int H) : w(W), h(H), c(size_t(W) * H, 0.0f) {}
    void put(int x, int y, float v) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        float& m = c[size_t(y) * w + x];
        m = std::max(m, v);
    }
    void line(float x0, float y0, float x1, float y1, float width) {
        const float m = std::max(width, 1.0f) * 0.5f + 1.0f;
        for (int y = int(std::floor(std::min(y0, y1) - m)); y <= int(std::max(y0, y1) + m); ++y)
            for (int x = int(std::floor(std::min(x0, x1) - m)); x <= int(std::max(x0, x1) + m); ++x)
                put(x, y, lineCoverage(segmentDistance(x + 0.5f, y + 0.5f, x0, y0, x1, y1), width));
    }
    void polyline(const std::vector<float>& xy, float width) {
        for (size_t k = 0; k + 3 < xy.size(); k += 2)
            line(xy[k], xy[k + 1], xy[k + 2], xy[k + 3], width);
    }
    // Lays the mask over the layer, colour by pixel.
    void paint(Layer& L, const std::function<Col(int, int)>& col) const {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float v = c[size_t(y) * w + x];
                if (v > 0) L.over(x, y, v, col(x, y));
            }
    }
};

// ---- photographs ---------------------------------------------------------------

struct Photo {
    std::string name;
    QImage image;                        // ARGB32, opaque
    std::vector<uint8_t> gt;             // its true alpha
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // box of the gt > 0 pixels
};

std::vector<float> rgbFloats(const QImage& img) {
    const int W = img.width(), H = img.height();
    std::vector<float> v(3 * size_t(W) * H);
    for (int y = 0; y < H; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + x;
            v[3 * i] = qRed(row[x]) / 255.0f;
            v[3 * i + 1] = qGreen(row[x]) / 255.0f;
            v[3 * i + 2] = qBlue(row[x]) / 255.0f;
        }
    }
    return v;
}

// A background of W x H from a photograph: a crop of its aspect, scaled (the
// crop's side a share `zoom` of the largest that fits), centred near (fx, fy)
// (fractions of the picture; the crop is then kept inside), maybe mirrored.
struct Background {
    std::vector<uint8_t> rgb;  // 3 per pixel
    std::string source;        // the photograph's name
    std::string note;          // how it was made, for case.txt
};
Background takeBackground(const Photo& ph, int W, int H, float zoom, float fx, float fy,
                          bool mirror) {
    const int PW = ph.image.width(), PH = ph.image.height();
    double cw = PW, ch = double(PW) * H / W;
    if (ch > PH) {
        ch = PH;
        cw = double(PH) * W / H;
    }
    cw *= zoom;
    ch *= zoom;
    const int iw = std::max(1, int(std::lround(cw))), ih = std::max(1, int(std::lround(ch)));
    const int cx = std::clamp(int(std::lround(fx * PW - iw / 2.0)), 0, PW - iw);
    const int cy = std::clamp(int(std::lround(fy * PH - ih / 2.0)), 0, PH - ih);
    const QImage img = ph.image.copy(cx, cy, iw, ih)
                           .mirrored(mirror, false)
                           .scaled(W, H, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                           .convertToFormat(QImage::Format_RGB32);
    Background b;
    b.rgb.resize(3 * size_t(W) * H);
    for (int y = 0; y < H; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + x;
            b.rgb[3 * i] = uint8_t(qRed(row[x]));
            b.rgb[3 * i + 1] = uint8_t(qGreen(row[x]));
            b.rgb[3 * i + 2] = uint8_t(qBlue(row[x]));
        }
    }
    b.source = ph.name;
    std::ostringstream s;
    s << "background=" << ph.name << " crop=" << cx << ',' << cy << ',' << iw << ',' << ih
      << " mirrored=" << (mirror ? 1 : 0);
    b.note = s.str();
    return b;
}

// A random crop of a random photograph other than `avoid`; `busy` centres it
// on the photograph's own foreground (fine detail, the clutter a thin object
// is hardest to tell from), else anywhere.
Background randomBackground(const std::vector<Photo>& photos, int avoid, int W, int H, bool busy,
                            Rng& rng) {
    int k = rng.integer(0, int(photos.size()) - 1);
    if (k == avoid && photos.size() > 1)
        k = (k + 1 + rng.integer(0, int(photos.size()) - 2)) % int(photos.size());
    const Photo& ph = photos[size_t(k)];
    float fx = rng.uniform(0.2f, 0.8f), fy = rng.uniform(0.2f, 0.8f), zoom;
    if (busy) {
        fx = (ph.x0 + ph.x1) * 0.5f / ph.image.width();
        fy = (ph.y0 + ph.y1) * 0.5f / ph.image.height();
        zoom = rng.uniform(0.5f, 0.75f);
    } else {
        zoom = rng.uniform(0.55f, 1.0f);
    }
    return takeBackground(ph, W, H, zoom, fx, fy, rng.chance(0.5f));
}

// ---- trimap ----------------------------------------------------------------------

// Squared Euclidean distance of every pixel to the nearest pixel where
// `feature` is true (huge where there is none): the exact separable
// transform of Felzenszwalb and Huttenlocher.
std::vector<double> squaredDistance(const std::vector<bool>& feature, int W, int H) {
    constexpr double kFar = 1e20;
    const int n = std::max(W, H);
    std::vector<double> f(size_t(n) + 1), d(size_t(n) + 1), z(size_t(n) + 2);
    std::vector<int> v(size_t(n) + 1);
    auto pass = [&](int len) {
        int k = 0;
        v[0] = 0;
        z[0] = -std::numeric_limits<double>::infinity();  // s is always finite
        z[1] = kFar;
        for (int q = 1; q < len; ++q) {
            auto cross = [&](int p) {
                return ((f[size_t(q)] + double(q) * q) - (f[size_t(p)] + double(p) * p)) /
                       (2.0 * (q - p));
            };
            double s = cross(v[size_t(k)]);
            while (s <= z[size_t(k)]) s = cross(v[size_t(--k)]);
            ++k;
            v[size_t(k)] = q;
            z[size_t(k)] = s;
            z[size_t(k) + 1] = kFar;
        }
        k = 0;
        for (int q = 0; q < len; ++q) {
            while (z[size_t(k) + 1] < q) ++k;
            const int p = v[size_t(k)];
            d[size_t(q)] = double(q - p) * (q - p) + f[size_t(p)];
        }
    };
    std::vector<double> out(size_t(W) * H);
    for (int x = 0; x < W; ++x) {
        for (int y = 0; y < H; ++y) f[size_t(y)] = feature[size_t(y) * W + x] ? 0.0 : kFar;
        pass(H);
        for (int y = 0; y < H; ++y) out[size_t(y) * W + x] = d[size_t(y)];
    }
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) f[size_t(x)] = out[size_t(y) * W + x];
        pass(W);
        for (int x = 0; x < W; ++x) out[size_t(y) * W + x] = d[size_t(x)];
    }
    return out;
}

struct Trimap {
    std::vector<uint8_t> tri;
    bool keepSeed = false, cutSeed = false;
};

// The benchmark rule (see the top of the file); false when alpha has no
// opaque or no clear pixel at all.
bool bandTrimap(const std::vector<uint8_t>& alpha, int W, int H, int r, Trimap& t) {
    const size_t N = size_t(W) * H;
    std::vector<bool> notOpaque(N), notClear(N);
    for (size_t i = 0; i < N; ++i) {
        notOpaque[i] = alpha[i] < 255;
        notClear[i] = alpha[i] > 0;
    }
    const std::vector<double> dOpaque = squaredDistance(notOpaque, W, H);
    const std::vector<double> dClear = squaredDistance(notClear, W, H);
    const double r2 = double(r) * r;
    t.tri.assign(N, 128);
    double deepKeep = -1, deepCut = -1;
    size_t keep = 0, cut = 0;
    for (size_t i = 0; i < N; ++i) {
        if (alpha[i] == 255) {
            deepKeep = std::max(deepKeep, dOpaque[i]);
            if (dOpaque[i] > r2) t.tri[i] = 255, ++keep;
        } else if (alpha[i] == 0) {
            deepCut = std::max(deepCut, dClear[i]);
            if (dClear[i] > r2) t.tri[i] = 0, ++cut;
        }
    }
    if (deepKeep < 0 || deepCut < 0) return false;
    t.keepSeed = keep == 0;
    t.cutSeed = cut == 0;
    for (size_t i = 0; i < N; ++i) {
        if (t.keepSeed && alpha[i] == 255 && 4 * dOpaque[i] >= deepKeep) t.tri[i] = 255;
        if (t.cutSeed && alpha[i] == 0 && 4 * dClear[i] >= deepCut) t.tri[i] = 0;
    }
    return true;
}

// ---- writing a case --------------------------------------------------------------

struct Written {
    int code = 0;
    std::string why;
};

// Quantises the layer (alpha to 8 bits, its colour F = P / a to 8 bits),
// composites it over the background, makes the trimap and writes the case.
Written writeCase(const std::string& dir, const std::string& name, const std::string& kind,
                  const Layer& L, const Background& bg, int radius, const std::string& note) {
    const int W = L.w, H = L.h;
    const size_t N = size_t(W) * H;
    std::vector<uint8_t> a8(N), f8(3 * N);
    for (size_t i = 0; i < N; ++i) {
        a8[i] = uint8_t(std::lround(clamp01(L.a[i]) * 255.0f));
        for (int c = 0; c < 3; ++c) {
            const float f = L.a[i] > 0 ? L.p[3 * i + size_t(c)] / L.a[i] : 0.0f;
            f8[3 * i + size_t(c)] = uint8_t(std::lround(clamp01(f) * 255.0f));
        }
    }
    Trimap t;
    if (!bandTrimap(a8, W, H, radius, t))
        return {3, "case " + name + " has no opaque or no clear pixel"};
    QImage image(W, H, QImage::Format_RGB32), fg(W, H, QImage::Format_RGB32),
        back(W, H, QImage::Format_RGB32);
    for (int y = 0; y < H; ++y) {
        QRgb* ir = reinterpret_cast<QRgb*>(image.scanLine(y));
        QRgb* fr = reinterpret_cast<QRgb*>(fg.scanLine(y));
        QRgb* br = reinterpret_cast<QRgb*>(back.scanLine(y));
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + x;
            int v[3];
            for (int c = 0; c < 3; ++c) {
                const int s =
                    a8[i] * f8[3 * i + size_t(c)] + (255 - a8[i]) * bg.rgb[3 * i + size_t(c)];
                v[c] = (s + 127) / 255;  // round to nearest; s / 255 is never a half
            }
            ir[x] = qRgb(v[0], v[1], v[2]);
            fr[x] = qRgb(f8[3 * i], f8[3 * i + 1], f8[3 * i + 2]);
            br[x] = qRgb(bg.rgb[3 * i], bg.rgb[3 * i + 1], bg.rgb[3 * i + 2]);
        }
    }
    const QString qdir =
        QDir(QString::fromLocal8Bit(dir.c_str())).filePath(QString::fromStdString(name));
    if (!QDir().mkpath(qdir)) return {7, "cannot create folder for " + name};
    auto path = [&](const char* f) { return QDir(qdir).filePath(QString::fromLatin1(f)); };
    QString why;
    if (!vxtool::writeRgb(path("image.png"), image, &why) ||
        !vxtool::writeGrey(path("trimap.png"), t.tri.data(), W, H, &why) ||
        !vxtool::writeGrey(path("alpha.png"), a8.data(), W, H, &why) ||
        !vxtool::writeRgb(path("foreground.png"), fg, &why) ||
        !vxtool::writeRgb(path("background.png"), back, &why))
        return {7, "cannot write " + name + ": " + why.toLocal8Bit().toStdString()};
    FILE* f = std::fopen(path("case.txt").toLocal8Bit().constData(), "w");
    if (!f) return {7, "cannot write " + name + "/case.txt"};
    std::fprintf(f, "kind=%s radius=%d keep_seed=%d cut_seed=%d size=%dx%d %s %s\n", kind.c_str(),
                 radius, t.keepSeed ? 1 : 0, t.cutSeed ? 1 : 0, W, H, bg.note.c_str(),
                 note.c_str());
    if (std::fclose(f) != 0) return {7, "cannot write " + name + "/case.txt"};
    std::printf("%s %s\n", name.c_str(), kind.c_str());
    return {};
}

// ---- translucent kinds -------------------------------------------------------------
// Each draws its object into the layer and notes its parameters. Sizes are
// in pixels of a picture whose shorter side is S; thin parts (wires, threads,
// filaments) keep their pixel widths whatever the size.

const Col kWhite = {0.98f, 0.98f, 0.97f};

struct Tint {
    const char* name;
    Col c;
};

// Tinted glass: a bulb (odd seeds) or a pane (even seeds). The body is thin
// glass, alpha 0.05 to 0.4 rising towards the silhouette as the walls are
// seen more obliquely, its colour the tint (so the background seen through
// it is tinted); the rim, the highlights and a spot are bright and nearly
// opaque; a small opaque cap or stand holds it.
void drawGlass(Layer& L, Rng& rng, bool bulb, std::ostringstream& note) {
    static const Tint tints[] = {{"amber", {0.85f, 0.55f, 0.2f}},
                                 {"green", {0.4f, 0.72f, 0.42f}},
                                 {"blue", {0.42f, 0.58f, 0.9f}},
                                 {"grey", {0.62f, 0.63f, 0.66f}},
                                 {"rose", {0.9f, 0.5f, 0.58f}}};
    const Tint& tint = tints[rng.integer(0, 4)];
    const int W = L.w, H = L.h;
    const float S = float(std::min(W, H));
    const float a0 = rng.uniform(0.05f, 0.14f);
    const float lx = rng.chance(0.5f) ? -0.7f : 0.7f, ly = -0.7f;  // towards the light
    note << "shape=" << (bulb ? "bulb" : "pane") << " tint=" << tint.name << " body_alpha=" << a0;
    auto lit = [&](float nx, float ny) { return clamp01(0.5f + 0.5f * (nx * lx + ny * ly)); };

    if (bulb) {
        const float R = S * rng.uniform(0.24f, 0.28f);
        const float cx = W * rng.uniform(0.38f, 0.62f);
        const float cy = 0.08f * H + R + S * rng.uniform(0.0f, 0.05f);
        const float yj = cy + 0.55f * R, hwj = 0.835f * R;  // where the neck leaves the ball
        const float yn = cy + 1.3f * R, hwn = 0.34f * R;    // the neck's foot, under the cap
        auto neckHalf = [&](float y) {
            const float t = std::clamp((y - yj) / (yn - yj), 0.0f, 1.0f);
            return hwn + (hwj - hwn) * (1 - t) * (1 - t);
        };
        for (int y = std::max(0, int(cy - R - 3)); y <= std::min(H - 1, int(yn + 2)); ++y)
            for (int x = std::max(0, int(cx - R - 3)); x <= std::min(W - 1, int(cx + R + 3)); ++x) {
                const float px = x + 0.5f, py = y + 0.5f;
                const float dist = std::hypot(px - cx, py - cy);
                const float dC = R - dist;
                float dN = -1e9f, qN = 1.0f;
                if (py >= yj - 2 && py <= yn + 2) {
                    const float hw = neckHalf(py);
                    dN = hw - std::fabs(px - cx);
                    qN = std::fabs(px - cx) / hw;
                }
                const float d = std::max(dC, dN), cov = clamp01(0.5f + d);
                if (cov <= 0) continue;
                const float q = std::min(std::min(dist / R, qN), 0.999f);
                const float cosT = std::sqrt(std::max(1 - q * q, 0.0064f));
                const float aBody = std::min(1 - std::pow(1 - a0, 1 / cosT), 0.8f);
                const float l = lit(-(px - cx) / R, -(py - cy) / R);
                L.over(x, y, cov * aBody,
                       mix(scale(tint.c, 0.55f + 0.45f * l), kWhite, 0.15f * q * q));
                const float rim = cov - clamp01(0.5f + d - 2.2f);
                L.over(x, y, rim * 0.92f, mix(scale(tint.c, 0.35f), kWhite, 0.65f * l));
            }
        // The window's reflection: a soft strip along the lit side, its core
        // opaque; a small spot; a faint arc on the far side.
        const float hx = cx - lx * 0.5f * R, hy = cy - 0.4f * R;
        const float ang = std::atan2(hy - cy, hx - cx) + kPi / 2;
        const float ea = 0.075f * R, eb = 0.3f * R;
        const float sx = cx - lx * 0.15f * R, sy = cy - 0.62f * R, sr = std::max(2.5f, 0.04f * R);
        for (int y = std::max(0, int(cy - R)); y <= std::min(H - 1, int(cy + R)); ++y)
            for (int x = std::max(0, int(cx - R)); x <= std::min(W - 1, int(cx + R)); ++x) {
                const float px = x + 0.5f, py = y + 0.5f;
                const float u = (px - hx) * std::cos(ang) + (py - hy) * std::sin(ang);
                const float v = -(px - hx) * std::sin(ang) + (py - hy) * std::cos(ang);
                const float e = std::sqrt((u / eb) * (u / eb) + (v / ea) * (v / ea));
                L.over(x, y, smoothstep(1.0f, 0.5f, e), kWhite);
                L.over(x, y, smoothstep(1.0f, 0.45f, std::hypot(px - sx, py - sy) / sr), kWhite);
                const float dist = std::hypot(px - cx, py - cy);
                const float far = std::cos(std::atan2(py - cy, px - cx) - std::atan2(-ly, -lx));
                const float band = smoothstep(0.16f, 0.1f, std::fabs(dist / R - 0.88f) * 2.0f);
                L.over(x, y, 0.4f * band * smoothstep(0.6f, 0.95f, far), kWhite);
            }
        // The filament on two support wires.
        Mask m(W, H);
        const float fy = cy + 0.1f * R, fw = 0.18f * R;
        m.line(cx - 0.12f * R, yn - 0.1f * R, cx - fw, fy, 1.2f);
        m.line(cx + 0.12f * R, yn - 0.1f * R, cx + fw, fy, 1.2f);
        std::vector<float> coil;
        for (int k = 0; k <= 20; ++k)
            coil.insert(coil.end(),
                        {cx - fw + 2 * fw * k / 20.0f, fy + (k % 2 ? 0.035f : -0.035f) * R});
        m.polyline(coil, 1.0f);
        m.paint(L, [](int, int) { return Col{0.3f, 0.28f, 0.26f}; });
        // The screw cap, an insulator and the contact: opaque metal.
        const float capBot = yn + 0.5f * R, pitch = 0.11f * R;
        const float insBot = capBot + 0.06f * R, tipBot = capBot + 0.15f * R;
        for (int y = std::max(0, int(yn - 3)); y <= std::min(H - 1, int(tipBot + 2)); ++y)
            for (int x = std::max(0, int(cx - hwn - 6)); x <= std::min(W - 1, int(cx + hwn + 6));
                 ++x) {
                const float px = x + 0.5f, py = y + 0.5f, u = (px - cx) / (hwn + 1.5f);
                float hw, top, bot;
                Col c;
                if (py < capBot) {
                    const float ridge = std::sin(2 * kPi * (py - yn) / pitch);
                    hw = hwn + 1.5f + 1.5f * ridge;
                    top = yn - 2;
                    bot = capBot;
                    const float shade =
                        (0.35f + 0.55f * std::pow(std::cos(u * 1.3f + lx * 0.5f), 2.0f)) *
                        (0.82f + 0.18f * std::sin(2 * kPi * (py - yn) / pitch + 1.2f * u));
                    c = scale(Col{0.78f, 0.77f, 0.74f}, shade);
                } else if (py < insBot) {
                    hw = 0.26f * R;
                    top = capBot - 1;
                    bot = insBot;
                    c = {0.08f, 0.08f, 0.09f};
                } else {
                    const float t = (py - insBot) / (tipBot - insBot);
                    hw = 0.2f * R * std::sqrt(std::max(0.0f, 1 - t * t)) + 0.5f;
                    top = insBot - 1;
                    bot = tipBot;
                    c = scale(Col{0.8f, 0.63f, 0.3f}, 0.6f + 0.4f * (1 - std::fabs(u)));
                }
                const float cov = clamp01(0.5f + hw - std::fabs(px - cx)) *
                                  clamp01(0.5f + std::min(py - top, bot - py));
                L.over(x, y, cov, c);
            }
        note << " radius_px=" << R;
        return;
    }

    // A pane standing in a wooden block.
    const float hw = W * rng.uniform(0.2f, 0.27f), hh = H * rng.uniform(0.28f, 0.33f);
    const float standH = 0.13f * H, cx = W * rng.uniform(0.4f, 0.6f);
    const float cy = 0.96f * H - standH - hh + 0.03f * H;
    const float phi = rng.uniform(-0.08f, 0.08f), beta = rng.uniform(0.6f, 0.9f);
    const float s1 = rng.uniform(-0.5f, -0.1f), s2 = s1 + rng.uniform(0.35f, 0.5f);
    const uint32_t nseed = uint32_t(rng.next());
    const float cp = std::cos(phi), sp = std::sin(phi);
    const float ext = std::hypot(hw, hh) + 3;
    for (int y = std::max(0, int(cy - ext)); y <= std::min(H - 1, int(cy + ext)); ++y)
        for (int x = std::max(0, int(cx - ext)); x <= std::min(W - 1, int(cx + ext)); ++x) {
            const float px = x + 0.5f, py = y + 0.5f;
            const float u = cp * (px - cx) + sp * (py - cy), v = -sp * (px - cx) + cp * (py - cy);
            const float d = std::min(hw - std::fabs(u), hh - std::fabs(v)), cov = clamp01(0.5f + d);
            if (cov <= 0) continue;
            const float a =
                a0 + 0.07f * (v / hh + 1) * 0.5f + 0.03f * (fbm(px / 40, py / 40, nseed, 3) - 0.5f);
            L.over(x, y, cov * a, mix(scale(tint.c, 0.7f + 0.2f * u / hw), kWhite, 0.1f));
            const float s = (u * std::cos(beta) + v * std::sin(beta)) / hw;
            const float refl = 0.32f * smoothstep(1.0f, 0.6f, std::fabs(s - s1) / 0.22f) +
                               0.45f * smoothstep(1.0f, 0.6f, std::fabs(s - s2) / 0.08f);
            L.over(x, y, cov * refl, Col{0.96f, 0.97f, 1.0f});
            const float edge = cov - clamp01(0.5f + d - 4.5f);
            L.over(x, y, edge * 0.88f, scale(tint.c, 0.45f));
        }
    // A glint on the lit top corner: a small star with an opaque core.
    const float gx = cx - lx / 0.7f * 0.8f * hw, gy = cy - 0.85f * hh, gl = 0.05f * S;
    stroke(L, gx - gl, gy, gx + gl, gy, 1.5f, kWhite, 1.0f);
    stroke(L, gx, gy - gl, gx, gy + gl, 1.5f, kWhite, 1.0f);
    stroke(L, gx - 1.5f, gy, gx + 1.5f, gy, 4.0f, kWhite, 1.0f);
    // The stand, walnut with a grain, the pane's foot sunk in its slot.
    const float top = cy + hh - 0.04f * H, sw = 0.6f * hw;
    for (int y = std::max(0, int(top - 2)); y <= std::min(H - 1, int(top + standH + 2)); ++y)
        for (int x = std::max(0, int(cx - sw - 2)); x <= std::min(W - 1, int(cx + sw + 2)); ++x) {
            const float px = x + 0.5f, py = y + 0.5f;
            const float cov = clamp01(0.5f + sw - std::fabs(px - cx)) *
                              clamp01(0.5f + std::min(py - top, top + standH - py));
            const float grain = 0.8f + 0.2f * fbm(px / 5, py / 40, nseed + 7, 3);
            const float bevel = py - top < 4 ? 1.25f : 1.0f;
            L.over(x, y, cov, scale(Col{0.36f, 0.23f, 0.14f}, grain * bevel));
        }
}

// A veil of fine woven fabric hanging from a rod in folds: warp and weft
// threads about 3 px apart cover 40 to 60 % of it (alpha about 0.3 to 0.6),
// more where a fold turns the cloth away and its threads crowd together, and
// the hems are doubled. The rod and its rings are opaque.
void drawVeil(Layer& L, Rng& rng, std::ostringstream& note) {
    static const Tint tints[] = {{"ivory", {0.93f, 0.9f, 0.82f}},
                                 {"rose", {0.9f, 0.72f, 0.74f}},
                                 {"sky", {0.7f, 0.8f, 0.92f}},
                                 {"sage", {0.72f, 0.8f, 0.68f}},
                                 {"lilac", {0.78f, 0.72f, 0.88f}}};
    const Tint& tint = tints[rng.integer(0, 4)];
    const int W = L.w, H = L.h;
    const float S = float(std::min(W, H));
    const float rodY = H * rng.uniform(0.07f, 0.12f), rodT = std::max(10.0f, 0.032f * S);
    const float xa = W * rng.uniform(0.04f, 0.14f), xb = W * rng.uniform(0.86f, 0.96f);
    const float left0 = xa + 0.04f * W, right0 = xb - 0.04f * W;
    const float bottom = H * rng.uniform(0.8f, 0.9f);
    const float sway = W * rng.uniform(-0.06f, 0.06f), flare = W * rng.uniform(0.0f, 0.05f);
    const float lambda = S * rng.uniform(0.09f, 0.13f), amp0 = lambda * rng.uniform(0.25f, 0.4f);
    const float ph = rng.uniform(0.0f, 2 * kPi), lambda2 = H * rng.uniform(0.5f, 1.0f);
    const float pw = rng.uniform(2.6f, 3.6f), rw = rng.uniform(0.28f, 0.36f);
    const float pf = pw * rng.uniform(0.9f, 1.1f), rf = rng.uniform(0.26f, 0.36f);
    const float opac = rng.uniform(0.72f, 0.88f);
    const uint32_t nseed = uint32_t(rng.next());
    note << "tint=" << tint.name << " thread_period=" << pw << " fold_period=" << lambda;

    auto fold = [&](float x, float y, float* slope) {
        const float t = std::max(0.0f, (y - rodY) / (bottom - rodY));
        const float a = amp0 * (0.25f + 0.75f * t), k = 2 * kPi / lambda;
        const float arg = k * x + ph + 0.8f * std::sin(2 * kPi * y / lambda2);
        if (slope) *slope = a * k * std::cos(arg);
        return a * std::sin(arg);
    };
    auto hemY = [&](float x) {
        return bottom + 0.25f * fold(x, bottom, nullptr) +
               5 * std::sin(2 * kPi * x / (2.7f * lambda));
    };
    constexpr int kSub = 3;
    std::vector<float> arc(size_t(W) * kSub + 1);
    for (int y = std::max(0, int(rodY)); y <= std::min(H - 1, int(bottom + 12)); ++y) {
        const float t = std::max(0.0f, (y + 0.5f - rodY) / (bottom - rodY));
        const float l = left0 + sway * t * t - flare * t, r = right0 + sway * t * t + flare * t;
        // Cloth length from the left edge along the row, at every third of a
        // pixel: the warp threads are evenly spaced along it.
        arc[0] = 0;
        for (int j = 1; j <= W * kSub; ++j) {
            float g;
            fold((j - 0.5f) / kSub, y + 0.5f, &g);
            arc[size_t(j)] = arc[size_t(j) - 1] + std::sqrt(1 + g * g) / kSub;
        }
        for (int x = std::max(0, int(l) - 1); x <= std::min(W - 1, int(r) + 1); ++x) {
            const float px = x + 0.5f, py = y + 0.5f;
            const float ec = clamp01(0.5f + std::min({px - l, r - px, hemY(px) - py}));
            if (ec <= 0) continue;
            float g;
            const float z = fold(px, py, &g);
            int hits = 0;
            for (int sy = 0; sy < kSub; ++sy)
                for (int sx = 0; sx < kSub; ++sx) {
                    const float s = arc[size_t(x * kSub + sx) + 1];
                    const float yv = y + (sy + 0.5f) / kSub + 0.2f * z;
                    const float fw = s / pw - std::floor(s / pw),
                                ff = yv / pf - std::floor(yv / pf);
                    hits += (fw < rw || ff < rf) ? 1 : 0;
                }
            float a = opac * hits / float(kSub * kSub);
            const bool hem = hemY(px) - py < 9 || px - l < 5 || r - px < 5;
            if (hem) a = 1 - (1 - a) * (1 - a);
            const float light = clamp01(0.8f + 0.25f * (-0.8f * g + 0.2f) / std::sqrt(1 + g * g));
            const float thread =
                0.96f + 0.08f * latticeValue(int(arc[size_t(x * kSub + 1)] / pw), 0, nseed);
            L.over(x, y, ec * a, scale(tint.c, light * thread));
        }
    }
    // Rod with finials and the rings the cloth hangs from: brass.
    const Col brass = {0.72f, 0.55f, 0.25f};
    for (int y = std::max(0, int(rodY - rodT)); y <= std::min(H - 1, int(rodY + rodT)); ++y)
        for (int x = std::max(0, int(xa - rodT)); x <= std::min(W - 1, int(xb + rodT)); ++x) {
            const float px = x + 0.5f, py = y + 0.5f, v = (py - rodY) / (0.5f * rodT);
            const float bar = clamp01(0.5f + 0.5f * rodT - std::fabs(py - rodY)) *
                              clamp01(0.5f + std::min(px - xa, xb - px));
            const float knob =
                std::max(clamp01(0.5f + 0.9f * rodT - std::hypot(px - xa, py - rodY)),
                         clamp01(0.5f + 0.9f * rodT - std::hypot(px - xb, py - rodY)));
            const float shade = 0.45f +
                                0.45f * std::sqrt(std::max(0.0f, 1 - std::min(v * v, 1.0f))) +
                                0.35f * std::exp(-std::pow((v + 0.4f) / 0.2f, 2.0f));
            L.over(x, y, std::max(bar, knob), scale(brass, shade));
        }
    Mask rings(W, H);
    for (float x = left0 + 0.5f * lambda; x < right0; x += lambda) {
        std::vector<float> ring;
        for (int k = 0; k <= 24; ++k)
            ring.insert(ring.end(), {x + 0.75f * rodT * std::cos(2 * kPi * k / 24),
                                     rodY + 0.75f * rodT * std::sin(2 * kPi * k / 24)});
        rings.polyline(ring, 2.5f);
    }
    rings.paint(L, [&](int, int) { return scale(brass, 0.85f); });
}

// A kitchen sieve: a grid of round wires 1 to 3 px thick, a few pixels
// apart, slightly curved (a dome seen at an angle), inside an opaque rim with
// a handle; over the busy middle of a photograph.
void drawMesh(Layer& L, Rng& rng, std::ostringstream& note) {
    const int W = L.w, H = L.h;
    const float S = float(std::min(W, H));
    const float R = S * rng.uniform(0.32f, 0.4f), cx = W * rng.uniform(0.4f, 0.6f);
    const float cy = H * rng.uniform(0.42f, 0.55f), rimW = rng.uniform(7.0f, 10.0f);
    const float period = rng.uniform(7.0f, 12.0f), wire = rng.uniform(1.0f, 2.8f);
    const float kappa = rng.uniform(0.04f, 0.1f), gamma = rng.uniform(0.0f, kPi / 2);
    const float psi = rng.uniform(-0.6f, 0.6f) + (rng.chance(0.5f) ? 0.0f : kPi);
    const uint32_t nseed = uint32_t(rng.next());
    note << "wire_px=" << wire << " period_px=" << period;
    const float cg = std::cos(gamma), sg = std::sin(gamma), inner = R - rimW;
    constexpr int kSub = 4;
    for (int y = std::max(0, int(cy - inner - 2)); y <= std::min(H - 1, int(cy + inner + 2)); ++y)
        for (int x = std::max(0, int(cx - inner - 2)); x <= std::min(W - 1, int(cx + inner + 2));
             ++x) {
            int hits = 0;
            float gxSum = 0;
            for (int sy = 0; sy < kSub; ++sy)
                for (int sx = 0; sx < kSub; ++sx) {
                    const float px = x + (sx + 0.5f) / kSub - cx, py = y + (sy + 0.5f) / kSub - cy;
                    if (px * px + py * py > inner * inner) continue;
                    const float gx = cg * px + sg * py, gy = -sg * px + cg * py;
                    const float u = gx * (1 + kappa * (gy / R) * (gy / R)) +
                                    0.6f * std::sin(gy / period * 1.7f);
                    const float v = gy * (1 + kappa * (gx / R) * (gx / R)) +
                                    0.6f * std::sin(gx / period * 1.3f);
                    const float du = std::fabs(u - period * std::round(u / period));
                    const float dv = std::fabs(v - period * std::round(v / period));
                    if (du < 0.5f * wire || dv < 0.5f * wire) {
                        ++hits;
                        gxSum += gx;
                    }
                }
            if (hits == 0) continue;
            const float gx = gxSum / hits;
            const float shine = std::exp(-std::pow((gx / R - 0.25f) / 0.35f, 2.0f));
            const float shade =
                0.5f + 0.2f * fbm((x + 0.5f) / 30, (y + 0.5f) / 30, nseed, 2) + 0.3f * shine;
            L.over(x, y, hits / float(kSub * kSub), scale(Col{0.75f, 0.76f, 0.78f}, shade));
        }
    // Rim and handle, opaque.
    Mask m(W, H);
    const float hx0 = cx + R * std::cos(psi), hy0 = cy + R * std::sin(psi);
    const float hl = 0.55f * S;
    m.line(hx0, hy0, hx0 + hl * std::cos(psi), hy0 + hl * std::sin(psi), 17.0f);
    // Wood: rounded across the handle, a fine grain along it.
    m.paint(L, [&](int x, int y) {
        const float across = -(x + 0.5f - hx0) * std::sin(psi) + (y + 0.5f - hy0) * std::cos(psi);
        const float along = (x + 0.5f - hx0) * std::cos(psi) + (y + 0.5f - hy0) * std::sin(psi);
        const float round = std::sqrt(std::max(0.0f, 1 - std::pow(across / 8.5f, 2.0f)));
        const float grain = fbm(along / 25, across / 1.5f, nseed + 3, 2);
        return scale(Col{0.55f, 0.36f, 0.2f}, 0.55f + 0.3f * round + 0.2f * grain);
    });
    for (int y = std::max(0, int(cy - R - 2)); y <= std::min(H - 1, int(cy + R + 2)); ++y)
        for (int x = std::max(0, int(cx - R - 2)); x <= std::min(W - 1, int(cx + R + 2)); ++x) {
            const float px = x + 0.5f - cx, py = y + 0.5f - cy, d = std::hypot(px, py);
            const float cov = clamp01(0.5f + R - d) * clamp01(0.5f + d - inner);
            const float shade = 0.5f + 0.35f * std::cos(std::atan2(py, px) + 2.3f) +
                                0.15f * std::cos((d - inner) / rimW * kPi);
            L.over(x, y, cov, scale(Col{0.8f, 0.8f, 0.82f}, std::max(shade, 0.2f)));
        }
}

// Smoke rising from an incense stick in a dish: a plume widening upwards,
// bent and torn by fractal noise, alpha 0 to 0.7, grey where thin and white
// where dense. The dish, the stick and its glowing tip are opaque.
void drawSmoke(Layer& L, Rng& rng, std::ostringstream& note) {
    const int W = L.w, H = L.h;
    const float S = float(std::min(W, H));
    const float sx = W * rng.uniform(0.35f, 0.65f), dishY = 0.9f * H;
    const float tipX = sx + S * rng.uniform(-0.05f, 0.05f), tipY = H * rng.uniform(0.55f, 0.68f);
    const float drift = rng.uniform(-0.35f, 0.35f), spread = rng.uniform(0.6f, 0.85f);
    const float curl = rng.uniform(0.06f, 0.14f), curlLen = S * rng.uniform(0.1f, 0.18f);
    const float curlPh = rng.uniform(0.0f, 2 * kPi), grain = S * rng.uniform(0.06f, 0.1f);
    const uint32_t nseed = uint32_t(rng.next());
    note << "drift=" << drift << " spread=" << spread;
    const Col thin = {0.62f, 0.64f, 0.69f}, dense = {0.93f, 0.93f, 0.94f};
    for (int y = 0; y < std::min(H, int(tipY) + 2); ++y)
        for (int x = 0; x < W; ++x) {
            const float px = x + 0.5f, py = y + 0.5f, h = tipY - py;
            if (h <= 0) continue;
            const float wx = px + 0.9f * h * (fbm(px / 70, py / 70, nseed, 4) - 0.5f);
            const float xc = tipX + drift * h + curl * h * std::sin(h / curlLen + curlPh);
            const float w = 4 + spread * h;
            const float e = std::max(0.0f, 1 - std::fabs((wx - xc) / w));
            if (e <= 0) continue;
            const float n = fbm(px / grain, (py + 0.3f * h) / grain, nseed + 11, 5);
            // Ridged noise: thin bright wisps between torn gaps.
            const float ridge = 1 - std::fabs(2 * n - 1);
            const float dens =
                smoothstep(0.12f, 0.8f, std::sqrt(e) * (0.15f + 0.9f * n) * (0.5f + 0.7f * ridge));
            const float fade =
                smoothstep(0.0f, 18.0f, h) * (1 - 0.45f * smoothstep(0.0f, float(H), h));
            const float a = 0.7f * dens * fade;
            L.over(x, y, a, mix(thin, dense, dens));
        }
    Mask stick(W, H);
    stick.line(sx, dishY - 0.02f * H, tipX, tipY, 3.0f);
    stick.paint(L, [](int, int) { return Col{0.42f, 0.27f, 0.16f}; });
    stroke(L, tipX, tipY, tipX, tipY, 5.0f, Col{0.95f, 0.35f, 0.12f}, 1.0f);
    const float dw = 0.12f * W, dh = 0.045f * H;
    for (int y = std::max(0, int(dishY - dh - 2)); y <= std::min(H - 1, int(dishY + dh + 2)); ++y)
        for (int x = std::max(0, int(sx - dw - 2)); x <= std::min(W - 1, int(sx + dw + 2)); ++x) {
            const float u = (x + 0.5f - sx) / dw, v = (y + 0.5f - dishY) / dh;
            const float r = std::sqrt(u * u + v * v);
            const float cov = clamp01(0.5f + (1 - r) * std::min(dw, dh));
            L.over(x, y, cov, scale(Col{0.82f, 0.8f, 0.76f}, 0.6f + 0.4f * clamp01(1 - v)));
        }
}

// A dandelion clock on its stem: 120 to 180 seeds round an opaque head, each
// a dark seed body, a thin beak and a tuft of 18 to 26 filaments finer than
// a pixel, seen in depth; a few loose seeds drift beside it.
void drawSeeds(Layer& L, Rng& rng, std::ostringstream& note) {
    const int W = L.w, H = L.h;
    const float S = float(std::min(W, H));
    const float cx = W * rng.uniform(0.35f, 0.6f), cy = H * rng.uniform(0.32f, 0.45f);
    const float Rc = S * rng.uniform(0.2f, 0.26f);
    const int nSeeds = rng.integer(120, 180);
    note << "seeds=" << nSeeds << " clock_radius_px=" << Rc;
    const Col body = {0.42f, 0.33f, 0.24f}, beakCol = {0.9f, 0.89f, 0.84f},
              fil = {0.96f, 0.95f, 0.92f};
    struct Seed {
        float dx, dy, dz;
        float ox, oy, len;  // origin and reach
    };
    auto seedAt = [&](float ox, float oy, float dx, float dy, float dz, float len) {
        const float n = std::sqrt(dx * dx + dy * dy + dz * dz);
        return Seed{dx / n, dy / n, dz / n, ox, oy, len};
    };
    std::vector<Seed> seeds;
    for (int k = 0; k < nSeeds; ++k) {
        const float z = rng.uniform(-1.0f, 1.0f), t = rng.uniform(0.0f, 2 * kPi);
        const float rr = std::sqrt(1 - z * z);
        seeds.push_back(seedAt(cx, cy, rr * std::cos(t), rr * std::sin(t), z, Rc));
    }
    std::sort(seeds.begin(), seeds.end(), [](const Seed& a, const Seed& b) { return a.dz < b.dz; });
    // Loose seeds, drawn last.
    const int loose = rng.integer(3, 6);
    for (int k = 0; k < loose; ++k) {
        const float t = rng.uniform(-kPi, 0.0f);
        seeds.push_back(seedAt(W * rng.uniform(0.1f, 0.9f), H * rng.uniform(0.08f, 0.5f),
                               std::cos(t), std::sin(t), rng.uniform(-0.3f, 0.3f), Rc * 0.9f));
    }
    auto drawOne = [&](const Seed& s) {
        auto at = [&](float f, float* x, float* y) {
            *x = s.ox + f * s.len * s.dx;
            *y = s.oy + f * s.len * s.dy;
        };
        const bool detached = s.ox != cx || s.oy != cy;
        float x0, y0, x1, y1, x2, y2;
        at(detached ? 0.0f : 0.1f, &x0, &y0);
        at(detached ? 0.2f : 0.3f, &x1, &y1);
        at(0.78f, &x2, &y2);
        stroke(L, x0, y0, x1, y1, 1.6f, body, 1.0f);
        stroke(L, x1, y1, x2, y2, 0.45f, beakCol, 0.9f);
        const int nf = rng.integer(18, 26);
        for (int f = 0; f < nf; ++f) {
            // A filament within about 70 degrees of the seed's axis.
            float ex = s.dx + rng.uniform(-1.2f, 1.2f), ey = s.dy + rng.uniform(-1.2f, 1.2f);
            float ez = s.dz + rng.uniform(-1.2f, 1.2f);
            const float n = std::sqrt(ex * ex + ey * ey + ez * ez);
            if (n < 1e-3f) continue;
            ex /= n;
            ey /= n;
            const float len = 0.28f * Rc * rng.uniform(0.85f, 1.1f);
            stroke(L, x2, y2, x2 + len * ex, y2 + len * ey, rng.uniform(0.35f, 0.55f), fil, 0.85f);
        }
    };
    // The stem first (behind everything), then the far seeds, the head and
    // the near seeds.
    Mask stem(W, H);
    const float bend = S * rng.uniform(-0.12f, 0.12f);
    std::vector<float> pts;
    for (int k = 0; k <= 16; ++k) {
        const float t = k / 16.0f;
        pts.insert(pts.end(), {cx + bend * t * t, cy + t * (H + 10 - cy)});
    }
    stem.polyline(pts, 6.0f);
    stem.paint(L, [](int x, int) {
        return scale(Col{0.36f, 0.5f, 0.22f}, 0.85f + 0.15f * std::sin(0.9f * x));
    });
    size_t k = 0;
    for (; k < seeds.size() && seeds[k].dz < 0 && seeds[k].ox == cx; ++k) drawOne(seeds[k]);
    const float hr = std::max(6.0f, 0.1f * Rc);
    for (int y = int(cy - hr - 2); y <= int(cy + hr + 2); ++y)
        for (int x = int(cx - hr - 2); x <= int(cx + hr + 2); ++x) {
            const float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
            const float pit = 0.85f + 0.15f * std::sin(1.7f * x) * std::sin(1.9f * y);
            L.over(x, y, clamp01(0.5f + hr - d), scale(Col{0.66f, 0.56f, 0.38f}, pit));
        }
    for (; k < seeds.size(); ++k) drawOne(seeds[k]);
}

// ---- resampling and motion blur ---------------------------------------------------

// Area-weighted resampling of planes of `ch` floats per pixel to a smaller
// size (linear, so premultiplied colour and alpha stay consistent).
std::vector<float> shrink(const std::vector<float>& src, int ch, int W, int H, int W2, int H2) {
    auto weights = [](int n, int n2) {
        // For every destination index: (source index, weight) pairs.
        auto w = std::vector<std::vector<std::pair<int, float>>>(size_t(n2));
        const double f = double(n) / n2;
        for (int j = 0; j < n2; ++j) {
            const double a = j * f, b = (j + 1) * f;
            for (int i = int(std::floor(a)); i < int(std::ceil(b)) && i < n; ++i) {
                const double o = std::min(b, i + 1.0) - std::max(a, double(i));
                if (o > 0) w[size_t(j)].push_back({i, float(o / f)});
            }
        }
        return w;
    };
    const auto wx = weights(W, W2), wy = weights(H, H2);
    std::vector<float> rows(size_t(ch) * W * H2, 0.0f), out(size_t(ch) * W2 * H2, 0.0f);
    for (int y2 = 0; y2 < H2; ++y2)
        for (const auto& [y, wt] : wy[size_t(y2)])
            for (size_t k = 0; k < size_t(ch) * W; ++k)
                rows[size_t(y2) * ch * W + k] += wt * src[size_t(y) * ch * W + k];
    for (int y2 = 0; y2 < H2; ++y2)
        for (int x2 = 0; x2 < W2; ++x2)
            for (const auto& [x, wt] : wx[size_t(x2)])
                for (int c = 0; c < ch; ++c)
                    out[(size_t(y2) * W2 + x2) * ch + size_t(c)] +=
                        wt * rows[(size_t(y2) * W + x) * ch + size_t(c)];
    return out;
}

// A photograph's real foreground moving during the exposure: its alpha and
// premultiplied colour blurred together along a line of 15 to 40 px, so the
// blurred picture over a new background is exact for the blurred alpha.
Layer motionBlur(const Photo& ph, int maxW, int maxH, Rng& rng, std::ostringstream& note) {
    int W = ph.image.width(), H = ph.image.height();
    const size_t N = size_t(W) * H;
    const std::vector<float> I = rgbFloats(ph.image);
    const std::vector<float> F = benchlayers::estimateLayers(I, ph.gt, W, H).F;
    std::vector<float> ap(4 * N);  // a, then a F
    for (size_t i = 0; i < N; ++i) {
        const float a = ph.gt[i] / 255.0f;
        ap[4 * i] = a;
        for (int c = 0; c < 3; ++c) ap[4 * i + 1 + size_t(c)] = a * F[3 * i + size_t(c)];
    }
    const double f = std::min({1.0, double(maxW) / W, double(maxH) / H});
    if (f < 1.0) {
        const int W2 = std::max(1, int(W * f)), H2 = std::max(1, int(H * f));
        ap = shrink(ap, 4, W, H, W2, H2);
        W = W2;
        H = H2;
    }
    const float len = rng.uniform(15.0f, 40.0f), theta = rng.uniform(0.0f, kPi);
    note << "scene=" << ph.name << " blur_px=" << len << " blur_angle=" << theta;
    const int n = int(std::ceil(len)) + 1;
    const float ux = std::cos(theta), uy = std::sin(theta);
    Layer L(W, H);
    auto sample = [&](float x, float y, float* acc) {
        // Bilinear, clamped at the border: the object goes on beyond it.
        x = std::clamp(x, 0.0f, float(W - 1));
        y = std::clamp(y, 0.0f, float(H - 1));
        const int x0 = std::min(int(x), W - 2 < 0 ? 0 : W - 2),
                  y0 = std::min(int(y), H - 2 < 0 ? 0 : H - 2);
        const int x1 = std::min(x0 + 1, W - 1), y1 = std::min(y0 + 1, H - 1);
        const float tx = x - x0, ty = y - y0;
        const float w[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
        const size_t idx[4] = {size_t(y0) * W + x0, size_t(y0) * W + x1, size_t(y1) * W + x0,
                               size_t(y1) * W + x1};
        for (int q = 0; q < 4; ++q)
            for (int c = 0; c < 4; ++c) acc[c] += w[q] * ap[4 * idx[q] + size_t(c)];
    };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (int k = 0; k < n; ++k) {
                const float t = -0.5f * len + len * k / float(n - 1);
                sample(x + t * ux, y + t * uy, acc);
            }
            const size_t i = size_t(y) * W + x;
            L.a[i] = acc[0] / n;
            for (int c = 0; c < 3; ++c) L.p[3 * i + size_t(c)] = acc[1 + c] / n;
        }
    return L;
}

// ---- main ---------------------------------------------------------------------------

const char* const kKinds[] = {"veil", "glass", "mesh", "smoke", "motionblur", "seeds"};

bool loadPhotos(const std::string& data, std::vector<Photo>& photos, std::string* why) {
    const QDir dir(QString::fromLocal8Bit(data.c_str()) + "/image");
    const QStringList names = dir.entryList({"*.png"}, QDir::Files, QDir::Name);
    for (const QString& n : names) {
        Photo ph;
        ph.name = QFileInfo(n).completeBaseName().toStdString();
        QString err;
        const QImage img = vxtool::readImage(dir.filePath(n), &err);
        const QImage gt =
            vxtool::readImage(QString::fromLocal8Bit(data.c_str()) + "/gt/" + n, &err);
        if (img.isNull() || gt.isNull() || img.size() != gt.size()) {
            *why = "cannot read " + ph.name + " with its truth: " + err.toLocal8Bit().toStdString();
            return false;
        }
        ph.image = vxtool::toOpaqueArgb32(img);
        ph.gt = vxtool::greyLevels(gt);
        const int W = img.width(), H = img.height();
        ph.x0 = W, ph.y0 = H;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (ph.gt[size_t(y) * W + x] > 0) {
                    ph.x0 = std::min(ph.x0, x);
                    ph.x1 = std::max(ph.x1, x + 1);
                    ph.y0 = std::min(ph.y0, y);
                    ph.y1 = std::max(ph.y1, y + 1);
                }
        if (ph.x1 <= ph.x0) ph.x0 = 0, ph.x1 = W, ph.y0 = 0, ph.y1 = H;
        photos.push_back(std::move(ph));
    }
    if (photos.size() < 2) {
        *why = "fewer than two photographs with truth under '" + data + "'";
        return false;
    }
    return true;
}

// A case's own generator: the run's seed, the set's part and the case's
// number, so adding a kind or a seed leaves the other cases' bytes alone.
Rng caseRng(unsigned seed, int part, int index) {
    Rng mixer((uint64_t(seed) << 32) ^ (uint64_t(part) << 16) ^ uint64_t(index));
    return Rng(mixer.next());
}

}  // namespace

int main(int argc, char** argv) {
    using vxtool::failLine;
    std::string set, data, out, kindsArg, sizeArg;
    long seed = 1, count = 2;
    vxtool::ArgCursor arg(argc, argv);
    while (arg.next()) {
        const std::string& o = arg.option();
        std::string v;
        if (o == "--help" || o == "-h") {
            std::printf(
                "usage: %s --set wide|translucent --data DIR --out DIR [--seed N] [--count K]\n"
                "       [--kinds veil,glass,mesh,smoke,motionblur,seeds] [--size WxH]\n",
                kTool);
            return 0;
        }
        if (!arg.value(&v)) return failLine(kTool, 2, o + " needs a value");
        if (o == "--set")
            set = v;
        else if (o == "--data")
            data = v;
        else if (o == "--out")
            out = v;
        else if (o == "--kinds")
            kindsArg = v;
        else if (o == "--size")
            sizeArg = v;
        else if (o == "--seed") {
            if (!vxtool::parseInt(v, 0, 1000000, &seed)) return failLine(kTool, 2, "bad --seed");
        } else if (o == "--count") {
            if (!vxtool::parseInt(v, 1, 100, &count)) return failLine(kTool, 2, "bad --count");
        } else
            return failLine(kTool, 2, "unknown argument '" + std::string(arg.raw()) + "'");
    }
    if ((set != "wide" && set != "translucent") || data.empty() || out.empty())
        return failLine(kTool, 2, "--set wide|translucent, --data and --out are required");
    int fixedW = 0, fixedH = 0;
    if (!sizeArg.empty() && (std::sscanf(sizeArg.c_str(), "%dx%d", &fixedW, &fixedH) != 2 ||
                             fixedW < 16 || fixedH < 16 || fixedW > 4000 || fixedH > 4000))
        return failLine(kTool, 2, "bad --size '" + sizeArg + "' (WxH)");

    std::vector<Photo> photos;
    std::string why;
    if (!loadPhotos(data, photos, &why)) return failLine(kTool, 3, why);

    if (set == "wide") {
        for (size_t s = 0; s < photos.size(); ++s) {
            const Photo& ph = photos[s];
            Rng rng = caseRng(unsigned(seed), 0, int(s));
            const int W = ph.image.width(), H = ph.image.height(), radius = rng.integer(10, 30);
            const Background bg = randomBackground(photos, int(s), W, H, false, rng);
            const std::vector<float> F =
                benchlayers::estimateLayers(rgbFloats(ph.image), ph.gt, W, H).F;
            Layer L(W, H);
            for (size_t i = 0; i < L.a.size(); ++i) {
                L.a[i] = ph.gt[i] / 255.0f;
                for (int c = 0; c < 3; ++c) L.p[3 * i + size_t(c)] = L.a[i] * F[3 * i + size_t(c)];
            }
            std::ostringstream note;
            note << "seed=" << seed << " scene=" << ph.name;
            const Written w =
                writeCase(out, ph.name + "-over-" + bg.source, "wide", L, bg, radius, note.str());
            if (w.code) return failLine(kTool, w.code, w.why);
        }
        return 0;
    }

    std::vector<std::string> kinds;
    if (kindsArg.empty()) {
        kinds.assign(std::begin(kKinds), std::end(kKinds));
    } else {
        std::stringstream ss(kindsArg);
        for (std::string k; std::getline(ss, k, ',');) {
            if (std::find(std::begin(kKinds), std::end(kKinds), k) == std::end(kKinds))
                return failLine(kTool, 2, "unknown kind '" + k + "'");
            kinds.push_back(k);
        }
    }
    static const int sizes[3][2] = {{640, 480}, {720, 540}, {800, 600}};
    for (const std::string& kind : kinds) {
        const int part =
            1 + int(std::find(std::begin(kKinds), std::end(kKinds), kind) - std::begin(kKinds));
        for (long j = 0; j < count; ++j) {
            const unsigned caseSeed = unsigned(seed + j);
            Rng rng = caseRng(caseSeed, part, 0);
            const int pick = rng.integer(0, 2);
            const int W = fixedW ? fixedW : sizes[pick][0], H = fixedH ? fixedH : sizes[pick][1];
            const int radius = rng.integer(10, 30);
            std::ostringstream note;
            note << "seed=" << caseSeed << ' ';
            Layer L(1, 1);
            int avoid = -1;
            if (kind == "motionblur") {
                avoid = rng.integer(0, int(photos.size()) - 1);
                L = motionBlur(photos[size_t(avoid)], fixedW ? fixedW : 800, fixedH ? fixedH : 600,
                               rng, note);
            } else {
                L = Layer(W, H);
                if (kind == "veil")
                    drawVeil(L, rng, note);
                else if (kind == "glass")
                    drawGlass(L, rng, caseSeed % 2 == 1, note);
                else if (kind == "mesh")
                    drawMesh(L, rng, note);
                else if (kind == "smoke")
                    drawSmoke(L, rng, note);
                else
                    drawSeeds(L, rng, note);
            }
            const bool busy = kind == "mesh" || kind == "seeds";
            const Background bg = randomBackground(photos, avoid, L.w, L.h, busy, rng);
            const Written w = writeCase(out, kind + "-" + std::to_string(caseSeed), kind, L, bg,
                                        radius, note.str());
            if (w.code) return failLine(kTool, w.code, w.why);
        }
    }
    return 0;
}
