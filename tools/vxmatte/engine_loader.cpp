/*
 * Opens the engine library with dlopen and fills an EngineApi with the entry points found by
 * symbol name. loadEngine tries the file beside the running executable and turns to the linker's
 * search path when there is none; loadEngineFrom takes a given path. Both finish in resolveAll,
 * which does not report absent symbols, so callers must test a pointer before using it.
 */
#include "engine_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace vxtool {

namespace {

std::string executableDir() {
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from n; a failure gives an empty
    // directory.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, size_t(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

template <class F>
void resolve(void* lib, const char* name, F** out) {
    *out = reinterpret_cast<F*>(dlsym(lib, name));
}

void resolveAll(void* lib, EngineApi* api) {
    // The library stays loaded for the life of the process.
    resolve(lib, "vxKeepCutToAlpha", &api->keepCutToAlpha);
    resolve(lib, "vxRecoverForegroundCell", &api->recoverForegroundCell);
    resolve(lib, "vxRecoverDuringComputeOnly", &api->recoverDuringComputeOnly);
    resolve(lib, "vxLastErrorText", &api->lastErrorText);
    resolve(lib, "vxSetThreadCount", &api->setThreadCount);
    resolve(lib, "vxDrawLine8u", &api->drawLine8u);
}

}  // namespace

bool loadEngineFrom(const std::string& path, EngineApi* api, std::string* why) {
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        if (why) *why = dlerror();
        return false;
    }
    resolveAll(lib, api);
    return true;
}

bool loadEngine(EngineApi* api, std::string* why) {
    void* lib = nullptr;
    std::string beside = executableDir();
    if (!beside.empty()) {
        std::string path = beside + "/" + kEngineLibrary;
        // The search path is tried only when no file lies here; one that exists but fails to open
        // ends the load with its error.
        if (access(path.c_str(), F_OK) == 0) {
            lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!lib) {
                if (why) *why = dlerror();
                return false;
            }
        }
    }
    if (!lib) lib = dlopen(kEngineLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        if (why) *why = dlerror();
        return false;
    }
    resolveAll(lib, api);
    return true;
}

}  // namespace vxtool
