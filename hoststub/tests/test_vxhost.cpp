// vxhost as a user runs it: its arguments and failures, and whole runs of
// the real plug-in with the stand-in editor, checked in the TIFF file it
// writes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LayerFiles.h"

namespace fs = std::filesystem;

namespace {

// What one finished vxhost process left behind: its exit code, or -1 when it did not exit
// normally, and the full text of both its output streams.
struct HostRun {
    int code;
    std::string out, err;
};

// A file that cannot be opened gives an empty string, not an error, so a missing stream file reads
// like a silent program.
std::string readText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Each test gets its own temporary directory with fresh pictures. The settings go into this
// process's environment, from which the vxhost started by run() inherits them.
class VxHost : public testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vxhosttest-XXXXXX";
        // mkdtemp writes the final name over the X's in place, so the template has to be a
        // writable array and not a string literal.
        m_dir = ::mkdtemp(tmpl);
        ::setenv("USER", ("vxhost" + std::to_string(::getpid())).c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_dir + "/config").c_str(), 1);
        ::setenv("VX_EDITOR_PATH", VX_FAKE_EDITOR, 1);
        ::setenv("VX_FAKE_MODE", "ok", 1);
        ::unsetenv("VXTRACE");
        // A small picture with alpha and a mask, written with Qt-free code.
        image = m_dir + "/in.tif";
        mask = m_dir + "/mask.tif";
        // Width and height differ, so swapped axes would show up in the comparisons. The samples
        // wrap at 256: index 7 of plane 1 is 203 + 71 = 274, stored as 18.
        vxhost::Layer l = vxhost::Layer::blank(7, 5, false, true, false, 0);
        for (size_t p = 0; p < 4; ++p)
            for (size_t i = 0; i < l.planes[p].size(); ++i)
                l.planes[p][i] = uint16_t((i * 29 + p * 71) % 256);
        std::string error;
        // A fatal failure here leaves SetUp, and googletest then skips the test body but still
        // calls TearDown.
        ASSERT_TRUE(vxhost::writeLayerTiff(l, image, &error)) << error;
        vxhost::Layer m = vxhost::Layer::blank(7, 5, false, false, false, 0);
        m.planes.resize(3);
        // The last index, 34, gives 238, so no value wraps and all 35 mask samples differ.
        for (size_t i = 0; i < m.planes[0].size(); ++i)
            m.planes[0][i] = m.planes[1][i] = m.planes[2][i] = uint16_t(i * 7 % 256);
        // A grey page: write RGB and read only its first channel.
        ASSERT_TRUE(vxhost::writeLayerTiff(m, mask, &error)) << error;
    }
    // The error_code overloads do not throw, so a directory that was never made is no problem. The
    // second path ends in the USER value that SetUp set for this process.
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
        fs::remove_all("/tmp/boost_interprocess_vxhost" + std::to_string(::getpid()), ec);
    }

    // Runs vxhost through the shell and waits for it. The arguments are wrapped in single quotes
    // without escaping, so none may contain a single quote itself.
    HostRun run(const std::vector<std::string>& args) {
        std::string cmd = std::string("'") + VXHOST_BIN + "'";
        for (const std::string& a : args) cmd += " '" + a + "'";
        // The redirections truncate their files, so a second run in the same test sees only its
        // own text.
        cmd += " >'" + m_dir + "/out.txt' 2>'" + m_dir + "/err.txt'";
        const int status = std::system(cmd.c_str());
        return HostRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(m_dir + "/out.txt"),
                       readText(m_dir + "/err.txt")};
    }
    // Puts the plug-in, both pictures and the output path first and the test's own arguments after
    // them.
    std::vector<std::string> withIo(std::vector<std::string> extra) {
        std::vector<std::string> a{"--plugin", VX_PLUGIN_LIBRARY, "--image", image, "--mask",
                                   mask,       "--out",           out()};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    std::string out() const { return m_dir + "/out.tif"; }
    // Uses EXPECT because the ASSERT macros need a function returning void. A file that cannot be
    // opened gives an empty list, so callers must check the size before they index.
    std::vector<vxhost::Picture> pages() {
        std::vector<vxhost::Picture> p;
        std::string error;
        EXPECT_TRUE(vxhost::readTiffPages(out(), &p, &error)) << error;
        return p;
    }

    std::string m_dir, image, mask;
};

