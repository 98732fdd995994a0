// vxmatte: computes the alpha matte of a picture from a trimap with the
// engine, through the same entry points and the same record the editor uses.
// With --previous and --strokes it replays one magic-brush stroke instead:
// the editor's local recompute after the stroke (refine.h), on the mask the
// previous compute left.
//
// Exit codes: 0 done, 2 usage, 3 missing or unreadable input, 4 picture and
// trimap sizes differ, 5 the trimap lacks KEEP or CUT marks, 6 engine
// failure, 7 an output cannot be written. Every failure prints one line on
// stderr starting with "vxmatte: ".
#include <sys/resource.h>

#include <QImage>
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "engine_loader.h"
#include "imageio.h"
#include "refine.h"

namespace {

// main returns these as the process exit status, so scripts depend on the values.
enum Exit { kOk = 0, kUsage = 2, kInput = 3, kSize = 4, kMarks = 5, kEngine = 6, kWrite = 7 };

const char kUsageText[] =
    "usage: vxmatte --image IMG --trimap TRI --out ALPHA.png [--quality hq|fast]\n"
    "               [--foreground FG.png] [--threads N] [--timing] [--verbose]\n"
    "  IMG, TRI: PNG, TIFF or JPEG. Trimap grey 0 = background, 255 = foreground,\n"
    "  anything else = compute. Writes 8-bit grey alpha; --foreground also writes\n"
    "  the recovered foreground colours as RGB. --threads 0 uses every core.\n"
    "  --timing prints compute_s=<s> (alpha compute alone), progress_gap_max_s=<s>\n"
    "           (longest wait between two progress reports) and peak_rss_mb=<MB>.\n"
    "\n"
    "       vxmatte --image IMG --trimap TRI --previous PREV.png --strokes STROKES\n"
    "               --out ALPHA.png [--quality hq|fast] [--foreground FG.png] ...\n"
    "  Replays one magic-brush stroke as the editor does after it. TRI is the\n"
    "  trimap of the previous compute and PREV its alpha (as vxmatte wrote it):\n"
    "  together the mask before the stroke. STROKES is TRI with the stroke\n"
    "  painted in: the pixels whose grey differs from TRI's are the stroke, grey\n"
    "  0 CUT, 255 KEEP, any other COMPUTE (paint COMPUTE over TRI's own unknown\n"
    "  grey with another value, e.g. 64), all of one class. The recompute runs\n"
    "  over the stroke's rectangle (the changed pixels' box grown by 10, as the\n"
    "  editor grows the brush's) with the editor's record; --timing also prints\n"
    "  stroke_rect=x,y,w,h.\n";

// Prints the failure line and hands the code back, so a caller can report and leave in one return
// statement.
int fail(int code, const std::string& line) {
    std::fprintf(stderr, "vxmatte: %s\n", line.c_str());
    return code;
}

std::string str(const QString& s) {
    return s.toLocal8Bit().toStdString();
}

// Engine error text reduced to one line.
std::string engineText(const vxtool::EngineApi& api) {
    // lastErrorText is resolved by name and may be null; that case and an empty text both end as
    // "no details".
    std::string t = api.lastErrorText ? api.lastErrorText() : "";
    // Line breaks become spaces to keep each failure on one stderr line.
    for (char& c : t)
        if (c == '\n' || c == '\r') c = ' ';
    return t.empty() ? "no details" : t;
}

// An empty string means the option was not given. previous also decides whether run replays a
// stroke, and foreground whether colours are recovered.
struct Args {
    std::string image, trimap, out, foreground, previous, strokes;
    bool hq = true;
    int threads = -1;  // -1: leave the engine's default
    bool timing = false;
    bool verbose = false;
};

// Returns kOk, or the exit code after printing the reason.
int parseArgs(int argc, char** argv, Args* a, bool* help) {
    vxtool::ArgCursor arg(argc, argv);
    while (arg.next()) {
        const std::string& opt = arg.option();
        std::string value;
        // Fetches the option's value or prints the usage error itself, so the branches below only
        // have to return kUsage.
        auto need = [&](std::string* dst, const char* what) {
            if (arg.value(dst)) return true;
            fail(kUsage, opt + " needs " + what);
            return false;
        };
        if (opt == "--help" || opt == "-h") {
            *help = true;
            // Leaves before the required-option checks, so --help works alone; arguments after it
            // are not read.
            return kOk;
        } else if (opt == "--image") {
            if (!need(&a->image, "a file name")) return kUsage;
        } else if (opt == "--trimap") {
            if (!need(&a->trimap, "a file name")) return kUsage;
        } else if (opt == "--out") {
            if (!need(&a->out, "a file name")) return kUsage;
        } else if (opt == "--previous") {
            if (!need(&a->previous, "a file name")) return kUsage;
        } else if (opt == "--strokes") {
            if (!need(&a->strokes, "a file name")) return kUsage;
        } else if (opt == "--foreground") {
            if (!need(&a->foreground, "a file name")) return kUsage;
        } else if (opt == "--quality") {
            if (!need(&value, "hq or fast")) return kUsage;
            if (value != "hq" && value != "fast")
                return fail(kUsage, "--quality must be hq or fast, not '" + value + "'");
            a->hq = value == "hq";
        } else if (opt == "--threads") {
            long n = 0;
            if (!need(&value, "a number")) return kUsage;
            // The upper bound of 4096 makes the later cast from long to int lossless.
            if (!vxtool::parseInt(value, 0, 4096, &n))
                return fail(kUsage,
                            "--threads must be a whole number 0..4096, not '" + value + "'");
            a->threads = int(n);
        } else if (opt == "--timing" && !arg.hasInlineValue()) {
            a->timing = true;
        } else if (opt == "--verbose" && !arg.hasInlineValue()) {
            a->verbose = true;
        } else {
            // Flags written with a value, such as --timing=1, also land here, because their
            // branches require that there is no inline value.
            return fail(kUsage, "unknown argument '" + std::string(arg.raw()) + "' (try --help)");
        }
    }
    if (a->image.empty() || a->trimap.empty() || a->out.empty())
        return fail(kUsage, "--image, --trimap and --out are required (try --help)");
    // Either both names are given or neither. run looks at previous alone to choose the replay,
    // and this check lets it count on strokes as well.
    if (a->previous.empty() != a->strokes.empty())
        return fail(kUsage, "--previous and --strokes go together (try --help)");
    return kOk;
}

// Progress: silent by default; with --verbose a dot on stderr at most once a
// second, so long computes show they are alive without flooding logs.
// It also keeps the longest wait between two reports of the alpha compute,
// which a display relies on to stay alive.
struct Progress {
    bool verbose = false;
    // Tells the caller that a row of dots is open and needs a line break.
    bool printed = false;
    // Time of the last dot. It starts at construction, so no dot appears during the first second.
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastReport = std::chrono::steady_clock::now();
    double maxGapS = 0;
};

// The engine calls this with the record's user pointer, so the Progress object must outlive the
// engine call. The gap is measured whether or not verbose is set.
int onProgress(int /*done*/, int /*total*/, void* user) {
    auto* p = static_cast<Progress*>(user);
    const auto reported = std::chrono::steady_clock::now();
    // Reports 0.2 s, 0.9 s and 1.1 s after the start give gaps of 0.2, 0.7 and 0.2 s, so maxGapS
    // ends at 0.7.
    p->maxGapS =
        std::max(p->maxGapS, std::chrono::duration<double>(reported - p->lastReport).count());
    p->lastReport = reported;
    if (p->verbose) {
        auto now = std::chrono::steady_clock::now();
        // last moves only when a dot is printed: reports every 0.3 s give a dot at about 1.2 s and
        // the next at about 2.4 s.
        if (now - p->last >= std::chrono::seconds(1)) {
            std::fputc('.', stderr);
            std::fflush(stderr);
            p->printed = true;
            p->last = now;
        }
    }
    return 1;  // never cancel
}

// This is the high-water mark of the whole process, so decoding the pictures counts as well as the
// compute.
double peakRssMb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

// Reads a grey picture of the given size; returns kOk or the exit code
// after printing the reason.
int readGrey(const std::string& path, const char* what, int w, int h, std::vector<uint8_t>* out) {
    QString why;
    const QImage img = vxtool::readImage(QString::fromLocal8Bit(path.c_str()), &why);
    if (img.isNull())
        return fail(kInput, std::string("cannot read ") + what + " '" + path + "': " + str(why));
    // Both sides must match, not just the pixel count: 800x600 and 600x800 hold equally many
    // pixels, but the row offsets used later would point at the wrong ones.
    if (img.width() != w || img.height() != h)
        return fail(kSize, std::string(what) + " '" + path + "' is " + std::to_string(img.width()) +
                               "x" + std::to_string(img.height()) + " but the image is " +
                               std::to_string(w) + "x" + std::to_string(h));
    *out = vxtool::greyLevels(img);
    return kOk;
}

// One stroke replayed: the mask before it from the trimap's marks and the
// previous alpha's estimates, the stroke from the pixels where the strokes
// picture differs from the trimap, then the editor's local recompute.
int refine(const Args& a, const vxtool::EngineApi& api, QImage& image, QImage& fg,
           const std::vector<uint8_t>& triGrey) {
    const int w = image.width(), h = image.height();
    std::vector<uint8_t> prevGrey, strokeGrey;
    if (int rc = readGrey(a.previous, "previous alpha", w, h, &prevGrey); rc != kOk) return rc;
    if (int rc = readGrey(a.strokes, "strokes", w, h, &strokeGrey); rc != kOk) return rc;
    const size_t n = size_t(w) * h;
    // before is the mask ahead of the stroke, mask is the same with the stroke painted in, and
    // changed flags the pixels from which the stroke's rectangle is found.
    std::vector<uint8_t> before(n), mask(n), changed(n, 0);
    int strokeClass = -1;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t t = vxtool::trimapByte(triGrey[i]);
        // Known pixels keep their mark. Pixels the trimap leaves to compute take the estimate that
        // matches their previous alpha, which rebuilds the mask the earlier compute left.
        before[i] = t == 126 ? vxtool::estimateFromAlpha(prevGrey[i]) : t;
        mask[i] = before[i];
        // Raw greys are compared, not classes: a trimap grey of 128 painted over with 64 is
        // COMPUTE both times, yet it belongs to the stroke.
        if (strokeGrey[i] == triGrey[i]) continue;
        const int cls = strokeGrey[i] == 0     ? VX_TM_CUT
                        : strokeGrey[i] == 255 ? VX_TM_KEEP
                                               : VX_TM_COMPUTE;
        // strokeClass is -1 until the first changed pixel sets it; after that a pixel of another
        // class ends the replay.
        if (strokeClass >= 0 && cls != strokeClass)
            return fail(kUsage, "the strokes picture mixes classes; one stroke has one");
        strokeClass = cls;
        changed[i] = 1;
        mask[i] = cls == VX_TM_CUT    ? VX_ALPHA_CUT
                  : cls == VX_TM_KEEP ? VX_ALPHA_KEEP
                                      : VX_ALPHA_COMPUTE;
    }
    vxtool::LocalRecompute job;
    // localRecord assumes rows of 4 * width bytes, which 32-bit QImage rows have. The job only
    // borrows its buffers, so they must stay in place until the run returns.
    job.image = image.bits();
    job.mask = mask.data();
    job.foreground = fg.bits();
    job.previous = before.data();
    job.width = w;
    job.height = h;
    // Changed pixels in columns 40 to 60 give columns 30 to 70, so x is 30 and w is 41 if the
    // picture is wide enough.
    job.rect = vxtool::strokeRectOfChanges(changed, w, h);
    // With no changed pixel strokeClass is still -1 and becomes 0. The rectangle is then empty and
    // localRecomputeRun returns VX_OK without using the hint.
    job.classHint = std::max(strokeClass, 0);
    job.hq = a.hq;
    // Recovery is requested in the same engine call here, so compute_s covers it too; run makes a
    // separate call and prints recover_s.
    job.recover = !a.foreground.empty();
    Progress progress;
    progress.verbose = a.verbose;
    job.progress = &onProgress;
    job.user = &progress;
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = vxtool::localRecomputeRun(api, job);
    const double computeS =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Ends the row of dots first, so that a failure message starts on its own line.
    if (progress.printed) std::fputc('\n', stderr);
    if (rc == VX_ERR_MARKS)
        return fail(kMarks, "nothing known around the stroke: " + engineText(api));
    if (rc != VX_OK)
        return fail(kEngine,
                    "local recompute failed (code " + std::to_string(rc) + "): " + engineText(api));
    QString why;
    std::vector<uint8_t> alpha(n);
    // The whole mask is converted, not just the rectangle. Compute pixels the engine left alone go
    // from previous alpha to estimate and back, so they can shift slightly where no estimate maps
    // to the old value.
    for (size_t i = 0; i < n; ++i) alpha[i] = vxtool::alphaFromEngine(mask[i]);
    if (!vxtool::writeGrey(QString::fromLocal8Bit(a.out.c_str()), alpha.data(), w, h, &why))
        return fail(kWrite, "cannot write '" + a.out + "': " + str(why));
    if (job.recover && !vxtool::writeRgb(QString::fromLocal8Bit(a.foreground.c_str()), fg, &why))
        return fail(kWrite, "cannot write '" + a.foreground + "': " + str(why));
    if (a.timing) {
        std::printf("compute_s=%.4f\n", computeS);
        std::printf("stroke_rect=%d,%d,%d,%d\n", job.rect.x, job.rect.y, job.rect.w, job.rect.h);
        std::printf("peak_rss_mb=%.1f\n", peakRssMb());
    }
    return kOk;
}

