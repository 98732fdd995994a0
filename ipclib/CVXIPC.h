// CVXIPC<T>: a fixed-length array of plain elements shared by two processes
// under a name both know in advance.
//
// One process (the creator) makes the segment with a positive element count;
// the other (the opener) attaches by name with count 0 and learns the count
// from the segment. A process-shared recursive lock beside the array tells the
// two sides who works on the data, and sixteen guard bytes (value 8) behind the
// array let the opener detect an overrun of the data area.
//
// A logical segment `name` is two files in the segment directory:
//   name        the elements (count * sizeof(T) bytes, zero-filled on
//               creation) followed by the 16 guard bytes;
//   name"Info"  one shmInfoStruct (32 bytes): element count and lock.
//
// The segment directory is /tmp/boost_interprocess_<user>/Orvex_IPC, where
// <user> is the environment variable USER, or the account name of the real
// user id when USER is missing, empty, or contains "/" or "..". Every creation
// or opening first removes all other entries of /tmp/boost_interprocess_<user>
// (leftovers of earlier runs).
//
// Why plain POSIX files rather than Boost.Interprocess named objects: that
// directory lies in world-writable /tmp and we delete things in it, so every
// step must be pinned to a directory we have checked (a real directory, not a
// symbolic link, owned by us, mode 0700) and must never follow a link. Boost's
// named shared memory lives where Boost decides (shm_open's /dev/shm here, or
// its own emulation directory), and no public setting points it at such a
// checked directory; its file_mapping reopens files by path, without
// O_NOFOLLOW, O_EXCL or a directory descriptor. So the files are made with
// openat() on the checked directory's descriptor (O_CREAT | O_EXCL |
// O_NOFOLLOW, mode 0600), sized with ftruncate() and mapped with mmap(). The
// header uses nothing but the standard library, POSIX and the file trace, so
// the editor and the host plug-in compile the same code.
//
// Failures of the constructor leave by a thrown int (the codes below) after a
// trace line; lock(), unlock() and verifyMem() return codes and never throw.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <new>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "utils.h"

// Codes thrown by the constructor or returned by lock(), unlock(), verifyMem().
inline constexpr int CVXIPC_MEMALLOC_FAILURE = -1000;    // creation ran out of memory or space
inline constexpr int CVXIPC_SHM_NOT_OPEN = -1001;        // no info segment mapped
inline constexpr int CVXIPC_UNLOCK_FAILURE = -1002;      // caller does not hold the lock
inline constexpr int CVXIPC_SHM_OPEN_NOT_READY = -1004;  // opening failed (absent, unsafe, bad)
inline constexpr int CVXIPC_VERIFY_FAILURE = -1005;      // a guard byte is not 8
inline constexpr int CVXIPC_NEWALLOC_FAILURE = -1006;    // creation failed with a system error

inline constexpr std::size_t CVXIPC_GUARD_BYTES = 16;
inline constexpr unsigned char CVXIPC_GUARD_VALUE = 8;

// A recursive lock that lives in memory shared by several processes. Both the
// editor and the plug-in interpret these bytes, so the layout is fixed:
// lock word (0 free, 1 held), recursion depth, owner process id (0 none),
// padding, owner thread (0 none).
//
// The owner thread is the kernel thread id (gettid()), not a pthread_t: kernel
// thread ids are unique among the live threads of the machine, whereas two
// processes may well have threads with equal pthread_t values. Only the owner
// ever writes its own id into the owner fields and it clears them before it
// frees the lock word, so a thread that reads its own id there is the owner.
// The ids are read afresh on every call and never cached: a child made by
// fork() must not take over its parent's identity.
//
// All fields are accessed through std::atomic_ref. The types are lock-free,
// hence address-free, so the atomics work between processes mapping the same
// bytes at different addresses. Taking the lock is an acquire and freeing it a
// release, so data written under the lock is visible to the next holder.
struct shmRecursiveLock {
    std::uint32_t lockWord;
    std::uint32_t recursionCount;
    std::int32_t ownerPid;
    std::uint32_t padding;
    std::uint64_t ownerThread;

