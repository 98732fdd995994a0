// The host's optional user-interface suite (VxHostUI.h), acquired for as long
// as the object lives.
#pragma once

#include "VxHostUI.h"

class HostUISuite {
  public:
    HostUISuite();  // through the current call's basic suite
    ~HostUISuite();
    HostUISuite(const HostUISuite&) = delete;
    HostUISuite& operator=(const HostUISuite&) = delete;
    // Null when the host does not offer the suite.
    const VxHostUIProcs* procs() const { return m_procs; }

  private:
    const VxHostUIProcs* m_procs = nullptr;
    struct SPBasicSuite* m_basic = nullptr;
};
