/*
 * Plays an image host in memory: it keeps a layer as planes of samples, hands a filter plug-in its
 * record and buffers, and records what the plug-in asks for and does. A run calls the plug-in
 * selector by selector; between calls, or when the plug-in calls advanceState, pending output is
 * copied into the planes first and the next rectangles are then served. The C procedures take no
 * context argument, so they find their session through one process-wide pointer, and the sets of
 * live objects are process-wide too. Ending a session frees everything in those sets, so objects
 * of two sessions must not be in use side by side.
 */
#include "VxHostSession.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>

// The host's opaque objects.
struct VxOpaqueHandle {
    // Never resized once the handle is made, because lockProc hands out a pointer straight into
    // this storage.
    std::vector<uint8_t> bytes;
    bool locked = false;
};
struct VxOpaqueDescriptor {
    // Kept in insertion order, which is also the order in which keys are written to a handle and
    // later yielded to a reader.
    vxhost::Descriptor entries;
};
struct VxOpaqueReadToken {
    // The token's own copy, so disposing or replacing the handle during a walk does no harm to the
    // walk.
    vxhost::Descriptor entries;
    size_t next = 0;
    // Points into entries of the same token, so entries must stay unchanged after the token is
    // opened. Null until the first key is yielded.
    const vxhost::DescriptorValue* last = nullptr;
};

namespace vxhost {

namespace {

// Set by the constructor and again by each call into the plug-in, so callbacks reach the session
// that is making the call.
Session* gSession = nullptr;

// Every object the host made and has not seen disposed, so a double or
// foreign dispose is caught instead of crashing, and leaks can be counted.
std::set<VxOpaqueHandle*> gHandles;
std::set<VxOpaqueDescriptor*> gDescriptors;
std::set<VxOpaqueReadToken*> gTokens;
// Keyed by name and version together, for example "vx.host.getFileList/4", so each version is
// counted apart.
std::map<std::string, int> gSuitesHeld;

const uint8_t kDescriptorMagic[4] = {'V', 'X', 'D', '1'};

// Writes the high byte first: 1 becomes the bytes 0, 0, 0, 1. get32 relies on the same order.
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
// With fewer than four bytes left it returns false and moves nothing; otherwise pos ends just past
// the number.
bool get32(const std::vector<uint8_t>& b, size_t& pos, uint32_t& v) {
    if (pos + 4 > b.size()) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | b[pos++];
    return true;
}

// Layout: magic, entry count, then for each entry its key, a type byte (0 boolean, 1 string), a
// value length and the value. An empty descriptor takes 8 bytes; one boolean adds 4 + 1 + 4 + 1 =
// 10, giving 18. Any change here needs the same change in parse.
std::vector<uint8_t> serialize(const Descriptor& d) {
    std::vector<uint8_t> b(kDescriptorMagic, kDescriptorMagic + 4);
    put32(b, uint32_t(d.size()));
    for (const auto& [key, value] : d) {
        put32(b, key);
        if (const bool* v = std::get_if<bool>(&value)) {
            b.push_back(0);
            put32(b, 1);
            b.push_back(*v ? 1 : 0);
        } else {
            const std::string& s = std::get<std::string>(value);
            b.push_back(1);
            put32(b, uint32_t(s.size()));
            b.insert(b.end(), s.begin(), s.end());
        }
    }
    return b;
}

// The strict inverse of serialize. A block with a zero count gives an empty descriptor, which is
// different from nullopt, the answer for bytes that are not a descriptor at all.
std::optional<Descriptor> parse(const std::vector<uint8_t>& b) {
    if (b.size() < 8 || std::memcmp(b.data(), kDescriptorMagic, 4) != 0) return std::nullopt;
    size_t pos = 4;
    uint32_t n = 0;
    if (!get32(b, pos, n)) return std::nullopt;
    Descriptor d;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t key = 0, len = 0;
        // The second test keeps the read of the type byte inside the block when the data ends
        // right after a key.
        if (!get32(b, pos, key) || pos >= b.size()) return std::nullopt;
        const uint8_t type = b[pos++];
        if (!get32(b, pos, len) || pos + len > b.size()) return std::nullopt;
        // A boolean must be exactly one byte long; with another length it falls through to the
        // refusal below, as an unknown type does.
        if (type == 0 && len == 1)
            d.emplace_back(key, b[pos] != 0);
        else if (type == 1)
            d.emplace_back(key, std::string(b.begin() + long(pos), b.begin() + long(pos + len)));
        else
            return std::nullopt;
        pos += len;
    }
    // Bytes left over after the last entry make the whole block invalid.
    return pos == b.size() ? std::optional<Descriptor>(std::move(d)) : std::nullopt;
}

// Registering the handle is what makes the other procedures accept it. Handles made here directly,
// as for descriptors, do not pass through newProc and so do not count towards failNewHandleCall.
Handle makeHandle(std::vector<uint8_t> bytes) {
    auto* h = new VxOpaqueHandle;
    h->bytes = std::move(bytes);
    gHandles.insert(h);
    return reinterpret_cast<Handle>(h);
}

// Looks the pointer up by value without reading through it, so null and already deleted handles
// can be asked about.
VxOpaqueHandle* known(Handle h) {
    auto* p = reinterpret_cast<VxOpaqueHandle*>(h);
    return gHandles.count(p) ? p : nullptr;
}

VRect toV(const Rect& r) {
    return VRect{r.top, r.left, r.bottom, r.right};
}
// Coordinates that do not fit are clamped, not wrapped: a right edge of 40000 becomes 32767. The
// exact value is then found only in the 32-bit rectangles.
Rect to16(const VRect& r) {
    auto c = [](int32_t v) { return int16_t(std::clamp(v, -32768, 32767)); };
    return Rect{c(r.top), c(r.left), c(r.bottom), c(r.right)};
}

}  // namespace

