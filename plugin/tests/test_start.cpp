// The editing run of the start selector, through the host's selectors, with
// the stand-in editor: what the editor is handed, what comes back, and every
// way the run can end.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <functional>
#include <optional>

#include "CVXProcess.h"
#include "PlaneTransfer.h"
#include "fake_patterns.h"
#include "plugin_test_support.h"

using namespace plugtest;
using vxhost::Layer;
using vxhost::Options;
using vxhost::Session;

namespace {

// The constants up to kTooLarge hold only the second half of an alert. alertTexts() joins both
// halves with ": ", so the table puts "Cannot Proceed: " in front, and the wording must match to
// the letter.
constexpr const char* kBackground =
    "Background layers cannot be used. Please create a duplicate layer.";
constexpr const char* kLocked = "Transparency is locked, please unclock the transparency.";
constexpr const char* kEmpty =
    "The area to edit is empty. Please select a part of the layer, or none.";
constexpr const char* kTooLarge =
    "The layer is too large: its width x 4 x height must stay below 2147483648 bytes.";

// Copies the block out with memcpy, so the handle's bytes need no particular alignment. A block of
// another size is not read at all: the result stays zeroed, and a test expecting 1 and 2.0 then
// fails on its values instead of reading past the end.
PluginParams paramsOf(const Session& s) {
    PluginParams p{};
    const auto b = s.handleBytes(s.parameterHandle());
    if (b.size() == sizeof p) std::memcpy(&p, b.data(), sizeof p);
    return p;
}

// One string per alert, in the order shown. Comparing the whole vector checks the number of alerts
// as well as their text.
std::vector<std::string> alertTexts(const Session& s) {
    std::vector<std::string> out;
    for (const vxhost::Alert& a : s.alerts()) out.push_back(a.message + ": " + a.informative);
    return out;
}

// A modal wait that lets `onFirstCheck` act once the editor runs (as a user
// would), then waits as the host's does.
class InterferingWait final : public VxModalWait {
  public:
    explicit InterferingWait(std::function<void()> f) : m_f(std::move(f)) {}
    // The host's own wait does the waiting, so its window and idle steps still take place; only
    // the check it is given is wrapped.
    void run(const std::function<bool()>& check) override {
        bool first = true;
        vxHostModalWait().run([&] {
            // The action comes before check(), so the very first check can already see its effect.
            // `first` belongs to this call of run(), so a second wait would act again.
            if (first) m_f();
            first = false;
            return check();
        });
    }

  private:
    std::function<void()> m_f;
};

// Expected outcome of one way the run can end.
struct EndCase {
    const char* name;
    // Changes the layer and options in place, and may replace the layer entirely. It has to run
    // before the session is built from them.
    std::function<void(PluginEnv&, Layer&, Options&)> setUp;
    OSErr result;
    // Message and informative text as alertTexts() joins them. With nullopt the test demands that
    // there was no alert at all.
    std::optional<std::string> alert;  // the one alert shown, or none
    std::string traceLine;             // must be in the trace ("" = no check)
    bool editorStarted;
    // Independent of `result`: a run can fail after the mask has gone out, and then the layer has
    // changed although the host is told the run was cancelled.
    bool layerWritten;
    // Only false is checked. Cases that leave the default say nothing about whether the folder
    // exists.
    bool segmentsMade = true;  // false: refused before the segment folder existed
};

void editor(PluginEnv& env, const std::string& mode) {
    env.useEditor(mode);
}

}  // namespace

