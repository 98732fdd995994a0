// Run-time binding to the engine library, the way the editor binds to it:
// the library is opened by file name and the entry points are resolved by
// symbol name, so a tool built against one engine runs against another.
#pragma once

#include <string>

#include "vxengine.h"

namespace vxtool {

struct EngineApi {
    int (*keepCutToAlpha)(VXPSStructMsk2*, int, int) = nullptr;
    int (*recoverForegroundCell)(VXPSStructMsk2*, int) = nullptr;
    int (*recoverDuringComputeOnly)(VXPSStructMsk2*) = nullptr;
    const char* (*lastErrorText)() = nullptr;
    void (*setThreadCount)(int) = nullptr;
    int (*drawLine8u)(unsigned char*, int, int, int, int, int, int, int, int, int, int) = nullptr;
};

// File name of the engine library.
inline constexpr const char* kEngineLibrary = "libvxinimbra32.so";

// Opens the engine found beside the running executable, else through the
// dynamic linker's search path. Entry points the engine lacks stay null;
// returns false (with *why) only when the library cannot be opened.
bool loadEngine(EngineApi* api, std::string* why);

// Opens the engine library at `path` (a benchmark setting one engine beside
// another); otherwise as loadEngine.
bool loadEngineFrom(const std::string& path, EngineApi* api, std::string* why);

}  // namespace vxtool
