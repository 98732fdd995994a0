// Contracts of bench_validate_cases, checked on the real program's output
// for a small stand-in photo set (vxsynth composites of three sizes, one
// larger than the cases, so the motion blur shrinks it): the benchmark
// trimap rule, the picture as the exact composite of the layers written
// beside it, the wide set's truth being the photograph's own, the
// translucent kinds being translucent, and the same bytes for the same
// options.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QImage>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "imageio.h"
#include "vxsynth.h"

namespace fs = std::filesystem;

namespace {

const std::string kBin = VALIDATE_CASES_BIN;

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

QImage load(const fs::path& p) {
    QString why;
    return vxtool::readImage(QString::fromStdString(p.string()), &why);
}

std::vector<uint8_t> grey(const fs::path& p) {
    return vxtool::greyLevels(load(p));
}

struct Case {
    std::string name;
    fs::path dir;
    std::map<std::string, std::string> info;  // case.txt
    int w = 0, h = 0;
    std::vector<uint8_t> alpha, tri;
    QImage image, fg, bg;
    int num(const std::string& key) const { return std::stoi(info.at(key)); }
};

Case readCase(const fs::path& dir) {
    Case c;
    c.name = dir.filename().string();
    c.dir = dir;
    std::istringstream words(slurp(dir / "case.txt"));
    for (std::string w; words >> w;) {
        const size_t eq = w.find('=');
        if (eq != std::string::npos) c.info[w.substr(0, eq)] = w.substr(eq + 1);
    }
    c.image = vxtool::toOpaqueArgb32(load(dir / "image.png"));
    c.fg = vxtool::toOpaqueArgb32(load(dir / "foreground.png"));
    c.bg = vxtool::toOpaqueArgb32(load(dir / "background.png"));
    c.alpha = grey(dir / "alpha.png");
    c.tri = grey(dir / "trimap.png");
    c.w = c.image.width();
    c.h = c.image.height();
    return c;
}

class ValidateCases : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        char tmpl[] = "/tmp/vxvalidate-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Stand-in photographs with their truth.
        const struct {
            const char* name;
            vxsynth::Kind kind;
            int w, h;
        } photos[] = {{"P1", vxsynth::Kind::Strands, 160, 120},
                      {"P2", vxsynth::Kind::SoftEdge, 240, 180},
                      {"P3", vxsynth::Kind::Glass, 180, 135}};
        fs::create_directories(dir_ / "data" / "image");
        fs::create_directories(dir_ / "data" / "gt");
        for (const auto& p : photos) {
            vxsynth::Options o;
            o.width = p.w;
            o.height = p.h;
            o.kind = p.kind;
            o.seed = 5;
            const vxsynth::Composite c = vxsynth::makeComposite(o);
            QImage img(p.w, p.h, QImage::Format_RGB32), gt(p.w, p.h, QImage::Format_Grayscale8);
            for (int y = 0; y < p.h; ++y)
                for (int x = 0; x < p.w; ++x) {
                    img.setPixel(x, y, c.image[size_t(y) * p.w + x]);
                    gt.scanLine(y)[x] = c.alpha[size_t(y) * p.w + x];
                }
            const std::string file = std::string(p.name) + ".png";
            ASSERT_TRUE(img.save(QString::fromStdString((dir_ / "data/image" / file).string())));
            ASSERT_TRUE(gt.save(QString::fromStdString((dir_ / "data/gt" / file).string())));
        }
        ASSERT_EQ(run("--set wide", "wide"), 0);
        ASSERT_EQ(run("--set translucent --size 200x150", "translucent"), 0);
        ASSERT_EQ(run("--set translucent --size 200x150", "again"), 0);
        ASSERT_EQ(
            run("--set translucent --size 200x150 --kinds veil,mesh --seed 7 --count 1", "other"),
            0);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Runs the generator into dir_/OUT; its stdout goes to dir_/OUT.txt.
    static int run(const std::string& args, const std::string& out) {
        const std::string cmd =
            quote(kBin) + " " + args + " --data " + quote((dir_ / "data").string()) + " --out " +
            quote((dir_ / out).string()) + " >" + quote((dir_ / (out + ".txt")).string());
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The cases a run listed on stdout, read back.
    static std::vector<Case> cases(const std::string& out) {
        std::vector<Case> v;
        std::istringstream lines(slurp(dir_ / (out + ".txt")));
        for (std::string name, kind; lines >> name >> kind;)
            v.push_back(readCase(dir_ / out / name));
        return v;
    }
    static std::vector<Case> all() {
        std::vector<Case> v = cases("wide"), t = cases("translucent");
        v.insert(v.end(), t.begin(), t.end());
        return v;
    }

    static inline fs::path dir_;
};

// Every case, both sets: unknown is exactly the pixels within r of a pixel of
// another alpha class (or fractional themselves), the rest KEEP where alpha
// is 1 and CUT where it is 0; only a case that says keep_seed=1 (cut_seed=1)
// has KEEP (CUT) pixels inside that reach, and then there is no pixel beyond
// it at all. Brute force over the disc on every other pixel of every other
// row.
TEST_F(ValidateCases, TrimapIsTheBandOfRadiusR) {
    const std::vector<Case> v = all();
    ASSERT_EQ(v.size(), 3u + 12u);
    for (const Case& c : v) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.tri.size(), size_t(c.w) * c.h);
        ASSERT_EQ(c.alpha.size(), c.tri.size());
        const int r = c.num("radius");
        EXPECT_GE(r, 10);
        EXPECT_LE(r, 30);
        const bool keepSeed = c.num("keep_seed") == 1, cutSeed = c.num("cut_seed") == 1;
        size_t keep = 0, cut = 0, bad = 0;
        for (size_t i = 0; i < c.tri.size(); ++i) {
            const uint8_t t = c.tri[i], a = c.alpha[i];
            keep += t == 255;
            cut += t == 0;
            bad += (t != 0 && t != 128 && t != 255) || (t == 255 && a != 255) ||
                   (t == 0 && a != 0) || (a > 0 && a < 255 && t != 128);
        }
        EXPECT_EQ(bad, 0u) << "a KEEP not opaque, a CUT not clear or a fraction not unknown";
        EXPECT_GT(keep, 0u);
        EXPECT_GT(cut, 0u);
        std::vector<std::pair<int, int>> disc;
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx)
                if (dx * dx + dy * dy <= r * r) disc.push_back({dx, dy});
        size_t wrong = 0, farKeep = 0, farCut = 0, seededKeep = 0, seededCut = 0;
        for (int y = 0; y < c.h; y += 2)
            for (int x = 0; x < c.w; x += 2) {
                const uint8_t a = c.alpha[size_t(y) * c.w + x];
                bool near = a > 0 && a < 255;
                for (size_t k = 0; k < disc.size() && !near; ++k) {
                    const int qx = x + disc[k].first, qy = y + disc[k].second;
                    if (qx < 0 || qy < 0 || qx >= c.w || qy >= c.h) continue;
                    near = c.alpha[size_t(qy) * c.w + qx] != a;
                }
                const uint8_t want = near ? 128 : a, got = c.tri[size_t(y) * c.w + x];
                farKeep += !near && a == 255;
                farCut += !near && a == 0;
                if (got == want) continue;
                if (want == 128 && got == 255 && keepSeed)
                    ++seededKeep;
                else if (want == 128 && got == 0 && cutSeed)
                    ++seededCut;
                else
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0u);
        if (keepSeed) {
            EXPECT_EQ(farKeep, 0u) << "a KEEP seed although the erosion keeps pixels";
        }
        if (cutSeed) {
            EXPECT_EQ(farCut, 0u) << "a CUT seed although the dilation leaves pixels";
        }
    }
}