// The C procedures the plug-in calls.
struct Session::Impl {
    // Notes the mistake and lets the run go on, so one run can gather several. Without a current
    // session the note is dropped.
    static void misuse(const std::string& what) {
        if (gSession) gSession->m_misuse.push_back(what);
    }

    static Handle newProc(int32_t size) {
        if (!gSession || size < 0) return nullptr;
        // Compares the count from before this call, so 0 names the first call. The counter moves
        // on even when the call fails, which makes exactly that one call fail and the next
        // succeed. A negative size is refused earlier and is not counted.
        if (gSession->m_newHandleCalls++ == gSession->m_options.failNewHandleCall) return nullptr;
        return makeHandle(std::vector<uint8_t>(size_t(size), 0));
    }
    static void disposeProc(Handle h) {
        VxOpaqueHandle* p = known(h);
        if (!p) return misuse("dispose of an unknown handle");
        // Taken out of the set before the delete, so a second dispose finds an unknown handle and
        // is recorded instead of freeing twice.
        gHandles.erase(p);
        delete p;
    }
    static Ptr lockProc(Handle h, Boolean moveHigh) {
        VxOpaqueHandle* p = known(h);
        if (!p) {
            misuse("lock of an unknown handle");
            return nullptr;
        }
        // Recorded as misuse, yet the lock still succeeds.
        if (!moveHigh) misuse("lock without moveHigh");
        p->locked = true;
        return reinterpret_cast<Ptr>(p->bytes.data());
    }
    static void unlockProc(Handle h) {
        VxOpaqueHandle* p = known(h);
        if (!p) return misuse("unlock of an unknown handle");
        p->locked = false;
    }

