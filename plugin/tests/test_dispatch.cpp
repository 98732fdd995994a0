// The entry point and the selectors around the editing run: the parameter
// and data blocks, the memory figures, the scripting flag, the refusal
// routine.
#include <cstring>

#include "plugin_test_support.h"

using namespace plugtest;
using vxhost::Options;
using vxhost::Session;

namespace {

struct Blocks {
    int32_t intValue = -1;
    double doubleValue = -1;
    int32_t word0 = -1, word1 = -1;
};

Blocks blocksOf(const Session& s) {
    Blocks b;
    const auto p = s.handleBytes(s.parameterHandle());
    const auto d = s.handleBytes(s.dataHandle());
    if (p.size() == 16) {
        std::memcpy(&b.intValue, p.data(), 4);
        std::memcpy(&b.doubleValue, p.data() + 8, 8);
    }
    if (d.size() == 8) {
        std::memcpy(&b.word0, d.data(), 4);
        std::memcpy(&b.word1, d.data() + 4, 4);
    }
    return b;
}

// Writes into a host block as another invocation of the plug-in would have.
void poke(Session& s, Handle h, size_t offset, const void* v, size_t n) {
    Ptr p = s.record().handleProcs->lockProc(h, true);
    std::memcpy(p + offset, v, n);
    s.record().handleProcs->unlockProc(h);
}

}  // namespace

// A prepare call without an earlier parameters call creates and initialises
// both blocks; with both blocks in place it leaves their values alone.
TEST(Blocks, CreatedByPrepareAndReusedAfterwards) {
    PluginEnv env;
    Session s(patternLayer(4, 3, false), Options{}, PluginMain);
    EXPECT_EQ(s.call(filterSelectorPrepare), noErr);
    Blocks b = blocksOf(s);
    EXPECT_EQ(b.intValue, 1);
    EXPECT_EQ(b.doubleValue, 2.0);
    EXPECT_EQ(b.word0, 0);
    EXPECT_EQ(b.word1, 0);
    EXPECT_FALSE(s.handleLocked(s.parameterHandle()));
    EXPECT_FALSE(s.handleLocked(s.dataHandle()));

    const int32_t five = 5, two = kvxYes;
    const double seven = 7.25;
    poke(s, s.parameterHandle(), 0, &five, 4);
    poke(s, s.parameterHandle(), 8, &seven, 8);
    poke(s, s.dataHandle(), 4, &two, 4);
    const Handle params = s.parameterHandle(), data = s.dataHandle();
    EXPECT_EQ(s.call(filterSelectorPrepare), noErr);
    b = blocksOf(s);
    EXPECT_EQ(s.parameterHandle(), params);
    EXPECT_EQ(s.dataHandle(), data);
    EXPECT_EQ(b.intValue, 5);
    EXPECT_EQ(b.doubleValue, 7.25);
    EXPECT_EQ(b.word1, kvxYes);
    // The parameters selector starts the values afresh but keeps the
    // companion's word.
    EXPECT_EQ(s.call(filterSelectorParameters), noErr);
    b = blocksOf(s);
    EXPECT_EQ(b.intValue, 1);
    EXPECT_EQ(b.doubleValue, 2.0);
    EXPECT_EQ(b.word1, kvxYes);
    EXPECT_EQ(s.liveHandles(), 2u);
}

