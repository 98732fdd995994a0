// Opening a web address in the user's browser.
#pragma once

class VxUrlOpener {
  public:
    virtual ~VxUrlOpener() = default;
    // False when no address could be opened (the host offers no way).
    virtual bool open(const char* url) = 0;
};

// Through the host's file-list suite (version 4), acquired on first use and
// kept until the plug-in is unloaded.
VxUrlOpener& vxHostUrlOpener();

// Gives back the file-list suite if it is held. Runs by itself when the
// plug-in is unloaded; a host that tears down its basic suite earlier (or a
// test's) calls it first.
void vxReleaseFileListSuite();