    // One non-blocking attempt. True when the calling thread now holds the
    // lock (one level deeper when it held it already).
    bool tryLock() noexcept {
        const std::int32_t pid = ::getpid();
        const std::uint64_t tid = static_cast<std::uint64_t>(::gettid());
        std::atomic_ref<std::uint32_t> word(lockWord);
        std::atomic_ref<std::uint32_t> depth(recursionCount);
        std::atomic_ref<std::int32_t> ownPid(ownerPid);
        std::atomic_ref<std::uint64_t> ownThread(ownerThread);
        if (ownThread.load(std::memory_order_relaxed) == tid &&
            ownPid.load(std::memory_order_relaxed) == pid) {
            depth.store(depth.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            return true;
        }
        std::uint32_t expected = 0;
        if (!word.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                          std::memory_order_relaxed))
            return false;
        ownPid.store(pid, std::memory_order_relaxed);
        ownThread.store(tid, std::memory_order_relaxed);
        depth.store(1, std::memory_order_relaxed);
        return true;
    }

    // Gives up one level of the calling thread's hold. False, changing
    // nothing, when the calling thread does not hold the lock.
    bool release() noexcept {
        const std::int32_t pid = ::getpid();
        const std::uint64_t tid = static_cast<std::uint64_t>(::gettid());
        std::atomic_ref<std::uint32_t> word(lockWord);
        std::atomic_ref<std::uint32_t> depth(recursionCount);
        std::atomic_ref<std::int32_t> ownPid(ownerPid);
        std::atomic_ref<std::uint64_t> ownThread(ownerThread);
        if (ownThread.load(std::memory_order_relaxed) != tid ||
            ownPid.load(std::memory_order_relaxed) != pid)
            return false;
        const std::uint32_t n = depth.load(std::memory_order_relaxed);
        if (n > 1) {
            depth.store(n - 1, std::memory_order_relaxed);
            return true;
        }
        depth.store(0, std::memory_order_relaxed);
        ownThread.store(0, std::memory_order_relaxed);
        ownPid.store(0, std::memory_order_relaxed);
        word.store(0, std::memory_order_release);
        return true;
    }

    // The process that holds the lock, 0 when it is free or its holder has
    // not (yet) recorded itself.
    std::int32_t holder() const noexcept {
        std::atomic_ref<std::uint32_t> word(const_cast<std::uint32_t&>(lockWord));
        std::atomic_ref<std::int32_t> ownPid(const_cast<std::int32_t&>(ownerPid));
        return word.load(std::memory_order_acquire) ? ownPid.load(std::memory_order_relaxed) : 0;
    }

    // Takes over the lock from `gone`, a process that held it and has ended:
    // nothing else could ever free it. True when the calling thread now holds
    // it (depth 1); of several callers at once only one wins.
    bool takeOverFrom(std::int32_t gone) noexcept {
        const std::int32_t pid = ::getpid();
        const std::uint64_t tid = static_cast<std::uint64_t>(::gettid());
        std::atomic_ref<std::uint32_t> word(lockWord);
        std::atomic_ref<std::uint32_t> depth(recursionCount);
        std::atomic_ref<std::int32_t> ownPid(ownerPid);
        std::atomic_ref<std::uint64_t> ownThread(ownerThread);
        std::int32_t expected = gone;
        if (gone <= 0 || gone == pid || word.load(std::memory_order_acquire) != 1 ||
            !ownPid.compare_exchange_strong(expected, pid, std::memory_order_acq_rel,
                                            std::memory_order_relaxed))
            return false;
        ownThread.store(tid, std::memory_order_relaxed);
        depth.store(1, std::memory_order_relaxed);
        return true;
    }
};

// The info segment: exactly these 32 bytes, little-endian.
struct shmInfoStruct {
    std::uint64_t elementCount;  // written once by the creator
    shmRecursiveLock mutex;      // all zero: free and unowned
};

static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free &&
                  std::atomic_ref<std::int32_t>::is_always_lock_free &&
                  std::atomic_ref<std::uint64_t>::is_always_lock_free,
              "the shared lock needs address-free (lock-free) atomics");
static_assert(std::is_trivially_copyable_v<shmInfoStruct> &&
              std::is_standard_layout_v<shmInfoStruct>);
