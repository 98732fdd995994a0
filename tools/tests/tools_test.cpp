// End-to-end tests of the command-line tools: each test runs the real
// binaries on small pictures written to a temporary folder and checks exit
// codes, messages and the bytes written.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QImage>
#include <QImageWriter>
#include <QString>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imageio.h"
#include "vxsynth.h"

namespace fs = std::filesystem;

namespace {

// What one tool run left behind. A code of -1 means no normal exit status was obtained, so it
// can't match any exit code the tests expect.
struct Result {
    int code = -1;
    std::string out, err;
};

// Reads in binary mode so the bytes arrive unchanged. A file that cannot be opened yields an empty
// string rather than an error.
std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Wraps a string in single quotes so the shell takes it literally. A single quote cannot be
// escaped inside such quotes, so each one closes the string, adds an escaped quote and reopens it:
// it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

QString qs(const fs::path& p) {
    return QString::fromStdString(p.string());
}

// Channel 0 is red (shift 16), 1 is green (shift 8) and 2 is blue (shift 0); the top byte is never
// returned. For 0xFF976464, channel 0 gives 0x97 = 151.
int chan(uint32_t p, int c) {
    return int((p >> (16 - 8 * c)) & 0xFF);
}

// Expects w * h pixels in row order. The index is widened to size_t before the multiplication so
// it cannot overflow int.
QImage rgbImage(const std::vector<uint32_t>& px, int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, px[size_t(y) * w + x]);
    return img;
}

