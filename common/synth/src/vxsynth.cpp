// Synthetic matting composites. Geometry is scaled by the shorter image side,
// so every kind looks alike from thumbnails up to large pictures.
#include "vxsynth.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vxsynth {
namespace {

constexpr double kPi = 3.14159265358979323846;

// splitmix64: tiny, well mixed, and the same everywhere (standard library
// distributions are not, so none are used).
class Rng {
  public:
    explicit Rng(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }

  private:
    uint64_t state_;
};

double clamp01(double v) {
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}
double smoothstep01(double t) {
    t = clamp01(t);
    return t * t * (3.0 - 2.0 * t);
}

// Lattice value in [-1, 1] for integer coordinates, from an integer hash.
double latticeValue(int x, int y, uint32_t salt) {
    uint32_t h = uint32_t(x) * 0x8DA6B343u ^ uint32_t(y) * 0xD8163841u ^ salt * 0xCB1AB31Fu;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return double(h) * (2.0 / 4294967295.0) - 1.0;
}

// Smoothly interpolated value noise with unit lattice spacing.
double valueNoise(double x, double y, uint32_t salt) {
    double fx = std::floor(x), fy = std::floor(y);
    int ix = int(fx), iy = int(fy);
    double tx = smoothstep01(x - fx), ty = smoothstep01(y - fy);
    double a = latticeValue(ix, iy, salt), b = latticeValue(ix + 1, iy, salt);
    double c = latticeValue(ix, iy + 1, salt), d = latticeValue(ix + 1, iy + 1, salt);
    double top = a + (b - a) * tx, bottom = c + (d - c) * tx;
    return top + (bottom - top) * ty;
}

struct Wave {
    double fx, fy, phase, amp;
};

// A colour picture: a base colour with a few long plane waves per channel
// (the low-frequency field), two octaves of value-noise texture, and for busy
// backgrounds fine stripes and pixel-scale noise on top.
struct ColourField {
    double base[3] = {128, 128, 128};
    std::vector<Wave> waves[3];
    double texAmp = 10.0;
    double texCell = 6.0;
    uint32_t salt = 0;
    double busyAmp = 0.0;
    double stripeKx = 0.0, stripeKy = 0.0;
    double stripePhase[3] = {0, 0, 0};

    void randomise(Rng& rng, int w, int h, const double colour[3], double tex, double cell) {
        const double longSide = std::max(w, h);
        for (int c = 0; c < 3; ++c) {
            base[c] = colour[c];
            waves[c].clear();
            for (int k = 0; k < 3; ++k) {
                double period = longSide * rng.range(0.6, 2.5);
                double angle = rng.range(0.0, 2.0 * kPi);
                double f = 2.0 * kPi / period;
                waves[c].push_back({f * std::cos(angle), f * std::sin(angle),
                                    rng.range(0.0, 2.0 * kPi), rng.range(12.0, 30.0)});
            }
        }
        texAmp = tex;
        texCell = cell;
        salt = uint32_t(rng.next());
    }

    void makeBusy(Rng& rng, double amp) {
        busyAmp = amp;
        double period = rng.range(3.0, 7.0);
        double angle = rng.range(0.0, kPi);
        stripeKx = 2.0 * kPi / period * std::cos(angle);
        stripeKy = 2.0 * kPi / period * std::sin(angle);
        for (double& p : stripePhase) p = rng.range(0.0, 2.0 * kPi);
    }

