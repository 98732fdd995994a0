// The editor's process: started with fork and execv, watched without
// blocking, stopped with SIGKILL only while it still runs, and always
// collected, so that no zombie is left behind in the host.
#pragma once

#include <sys/types.h>

class CVXProcess {
  public:
    CVXProcess() = default;
    // Stops and collects a child that still exists.
    ~CVXProcess();
    CVXProcess(const CVXProcess&) = delete;
    CVXProcess& operator=(const CVXProcess&) = delete;

    // Starts `path` (absolute; no search, no shell) with `argv` (ended by a
    // null). True in the parent once a child exists. The child inherits no
    // descriptor but 0, 1 and 2 and no blocked signal; if execv fails it ends
    // at once with exit status 127 and never returns into the host's code.
    bool launch(const char* path, char** argv);

    // One look without blocking: true while the child runs. Once it has
    // ended (or cannot be waited for) its exit is collected and this stays
    // false.
    bool running();

    // Waits up to `ms` milliseconds for the child to end by itself.
    bool waitForExit(int ms);

    // Unless the child's exit was already collected, sends it SIGKILL and
    // collects it. True when the signal could not be delivered.
    bool terminate();

    pid_t pid() const { return m_pid; }
    // The status word waitpid filled; meaningful once collected().
    int exitStatus() const { return m_exitStatus; }
    bool collected() const { return m_collected; }

  private:
    pid_t m_pid = -1;
    int m_exitStatus = 0;
    bool m_collected = false;
};
