/*
 * Reads single settings from the editor's INI file and removes them, following QSettings' rules
 * for lines, escapes and locking. A read loads the whole file, splits it into logical lines, keeps
 * the entries of the General section and decodes the raw value of the one asked for. A removal
 * works on byte ranges instead: it cuts out the lines of the key and leaves every other byte as it
 * was. It does so under the lock file, on a freshly read text, and puts the result in place by
 * renaming a temporary file over the old one.
 */
#include "SettingsFile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace vxsettings {
namespace {

// QSettings' character classes of its INI reader.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool isSpecial(char c) {
    return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}
bool isNewline(char c) {
    return c == '\n' || c == '\r';
}
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One logical line: [start, start + len) and the position of its first '='
// outside quotes (npos: none). Mirrors QSettings' line reader, so a quoted
// value or a backslash carries the line over a line break and a ';' outside
// quotes ends it.
bool readLine(const std::string& d, size_t& pos, size_t& start, size_t& len, size_t& eq) {
    const size_t n = d.size();
    bool inQuotes = false;
    eq = std::string::npos;
    // The leading white space skipped next includes line breaks, so blank lines vanish, as does
    // the line break the previous call stopped at.
    start = pos;
    while (start < n && isSpace(d[start])) ++start;
    size_t i = start;
    while (i < n) {
        char ch = d[i];
        while (!isSpecial(ch)) {
            if (++i == n) goto done;
            ch = d[i];
        }
        ++i;
        if (ch == '=') {
            // Only the first '=' splits: a=b=c has the key a and the value b=c.
            if (!inQuotes && eq == std::string::npos) eq = i - 1;
        } else if (isNewline(ch)) {
            if (i == start + 1) {
                ++start;
            } else if (!inQuotes) {
                // Step back so that the line ends before its break: for "a=1\nb=2" i returns from
                // 4 to 3, giving start 0, len 3 and eq 1.
                --i;
                goto done;
            }
        } else if (ch == '\\') {
            if (i < n) {
                // The character after a backslash is passed without a test, so an escaped quote
                // does not end a quoted part, and an escaped line break, CR LF included, joins two
                // lines.
                const char c = d[i++];
                if (i < n) {
                    const char c2 = d[i];
                    if ((c == '\n' && c2 == '\r') || (c == '\r' && c2 == '\n')) ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else {  // ';'
            // A ';' at the start makes the whole line a comment, and the line is looked for after
            // it. Further in, it ends the line: "a=1;note" yields a=1, and the next call begins at
            // the ';' and skips the note.
            if (i == start + 1) {
                while (i < n && !isNewline(d[i])) ++i;
                while (i < n && isSpace(d[i])) ++i;
                start = i;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        }
    }
done:
    pos = i;
    // Zero only at the end of the text, which ends the caller's loop; an unclosed quote runs the
    // last line to there.
    len = i - start;
    return len > 0;
}

// U+00E9 goes out as 0xC3 0xA9, that is 0xC0 | 3 and 0x80 | 0x29. cp must not exceed 0x10FFFF,
// which the callers keep to.
void appendCodePointUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Needs exactly count hex digits; on failure *value is left alone and the caller treats the '%' as
// plain text.
bool hexRun(std::string_view s, size_t from, size_t count, unsigned* value) {
    if (from + count > s.size()) return false;
    unsigned v = 0;
    for (size_t j = 0; j < count; ++j) {
        const int h = hexValue(s[from + j]);
        if (h < 0) return false;
        v = v * 16 + unsigned(h);
    }
    *value = v;
    return true;
}

// Key text as QSettings escapes it: "%XX" is the character U+00XX, "%UXXXX"
// the character U+XXXX, '\' stands for '/'. The result is UTF-8.
std::string unescapeKey(std::string_view k) {
    // "Main\Show%20Tips" becomes "Main/Show Tips". A '%' without enough hex digits after it stays
    // as it is.
    std::string out;
    for (size_t i = 0; i < k.size(); ++i) {
        const char c = k[i];
        unsigned u = 0;
        if (c == '\\') {
            out += '/';
        } else if (c == '%' && i + 1 < k.size() && k[i + 1] == 'U' && hexRun(k, i + 2, 4, &u)) {
            appendCodePointUtf8(out, u);
            i += 5;
        } else if (c == '%' && hexRun(k, i + 1, 2, &u)) {
            appendCodePointUtf8(out, u);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string_view trimmed(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A key entry with where it lies: the whole physical lines it occupies,
// [lineBegin, lineEnd), line break included.
struct Located {
    Entry entry;
    size_t lineBegin;
    size_t lineEnd;
};

std::vector<Located> locateGeneral(const std::string& d) {
    std::vector<Located> out;
    bool general = true;  // keys before any section belong to the top level
    size_t pos = 0, start = 0, len = 0, eq = 0;
    while (readLine(d, pos, start, len, eq)) {
        if (d[start] == '[') {
            const size_t close = d.find(']', start);
            const size_t end =
                (close == std::string::npos || close >= start + len) ? start + len : close;
            const std::string_view name =
                trimmed(std::string_view(d).substr(start + 1, end - start - 1));
            // Set anew at each header, so a file with several General sections has the keys of all
            // of them listed.
            general = equalsNoCase(name, "general");
            continue;
        }
        if (!general || eq == std::string::npos) continue;
        size_t keyEnd = eq;
        while (keyEnd > start && (d[keyEnd - 1] == ' ' || d[keyEnd - 1] == '\t')) --keyEnd;
        Located l;
        l.entry.key = unescapeKey(std::string_view(d).substr(start, keyEnd - start));
        l.entry.rawValue = d.substr(eq + 1, start + len - eq - 1);
        // Widened to whole physical lines, so removing the entry also takes its indentation, a ';'
        // comment after it and the line break.
        size_t b = start;
        while (b > 0 && !isNewline(d[b - 1])) --b;
        size_t e = start + len;
        while (e < d.size() && !isNewline(d[e])) ++e;
        if (e < d.size()) {
            if (d[e] == '\r' && e + 1 < d.size() && d[e + 1] == '\n')
                e += 2;
            else
                ++e;
        }
        l.lineBegin = b;
        l.lineEnd = e;
        out.push_back(std::move(l));
    }
    return out;
}

// UTF-8 to UTF-16 as Qt decodes it: each malformed byte becomes U+FFFD.
void appendUtf8AsUtf16(std::u16string& out, std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += char16_t(c);
            ++i;
            continue;
        }
        size_t extra = 0;
        unsigned cp = 0, min = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07, min = 0x10000;
        }
        // A stray continuation byte has extra 0, and a sequence cut off by the end of the text has
        // too few bytes left; both are malformed.
        bool ok = extra > 0 && i + extra < s.size();
        for (size_t j = 1; ok && j <= extra; ++j) {
            const unsigned char cc = static_cast<unsigned char>(s[i + j]);
            ok = (cc & 0xC0) == 0x80;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // min rejects overlong forms, such as 0xC0 0x80 for zero. Only one byte is passed, so the
        // bytes after it are examined afresh.
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // For U+1F600, 0xF600 remains, which gives 0xD83D and 0xDE00.
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
        i += extra + 1;
    }
}

std::string utf16ToUtf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned cp = s[i];
        // Two \x escapes in a value can form a surrogate pair, which is joined here; a half
        // without its partner becomes U+FFFD, since UTF-8 has no form for it.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00u);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        appendCodePointUtf8(out, cp);
    }
    return out;
}

// Characters below limit stay even if they are blanks: they came from an escape or a quoted part.
void chopTrailingSpaces(std::u16string& s, size_t limit) {
    while (s.size() > limit && (s.back() == u' ' || s.back() == u'\t')) s.pop_back();
}

// QSettings' value unescaping: the text, and whether a ',' outside quotes
// made it a list.
bool unescapeValue(std::string_view v, std::u16string& text) {
    static constexpr char kEscapes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                           {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                           {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    bool isList = false, inQuotes = false, quoted = false;
    size_t i = 0;
    const size_t to = v.size();
    // Text before chopLimit is protected from the removal of trailing blanks. With the raw value
    // a\t followed by a space, the escape puts the limit at 2: the tab stays and the space goes.
    size_t chopLimit = 0;
    auto skipSpaces = [&] {
        while (i < to && (v[i] == ' ' || v[i] == '\t')) ++i;
    };
    skipSpaces();
    chopLimit = text.size();
    while (i < to) {
        const char c = v[i];
        if (c == '\\') {
            ++i;
            if (i >= to) break;
            const char e = v[i++];
            bool simple = false;
            for (const auto& code : kEscapes) {
                if (e == code[0]) {
                    text += char16_t(static_cast<unsigned char>(code[1]));
                    simple = true;
                    break;
                }
            }
            if (simple) {
                chopLimit = text.size();
                continue;
            }
            if (e == 'x') {
                // Takes as many hex digits as follow and keeps the low 16 bits: \x41 gives the
                // letter A, \x12345 gives 0x2345.
                char16_t u = 0;
                bool any = false;
                while (i < to && hexValue(v[i]) >= 0) {
                    u = char16_t(u * 16 + hexValue(v[i++]));
                    any = true;
                }
                if (any) text += u;
            } else if (e >= '0' && e <= '7') {
                char16_t u = char16_t(e - '0');
                while (i < to && v[i] >= '0' && v[i] <= '7') u = char16_t(u * 8 + (v[i++] - '0'));
                text += u;
            } else if (isNewline(e)) {
                if (i < to && isNewline(v[i]) && v[i] != e) ++i;
            }
            // An unknown escape such as \q gets here with nothing added, so both its characters
            // are dropped.
            chopLimit = text.size();
        } else if (c == '"') {
            ++i;
            // Once quotes were seen, the trailing blanks of this element are kept.
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipSpaces();
                chopLimit = text.size();
            }
        } else if (c == ',' && !inQuotes) {
            // Only whether it is a list matters here: a list is never the
            // string or boolean the plug-in reads.
            isList = true;
            if (!quoted) chopTrailingSpaces(text, chopLimit);
            // Each element starts over with no text and no quotes; what remains at the end is the
            // last one, which decodeValue ignores.
            text.clear();
            quoted = false;
            ++i;
            skipSpaces();
            chopLimit = 0;
        } else {
            // The run stops at ASCII characters only, so it cannot cut a multi-byte UTF-8 sequence
            // in two.
            size_t j = i + 1;
            while (j < to && v[j] != '\\' && v[j] != '"' && v[j] != ',') ++j;
            appendUtf8AsUtf16(text, v.substr(i, j - i));
            i = j;
        }
    }
    if (!quoted) chopTrailingSpaces(text, chopLimit);
    return isList;
}

bool startsWith(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

}  // namespace

std::vector<Entry> generalEntries(const std::string& ini) {
    std::vector<Entry> out;
    for (Located& l : locateGeneral(ini)) out.push_back(std::move(l.entry));
    return out;
}

Value decodeValue(const std::string& raw) {
    std::u16string u;
    Value v;
    if (unescapeValue(raw, u)) {
        v.kind = Value::Kind::List;
        return v;
    }
    std::string s = utf16ToUtf8(u);
    if (startsWith(s, "@")) {
        // "@@home" stands for the text "@home": the first '@' escapes the second.
        if (startsWith(s, "@@")) {
            v.kind = Value::Kind::String;
            v.text = s.substr(1);
        } else if (startsWith(s, "@String(") && s.back() == ')') {
            v.kind = Value::Kind::String;
            // "@String(abc)" has 12 characters; the prefix of 8 and the final ')' leave 12 - 9 =
            // 3.
            v.text = s.substr(8, s.size() - 9);
        } else if (s == "@Invalid()") {
            v.kind = Value::Kind::Invalid;
        } else if (s.size() > 1 && s.back() == ')' && s.find('(') != std::string::npos) {
            v.kind = Value::Kind::Other;  // @ByteArray(...), @Variant(...), @Rect(...), ...
        } else {
            v.kind = Value::Kind::String;
            v.text = std::move(s);
        }
        return v;
    }
    v.kind = Value::Kind::String;
    v.text = std::move(s);
    return v;
}

// Removes each occurrence, since dropping just the last would bring an earlier one into force. No
// value means that the key is absent and nothing needs writing.
std::optional<std::string> withoutKey(const std::string& ini, const std::string& key) {
    std::string out;
    size_t copied = 0;
    bool found = false;
    for (const Located& l : locateGeneral(ini)) {
        if (l.entry.key != key) continue;
        found = true;
        if (l.lineBegin < copied) continue;  // cannot happen: entries never share a line
        out.append(ini, copied, l.lineBegin - copied);
        copied = l.lineEnd;
    }
    if (!found) return std::nullopt;
    out.append(ini, copied, std::string::npos);
    return out;
}

std::string editorSettingsPath() {
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) {
        base = xdg;
    } else {
        // Qt takes the home folder from HOME alone and falls back to "/".
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : "/");
        if (base.size() > 1 && base.back() == '/') base.pop_back();
        // A HOME of "/home/u/" gives "/home/u/.config", and "/" gives "/.config" without a doubled
        // slash.
        base += base == "/" ? ".config" : "/.config";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/OrvexLabs/orvexnimbra3.conf";
}

}  // namespace vxsettings

namespace {

// The largest settings file read. The editor's own stays far below a
// kilobyte; this only keeps a wrong file from being read whole.
constexpr off_t kMaxSettingsBytes = 16 << 20;

// *missing is true just for a file or folder that does not exist; other failures leave it false,
// so remove can tell "nothing to do" from "cannot read".
bool readAll(const std::string& path, std::string* out, bool* missing) {
    *missing = false;
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file test then turns
    // away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *missing = errno == ENOENT || errno == ENOTDIR;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxSettingsBytes) {
        ::close(fd);
        return false;
    }
    out->clear();
    char buf[8192];
    for (;;) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            ::close(fd);
            return false;
        }
        if (r == 0) break;
        out->append(buf, size_t(r));
        // Checked again while reading, as the file may grow after fstat.
        if (out->size() > size_t(kMaxSettingsBytes)) {
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += size_t(w);
    }
    return true;
}

void sleepMs(int ms) {
    timespec t{0, ms * 1000000L};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

std::string hostName() {
    // Zero-filled and with one byte held back, so the name is terminated even when cut short.
    char h[HOST_NAME_MAX + 1] = {};
    if (::gethostname(h, sizeof h - 1) != 0) return {};
    return h;
}

std::string processName() {
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    exe[n] = '\0';
    const char* slash = std::strrchr(exe, '/');
    return slash ? slash + 1 : exe;
}

// QSettings' lock: "<file>.lock", made exclusively, holding the owner's
// process id, program name and host name one per line (the layout of Qt's
// lock files, so an editor waiting for it can tell whether we still run).
class LockFile {
  public:
    explicit LockFile(std::string path) : m_path(std::move(path)) {}
    ~LockFile() {
        // Only a lock this object made is removed; otherwise a failed acquire would delete the
        // lock of another process.
        if (m_held) ::unlink(m_path.c_str());
    }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Waits up to about two seconds. A lock left by a process that no longer
    // runs on this machine, or older than Qt's 30 s stale time, is taken
    // over.
    bool acquire() {
        const std::string content =
            std::to_string(::getpid()) + "\n" + processName() + "\n" + hostName() + "\n";
        for (int attempt = 0; attempt < 100; ++attempt) {
            // O_EXCL makes test and creation one step: of two processes, one gets the file and the
            // other EEXIST.
            const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                const bool ok = writeAll(fd, content);
                ::close(fd);
                if (!ok) {
                    ::unlink(m_path.c_str());
                    return false;
                }
                m_held = true;
                return true;
            }
            // Other errors, such as a missing folder or no write permission, do not pass by
            // waiting.
            if (errno != EEXIST) return false;
            if (stale()) {
                ::unlink(m_path.c_str());
                continue;
            }
            sleepMs(20);
        }
        return false;
    }

  private:
    bool stale() const {
        struct stat st {};
        if (::lstat(m_path.c_str(), &st) != 0) return false;
        if (::time(nullptr) - st.st_mtime > 30) return true;
        std::string text;
        bool missing = false;
        if (!readAll(m_path, &text, &missing)) return false;
        const size_t nl1 = text.find('\n');
        const size_t nl2 = nl1 == std::string::npos ? nl1 : text.find('\n', nl1 + 1);
        const size_t nl3 = nl2 == std::string::npos ? nl2 : text.find('\n', nl2 + 1);
        if (nl3 == std::string::npos) return false;  // still being written
        const long pid = std::strtol(text.substr(0, nl1).c_str(), nullptr, 10);
        // A process id means something only on the machine that gave it out, so a lock of another
        // host has to wait for the 30 s limit.
        if (text.substr(nl2 + 1, nl3 - nl2 - 1) != hostName() || pid <= 0) return false;
        // Signal 0 only tests for the process. ESRCH means it is gone; EPERM would mean it runs
        // under another user.
        return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
    }

    std::string m_path;
    bool m_held = false;
};

// The file a settings path stands for: QSettings writes through a symbolic
// link to its target, so do we.
std::string resolvedTarget(const std::string& path) {
    // remove renames a file over this path; on the link itself that would replace the link and
    // leave its target unchanged. A link that cannot be resolved is used as it stands.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char real[PATH_MAX];
        if (::realpath(path.c_str(), real)) return real;
    }
    return path;
}

}  // namespace