    uint32_t at(double x, double y) const {
        // Texture shared by the channels (luminance-like) plus a weaker
        // per-channel part, so texture is visible but colours stay coherent.
        double shared = valueNoise(x / texCell, y / texCell, salt) +
                        0.5 * valueNoise(2.0 * x / texCell, 2.0 * y / texCell, salt + 1);
        double fine = 0.0, stripeArg = 0.0;
        if (busyAmp > 0.0) {
            fine = valueNoise(x / 1.5, y / 1.5, salt + 5);
            stripeArg = stripeKx * x + stripeKy * y;
        }
        uint32_t out = 0xFF000000u;
        for (int c = 0; c < 3; ++c) {
            double v = base[c];
            for (const Wave& wv : waves[c])
                v += wv.amp * std::sin(wv.fx * x + wv.fy * y + wv.phase);
            double own = valueNoise(x / texCell, y / texCell, salt + 2 + uint32_t(c));
            v += texAmp * (shared + 0.4 * own);
            if (busyAmp > 0.0) {
                double s = std::sin(stripeArg + stripePhase[c]);
                // Squarish stripes: sharp transitions are what makes a
                // background hard for colour-model based matting.
                s = s / (std::abs(s) + 0.25);
                v += busyAmp * (0.7 * s + 0.6 * fine);
            }
            int q = int(std::lround(std::clamp(v, 0.0, 255.0)));
            out |= uint32_t(q) << (16 - 8 * c);
        }
        return out;
    }
};

void randomColour(Rng& rng, double out[3]) {
    for (int c = 0; c < 3; ++c) out[c] = rng.range(50.0, 205.0);
}
double colourDistance(const double a[3], const double b[3]) {
    double s = 0.0;
    for (int c = 0; c < 3; ++c) s += (a[c] - b[c]) * (a[c] - b[c]);
    return std::sqrt(s);
}

// The opaque body: an ellipse whose radius wobbles with the angle.
struct Body {
    double cx, cy, rx, ry, a3, p3, a5, p5;
    double radiusAt(double theta) const {
        return 1.0 + a3 * std::sin(3.0 * theta + p3) + a5 * std::sin(5.0 * theta + p5);
    }
    // Approximate signed distance in pixels, negative inside.
    double distance(double x, double y, double* thetaOut) const {
        double u = (x - cx) / rx, v = (y - cy) / ry;
        double theta = std::atan2(v, u);
        if (thetaOut) *thetaOut = theta;
        return (std::sqrt(u * u + v * v) - radiusAt(theta)) * std::sqrt(rx * ry);
    }
    void boundaryPoint(double theta, double* x, double* y) const {
        double r = radiusAt(theta);
        *x = cx + rx * r * std::cos(theta);
        *y = cy + ry * r * std::sin(theta);
    }
};

// Coverage of an edge at signed distance d blurred over width w pixels.
double edgeCoverage(double d, double w) {
    if (w <= 1.0) return clamp01(0.5 - d);
    return 1.0 - smoothstep01((d + 0.5 * w) / w);
}

struct Glass {
    double cx, cy, r, waveKx, waveKy, wavePhase;
    // Alpha in the middle, its slow swing across, and the rise to the rim.
    double base = 0.32, swing = 0.18, rimAmp = 0.18;
    // Highlight: its alpha at full strength, and the angle of the light.
    double shine = 0.0, lightAngle = 0.0;
    double alpha(double x, double y) const {
        double u = (x - cx) / r, v = (y - cy) / r;
        double rho = std::sqrt(u * u + v * v);
        double cover = clamp01(0.5 - (rho - 1.0) * r);
        if (cover <= 0.0) return 0.0;
        // Thin glass in the middle, denser towards the rim, with a slow
        // variation across: alpha stays within about 0.3..0.7.
        double body = base + swing * (0.5 + 0.5 * std::sin(waveKx * x + waveKy * y + wavePhase));
        double rim = rimAmp * smoothstep01((rho - 0.7) / 0.3);
        return cover * (body + rim + shine * highlight(x, y));
    }
    // 0..1: a bright band just inside the rim on the lit side, and a
    // specular spot; the glass turns nearly white and opaque there.
    double highlight(double x, double y) const {
        if (shine <= 0.0) return 0.0;
        double u = (x - cx) / r, v = (y - cy) / r;
        double rho = std::sqrt(u * u + v * v);
        if (rho > 1.0) return 0.0;
        double lit = 0.5 + 0.5 * std::cos(std::atan2(v, u) - lightAngle);
        double band = smoothstep01((rho - 0.8) / 0.1) * (1.0 - smoothstep01((rho - 0.95) / 0.05));
        double su = u - 0.45 * std::cos(lightAngle), sv = v - 0.45 * std::sin(lightAngle);
        double spot = std::exp(-(su * su + sv * sv) / (2.0 * 0.08 * 0.08));
        return clamp01(band * lit * lit + spot);
    }
};

// Squared Euclidean distance transform of one line (lower envelope of
// parabolas). f holds 0 at seeds and a large value elsewhere; d receives the
// result. v and z are scratch of size n and n+1.
void distanceLine(const double* f, double* d, int n, int* v, double* z) {
    const double inf = std::numeric_limits<double>::infinity();
    int k = 0;
    v[0] = 0;
    z[0] = -inf;
    z[1] = inf;
    for (int q = 1; q < n; ++q) {
        // z[0] is -inf, so the loop never pops the first parabola.
        double s;
        for (;;) {
            int p = v[k];
            s = ((f[q] + double(q) * q) - (f[p] + double(p) * p)) / (2.0 * (q - p));
            if (s > z[k]) break;
            --k;
        }
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = inf;
    }
    k = 0;
    for (int q = 0; q < n; ++q) {
        while (z[k + 1] < q) ++k;
        double dq = q - v[k];
        d[q] = dq * dq + f[v[k]];
    }
}

// Marks every pixel within radius (Euclidean) of a seed.
std::vector<uint8_t> dilate(const std::vector<uint8_t>& seed, int w, int h, int radius) {
    // Far above any squared distance inside a picture, yet small enough that
    // sums with squared coordinates keep their precision.
    const double big = 1e12;
    const int n = std::max(w, h);
    std::vector<double> grid(size_t(w) * h), fin(n), fout(n), z(n + 1);
    std::vector<int> v(n);
    for (size_t i = 0; i < grid.size(); ++i) grid[i] = seed[i] ? 0.0 : big;
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y) fin[y] = grid[size_t(y) * w + x];
        distanceLine(fin.data(), fout.data(), h, v.data(), z.data());
        for (int y = 0; y < h; ++y) grid[size_t(y) * w + x] = fout[y];
    }
    for (int y = 0; y < h; ++y) {
        double* row = &grid[size_t(y) * w];
        std::copy(row, row + w, fin.begin());
        distanceLine(fin.data(), row, w, v.data(), z.data());
    }
    std::vector<uint8_t> out(grid.size());
    const double r2 = double(radius) * radius;
    for (size_t i = 0; i < grid.size(); ++i) out[i] = grid[i] <= r2 ? 1 : 0;
    return out;
}

