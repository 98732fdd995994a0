// The about box: its texts, its three buttons, and the web pages opened.
#include "plugin_test_support.h"

using namespace plugtest;
using vxhost::Options;
using vxhost::Session;

namespace {

std::string withoutScheme(std::string url) {
    url.erase(0, url.find("://") + 3);
    if (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

}  // namespace

TEST(About, ButtonsTable) {
    struct Row {
        int button;
        bool fileListSuite;
        std::vector<std::string> opened;
    };
    const Row rows[] = {{0, true, {}},
                        {1, true, {VX_HOST_VENDOR_URL}},
                        {2, true, {VX_MAKER_URL}},
                        {1, false, {}},
                        {2, false, {}}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << "button " << r.button << (r.fileListSuite ? "" : ", no file-list suite"));
        PluginEnv env;
        Options o;
        o.aboutButton = r.button;
        o.fileListSuite = r.fileListSuite;
        Session s(patternLayer(1, 1, false), o, PluginMain);
        EXPECT_EQ(s.runAbout(), noErr);
        ASSERT_EQ(s.alerts().size(), 1u);
        const vxhost::Alert& a = s.alerts()[0];
        EXPECT_EQ(a.message, "About Orvex Nimbra");
        EXPECT_EQ(a.informative, "Orvex Nimbra - quick and easy masking.");
        EXPECT_EQ(a.buttons, (std::vector<std::string>{"OK", withoutScheme(VX_HOST_VENDOR_URL),
                                                       withoutScheme(VX_MAKER_URL)}));
        EXPECT_EQ(s.urls(), r.opened);
        // The about call neither makes nor locks blocks, and reads no pixels.
        EXPECT_EQ(s.liveHandles(), 0u);
        EXPECT_TRUE(s.requests().empty());
        // The file-list suite is kept once acquired, until the plug-in goes.
        EXPECT_EQ(s.heldSuites(), r.opened.empty() ? 0 : 1);
        vxReleaseFileListSuite();
        EXPECT_EQ(s.heldSuites(), 0);
        EXPECT_TRUE(s.misuse().empty());
    }
}

// Without the host's alert the about box is one line on standard error and
// counts as OK.
TEST(About, WithoutHostAlert) {
    PluginEnv env;
    Options o;
    o.hostUI = false;
    Session s(patternLayer(1, 1, false), o, PluginMain);
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.runAbout(), noErr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Orvex Nimbra: About Orvex Nimbra: Orvex Nimbra - quick and easy masking.\n");
    EXPECT_TRUE(s.urls().empty());
}
