#include "CVXProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "utils.h"

CVXProcess::~CVXProcess() {
    if (m_pid > 0 && !m_collected) terminate();
}

bool CVXProcess::launch(const char* path, char** argv) {
    if (m_pid > 0 && !m_collected) return false;  // one child per object
    m_collected = false;
    m_exitStatus = 0;
    m_pid = ::fork();
    VXTRACE("VA-launch(), fork()", int(m_pid));
    if (m_pid == -1) return false;
    if (m_pid > 0) return true;

    // The child. Nothing here returns into the host. The trace only formats
    // into its own buffers and appends with open/write/close, which stays
    // usable after fork (glibc re-initialises its allocator in the child).
    VXTRACE("VA-launch(), execv()", "begin");
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The host's files, sockets and pipes are none of the editor's business.
    if (::close_range(3, ~0u, 0) != 0) {
        const long max = ::sysconf(_SC_OPEN_MAX);
        for (long fd = 3; fd < (max > 0 ? max : 1024); ++fd) ::close(int(fd));
    }
    const int rc = ::execv(path, argv);
    VXTRACE("VA-launch(), execv(), error", rc);
    ::_exit(127);
}

bool CVXProcess::running() {
    if (m_pid <= 0 || m_collected) return false;
    pid_t r;
    do {
        r = ::waitpid(m_pid, &m_exitStatus, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return true;
    // Ended and now collected (r == m_pid), or not ours to wait for any more
    // (ECHILD: the host collected it): either way it must never be signalled,
    // since its process id may already belong to another process.
    m_collected = true;
    return false;
}

bool CVXProcess::waitForExit(int ms) {
    for (int waited = 0; running(); waited += 10) {
        if (waited >= ms) return false;
        timespec t{0, 10 * 1000000L};
        ::nanosleep(&t, nullptr);
    }
    return true;
}

bool CVXProcess::terminate() {
    if (m_pid <= 0 || !running()) return false;
    if (::kill(m_pid, SIGKILL) != 0) return true;  // never block on a child that was not hit
    pid_t r;
    do {
        r = ::waitpid(m_pid, &m_exitStatus, 0);
    } while (r < 0 && errno == EINTR);
    m_collected = true;
    return false;
}