// Writes through scanLine() row by row because QImage pads each row to a multiple of four bytes: a
// 95 pixel row takes 96 bytes, so one straight copy of the vector would skew the picture.
QImage greyImage(const std::vector<uint8_t>& v, int w, int h) {
    QImage img(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.scanLine(y)[x] = v[size_t(y) * w + x];
    return img;
}

// Shared scratch folder and a small composite; every test of the tools runs
// the binaries against files in it.
class ToolsTest : public ::testing::Test {
  protected:
    // GoogleTest calls this once per suite, not once per test. The parameterised suite derived
    // from this class inherits it, so that suite builds its own folder and composite, and files
    // never carry over from one suite to the other.
    static void SetUpTestSuite() {
        // The tools need no display; make sure Qt never looks for one.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // mkdtemp() replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/vxtools-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The size is repeated elsewhere: the size mismatch row of the failure test expects the
        // literal text 96x72, and the score test relies on gt.png not being 40x25.
        vxsynth::Options o;
        o.width = 96;
        o.height = 72;
        o.seed = 3;
        o.kind = vxsynth::Kind::Mixed;
        o.bandRadius = 5;
        comp_ = new vxsynth::Composite(vxsynth::makeComposite(o));
        ASSERT_TRUE(rgbImage(comp_->image, o.width, o.height).save(qs(dir_ / "image.png")));
        ASSERT_TRUE(greyImage(comp_->trimap, o.width, o.height).save(qs(dir_ / "trimap.png")));
        ASSERT_TRUE(greyImage(comp_->alpha, o.width, o.height).save(qs(dir_ / "gt.png")));
    }
    static void TearDownTestSuite() {
        // Resetting the pointer after the delete keeps a later suite from seeing a freed
        // composite. The error_code overload of remove_all makes a failed cleanup go unreported
        // instead of throwing.
        delete comp_;
        comp_ = nullptr;
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Runs a tool through the shell and waits for it to end. The arguments are pasted in unquoted
    // so that the shell splits them into words, which means callers must quote each path
    // themselves, normally with p().
    static Result run(const std::string& binary, const std::string& args) {
        static int counter = 0;
        const fs::path out = dir_ / ("stdout" + std::to_string(counter));
        // The counter advances only here, after the stdout name has used it, so both files of a
        // run share a number (stdout0 with stderr0) and no run overwrites the output of an earlier
        // one.
        const fs::path err = dir_ / ("stderr" + std::to_string(counter++));
        std::string cmd =
            quote(binary) + " " + args + " >" + quote(out.string()) + " 2>" + quote(err.string());
        int status = std::system(cmd.c_str());
        Result r;
        // std::system() returns a wait status, not an exit code, so the code has to be extracted
        // from it. If the shell did not exit normally there is no code to extract and -1 is
        // reported.
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }
    // Quoted form for command lines only. File access and expected messages need path(), since the
    // quotes added here would otherwise become part of the file name.
    static std::string p(const std::string& name) { return quote((dir_ / name).string()); }
    static fs::path path(const std::string& name) { return dir_ / name; }

    // Reads a picture back as one grey level per pixel. An unreadable file gives an empty vector
    // and a size of 0x0, and the reason is dropped, so callers notice it through their size or
    // content checks.
    static std::vector<uint8_t> readGrey(const std::string& name, int* w = nullptr,
                                         int* h = nullptr) {
        QString why;
        QImage img = vxtool::readImage(qs(dir_ / name), &why);
        if (w) *w = img.width();
        if (h) *h = img.height();
        return img.isNull() ? std::vector<uint8_t>{} : vxtool::greyLevels(img);
    }

    static inline fs::path dir_;
    // Owned by the fixture: created in SetUpTestSuite and deleted in TearDownTestSuite. Tests
    // compare against it and must copy before changing pixels, as all tests of a suite share it.
    static inline vxsynth::Composite* comp_ = nullptr;
};

// ---------------------------------------------------------------------------
// vxmatte

const std::string kVxmatte = VXMATTE_BIN;

// Adds a string parameter to the shared fixture, so TEST_P bodies can call both run() and
// GetParam() while the plain TEST_F tests stay without parameters.
class VxmatteQuality : public ToolsTest, public ::testing::WithParamInterface<const char*> {};

// The written matte keeps the trimap's hard constraints exactly, matches the
// ground truth of the composite loosely in the unknown band, and does not
// depend on the number of threads.
TEST_P(VxmatteQuality, WritesMatteThatHonoursTrimap) {
    const std::string q = GetParam();
    // The names carry both quality and thread count, so no run can be judged by a file that
    // another run wrote.
    const std::string out1 = "alpha_" + q + "_t1.png", out2 = "alpha_" + q + "_t2.png";
    Result r = run(kVxmatte, "--image " + p("image.png") + " --trimap " + p("trimap.png") +
                                 " --out " + p(out1) + " --quality " + q + " --threads 1");
    ASSERT_EQ(r.code, 0) << r.err;
    // Without --timing a successful run has to be silent on both streams.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    Result r2 = run(kVxmatte, "--image " + p("image.png") + " --trimap " + p("trimap.png") +
                                  " --out " + p(out2) + " --quality " + q + " --threads 2");
    ASSERT_EQ(r2.code, 0) << r2.err;

    int w = 0, h = 0;
    std::vector<uint8_t> a = readGrey(out1, &w, &h);
    // These checks must precede the loop, which uses the matte's indices on the composite's
    // arrays. An unreadable matte has width 0 and stops the test here.
    ASSERT_EQ(w, comp_->width);
    ASSERT_EQ(h, comp_->height);
    double se = 0;
    size_t unknown = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const uint8_t t = comp_->trimap[i];
        if (t == 255) {
            ASSERT_EQ(a[i], 255) << "KEEP pixel " << i;
        }
        if (t == 0) {
            ASSERT_EQ(a[i], 0) << "CUT pixel " << i;
        }
        if (t == 128) {
            // Squared error on a 0 to 1 scale: a level of 200 against a true 149 is off by 51, or
            // 0.2, and adds 0.04. The limit of 0.02 below thus allows a root mean square error of
            // about 0.14, or 36 levels.
            double d = (a[i] - double(comp_->alpha[i])) / 255.0;
            se += d * d;
            ++unknown;
        }
    }
    // Guards the division below and makes sure the band was really tested.
    ASSERT_GT(unknown, 0u);
    EXPECT_LT(se / unknown, 0.02) << "alpha MSE over the unknown band, quality " << q;
    EXPECT_EQ(readGrey(out2), a) << "1 and 2 threads disagree";
}

// The values become part of output file names as well as of the command line, so they must be
// usable in both.
INSTANTIATE_TEST_SUITE_P(Qualities, VxmatteQuality, ::testing::Values("hq", "fast"));

