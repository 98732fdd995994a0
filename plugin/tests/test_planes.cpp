// The plane transfer: the sample conversions at both depths, the requests
// each routine makes of the host, and the banding of the colour merge.
#include "PlaneTransfer.h"
#include "plugin_test_support.h"

using namespace plugtest;
using vxhost::Layer;
using vxhost::Options;
using vxhost::Request;
using vxhost::Session;

namespace {

// A host holding `layer`, with the plug-in's globals pointing at it as during
// a call of PluginMain.
struct Host {
    PluginEnv env;
    Session session;
    Host(Layer layer, Options o = {}) : session(std::move(layer), o, PluginMain) {
        gFilterRecord = &session.record();
        if (session.record().bigDocumentData) session.bigDocument().PluginUsing32BitCoordinates = 1;
    }
    ~Host() { gFilterRecord = nullptr; }
    VRect whole() { return VRect{0, 0, session.layer().height, session.layer().width}; }
};

Layer oneRow(const std::vector<uint16_t>& samples, bool sixteen) {
    Layer l = Layer::blank(int(samples.size()), 1, sixteen, true, true, 0);
    for (auto& plane : l.planes) plane = samples;
    return l;
}

bool sameRect(const VRect& a, const VRect& b) {
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

}  // namespace

// Host samples into the image segment (colours) and the mask segment, both
// depths: the 8-bit bytes as they are; 16-bit samples shifted down by 7 and
// capped at 255; mask bytes even except 255.
TEST(PlaneTransfer, ValuesInTable) {
    struct Row {
        bool sixteen;
        uint16_t sample;
        int colour, mask;
    };
    const Row rows[] = {
        {false, 0, 0, 0},        {false, 1, 1, 0},        {false, 3, 3, 2},
        {false, 128, 128, 128},  {false, 129, 129, 128},  {false, 254, 254, 254},
        {false, 255, 255, 255},  {true, 0, 0, 0},         {true, 127, 0, 0},
        {true, 128, 1, 0},       {true, 256, 2, 2},       {true, 16448, 128, 128},
        {true, 32639, 254, 254}, {true, 32640, 255, 255}, {true, 32767, 255, 255},
        {true, 32768, 255, 255},
    };
    for (bool sixteen : {false, true}) {
        std::vector<uint16_t> samples;
        std::vector<const Row*> used;
        for (const Row& r : rows)
            if (r.sixteen == sixteen) {
                samples.push_back(r.sample);
                used.push_back(&r);
            }
        Host h(oneRow(samples, sixteen));
        VRect rect = h.whole();
        const int n = int(samples.size());
        // Step 4 into a pre-filled buffer, as the image segment is filled:
        // only every fourth byte may change.
        std::vector<unsigned char> colours(size_t(4 * n), 0xAA);
        std::vector<unsigned char> mask(size_t(n), 0xAA);
        ASSERT_TRUE(getAInPlane(1, rect, colours.data() + 1, 4 * n, 4));
        ASSERT_TRUE(getMaskPlane(4, rect, mask.data(), n));
        for (int i = 0; i < n; ++i) {
            SCOPED_TRACE(testing::Message()
                         << (sixteen ? "16-bit " : "8-bit ") << used[size_t(i)]->sample);
            EXPECT_EQ(colours[size_t(4 * i + 1)], used[size_t(i)]->colour);
            EXPECT_EQ(colours[size_t(4 * i)], 0xAA);
            EXPECT_EQ(colours[size_t(4 * i + 2)], 0xAA);
            EXPECT_EQ(colours[size_t(4 * i + 3)], 0xAA);
            EXPECT_EQ(mask[size_t(i)], used[size_t(i)]->mask);
        }
    }
}

// The editor's mask back into the host's range: 1 is transparent, 254 full;
// 0 and 255 clamp; values between spread with +0.45, in single precision
// (60 gives 7642 there; double precision would give 7641).
TEST(PlaneTransfer, MaskOutTable) {
    struct Row {
        unsigned char m;
        unsigned eight, sixteen;
    };
    const Row rows[] = {{0, 0, 0},         {1, 0, 0},         {2, 1, 129},       {3, 2, 259},
                        {60, 59, 7642},    {128, 128, 16449}, {200, 201, 25774}, {253, 254, 32638},
                        {254, 255, 32768}, {255, 255, 32768}};
    for (bool sixteen : {false, true}) {
        Host h(Layer::blank(int(std::size(rows)), 1, sixteen, true, true, 77));
        VRect rect = h.whole();
        std::vector<unsigned char> src;
        for (const Row& r : rows) src.push_back(r.m);
        ASSERT_TRUE(saveMaskPlane(4, rect, src.data(), int(src.size())));
        gFilterRecord->outRect = Rect{};
        h.session.bigDocument().outRect32 = VRect{};
        ASSERT_EQ(gFilterRecord->advanceState(), noErr);  // the host takes the plane
        for (size_t i = 0; i < std::size(rows); ++i) {
            SCOPED_TRACE(testing::Message() << (sixteen ? "16-bit " : "8-bit ") << int(rows[i].m));
            EXPECT_EQ(h.session.layer().planes[4][i], sixteen ? rows[i].sixteen : rows[i].eight);
            EXPECT_EQ(h.session.layer().planes[3][i], 77);  // transparency untouched
        }
    }
}

// One merged colour sample: the layer's colour where the mask is nearly
// transparent or nearly opaque, the recovered colour in between, blended over
// the 32 softest levels at each end.
TEST(PlaneTransfer, MergeTable) {
    struct Row {
        bool sixteen;
        unsigned in;
        unsigned char rec, m;
        unsigned out;
    };
    const Row rows[] = {
        {false, 100, 200, 4, 100},      {false, 100, 200, 251, 100},
        {false, 100, 200, 5, 115},      {false, 100, 200, 16, 150},
        {false, 100, 200, 100, 200},    {false, 100, 200, 223, 200},
        {false, 100, 200, 224, 196},    {false, 100, 200, 250, 115},
        {false, 0, 255, 31, 247},       {true, 10000, 100, 4, 10000},
        {true, 10000, 100, 16, 11400},  {true, 10000, 200, 100, 25600},
        {true, 32768, 255, 128, 32640}, {true, 20000, 0, 251, 20000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << (r.sixteen ? "16-bit" : "8-bit") << " in " << r.in
                                        << " rec " << int(r.rec) << " m " << int(r.m));
        EXPECT_EQ(vxMergeColour(r.in, r.rec, r.m, r.sixteen), r.out);
    }
}

// The merge's bands: max(1, rows / 16) rows each, from the top, the last one
// shorter; input and output rectangles equal, planes 0..2.
TEST(PlaneTransfer, MergeBandTable) {
    struct Row {
        int rows;
        std::vector<int> bands;
    };
    const Row rows[] = {
        {1, {1}},
        {10, std::vector<int>(10, 1)},
        {16, std::vector<int>(16, 1)},
        {32, std::vector<int>(16, 2)},
        {100,
         [] {
             std::vector<int> b(16, 6);
             b.push_back(4);
             return b;
         }()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.rows << " rows");
        Host h(patternLayer(3, row.rows + 2, false));
        VRect rect{1, 0, row.rows + 1, 3};
        std::vector<unsigned char> argb(size_t(12 * row.rows), 60), mask(size_t(4 * row.rows), 100);
        ASSERT_TRUE(saveOutRGBMerge(rect, argb.data(), 12, 4, mask.data(), 4));
        std::vector<int> seen;
        int top = rect.top;
        for (const Request& q : h.session.requests()) {
            EXPECT_TRUE(sameRect(q.in, q.out));
            EXPECT_EQ(q.in.top, top);
            EXPECT_EQ(q.in.left, 0);
            EXPECT_EQ(q.in.right, 3);
            EXPECT_EQ(q.inLo, 0);
            EXPECT_EQ(q.inHi, 2);
            EXPECT_EQ(q.outLo, 0);
            EXPECT_EQ(q.outHi, 2);
            seen.push_back(q.in.bottom - q.in.top);
            top = q.in.bottom;
        }
        EXPECT_EQ(seen, row.bands);
        EXPECT_EQ(top, rect.bottom);
    }
}

// Exactly what each routine asks of the host: rectangles, planes, padding
// "error" and sampling 1.0 when the host has them (and untouched when not),
// in 32-bit coordinates with big-document support and in 16-bit ones
// without; the samples read from inside a filter rectangle off the origin.
TEST(PlaneTransfer, RequestsTable) {
    struct Row {
        bool big, padding, sampling;
    };
    const Row rows[] = {{true, true, true}, {false, true, true}, {true, false, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << (row.big ? "32-bit" : "16-bit") << (row.padding ? " padding" : "")
                     << (row.sampling ? " sampling" : ""));
        Options o;
        o.bigDocument = row.big;
        o.supportsPadding = row.padding;
        o.samplingSupport = row.sampling ? 1 : 0;
        Host h(patternLayer(12, 10, false), o);
        VRect rect{2, 3, 7, 9};  // 6 wide, 5 rows
        std::vector<unsigned char> buf(size_t(5 * 24), 0), mask(size_t(5 * 8), 0);
        ASSERT_TRUE(getAInPlane(2, rect, buf.data(), 24, 4));
        ASSERT_TRUE(getMaskPlane(4, rect, mask.data(), 8));
        ASSERT_TRUE(saveMaskPlane(4, rect, mask.data(), 8));
        ASSERT_EQ(h.session.requests().size(), 3u);
        const Request& a = h.session.requests()[0];
        const Request& m = h.session.requests()[1];
        const Request& s = h.session.requests()[2];
        for (const Request* q : {&a, &m, &s}) {
            EXPECT_EQ(q->used32, row.big);
            EXPECT_TRUE(vxhost::isEmpty(q->mask));
            EXPECT_EQ(q->inputPadding, row.padding ? paddingErrorOutOfBounds : 0);
            EXPECT_EQ(q->outputPadding, row.padding ? paddingErrorOutOfBounds : 0);
            EXPECT_EQ(q->inputRate, row.sampling ? fixedOne : 0);
        }
        EXPECT_TRUE(sameRect(a.in, rect));
        EXPECT_TRUE(vxhost::isEmpty(a.out));
        EXPECT_EQ(a.inLo, 2);
        EXPECT_EQ(a.inHi, 2);
        EXPECT_EQ(a.outLo, 0);
        EXPECT_EQ(a.outHi, 0);
        EXPECT_TRUE(sameRect(m.in, rect));
        EXPECT_EQ(m.inLo, 4);
        EXPECT_EQ(m.inHi, 4);
        EXPECT_TRUE(vxhost::isEmpty(s.in));
        EXPECT_TRUE(sameRect(s.out, rect));
        EXPECT_EQ(s.inLo, 0);
        EXPECT_EQ(s.inHi, 0);
        EXPECT_EQ(s.outLo, 4);
        EXPECT_EQ(s.outHi, 4);
        // The blue plane's samples of the rectangle, row by row.
        const Layer& l = h.session.layer();
        int wrong = 0;
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x)
                wrong += buf[size_t(y * 24 + 4 * x)] !=
                         vxColourIn(l.planes[2][size_t(rect.top + y) * 12 + size_t(rect.left + x)],
                                    false);
        EXPECT_EQ(wrong, 0);
    }
}