VxSettingsFile::VxSettingsFile(std::string path) : m_path(std::move(path)) {}

std::string VxSettingsFile::path() const {
    return m_path.empty() ? vxsettings::editorSettingsPath() : m_path;
}

// No value covers an unreadable file, an absent key and a stored @Invalid() alike.
std::optional<vxsettings::Value> VxSettingsFile::lookup(const char* key) const {
    std::string text;
    bool missing = false;
    if (!key || !readAll(path(), &text, &missing)) return std::nullopt;
    std::optional<vxsettings::Value> found;
    // QSettings keeps the last of repeated keys.
    for (const vxsettings::Entry& e : vxsettings::generalEntries(text))
        if (e.key == key) found = vxsettings::decodeValue(e.rawValue);
    if (found && found->kind == vxsettings::Value::Kind::Invalid) return std::nullopt;
    return found;
}

// A false result alone says little: *exists is true only when the text was a boolean word or a
// whole number. "Yes" and "2" give true, "0" gives false, and "1x" counts as absent.
bool VxSettingsFile::getBool(const char* key, bool* exists) {
    bool dummy = false;
    bool& has = exists ? *exists : dummy;
    has = false;
    const auto v = lookup(key);
    if (!v || v->kind != vxsettings::Value::Kind::String) return false;
    std::string t(vxsettings::trimmed(v->text));
    for (char& c : t)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (t == "true" || t == "yes") {
        has = true;
        return true;
    }
    if (t == "false" || t == "no") {
        has = true;
        return false;
    }
    // strtoll would turn an empty text into 0 and the end test below would pass.
    if (t.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(t.c_str(), &end, 10);
    if (errno != 0 || !end || *end != '\0') return false;
    has = true;
    return n != 0;
}

VxPreferences::Found VxSettingsFile::getString(const char* key, std::string* value) {
    const auto v = lookup(key);
    if (!v) return Found::Missing;
    if (v->kind != vxsettings::Value::Kind::String) return Found::OtherType;
    if (value) *value = v->text;
    return Found::String;
}

// True means that the key is no longer there, which includes a file that does not exist.
bool VxSettingsFile::remove(const char* key) {
    if (!key) return false;
    const std::string target = resolvedTarget(path());
    std::string text;
    bool missing = false;
    if (!readAll(target, &text, &missing)) return missing;
    // A first look without the lock spares making a lock file when there is nothing to remove.
    if (!vxsettings::withoutKey(text, key)) return true;

    LockFile lock(target + ".lock");
    if (!lock.acquire()) return false;
    // Read again under the lock: the editor may have written meanwhile.
    if (!readAll(target, &text, &missing)) return missing;
    const std::optional<std::string> edited = vxsettings::withoutKey(text, key);
    if (!edited) return true;

    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return false;
    // The temporary file lies in the same folder, because rename replaces a file in one step only
    // within a file system.
    std::string tmp = target + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return false;
    // mkstemp makes the file with mode 0600, so the old mode is copied. fsync comes before the
    // rename, or a crash could leave the name on a file without its data.
    bool ok = writeAll(fd, *edited) && ::fchmod(fd, st.st_mode & 07777) == 0 && ::fsync(fd) == 0;
    // close stands first so that it runs even after a failure.
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(tmp.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

VxPreferences& vxEditorPreferences() {
    static VxSettingsFile store;
    return store;
}
