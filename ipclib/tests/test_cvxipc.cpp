/*
 * Drives CVXIPC from both ends, as the creator that passes an element count and as the opener that
 * passes 0, and checks results through the API, through the raw bytes on disk and through the
 * trace text. Forked children play the second process and report each failed step by exit code,
 * while pipes fix the order in which the two sides act. Each segment is a data file plus a 32-byte
 * file named with the suffix "Info", and destroying either side's object removes both names, so
 * objects must be opened and files read before the peer is destroyed. The fixture gives each test
 * process its own directory and trace.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CVXIPC.h"
#include "ipc_test_support.h"

using namespace ipctest;

namespace {

// The bytes of the info file, read the way the other process would see them.
struct InfoBytes {
    // Field positions in the file are 0 for count, 8 for lockWord, 12 for depth, 16 for pid and 24
    // for thread. Bytes 20 to 23 are not read, so a change there goes unnoticed by these tests.
    std::uint64_t count;
    std::uint32_t lockWord, depth;
    std::int32_t pid;
    std::uint64_t thread;
};

// Copies each field from its fixed position with memcpy, because the bytes in a string carry no
// alignment guarantee for wider integers.
InfoBytes readInfo(const std::string& path) {
    const std::string b = readFile(path);
    InfoBytes r{};
    // A missing file reads as an empty string and also lands here. The all-ones values and pid -1
    // match nothing the tests expect, so a lost info file fails the comparison instead of passing
    // as a free lock with zeros.
    if (b.size() != 32) return {~0ull, ~0u, ~0u, -1, ~0ull};
    std::memcpy(&r.count, b.data(), 8);
    std::memcpy(&r.lockWord, b.data() + 8, 4);
    std::memcpy(&r.depth, b.data() + 12, 4);
    std::memcpy(&r.pid, b.data() + 16, 4);
    std::memcpy(&r.thread, b.data() + 24, 8);
    return r;
}

// Returns the int that the constructor threw, or 0 when construction succeeded. On success the
// temporary segment is destroyed before the return, which also removes its names, so call this on
// a live segment only when a refusal is expected.
template <typename T>
int thrownBy(const char* name, unsigned long count) {
    try {
        CVXIPC<T> s(name, count);
    } catch (int code) {
        return code;
    }
    return 0;
}

using Segment = SegmentTest;

TEST_F(Segment, CreatorAndForkedOpenerShareTheElementsAndTheCount) {
    // With the 16 guard bytes the data files are 17, 21 and 4115 bytes long. None of the counts is
    // rounded up, and the last one reaches past a 4096-byte page.
    for (unsigned long n : {1ul, 5ul, 4099ul}) {
        SCOPED_TRACE("count " + std::to_string(n));
        const char* nm = name("share" + std::to_string(n));
        CVXIPC<unsigned char> creator(nm, n);
        ASSERT_EQ(creator.count(), n);
        unsigned char* p = creator.getDataPtr();
        ASSERT_NE(p, nullptr);

        // On disk: zero-filled elements, 16 guard bytes of 8, and the count
        // in an otherwise zero info record.
        EXPECT_EQ(readFile(pathOf(nm)), std::string(n, '\0') + std::string(16, '\x08'));
        const InfoBytes info = readInfo(pathOf(std::string(nm) + "Info"));
        EXPECT_EQ(info.count, n);
        EXPECT_EQ(info.lockWord | info.depth | std::uint32_t(info.pid) | info.thread, 0u);
        EXPECT_EQ(creator.verifyMem(), 0);

        // The pattern wraps in a byte: element 36 gets 253 and element 37 gets 260 - 256 = 4.
        // Since 7 is odd, 256 neighbouring elements all differ, so a shifted or repeated mapping
        // shows up.
        for (unsigned long i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(i * 7 + 1);
        // The child maps the segment anew by name instead of using the inherited pointer. Its
        // opener is destroyed when the lambda returns, which removes the names, but the inherited
        // copy of creator is not, because Child ends with _exit. The parent therefore goes on
        // through its existing mapping only.
        Child child([&] {
            CVXIPC<unsigned char> opener(nm, 0);
            if (opener.count() != n) return 2;
            const unsigned char* q = opener.getDataPtr();
            for (unsigned long i = 0; i < n; ++i)
                if (q[i] != static_cast<unsigned char>(i * 7 + 1)) return 3;
            if (opener.verifyMem() != 0) return 4;
            for (unsigned long i = 0; i < n; ++i)
                opener.getDataPtr()[i] = static_cast<unsigned char>(255 - i);
            return 0;
        });
        ASSERT_TRUE(child.started());
        ASSERT_EQ(child.wait(), 0);
        for (unsigned long i = 0; i < n; ++i)
            ASSERT_EQ(p[i], static_cast<unsigned char>(255 - i)) << "element " << i;
        EXPECT_EQ(creator.verifyMem(), 0);
    }
}

TEST_F(Segment, WiderElementsAreCountedInElementsAndATypeMismatchIsRefused) {
    struct Pixel {
        std::uint32_t argb;
        std::uint16_t x, y;
    };
    const char* nm = name("wide");
    CVXIPC<Pixel> creator(nm, 3);
    // Three elements of 8 bytes plus 16 give 40: the guard area is counted in bytes and does not
    // grow with the element size. Opened as unsigned char, count 3 calls for 3 + 16 = 19 bytes,
    // which does not match 40.
    EXPECT_EQ(readFile(pathOf(nm)).size(), 3 * sizeof(Pixel) + 16);
    creator.getDataPtr()[2] = {0xAABBCCDDu, 7, 9};
    CVXIPC<Pixel> opener(nm, 0);
    EXPECT_EQ(opener.count(), 3u);
    EXPECT_EQ(opener.getDataPtr()[2].argb, 0xAABBCCDDu);
    EXPECT_EQ(opener.getDataPtr()[2].y, 9);
    EXPECT_EQ(opener.verifyMem(), 0);
    // Three elements of 8 bytes are not three bytes: mapping them as bytes
    // would put the guard area in the wrong place.
    EXPECT_EQ(thrownBy<unsigned char>(nm, 0), CVXIPC_SHM_OPEN_NOT_READY);
    EXPECT_NE(trace().find("VA-OpenSharedMem(), exception CVXIPC_SHM_OPEN_NOT_READY - "),
              std::string::npos);
}

TEST_F(Segment, CreationRemovesLeftoversAndEveryOtherEntryWithoutFollowingLinks) {
    const char* nm = name("stale");
    const char* other = name("live");
    // This must come before the leftovers are written: creating it makes the per-user and segment
    // directories, and writeFile cannot create a missing directory.
    CVXIPC<unsigned char> live(other, 4);  // a segment of another run
    live.getDataPtr()[0] = 42;

    // Leftovers of a crashed run under both names, with wrong sizes.
    writeFile(pathOf(nm), "junk!");
    writeFile(pathOf(std::string(nm) + "Info"), std::string(100, 'x'));
    // Other entries of the per-user directory, two of them links to places
    // that must survive.
    const std::string victimDir = scratch() + "/victim", victimFile = scratch() + "/victim.txt";
    fs::create_directories(victimDir + "/inner");
    writeFile(victimDir + "/inner/keep", "keep");
    writeFile(victimFile, "keep");
    fs::create_directories(userDir() + "/old/deeper/still");
    writeFile(userDir() + "/old/deeper/still/f", "x");
    writeFile(userDir() + "/loose", "x");
    // A recursive removal that followed this link would delete inner/keep in the scratch
    // directory. Removing the link itself is what the later checks on the victims demand.
    ASSERT_EQ(::symlink(victimDir.c_str(), (userDir() + "/dirlink").c_str()), 0);
    ASSERT_EQ(::symlink(victimFile.c_str(), (userDir() + "/filelink").c_str()), 0);

    // One constructor call has to do both jobs: replace the two wrongly sized files under its own
    // name and clear the other entries of the per-user directory.
    CVXIPC<unsigned char> fresh(nm, 8);
    EXPECT_EQ(readFile(pathOf(nm)), std::string(8, '\0') + std::string(16, '\x08'));
    EXPECT_EQ(readInfo(pathOf(std::string(nm) + "Info")).count, 8u);

    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(userDir()))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"Orvex_IPC"});
    EXPECT_EQ(readFile(victimDir + "/inner/keep"), "keep");
    EXPECT_EQ(readFile(victimFile), "keep");
    // Segments inside the segment directory are not leftovers.
    EXPECT_TRUE(exists(pathOf(other)));
    // Opening by name shows that the other segment's info and data files are both still complete,
    // and the 42 shows that its contents were not reset.
    CVXIPC<unsigned char> again(other, 0);
    EXPECT_EQ(again.getDataPtr()[0], 42);
}

TEST_F(Segment, OpeningWhatIsNotAFinishedSegmentThrowsNotReadyAndTraces) {
    // Gives the 8 bytes of the value as they lie in memory, matching how readInfo takes the count
    // back out.
    auto le64 = [](std::uint64_t v) { return std::string(reinterpret_cast<char*>(&v), 8); };
    // A complete 32-byte info record for 4 elements, which calls for a data file of 4 + 16 = 20
    // bytes. Each row departs from that pair in one respect; the last has 19 bytes, one too few.
    // The row with a zero count has 16 data bytes, so its size fits 0 + 16 and the zero count
    // itself has to be refused.
    const std::string info4 = le64(4) + std::string(24, '\0');
    struct Row {
        const char* what;
        std::optional<std::string> info, data;
    } rows[] = {
        {"nothing exists", {}, {}},
        {"only the info file", info4, {}},
        {"only the data file", {}, std::string(20, '\x08')},
        {"info file still empty", std::string(), std::string(20, '\x08')},
        {"count not yet written", std::string(32, '\0'), std::string(16, '\x08')},
        {"data file of the wrong size", info4, std::string(19, '\x08')},
    };
    // The directory must exist for the files of the rows.
    { CVXIPC<unsigned char> maker(name("maker"), 1); }
    // The maker's files are gone by now but the directory stays. Every row uses the same segment
    // name, so the two unlink calls at the end of the body are needed to keep one row's files from
    // completing the next row's.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const char* nm = name("missing");
        if (row.info) writeFile(pathOf(std::string(nm) + "Info"), *row.info);
        if (row.data) writeFile(pathOf(nm), *row.data);
        const std::string before = trace();
        EXPECT_EQ(thrownBy<unsigned char>(nm, 0), CVXIPC_SHM_OPEN_NOT_READY);
        // The trace file grows during the test, so cutting off the earlier length leaves just what
        // this attempt wrote.
        const std::string added = trace().substr(before.size());
        // rfind with position 0 can match at the very start only, which makes it a prefix test.
        // Together with the newline count it demands exactly one line.
        EXPECT_EQ(added.rfind("VA-OpenSharedMem(), exception CVXIPC_SHM_OPEN_NOT_READY - ", 0), 0u)
            << added;
        EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << added;
        // A failed opener removes nothing.
        EXPECT_EQ(exists(pathOf(nm)), row.data.has_value());
        ::unlink(pathOf(nm).c_str());
        ::unlink(pathOf(std::string(nm) + "Info").c_str());
    }
}

TEST_F(Segment, LockIsRecursiveAndExclusiveAcrossTwoProcesses) {
    const char* nm = name("lock");
    CVXIPC<unsigned char> creator(nm, 16);
    // Both pipes must exist before the fork. Each process keeps both ends open, so a dead peer
    // does not show as end of file: get() waits out kHangGuard and returns '\0', which fails the
    // comparison.
    Pipe toChild, toParent;
    ASSERT_TRUE(toChild.ok() && toParent.ok());
    ASSERT_EQ(creator.lock(), 0);
    ASSERT_EQ(creator.lock(), 0) << "a second lock by the holder succeeds";

    Child child([&]() -> int {
        CVXIPC<unsigned char> opener(nm, 0);
        // lock() does not wait: it returns 0 when taken and 1 when another owner holds it, and the
        // digit carries that result to the parent.
        toParent.put(char('0' + opener.lock()));  // held twice over there
        if (toChild.get() != 'u') return 2;
        toParent.put(char('0' + opener.lock()));  // still held once
        if (toChild.get() != 'u') return 3;
        if (opener.lock() != 0 || opener.lock() != 0) return 4;
        toParent.put('h');
        if (toChild.get() != 'c') return 5;
        // Two unlocks match the two locks. The third has nothing left to release and must report a
        // failure rather than drive the depth below zero.
        if (opener.unlock() != 0 || opener.unlock() != 0) return 6;
        if (opener.unlock() != CVXIPC_UNLOCK_FAILURE) return 7;
        return 0;
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(toParent.get(), '1');
    // The holder's depth goes from 2 to 1 here, so the child's next try must still give '1'. The
    // second unlock brings it to 0, and only then is the child told to lock for itself.
    EXPECT_EQ(creator.unlock(), 0);
    toChild.put('u');
    EXPECT_EQ(toParent.get(), '1') << "one unlock of two leaves the lock held";
    EXPECT_EQ(creator.unlock(), 0);
    toChild.put('u');
    ASSERT_EQ(toParent.get(), 'h');
    // The child now holds it twice; this process neither gets nor frees it.
    const InfoBytes held = readInfo(pathOf(std::string(nm) + "Info"));
    EXPECT_EQ(held.lockWord, 1u);
    EXPECT_EQ(held.depth, 2u);
    EXPECT_NE(held.pid, ::getpid());
    EXPECT_NE(held.thread, 0u);
    EXPECT_EQ(creator.lock(), 1);
    EXPECT_EQ(creator.unlock(), CVXIPC_UNLOCK_FAILURE);
    const InfoBytes after = readInfo(pathOf(std::string(nm) + "Info"));
    EXPECT_EQ(after.lockWord, 1u) << "a refused unlock changes nothing";
    EXPECT_EQ(after.depth, 2u);
    toChild.put('c');
    ASSERT_EQ(child.wait(), 0);
    EXPECT_EQ(creator.lock(), 0) << "free again once the child let go of both levels";
    EXPECT_EQ(creator.unlock(), 0);
    EXPECT_EQ(creator.unlock(), CVXIPC_UNLOCK_FAILURE) << "more unlocks than locks";
}

TEST_F(Segment, ThreadsOfOneProcessAreDifferentOwners) {
    CVXIPC<unsigned char> seg(name("threads"), 1);
    ASSERT_EQ(seg.lock(), 0);
    // -99 is none of the expected results, so a call that never ran cannot pass. The immediate
    // join makes the plain ints readable here without further synchronisation.
    int otherLock = -99, otherUnlock = -99;
    std::thread([&] {
        otherLock = seg.lock();
        otherUnlock = seg.unlock();
    }).join();
    EXPECT_EQ(otherLock, 1);
    EXPECT_EQ(otherUnlock, CVXIPC_UNLOCK_FAILURE);
    EXPECT_EQ(seg.unlock(), 0);
    // The same calls from a new thread now succeed, which shows that the earlier refusal came from
    // the hold and not from using the object on a second thread.
    std::thread([&] {
        otherLock = seg.lock();
        otherUnlock = seg.unlock();
    }).join();
    EXPECT_EQ(otherLock, 0);
    EXPECT_EQ(otherUnlock, 0);
}

// Four processes add 1 to a shared counter 20000 times each while holding the lock three levels
// deep. Two holders at once would sooner or later read the same value and lose an addition,
// leaving the sum below 80000.
TEST_F(Segment, NestedLockingKeepsASharedCounterExactAcrossProcesses) {
    constexpr int kProcesses = 4, kRounds = 20000, kDepth = 3;
    const char* nm = name("counter");
    CVXIPC<std::uint64_t> creator(nm, 1);
    Pipe ready, go;
    std::vector<std::unique_ptr<Child>> children;
    for (int c = 0; c < kProcesses; ++c) {
        children.push_back(std::make_unique<Child>([&]() -> int {
            CVXIPC<std::uint64_t> opener(nm, 0);
            ready.put('r');
            // All children read from the same pipe and each takes one byte, so the parent has to
            // send one 'g' per child. Waiting here lets them start competing at about the same
            // time.
            if (go.get() != 'g') return 2;
            // volatile makes the compiler perform each load and store on the shared memory. It
            // gives no exclusion between processes; that comes from the lock alone.
            volatile std::uint64_t* counter = opener.getDataPtr();
            // One deadline covers all the rounds of this child, not each single wait.
            const Deadline deadline;
            for (int r = 0; r < kRounds; ++r) {
                while (opener.lock() != 0) {
                    if (deadline.passed()) return 5;  // never given the lock
                    sched_yield();
                }
                // Starts at 1 because the loop above already took the first level. These two calls
                // reach depth 3, and the three unlocks below undo it; with one fewer, the other
                // processes would stay locked out.
                for (int d = 1; d < kDepth; ++d)
                    if (opener.lock() != 0) return 3;
                const std::uint64_t v = *counter;  // a plain read-modify-write
                if (r % 64 == 0) sched_yield();    // widen the window now and then
                *counter = v + 1;
                for (int d = 0; d < kDepth; ++d)
                    if (opener.unlock() != 0) return 4;
            }
            return 0;
        }));
        ASSERT_TRUE(children.back()->started());
    }
    // Everyone opens before anyone's destructor removes the names.
    for (int c = 0; c < kProcesses; ++c) ASSERT_EQ(ready.get(), 'r');
    for (int c = 0; c < kProcesses; ++c) go.put('g');
    for (auto& child : children) EXPECT_EQ(child->wait(), 0);
    // Reads through the creator's own mapping, which still works although the children's
    // destructors have removed the names by now.
    EXPECT_EQ(*creator.getDataPtr(), std::uint64_t(kProcesses) * kRounds);
    EXPECT_EQ(creator.lock(), 0) << "every process left the lock free";
    EXPECT_EQ(creator.unlock(), 0);
}

TEST_F(Segment, VerifyMemSeesDamageToTheGuardBytesOnly) {
    constexpr unsigned long n = 10;
    struct Row {
        const char* what;
        long offset;  // byte to change, -1 none
        unsigned char value;
        int expected;
    } rows[] = {
        {"untouched", -1, 0, 0},
        {"first element", 0, 0x5A, 0},
        {"last element", n - 1, 0xFF, 0},
        {"one byte past the last element", n, 0x5A, CVXIPC_VERIFY_FAILURE},
        {"last guard byte", n + 15, 0x00, CVXIPC_VERIFY_FAILURE},
        {"guard byte rewritten with 8", n + 3, 0x08, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const char* nm = name("guard");
        CVXIPC<unsigned char> creator(nm, n);
        CVXIPC<unsigned char> opener(nm, 0);
        // Even offset 25 stays inside the mapping, since the guard bytes belong to the data file.
        // The write goes through the creator and is looked for first through the opener, so it
        // also has to cross between two mappings.
        if (row.offset >= 0) creator.getDataPtr()[row.offset] = row.value;
        EXPECT_EQ(opener.verifyMem(), row.expected);
        EXPECT_EQ(creator.verifyMem(), row.expected);
    }
}

TEST_F(Segment, EitherSideMayGoFirstAndTheNameCanBeCreatedAgain) {
    for (bool creatorFirst : {true, false}) {
        SCOPED_TRACE(creatorFirst ? "creator destroyed first" : "opener destroyed first");
        const char* nm = name(creatorFirst ? "bycreator" : "byopener");
        const std::string data = pathOf(nm), info = pathOf(std::string(nm) + "Info");
        auto creator = std::make_unique<CVXIPC<unsigned char>>(nm, 6);
        auto opener = std::make_unique<CVXIPC<unsigned char>>(nm, 0);
        std::unique_ptr<CVXIPC<unsigned char>> survivor;
        // Whichever object goes first, the other is moved to survivor, so the remaining steps are
        // the same for both orders.
        if (creatorFirst) {
            creator.reset();
            survivor = std::move(opener);
        } else {
            opener.reset();
            survivor = std::move(creator);
        }
        EXPECT_FALSE(exists(data));
        EXPECT_FALSE(exists(info));

        // The survivor's mapping stays valid without the names.
        std::memcpy(survivor->getDataPtr(), "abcdef", 6);
        EXPECT_EQ(std::memcmp(survivor->getDataPtr(), "abcdef", 6), 0);
        EXPECT_EQ(survivor->lock(), 0);
        EXPECT_EQ(survivor->unlock(), 0);
        EXPECT_EQ(survivor->verifyMem(), 0);

        // A new run creates the same name; it shares nothing with the old one.
        CVXIPC<unsigned char> next(nm, 3);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(next.getDataPtr()), 3), std::string(3, '\0'));
        next.getDataPtr()[0] = 'Z';
        // The new segment is made of new files. The survivor still maps the old ones, which have
        // lost their names but keep their contents, so the 'Z' must not appear in it.
        EXPECT_EQ(survivor->getDataPtr()[0], 'a');
        // The old survivor going last leaves the new segment's names alone.
        survivor.reset();
        ASSERT_TRUE(exists(data));
        CVXIPC<unsigned char> nextOpener(nm, 0);
        // A destructor that simply removed files by name would have deleted the new segment's
        // files when the survivor went. Opening it again shows that both files are there and
        // belong to the new run.
        EXPECT_EQ(nextOpener.count(), 3u);
        EXPECT_EQ(nextOpener.getDataPtr()[0], 'Z');
    }
}

// --- The segment directory -------------------------------------------------

using SegmentDirectory = SegmentTest;

TEST_F(SegmentDirectory, UnsafePathsAreRefusedByBothSides) {
    enum Level { kUserDir, kSubdir };
    enum Kind { kSymlink, kFile, kForeignOwner };
    struct Row {
        const char* what;
        Level level;
        Kind kind;
        const char* reason;
    } rows[] = {
        {"per-user directory is a symbolic link", kUserDir, kSymlink, "is a symbolic link"},
        {"per-user directory is a file", kUserDir, kFile, "is not a directory"},
        {"per-user directory of another user", kUserDir, kForeignOwner, "belongs to another user"},
        {"Orvex_IPC is a symbolic link", kSubdir, kSymlink, "is a symbolic link"},
        {"Orvex_IPC is a file", kSubdir, kFile, "is not a directory"},
        {"Orvex_IPC of another user", kSubdir, kForeignOwner, "belongs to another user"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.kind == kForeignOwner && ::geteuid() != 0) {
            // Only root can hand a directory to another user.
            std::cout << "skipped row \"" << row.what << "\": needs root\n";
            continue;
        }
        std::error_code ec;
        // When the last row left a link at this path, only the link goes. The target is therefore
        // cleared and rebuilt separately, giving each row a target with just "keep" in it.
        fs::remove_all(userDir(), ec);
        const std::string target = scratch() + "/target";
        fs::remove_all(target, ec);
        fs::create_directories(target);
        writeFile(target + "/keep", "keep");
        // Rows that plant something at the lower level need a genuine parent directory, so that
        // the entry under test is the one thing wrong with the path.
        if (row.level == kSubdir) fs::create_directories(userDir());
        const std::string path = row.level == kUserDir ? userDir() : segmentDir();
        switch (row.kind) {
            case kSymlink:
                ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
                break;
            case kFile:
                writeFile(path, "not a directory");
                break;
            case kForeignOwner:
                ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
                ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
                break;
        }
        const char* nm = name("unsafe");
        const std::string before = trace();
        // Count 4 takes the creating side and count 0 the opening side. The planted entry stays in
        // place between the two calls, so both must refuse for the same reason, each with its own
        // code and trace prefix.
        EXPECT_EQ(thrownBy<unsigned char>(nm, 4), CVXIPC_NEWALLOC_FAILURE);
        const std::string created = trace().substr(before.size());
        EXPECT_EQ(created.rfind("VA-createSharedMem(), CVXIPC_NEWALLOC_FAILURE - ", 0), 0u)
            << created;
        EXPECT_NE(created.find(row.reason), std::string::npos) << created;

        EXPECT_EQ(thrownBy<unsigned char>(nm, 0), CVXIPC_SHM_OPEN_NOT_READY);
        // Skips the earlier trace and the creation's output as well, so the reason is looked for
        // in what the opener wrote itself.
        const std::string opened = trace().substr(before.size() + created.size());
        EXPECT_EQ(opened.rfind("VA-OpenSharedMem(), exception CVXIPC_SHM_OPEN_NOT_READY - ", 0), 0u)
            << opened;
        EXPECT_NE(opened.find(row.reason), std::string::npos) << opened;

        // Nothing was made or removed through a link.
        std::vector<std::string> inTarget;
        for (const auto& e : fs::directory_iterator(target))
            inTarget.push_back(e.path().filename().string());
        EXPECT_EQ(inTarget, std::vector<std::string>{"keep"});
        if (row.kind == kForeignOwner) {
            EXPECT_EQ(modeOf(path), 0700u) << "left as it was";
        }
    }
}

TEST_F(SegmentDirectory, ModesAreExactWhateverTheUmaskAndTheOldDirectory) {
    // The mask 0277 also takes away the owner's write bit: 0700 would become 0500 and 0600 would
    // become 0400. Exact modes therefore cannot come from the creation calls alone. The trace
    // label prints the mask in decimal, so 0277 shows as 191.
    for (mode_t mask : {mode_t(0), mode_t(077), mode_t(0277)}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        std::error_code ec;
        fs::remove_all(userDir(), ec);
        // A per-user directory of ours left wide open by something else.
        ASSERT_EQ(::mkdir(userDir().c_str(), 0700), 0);
        // mkdir's mode is cut by the umask, but chmod's is not, so the directory really has 0777
        // before the segment is created.
        ASSERT_EQ(::chmod(userDir().c_str(), 0777), 0);
        const mode_t old = ::umask(mask);
        const char* nm = name("modes");
        // The optional lets the segment be built inside the try block and still exist when the
        // modes are read. The thrown code is kept and asserted only after the umask is restored,
        // because a failing ASSERT returns at once and would leave the changed umask to later
        // tests.
        std::optional<CVXIPC<unsigned char>> seg;
        int code = 0;
        try {
            seg.emplace(nm, 2);
        } catch (int c) {
            code = c;
        }
        ::umask(old);
        ASSERT_EQ(code, 0);
        EXPECT_EQ(modeOf(userDir()), 0700u);
        EXPECT_EQ(modeOf(segmentDir()), 0700u);
        EXPECT_EQ(modeOf(pathOf(nm)), 0600u);
        EXPECT_EQ(modeOf(pathOf(std::string(nm) + "Info")), 0600u);
    }
}

TEST_F(SegmentDirectory, UserNameComesFromUserUnlessItIsMissingOrUnsafe) {
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    // Copied at once, since getpwuid may return static storage that a later call overwrites.
    const std::string account = pw->pw_name;
    const std::string own = "vxipc_t" + std::to_string(::getpid());  // the fixture's
    struct Row {
        const char* what;
        std::optional<std::string> user;
        std::string expected;
    } rows[] = {
        {"plain name", own, own},          {"unset", std::nullopt, account},
        {"empty", std::string(), account}, {"with a slash", "a/b", account},
        {"dot-dot", "..", account},        {"dot-dot inside", "x..y", account},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.user)
            ::setenv("USER", row.user->c_str(), 1);
        else
            ::unsetenv("USER");
        const char* nm = name("user");
        // The path is spelled out from the expected name instead of using pathOf(), which always
        // follows the fixture's user name.
        const std::string where =
            "/tmp/boost_interprocess_" + row.expected + "/Orvex_IPC/" + std::string(nm);
        {
            CVXIPC<unsigned char> seg(nm, 1);
            EXPECT_TRUE(exists(where)) << where;
            // The opener works out the directory from the environment on its own, so this shows
            // that both sides arrive at the same place for the same USER value.
            CVXIPC<unsigned char> opener(nm, 0);
            EXPECT_EQ(opener.count(), 1u);
        }
        EXPECT_FALSE(exists(where));
    }
    ::setenv("USER", own.c_str(), 1);
}

TEST_F(SegmentDirectory, SegmentNamesThatLeaveTheDirectoryAreRefused) {
    // Each name is tried as creator and as opener. Joined to the segment directory, "../escape"
    // would end up beside Orvex_IPC in the per-user directory, which is where its absence is
    // checked below.
    for (const char* bad : {"", ".", "..", "../escape", "a/b"}) {
        SCOPED_TRACE(std::string("name \"") + bad + "\"");
        EXPECT_EQ(thrownBy<unsigned char>(bad, 1), CVXIPC_NEWALLOC_FAILURE);
        EXPECT_EQ(thrownBy<unsigned char>(bad, 0), CVXIPC_SHM_OPEN_NOT_READY);
    }
    EXPECT_FALSE(exists(userDir() + "/escape"));
    EXPECT_NE(trace().find("invalid segment name"), std::string::npos);
}

TEST_F(Segment, AnImpossibleCountIsOutOfMemory) {
    const std::string before = trace();
    // With a 64-bit unsigned long, the largest count times 8 bytes wraps to 2^64 - 8, and adding
    // the 16 guard bytes wraps again to just 8. The size must be checked before it is computed, or
    // a tiny file would pass for a huge segment.
    EXPECT_EQ(thrownBy<std::uint64_t>(name("huge"), ~0ul), CVXIPC_MEMALLOC_FAILURE);
    EXPECT_EQ(trace().substr(before.size()),
              "VA-createSharedMem(), exception - CVXIPC_MEMALLOC_FAILURE\n");
}

TEST_F(Segment, RunningOutOfFileSpaceIsOutOfMemoryAndLeavesNothingBehind) {
    const char* nm = name("full");
    // The limit is set in a child because it applies to the whole process and would otherwise stay
    // in force for later tests. The child inherits the trace redirection, so its line can be read
    // by the parent.
    Child child([&]() -> int {
        // A file size limit stands in for a full file system.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1 << 20, 1 << 20};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        try {
            // Asks for 2 MiB against a limit of 1 MiB. With SIGXFSZ ignored, growing the file too
            // far gives an error return instead of ending the child, so the constructor gets the
            // chance to clean up and throw.
            CVXIPC<unsigned char> seg(nm, 2 << 20);
        } catch (int code) {
            return code == CVXIPC_MEMALLOC_FAILURE ? 0 : 3;
        }
        return 4;
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(trace(), "VA-createSharedMem(), exception - CVXIPC_MEMALLOC_FAILURE\n");
    EXPECT_FALSE(exists(pathOf(nm)));
    EXPECT_FALSE(exists(pathOf(std::string(nm) + "Info")));
}

}  // namespace

// A lock whose holder has ended can never be freed by it: the next opener
// takes it over (with a trace line), whether the holder is gone or is a
// zombie still waiting to be reaped.
TEST_F(Segment, LockOfAProcessThatEndedIsTakenOver) {
    for (const bool reaped : {true, false}) {
        SCOPED_TRACE(reaped ? "holder reaped" : "holder a zombie");
        const char* nm = name(reaped ? "gone" : "zombie");
        CVXIPC<unsigned char> creator(nm, 16);
        Pipe toParent;
        ASSERT_TRUE(toParent.ok());
        // Leaving through _exit inside the body skips the opener's destructor. The lock stays
        // recorded as held and the segment's names remain, so the info file can still be read by
        // path afterwards.
        Child holder([&]() -> int {
            CVXIPC<unsigned char> opener(nm, 0);
            if (opener.lock() != 0) return 2;
            toParent.put('h');
            ::_exit(0);  // ends holding it, as a killed editor does
        });
        ASSERT_EQ(toParent.get(), 'h');
        // The 'h' is sent after lock() succeeded, so the record already holds the child's pid
        // here.
        const std::int32_t holderPid = readInfo(pathOf(std::string(nm) + "Info")).pid;
        // wait() reaps the child, after which its pid no longer exists. In the other case the pid
        // still answers kill(pid, 0), so a test for existence alone would take the zombie for a
        // running holder.
        if (reaped) {
            ASSERT_EQ(holder.wait(), 0);
        } else {
            // Ended but not reaped yet.
            for (int i = 0; i < 3000 && ::kill(holderPid, 0) == 0; ++i) {
                // The state letter follows the closing parenthesis of the command name, so ") Z"
                // means zombie. The child may still be running just after sending 'h', hence the
                // polling, for about three seconds at most.
                std::string stat = readFile("/proc/" + std::to_string(holderPid) + "/stat");
                if (stat.find(") Z") != std::string::npos) break;
                ::usleep(1000);
            }
        }
        std::int32_t from = -1;
        // Success together with a pid in `from` means a takeover. An ordinary acquisition also
        // returns 0 but leaves 0 there, and a timeout returns 1 with the pid of the holder.
        ASSERT_EQ(creator.lockWithin(std::chrono::seconds(5), &from), 0);
        EXPECT_EQ(from, holderPid);
        EXPECT_NE(trace().find("VA-lockWithin(), lock taken over from a process that is gone - " +
                               std::to_string(holderPid) + "\n"),
                  std::string::npos)
            << trace();
        // Now an ordinary hold of this thread: recursive, and freed by unlock.
        EXPECT_EQ(creator.lock(), 0);
        // The takeover counts as one level and lock() added a second, so two unlocks bring the
        // lock word back to 0.
        EXPECT_EQ(creator.unlock(), 0);
        EXPECT_EQ(creator.unlock(), 0);
        EXPECT_EQ(readInfo(pathOf(std::string(nm) + "Info")).lockWord, 0u);
        if (!reaped) {
            EXPECT_EQ(holder.wait(), 0);
        }
    }
}

// A running holder is waited for only as long as asked, without taking the
// lock away from it; once it lets go the wait succeeds.
TEST_F(Segment, LockOfARunningProcessIsWaitedForABoundedTime) {
    const char* nm = name("busy");
    CVXIPC<unsigned char> creator(nm, 16);
    Pipe toChild, toParent;
    ASSERT_TRUE(toChild.ok() && toParent.ok());
    Child holder([&]() -> int {
        CVXIPC<unsigned char> opener(nm, 0);
        if (opener.lock() != 0) return 2;
        toParent.put('h');
        if (toChild.get() != 'u') return 3;
        return opener.unlock() == 0 ? 0 : 4;
    });
    ASSERT_EQ(toParent.get(), 'h');
    // Both snapshots are read by path and must be taken before the child is released: its opener's
    // destructor removes the info file.
    const InfoBytes before = readInfo(pathOf(std::string(nm) + "Info"));
    std::int32_t who = 0;
    EXPECT_EQ(creator.lockWithin(std::chrono::milliseconds(50), &who), 1);
    EXPECT_EQ(who, before.pid);
    const InfoBytes after = readInfo(pathOf(std::string(nm) + "Info"));
    EXPECT_EQ(after.pid, before.pid) << "a running holder keeps its lock";
    EXPECT_EQ(after.depth, 1u);
    toChild.put('u');
    // The child has unlocked and exited before the next attempt, so the result does not depend on
    // timing. The 0 in `who` shows a normal acquisition, not a takeover from a process that has
    // ended.
    ASSERT_EQ(holder.wait(), 0);
    EXPECT_EQ(creator.lockWithin(std::chrono::seconds(5), &who), 0);
    EXPECT_EQ(who, 0);
    EXPECT_EQ(creator.unlock(), 0);
}

// Why an opening failed is kept for the caller, which has only the code.
TEST_F(Segment, TheReasonOfAFailedOpeningIsKept) {
    const char* nm = name("reason");
    EXPECT_EQ(thrownBy<unsigned char>(nm, 0), CVXIPC_SHM_OPEN_NOT_READY);
    EXPECT_NE(std::string(CVXIPC<unsigned char>::lastFailureText()).find("cannot open"),
              std::string::npos)
        << CVXIPC<unsigned char>::lastFailureText();
    {
        CVXIPC<unsigned char> creator(nm, 4);
        // The info file stays intact and just the data file is replaced by a link, so the refusal
        // has to come from examining that entry. The text is read through a static member because
        // a constructor that throws leaves no object to ask.
        fs::remove(pathOf(nm));
        ASSERT_EQ(::symlink("/dev/null", pathOf(nm).c_str()), 0);
        EXPECT_EQ(thrownBy<unsigned char>(nm, 0), CVXIPC_SHM_OPEN_NOT_READY);
        EXPECT_EQ(std::string(CVXIPC<unsigned char>::lastFailureText()),
                  std::string(nm) + " is a symbolic link");
    }
}
