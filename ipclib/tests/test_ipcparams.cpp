/*
 * Checks the record that the plug-in and its editor process exchange through a shared segment. The
 * first test acts out a whole exchange: the parent creates and fills the segment, a forked child
 * checks it at fixed byte offsets and writes a result, and the parent then compares the record
 * byte for byte. The other two tests check the row strides and the message setter on plain values,
 * without a segment.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "CVXIPC.h"
#include "IPCParams2.h"
#include "ipc_test_support.h"

using namespace ipctest;

namespace {

// Little-endian field values read from raw record bytes, independent of the
// struct declaration.
template <typename V>
V at(const unsigned char* bytes, std::size_t offset) {
    // Copying the bytes lets the offset be read without relying on its alignment for V.
    V v;
    std::memcpy(&v, bytes + offset, sizeof v);
    return v;
}

using ExchangeRecord = SegmentTest;

TEST_F(ExchangeRecord, AForkedOpenerReadsTheCreatorsRecordAndItsResultComesBack) {
    const char* nm = name("param");
    CVXIPC<IPCParams2> plugin(nm, 1);
    IPCParams2& rec = *plugin.getDataPtr();
    rec.displayDialog = 1;
    rec.status = IPC_STATUS_PENDING;
    ipcSetMessage(rec, "");
    rec.width = 6001;
    rec.height = 4003;
    rec.argbBytesPerLine = ipcArgbBytesPerLine(rec.width);
    rec.maskBytesPerLine = ipcMaskBytesPerLine(rec.width);
    rec.hasLayerMask = 1;
    rec.fgRcvApplied = 0;
    rec.filterParams.intValue = -7;
    rec.filterParams.doubleValue = 2.5;
    IPCParams2 sent;
    // A raw copy takes the padding bytes along, so the child can compare whole records with
    // memcmp.
    std::memcpy(&sent, &rec, sizeof sent);

    // Each failed check returns its own exit code, 2 to 11, so the value from wait() tells which
    // step failed.
    Child editor([&]() -> int {
        CVXIPC<IPCParams2> seg(nm, 0);
        if (seg.count() != 1) return 2;
        while (seg.lock() != 0) {
        }
        const auto* b = reinterpret_cast<const unsigned char*>(seg.getDataPtr());
        if (std::memcmp(b, &sent, sizeof sent) != 0) return 3;
        // The same values at the fixed offsets of the byte layout.
        if (b[0] != 1 || b[1] != 255 || b[2] != 0) return 4;
        if (at<std::int32_t>(b, 260) != 6001 || at<std::int32_t>(b, 264) != 4003) return 5;
        // Width 6001 gives 6001 * 4 = 24004 bytes for an ARGB row and 6001 rounded up to 6004 for
        // a mask row.
        if (at<std::int32_t>(b, 268) != 24004 || at<std::int32_t>(b, 280) != 6004) return 6;
        if (at<std::int32_t>(b, 284) != 1 || at<std::int32_t>(b, 292) != 0) return 7;
        if (at<std::int32_t>(b, 304) != -7 || at<double>(b, 312) != 2.5) return 8;
        // The parent assigned nothing at these offsets, so they must still be zero from the
        // segment's creation.
        for (std::size_t o : {272, 276, 288, 296, 300, 308})
            if (at<std::uint32_t>(b, o) != 0) return 9;
        if (seg.verifyMem() != 0) return 10;
        // The editor's result: fields first, status last.
        IPCParams2& r = *seg.getDataPtr();
        r.fgRcvApplied = 1;
        ipcSetMessage(r, "done");
        r.status = IPC_STATUS_ERROR;
        return seg.unlock() == 0 ? 0 : 11;
    });
    ASSERT_TRUE(editor.started());
    ASSERT_EQ(editor.wait(), 0);

    // Just three fields may differ from what was sent; comparing the whole record also catches a
    // stray write elsewhere.
    IPCParams2 expected = sent;
    expected.fgRcvApplied = 1;
    std::strcpy(expected.message, "done");
    expected.status = IPC_STATUS_ERROR;
    EXPECT_EQ(std::memcmp(&rec, &expected, sizeof expected), 0)
        << "status " << int(rec.status) << ", message \"" << rec.message << "\"";
    EXPECT_EQ(plugin.verifyMem(), 0);
    EXPECT_EQ(plugin.lock(), 0) << "the editor released the record";
    EXPECT_EQ(plugin.unlock(), 0);
}

// A mask row is one byte per pixel rounded up to a multiple of 4, so width 5 gives 8. An ARGB row
// is 4 bytes per pixel and needs no rounding, so width 5 gives 20.
TEST(ExchangeRecordStrides, FollowTheWidth) {
    struct Row {
        std::int32_t width, mask, argb;
    } rows[] = {{1, 4, 4},           {2, 4, 8},           {3, 4, 12},
                {4, 4, 16},          {5, 8, 20},          {8, 8, 32},
                {6000, 6000, 24000}, {6001, 6004, 24004}, {6003, 6004, 24012}};
    for (const Row& r : rows) {
        EXPECT_EQ(ipcMaskBytesPerLine(r.width), r.mask) << "width " << r.width;
        EXPECT_EQ(ipcArgbBytesPerLine(r.width), r.argb) << "width " << r.width;
    }
}

TEST(ExchangeRecordMessage, IsCutTo257CharactersAndAlwaysTerminated) {
    const std::string s257(257, 'a'), s258(258, 'b'), s400(400, 'c');
    struct Row {
        const char* what;
        const char* text;
        std::string expected;
    } rows[] = {
        {"null", nullptr, ""},
        {"empty", "", ""},
        {"short", "unknown error from GUI", "unknown error from GUI"},
        {"exactly 257", s257.c_str(), s257},
        {"258", s258.c_str(), s258.substr(0, 257)},
        {"400", s400.c_str(), s400.substr(0, 257)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        IPCParams2 rec;
        // The fill makes untouched bytes recognisable in the loop below.
        std::memset(&rec, 0xCC, sizeof rec);
        ipcSetMessage(rec, row.text);
        const auto* b = reinterpret_cast<const unsigned char*>(&rec);
        ASSERT_EQ(std::memchr(rec.message, '\0', sizeof rec.message) != nullptr, true);
        EXPECT_EQ(std::string(rec.message), row.expected);
        // Nothing written outside the characters and their NUL.
        for (std::size_t i = 0; i < sizeof rec; ++i) {
            // The message starts at byte 2. The 22 characters of "short" and their NUL take bytes
            // 2 to 24; with 257 characters the NUL lands on byte 259, just before the width at
            // 260.
            const bool written = i >= 2 && i <= 2 + row.expected.size();
            if (!written) {
                ASSERT_EQ(b[i], 0xCC) << "byte " << i;
            }
        }
    }
}

}  // namespace
