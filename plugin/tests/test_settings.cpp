// The preference store on the editor's settings file: reading values as Qt
// wrote them, removing keys without disturbing anything else, and the
// rewrite's atomicity and lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "SettingsFile.h"
#include "plugin_test_support.h"

using namespace plugtest;
using Found = VxPreferences::Found;

namespace {

std::string fixture(const char* name) {
    return readText(std::string(VX_PLUGIN_TEST_DATA) + "/" + name);
}

ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::vector<std::string> folderEntries(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// The file the real editor wrote, with the companion's keys added by Qt:
// both keys read, then removed, giving the editor's file back byte for byte
// through a new file (rename), with the old file mode and nothing left over.
TEST(SettingsFile, FileTheEditorWrote) {
    PluginEnv env;
    const std::string path = env.settingsPath();
    writeText(path, fixture("editor_settings_announced.conf"));
    ::chmod(path.c_str(), 0640);
    VxSettingsFile store;
    EXPECT_EQ(store.path(), path);

    bool exists = false;
    EXPECT_TRUE(store.getBool("AUTO_PLUGIN_EXISTS", &exists));
    EXPECT_TRUE(exists);
    std::string id;
    EXPECT_EQ(store.getString("AUTO_PLUGIN_LISTENING_ID", &id), Found::String);
    EXPECT_EQ(id, "e03f9733-7843-473b-b7d1-e83856634a6e");
    std::string brush;
    EXPECT_EQ(store.getString("brushSize", &brush), Found::String);
    EXPECT_EQ(brush, "70");
    EXPECT_EQ(store.getString("geometry", nullptr), Found::OtherType);
    EXPECT_EQ(store.getString("ENABLE_HQCOMP", nullptr), Found::Missing);

    // Held open, the old file keeps its inode number, so a rewrite through a
    // new file must show another one.
    const int oldFile = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(oldFile, 0);
    const ino_t before = inodeOf(path);
    EXPECT_TRUE(store.remove("AUTO_PLUGIN_LISTENING_ID"));
    EXPECT_TRUE(store.remove("AUTO_PLUGIN_EXISTS"));
    EXPECT_EQ(readText(path), fixture("editor_settings.conf"));
    EXPECT_NE(inodeOf(path), before);
    ::close(oldFile);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(folderEntries(fs::path(path).parent_path()),
              std::vector<std::string>{"orvexnimbra3.conf"});
    // Removing what is not there changes nothing, not even the file.
    const ino_t after = inodeOf(path);
    EXPECT_TRUE(store.remove("AUTO_PLUGIN_EXISTS"));
    EXPECT_EQ(inodeOf(path), after);
}

// Values as QSettings writes and reads them.
TEST(SettingsFile, ValuesTable) {
    struct Row {
        const char* raw;
        vxsettings::Value::Kind kind;
        const char* text;
    };
    using K = vxsettings::Value::Kind;
    const Row rows[] = {
        {"plain", K::String, "plain"},
        {"  padded  ", K::String, "padded"},
        {"\"  kept  \"", K::String, "  kept  "},
        {"\"one, two\"", K::String, "one, two"},
        {"one, two", K::List, ""},
        {"\"a \\\"q\\\" b\\\\c\"", K::String, "a \"q\" b\\c"},
        {"tab\\tnew\\nline", K::String, "tab\tnew\nline"},
        {"\\x41\\x42", K::String, "AB"},
        {"\\x263a", K::String, "\xE2\x98\xBA"},
        {"\\101", K::String, "A"},
        {"\xC3\xA9t\xC3\xA9", K::String, "\xC3\xA9t\xC3\xA9"},
        {"bad\xFF", K::String, "bad\xEF\xBF\xBD"},
        {"@@at", K::String, "@at"},
        {"@String(text)", K::String, "text"},
        {"@ByteArray(\\x1\\x2)", K::Other, ""},
        {"@Variant(\\0\\0\\0\\x43)", K::Other, ""},
        {"@Invalid()", K::Invalid, ""},
        {"", K::String, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.raw);
        const vxsettings::Value v = vxsettings::decodeValue(r.raw);
        EXPECT_EQ(v.kind, r.kind);
        if (r.kind == K::String) {
            EXPECT_EQ(v.text, r.text);
        }
    }
}

// Booleans: what reads as one, and what does not (exists false).
TEST(SettingsFile, BooleansTable) {
    struct Row {
        const char* line;  // "" = key absent
        bool value, exists;
    };
    const Row rows[] = {
        {"K=true", true, true},    {"K=True", true, true},
        {"K=false", false, true},  {"K=yes", true, true},
        {"K=NO", false, true},     {"K=1", true, true},
        {"K=0", false, true},      {"K=2", true, true},
        {"K=-3", true, true},      {"K=\"true\"", true, true},
        {"K=maybe", false, false}, {"K=", false, false},
        {"K=a, b", false, false},  {"K=@Variant(\\0)", false, false},
        {"", false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        PluginEnv env;
        writeText(env.settingsPath(), std::string("[General]\n") + r.line + "\n");
        bool exists = !r.exists;
        EXPECT_EQ(VxSettingsFile().getBool("K", &exists), r.value);
        EXPECT_EQ(exists, r.exists);
    }
}

// Where a key is found and what removing it takes away: the whole lines of
// its entries in the general section, nothing else.
TEST(SettingsFile, LayoutTable) {
    struct Row {
        const char* name;
        std::string before;
        std::optional<std::string> value;  // what a lookup of K finds
        std::string after;                 // after removing K
    };
    const Row rows[] = {
        {"before any section", "K=1\n[Other]\nK=2\n", "1", "[Other]\nK=2\n"},
        {"other section only", "[Other]\nK=2\n", std::nullopt, "[Other]\nK=2\n"},
        {"lower-case general", "[general]\nA=1\nK=x\n", "x", "[general]\nA=1\n"},
        {"escaped section is not general", "[%General]\nK=x\n", std::nullopt, "[%General]\nK=x\n"},
        {"escaped key", "[General]\n%4B=v\nB=2\n", "v", "[General]\nB=2\n"},
        {"repeated key: last wins, all go", "[General]\nK=a\nM=1\nK=b\n", "b", "[General]\nM=1\n"},
        {"CRLF lines", "[General]\r\nA=1\r\nK=2\r\nZ=3\r\n", "2", "[General]\r\nA=1\r\nZ=3\r\n"},
        {"no final line break", "[General]\nA=1\nK=2", "2", "[General]\nA=1\n"},
        {"quoted value over two lines", "[General]\nK=\"one\ntwo\"\nZ=3\n", "one\ntwo",
         "[General]\nZ=3\n"},
        {"continued line", "[General]\nK=one\\\ntwo\nZ=3\n", "onetwo", "[General]\nZ=3\n"},
        {"comment after the value", "[General]\nK=v ;note\nZ=3\n", "v", "[General]\nZ=3\n"},
        {"comment lines stay", "; K=commented\n[General]\n;K=no\nK=yes\n", "yes",
         "; K=commented\n[General]\n;K=no\n"},
        {"spaces around", "[General]\n  K  =  v  \nZ=3\n", "v", "[General]\nZ=3\n"},
        {"key inside a group", "[General]\ngrp\\K=v\n", std::nullopt, "[General]\ngrp\\K=v\n"},
        {"similar key", "[General]\nKK=1\nK2=2\n", std::nullopt, "[General]\nKK=1\nK2=2\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PluginEnv env;
        writeText(env.settingsPath(), r.before);
        VxSettingsFile store;
        std::string v;
        const Found f = store.getString("K", &v);
        if (r.value) {
            EXPECT_EQ(f, Found::String);
            EXPECT_EQ(v, *r.value);
        } else {
            EXPECT_EQ(f, Found::Missing);
        }
        EXPECT_TRUE(store.remove("K"));
        EXPECT_EQ(readText(env.settingsPath()), r.after);
    }
}

// QSettings' lock file: a writer that still runs is waited for (and here
// outlasts the wait: nothing is changed); a lock left by a process that has
// ended, or an old one, is taken over. The lock file goes afterwards.
TEST(SettingsFile, LockTable) {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const pid_t dead = [] {
        const pid_t p = ::fork();
        if (p == 0) ::_exit(0);
        ::waitpid(p, nullptr, 0);
        return p;
    }();
    struct Row {
        const char* name;
        pid_t owner;
        int ageSeconds;
        bool removed;
    };
    const Row rows[] = {{"live writer", ::getppid(), 0, false},
                        {"ended writer", dead, 0, true},
                        {"old lock", ::getppid(), 120, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        PluginEnv env;
        const std::string path = env.settingsPath();
        const std::string text = "[General]\nA=1\nK=2\n";
        writeText(path, text);
        const std::string lock = path + ".lock";
        writeText(lock, std::to_string(r.owner) + "\nsomeapp\n" + host + "\n");
        if (r.ageSeconds) {
            timeval old[2] = {{::time(nullptr) - r.ageSeconds, 0},
                              {::time(nullptr) - r.ageSeconds, 0}};
            ::utimes(lock.c_str(), old);
        }
        EXPECT_EQ(VxSettingsFile().remove("K"), r.removed);
        EXPECT_EQ(readText(path), r.removed ? "[General]\nA=1\n" : text);
        EXPECT_EQ(fs::exists(lock), !r.removed);
    }
}

// A settings file that is a symbolic link is edited where it points, as
// QSettings does; the link stays.
TEST(SettingsFile, SymbolicLinkIsFollowed) {
    PluginEnv env;
    const std::string target = env.dir() + "/dotfiles/orvexnimbra3.conf";
    writeText(target, "[General]\nK=1\nA=2\n");
    fs::create_directories(fs::path(env.settingsPath()).parent_path());
    fs::create_symlink(target, env.settingsPath());
    EXPECT_TRUE(VxSettingsFile().remove("K"));
    EXPECT_TRUE(fs::is_symlink(env.settingsPath()));
    EXPECT_EQ(readText(target), "[General]\nA=2\n");
}

// No file: nothing found, removal succeeds without making one.
TEST(SettingsFile, MissingFile) {
    PluginEnv env;
    VxSettingsFile store;
    bool exists = true;
    EXPECT_FALSE(store.getBool("AUTO_PLUGIN_EXISTS", &exists));
    EXPECT_FALSE(exists);
    EXPECT_EQ(store.getString("AUTO_PLUGIN_LISTENING_ID", nullptr), Found::Missing);
    EXPECT_TRUE(store.remove("AUTO_PLUGIN_EXISTS"));
    EXPECT_FALSE(fs::exists(env.settingsPath()));
}

// Where the file is: as Qt finds it.
TEST(SettingsFile, PathTable) {
    struct Row {
        const char* xdg;   // null = unset
        const char* home;  // null = unset
        const char* want;
    };
    const Row rows[] = {
        {"/x/cfg", "/home/u", "/x/cfg/OrvexLabs/orvexnimbra3.conf"},
        {"/x/cfg/", "/home/u", "/x/cfg/OrvexLabs/orvexnimbra3.conf"},
        {"", "/home/u", "/home/u/.config/OrvexLabs/orvexnimbra3.conf"},
        {nullptr, "/home/u/", "/home/u/.config/OrvexLabs/orvexnimbra3.conf"},
        {nullptr, nullptr, "/.config/OrvexLabs/orvexnimbra3.conf"},
        {"rel/cfg", "/home/u", "rel/cfg/OrvexLabs/orvexnimbra3.conf"},
    };
    PluginEnv env;
    const char* home = std::getenv("HOME");
    const std::string savedHome = home ? home : "";
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message()
                     << (r.xdg ? r.xdg : "(unset)") << " " << (r.home ? r.home : "(unset)"));
        r.xdg ? ::setenv("XDG_CONFIG_HOME", r.xdg, 1) : ::unsetenv("XDG_CONFIG_HOME");
        r.home ? ::setenv("HOME", r.home, 1) : ::unsetenv("HOME");
        EXPECT_EQ(vxsettings::editorSettingsPath(), r.want);
    }
    home ? ::setenv("HOME", savedHome.c_str(), 1) : ::unsetenv("HOME");
}