static_assert(sizeof(shmRecursiveLock) == 24 && sizeof(shmInfoStruct) == 32);
static_assert(offsetof(shmInfoStruct, elementCount) == 0);
static_assert(offsetof(shmInfoStruct, mutex) == 8);
static_assert(offsetof(shmInfoStruct, mutex) + offsetof(shmRecursiveLock, lockWord) == 8);
static_assert(offsetof(shmInfoStruct, mutex) + offsetof(shmRecursiveLock, recursionCount) == 12);
static_assert(offsetof(shmInfoStruct, mutex) + offsetof(shmRecursiveLock, ownerPid) == 16);
static_assert(offsetof(shmInfoStruct, mutex) + offsetof(shmRecursiveLock, padding) == 20);
static_assert(offsetof(shmInfoStruct, mutex) + offsetof(shmRecursiveLock, ownerThread) == 24);

namespace vxipc_detail {

inline constexpr const char* kTmpDir = "/tmp";
inline constexpr const char* kUserDirPrefix = "boost_interprocess_";
inline constexpr const char* kSegmentSubdir = "Orvex_IPC";
inline constexpr const char* kInfoSuffix = "Info";
// Deeper leftovers than this are left in place rather than risk the stack.
inline constexpr int kMaxRemoveDepth = 32;

// A failed step: errno (0 when a path was refused for safety) and a text for
// the trace.
struct Failure {
    int err;
    std::string text;
};

[[noreturn]] inline void fail(int err, std::string text) {
    throw Failure{err, std::move(text)};
}

[[noreturn]] inline void failSys(const std::string& what) {
    const int err = errno;
    fail(err, what + ": " + std::system_category().message(err));
}

// The text of the last failure of a constructor on this thread.
inline thread_local std::string tLastFailure;

// False only when process `pid` certainly no longer runs: it does not exist,
// or it has ended and waits to be reaped. Sends no signal (signal 0 only
// asks); a process of another user still counts as running.
inline bool processRuns(std::int32_t pid) {
    if (pid <= 0) return true;  // not an identifiable process: never taken for dead
    if (::kill(pid, 0) != 0) return errno != ESRCH;
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(stat.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return true;
    buf[n] = '\0';
    // "pid (name) state ...": the name may hold anything, so the state is
    // the field after its last ')'.
    const char* close = std::strrchr(buf, ')');
    return !(close && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X'));
}

inline bool outOfMemory(int err) {
    return err == ENOMEM || err == ENOSPC || err == EFBIG || err == EDQUOT;
}

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            reset();
            m_fd = std::exchange(o.m_fd, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }
    int get() const { return m_fd; }
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

  private:
    int m_fd = -1;
};

class Mapping {
  public:
    Mapping() = default;
    Mapping(void* addr, std::size_t size) : m_addr(addr), m_size(size) {}
    Mapping(Mapping&& o) noexcept
        : m_addr(std::exchange(o.m_addr, nullptr)), m_size(std::exchange(o.m_size, 0)) {}
    Mapping& operator=(Mapping&& o) noexcept {
        if (this != &o) {
            reset();
            m_addr = std::exchange(o.m_addr, nullptr);
            m_size = std::exchange(o.m_size, 0);
        }
        return *this;
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() { reset(); }
    void* addr() const { return m_addr; }
    void reset() {
        if (m_addr) ::munmap(m_addr, m_size);
        m_addr = nullptr;
        m_size = 0;
    }

  private:
    void* m_addr = nullptr;
    std::size_t m_size = 0;
};

// Identity of a file, so that removal by name takes away only the file this
// object mapped and never a newer segment that reuses the name.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool valid = false;
};

inline FileId fileIdOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) failSys("cannot examine a segment file");
    return {st.st_dev, st.st_ino, true};
}

inline bool acceptableUserName(const char* s) {
    return s && *s && !std::strchr(s, '/') && !std::strstr(s, "..");
}