// maxSpace lowered to 2n when that is smaller, bufferSpace 5n, n = width x
// height of the filter rectangle; figures that 32 bits cannot hold saturate.
TEST(Blocks, MemoryFiguresTable) {
    struct Row {
        int32_t width, height, maxSpace, wantMax, wantBuffer;
        bool big;
    };
    const Row rows[] = {
        {1000, 1000, 5000000, 2000000, 5000000, true},
        {1000, 1000, 1000000, 1000000, 5000000, true},
        {1000, 1000, 5000000, 2000000, 5000000, false},
        {1, 1, 3, 2, 5, true},
        {1, 1, 2, 2, 5, true},
        {30000, 30000, INT32_MAX, 1800000000, INT32_MAX, true},
        {60000, 60000, INT32_MAX, INT32_MAX, INT32_MAX, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << r.width << "x" << r.height << " maxSpace " << r.maxSpace);
        PluginEnv env;
        Options o;
        o.filterRect = VRect{0, 0, r.height, r.width};
        o.maxSpace = r.maxSpace;
        o.bigDocument = r.big;
        Session s(patternLayer(2, 2, false), o, PluginMain);
        EXPECT_EQ(s.call(filterSelectorPrepare), noErr);
        EXPECT_EQ(s.record().maxSpace, r.wantMax);
        EXPECT_EQ(s.record().bufferSpace, r.wantBuffer);
    }
}

// A failed allocation: memFullErr; the blocks made so far are neither
// locked nor initialised, and prepare still sets the memory figures.
TEST(Blocks, AllocationFailureTable) {
    struct Row {
        int16_t selector;
        int failCall;
        bool wantParams, wantData;
    };
    const Row rows[] = {{filterSelectorParameters, 0, false, false},
                        {filterSelectorParameters, 1, true, false},
                        {filterSelectorPrepare, 0, false, false},
                        {filterSelectorPrepare, 1, true, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << "selector " << r.selector << ", allocation " << r.failCall);
        PluginEnv env;
        Options o;
        o.failNewHandleCall = r.failCall;
        o.filterRect = VRect{0, 0, 10, 10};
        o.maxSpace = 1000;
        Session s(patternLayer(10, 10, false), o, PluginMain);
        EXPECT_EQ(s.call(r.selector), memFullErr);
        EXPECT_EQ(s.parameterHandle() != nullptr, r.wantParams);
        EXPECT_EQ(s.dataHandle() != nullptr, r.wantData);
        if (s.parameterHandle()) {
            EXPECT_FALSE(s.handleLocked(s.parameterHandle()));
            EXPECT_EQ(blocksOf(s).intValue, 0);  // never initialised
        }
        if (r.selector == filterSelectorPrepare) {
            EXPECT_EQ(s.record().maxSpace, 200);
            EXPECT_EQ(s.record().bufferSpace, 500);
        }
        EXPECT_TRUE(s.misuse().empty());
    }
}

// An unknown selector runs no handler: it unlocks the blocks and writes the
// entry point's lines only.
TEST(Dispatch, UnknownSelectorOnlyUnlocks) {
    PluginEnv env;
    Session s(patternLayer(4, 3, false), Options{}, PluginMain);
    ASSERT_EQ(s.call(filterSelectorParameters), noErr);
    s.record().handleProcs->lockProc(s.parameterHandle(), true);
    s.record().handleProcs->lockProc(s.dataHandle(), true);
    const Blocks before = blocksOf(s);
    const size_t traced = env.trace().size();
    EXPECT_EQ(s.call(42), noErr);
    EXPECT_FALSE(s.handleLocked(s.parameterHandle()));
    EXPECT_FALSE(s.handleLocked(s.dataHandle()));
    const Blocks after = blocksOf(s);
    EXPECT_EQ(after.intValue, before.intValue);
    EXPECT_EQ(after.word0, before.word0);
    EXPECT_EQ(env.trace().substr(traced),
              "VA-PluginMain() - begin\n"
              "VA-WaitForAutoLayer  -  Begin \n"
              "VA-WaitForAutoLayer() end wait  - 0\n"
              "VA-Selector - 42\n"
              "VA-PluginMain() - end\n");
    EXPECT_TRUE(s.alerts().empty());
    EXPECT_TRUE(s.requests().empty());
}