// Counts line ends, so a last line without one is not counted.
int lineCount(const std::string& s) {
    return int(std::count(s.begin(), s.end(), '\n'));
}

}  // namespace

// Bad arguments and unreadable files: a one-line reason (first line of the
// error output) and the documented code; nothing is written.
TEST_F(VxHost, FailuresTable) {
    // The reason is only the start of the expected line, which lets a row stop before text that
    // varies, such as the sizes after "the mask is ".
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int code;
        const char* reason;
    };
    const std::string lib = VX_PLUGIN_LIBRARY;
    // The codes go by stage: 2 for the arguments, 3 for the pictures, 4 for the plug-in library
    // and 5 for the output file.
    const std::vector<Row> rows = {
        {"no arguments", {}, 2, "vxhost: --plugin is required"},
        {"unknown argument",
         {"--plugin", lib, "--frobnicate"},
         2,
         "vxhost: unknown argument --frobnicate"},
        {"missing value", {"--plugin"}, 2, "vxhost: --plugin needs a value"},
        {"no output",
         {"--plugin", lib, "--image", image},
         2,
         "vxhost: --image and --out are required"},
        {"bad depth",
         {"--plugin", lib, "--image", image, "--out", out(), "--depth", "12"},
         2,
         "vxhost: --depth must be 8 or 16"},
        {"bad descriptor",
         {"--plugin", lib, "--image", image, "--out", out(), "--descriptor", "AtWtx"},
         2,
         "vxhost: --descriptor wants KEY=VALUE with a four-character key"},
        {"locked without transparency",
         {"--plugin", lib, "--image", image, "--out", out(), "--no-transparency",
          "--locked-transparency"},
         2,
         "vxhost: --locked-transparency needs a transparency (not --no-transparency)"},
        {"missing image",
         {"--plugin", lib, "--image", "/nonexistent/in.png", "--out", out()},
         3,
         "vxhost: cannot read /nonexistent/in.png"},
        {"not a picture type",
         {"--plugin", lib, "--image", "/etc/hostname", "--out", out()},
         3,
         "vxhost: not a .png or .tif file: /etc/hostname"},
        {"mask of another size",
         {"--plugin", lib, "--image", image, "--mask", VX_SAMPLE_TRIMAP, "--out", out()},
         3,
         "vxhost: the mask is "},
        {"no plug-in",
         {"--plugin", "/nonexistent/lib.so", "--image", image, "--out", out()},
         4,
         "vxhost: cannot load the plug-in: "},
        {"library without entry",
         {"--plugin", "libm.so.6", "--image", image, "--out", out()},
         4,
         "vxhost: libm.so.6 has no PluginMain"},
        {"output not writable",
         {"--plugin", lib, "--image", image, "--out", "/nonexistent/out.tif"},
         5,
         "vxhost: cannot write /nonexistent/out.tif"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const HostRun x = run(r.args);
        EXPECT_EQ(x.code, r.code);
        // Without a line end, find gives npos and substr keeps the whole text.
        const std::string first = x.err.substr(0, x.err.find('\n'));
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test.
        EXPECT_EQ(first.rfind(r.reason, 0), 0u) << x.err;
        // After an argument error more lines may follow the reason; the other failures must print
        // just the one.
        if (r.code != 2) {
            EXPECT_EQ(lineCount(x.err), 1) << x.err;
        }
        // The rows share one output path, so a file left by one row would fail this check for
        // later rows too.
        if (r.code != 5) {
            EXPECT_FALSE(fs::exists(out()));
        }
    }
}