struct Recipe {
    int strands = 0;
    double strandArc0 = 0.0, strandArc1 = 0.0;  // body angles the strands grow from
    bool glass = false;
    double glassScale = 0.0;
    double busyAmp = 0.0;
    double softWidth = 0.0;    // blur of the body edge, in units of the short side
    bool softByAngle = false;  // blur varies round the body (part hard, part soft)
    // Strand half width at the root and length (units of the short side).
    double rootWidth0 = 0.5, rootWidth1 = 1.5;
    double length0 = 0.08, length1 = 0.22;
    double minContrast = 110.0;  // foreground to background base colours
    bool clearGlass = false;     // a transparent object on a small opaque base
};

Recipe recipeFor(Kind kind) {
    Recipe r;
    switch (kind) {
        case Kind::Strands:
            r.strands = 40;
            r.strandArc0 = -1.1 * kPi;
            r.strandArc1 = 0.1 * kPi;
            break;
        case Kind::SoftEdge:
            r.softWidth = 0.05;
            break;
        case Kind::SemiTransparent:
            r.glass = true;
            r.glassScale = 0.2;
            break;
        case Kind::BusyBackground:
            r.strands = 8;
            r.strandArc0 = -0.9 * kPi;
            r.strandArc1 = -0.1 * kPi;
            r.busyAmp = 55.0;
            r.softWidth = 0.01;
            break;
        case Kind::HairBusy:
            r.strands = 150;
            r.strandArc0 = -1.2 * kPi;
            r.strandArc1 = 0.2 * kPi;
            r.busyAmp = 60.0;
            r.softWidth = 0.005;
            r.rootWidth0 = 0.3;
            r.rootWidth1 = 0.8;
            r.length0 = 0.1;
            r.length1 = 0.3;
            r.minContrast = 80.0;
            break;
        case Kind::Glass:
            r.glass = true;
            r.clearGlass = true;
            r.glassScale = 0.3;
            r.busyAmp = 30.0;
            r.softWidth = 0.01;
            break;
        case Kind::Mixed:
            r.strands = 24;
            r.strandArc0 = -0.95 * kPi;
            r.strandArc1 = -0.05 * kPi;
            r.glass = true;
            r.glassScale = 0.15;
            r.busyAmp = 35.0;
            r.softWidth = 0.06;
            r.softByAngle = true;
            break;
    }
    return r;
}

