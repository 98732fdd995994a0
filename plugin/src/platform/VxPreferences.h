// The per-user preference store shared with the editor (which keeps its
// settings there) and the companion automation plug-in (which announces
// itself there). Read afresh at every call; nothing is cached.
#pragma once

#include <string>

class VxPreferences {
  public:
    virtual ~VxPreferences() = default;

    // The boolean value of `key`; *exists tells whether the key is there with
    // a value that reads as a boolean (false is returned otherwise).
    virtual bool getBool(const char* key, bool* exists) = 0;

    enum class Found { Missing, String, OtherType };
    // The text of `key` (UTF-8) when it holds a single string.
    virtual Found getString(const char* key, std::string* value) = 0;

    // Removes `key` and writes the store back at once. True when the key is
    // gone afterwards (also when it was never there).
    virtual bool remove(const char* key) = 0;
};

// The editor's own settings file: the file Qt's settings use for
// organisation "OrvexLabs", application "orvexnimbra3" on this platform.
VxPreferences& vxEditorPreferences();