// --timing reports the compute time and the peak memory as key=value lines;
// --foreground writes the recovered colours, the source colour on KEEP.
TEST_F(ToolsTest, TimingAndForegroundOutputs) {
    for (const char* q : {"fast", "hq"}) {
        SCOPED_TRACE(q);
        // Each quality gets its own foreground file because that one is read back below; the matte
        // name is shared since its content is not checked here.
        const std::string fgName = std::string("fg_") + q + ".png";
        Result r = run(kVxmatte, "--image " + p("image.png") + " --trimap " + p("trimap.png") +
                                     " --out " + p("alpha_timed.png") + " --foreground " +
                                     p(fgName) + " --timing --threads 2 --quality " + q);
        ASSERT_EQ(r.code, 0) << r.err;
        // A key that is never printed leaves its value at -1, which fails the range checks below.
        double compute = -1, recover = -1, rss = -1, gap = -1;
        int lines = 0;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line); ++lines) {
            // rfind with position 0 matches only at the start of the line. The substr offsets are
            // the key lengths including the equals sign, so renaming a key means changing its
            // number too: 10 for compute_s=, 19 for progress_gap_max_s=.
            if (line.rfind("compute_s=", 0) == 0) compute = std::stod(line.substr(10));
            if (line.rfind("recover_s=", 0) == 0) recover = std::stod(line.substr(10));
            if (line.rfind("peak_rss_mb=", 0) == 0) rss = std::stod(line.substr(12));
            if (line.rfind("progress_gap_max_s=", 0) == 0) gap = std::stod(line.substr(19));
        }
        // Together with the four values this rules out extra or repeated lines.
        EXPECT_EQ(lines, 4) << r.out;
        EXPECT_GE(compute, 0.0) << r.out;
        EXPECT_GE(gap, 0.0) << r.out;
        EXPECT_LE(gap, compute + 1e-3) << r.out;  // a gap lies within the compute
        EXPECT_GE(recover, 0.0) << r.out;
        EXPECT_GT(rss, 1.0) << r.out;

        QString why;
        QImage fg = vxtool::readImage(qs(path(fgName)), &why);
        ASSERT_FALSE(fg.isNull()) << why.toStdString();
        ASSERT_EQ(fg.width(), comp_->width);
        ASSERT_EQ(fg.height(), comp_->height);
        EXPECT_FALSE(fg.hasAlphaChannel());
        double se = 0;
        size_t n = 0;
        for (int y = 0; y < fg.height(); ++y)
            for (int x = 0; x < fg.width(); ++x) {
                const size_t i = size_t(y) * fg.width() + x;
                const QRgb got = fg.pixel(x, y);
                if (comp_->trimap[i] == 255) {
                    // The mask removes the top byte, so only red, green and blue are compared.
                    ASSERT_EQ(got & 0xFFFFFFu, comp_->image[i] & 0xFFFFFFu) << "KEEP pixel " << i;
                }
                // Only the mostly opaque part of the unknown band counts, since a nearly
                // transparent pixel reveals little of its foreground colour.
                if (comp_->trimap[i] == 128 && comp_->alpha[i] >= 128) {
                    for (int c = 0; c < 3; ++c) {
                        double d = (chan(got, c) - chan(comp_->foreground[i], c)) / 255.0;
                        // Dividing by 3 averages the channels, so n counts pixels and not samples.
                        // One channel off by 51 adds 0.04 / 3, about 0.0133.
                        se += d * d / 3.0;
                    }
                    ++n;
                }
            }
        ASSERT_GT(n, 0u);
        EXPECT_LT(se / n, 0.05) << "foreground colour MSE where alpha >= 0.5";
    }
}