    // A name, version or option that does not match gives kSuiteMissing and leaves the caller's
    // suite pointer untouched. Nothing is counted in that case, so a failed acquire must not be
    // paired with a release.
    static SPErr acquire(const char* name, int32_t version, const void** suite) {
        static HandleProcs none{};
        (void)none;
        if (!gSession || !name || !suite) return kSuiteMissing;
        const Options& o = gSession->m_options;
        const std::string n = name;
        const void* s = nullptr;
        if (n == kPSActionDescriptorSuite) {
            // The versions offered come from the options, and all get the same table. With a list
            // holding just 2, a request for 3 fails and one for 2 succeeds.
            if (std::find(o.descriptorSuiteVersions.begin(), o.descriptorSuiteVersions.end(),
                          version) != o.descriptorSuiteVersions.end())
                s = &descriptorProcs;
        } else if (n == kPSActionListSuite) {
            // The address of a single byte stands for this suite: it is non-null, which is enough
            // for a presence test, but there are no procedures behind it to call.
            if (o.actionListSuite && version == kPSActionListSuiteVersion) s = &actionListToken;
        } else if (n == kPSGetFileListSuite) {
            if (o.fileListSuite && version == kPSGetFileListSuiteVersion) s = &fileListSuite;
        } else if (n == kVxHostUISuite) {
            if (o.hostUI && version == kVxHostUISuiteVersion) s = &uiProcs;
        }
        if (!s) return kSuiteMissing;
        *suite = s;
        ++gSuitesHeld[n + "/" + std::to_string(version)];
        ++gSession->m_heldSuites;
        return 0;
    }
    static SPErr release(const char* name, int32_t version) {
        if (!gSession || !name) return kSuiteMissing;
        // A pair never acquired gets a fresh count of 0 here and is caught below. Acquiring
        // version 3 and releasing version 2 is caught the same way, since the keys differ.
        int& held = gSuitesHeld[std::string(name) + "/" + std::to_string(version)];
        if (held <= 0) {
            misuse(std::string("release of a suite not held: ") + name);
            return kSuiteMissing;
        }
        --held;
        --gSession->m_heldSuites;
        return 0;
    }

    // Lets the plug-in step through several rectangles within one selector call; runFilter uses
    // the same deliver between calls.
    static OSErr advanceState() {
        if (!gSession) return kHostBadRequest;
        return gSession->deliver();
    }

    // Reading the invocation's descriptor.
    static PIReadDescriptor openRead(PIDescriptorHandle h, const DescriptorKeyID*) {
        // A null descriptor is simply not in the set, so it yields a null token and is not counted
        // as misuse. The list of expected keys is ignored: the walk yields every entry.
        VxOpaqueHandle* p = known(h);
        if (!p) return nullptr;
        auto d = parse(p->bytes);
        if (!d) return nullptr;
        auto* t = new VxOpaqueReadToken;
        t->entries = std::move(*d);
        gTokens.insert(t);
        return reinterpret_cast<PIReadDescriptor>(t);
    }
    static OSErr closeRead(PIReadDescriptor token) {
        auto* t = reinterpret_cast<VxOpaqueReadToken*>(token);
        if (!gTokens.count(t)) {
            misuse("close of an unknown read token");
            return kHostBadRequest;
        }
        gTokens.erase(t);
        delete t;
        return noErr;
    }
    static Boolean getKey(PIReadDescriptor token, DescriptorKeyID* key) {
        auto* t = reinterpret_cast<VxOpaqueReadToken*>(token);
        if (!gTokens.count(t) || !key || t->next >= t->entries.size()) return 0;
        *key = t->entries[t->next].first;
        // Remembers the value for getBoolean before stepping on. At the end of the walk this is
        // left as it was.
        t->last = &t->entries[t->next].second;
        ++t->next;
        return 1;
    }
    // Reads without advancing, so it can be repeated for the same key. It fails before the first
    // getKey and when the value is a string.
    static OSErr getBoolean(PIReadDescriptor token, Boolean* value) {
        auto* t = reinterpret_cast<VxOpaqueReadToken*>(token);
        if (!gTokens.count(t) || !t->last || !value) return kHostBadRequest;
        const bool* b = std::get_if<bool>(t->last);
        if (!b) return kHostBadRequest;
        *value = *b ? 1 : 0;
        return noErr;
    }