// The picture is round((a F + (255 - a) B) / 255) of the layers written
// beside it, channel by channel, on every pixel.
TEST_F(ValidateCases, PictureIsTheCompositeOfItsLayers) {
    for (const Case& c : all()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.fg.size(), c.image.size());
        ASSERT_EQ(c.bg.size(), c.image.size());
        size_t off = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const int a = c.alpha[size_t(y) * c.w + x];
                const QRgb i = c.image.pixel(x, y), f = c.fg.pixel(x, y), b = c.bg.pixel(x, y);
                const int ic[3] = {qRed(i), qGreen(i), qBlue(i)};
                const int fc[3] = {qRed(f), qGreen(f), qBlue(f)};
                const int bc[3] = {qRed(b), qGreen(b), qBlue(b)};
                for (int k = 0; k < 3; ++k)
                    off += std::abs(255 * ic[k] - (a * fc[k] + (255 - a) * bc[k])) > 127;
            }
        EXPECT_EQ(off, 0u);
    }
}

// A wide case is its photograph's foreground: the truth is the
// photograph's, and where it is opaque the picture shows the photograph.
TEST_F(ValidateCases, WideCaseKeepsItsPhotographsForeground) {
    const std::vector<Case> v = cases("wide");
    ASSERT_EQ(v.size(), 3u);
    for (const Case& c : v) {
        SCOPED_TRACE(c.name);
        const std::string scene = c.info.at("scene");
        EXPECT_EQ(c.name.rfind(scene + "-over-", 0), 0u);
        EXPECT_NE(c.info.at("background"), scene);
        const QImage photo = vxtool::toOpaqueArgb32(load(dir_ / "data/image" / (scene + ".png")));
        ASSERT_EQ(photo.size(), c.image.size());
        EXPECT_EQ(grey(dir_ / "data/gt" / (scene + ".png")), c.alpha);
        size_t opaque = 0, differ = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                if (c.alpha[size_t(y) * c.w + x] == 255) {
                    ++opaque;
                    differ += photo.pixel(x, y) != c.image.pixel(x, y);
                }
        EXPECT_GT(opaque, 0u);
        EXPECT_EQ(differ, 0u);
    }
}