// Every encoding a trimap or picture comes in must give the same matte as
// the plain grey PNG: a palette whose indices are not the grey levels, an
// RGB trimap, a TIFF picture. A JPEG picture differs in its colours but the
// constraints must still hold exactly.
TEST_F(ToolsTest, ReadsPaletteRgbTiffAndJpegInputs) {
    const int w = comp_->width, h = comp_->height;
    QImage pal(w, h, QImage::Format_Indexed8);
    // Index 0 is unknown, 1 is KEEP and 2 is CUT. A reader that took the indices for grey levels
    // would see only 0, 1 and 2, and the matte would no longer equal the reference.
    pal.setColorTable({qRgb(128, 128, 128), qRgb(255, 255, 255), qRgb(0, 0, 0)});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t t = comp_->trimap[size_t(y) * w + x];
            pal.scanLine(y)[x] = t == 128 ? 0 : (t == 255 ? 1 : 2);
        }
    ASSERT_TRUE(pal.save(qs(path("trimap_pal.png"))));
    ASSERT_TRUE(greyImage(comp_->trimap, w, h)
                    .convertToFormat(QImage::Format_RGB32)
                    .save(qs(path("trimap_rgb.png"))));
    QImage img = rgbImage(comp_->image, w, h);
    ASSERT_TRUE(img.save(qs(path("image.tif")), "tiff"));
    ASSERT_TRUE(img.save(qs(path("image.jpg")), "jpeg", 90));

    // The reference uses the same quality and thread count as the rows below, so the input
    // encoding is the only difference.
    Result ref = run(kVxmatte, "--image " + p("image.png") + " --trimap " + p("trimap.png") +
                                   " --out " + p("alpha_ref.png") + " --quality fast --threads 2");
    ASSERT_EQ(ref.code, 0) << ref.err;
    const std::vector<uint8_t> want = readGrey("alpha_ref.png");

    struct Row {
        const char* name;
        const char* image;
        const char* trimap;
        bool sameAsReference;
    };
    const Row rows[] = {{"palette trimap", "image.png", "trimap_pal.png", true},
                        {"rgb trimap", "image.png", "trimap_rgb.png", true},
                        {"tiff image", "image.tif", "trimap.png", true},
                        {"jpeg image", "image.jpg", "trimap.png", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The first two letters of the row name make the file name, as in alpha_pa.png. A new row
        // needs a different pair, or it could be judged by another row's file.
        const std::string out = std::string("alpha_") + row.name[0] + row.name[1] + ".png";
        Result r = run(kVxmatte, "--image " + p(row.image) + " --trimap " + p(row.trimap) +
                                     " --out " + p(out) + " --quality fast --threads 2");
        ASSERT_EQ(r.code, 0) << r.err;
        std::vector<uint8_t> got = readGrey(out);
        ASSERT_EQ(got.size(), want.size());
        if (row.sameAsReference) {
            EXPECT_EQ(got, want);
        } else {
            for (size_t i = 0; i < got.size(); ++i) {
                if (comp_->trimap[i] == 255) {
                    ASSERT_EQ(got[i], 255) << "KEEP pixel " << i;
                }
                if (comp_->trimap[i] == 0) {
                    ASSERT_EQ(got[i], 0) << "CUT pixel " << i;
                }
            }
        }
    }
}

