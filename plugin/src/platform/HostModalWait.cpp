#include <time.h>

#include <cerrno>

#include "VxHostUISuite.h"
#include "VxModalWait.h"

namespace {

void sleepMs(int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

class HostModalWait final : public VxModalWait {
  public:
    void run(const std::function<bool()>& check) override {
        // Held for the whole wait, so open and close reach the same suite.
        HostUISuite ui;
        const VxHostUIProcs* p = ui.procs();
        if (p && p->openWaitWindow) p->openWaitWindow();
        // The first check comes one interval after the start, as a repeating
        // timer's would.
        do {
            sleepMs(kVxAliveCheckMs);
            if (p && p->idleWaitWindow) p->idleWaitWindow();
        } while (!check());
        if (p && p->closeWaitWindow) p->closeWaitWindow();
    }
};

}  // namespace

VxModalWait& vxHostModalWait() {
    static HostModalWait wait;
    return wait;
}
