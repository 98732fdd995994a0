// The modal wait while the editor runs: the host's user interface stays in a
// small wait window (where the host offers one) while `check` is called about
// every 0.1 s on the calling thread, until it returns true.
#pragma once

#include <functional>

class VxModalWait {
  public:
    virtual ~VxModalWait() = default;
    virtual void run(const std::function<bool()>& check) = 0;
};

// The check runs as a loop on the calling thread, sleeping between ticks; the
// host's wait window (VxHostUI.h), when offered, is opened before the loop,
// idled at every tick and closed after it.
VxModalWait& vxHostModalWait();

// Interval of the alive check.
inline constexpr int kVxAliveCheckMs = 100;