    // The action-descriptor suite.
    static VxOpaqueDescriptor* desc(PIActionDescriptor d) {
        auto* p = reinterpret_cast<VxOpaqueDescriptor*>(d);
        return gDescriptors.count(p) ? p : nullptr;
    }
    static SPErr make(PIActionDescriptor* out) {
        if (!out) return kHostBadRequest;
        auto* p = new VxOpaqueDescriptor;
        gDescriptors.insert(p);
        *out = reinterpret_cast<PIActionDescriptor>(p);
        return 0;
    }
    static SPErr freeDesc(PIActionDescriptor d) {
        VxOpaqueDescriptor* p = desc(d);
        if (!p) {
            misuse("free of an unknown descriptor");
            return kHostBadRequest;
        }
        gDescriptors.erase(p);
        delete p;
        return 0;
    }
    // Replaces by removing and appending, so a key stays unique but moves to the end: putting A
    // again into A, B gives B, A.
    static void put(VxOpaqueDescriptor* p, DescriptorKeyID key, const DescriptorValue& v) {
        auto& e = p->entries;
        e.erase(std::remove_if(e.begin(), e.end(), [&](const auto& x) { return x.first == key; }),
                e.end());
        e.emplace_back(key, v);
    }
    static SPErr erase(PIActionDescriptor d, DescriptorKeyID key) {
        VxOpaqueDescriptor* p = desc(d);
        if (!p) return kHostBadRequest;
        auto& e = p->entries;
        e.erase(std::remove_if(e.begin(), e.end(), [&](const auto& x) { return x.first == key; }),
                e.end());
        return 0;
    }
    static SPErr putBoolean(PIActionDescriptor d, DescriptorKeyID key, Boolean v) {
        if (failing("PutBoolean")) return kHostBadRequest;
        VxOpaqueDescriptor* p = desc(d);
        if (!p) return kHostBadRequest;
        put(p, key, DescriptorValue(std::in_place_type<bool>, v != 0));
        return 0;
    }
    static SPErr putString(PIActionDescriptor d, DescriptorKeyID key, const char* s) {
        VxOpaqueDescriptor* p = desc(d);
        if (!p || !s) return kHostBadRequest;
        // Naming the string alternative matters, because a const char* also converts to bool and
        // could otherwise select the boolean.
        put(p, key, DescriptorValue(std::in_place_type<std::string>, s));
        return 0;
    }
    // Makes a chosen procedure fail on every call. Only PutBoolean and AsHandle ask, so naming
    // another procedure has no effect.
    static bool failing(const char* proc) {
        return gSession && gSession->m_options.failDescriptorProc == proc;
    }
    // The new handle is a snapshot: later changes to the descriptor do not reach it, and both must
    // be disposed separately.
    static SPErr asHandle(PIActionDescriptor d, PIDescriptorHandle* out) {
        if (failing("AsHandle")) return kHostBadRequest;
        VxOpaqueDescriptor* p = desc(d);
        if (!p || !out) return kHostBadRequest;
        *out = makeHandle(serialize(p->entries));
        return 0;
    }
    // Works on a parsed copy; the handle stays alive and unchanged, and its owner still has to
    // dispose of it.
    static SPErr handleToDescriptor(PIDescriptorHandle h, PIActionDescriptor* out) {
        VxOpaqueHandle* hp = known(h);
        if (!hp || !out) return kHostBadRequest;
        auto d = parse(hp->bytes);
        if (!d) return kHostBadRequest;
        auto* p = new VxOpaqueDescriptor;
        p->entries = std::move(*d);
        gDescriptors.insert(p);
        *out = reinterpret_cast<PIActionDescriptor>(p);
        return 0;
    }

    static SPErr browseUrl(const char* url) {
        if (!gSession || !url) return kHostBadRequest;
        gSession->m_urls.emplace_back(url);
        return 0;
    }

    // Shows nothing: it records the texts and answers at once. With three or more buttons the
    // answer is the configured aboutButton, otherwise 0. Null texts become empty strings, and
    // buttons must hold count pointers.
    static int32_t alert(int32_t, const char* message, const char* informative,
                         const char* const* buttons, int32_t count) {
        if (!gSession) return 0;
        Alert a{message ? message : "", informative ? informative : "", {}};
        for (int32_t i = 0; i < count; ++i) a.buttons.emplace_back(buttons[i] ? buttons[i] : "");
        gSession->m_alerts.push_back(std::move(a));
        return count >= 3 ? gSession->m_options.aboutButton : 0;
    }
    static void openWait() {
        if (gSession) gSession->m_waitEvents.emplace_back("open");
    }
    // Runs of idle calls are folded into one event, so open, idle, idle, idle, close is recorded
    // as open, idle, close and the log does not depend on how often the plug-in polls.
    static void idleWait() {
        if (gSession && (gSession->m_waitEvents.empty() || gSession->m_waitEvents.back() != "idle"))
            gSession->m_waitEvents.emplace_back("idle");
    }
    static void closeWait() {
        if (gSession) gSession->m_waitEvents.emplace_back("close");
    }

