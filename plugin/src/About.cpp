// The about box: who made the plug-in, and two web sites to visit.
#include <syslog.h>

#include <string>

#include "Plugin.h"
#include "VxPlatform.h"

#ifndef VX_HOST_VENDOR_URL
#error "VX_HOST_VENDOR_URL is set by the build"
#endif
#ifndef VX_MAKER_URL
#error "VX_MAKER_URL is set by the build"
#endif

namespace {

// A button shows the address without its scheme and final slash.
std::string titleOf(std::string url) {
    const size_t scheme = url.find("://");
    if (scheme != std::string::npos) url.erase(0, scheme + 3);
    if (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

}  // namespace

void DoAbout() {
    const std::string hostTitle = titleOf(VX_HOST_VENDOR_URL);
    const std::string makerTitle = titleOf(VX_MAKER_URL);
    const int chosen =
        vxPlatform().alert->show("About Orvex Nimbra", "Orvex Nimbra - quick and easy masking.",
                                 {"OK", hostTitle.c_str(), makerTitle.c_str()});
    switch (chosen) {
        case 1:
            vxPlatform().urlOpener->open(VX_HOST_VENDOR_URL);
            break;
        case 2:
            vxPlatform().urlOpener->open(VX_MAKER_URL);
            break;
        default:
            syslog(LOG_USER | LOG_INFO, "DoAbout ok clicked.\n");
            break;
    }
}
