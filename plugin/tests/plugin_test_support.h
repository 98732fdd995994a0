// Shared fixtures of the plug-in's tests: a private environment per test (its
// own segment directory, settings folder and trace file), the stand-in
// editor, and layers with known samples.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "AutoLayer.h"
#include "Plugin.h"
#include "PluginGlobals.h"
#include "VxHostSession.h"
#include "VxPlatform.h"
#include "utils.h"

#ifndef VX_FAKE_EDITOR
#error "VX_FAKE_EDITOR (the stand-in editor) is set by the build"
#endif

namespace plugtest {

namespace fs = std::filesystem;

inline std::string readText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void writeText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
    const std::string s = readText(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// The names of one editing run's segments and their info segments.
inline const std::vector<std::string>& segmentNames() {
    static const std::vector<std::string> names{
        IPC_PARAM_SEGMENT, std::string(IPC_PARAM_SEGMENT) + "Info",
        IPC_MASK_SEGMENT,  std::string(IPC_MASK_SEGMENT) + "Info",
        IPC_ARGB_SEGMENT,  std::string(IPC_ARGB_SEGMENT) + "Info"};
    return names;
}

// One test's world. The segment directory depends on USER, the settings file
// on XDG_CONFIG_HOME, the editor on VX_EDITOR_PATH: each gets a value of this
// test's own, so tests may run side by side. The plug-in's process-wide state
// (companion check, held suites, platform parts) starts afresh.
class PluginEnv {
  public:
    PluginEnv() {
        static int serial = 0;
        m_user = "vxplug" + std::to_string(::getpid()) + "_" + std::to_string(serial++);
        char tmpl[] = "/tmp/vxplugtest-XXXXXX";
        m_dir = ::mkdtemp(tmpl);
        save("USER");
        save("XDG_CONFIG_HOME");
        save("VX_EDITOR_PATH");
        save("VX_FAKE_MODE");
        save("VX_FAKE_REPORT");
        save("VXTRACE");
        ::setenv("USER", m_user.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_dir + "/config").c_str(), 1);
        ::setenv("VXTRACE", "", 1);
        m_trace = m_dir + "/trace.txt";
        vxTraceRedirect(m_trace.c_str());
        useEditor("ok");
        gAutoHandleState = {0, kvxYes};
        gDescriptorSuiteVersion = kPSActionDescriptorSuiteVersion;
        vxReleaseFileListSuite();
        vxPlatform() = VxPlatform{&vxHostAlert(), &vxHostModalWait(), &vxEditorPreferences(),
                                  &vxHostUrlOpener()};
    }
    ~PluginEnv() {
        vxReleaseFileListSuite();
        vxTraceRedirect(nullptr);
        for (auto& [name, value] : m_saved) {
            if (value.first)
                ::setenv(name.c_str(), value.second.c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        std::error_code ec;
        fs::remove_all(m_dir, ec);
        fs::remove_all("/tmp/boost_interprocess_" + m_user, ec);
    }
    PluginEnv(const PluginEnv&) = delete;
    PluginEnv& operator=(const PluginEnv&) = delete;

    const std::string& dir() const { return m_dir; }
    std::string settingsPath() const { return m_dir + "/config/OrvexLabs/orvexnimbra3.conf"; }
    std::string segmentDir() const { return "/tmp/boost_interprocess_" + m_user + "/Orvex_IPC"; }

    // The stand-in editor in `mode`, reporting into reportPath().
    void useEditor(const std::string& mode) {
        ::setenv("VX_EDITOR_PATH", VX_FAKE_EDITOR, 1);
        ::setenv("VX_FAKE_MODE", mode.c_str(), 1);
        ::setenv("VX_FAKE_REPORT", reportPath().c_str(), 1);
    }
    void useEditorPath(const std::string& path) { ::setenv("VX_EDITOR_PATH", path.c_str(), 1); }
    std::string reportPath() const { return m_dir + "/editor-report.txt"; }
    bool editorRan() const { return fs::exists(reportPath()); }
    std::map<std::string, std::string> report() const {
        std::map<std::string, std::string> out;
        std::istringstream in(readText(reportPath()));
        for (std::string line; std::getline(in, line);) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return out;
    }

    std::string trace() const { return readText(m_trace); }
    bool traced(const std::string& line) const {
        return ("\n" + trace()).find("\n" + line + "\n") != std::string::npos;
    }

    // Segment names still present in the segment directory.
    std::vector<std::string> segmentsLeft() const {
        std::vector<std::string> left;
        for (const std::string& n : segmentNames()) {
            struct stat st {};
            if (::lstat((segmentDir() + "/" + n).c_str(), &st) == 0) left.push_back(n);
        }
        return left;
    }

  private:
    void save(const char* name) {
        const char* v = std::getenv(name);
        m_saved[name] = {v != nullptr, v ? v : ""};
    }

    std::string m_user, m_dir, m_trace;
    std::map<std::string, std::pair<bool, std::string>> m_saved;
};

// No child process of the test is left, running or as a zombie.
inline bool noChildLeft() {
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// A layer whose samples say where they are: colour planes vary by plane,
// column and row; the transparency and the layer mask cover the range.
inline vxhost::Layer patternLayer(int w, int h, bool sixteen, bool transparency = true,
                                  bool layerMask = true) {
    vxhost::Layer l = vxhost::Layer::blank(w, h, sixteen, transparency, layerMask, 0);
    const unsigned max = sixteen ? 32768 : 255;
    for (size_t p = 0; p < l.planes.size(); ++p)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                l.planes[p][size_t(y) * w + x] =
                    uint16_t((unsigned(x) * 37 + unsigned(y) * 101 + p * 59) * (sixteen ? 97 : 1) %
                             (max + 1));
    return l;
}

inline vxhost::Options defaultOptions() {
    return vxhost::Options{};
}

}  // namespace plugtest