// USER when it is usable as one path component, else the account name of the
// real user id.
inline std::string userName() {
    const char* env = std::getenv("USER");
    if (acceptableUserName(env)) return env;
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
    struct passwd pw {};
    struct passwd* found = nullptr;
    int err;
    while ((err = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE &&
           buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (!found) {
        fail(err, "no account name for user id " + std::to_string(::getuid()) +
                      (err ? ": " + std::system_category().message(err) : std::string()));
    }
    if (!acceptableUserName(pw.pw_name))
        fail(0, std::string("unusable account name \"") + pw.pw_name + "\"");
    return pw.pw_name;
}

// A segment name becomes one file name inside the segment directory; anything
// that could reach outside it is refused.
inline void checkName(const char* name) {
    if (!name || !*name || std::strchr(name, '/') || !std::strcmp(name, ".") ||
        !std::strcmp(name, "..") || std::strlen(name) + std::strlen(kInfoSuffix) > NAME_MAX)
        fail(0, std::string("invalid segment name \"") + (name ? name : "(null)") + "\"");
}

// Makes directory `name` below `parent` (mode 0700) unless it exists, and opens
// it. Refuses a symbolic link, anything but a directory, and a directory of
// another user; tightens our own directory to 0700. The checks that count are
// made on the open descriptor; the lstat before them only names the reason.
inline UniqueFd openCheckedDir(int parent, const std::string& name, const std::string& path) {
    if (::mkdirat(parent, name.c_str(), S_IRWXU) != 0 && errno != EEXIST)
        failSys("cannot create " + path);
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        failSys("cannot examine " + path);
    if (S_ISLNK(st.st_mode)) fail(0, path + " is a symbolic link");
    if (!S_ISDIR(st.st_mode)) fail(0, path + " is not a directory");
    UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) failSys("cannot open " + path);
    if (::fstat(fd.get(), &st) != 0) failSys("cannot examine " + path);
    if (!S_ISDIR(st.st_mode)) fail(0, path + " is not a directory");
    if (st.st_uid != ::geteuid()) fail(0, path + " belongs to another user");
    if ((st.st_mode & 07777) != S_IRWXU && ::fchmod(fd.get(), S_IRWXU) != 0)
        failSys("cannot restrict " + path);
    return fd;
}

inline void removeEntry(int parent, const char* name, int depth);

// Removes every entry of the directory `fd` (taken over) except `keep`,
// without ever following a symbolic link. Best effort: an entry that cannot be
// removed, or vanishes meanwhile, is skipped.
inline void clearDirectory(int fd, const char* keep, int depth) {
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    // Names first: removing entries while reading the stream may skip some.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        if (keep && !std::strcmp(e->d_name, keep)) continue;
        names.emplace_back(e->d_name);
    }
    for (const std::string& n : names) removeEntry(::dirfd(d), n.c_str(), depth);
    ::closedir(d);
}

inline void removeEntry(int parent, const char* name, int depth) {
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(parent, name, 0);  // a symbolic link goes, its target stays
        return;
    }
    if (depth >= kMaxRemoveDepth) return;
    const int sub = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0) clearDirectory(sub, nullptr, depth + 1);
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// Prepares the segment directory and returns a descriptor of it: checks (or
// makes) the per-user directory, removes its other entries, then checks (or
// makes) Orvex_IPC inside it.
inline UniqueFd openSegmentDirectory() {
    const std::string userDir = std::string(kUserDirPrefix) + userName();
    const std::string userPath = std::string(kTmpDir) + "/" + userDir;
    UniqueFd tmp(::open(kTmpDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (tmp.get() < 0) failSys(std::string("cannot open ") + kTmpDir);
    UniqueFd user = openCheckedDir(tmp.get(), userDir, userPath);
    const int scan = ::fcntl(user.get(), F_DUPFD_CLOEXEC, 0);
    if (scan >= 0) clearDirectory(scan, kSegmentSubdir, 0);
    return openCheckedDir(user.get(), kSegmentSubdir, userPath + "/" + kSegmentSubdir);
}

// Creates `name` exclusively (never through a link), mode 0600, sized and
// with its space reserved. A file it made and could not finish is removed.
inline UniqueFd createFile(int dir, const std::string& name, std::size_t size) {
    UniqueFd fd(::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         S_IRUSR | S_IWUSR));
    if (fd.get() < 0) failSys("cannot create " + name);
    try {
        // The creation mode passed through the umask; state it exactly.
        if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) failSys("cannot restrict " + name);
        if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) failSys("cannot size " + name);
        // Reserve the space now: a sparse file on a full file system would
        // otherwise fail only later, with SIGBUS, while the creator fills it.
        if (const int err = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(size))) {
            errno = err;
            failSys("cannot reserve space for " + name);
        }
    } catch (...) {
        ::unlinkat(dir, name.c_str(), 0);
        throw;
    }
    return fd;
}