// Each failure has its own exit code and one line on stderr naming the cause,
// and leaves no output behind.
TEST_F(ToolsTest, FailuresReportOneLineAndDistinctCodes) {
    const int w = comp_->width, h = comp_->height;
    std::vector<uint8_t> noCut = comp_->trimap, noKeep = comp_->trimap;
    // Turning every CUT pixel into unknown leaves a trimap without background; the next loop does
    // the same for KEEP.
    for (uint8_t& t : noCut)
        if (t == 0) t = 128;
    for (uint8_t& t : noKeep)
        if (t == 255) t = 128;
    ASSERT_TRUE(greyImage(noCut, w, h).save(qs(path("trimap_nocut.png"))));
    ASSERT_TRUE(greyImage(noKeep, w, h).save(qs(path("trimap_nokeep.png"))));
    ASSERT_TRUE(
        greyImage(comp_->trimap, w, h).copy(0, 0, w - 1, h).save(qs(path("trimap_narrow.png"))));
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before any tool reads it.
    std::ofstream(path("not_an_image.png")) << "plain text, not a picture\n";

    // Two threads keep the rows that reach the engine quick on a loaded machine.
    const std::string img = " --threads 2 --image " + p("image.png");
    const std::string tri = " --trimap " + p("trimap.png");
    const std::string out = " --out " + p("should_not_exist.png");
    const std::string imgPath = path("image.png").string();
    struct Row {
        const char* name;
        std::string args;
        int code;
        std::string prefix;
    };
    // Codes by cause: 2 for bad usage, 3 for an unreadable input, 4 for differing sizes, 5 for a
    // trimap without CUT or KEEP, 7 for an output that cannot be written. Only the start of each
    // message is compared, so its tail may change freely.
    const Row rows[] = {
        {"no arguments", "", 2, "vxmatte: --image, --trimap and --out are required"},
        {"no output", img + tri, 2, "vxmatte: --image, --trimap and --out are required"},
        {"unknown option", img + tri + out + " --frobnicate", 2,
         "vxmatte: unknown argument '--frobnicate'"},
        {"bad quality", img + tri + out + " --quality best", 2,
         "vxmatte: --quality must be hq or fast"},
        {"bad threads", img + tri + out + " --threads two", 2, "vxmatte: --threads must be"},
        {"missing value", img + tri + out + " --threads", 2, "vxmatte: --threads needs"},
        {"missing image", " --image " + p("nope.png") + tri + out, 3,
         "vxmatte: cannot read image '" + path("nope.png").string() + "'"},
        {"missing trimap", img + " --trimap " + p("nope.png") + out, 3,
         "vxmatte: cannot read trimap '" + path("nope.png").string() + "'"},
        {"unreadable image", " --image " + p("not_an_image.png") + tri + out, 3,
         "vxmatte: cannot read image '" + path("not_an_image.png").string() + "'"},
        {"size mismatch", img + " --trimap " + p("trimap_narrow.png") + out, 4,
         "vxmatte: trimap '" + path("trimap_narrow.png").string() + "' is 95x72 but image '" +
             imgPath + "' is 96x72"},
        {"no CUT", img + " --trimap " + p("trimap_nocut.png") + out, 5,
         "vxmatte: the trimap needs at least one background"},
        {"no KEEP", img + " --trimap " + p("trimap_nokeep.png") + out, 5,
         "vxmatte: the trimap needs at least one background"},
        {"unwritable output", img + tri + " --out " + p("no_such_dir/alpha.png"), 7,
         "vxmatte: cannot write '" + path("no_such_dir/alpha.png").string() + "'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Result r = run(kVxmatte, row.args);
        EXPECT_EQ(r.code, row.code) << r.err;
        EXPECT_EQ(r.err.rfind(row.prefix, 0), 0u) << "stderr: " << r.err;
        // Needed before the next check: on an empty string both find() and size() - 1 give the
        // largest size_t, so they would compare equal and silence would pass as one line.
        ASSERT_FALSE(r.err.empty());
        // The first newline must also be the last character, so a second line fails and so does a
        // missing line end.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
        EXPECT_FALSE(fs::exists(path("should_not_exist.png")));
    }
}

// ---------------------------------------------------------------------------
// vxscore, vxscale, vxsynth

const std::string kVxscore = VXSCORE_BIN;
const std::string kVxscale = VXSCALE_BIN;
const std::string kVxsynth = VXSYNTH_BIN;

// A 40x25 fixture with hand-computed scores. Rows 0-9 are unknown (400 px),
// rows 10-14 KEEP, rows 15-24 CUT. Ground truth: 255 on rows 0-14 except the
// first 10 pixels of row 9 (0); 0 elsewhere.
//   alpha errors: 100 unknown pixels at 153 instead of 255 (0.4 each),
//                 10 CUT pixels at 255 instead of 0 (1.0 each, SAD only)
//   SAD = (100 * 0.4 + 10 * 1.0) / 1000 = 0.05
//   MSE = 100 * 0.16 / 400 = 0.04
//   fg errors: 40 unknown pixels with gt alpha > 0 off by 51 in red (0.2),
//              errors on KEEP and on gt-alpha-0 pixels are not counted;
//              fg_mse = 40 * (0.04 / 3) / 390 (unknown with gt > 0 = 390)
TEST_F(ToolsTest, ScoreFollowsBenchmarkConvention) {
    const int w = 40, h = 25;
    std::vector<uint8_t> gt(w * h, 0), tri(w * h, 0);
    for (int i = 0; i < w * h; ++i) {
        int y = i / w;
        tri[i] = y < 10 ? 128 : (y < 15 ? 255 : 0);
        gt[i] = y < 15 ? 255 : 0;
    }
    for (int x = 0; x < 10; ++x) gt[9 * w + x] = 0;  // 10 unknown pixels with gt 0
    // Copied after the ten ground truth pixels of row 9 were cleared, so these pixels carry no
    // alpha error. Copying earlier would add ten errors of 1.0.
    std::vector<uint8_t> alpha = gt;
    // The first 100 pixels lie in rows 0 to 2, all unknown with ground truth 255; 153 / 255 is
    // 0.6, hence the error of 0.4.
    for (int i = 0; i < 100; ++i) alpha[i] = 153;
    for (int i = 0; i < 10; ++i) alpha[20 * w + i] = 255;
    std::vector<uint32_t> gtfg(w * h, 0xFF646464u), fg = gtfg;
    // Pixels 100 to 139 fall in rows 2 and 3, where the ground truth alpha is 255. Red goes from
    // 0x64 = 100 to 0x97 = 151.
    for (int i = 0; i < 40; ++i) fg[100 + i] = 0xFF976464u;     // +51 red, unknown
    for (int i = 0; i < 10; ++i) fg[12 * w + i] = 0xFF000000u;  // KEEP: ignored
    for (int x = 0; x < 10; ++x) fg[9 * w + x] = 0xFFFFFFFFu;   // gt alpha 0: ignored
    // Ground truth in RGB and the trimap as a palette, as benchmark sets ship.
    ASSERT_TRUE(
        greyImage(gt, w, h).convertToFormat(QImage::Format_RGB32).save(qs(path("s_gt.png"))));
    ASSERT_TRUE(
        greyImage(tri, w, h).convertToFormat(QImage::Format_Indexed8).save(qs(path("s_tri.png"))));
    ASSERT_TRUE(greyImage(alpha, w, h).save(qs(path("s_alpha.png"))));
    ASSERT_TRUE(rgbImage(fg, w, h).save(qs(path("s_fg.png"))));
    ASSERT_TRUE(rgbImage(gtfg, w, h).save(qs(path("s_gtfg.png"))));

    const std::string base =
        "--alpha " + p("s_alpha.png") + " --gt " + p("s_gt.png") + " --trimap " + p("s_tri.png");
    Result r = run(kVxscore, base);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "sad=0.0500 mse=0.040000 unknown=400\n");
    r = run(kVxscore, base + " --fg " + p("s_fg.png") + " --gtfg " + p("s_gtfg.png"));
    ASSERT_EQ(r.code, 0) << r.err;
    char want[128];
    // The expected value is computed rather than typed in; it prints as 0.001368.
    std::snprintf(want, sizeof want, "sad=0.0500 mse=0.040000 fg_mse=%.6f unknown=400\n",
                  40 * (0.04 / 3) / 390);
    EXPECT_EQ(r.out, want);

    // The shared gt.png is 96x72 against 40x25 here, so the sizes clash. The two runs after it
    // cover a missing file and --fg without its --gtfg partner.
    r = run(kVxscore,
            "--alpha " + p("s_alpha.png") + " --gt " + p("gt.png") + " --trimap " + p("s_tri.png"));
    EXPECT_EQ(r.code, 4) << r.err;
    r = run(kVxscore,
            "--alpha " + p("nope.png") + " --gt " + p("s_gt.png") + " --trimap " + p("s_tri.png"));
    EXPECT_EQ(r.code, 3) << r.err;
    r = run(kVxscore, base + " --fg " + p("s_fg.png"));
    EXPECT_EQ(r.code, 2) << r.err;
}