// Grows one strand from the body outwards as a smooth random walk and
// accumulates its coverage into `strand` (union with earlier strands). Every
// pixel near the path is flagged in `area`, including the faint tips whose
// coverage rounds to zero, so the trimap leaves the whole strand unknown.
void growStrand(Rng& rng, const Body& body, const Recipe& rc, double shortSide, int w, int h,
                std::vector<float>& strand, std::vector<uint8_t>& area, std::vector<float>& cur,
                std::vector<int>& touched) {
    double theta = rng.range(rc.strandArc0, rc.strandArc1);
    double x, y;
    body.boundaryPoint(theta, &x, &y);
    double radial = std::atan2((y - body.cy) / body.ry * body.rx, x - body.cx);
    // Root the strand just inside the body so it visibly grows out of it.
    x -= 1.5 * std::cos(radial);
    y -= 1.5 * std::sin(radial);
    double heading = radial + rng.range(-0.5, 0.5);
    double curvature = rng.range(-0.04, 0.04);
    const int steps = int(shortSide * rng.range(rc.length0, rc.length1)) + 4;
    const double hw0 = rng.range(rc.rootWidth0, rc.rootWidth1);
    const double op0 = rng.range(0.55, 1.0);

    touched.clear();
    for (int i = 0; i < steps; ++i) {
        double t = double(i) / steps;
        double hw = hw0 * (1.0 - t) + 0.3 * t;
        double op = op0 * (1.0 - 0.6 * t);
        double nx = x + std::cos(heading), ny = y + std::sin(heading);
        if (nx < 2.0 || ny < 2.0 || nx > w - 2.0 || ny > h - 2.0) break;
        // A strand that curls back into the body would vanish under it.
        if (i > 8 && body.distance(nx, ny, nullptr) < -2.0) break;
        // Distance of pixel centres to the segment (x,y)-(nx,ny).
        double reach = hw + 1.0;
        int x0 = std::max(0, int(std::floor(std::min(x, nx) - reach)));
        int x1 = std::min(w - 1, int(std::ceil(std::max(x, nx) + reach)));
        int y0 = std::max(0, int(std::floor(std::min(y, ny) - reach)));
        int y1 = std::min(h - 1, int(std::ceil(std::max(y, ny) + reach)));
        double dx = nx - x, dy = ny - y, len2 = dx * dx + dy * dy;
        for (int py = y0; py <= y1; ++py) {
            for (int px = x0; px <= x1; ++px) {
                double qx = px + 0.5 - x, qy = py + 0.5 - y;
                double s = std::clamp((qx * dx + qy * dy) / len2, 0.0, 1.0);
                double ex = qx - s * dx, ey = qy - s * dy;
                double dist = std::sqrt(ex * ex + ey * ey);
                if (dist >= reach) continue;
                size_t idx = size_t(py) * w + px;
                if (!area[idx]) area[idx] = 1;
                float cov = float(clamp01(hw + 0.5 - dist) * op);
                if (cur[idx] == 0.0f && cov > 0.0f) touched.push_back(int(idx));
                cur[idx] = std::max(cur[idx], cov);
            }
        }
        x = nx;
        y = ny;
        curvature = std::clamp(curvature + rng.range(-0.02, 0.02), -0.06, 0.06);
        heading += curvature;
    }
    // Within one strand coverage is the maximum over its segments (no dark
    // joints); strands over each other combine like stacked layers.
    for (int idx : touched) {
        strand[idx] = 1.0f - (1.0f - strand[idx]) * (1.0f - cur[idx]);
        cur[idx] = 0.0f;
    }
}

uint8_t channel(uint32_t p, int shift) {
    return uint8_t((p >> shift) & 0xFF);
}

}  // namespace