// The refusal routine: userCanceledErr, and an alert only with a message.
TEST(Dispatch, UserCanceledTable) {
    PluginEnv env;
    Session s(patternLayer(2, 2, false), Options{}, PluginMain);
    ASSERT_EQ(s.call(filterSelectorParameters), noErr);  // the globals point at this host
    int16_t result = 0;
    vxBindResult(&result);
    userCanceled(nullptr);
    EXPECT_EQ(result, userCanceledErr);
    EXPECT_TRUE(s.alerts().empty());
    result = 0;
    userCanceled("Something is wrong.");
    EXPECT_EQ(result, userCanceledErr);
    ASSERT_EQ(s.alerts().size(), 1u);
    EXPECT_EQ(s.alerts()[0].message, "Cannot Proceed");
    EXPECT_EQ(s.alerts()[0].informative, "Something is wrong.");
    EXPECT_EQ(s.alerts()[0].buttons, std::vector<std::string>{"OK"});
    vxBindResult(nullptr);
}

// Without the host's alert, a refusal is one line on standard error.
TEST(Dispatch, RefusalWithoutHostAlertIsOneLine) {
    PluginEnv env;
    Options o;
    o.hostUI = false;
    Session s(patternLayer(2, 2, false), o, PluginMain);
    ASSERT_EQ(s.call(filterSelectorParameters), noErr);
    int16_t result = 0;
    vxBindResult(&result);
    testing::internal::CaptureStderr();
    userCanceled("First line\nsecond line.");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Orvex Nimbra: Cannot Proceed: First line second line.\n");
    EXPECT_TRUE(s.alerts().empty());
    vxBindResult(nullptr);
}

// The scripting flag: the data block's fallback without a descriptor; with
// one, whether the host's play info asks for the dialog. A read descriptor is
// given back to the host and cleared.
TEST(Dispatch, ReadScriptParametersTable) {
    struct Row {
        const char* name;
        bool descriptor, readProcs;
        int16_t playInfo;
        int32_t word0;
        unsigned char want;
        bool consumed;
    };
    const Row rows[] = {
        {"no descriptor, fallback 0", false, true, playInfoDisplayDialog, 0, 0, false},
        {"no descriptor, fallback low byte", false, true, 0, 0x301, 1, false},
        {"no read procedures", true, false, playInfoDisplayDialog, 0, 0, false},
        {"descriptor, dialog", true, true, playInfoDisplayDialog, 0, 1, true},
        {"descriptor, silent", true, true, 0, 0x301, 0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PluginEnv env;
        Options o;
        o.readProcs = r.readProcs;
        o.playInfo = r.playInfo;
        if (r.descriptor) o.descriptor = vxhost::Descriptor{{keyAmnt, true}, {keyDisP, false}};
        Session s(patternLayer(2, 2, false), o, PluginMain);
        ASSERT_EQ(s.call(filterSelectorParameters), noErr);
        poke(s, s.dataHandle(), 0, &r.word0, 4);
        LockHandles();
        unsigned char flag = 0xEE;
        EXPECT_EQ(ReadScriptParameters(&flag), noErr);
        EXPECT_EQ(flag, r.want);
        EXPECT_EQ(s.descriptorParameters().descriptor == nullptr, r.descriptor ? r.consumed : true);
        EXPECT_EQ(s.openReadTokens(), 0u);
        EXPECT_EQ(ReadScriptParameters(nullptr), kErrNullFlag);
        UnlockHandles();
        EXPECT_TRUE(s.misuse().empty());
        vxBindResult(nullptr);
    }
}

// The host's 16-bit coordinates when it has no big-document support, and
// the flag set when it has.
TEST(Dispatch, CoordinatesFollowTheHost) {
    for (bool big : {true, false}) {
        SCOPED_TRACE(big ? "32-bit" : "16-bit");
        PluginEnv env;
        Options o;
        o.bigDocument = big;
        Session s(patternLayer(9, 7, false), o, PluginMain);
        ASSERT_EQ(s.runFilter(), noErr);
        if (big) {
            EXPECT_EQ(s.bigDocument().PluginUsing32BitCoordinates, 1);
        }
        ASSERT_FALSE(s.requests().empty());
        for (const vxhost::Request& q : s.requests()) EXPECT_EQ(q.used32, big);
        EXPECT_EQ(s.requests().front().in.right, 9);
        EXPECT_EQ(s.requests().front().in.bottom, 7);
    }
}