// Nearest copies each source pixel into a factor x factor block (trimap levels
// survive); bicubic keeps a constant constant and a linear ramp linear away
// from the borders, and sizes follow the factor.
TEST_F(ToolsTest, ScaleNearestAndBicubic) {
    const int w = 12, h = 6;
    std::vector<uint8_t> levels(w * h), ramp(w * h);
    for (int i = 0; i < w * h; ++i) {
        // The levels are 0, 63, 127, 191 and 255, and the first five pixels read 0, 127, 255, 63,
        // 191. Neighbours differ strongly, so any blending or shifted block shows up.
        levels[i] = uint8_t((i * 7 % 5) * 255 / 4);  // five levels in no spatial order
        // Runs from 10 in column 0 to 230 in column 11, so nothing wraps in eight bits.
        ramp[i] = uint8_t(10 + 20 * (i % w));
    }
    ASSERT_TRUE(greyImage(levels, w, h).save(qs(path("sc_levels.png"))));
    ASSERT_TRUE(
        greyImage(ramp, w, h).convertToFormat(QImage::Format_RGB32).save(qs(path("sc_ramp.png"))));

    Result r = run(kVxscale, "--in " + p("sc_levels.png") + " --out " + p("sc_levels4.png") +
                                 " --factor 4 --filter nearest --grey");
    ASSERT_EQ(r.code, 0) << r.err;
    int ow = 0, oh = 0;
    std::vector<uint8_t> big = readGrey("sc_levels4.png", &ow, &oh);
    ASSERT_EQ(ow, 4 * w);
    ASSERT_EQ(oh, 4 * h);
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x)
            ASSERT_EQ(big[size_t(y) * ow + x], levels[size_t(y / 4) * w + x / 4]) << x << "," << y;

    // No --filter is given, so this also pins the default filter.
    r = run(kVxscale, "--in " + p("sc_ramp.png") + " --out " + p("sc_ramp4.png") + " --factor 4");
    ASSERT_EQ(r.code, 0) << r.err;
    QString why;
    QImage rampBig = vxtool::readImage(qs(path("sc_ramp4.png")), &why);
    ASSERT_EQ(rampBig.width(), 4 * w);
    ASSERT_EQ(rampBig.height(), 4 * h);
    // Eight output pixels, or two input columns, are skipped at each side, where the filter may
    // need samples beyond the edge. At x = 8 the input coordinate is 1.625 and the expected level
    // 42.5.
    for (int y = 0; y < rampBig.height(); ++y)
        for (int x = 8; x < rampBig.width() - 8; ++x) {
            // Output centre x+0.5 sits at input coordinate (x+0.5)/4 - 0.5.
            const double want = 10 + 20 * ((x + 0.5) / 4.0 - 0.5);
            const QRgb px = rampBig.pixel(x, y);
            // Rounding to a whole level moves a value by up to 0.5; the extra 0.01 absorbs
            // floating point error.
            ASSERT_NEAR(qRed(px), want, 0.51) << x << "," << y;
            ASSERT_EQ(qRed(px), qGreen(px));
            ASSERT_EQ(qRed(px), qBlue(px));
        }

    // 12 and 6 times 2.5 are exactly 30 and 15, so the expected size does not depend on a rounding
    // rule.
    r = run(kVxscale, "--in " + p("sc_ramp.png") + " --out " + p("sc_half.png") + " --factor 2.5");
    ASSERT_EQ(r.code, 0) << r.err;
    readGrey("sc_half.png", &ow, &oh);
    EXPECT_EQ(ow, 30);
    EXPECT_EQ(oh, 15);
    r = run(kVxscale, "--in " + p("sc_ramp.png") + " --out " + p("sc_bad.png") + " --factor 0");
    EXPECT_EQ(r.code, 2);
}

