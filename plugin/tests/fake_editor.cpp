// A stand-in for the editor's partner mode, for the plug-in's tests: it
// follows the editor's side of the exchange (open and lock the three
// segments, check the guard bytes, work in place, write the result with the
// status last, release the locks) and then behaves as VX_FAKE_MODE says:
//
//   ok            mask := pattern, fgRcvApplied 0, filterParams := {7, 3.5}
//   ok-recovered  as ok, colours := pattern, fgRcvApplied 1
//   ok-overrun    as ok, and one byte written past the mask segment's data
//   cancel        filterParams := {9, 9.9}, status 1
//   error         message := 258 bytes without a terminating NUL, status 2
//   status:N      status N
//   crash         dies of SIGSEGV before writing a status
//   exit          ends with exit code 3 before writing a status
//   linger        as ok, then keeps running
//   hang          never writes a status and keeps running
//
// VX_FAKE_REPORT names a file that receives what the fake saw, one
// "key=value" per line, and the segments' bytes as <report>.mask and
// <report>.argb (as they were handed over).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "CVXIPC.h"
#include "IPCParams2.h"
#include "fake_patterns.h"

namespace {

template <class T>
std::unique_ptr<CVXIPC<T>> openLocked(const char* name) {
    auto seg = std::make_unique<CVXIPC<T>>(name, 0);
    while (seg->lock() != 0) {
    }
    return seg;
}

void writeStatus(IPCParams2* rec, std::uint8_t s) {
    std::atomic_ref<std::uint8_t>(rec->status).store(s, std::memory_order_release);
}

std::string openDescriptors() {
    std::string list;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(d);
        while (const dirent* e = ::readdir(d)) {
            const int fd = std::atoi(e->d_name);
            if (e->d_name[0] == '.' || fd < 3 || fd == own) continue;
            if (!list.empty()) list += ',';
            list += std::to_string(fd);
        }
        ::closedir(d);
    }
    return list;
}

void dump(const std::string& path, const unsigned char* p, size_t n) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(p), std::streamsize(n));
}

[[noreturn]] void sleepForever() {
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    const char* modeEnv = std::getenv("VX_FAKE_MODE");
    const std::string mode = modeEnv ? modeEnv : "ok";
    const char* report = std::getenv("VX_FAKE_REPORT");
    // Opened before anything of ours, so the list shows what was inherited.
    const std::string inherited = openDescriptors();

    auto param = openLocked<IPCParams2>(IPC_PARAM_SEGMENT);
    IPCParams2* rec = param->getDataPtr();
    auto mask = openLocked<unsigned char>(IPC_MASK_SEGMENT);
    auto argb = openLocked<unsigned char>(IPC_ARGB_SEGMENT);
    const bool guardOk = argb->verifyMem() == 0;

    if (report) {
        std::ofstream r(report);
        r << "argc=" << argc << "\nargv0=" << (argc > 0 ? argv[0] : "") << "\nwidth=" << rec->width
          << "\nheight=" << rec->height << "\nmaskBytesPerLine=" << rec->maskBytesPerLine
          << "\nargbBytesPerLine=" << rec->argbBytesPerLine
          << "\ndisplayDialog=" << int(rec->displayDialog) << "\nstatus=" << int(rec->status)
          << "\nmessage0=" << int(rec->message[0]) << "\nfgRcvApplied=" << rec->fgRcvApplied
          << "\nhasLayerMask=" << rec->hasLayerMask << "\nparamsInt=" << rec->filterParams.intValue
          << "\nparamsDouble=" << rec->filterParams.doubleValue << "\nmaskCount=" << mask->count()
          << "\nargbCount=" << argb->count() << "\nguard=" << (guardOk ? "ok" : "damaged")
          << "\ninheritedFds=" << inherited << "\n";
        dump(std::string(report) + ".mask", mask->getDataPtr(), mask->count());
        dump(std::string(report) + ".argb", argb->getDataPtr(), argb->count());
    }

    if (mode == "crash") {
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        ::signal(SIGSEGV, SIG_DFL);
        ::raise(SIGSEGV);
    }
    if (mode == "exit") return 3;
    if (mode == "hang") sleepForever();

    const int w = rec->width, h = rec->height;
    const bool ok =
        mode == "ok" || mode == "ok-recovered" || mode == "ok-overrun" || mode == "linger";
    if (mode == "ok-overrun") mask->getDataPtr()[mask->count()] = 0;
    if (ok) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                mask->getDataPtr()[size_t(y) * rec->maskBytesPerLine + x] = fakepattern::mask(x, y);
                if (mode == "ok-recovered") {
                    unsigned char* px =
                        argb->getDataPtr() + size_t(y) * rec->argbBytesPerLine + 4 * x;
                    px[0] = fakepattern::blue(x, y);
                    px[1] = fakepattern::green(x, y);
                    px[2] = fakepattern::red(x, y);
                    px[3] = 0;  // alpha is not read back
                }
            }
    }
    mask->unlock();
    argb->unlock();
    if (ok) {
        rec->fgRcvApplied = mode == "ok-recovered" ? 1 : 0;
        rec->filterParams.intValue = 7;
        rec->filterParams.doubleValue = 3.5;
        writeStatus(rec, IPC_STATUS_OK);
    } else if (mode == "cancel") {
        rec->filterParams.intValue = 9;
        rec->filterParams.doubleValue = 9.9;
        writeStatus(rec, IPC_STATUS_CANCELLED);
    } else if (mode == "error") {
        std::memset(rec->message, 'E', sizeof rec->message);
        writeStatus(rec, IPC_STATUS_ERROR);
    } else if (mode.rfind("status:", 0) == 0) {
        writeStatus(rec, std::uint8_t(std::atoi(mode.c_str() + 7)));
    }
    param->unlock();
    if (mode == "linger") sleepForever();
    return 0;
}