inline UniqueFd openFile(int dir, const std::string& name, struct stat& st) {
    // O_NONBLOCK: a FIFO in place of the file must not hang the opener.
    UniqueFd fd(::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0 && errno == ELOOP) fail(0, name + " is a symbolic link");
    if (fd.get() < 0) failSys("cannot open " + name);
    if (::fstat(fd.get(), &st) != 0) failSys("cannot examine " + name);
    if (!S_ISREG(st.st_mode)) fail(0, name + " is not a regular file");
    if (st.st_uid != ::geteuid()) fail(0, name + " belongs to another user");
    return fd;
}

inline Mapping mapFile(int fd, std::size_t size, const std::string& name) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) failSys("cannot map " + name);
    return Mapping(p, size);
}

// The creator writes every byte of a new segment: faulting all pages in one
// call is cheaper than one write fault per page. Best effort (kernels before
// 5.14 lack it; the pages then fault in as they are written).
inline void prefault(const Mapping& m, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    ::madvise(m.addr(), size, MADV_POPULATE_WRITE);
#else
    (void)m;
    (void)size;
#endif
}

// Removes `name` from `dir` if it is still the file `id`.
inline void removeIfSame(int dir, const std::string& name, const FileId& id) {
    if (!id.valid) return;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (st.st_dev == id.dev && st.st_ino == id.ino) ::unlinkat(dir, name.c_str(), 0);
}

}  // namespace vxipc_detail

template <typename T>
class CVXIPC {
    static_assert(std::is_trivially_copyable_v<T> && std::is_standard_layout_v<T>,
                  "segments hold plain data only: no constructor ever runs on them");

  public:
    // count > 0: create the segment `name` with `count` elements (the creator);
    // count == 0: open the existing segment `name` (the opener). `name` is
    // borrowed and must outlive the object (callers pass string literals).
    // Throws CVXIPC_MEMALLOC_FAILURE or CVXIPC_NEWALLOC_FAILURE (creator) or
    // CVXIPC_SHM_OPEN_NOT_READY (opener) as an int, after a trace line.
    CVXIPC(const char* name, unsigned long count) : m_name(name), m_count(count) {
        if (m_count != 0)
            createSharedMem();
        else
            openSharedMem();
    }

    // Unmaps both segments, then removes both names, each only while it still
    // names the file this object mapped (a newer segment of the same name is
    // left alone). Whoever destroys first removes; the other side keeps a valid
    // mapping and its later removal finds nothing.
    ~CVXIPC() {
        m_info = nullptr;
        m_data = nullptr;
        m_infoMap.reset();
        m_dataMap.reset();
        if (m_dir.get() >= 0) {
            vxipc_detail::removeIfSame(m_dir.get(), m_name, m_dataId);
            vxipc_detail::removeIfSame(m_dir.get(), m_infoName, m_infoId);
        }
    }

    CVXIPC(const CVXIPC&) = delete;
    CVXIPC& operator=(const CVXIPC&) = delete;

    // Creator side: removes leftovers of the two names, creates both files
    // exclusively, sizes and maps them, writes the guard bytes and the info
    // record. Does not take the lock. Returns the element count.
    unsigned long createSharedMem() {
        using namespace vxipc_detail;
        if (m_info) return m_count;
        bool infoMade = false, dataMade = false;
        try {
            checkName(m_name);
            m_infoName = std::string(m_name) + kInfoSuffix;
            constexpr std::size_t maxBytes =
                static_cast<std::size_t>(std::numeric_limits<off_t>::max());
            if (m_count > (maxBytes - CVXIPC_GUARD_BYTES) / sizeof(T))
                fail(ENOMEM, "element count " + std::to_string(m_count) + " too large");
            const std::size_t dataBytes = m_count * sizeof(T) + CVXIPC_GUARD_BYTES;
            m_dir = openSegmentDirectory();
            ::unlinkat(m_dir.get(), m_name, 0);
            ::unlinkat(m_dir.get(), m_infoName.c_str(), 0);
            UniqueFd info = createFile(m_dir.get(), m_infoName, sizeof(shmInfoStruct));
            infoMade = true;
            UniqueFd data = createFile(m_dir.get(), m_name, dataBytes);
            dataMade = true;
            m_infoId = fileIdOf(info.get());
            m_dataId = fileIdOf(data.get());
            m_infoMap = mapFile(info.get(), sizeof(shmInfoStruct), m_infoName);
            m_dataMap = mapFile(data.get(), dataBytes, m_name);
            prefault(m_dataMap, dataBytes);
            auto* bytes = static_cast<unsigned char*>(m_dataMap.addr());
            std::memset(bytes + m_count * sizeof(T), CVXIPC_GUARD_VALUE, CVXIPC_GUARD_BYTES);
            m_data = reinterpret_cast<T*>(bytes);
            m_info = ::new (m_infoMap.addr()) shmInfoStruct{};
            m_info->elementCount = m_count;
            return m_count;
        } catch (const Failure& f) {
            undoCreate(infoMade, dataMade);
            tLastFailure = f.text;
            if (outOfMemory(f.err)) traceAndThrowOutOfMemory();
            VXTRACE("VA-createSharedMem(), CVXIPC_NEWALLOC_FAILURE", f.text.c_str());
            throw CVXIPC_NEWALLOC_FAILURE;
        } catch (const std::bad_alloc&) {
            undoCreate(infoMade, dataMade);
            tLastFailure = "out of memory";
            traceAndThrowOutOfMemory();
        } catch (const std::exception& e) {
            undoCreate(infoMade, dataMade);
            tLastFailure = e.what();
            VXTRACE("VA-createSharedMem(), CVXIPC_NEWALLOC_FAILURE", e.what());
            throw CVXIPC_NEWALLOC_FAILURE;
        }
    }