// Every end of the editing run, refusals first. After each: the result, the
// one alert (or none), the trace line, the layer written or every byte as
// before, no segment name left, no child process left, no handle locked.
TEST(EditingRun, EveryEndTable) {
    // failAdvanceCall counts the host's advance calls from 0. Reading takes four: 0 is the mask, 1
    // red, 2 green, 3 blue. Writing back therefore starts at 4, which is why the later cases use 4
    // and 5.
    const std::vector<EndCase> cases = {
        {"background layer",
         [](PluginEnv&, Layer& l, Options&) { l = patternLayer(6, 4, false, false, false); },
         userCanceledErr, std::string("Cannot Proceed: ") + kBackground, "", false, false, false},
        {"locked transparency", [](PluginEnv&, Layer& l, Options&) { l.lockedTransparency = true; },
         userCanceledErr, std::string("Cannot Proceed: ") + kLocked, "", false, false, false},
        {"empty filter rectangle",
         [](PluginEnv&, Layer&, Options& o) {
             // The first and third numbers are equal, so the rectangle has no extent in that
             // direction although the other one spans 4.
             o.filterRect = VRect{2, 1, 2, 5};
         },
         userCanceledErr, std::string("Cannot Proceed: ") + kEmpty, "", false, false, false},
        {"reversed filter rectangle",
         [](PluginEnv&, Layer&, Options& o) {
             // Both directions run backwards. Extents computed by plain subtraction would be -2
             // and -3, whose product is positive, so testing the area alone would not catch this.
             o.filterRect = VRect{3, 5, 1, 2};
         },
         userCanceledErr, std::string("Cannot Proceed: ") + kEmpty, "", false, false, false},
        {"image segment beyond 32 bits",
         [](PluginEnv&, Layer&, Options& o) {
             // Exactly the first size refused: 65536 x 4 x 8192 = 2147483648, and the alert asks
             // for less than that. The refusal comes before any segment is made, so the test never
             // needs that much memory.
             o.filterRect = VRect{0, 0, 8192, 65536};
         },
         userCanceledErr, std::string("Cannot Proceed: ") + kTooLarge, "", false, false, false},
        {"unsupported document mode", [](PluginEnv&, Layer&, Options& o) { o.imageMode = 7; },
         filterBadMode, std::nullopt, "VA-DoStart(), exception - -30101", false, false},
        {"mask plane not delivered", [](PluginEnv&, Layer&, Options& o) { o.failAdvanceCall = 0; },
         userCanceledErr, "Cannot Proceed: Error: cannot get mask layer.", "", false, false},
        {"red plane not delivered", [](PluginEnv&, Layer&, Options& o) { o.failAdvanceCall = 1; },
         userCanceledErr, "Cannot Proceed: Error: getAInPlane R failure.", "", false, false},
        {"green plane not delivered", [](PluginEnv&, Layer&, Options& o) { o.failAdvanceCall = 2; },
         userCanceledErr, "Cannot Proceed: Error: getAInPlane G failure.", "", false, false},
        {"blue plane not delivered", [](PluginEnv&, Layer&, Options& o) { o.failAdvanceCall = 3; },
         userCanceledErr, "Cannot Proceed: Error: getAInPlane B failure.", "", false, false},
        {"editor executable missing",
         [](PluginEnv& e, Layer&, Options&) { e.useEditorPath(e.dir() + "/no-such-editor"); },
         userCanceledErr, std::nullopt, "VA-doStart() - Error: plug-in has crashed.", false, false},
        {"editor crashes", [](PluginEnv& e, Layer&, Options&) { editor(e, "crash"); },
         userCanceledErr, std::nullopt, "VA-doStart() - Error: plug-in has crashed.", true, false},
        {"editor ends without a result", [](PluginEnv& e, Layer&, Options&) { editor(e, "exit"); },
         userCanceledErr, std::nullopt, "VA-doStart() - Error: plug-in has crashed.", true, false},
        {"user cancels", [](PluginEnv& e, Layer&, Options&) { editor(e, "cancel"); },
         userCanceledErr, std::nullopt, "VA-DoStart() - User Cancelled", true, false},
        {"editor reports an error", [](PluginEnv& e, Layer&, Options&) { editor(e, "error"); },
         userCanceledErr, std::nullopt, "VA-doStart() - " + std::string(IPC_MESSAGE_SIZE - 1, 'E'),
         true, false},
        {"unknown status", [](PluginEnv& e, Layer&, Options&) { editor(e, "status:7"); },
         userCanceledErr, std::nullopt, "VA-doStart() - Error: unknown.", true, false},
        {"host cannot take the mask",
         [](PluginEnv& e, Layer&, Options& o) {
             editor(e, "ok");
             // Call 4 is the first one after the four reads, the one that should deliver the mask.
             // Nothing has been written yet, so the layer must be unchanged.
             o.failAdvanceCall = 4;
         },
         userCanceledErr, "Cannot Proceed: Error: cannot update mask.", "", true, false},
        {"host cannot take the colours",
         [](PluginEnv& e, Layer&, Options& o) {
             editor(e, "ok-recovered");
             // With recovered colours the mask goes out first and the red plane follows. Failing
             // call 5 thus leaves the mask written and the colours not, hence layerWritten is true
             // beside a cancelled result.
             o.failAdvanceCall = 5;
         },
         userCanceledErr, "Cannot Proceed: Error: saveAOutPlane R failure.", "", true, true},
        {"host cannot take the last planes",
         [](PluginEnv& e, Layer&, Options& o) {
             editor(e, "ok");
             // Without recovery no colours follow, so the same call number fails under the mask's
             // message. The mask values have reached the layer by then, and layerWritten is true
             // here too.
             o.failAdvanceCall = 5;
         },
         userCanceledErr, "Cannot Proceed: Error: cannot update mask.", "", true, true},
        {"editor overran the mask segment",
         [](PluginEnv& e, Layer&, Options&) { editor(e, "ok-overrun"); }, userCanceledErr,
         "Cannot Proceed: Error: cannot update mask.",
         "VA-doStart() - Error: IPC memory verify fail after processing", true, false},
        {"OK", [](PluginEnv& e, Layer&, Options&) { editor(e, "ok"); }, noErr, std::nullopt,
         "VA-DoStart() - end", true, true},
        {"OK with recovered colours",
         [](PluginEnv& e, Layer&, Options&) { editor(e, "ok-recovered"); }, noErr, std::nullopt,
         "VA-DoStart() - end", true, true},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new environment for each case keeps the trace, the segment folder and the editor's
        // report of one case from satisfying the checks of the next.
        PluginEnv env;
        Layer layer = patternLayer(6, 4, false);
        Options options;
        c.setUp(env, layer, options);
        // Taken after setUp, which may have swapped the layer, and before the move below, which
        // empties the local one.
        const Layer before = layer;
        Session s(std::move(layer), options, PluginMain);
        EXPECT_EQ(s.runFilter(), c.result);
        if (c.alert) {
            EXPECT_EQ(alertTexts(s), std::vector<std::string>{*c.alert});
        } else {
            EXPECT_TRUE(s.alerts().empty())
                << (s.alerts().empty() ? "" : s.alerts()[0].informative);
        }
        if (!c.traceLine.empty()) {
            EXPECT_TRUE(env.traced(c.traceLine)) << env.trace();
        }
        EXPECT_EQ(env.editorRan(), c.editorStarted);
        // Tells only whether any plane differs. Which values are written is the business of
        // WriteBackTable.
        EXPECT_EQ(s.layer().planes != before.planes, c.layerWritten);
        EXPECT_TRUE(env.segmentsLeft().empty());
        EXPECT_TRUE(noChildLeft());
        EXPECT_FALSE(s.handleLocked(s.parameterHandle()));
        EXPECT_FALSE(s.handleLocked(s.dataHandle()));
        EXPECT_TRUE(s.misuse().empty());
        // The folder itself must be absent, which is stricter than the check above that no segment
        // is left.
        if (!c.segmentsMade) {
            EXPECT_FALSE(fs::exists(env.segmentDir()));
        }
    }
}

