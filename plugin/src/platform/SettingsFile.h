// The editor's settings file, read and edited without Qt.
//
// The editor keeps its settings with Qt's QSettings (organisation "OrvexLabs",
// application "orvexnimbra3"), which on this platform is an INI text file,
// UTF-8, at $XDG_CONFIG_HOME/OrvexLabs/orvexnimbra3.conf ($XDG_CONFIG_HOME
// unset or empty: $HOME/.config). Keys of the top level live in its
// [General] section (or before any section).
//
// Reading follows QSettings' own rules for logical lines (quoted values may
// span lines, a backslash continues a line, ';' starts a comment), key
// escapes (%XX, '\' for '/') and value escapes (\n, \", \xHHHH, octal,
// quoted text, ',' making a list, the '@' type prefixes). Removing a key
// deletes exactly the lines of its entries and leaves every other byte of the
// file as it was, so nothing the editor wrote is lost or reordered. The file
// is rewritten atomically (a temporary file beside it, then a rename) while
// holding QSettings' own lock file ("<file>.lock"), so that an editor writing
// its settings at the same moment neither loses our change nor we its.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "VxPreferences.h"

namespace vxsettings {

// One entry of the general section: its key (unescaped) and the raw bytes of
// its value.
struct Entry {
    std::string key;
    std::string rawValue;
};

// A value as QSettings would hand it over.
struct Value {
    enum class Kind { String, List, Other, Invalid } kind = Kind::Invalid;
    std::string text;  // the string (UTF-8) when kind is String
};

// The entries of the general section of an INI text, in file order.
std::vector<Entry> generalEntries(const std::string& ini);

// Decodes a raw value.
Value decodeValue(const std::string& raw);

// The INI text without the entries of `key` in the general section; nullopt
// when the key is not there.
std::optional<std::string> withoutKey(const std::string& ini, const std::string& key);

// $XDG_CONFIG_HOME/OrvexLabs/orvexnimbra3.conf, as Qt resolves it.
std::string editorSettingsPath();

}  // namespace vxsettings

// The preference store on one settings file.
class VxSettingsFile final : public VxPreferences {
  public:
    // Empty path: the editor's settings file, resolved afresh at every call.
    explicit VxSettingsFile(std::string path = {});

    bool getBool(const char* key, bool* exists) override;
    Found getString(const char* key, std::string* value) override;
    bool remove(const char* key) override;

    std::string path() const;

  private:
    std::optional<vxsettings::Value> lookup(const char* key) const;
    std::string m_path;
};
