/*
 * Opens web addresses through the host's file list suite. The suite is acquired on first use, kept
 * in one static holder across calls, and given back by vxReleaseFileListSuite or at unload.
 */
#include "PluginGlobals.h"
#include "VxFilterHost.h"
#include "VxUrlOpener.h"

namespace {

// A suite acquired once and released when the holder goes: at unload, since
// the holder is a static object of the library.
class AutoSuite {
  public:
    ~AutoSuite() { release(); }
    const PSGetFileListSuite4* get() {
        // A failed acquire is not remembered, so the next call tries again.
        if (m_suite || !sSPBasic || !sSPBasic->AcquireSuite) return m_suite;
        const void* s = nullptr;
        if (sSPBasic->AcquireSuite(kPSGetFileListSuite, kPSGetFileListSuiteVersion, &s) == 0 && s) {
            m_suite = static_cast<const PSGetFileListSuite4*>(s);
            // Kept because the release must go to the SPBasicSuite that did the acquire, whatever
            // sSPBasic points at by then.
            m_basic = sSPBasic;
        }
        return m_suite;
    }
    void release() {
        if (m_suite && m_basic && m_basic->ReleaseSuite)
            m_basic->ReleaseSuite(kPSGetFileListSuite, kPSGetFileListSuiteVersion);
        // Cleared so that a second release does nothing.
        m_suite = nullptr;
        m_basic = nullptr;
    }

  private:
    const PSGetFileListSuite4* m_suite = nullptr;
    SPBasicSuite* m_basic = nullptr;
};

AutoSuite gFileListSuite;

class FileListUrlOpener final : public VxUrlOpener {
  public:
    bool open(const char* url) override {
        const PSGetFileListSuite4* s = gFileListSuite.get();
        if (!s || !s->BrowseUrl) return false;
        return s->BrowseUrl(url) == 0;
    }
};

}  // namespace

VxUrlOpener& vxHostUrlOpener() {
    static FileListUrlOpener opener;
    return opener;
}

void vxReleaseFileListSuite() {
    gFileListSuite.release();
}