Composite makeComposite(const Options& opt) {
    Composite out;
    if (opt.width <= 0 || opt.height <= 0) return out;
    const int w = opt.width, h = opt.height;
    const size_t n = size_t(w) * h;
    const double shortSide = std::min(w, h);
    const Recipe rc = recipeFor(opt.kind);
    Rng rng(uint64_t(opt.seed) ^ (uint64_t(int(opt.kind) + 1) << 40));

    // Colours: foreground and background bases well apart, so the matte is
    // recoverable in principle; the fields then vary them smoothly.
    double fgBase[3], bgBase[3];
    randomColour(rng, fgBase);
    for (int tries = 0; tries < 64; ++tries) {
        randomColour(rng, bgBase);
        if (colourDistance(fgBase, bgBase) >= rc.minContrast) break;
    }
    ColourField fgField, bgField;
    fgField.randomise(rng, w, h, fgBase, 8.0, std::max(3.0, shortSide / 40.0));
    bgField.randomise(rng, w, h, bgBase, 12.0, std::max(4.0, shortSide / 24.0));
    if (rc.busyAmp > 0.0) bgField.makeBusy(rng, rc.busyAmp);

    Body body;
    body.cx = w * (0.5 + rng.range(-0.06, 0.06));
    body.cy = h * (0.56 + rng.range(-0.05, 0.05));
    double radius = shortSide * 0.28;
    body.rx = radius * rng.range(1.0, 1.2);
    body.ry = radius * rng.range(0.9, 1.1);
    body.a3 = rng.range(0.05, 0.12);
    body.p3 = rng.range(0.0, 2.0 * kPi);
    body.a5 = rng.range(0.02, 0.05);
    body.p5 = rng.range(0.0, 2.0 * kPi);
    const double softPhase = rng.range(0.0, 2.0 * kPi);

    Glass glass{};
    if (rc.glass) {
        glass.r = shortSide * rc.glassScale;
        double side = rng.uniform() < 0.5 ? -1.0 : 1.0;
        glass.cx = body.cx + side * (body.rx * 0.95 + glass.r * 0.35);
        glass.cy = body.cy - body.ry * rng.range(0.0, 0.3);
        glass.cx = std::clamp(glass.cx, glass.r + 4.0, w - glass.r - 4.0);
        glass.cy = std::clamp(glass.cy, glass.r + 4.0, h - glass.r - 4.0);
        double period = glass.r * rng.range(1.5, 3.0), angle = rng.range(0.0, kPi);
        glass.waveKx = 2.0 * kPi / period * std::cos(angle);
        glass.waveKy = 2.0 * kPi / period * std::sin(angle);
        glass.wavePhase = rng.range(0.0, 2.0 * kPi);
    }
    if (rc.clearGlass) {
        // The glass stands in the middle, the opaque body shrunk to its
        // base; alpha 0.1..0.45 inside, rising to about 0.6 at the rim.
        glass.cx = w * 0.5;
        glass.cy = h * 0.44;
        glass.base = 0.1;
        glass.swing = 0.2;
        glass.rimAmp = 0.15;
        glass.shine = 0.6;
        glass.lightAngle = rng.range(-0.9 * kPi, -0.1 * kPi);
        body.rx = glass.r * 0.5;
        body.ry = glass.r * 0.3;
        body.cx = glass.cx;
        body.cy = std::min(glass.cy + glass.r + body.ry * 0.5, h - body.ry - 4.0);
    }

    std::vector<float> strand(n, 0.0f), cur(n, 0.0f);
    std::vector<uint8_t> strandArea(n, 0);
    std::vector<int> touched;
    const int strandCount =
        rc.strands > 0
            ? std::max(1, int(std::lround(rc.strands * std::clamp(shortSide / 240.0, 0.5, 2.0))))
            : 0;
    for (int s = 0; s < strandCount; ++s)
        growStrand(rng, body, rc, shortSide, w, h, strand, strandArea, cur, touched);

    out.width = w;
    out.height = h;
    out.image.resize(n);
    out.foreground.resize(n);
    out.background.resize(n);
    out.alpha.resize(n);
    out.trimap.resize(n);

    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            const double px = x + 0.5, py = y + 0.5;
            double theta;
            double d = body.distance(px, py, &theta);
            double blur = rc.softWidth * shortSide;
            if (rc.softByAngle) blur *= std::max(0.0, std::sin(theta + softPhase));
            double a = edgeCoverage(d, blur);
            if (rc.glass) a = 1.0 - (1.0 - a) * (1.0 - glass.alpha(px, py));
            a = 1.0 - (1.0 - a) * (1.0 - strand[i]);
            out.alpha[i] = uint8_t(std::lround(clamp01(a) * 255.0));
            out.foreground[i] = fgField.at(px, py);
            if (rc.clearGlass) {
                // The highlight whitens the glass's own colour.
                const double hl = glass.highlight(px, py);
                if (hl > 0.0) {
                    uint32_t f = 0xFF000000u;
                    for (int shift = 0; shift <= 16; shift += 8) {
                        const double c = double((out.foreground[i] >> shift) & 0xFF);
                        f |= uint32_t(std::lround(c + (250.0 - c) * hl)) << shift;
                    }
                    out.foreground[i] = f;
                }
            }
            out.background[i] = bgField.at(px, py);
        }
    }

    for (size_t i = 0; i < n; ++i) {
        const uint32_t a = out.alpha[i], f = out.foreground[i], b = out.background[i];
        uint32_t p = 0xFF000000u;
        for (int shift = 0; shift <= 16; shift += 8) {
            uint32_t mix = a * channel(f, shift) + (255 - a) * channel(b, shift);
            p |= ((mix + 127) / 255) << shift;  // exact round-to-nearest: 255 is odd
        }
        out.image[i] = p;
    }

    std::vector<uint8_t> seed(n);
    for (size_t i = 0; i < n; ++i)
        seed[i] = (out.alpha[i] != 0 && out.alpha[i] != 255) || strandArea[i];
    std::vector<uint8_t> unknown = dilate(seed, w, h, std::max(0, opt.bandRadius));
    for (size_t i = 0; i < n; ++i) {
        if (unknown[i] || seed[i])
            out.trimap[i] = 128;
        else
            out.trimap[i] = out.alpha[i] == 255 ? 255 : 0;
    }
    return out;
}

}  // namespace vxsynth