// The generator tool writes exactly the library's composite.
TEST_F(ToolsTest, SynthToolWritesLibraryComposite) {
    // These arguments must mirror the options set below, or the two composites differ. The test
    // does not create the synth folder, so the tool has to.
    Result r = run(kVxsynth, "--kind strands --seed 9 --size 64x40 --band 3 --out " + p("synth"));
    ASSERT_EQ(r.code, 0) << r.err;
    vxsynth::Options o;
    o.width = 64;
    o.height = 40;
    o.seed = 9;
    o.kind = vxsynth::Kind::Strands;
    o.bandRadius = 3;
    const vxsynth::Composite c = vxsynth::makeComposite(o);
    EXPECT_EQ(readGrey("synth/alpha.png"), c.alpha);
    EXPECT_EQ(readGrey("synth/trimap.png"), c.trimap);
    struct Pic {
        const char* file;
        const std::vector<uint32_t>* px;
    };
    for (Pic pic : {Pic{"synth/image.png", &c.image}, Pic{"synth/fg.png", &c.foreground},
                    Pic{"synth/bg.png", &c.background}}) {
        QString why;
        QImage img = vxtool::readImage(qs(path(pic.file)), &why);
        ASSERT_EQ(img.size(), QSize(64, 40)) << pic.file;
        // The comparison covers all 32 bits. Converting first gives each pixel an opaque top byte,
        // whatever format the file was read in.
        img = img.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 64; ++x)
                ASSERT_EQ(img.pixel(x, y), (*pic.px)[size_t(y) * 64 + x]) << pic.file;
    }
    // An unknown kind must be refused before the output folder is created.
    r = run(kVxsynth, "--kind plaid --out " + p("synth2"));
    EXPECT_EQ(r.code, 2);
    EXPECT_FALSE(fs::exists(path("synth2")));
}

}  // namespace