// The user ends the editor while it is open: the wait sees the process gone
// with no result, which is the crash path.
TEST(EditingRun, EditorKilledByTheUserIsTheCrashPath) {
    PluginEnv env;
    env.useEditor("hang");
    InterferingWait killer([] {
        // gIPCProc can be used here because the callback runs from inside the wait, after the
        // launch. A failed ASSERT leaves only this lambda, not the test.
        ASSERT_NE(gIPCProc, nullptr);
        ::kill(gIPCProc->pid(), SIGKILL);
    });
    // The platform keeps a plain pointer to a local object, so the wait must stay alive until
    // runFilter() has returned.
    vxPlatform().wait = &killer;
    const Layer layer = patternLayer(5, 3, false);
    Session s(layer, Options{}, PluginMain);
    EXPECT_EQ(s.runFilter(), userCanceledErr);
    EXPECT_TRUE(env.traced("VA-doStart() - Error: plug-in has crashed.")) << env.trace();
    EXPECT_TRUE(s.alerts().empty());
    EXPECT_EQ(s.layer().planes, layer.planes);
    EXPECT_TRUE(env.segmentsLeft().empty());
    EXPECT_TRUE(noChildLeft());
}

// An editor that has written its result but does not end is stopped after
// a grace time and collected; the result counts.
TEST(EditingRun, EditorLingeringAfterItsResultIsStoppedAndCollected) {
    PluginEnv env;
    env.useEditor("linger");
    pid_t editorPid = 0;
    // The process id is noted while the editor runs, because the checks on it come after the run
    // has ended.
    InterferingWait spy([&] { editorPid = gIPCProc->pid(); });
    vxPlatform().wait = &spy;
    Session s(patternLayer(5, 3, false), Options{}, PluginMain);
    EXPECT_EQ(s.runFilter(), noErr);
    // Must stop the test on 0: kill(0, 0) addresses the caller's own process group and would say
    // nothing about the editor.
    ASSERT_GT(editorPid, 0);
    // Signal 0 delivers nothing and only asks whether the process exists. A process that ended but
    // was not collected still counts as existing, so failure here shows that waitpid was done too.
    EXPECT_NE(::kill(editorPid, 0), 0);  // gone, and not a zombie of ours
    EXPECT_TRUE(noChildLeft());
    EXPECT_TRUE(env.segmentsLeft().empty());
}

