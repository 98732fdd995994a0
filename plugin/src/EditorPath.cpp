// Which program the plug-in starts as the editor.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "Plugin.h"
#include "utils.h"

#ifndef VX_EDITOR_INSTALL_PATH
#error "VX_EDITOR_INSTALL_PATH (the installed editor) is set by the build"
#endif

namespace {

// Only a program nobody else could have replaced: an absolute path to a
// regular file we may execute, owned by us or by root and writable by its
// owner alone, in a folder that passes the same owner test (or is sticky, as
// /tmp is), so the name cannot be swapped under us either. A file that does
// not exist in such a folder is taken too: starting it fails, which the
// editing run reports like an editor that died at once.
bool safeToStart(const std::string& path) {
    if (path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
    auto trustedOwner = [](const struct stat& s) {
        return (s.st_uid == ::geteuid() || s.st_uid == 0) && (s.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    };
    const std::string dir = path.substr(0, path.find_last_of('/') + 1);
    struct stat ds {};
    if (::stat(dir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode) ||
        !(trustedOwner(ds) || (ds.st_mode & S_ISVTX) != 0))
        return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0 && trustedOwner(st);
}

}  // namespace

const char* vxEditorPath() {
    static std::string chosen;
    chosen = VX_EDITOR_INSTALL_PATH;
#if VX_EDITOR_PATH_FROM_ENV
    // For tests and development builds: another editor than the installed
    // one, taken only when it passes the checks above (and never in a
    // set-user-id process).
    if (const char* env = ::secure_getenv("VX_EDITOR_PATH"); env && *env) {
        if (safeToStart(env))
            chosen = env;
        else
            VXTRACE("VA-vxEditorPath() VX_EDITOR_PATH refused", env);
    }
#endif
    return chosen.c_str();
}