// A whole run at both depths: the exit status, what was shown, and every
// sample of the written file: colours as they were (no recovery), the
// transparency as alpha, the mask page spread from the editor's values.
TEST_F(VxHost, EditingRunTable) {
    for (int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        // Without this, the 16-bit pass could read the 8-bit file if vxhost wrote nothing.
        fs::remove(out());
        const HostRun x = run(withIo({"--depth", std::to_string(depth)}));
        ASSERT_EQ(x.code, 0) << x.out << x.err;
        EXPECT_EQ(x.out, "wait window: open\nwait window: close\ndescriptor: none\nresult: 0\n");
        const auto p = pages();
        // Has to be fatal, since both pages are indexed below.
        ASSERT_EQ(p.size(), 2u);
        EXPECT_EQ(p[0].channels, 4);
        EXPECT_EQ(p[0].sixteen, depth == 16);
        vxhost::Picture in, m;
        std::string error;
        ASSERT_TRUE(vxhost::readPicture(image, &in, &error));
        const unsigned max = depth == 16 ? 32768 : 255;
        int wrong = 0;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
                // Inside this loop x is the column and hides the run's result of the same name.
                const size_t i = size_t(y) * 7 + x;
                for (int c = 0; c < 4; ++c) {
                    const unsigned want = (in.samples[i * 4 + c] * max + 127) / 255;
                    // Mismatches are counted and checked once per depth, so a broken run gives one
                    // failure and not one for each sample.
                    wrong += p[0].samples[i * 4 + c] != want;
                }
                // The stand-in editor's mask (x * 7 + y * 13) & 255, spread in
                // single precision (60 gives 7642 there, 7641 in double).
                const unsigned e = unsigned(x * 7 + y * 13) & 0xFF;
                // Editor values 1 to 254 cover the whole document range: 1 gives 0.45, cut to 0,
                // and 0 falls below zero and is clamped. In this picture the editor's value peaks
                // at 42 + 52 = 94, so the upper clamp is not reached.
                const float k = float(max) / 253.0f;
                const float t = std::min(std::max((float(e) - 1.0f) * k + 0.45f, 0.0f), float(max));
                wrong += p[1].samples[i] != unsigned(t);
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Refusals reach the user through the host's alert; the exit status is the
// result's low byte; the layer is written back untouched.
TEST_F(VxHost, RefusalsTable) {
    struct Row {
        const char* flag;
        const char* text;
        int pages;
    };
    const Row rows[] = {
        {"--no-transparency", "Background layers cannot be used. Please create a duplicate layer.",
         2},
        {"--locked-transparency", "Transparency is locked, please unclock the transparency.", 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.flag);
        const HostRun x = run(withIo({r.flag}));
        // -128 has the low byte 0x80, which is 128.
        EXPECT_EQ(x.code, 128);
        // The whole output is compared, so this also checks that no wait window was opened before
        // the refusal.
        EXPECT_EQ(x.out, std::string("alert: Cannot Proceed: ") + r.text +
                             " [OK]\ndescriptor: none\nresult: -128\n");
        EXPECT_EQ(int(pages().size()), r.pages);
    }
    ::setenv("VX_FAKE_MODE", "cancel", 1);
    // Cancelling gives the same result as a refusal, but after the wait window and without an
    // alert. The changed mode does not leak into other tests, as SetUp sets it again.
    const HostRun c = run(withIo({}));
    EXPECT_EQ(c.code, 128);
    EXPECT_EQ(c.out, "wait window: open\nwait window: close\ndescriptor: none\nresult: -128\n");
}

// The about box and its buttons as vxhost shows them.
TEST_F(VxHost, AboutTable) {
    // An empty browse text means that the button must open no page.
    struct Row {
        const char* button;
        std::string browse;
    };
    const Row rows[] = {{"0", ""},
                        {"1", std::string("browse: ") + VX_HOST_VENDOR_URL + "\n"},
                        {"2", std::string("browse: ") + VX_MAKER_URL + "\n"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.button);
        const HostRun x =
            run({"--plugin", VX_PLUGIN_LIBRARY, "--about", "--about-button", r.button});
        EXPECT_EQ(x.code, 0);
        EXPECT_EQ(
            x.out.substr(0, x.out.find('\n') + 1)
                .rfind("alert: About Orvex Nimbra: Orvex Nimbra - quick and easy masking. [OK | ",
                       0),
            0u)
            << x.out;
        // An empty text is found in any string, so the row without a page needs the separate check
        // below.
        EXPECT_NE(x.out.find(r.browse), std::string::npos) << x.out;
        if (r.browse.empty()) {
            EXPECT_EQ(x.out.find("browse:"), std::string::npos);
        }
        EXPECT_EQ(x.err, "");
    }
}