// fork() failing: the launch failure. Run in a child of the test whose
// process creation is switched off by a seccomp filter.
TEST(EditingRun, LaunchFailureIsRefused) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A seccomp filter cannot be taken off again, so it must go into a process that can be thrown
    // away; otherwise the later tests could not start an editor.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        // The child reports through text instead of EXPECT, since a failure recorded in its copy
        // of the test framework would never reach the parent.
        std::string verdict;
        {
            // Built before the filter is in force, and inside its own scope so that it is
            // destroyed before _exit(), which runs no destructors.
            PluginEnv env;
            // Loads the system call number and compares it with three ways of making a process.
            // The jump distances 3, 2 and 1 all land on the last instruction, which makes the call
            // fail with EAGAIN; without a match the fourth step falls through to ALLOW. Adding a
            // comparison means raising the distances before it.
            sock_filter filter[] = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 3, 0),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 2, 0),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fork, 1, 0),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAGAIN & SECCOMP_RET_DATA)),
            };
            sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
            // The order matters: without privileges, the kernel accepts a filter only after
            // no_new_privs is set.
            if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0) {
                verdict = "seccomp unavailable";
            } else {
                Session s(patternLayer(4, 2, false), Options{}, PluginMain);
                const OSErr r = s.runFilter();
                const auto alerts = alertTexts(s);
                // All observations go into one line, so the parent needs a single comparison and a
                // failure shows every value together.
                verdict =
                    "result=" + std::to_string(r) +
                    " alert=" + (alerts.empty() ? std::string("none") : alerts[0]) + " traced=" +
                    (env.traced("VA-doStart() - Error: launch plug-in failure") ? "yes" : "no") +
                    " left=" + std::to_string(env.segmentsLeft().size()) +
                    " ran=" + (env.editorRan() ? "yes" : "no");
            }
        }
        (void)!::write(fds[1], verdict.data(), verdict.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string verdict;
    char buf[512];
    // Reads until end of file, which comes only because the parent closed its own write end above.
    // Reading before waitpid also keeps the child from blocking on a full pipe.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) verdict.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A machine that refuses the filter fails the test with this message; it does not pass
    // unnoticed.
    ASSERT_NE(verdict, "seccomp unavailable") << "this machine cannot switch fork off";
    EXPECT_EQ(verdict,
              "result=-128 alert=Cannot Proceed: Error: launch plug-in failure. traced=yes left=0 "
              "ran=no");
}