    // Opener side: opens and maps both files and takes the element count from
    // the info segment. Does nothing when already open. Refuses (as not ready)
    // an info file of the wrong size, a count of 0 (creation still under way)
    // and a data file whose size does not match count * sizeof(T) + 16, so a
    // type mismatch between the two sides cannot map too few bytes.
    void openSharedMem() {
        using namespace vxipc_detail;
        if (m_info) return;
        try {
            checkName(m_name);
            m_infoName = std::string(m_name) + kInfoSuffix;
            UniqueFd dir = openSegmentDirectory();
            struct stat infoSt {
            }, dataSt{};
            UniqueFd info = openFile(dir.get(), m_infoName, infoSt);
            UniqueFd data = openFile(dir.get(), m_name, dataSt);
            if (infoSt.st_size != static_cast<off_t>(sizeof(shmInfoStruct)))
                fail(0, m_infoName + " holds " + std::to_string(infoSt.st_size) + " bytes, not " +
                            std::to_string(sizeof(shmInfoStruct)));
            Mapping infoMap = mapFile(info.get(), sizeof(shmInfoStruct), m_infoName);
            // The creator made the record in place; it is an implicit-lifetime
            // type, so the mapped bytes are one here as well.
            auto* record = static_cast<shmInfoStruct*>(infoMap.addr());
            const std::uint64_t n = record->elementCount;
            const std::uint64_t maxCount =
                (static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) -
                 CVXIPC_GUARD_BYTES) /
                sizeof(T);
            if (n == 0 || n > maxCount)
                fail(0, m_infoName + " holds element count " + std::to_string(n));
            const std::size_t dataBytes = n * sizeof(T) + CVXIPC_GUARD_BYTES;
            if (dataSt.st_size != static_cast<off_t>(dataBytes))
                fail(0, std::string(m_name) + " holds " + std::to_string(dataSt.st_size) +
                            " bytes, not " + std::to_string(dataBytes));
            Mapping dataMap = mapFile(data.get(), dataBytes, m_name);
            m_infoId = fileIdOf(info.get());
            m_dataId = fileIdOf(data.get());
            m_dir = std::move(dir);
            m_infoMap = std::move(infoMap);
            m_dataMap = std::move(dataMap);
            m_info = record;
            m_data = static_cast<T*>(m_dataMap.addr());
            m_count = static_cast<unsigned long>(n);
        } catch (const Failure& f) {
            tLastFailure = f.text;
            VXTRACE("VA-OpenSharedMem(), exception CVXIPC_SHM_OPEN_NOT_READY", f.text.c_str());
            throw CVXIPC_SHM_OPEN_NOT_READY;
        } catch (const std::exception& e) {
            tLastFailure = e.what();
            VXTRACE("VA-OpenSharedMem(), exception", "CVXIPC_SHM_OPEN_NOT_READY");
            throw CVXIPC_SHM_OPEN_NOT_READY;
        }
    }

    T* getDataPtr() const { return m_data; }

    // Number of elements: the creator's count, or on the opener side the count
    // the creator stored in the info segment.
    unsigned long count() const { return m_count; }

    // One non-blocking attempt: 0 when the calling thread now holds the lock
    // (also when it held it already: the lock is recursive), 1 when another
    // thread or process holds it. Callers that must wait use lockWithin(),
    // which also takes over a lock whose holder has ended.
    int lock() noexcept {
        if (!m_info) return CVXIPC_SHM_NOT_OPEN;
        return m_info->mutex.tryLock() ? 0 : 1;
    }

    // Waits at most `timeout` for the lock, trying it every few milliseconds
    // rather than spinning. A lock held by a process that has ended is taken
    // over, with a trace line: nothing else could ever free it. Returns 0 when
    // the calling thread holds the lock, 1 when a running process (or one
    // that has not recorded itself) still holds it at the end of the wait,
    // CVXIPC_SHM_NOT_OPEN when nothing is open. *holder, when given, is set to
    // the process the lock was taken over from (0: none) on 0, and to the
    // holder (0: unknown) on 1.
    int lockWithin(std::chrono::milliseconds timeout, std::int32_t* holder = nullptr) noexcept {
        if (!m_info) return CVXIPC_SHM_NOT_OPEN;
        using clock = std::chrono::steady_clock;
        const clock::time_point end = clock::now() + timeout;
        std::int32_t seen = 0;
        for (;;) {
            if (m_info->mutex.tryLock()) {
                if (holder) *holder = 0;
                return 0;
            }
            seen = m_info->mutex.holder();
            if (seen > 0 && !vxipc_detail::processRuns(seen) && m_info->mutex.takeOverFrom(seen)) {
                VXTRACE("VA-lockWithin(), lock taken over from a process that is gone",
                        static_cast<int>(seen));
                if (holder) *holder = seen;
                return 0;
            }
            if (clock::now() >= end) break;
            const struct timespec pause = {0, 2 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
        VXTRACE("VA-lockWithin(), lock still held by process", static_cast<int>(seen));
        if (holder) *holder = seen;
        return 1;
    }

    // Why the last constructor that threw on this thread failed (the text of
    // its trace line), or "" when none did.
    static const char* lastFailureText() noexcept { return vxipc_detail::tLastFailure.c_str(); }

    // Releases one level of the calling thread's hold: 0, or
    // CVXIPC_UNLOCK_FAILURE (nothing changed) when the caller does not hold it.
    int unlock() noexcept {
        if (!m_info) return CVXIPC_SHM_NOT_OPEN;
        return m_info->mutex.release() ? 0 : CVXIPC_UNLOCK_FAILURE;
    }

    // 0 when the 16 bytes behind the last element all hold 8, else
    // CVXIPC_VERIFY_FAILURE. Nothing checks them unless asked.
    int verifyMem() const noexcept {
        if (!m_data) return CVXIPC_VERIFY_FAILURE;
        const auto* guard = reinterpret_cast<const unsigned char*>(m_data) + m_count * sizeof(T);
        for (std::size_t i = 0; i < CVXIPC_GUARD_BYTES; ++i)
            if (guard[i] != CVXIPC_GUARD_VALUE) return CVXIPC_VERIFY_FAILURE;
        return 0;
    }

  private:
    [[noreturn]] static void traceAndThrowOutOfMemory() {
        VXTRACE("VA-createSharedMem(), exception", "CVXIPC_MEMALLOC_FAILURE");
        throw CVXIPC_MEMALLOC_FAILURE;
    }

    // The object is never constructed when creation fails, so the files made
    // so far are removed here; mappings and descriptors close themselves.
    void undoCreate(bool infoMade, bool dataMade) noexcept {
        m_info = nullptr;
        m_data = nullptr;
        m_infoMap.reset();
        m_dataMap.reset();
        if (m_dir.get() >= 0) {
            if (dataMade) ::unlinkat(m_dir.get(), m_name, 0);
            if (infoMade) ::unlinkat(m_dir.get(), m_infoName.c_str(), 0);
        }
        m_dir.reset();
    }

    const char* m_name;
    std::string m_infoName;
    unsigned long m_count;
    T* m_data = nullptr;
    shmInfoStruct* m_info = nullptr;
    vxipc_detail::UniqueFd m_dir;  // the checked segment directory
    vxipc_detail::Mapping m_infoMap;
    vxipc_detail::Mapping m_dataMap;
    vxipc_detail::FileId m_infoId;
    vxipc_detail::FileId m_dataId;
};