// The translucent kinds are what they are for: most of the object (alpha >
// 0) is neither clear nor opaque, and a good part of it mid-valued.
TEST_F(ValidateCases, TranslucentCasesAreMostlyFractional) {
    const std::vector<Case> v = cases("translucent");
    ASSERT_EQ(v.size(), 12u);
    for (const Case& c : v) {
        SCOPED_TRACE(c.name);
        EXPECT_LE(c.w, 200);
        EXPECT_LE(c.h, 150);
        size_t object = 0, fractional = 0, mid = 0;
        for (uint8_t a : c.alpha) {
            object += a > 0;
            fractional += a > 0 && a < 255;
            mid += a >= 26 && a <= 230;
        }
        ASSERT_GT(object, 0u);
        EXPECT_GT(double(fractional) / object, 0.3);
        EXPECT_GT(double(mid) / object, 0.2);
    }
}

// The same options give the same bytes; another seed other cases, named by
// kind and seed.
TEST_F(ValidateCases, SameOptionsSameBytes) {
    EXPECT_EQ(slurp(dir_ / "translucent.txt"), slurp(dir_ / "again.txt"));
    for (const Case& c : cases("translucent"))
        for (const char* f : {"image.png", "trimap.png", "alpha.png", "case.txt"})
            EXPECT_EQ(slurp(c.dir / f), slurp(dir_ / "again" / c.name / f)) << c.name << "/" << f;
    EXPECT_EQ(slurp(dir_ / "other.txt"), "veil-7 veil\nmesh-7 mesh\n");
    EXPECT_NE(slurp(dir_ / "other/veil-7/image.png"), slurp(dir_ / "translucent/veil-1/image.png"));
    EXPECT_NE(slurp(dir_ / "other/mesh-7/alpha.png"), slurp(dir_ / "translucent/mesh-1/alpha.png"));
}

}  // namespace
