// Cooperation with the companion automation plug-in: its announcement in the
// editor's settings file, standing aside, the descriptor written at finish,
// the replay, and the host's suites the check needs.
#include <dlfcn.h>

#include "SettingsFile.h"
#include "plugin_test_support.h"

using namespace plugtest;
using vxhost::Descriptor;
using vxhost::Options;
using vxhost::Session;

namespace {

// The settings the editor itself keeps in the file, which must survive the
// companion check byte for byte.
const std::string kEditorLines =
    "[General]\n"
    "BG_COLOR=@Variant(\\0\\0\\0\\x43\\x1\\xff\\xff\\x64\\x64\\x64\\x64\\x64\\x64\\0\\0)\n"
    "ENABLE_HQCOMP=1\n"
    "brushSize=25\n"
    "geometry=@ByteArray(\\x1\\xd9\\xd0\\xcb\\0\\x3)\n";

std::string settingsWith(const std::string& exists, const std::string& id) {
    std::string s = "[General]\n";
    if (!exists.empty()) s += "AUTO_PLUGIN_EXISTS=" + exists + "\n";
    if (!id.empty()) s += "AUTO_PLUGIN_LISTENING_ID=" + id + "\n";
    return s + kEditorLines.substr(std::string("[General]\n").size());
}

std::optional<bool> boolKey(const std::optional<Descriptor>& d, DescriptorKeyID key) {
    if (!d) return std::nullopt;
    for (const auto& [k, v] : *d)
        if (k == key && std::holds_alternative<bool>(v)) return std::get<bool>(v);
    return std::nullopt;
}

std::optional<std::string> stringKey(const std::optional<Descriptor>& d, DescriptorKeyID key) {
    if (!d) return std::nullopt;
    for (const auto& [k, v] : *d)
        if (k == key && std::holds_alternative<std::string>(v)) return std::get<std::string>(v);
    return std::nullopt;
}

bool isUuidText(const std::string& s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

}  // namespace

// The companion check of a first start and what each invocation then does.
TEST(AutoLayer, CompanionTable) {
    struct Row {
        const char* name;
        std::string exists, id;  // "" = key absent
        std::optional<Descriptor> descriptor;
        bool companion;       // the check finds the companion
        bool editorRuns;      // the start handler runs the editing run
        bool keysConsumed;    // both keys gone afterwards
        const char* leftKey;  // a key still in the file afterwards, or null
        const char* outcome;  // WriteAutomationParam's last line
    };
    const std::string ours = kVxCompanionId;
    const Row rows[] = {
        {"no keys", "", "", std::nullopt, false, true, true, nullptr, "did not write parameter"},
        {"announced false", "false", ours, std::nullopt, false, true, false, "AUTO_PLUGIN_EXISTS",
         "did not write parameter"},
        {"announced without identifier", "true", "", std::nullopt, false, true, true, nullptr,
         "did not write parameter"},
        {"wrong identifier", "true", "00000000-0000-0000-0000-000000000000", std::nullopt, false,
         true, true, nullptr, "did not write parameter"},
        {"present, interactive", "true", ours, std::nullopt, true, false, true, nullptr,
         "parameter write successful"},
        {"present, replay waiting", "true", ours, Descriptor{{keyAtWt, true}}, true, false, true,
         nullptr, "parameter write successful"},
        {"present, replay with AtWt false", "true", ours, Descriptor{{keyAtWt, false}}, true, true,
         true, nullptr, "parameter write successful"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PluginEnv env;
        env.useEditor("ok");
        writeText(env.settingsPath(), settingsWith(r.exists, r.id));
        Options o;
        o.descriptor = r.descriptor;
        const auto layer = patternLayer(5, 4, false);
        Session s(layer, o, PluginMain);
        EXPECT_EQ(s.runFilter(), noErr);
        EXPECT_EQ(gAutoHandleState.hasAutoPlugin, r.companion ? kvxYes : kvxNo);
        EXPECT_EQ(env.editorRan(), r.editorRuns);
        EXPECT_EQ(s.layer().planes != layer.planes, r.editorRuns);
        // The data block remembers the answer for the host's run.
        std::vector<uint8_t> data = s.handleBytes(s.dataHandle());
        int32_t word1 = 0;
        std::memcpy(&word1, data.data() + 4, 4);
        EXPECT_EQ(word1, r.companion ? kvxYes : kvxNo);

        const std::string after = readText(env.settingsPath());
        if (r.leftKey) {
            EXPECT_NE(after.find(r.leftKey), std::string::npos) << after;
            EXPECT_EQ(after.find("AUTO_PLUGIN_LISTENING_ID"), std::string::npos) << after;
        } else if (r.keysConsumed) {
            EXPECT_EQ(after, kEditorLines);
        }
        EXPECT_TRUE(env.traced("VA-WriteAutomationParam()  - " + std::string(r.outcome)))
            << env.trace();
        if (std::string(r.name) == "wrong identifier") {
            EXPECT_TRUE(env.traced("VA-HasAutomationPlugin() AUTO_PLUGIN_LISTENING_ID is not " +
                                   ours + ", found - 00000000-0000-0000-0000-000000000000"));
        }

        const std::optional<Descriptor> d = s.descriptor();
        if (!r.companion) {
            EXPECT_FALSE(d.has_value());  // the read descriptor is the host's again, or none
        } else if (!r.editorRuns) {
            EXPECT_EQ(boolKey(d, keyAtWg), true);
            const auto id = stringKey(d, keyUuID);
            ASSERT_TRUE(id.has_value());
            EXPECT_TRUE(isUuidText(*id)) << *id;
        } else {
            ASSERT_TRUE(d.has_value());
            EXPECT_FALSE(boolKey(d, keyAtWt).has_value());
        }
        EXPECT_EQ(s.liveDescriptors(), 0u);
        EXPECT_EQ(s.openReadTokens(), 0u);
        EXPECT_EQ(s.heldSuites(), 0);
        EXPECT_TRUE(s.misuse().empty());
    }
}

// Standing aside: no request for pixels at start; a continue call reports
// empty rectangles; every stand-aside invocation gets a fresh 'uuID'.
TEST(AutoLayer, StandingAsideTouchesNothing) {
    PluginEnv env;
    writeText(env.settingsPath(), settingsWith("true", kVxCompanionId));
    Session s(patternLayer(5, 4, false), Options{}, PluginMain);
    ASSERT_EQ(s.call(filterSelectorParameters), noErr);
    ASSERT_EQ(s.call(filterSelectorPrepare), noErr);
    EXPECT_EQ(s.call(filterSelectorStart), noErr);
    EXPECT_TRUE(s.requests().empty());
    EXPECT_TRUE(env.traced("VA-PluginMain - Waiting for AutoLayer"));
    s.bigDocument().inRect32 = VRect{0, 0, 4, 5};
    s.bigDocument().outRect32 = VRect{0, 0, 4, 5};
    EXPECT_EQ(s.call(filterSelectorContinue), noErr);
    EXPECT_TRUE(vxhost::isEmpty(s.bigDocument().inRect32));
    EXPECT_TRUE(vxhost::isEmpty(s.bigDocument().outRect32));
    EXPECT_TRUE(vxhost::isEmpty(s.bigDocument().maskRect32));
    EXPECT_EQ(s.call(filterSelectorFinish), noErr);
    const auto first = stringKey(s.descriptor(), keyUuID);
    ASSERT_TRUE(first.has_value());

    s.setDescriptor(std::nullopt);
    ASSERT_EQ(s.runFilter(), noErr);
    const auto second = stringKey(s.descriptor(), keyUuID);
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*first, *second);
    EXPECT_FALSE(env.editorRan());
}

// A host without the action-list suite, or without any descriptor suite:
// the companion counts as absent for this call and the check runs again at
// the next start; with version 2 only, finish uses version 2.
TEST(AutoLayer, HostSuitesTable) {
    struct Row {
        const char* name;
        std::vector<int32_t> versions;
        bool listSuite;
        bool checked;
    };
    const Row rows[] = {{"no descriptor suite", {}, true, false},
                        {"no action-list suite", {3, 2}, false, false},
                        {"previous descriptor suite only", {2}, true, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PluginEnv env;
        writeText(env.settingsPath(), settingsWith("true", kVxCompanionId));
        Options o;
        o.descriptorSuiteVersions = r.versions;
        o.actionListSuite = r.listSuite;
        Session s(patternLayer(4, 3, false), o, PluginMain);
        EXPECT_EQ(s.runFilter(), noErr);
        EXPECT_EQ(gAutoHandleState.hasAutoPlugin, r.checked ? kvxYes : 0);
        EXPECT_EQ(env.editorRan(), !r.checked);
        // Unchecked: the keys are still there for the next start.
        EXPECT_EQ(readText(env.settingsPath()).find("AUTO_PLUGIN_EXISTS") != std::string::npos,
                  !r.checked);
        if (r.checked) {
            EXPECT_EQ(gDescriptorSuiteVersion, 2);
            EXPECT_EQ(boolKey(s.descriptor(), keyAtWg), true);
        }
        EXPECT_EQ(s.heldSuites(), 0);
        EXPECT_TRUE(s.misuse().empty());
    }
}

// The plug-in library unloaded and loaded again within one host run: the
// second start takes the companion's answer from data word 1 and does not
// read the preferences (they are gone by then, and unreadable besides).
TEST(AutoLayer, ReloadTakesTheAnswerFromTheDataBlock) {
    PluginEnv env;
    // The loaded library traces into the shared trace file, not this test's.
    ::unsetenv("VXTRACE");
    writeText(env.settingsPath(), settingsWith("true", kVxCompanionId));
    void* lib = ::dlopen(VX_PLUGIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    auto entry = reinterpret_cast<PluginMainProc>(::dlsym(lib, "PluginMain"));
    ASSERT_NE(entry, nullptr);
    Session s(patternLayer(4, 3, false), Options{}, entry);
    ASSERT_EQ(s.runFilter(), noErr);
    EXPECT_EQ(boolKey(s.descriptor(), keyAtWg), true);
    ASSERT_EQ(::dlclose(lib), 0);
    EXPECT_EQ(::dlopen(VX_PLUGIN_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the plug-in stayed loaded; its state would survive";

    // The keys were consumed; a file that cannot be read at all now.
    EXPECT_EQ(readText(env.settingsPath()), kEditorLines);
    fs::remove(env.settingsPath());
    fs::create_directory(env.settingsPath());

    lib = ::dlopen(VX_PLUGIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    entry = reinterpret_cast<PluginMainProc>(::dlsym(lib, "PluginMain"));
    ASSERT_NE(entry, nullptr);
    // Same host run: the host still keeps the blocks.
    s.setPlugin(entry);
    s.setDescriptor(std::nullopt);
    EXPECT_EQ(s.runFilter(), noErr);
    EXPECT_FALSE(env.editorRan());
    EXPECT_EQ(boolKey(s.descriptor(), keyAtWg), true);
    EXPECT_TRUE(s.misuse().empty());
    ::dlclose(lib);
}

// A descriptor write that fails part-way leaves the invocation's descriptor
// as it was; only the trace tells.
TEST(AutoLayer, FailedWriteLeavesTheDescriptor) {
    for (const char* proc : {"PutBoolean", "AsHandle"}) {
        SCOPED_TRACE(proc);
        PluginEnv env;
        writeText(env.settingsPath(), settingsWith("true", kVxCompanionId));
        Options o;
        o.descriptor = Descriptor{{keyAtWt, true}, {keyAmnt, false}};
        o.failDescriptorProc = proc;
        Session s(patternLayer(4, 3, false), o, PluginMain);
        EXPECT_EQ(s.runFilter(), noErr);
        const auto d = s.descriptor();
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(boolKey(d, keyAtWt), true);
        EXPECT_EQ(boolKey(d, keyAmnt), false);
        EXPECT_FALSE(boolKey(d, keyAtWg).has_value());
        EXPECT_TRUE(env.traced("VA-WriteAutomationParam()  - did not write parameter"))
            << env.trace();
        EXPECT_NE(env.trace().find("VA-WriteAutomationParam caught  - err 0x"), std::string::npos);
        EXPECT_TRUE(s.alerts().empty());
        EXPECT_EQ(s.liveDescriptors(), 0u);
        EXPECT_EQ(s.heldSuites(), 0);
    }
}

TEST(AutoLayer, StringForSPErrTable) {
    struct Row {
        int code;
        const char* text;
    };
    const Row rows[] = {{0, "0"},
                        {int(VX_FOURCC('a', 'b', 'c', 'd')), "err 0x61626364 (abcd)"},
                        {int(VX_FOURCC('!', 'S', 'u', 't')), "err 0x21537574 (!Sut)"},
                        {-1, "err 0xffffffff (....)"},
                        {1, "err 0x1 (....)"}};
    for (const Row& r : rows) EXPECT_STREQ(StringForSPErr(r.code), r.text);
}
