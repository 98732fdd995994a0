#include "utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Formats with the C library so the value texts are exactly printf's.
template <typename T>
std::string formatLine(const char* fmt, const char* label, T value) {
    const char* l = label ? label : "";
    char small[256];
    const int n = std::snprintf(small, sizeof small, fmt, l, value);
    if (n < 0) return {};
    if (size_t(n) < sizeof small) return std::string(small, size_t(n));
    std::string s(size_t(n) + 1, '\0');
    std::snprintf(s.data(), s.size(), fmt, l, value);
    s.resize(size_t(n));
    return s;
}

std::string gRedirect;

bool traceOn() {
    return std::getenv("VXTRACE") != nullptr;
}

void append(const char* path, const std::string& text) {
    // /tmp is shared by every user: never follow a link planted there, never
    // block on a FIFO, and never write into somebody else's file.
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    S_IRUSR | S_IWUSR);
    if (fd < 0) return;
    struct stat st {};
    // A second name (a hard link) would let the trace be written into
    // whatever file it names, like a symbolic link would.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_nlink != 1) {
        ::close(fd);
        return;
    }
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w <= 0) break;
        p += w;
        left -= static_cast<size_t>(w);
    }
    ::close(fd);
}

void emit(const std::string& line) {
    if (!traceOn() || line.empty()) return;
    append(gRedirect.empty() ? kVxTraceFile : gRedirect.c_str(), line);
}

}  // namespace

void vxTraceRedirect(const char* path) {
    gRedirect = path ? path : "";
}

void VXTRACE(const char* label, void* value) {
    emit(formatLine("%s - %p\n", label, value));
}

void VXTRACE(const char* label, double value) {
    emit(formatLine("%s - %e\n", label, value));
}

void VXTRACE(const char* label, const char* value) {
    emit(formatLine("%s - %s\n", label, value ? value : "(null)"));
}

void VXTRACE(const char* label, int value) {
    emit(formatLine("%s - %d\n", label, value));
}
