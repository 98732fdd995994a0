// Small helpers shared by the tools' main functions: "--opt value" and
// "--opt=value" parsing and one-line failure reports.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vxtool {

// Iterates over argv; next() splits the current argument into option and
// inline value; value() fetches the value inline or from the next argument.
class ArgCursor {
  public:
    ArgCursor(int argc, char** argv) : argc_(argc), argv_(argv) {}
    bool next() {
        if (++i_ >= argc_) return false;
        opt_ = argv_[i_];
        inline_ = false;
        size_t eq = opt_.find('=');
        if (opt_.rfind("--", 0) == 0 && eq != std::string::npos) {
            value_ = opt_.substr(eq + 1);
            opt_ = opt_.substr(0, eq);
            inline_ = true;
        }
        return true;
    }
    const std::string& option() const { return opt_; }
    const char* raw() const { return argv_[i_]; }
    bool hasInlineValue() const { return inline_; }
    bool value(std::string* out) {
        if (!inline_) {
            if (i_ + 1 >= argc_) return false;
            value_ = argv_[++i_];
        }
        *out = value_;
        return true;
    }

  private:
    int argc_;
    char** argv_;
    int i_ = 0;
    std::string opt_, value_;
    bool inline_ = false;
};

// Parses a whole decimal integer within [lo, hi].
inline bool parseInt(const std::string& s, long lo, long hi, long* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (*end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

inline int failLine(const char* tool, int code, const std::string& line) {
    std::fprintf(stderr, "%s: %s\n", tool, line.c_str());
    return code;
}

}  // namespace vxtool