// What the routines refuse: a plane count other than 3, a step below 3 for
// the merge, a host error; a null buffer still makes the request.
TEST(PlaneTransfer, RefusalsTable) {
    std::vector<unsigned char> buf(64, 0);
    {
        Host h(patternLayer(4, 2, false));
        VRect r = h.whole();
        h.session.record().inLayerPlanes = 4;
        EXPECT_FALSE(getAInPlane(0, r, buf.data(), 16, 4));
        EXPECT_FALSE(getMaskPlane(3, r, buf.data(), 4));
        h.session.record().outLayerPlanes = 2;
        EXPECT_FALSE(saveMaskPlane(3, r, buf.data(), 4));
        EXPECT_FALSE(saveOutRGBMerge(r, buf.data(), 16, 4, buf.data(), 4));
        EXPECT_TRUE(h.session.requests().empty());
    }
    {
        Host h(patternLayer(4, 2, false));
        VRect r = h.whole();
        EXPECT_FALSE(saveOutRGBMerge(r, buf.data(), 8, 2, buf.data(), 4));
        EXPECT_TRUE(h.session.requests().empty());
    }
    for (int routine = 0; routine < 4; ++routine) {
        SCOPED_TRACE(routine);
        Options o;
        o.failAdvanceCall = 0;
        Host h(patternLayer(4, 2, false), o);
        VRect r = h.whole();
        const bool ok = routine == 0   ? getAInPlane(0, r, buf.data(), 16, 4)
                        : routine == 1 ? getMaskPlane(3, r, buf.data(), 4)
                        : routine == 2 ? saveMaskPlane(3, r, buf.data(), 4)
                                       : saveOutRGBMerge(r, buf.data(), 16, 4, buf.data(), 4);
        EXPECT_FALSE(ok);
    }
    {
        Host h(patternLayer(4, 2, false));
        VRect r = h.whole();
        EXPECT_TRUE(getAInPlane(0, r, nullptr, 16, 4));
        EXPECT_TRUE(getMaskPlane(3, r, nullptr, 4));
        EXPECT_EQ(h.session.requests().size(), 2u);
    }
}