    // These tables are filled by position, so the order must follow the struct members.
    // disposeProc and unlockProc have the same type, for instance, and swapping them would still
    // compile.
    static inline HandleProcs handleProcs{newProc, disposeProc, lockProc, unlockProc};
    static inline SPBasicSuite basicSuite{acquire, release};
    static inline ReadDescriptorProcs readProcs{openRead, closeRead, getKey, getBoolean};
    static inline PSActionDescriptorProcs descriptorProcs{
        make, freeDesc, erase, putBoolean, putString, asHandle, handleToDescriptor};
    static inline PSGetFileListSuite4 fileListSuite{browseUrl};
    static inline VxHostUIProcs uiProcs{alert, openWait, idleWait, closeWait};
    static inline char actionListToken = 0;
};

// An inverted rectangle counts as empty too, so no width or height computed after this test is
// zero or negative.
bool isEmpty(const VRect& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

// Takes the high byte first, the reverse of VX_FOURCC, so keyAmnt gives "Amnt".
std::string keyText(DescriptorKeyID key) {
    std::string s;
    for (int i = 3; i >= 0; --i) s += char(key >> (8 * i));
    return s;
}

// Maps a plane number of the output to an index into planes. Locked transparency is missing from
// the output but still present in the layer, so the numbers shift: with locked transparency and a
// mask, output plane 3 is layer plane 4. Unlocked, 3 maps to 3 and 4 to 4. A plane the output does
// not have gives -1.
int Layer::layerPlaneOfOutput(int p) const {
    if (p >= 0 && p < 3) return p;
    const bool outTransparency = hasTransparency && !lockedTransparency;
    const int maskPlane = 3 + (hasTransparency ? 1 : 0);
    if (p == 3) return outTransparency ? 3 : hasLayerMask ? maskPlane : -1;
    if (p == 4 && outTransparency && hasLayerMask) return maskPlane;
    return -1;
}

Layer Layer::blank(int width, int height, bool sixteen, bool transparency, bool layerMask,
                   uint16_t fill) {
    Layer l;
    l.width = width;
    l.height = height;
    l.sixteen = sixteen;
    l.hasTransparency = transparency;
    l.hasLayerMask = layerMask;
    // Every plane gets the same fill, transparency and mask included. Samples are held in 16 bits
    // even for an 8-bit layer.
    l.planes.assign(size_t(l.inPlaneCount()), std::vector<uint16_t>(size_t(width) * height, fill));
    return l;
}

// The record ends up holding addresses of this object's own members, so a session has to stay
// where it was built while the plug-in uses it.
Session::Session(Layer layer, Options options, PluginMainProc plugin)
    : m_layer(std::move(layer)), m_options(std::move(options)), m_plugin(plugin) {
    gSession = this;
    const VRect whole{0, 0, m_layer.height, m_layer.width};
    const VRect filter = m_options.filterRect.value_or(whole);
    FilterRecord& r = m_record;
    r.maxSpace = m_options.maxSpace;
    // A configured mode replaces only what the record says. The width of the samples delivered
    // still follows the layer, so the two can be made to disagree.
    r.imageMode = m_options.imageMode >= 0 ? m_options.imageMode
                  : m_layer.sixteen        ? int16_t(imageModeRGB48)
                                           : int16_t(imageModeRGB);
    r.filterRect = to16(filter);
    m_big.filterRect32 = filter;
    r.bigDocumentData = m_options.bigDocument ? &m_big : nullptr;
    r.supportsPadding = m_options.supportsPadding ? 1 : 0;
    r.samplingSupport = m_options.samplingSupport;
    r.advanceState = &Impl::advanceState;
    r.inLayerPlanes = 3;
    r.inTransparencyMask = m_layer.hasTransparency ? 1 : 0;
    r.inLayerMasks = m_layer.hasLayerMask ? 1 : 0;
    r.outLayerPlanes = 3;
    // Must agree with layerPlaneOfOutput, which treats locked transparency as absent from the
    // output in the same way.
    r.outTransparencyMask = (m_layer.hasTransparency && !m_layer.lockedTransparency) ? 1 : 0;
    r.handleProcs = &Impl::handleProcs;
    r.sSPBasic = &Impl::basicSuite;
    m_descParams.playInfo = m_options.playInfo;
    m_descParams.readDescriptorProcs = m_options.readProcs ? &Impl::readProcs : nullptr;
    r.descriptorParameters = m_options.descriptorParameters ? &m_descParams : nullptr;
    setDescriptor(m_options.descriptor);
    m_about.sSPBasic = &Impl::basicSuite;
    resetRects();
}

// Frees whatever the plug-in left behind together with the session's own descriptor handle, so
// leak counts have to be read before this runs.
Session::~Session() {
    for (auto* h : gHandles) delete h;
    gHandles.clear();
    for (auto* d : gDescriptors) delete d;
    gDescriptors.clear();
    for (auto* t : gTokens) delete t;
    gTokens.clear();
    gSuitesHeld.clear();
    if (gSession == this) gSession = nullptr;
}

// The plug-in may have disposed of the old handle itself, so it is disposed of here only while
// still known. Passing nullopt leaves a null descriptor.
void Session::setDescriptor(const std::optional<Descriptor>& d) {
    if (m_descParams.descriptor && known(m_descParams.descriptor))
        Impl::disposeProc(m_descParams.descriptor);
    m_descParams.descriptor = d ? makeHandle(serialize(*d)) : nullptr;
}

// Reads whichever handle sits in the parameters now, including one the plug-in put there during a
// run. Null, disposed or malformed handles give nullopt.
std::optional<Descriptor> Session::descriptor() const {
    VxOpaqueHandle* p = known(m_descParams.descriptor);
    if (!p) return std::nullopt;
    return parse(p->bytes);
}

std::vector<uint8_t> Session::handleBytes(Handle h) const {
    VxOpaqueHandle* p = known(h);
    return p ? p->bytes : std::vector<uint8_t>{};
}

bool Session::handleLocked(Handle h) const {
    VxOpaqueHandle* p = known(h);
    return p && p->locked;
}

// Counts the handle holding the session's descriptor too, when there is one, and not just those
// the plug-in asked for.
size_t Session::liveHandles() const {
    return gHandles.size();
}
size_t Session::liveDescriptors() const {
    return gDescriptors.size();
}
size_t Session::openReadTokens() const {
    return gTokens.size();
}

// Clears both sets, because the plug-in can switch between 16-bit and 32-bit coordinates and
// either set may be read next.
void Session::resetRects() {
    m_record.inRect = m_record.outRect = m_record.maskRect = Rect{0, 0, 0, 0};
    m_big.inRect32 = m_big.outRect32 = m_big.maskRect32 = VRect{0, 0, 0, 0};
}

bool Session::allRectsEmpty() const {
    // The flag counts only while the record actually offers the big-document struct; deliver
    // applies the same test, and the two must agree or the loop in runFilter would look at other
    // rectangles than those served.
    const bool used32 = m_record.bigDocumentData && m_big.PluginUsing32BitCoordinates;
    if (used32)
        return isEmpty(m_big.inRect32) && isEmpty(m_big.outRect32) && isEmpty(m_big.maskRect32);
    return isEmpty(toV(m_record.inRect)) && isEmpty(toV(m_record.outRect)) &&
           isEmpty(toV(m_record.maskRect));
}

// Copies what the plug-in wrote in the output buffer back into the layer. It does nothing when no
// output is waiting, so calling it twice commits once.
void Session::takePending() {
    if (!m_pending) return;
    const Commit c = *m_pending;
    m_pending.reset();
    const int w = c.rect.right - c.rect.left, h = c.rect.bottom - c.rect.top;
    const int n = c.outHi - c.outLo + 1;
    const int bps = m_layer.sixteen ? 2 : 1;
    // The stride used when the buffer was laid out, kept apart from the record because the plug-in
    // can overwrite the record's field.
    const size_t rowBytes = size_t(m_pendingRowBytes);
    for (int p = c.outLo; p <= c.outHi; ++p) {
        std::vector<uint16_t>& plane = m_layer.planes[size_t(m_layer.layerPlaneOfOutput(p))];
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = m_outBuffer.data() + size_t(y) * rowBytes;
            for (int x = 0; x < w; ++x) {
                // Byte offset of an interleaved sample. With three 16-bit planes, the second plane
                // of pixel 2 lies at (2 * 3 + 1) * 2 = 14.
                const size_t at = (size_t(x) * n + size_t(p - c.outLo)) * size_t(bps);
                uint16_t v = row[at];
                if (bps == 2) std::memcpy(&v, row + at, 2);
                // A 16-bit sample above the document's range is clamped, as a
                // host keeps its planes in range.
                plane[size_t(c.rect.top + y) * m_layer.width + size_t(c.rect.left + x)] =
                    std::min(v, m_layer.maxSample());
            }
        }
    }
    m_commits.push_back(c);
}

