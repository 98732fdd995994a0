/*
 * Acquires the host's UI suite for the holder's lifetime and releases it through the same
 * SPBasicSuite; a failed acquire leaves nothing to release.
 */
#include "PluginGlobals.h"
#include "VxHostUISuite.h"

HostUISuite::HostUISuite() {
    if (!sSPBasic || !sSPBasic->AcquireSuite) return;
    const void* suite = nullptr;
    if (sSPBasic->AcquireSuite(kVxHostUISuite, kVxHostUISuiteVersion, &suite) == 0 && suite) {
        m_procs = static_cast<const VxHostUIProcs*>(suite);
        m_basic = sSPBasic;
    }
}

HostUISuite::~HostUISuite() {
    if (m_procs && m_basic->ReleaseSuite)
        m_basic->ReleaseSuite(kVxHostUISuite, kVxHostUISuiteVersion);
}