// Document modes: 0 and 3 are 8-bit, 11 is 16-bit, others end the run.
TEST(PlaneTransfer, ModesTable) {
    struct Row {
        int16_t mode;
        int sixteen;  // 0, 1, or -1 for refused
    };
    const Row rows[] = {{0, 0}, {3, 0}, {11, 1}, {1, -1}, {7, -1}, {10, -1}, {12, -1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        Options o;
        o.imageMode = r.mode;
        Host h(patternLayer(2, 2, false), o);
        if (r.sixteen < 0) {
            EXPECT_THROW(is16Bits(), VxBadMode);
        } else {
            EXPECT_EQ(is16Bits(), r.sixteen == 1);
        }
    }
}

// The 8-bit routines work several samples at a time; on rows long enough for
// that, every value must still come out as the per-sample formulas say, and
// the bytes between the samples written with step 4 must stay as they were.
TEST(PlaneTransfer, WideRowsMatchTheFormulas) {
    const int w = 256, h = 256;
    Layer layer = Layer::blank(w, h, false, true, true, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            for (int c = 0; c < 3; ++c) layer.planes[size_t(c)][i] = uint16_t((x + 85 * c) & 0xFF);
            layer.planes[4][i] = uint16_t((x + y) & 0xFF);
        }
    Host host(layer);
    VRect rect = host.whole();
    // Reading: colours with step 4 between sentinels, the mask with step 1.
    std::vector<unsigned char> argb(size_t(4 * w * h), 0x5A), mask(size_t(w * h), 0);
    ASSERT_TRUE(getAInPlane(1, rect, argb.data() + 1, 4 * w, 4));
    ASSERT_TRUE(getMaskPlane(4, rect, mask.data(), w));
    int wrong = 0;
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        wrong += argb[4 * i + 1] != layer.planes[1][i];
        wrong += argb[4 * i] != 0x5A || argb[4 * i + 2] != 0x5A || argb[4 * i + 3] != 0x5A;
        wrong += mask[i] != vxMaskIn(layer.planes[4][i], false);
    }
    EXPECT_EQ(wrong, 0);

    // Writing back: every mask value in every column position, and a merge
    // that meets every pair of layer colour and mask value, the recovered
    // colour varying across all 256 values.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            mask[i] = static_cast<unsigned char>(y);
            for (int c = 0; c < 3; ++c)
                argb[4 * i + size_t(2 - c)] =
                    static_cast<unsigned char>((x * 31 + y * 17 + c * 90) & 0xFF);
        }
    ASSERT_TRUE(saveMaskPlane(4, rect, mask.data(), w));
    ASSERT_TRUE(saveOutRGBMerge(rect, argb.data(), 4 * w, 4, mask.data(), w));
    ASSERT_EQ(gFilterRecord->advanceState == nullptr, false);
    host.session.bigDocument().inRect32 = host.session.bigDocument().outRect32 = VRect{};
    ASSERT_EQ(gFilterRecord->advanceState(), noErr);
    wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            const unsigned char m = mask[i];
            wrong += host.session.layer().planes[4][i] != vxMaskOut(m, false);
            for (int c = 0; c < 3; ++c) {
                const unsigned rec = argb[4 * i + size_t(2 - c)];
                wrong += host.session.layer().planes[size_t(c)][i] !=
                         vxMergeColour(layer.planes[size_t(c)][i], static_cast<unsigned char>(rec),
                                       m, false);
            }
        }
    EXPECT_EQ(wrong, 0);
}