OSErr Session::deliver() {
    // Comes first so that the input served below already contains the output just finished, and
    // because the output buffer is about to be reused.
    takePending();
    const bool used32 = m_record.bigDocumentData && m_big.PluginUsing32BitCoordinates;
    FilterRecord& r = m_record;
    const VRect in = used32 ? m_big.inRect32 : toV(r.inRect);
    const VRect out = used32 ? m_big.outRect32 : toV(r.outRect);
    const VRect mask = used32 ? m_big.maskRect32 : toV(r.maskRect);
    Request q{in,
              out,
              mask,
              r.inLoPlane,
              r.inHiPlane,
              r.outLoPlane,
              r.outHiPlane,
              r.supportsPadding != 0,
              r.inputPadding,
              r.outputPadding,
              r.inputRate,
              used32,
              noErr};
    // Pointers from the previous round end here: the buffers are refilled and may move, so the
    // plug-in has to read the record again after each advance.
    r.inData = r.outData = nullptr;
    r.inRowBytes = r.outRowBytes = 0;

    const int bps = m_layer.sixteen ? 2 : 1;
    auto inside = [&](const VRect& v) {
        return v.left >= 0 && v.top >= 0 && v.right <= m_layer.width && v.bottom <= m_layer.height;
    };
    // Rows are padded past their samples, so a plug-in that steps rows by
    // their width instead of the row bytes reads garbage.
    auto rowBytesFor = [&](int w, int planes) {
        // Rounds up to a multiple of 16 and adds 16 more. Ten pixels of three 8-bit planes need 30
        // bytes, round to 32 and get 48.
        return int32_t((size_t(w) * planes * bps + 15) / 16 * 16 + 16);
    };
    OSErr result = noErr;
    // Counts the plug-in's own advances and those of runFilter together, comparing the count from
    // before this one. Output from the round before has already been committed when the failure is
    // returned.
    if (m_advanceCalls++ == m_options.failAdvanceCall) {
        result = kHostBadRequest;
    } else if (!isEmpty(mask)) {
        // Mask data is not served, so any non-empty mask rectangle is refused.
        result = kHostBadRequest;
    } else {
        if (!isEmpty(in)) {
            // Besides the bounds, the padding and rate fields must be set explicitly whenever the
            // record says the host supports them.
            const bool ok = inside(in) && r.inLoPlane >= 0 && r.inLoPlane <= r.inHiPlane &&
                            r.inHiPlane < m_layer.inPlaneCount() &&
                            (!r.supportsPadding || r.inputPadding == paddingErrorOutOfBounds) &&
                            (!r.samplingSupport || r.inputRate == fixedOne);
            if (!ok) {
                result = kHostBadRequest;
            } else {
                const int w = in.right - in.left, h = in.bottom - in.top;
                const int n = r.inHiPlane - r.inLoPlane + 1;
                const int32_t rb = rowBytesFor(w, n);
                m_inBuffer.assign(size_t(rb) * h, 0xCD);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        for (int p = 0; p < n; ++p) {
                            const uint16_t v = m_layer.planes[size_t(r.inLoPlane + p)]
                                                             [size_t(in.top + y) * m_layer.width +
                                                              size_t(in.left + x)];
                            uint8_t* at = m_inBuffer.data() + size_t(y) * rb +
                                          (size_t(x) * n + size_t(p)) * size_t(bps);
                            if (bps == 2)
                                std::memcpy(at, &v, 2);
                            else
                                *at = uint8_t(v);
                        }
                r.inData = m_inBuffer.data();
                r.inRowBytes = rb;
            }
        }
        // Skipped once the input has failed, so a refused request never leaves output pending.
        if (result == noErr && !isEmpty(out)) {
            const bool ok = inside(out) && r.outLoPlane >= 0 && r.outLoPlane <= r.outHiPlane &&
                            r.outHiPlane < m_layer.outPlaneCount() &&
                            (!r.supportsPadding || r.outputPadding == paddingErrorOutOfBounds);
            if (!ok) {
                result = kHostBadRequest;
            } else {
                const int w = out.right - out.left, h = out.bottom - out.top;
                const int n = r.outHiPlane - r.outLoPlane + 1;
                const int32_t rb = rowBytesFor(w, n);
                m_outBuffer.assign(size_t(rb) * h, 0xCD);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        for (int p = 0; p < n; ++p) {
                            // The output buffer starts with the layer's present samples, so those
                            // the plug-in leaves alone are committed unchanged.
                            const int lp = m_layer.layerPlaneOfOutput(r.outLoPlane + p);
                            const uint16_t v = m_layer.planes[size_t(
                                lp)][size_t(out.top + y) * m_layer.width + size_t(out.left + x)];
                            uint8_t* at = m_outBuffer.data() + size_t(y) * rb +
                                          (size_t(x) * n + size_t(p)) * size_t(bps);
                            if (bps == 2)
                                std::memcpy(at, &v, 2);
                            else
                                *at = uint8_t(v);
                        }
                r.outData = m_outBuffer.data();
                r.outRowBytes = rb;
                // Nothing is committed yet: the plug-in fills the buffer after this returns, and
                // takePending picks it up later.
                m_pending = Commit{out, r.outLoPlane, r.outHiPlane};
                m_pendingRowBytes = rb;
            }
        }
    }
    // A refused output also withdraws input that had already been prepared, so a failed advance
    // gives the plug-in no data at all.
    if (result != noErr) {
        r.inData = r.outData = nullptr;
        m_pending.reset();
    }
    q.result = result;
    // Logged with its result, so refused requests appear in the record as well.
    m_requests.push_back(q);
    return result;
}