// Reads and compares the pictures first, then loads the engine and tests the entry points it will
// need, so these failures show before any compute starts. After that it either hands over to
// refine or runs the full compute itself.
int run(const Args& a) {
    QString why;
    const QString imagePath = QString::fromLocal8Bit(a.image.c_str());
    const QString trimapPath = QString::fromLocal8Bit(a.trimap.c_str());
    QImage source = vxtool::readImage(imagePath, &why);
    if (source.isNull()) return fail(kInput, "cannot read image '" + a.image + "': " + str(why));
    QImage tri = vxtool::readImage(trimapPath, &why);
    if (tri.isNull()) return fail(kInput, "cannot read trimap '" + a.trimap + "': " + str(why));
    if (tri.size() != source.size())
        return fail(kSize, "trimap '" + a.trimap + "' is " + std::to_string(tri.width()) + "x" +
                               std::to_string(tri.height()) + " but image '" + a.image + "' is " +
                               std::to_string(source.width()) + "x" +
                               std::to_string(source.height()));

    vxtool::EngineApi api;
    std::string loadWhy;
    if (!vxtool::loadEngine(&api, &loadWhy))
        return fail(kEngine, std::string("cannot load the engine ") + vxtool::kEngineLibrary +
                                 ": " + loadWhy);
    // The replay relies on this test as well, since localRecomputeRun calls the pointer without
    // checking it.
    if (!api.keepCutToAlpha) return fail(kEngine, "the engine has no entry point vxKeepCutToAlpha");
    const bool wantFg = !a.foreground.empty();
    // The quality decides which recovery function is needed. Testing it now avoids spending a long
    // compute before the failure shows.
    if (wantFg &&
        (a.hq ? api.recoverDuringComputeOnly == nullptr : api.recoverForegroundCell == nullptr))
        return fail(kEngine, std::string("the engine has no entry point ") +
                                 (a.hq ? "vxRecoverDuringComputeOnly" : "vxRecoverForegroundCell"));
    // Done ahead of both the replay and the full compute. Without --threads, an engine lacking
    // this entry point is still accepted.
    if (a.threads >= 0) {
        if (!api.setThreadCount)
            return fail(kEngine, "the engine has no entry point vxSetThreadCount");
        api.setThreadCount(a.threads);
    }

    const int w = source.width(), h = source.height();
    QImage image = vxtool::toOpaqueArgb32(source);
    // A deep copy, so colours written into fg leave image untouched.
    QImage fg = image.copy();
    if (image.isNull() || fg.isNull()) return fail(kEngine, "out of memory");
    // These are still raw grey levels, because refine compares them with the strokes picture. They
    // become engine marks only after the replay has branched off.
    std::vector<uint8_t> mask = vxtool::greyLevels(tri);
    if (!a.previous.empty()) return refine(a, api, image, fg, mask);
    for (uint8_t& v : mask) v = vxtool::trimapByte(v);
    // A full compute has no earlier estimates to offer, so this plane is zero-filled; the replay
    // puts the mask before the stroke here.
    std::vector<uint8_t> previous(size_t(w) * h, 0);

    Progress progress;
    progress.verbose = a.verbose;
    VXPSStructMsk2 rec;
    // Fields not assigned below must be zero rather than stack leftovers; localRecord starts the
    // same way.
    std::memset(&rec, 0, sizeof rec);
    // The record holds bare pointers, so the images, vectors and progress must not be moved or
    // resized until the last engine call has returned.
    rec.plane0 = image.bits();
    rec.stride0 = int(image.bytesPerLine());
    rec.plane1 = mask.data();
    rec.stride1 = w;
    rec.plane2 = fg.bits();
    rec.stride2 = int(fg.bytesPerLine());
    rec.plane3 = previous.data();
    rec.stride3 = w;
    rec.width = w;
    rec.height = h;
    // The region is the whole picture, with no flags. The replay passes the stroke's rectangle
    // with VX_FLAG_SUBRECT instead.
    rec.regionX = 0;
    rec.regionY = 0;
    rec.regionWidth = w;
    rec.regionHeight = h;
    rec.flags = 0;
    // Recovery runs as its own engine call below, so that compute_s times the
    // matting alone and recover_s the recovery alone.
    rec.recover = 0;
    rec.progress = &onProgress;
    rec.user = &progress;
    rec.classHint = 0;

    auto t0 = std::chrono::steady_clock::now();
    // Starts the first gap together with the compute, so the wait until the first report is
    // measured too.
    progress.lastReport = t0;
    // The result comes back in mask, in place of the trimap marks, and the same record then serves
    // the recovery call.
    int rc = api.keepCutToAlpha(&rec, a.hq ? 1 : 0, 0);
    const auto t1 = std::chrono::steady_clock::now();
    // Adds the wait from the last report to the return. With reports at 0.4 s and 1.0 s and a
    // return at 2.5 s, the longest gap is 1.5 s.
    progress.maxGapS =
        std::max(progress.maxGapS, std::chrono::duration<double>(t1 - progress.lastReport).count());
    double computeS = std::chrono::duration<double>(t1 - t0).count();
    // Taken before recovery, because that call gets the same record and its reports could raise
    // maxGapS.
    const double computeGapS = progress.maxGapS;  // the alpha compute's alone
    // Missing marks have their own exit code; a picture over the budget and other failures share
    // kEngine and differ only in the message.
    if (rc == VX_ERR_MARKS)
        return fail(kMarks,
                    "the trimap needs at least one background (0) and one foreground "
                    "(255) pixel: " +
                        engineText(api));
    if (rc == VX_ERR_TOO_LARGE)
        return fail(kEngine,
                    "the picture needs more memory than the engine's budget: " + engineText(api));
    if (rc != VX_OK)
        return fail(kEngine,
                    "alpha compute failed (code " + std::to_string(rc) + "): " + engineText(api));

    double recoverS = 0.0;
    if (wantFg) {
        t0 = std::chrono::steady_clock::now();
        // Works on the record the compute has just filled, so it must follow the checks of rc
        // above.
        rc = a.hq ? api.recoverDuringComputeOnly(&rec) : api.recoverForegroundCell(&rec, 0);
        recoverS = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (rc != VX_OK)
            return fail(kEngine, "foreground recovery failed (code " + std::to_string(rc) +
                                     "): " + engineText(api));
    }
    if (progress.printed) std::fputc('\n', stderr);

    std::vector<uint8_t> alpha(mask.size());
    for (size_t i = 0; i < mask.size(); ++i) alpha[i] = vxtool::alphaFromEngine(mask[i]);
    // The alpha is written first, so a foreground that cannot be written ends with code 7 but
    // leaves the alpha file in place.
    if (!vxtool::writeGrey(QString::fromLocal8Bit(a.out.c_str()), alpha.data(), w, h, &why))
        return fail(kWrite, "cannot write '" + a.out + "': " + str(why));
    if (wantFg && !vxtool::writeRgb(QString::fromLocal8Bit(a.foreground.c_str()), fg, &why))
        return fail(kWrite, "cannot write '" + a.foreground + "': " + str(why));

    // Reached only after the requested outputs are written, so these stdout lines mean a finished
    // run.
    if (a.timing) {
        std::printf("compute_s=%.4f\n", computeS);
        std::printf("progress_gap_max_s=%.4f\n", computeGapS);
        if (wantFg) std::printf("recover_s=%.4f\n", recoverS);
        std::printf("peak_rss_mb=%.1f\n", peakRssMb());
    }
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    Args args;
    bool help = false;
    if (int rc = parseArgs(argc, argv, &args, &help); rc != kOk) return rc;
    // parseArgs returns kOk for --help even when required names are unset, so this test must come
    // before run.
    if (help) {
        std::fputs(kUsageText, stdout);
        return kOk;
    }
    return run(args);
}
