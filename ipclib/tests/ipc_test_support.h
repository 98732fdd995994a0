// Helpers for the segment tests: a private segment directory per test
// process, the trace captured in a file, forked children and pipes.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "utils.h"

namespace ipctest {

namespace fs = std::filesystem;

// How long a waiting step may take before the test calls it a hang. A guard
// that turns a deadlock (a broken lock, a child that died holding it) into a
// failure; nothing measures speed with it.
inline constexpr std::chrono::seconds kHangGuard{30};

class Deadline {
  public:
    Deadline() : m_end(std::chrono::steady_clock::now() + kHangGuard) {}
    bool passed() const { return std::chrono::steady_clock::now() >= m_end; }
    int msLeft() const {
        const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(
            m_end - std::chrono::steady_clock::now());
        return d.count() > 0 ? static_cast<int>(d.count()) : 0;
    }

  private:
    std::chrono::steady_clock::time_point m_end;
};

inline std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

inline bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

inline unsigned modeOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0xFFFF;
    return st.st_mode & 07777;
}

// A forked child running `body`; its return value becomes the exit code. The
// child never returns into the test framework. A child still running when
// the object goes (a failed assertion in the parent) is killed.
class Child {
  public:
    template <typename F>
    explicit Child(F body) {
        m_pid = ::fork();
        if (m_pid == 0) {
            int rc = 100;
            try {
                rc = body();
            } catch (...) {
                rc = 101;
            }
            ::_exit(rc);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (m_pid > 0 && !m_done) {
            ::kill(m_pid, SIGKILL);
            wait();
        }
    }
    bool started() const { return m_pid > 0; }
    // The exit code, or 1000 + signal number for a child killed by a signal
    // (a child still running after kHangGuard is killed).
    int wait() {
        if (m_done) return m_code;
        int status = 0;
        const Deadline deadline;
        for (;;) {
            const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) break;
            if (r < 0 && errno != EINTR) {
                m_done = true;
                return m_code = -1;
            }
            if (deadline.passed()) ::kill(m_pid, SIGKILL);
            ::usleep(1000);
        }
        m_done = true;
        m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        return m_code;
    }

  private:
    pid_t m_pid = -1;
    bool m_done = false;
    int m_code = -1;
};

// A one-way byte channel between a parent and its forked child. Create it
// before the fork; each side uses one end.
class Pipe {
  public:
    Pipe() {
        if (::pipe(m_fd) != 0) m_fd[0] = m_fd[1] = -1;
    }
    ~Pipe() {
        for (int fd : m_fd)
            if (fd >= 0) ::close(fd);
    }
    bool ok() const { return m_fd[0] >= 0; }
    void put(char c) { (void)!::write(m_fd[1], &c, 1); }
    // The next byte, or '\0' when none came within kHangGuard.
    char get() {
        const Deadline deadline;
        pollfd p{m_fd[0], POLLIN, 0};
        int ready;
        while ((ready = ::poll(&p, 1, deadline.msLeft())) < 0 && errno == EINTR) {
        }
        char c = 0;
        return ready == 1 && ::read(m_fd[0], &c, 1) == 1 ? c : '\0';
    }

  private:
    int m_fd[2];
};

// Each test process works in its own per-user directory (USER is set to a
// name with the pid) with the trace in a file of its own, and takes all of it
// away afterwards.
class SegmentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);  // a dead child's pipe must fail a step, not kill us
        if (const char* u = std::getenv("USER")) m_savedUser = u;
        m_user = "vxipc_t" + std::to_string(::getpid());
        ::setenv("USER", m_user.c_str(), 1);
        char tmpl[] = "/tmp/vxipc_test_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_scratch = tmpl;
        m_tracePath = m_scratch + "/trace.txt";
        vxTraceRedirect(m_tracePath.c_str());
        ::setenv("VXTRACE", "1", 1);
    }

    void TearDown() override {
        vxTraceRedirect(nullptr);
        ::unsetenv("VXTRACE");
        if (m_savedUser)
            ::setenv("USER", m_savedUser->c_str(), 1);
        else
            ::unsetenv("USER");
        std::error_code ec;
        fs::remove_all(userDir(), ec);  // a symbolic link goes, not its target
        fs::remove_all(m_scratch, ec);
    }

    std::string userDir() const { return "/tmp/boost_interprocess_" + m_user; }
    std::string segmentDir() const { return userDir() + "/Orvex_IPC"; }
    std::string pathOf(const std::string& name) const { return segmentDir() + "/" + name; }
    std::string trace() const { return readFile(m_tracePath); }
    const std::string& scratch() const { return m_scratch; }

    // A segment name unique to this test process; the text lives as long as
    // the test, as the segment objects borrow it.
    const char* name(const std::string& tag) {
        m_names.push_back("vxipc_" + std::to_string(::getpid()) + "_" + tag);
        return m_names.back().c_str();
    }

  private:
    std::optional<std::string> m_savedUser;
    std::string m_user, m_scratch, m_tracePath;
    std::deque<std::string> m_names;
};

}  // namespace ipctest
