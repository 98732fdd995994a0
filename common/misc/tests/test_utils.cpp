/*
 * Exercises the file trace on real files in a temporary directory made afresh for each test. The
 * fixture redirects the trace there and clears VXTRACE, so a test starts with tracing off and
 * switches it on itself when needed. The tests then compare the bytes on disk, or check that a
 * linked target stays unchanged.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "utils.h"

namespace {

class FileTrace : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp() overwrites the X characters in place, so the template must be a writable
        // array.
        char tmpl[] = "/tmp/vxmisc_test_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/trace.txt";
        vxTraceRedirect(path_.c_str());
        ::unsetenv("VXTRACE");
    }
    void TearDown() override {
        // The redirect is global to the process and would otherwise outlive this directory.
        vxTraceRedirect(nullptr);
        ::unsetenv("VXTRACE");
        // rmdir() removes only empty directories, so the files go first; removing an absent one
        // does no harm.
        std::remove(path_.c_str());
        std::remove((dir_ + "/target.txt").c_str());
        ::rmdir(dir_.c_str());
    }
    std::string read() const {
        std::ifstream f(path_);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::string dir_, path_;
};

TEST_F(FileTrace, WritesNothingWithoutTheVariable) {
    VXTRACE("VA-DoStart()", "begin");
    struct stat st {};
    EXPECT_NE(::stat(path_.c_str(), &st), 0) << "the trace file must not be created";
}

TEST_F(FileTrace, FormatsEveryValueTypeAndAppends) {
    ::setenv("VXTRACE", "", 1);  // an empty value switches the trace on too
    VXTRACE("VA-DoStart()", "begin");
    VXTRACE("VA-result", -128);
    VXTRACE("VA-ratio", 0.5);
    VXTRACE("VA-ptr", static_cast<void*>(nullptr));
    VXTRACE("VA-again", "end");
    char ptr[32];
    // The text of a null %p depends on the C library, so the expectation is formatted the same
    // way.
    std::snprintf(ptr, sizeof ptr, "%p", static_cast<void*>(nullptr));
    EXPECT_EQ(read(),
              std::string("VA-DoStart() - begin\nVA-result - -128\nVA-ratio - 5.000000e-01\n") +
                  "VA-ptr - " + ptr + "\nVA-again - end\n");
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the trace is readable by its owner only";
}

TEST_F(FileTrace, LongLinesAreWrittenWhole) {
    ::setenv("VXTRACE", "1", 1);
    // The line comes to 1004 characters, beyond the formatter's 256-byte stack buffer, which
    // forces its second, heap-sized pass.
    const std::string label(300, 'L'), text(700, 't');
    VXTRACE(label.c_str(), text.c_str());
    EXPECT_EQ(read(), label + " - " + text + "\n");
}

TEST_F(FileTrace, NeverFollowsASymbolicLink) {
    ::setenv("VXTRACE", "1", 1);
    const std::string target = dir_ + "/target.txt";
    { std::ofstream(target) << "keep\n"; }
    ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
    VXTRACE("VA-x", 1);
    std::ifstream f(target);
    std::stringstream s;
    s << f.rdbuf();
    EXPECT_EQ(s.str(), "keep\n");
}

TEST_F(FileTrace, NeverWritesThroughAHardLink) {
    ::setenv("VXTRACE", "1", 1);
    const std::string target = dir_ + "/target.txt";
    { std::ofstream(target) << "keep\n"; }
    // Opening a hard link succeeds like any regular file; the link count of 2 is what stops the
    // write.
    ASSERT_EQ(::link(target.c_str(), path_.c_str()), 0);
    VXTRACE("VA-x", 1);
    std::ifstream f(target);
    std::stringstream s;
    s << f.rdbuf();
    EXPECT_EQ(s.str(), "keep\n");
}

}  // namespace