// What the editor is handed: the record's geometry and flags, the mask from
// the layer mask (plane 4) or the transparency (plane 3), the colours as
// blue, green, red, 255; and nothing of the host's open files.
TEST(EditingRun, HandOverTable) {
    struct Row {
        int width, height;
        bool sixteen, layerMask;
        int16_t playInfo;
        bool withDescriptor;
    };
    // The widths leave remainders 1, 0, 1, 3 and 1 when divided by 4, so mask rows are tested with
    // and without padding, down to a single pixel.
    const Row rows[] = {{1, 3, false, true, 0, false},
                        {8, 2, false, false, 0, false},
                        {13, 5, true, true, 0, false},
                        {7, 4, true, false, 0, false},
                        {5, 5, false, true, playInfoDisplayDialog, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << row.width << "x" << row.height << (row.sixteen ? " 16-bit" : " 8-bit")
                     << (row.layerMask ? " layer mask" : " transparency"));
        PluginEnv env;
        // Cancelling lets the editor report what it received while the layer must stay untouched,
        // so one run checks both.
        env.useEditor("cancel");
        // A descriptor the host leaves open: the editor must not inherit it.
        const int stray = ::open("/dev/null", O_RDONLY);
        const Layer layer = patternLayer(row.width, row.height, row.sixteen, true, row.layerMask);
        Options o;
        o.playInfo = row.playInfo;
        if (row.withDescriptor) o.descriptor = vxhost::Descriptor{{keyAmnt, true}};
        Session s(layer, o, PluginMain);
        EXPECT_EQ(s.runFilter(), userCanceledErr);
        ::close(stray);
        auto r = env.report();
        EXPECT_EQ(r["argc"], "1");
        EXPECT_EQ(r["argv0"], "vxnimbra3");
        EXPECT_EQ(r["inheritedFds"], "");
        EXPECT_EQ(r["width"], std::to_string(row.width));
        EXPECT_EQ(r["height"], std::to_string(row.height));
        // Mask rows are rounded up to a multiple of 4 bytes: width 13 gives 16 / 4 * 4 = 16, width
        // 8 stays 8. Colour rows are multiples of 4 already and get no padding.
        const int maskBpl = (row.width + 3) / 4 * 4;
        EXPECT_EQ(r["maskBytesPerLine"], std::to_string(maskBpl));
        EXPECT_EQ(r["argbBytesPerLine"], std::to_string(row.width * 4));
        EXPECT_EQ(r["maskCount"], std::to_string(maskBpl * row.height));
        EXPECT_EQ(r["argbCount"], std::to_string(row.width * 4 * row.height));
        EXPECT_EQ(r["status"], "255");
        EXPECT_EQ(r["message0"], "0");
        EXPECT_EQ(r["fgRcvApplied"], "0");
        EXPECT_EQ(r["hasLayerMask"], row.layerMask ? "1" : "0");
        EXPECT_EQ(r["displayDialog"], row.playInfo == playInfoDisplayDialog ? "1" : "0");
        EXPECT_EQ(r["paramsInt"], "1");
        EXPECT_EQ(r["paramsDouble"], "2");
        EXPECT_EQ(r["guard"], "ok");

        const auto mask = readBytes(env.reportPath() + ".mask");
        const auto argb = readBytes(env.reportPath() + ".argb");
        // The loops below index these buffers without bounds checks, so a wrong size must end the
        // test here.
        ASSERT_EQ(mask.size(), size_t(maskBpl * row.height));
        ASSERT_EQ(argb.size(), size_t(row.width * 4 * row.height));
        const auto& maskPlane = layer.planes[row.layerMask ? 4 : 3];
        // Mismatches are counted and checked once, so a wrong plane gives one failure instead of
        // one for each pixel.
        int wrong = 0;
        for (int y = 0; y < row.height; ++y)
            for (int x = 0; x < row.width; ++x) {
                const size_t i = size_t(y) * row.width + x;
                // The two sides step differently: the segment by padded rows, the plane by the
                // bare width. At width 13, pixel x=2, y=1 is mask[18] but maskPlane[15]. Padding
                // bytes are not compared.
                wrong += mask[size_t(y) * maskBpl + x] != vxMaskIn(maskPlane[i], row.sixteen);
                const uint8_t* px = &argb[size_t(y) * row.width * 4 + 4 * x];
                // The layer keeps red, green, blue in planes 0, 1, 2, while the segment starts
                // with blue, so the plane numbers run backwards here.
                wrong += px[0] != vxColourIn(layer.planes[2][i], row.sixteen);
                wrong += px[1] != vxColourIn(layer.planes[1][i], row.sixteen);
                wrong += px[2] != vxColourIn(layer.planes[0][i], row.sixteen);
                wrong += px[3] != 255;
            }
        EXPECT_EQ(wrong, 0);
        // The layer and the parameter block are as before a cancelled run.
        EXPECT_EQ(s.layer().planes, layer.planes);
        EXPECT_EQ(paramsOf(s).intValue, 1);
        EXPECT_EQ(paramsOf(s).doubleValue, 2.0);
        // The host's wait window was shown around the wait.
        EXPECT_EQ(s.waitEvents(), (std::vector<std::string>{"open", "idle", "close"}));
    }
}