OSErr Session::call(int16_t selector) {
    // A plug-in that never writes its result slot is taken to have succeeded.
    int16_t result = noErr;
    gSession = this;
    if (selector == filterSelectorAbout)
        m_plugin(selector, reinterpret_cast<FilterRecord*>(&m_about), &m_dataSlot, &result);
    else
        m_plugin(selector, &m_record, &m_dataSlot, &result);
    // Output from the last advance inside the call has no later advance to commit it, so it is
    // taken here. On an error it is dropped, while output from earlier advances stays in the
    // layer.
    if (selector == filterSelectorStart || selector == filterSelectorContinue) {
        if (result == noErr)
            takePending();
        else
            m_pending.reset();
    }
    return result;
}

// Stops at the first error and returns it, without calling finish.
OSErr Session::runFilter() {
    OSErr r = call(filterSelectorParameters);
    if (r != noErr) return r;
    r = call(filterSelectorPrepare);
    if (r != noErr) return r;
    // Rectangles left from an earlier run or set during prepare must not count as requests from
    // start.
    resetRects();
    r = call(filterSelectorStart);
    if (r != noErr) return r;
    // The plug-in ends the loop by emptying its rectangles. If it did all its work through
    // advanceState inside start and emptied them, continue is never called.
    for (int rounds = 0; !allRectsEmpty(); ++rounds) {
        // Bounds a plug-in that keeps asking: rounds 0 to 1000000 are served, and the next one
        // gives up.
        if (rounds > 1000000) {
            m_misuse.emplace_back("the plug-in never emptied its rectangles");
            return kHostBadRequest;
        }
        r = deliver();
        if (r != noErr) return r;
        r = call(filterSelectorContinue);
        if (r != noErr) return r;
    }
    return call(filterSelectorFinish);
}

OSErr Session::runAbout() {
    return call(filterSelectorAbout);
}

}  // namespace vxhost