// What comes back on OK: the mask plane through the mapping, the colours
// merged only with recovery, the parameter block from the record; every
// other plane as before. Both depths, layer mask and transparency.
TEST(EditingRun, WriteBackTable) {
    struct Row {
        bool sixteen, layerMask, recovered;
    };
    // Four rows instead of all eight combinations, chosen so that any two of the three settings
    // still meet in all their pairings.
    const Row rows[] = {
        {false, true, false}, {false, false, true}, {true, true, true}, {true, false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << (row.sixteen ? "16-bit" : "8-bit")
                                        << (row.layerMask ? " layer mask" : " transparency")
                                        << (row.recovered ? " recovered" : ""));
        PluginEnv env;
        env.useEditor(row.recovered ? "ok-recovered" : "ok");
        // A width of 23 means mask rows of 24 bytes, so reading the result back without skipping
        // the padding would shift each row after the first.
        const int w = 23, h = 17;
        const Layer layer = patternLayer(w, h, row.sixteen, true, row.layerMask);
        Session s(layer, Options{}, PluginMain);
        ASSERT_EQ(s.runFilter(), noErr);
        const int maskPlane = row.layerMask ? 4 : 3;
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * w + x;
                const unsigned char m = fakepattern::mask(x, y);
                // The expected value is computed from the coordinates, so a shifted or swapped row
                // shows up as well as a wrong mapping.
                wrong += s.layer().planes[size_t(maskPlane)][i] != vxMaskOut(m, row.sixteen);
                const unsigned char rec[3] = {fakepattern::red(x, y), fakepattern::green(x, y),
                                              fakepattern::blue(x, y)};
                for (int c = 0; c < 3; ++c) {
                    const unsigned in = layer.planes[size_t(c)][i];
                    // The merge is weighted by the mask the editor returned, not the one it was
                    // handed. Without recovery the colours must equal the input exactly.
                    const unsigned want =
                        row.recovered ? vxMergeColour(in, rec[c], m, row.sixteen) : in;
                    wrong += s.layer().planes[size_t(c)][i] != want;
                }
                // With a layer mask the transparency is a plane of its own that nothing above
                // compares. Otherwise plane 3 is the mask just checked and is expected to differ.
                if (row.layerMask) wrong += s.layer().planes[3][i] != layer.planes[3][i];
            }
        EXPECT_EQ(wrong, 0);
        // The block starts with 1 and 2.0, as HandOverTable shows, so 7 and 3.5 can only have come
        // from the editor's record.
        EXPECT_EQ(paramsOf(s).intValue, 7);
        EXPECT_EQ(paramsOf(s).doubleValue, 3.5);
        EXPECT_TRUE(s.alerts().empty());
        // Written planes: the mask alone, or the mask and then the colours.
        ASSERT_FALSE(s.commits().empty());
        EXPECT_EQ(s.commits().front().outLo, maskPlane);
        // Starts at 1 to pass over the mask's commit; the ones after it must end at plane 2, blue,
        // and so leave transparency and layer mask alone.
        for (size_t k = 1; k < s.commits().size(); ++k) EXPECT_EQ(s.commits()[k].outHi, 2);
        // Colours are committed row by row: 1 + 17 = 18 commits with recovery, and just the mask's
        // without.
        EXPECT_EQ(s.commits().size(), row.recovered ? 1u + size_t(h) : 1u);
    }
}
