// A stand-in image host for the filter plug-in: one layer in memory, the
// filter record and every host procedure and suite the plug-in uses, and the
// host's order of selectors. The command-line host vxhost and the plug-in's
// tests both run the plug-in through it.
//
// Host behaviour, as the plug-in may rely on it:
//  - advanceState first takes the output of the previous request into the
//    layer, then checks the new request and delivers it: the input planes
//    inLoPlane..inHiPlane of inRect interleaved in inData, and an output
//    buffer (holding the layer's current samples) for outLoPlane..outHiPlane of
//    outRect. Rows are inRowBytes / outRowBytes apart, deliberately more than a
//    row's samples. A rectangle outside the layer, an empty or reversed plane
//    range, a plane the layer has not, a non-empty mask rectangle (this host
//    has no selection mask), a padding other than "error" for a request that
//    reaches outside, or a sampling rate other than 1.0 is refused with
//    kHostBadRequest.
//  - Output still pending when a start or continue call returns with result 0
//    is taken as well; after an error it is dropped.
//  - 16-bit documents hold samples 0..32768.
//
// One session at a time per process (the host's procedures are plain C
// functions and find the session through a global). Not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "VxFilterHost.h"
#include "VxHostUI.h"

namespace vxhost {

// The result advanceState gives for a request this host will not serve.
inline constexpr OSErr kHostBadRequest = -30102;
// The result of a suite the host does not have.
inline constexpr SPErr kSuiteMissing = VX_FOURCC('!', 'S', 'u', 't');

// One layer: planes red, green, blue, then the transparency (when the layer
// has one), then the layer mask (when it has one); width * height samples
// each, row by row.
struct Layer {
    int width = 0;
    int height = 0;
    bool sixteen = false;  // samples 0..32768, else 0..255
    bool hasTransparency = true;
    bool lockedTransparency = false;  // the output has no transparency plane
    bool hasLayerMask = false;
    std::vector<std::vector<uint16_t>> planes;

    int inPlaneCount() const { return 3 + hasTransparency + hasLayerMask; }
    int outPlaneCount() const {
        return 3 + (hasTransparency && !lockedTransparency) + hasLayerMask;
    }
    // The layer's plane behind output plane `p` (-1: none).
    int layerPlaneOfOutput(int p) const;
    uint16_t maxSample() const { return sixteen ? 32768 : 255; }

    // A layer of the given size with all planes at `fill`.
    static Layer blank(int width, int height, bool sixteen, bool transparency, bool layerMask,
                       uint16_t fill);
};

// A value of a scripting descriptor.
using DescriptorValue = std::variant<bool, std::string>;
using Descriptor = std::vector<std::pair<DescriptorKeyID, DescriptorValue>>;

std::string keyText(DescriptorKeyID key);

// What the host offers, and faults it can be told to show.
struct Options {
    bool bigDocument = true;
    bool supportsPadding = true;
    int16_t samplingSupport = 1;
    int16_t imageMode = -1;           // -1: from the layer's depth (3 or 11)
    std::optional<VRect> filterRect;  // default: the whole layer
    int32_t maxSpace = 1 << 30;
    // Versions of the action-descriptor suite offered: none, {2}, {3, 2}.
    std::vector<int32_t> descriptorSuiteVersions{3, 2};
    bool actionListSuite = true;
    bool fileListSuite = true;
    bool hostUI = true;   // the alert and wait-window suite
    int aboutButton = 0;  // what the user "clicks" in a three-button alert
    bool descriptorParameters = true;
    bool readProcs = true;
    int16_t playInfo = 0;
    std::optional<Descriptor> descriptor;  // the invocation's descriptor
    int failAdvanceCall = -1;              // this advanceState call (0-based) fails
    int failNewHandleCall = -1;            // this newProc call (0-based) fails
    std::string failDescriptorProc;  // this action-descriptor procedure fails ("AsHandle", ...)
};

// One advanceState call as the plug-in asked it.
struct Request {
    VRect in, out, mask;
    int inLo, inHi, outLo, outHi;
    bool supportsPadding;
    int16_t inputPadding, outputPadding;
    Fixed inputRate;
    bool used32;
    OSErr result;
};

// Output taken into the layer.
struct Commit {
    VRect rect;
    int outLo, outHi;
};

struct Alert {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;
};

class Session {
  public:
    Session(Layer layer, Options options, PluginMainProc plugin);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Another plug-in entry point for the calls that follow (the library
    // loaded again), the host's state kept.
    void setPlugin(PluginMainProc plugin) { m_plugin = plugin; }

    // One selector call, with the record as the host has it.
    OSErr call(int16_t selector);
    // parameters, prepare, start, continue until the rectangles are empty,
    // finish; stops at the first error, which it returns.
    OSErr runFilter();
    // The about selector alone.
    OSErr runAbout();

    Layer& layer() { return m_layer; }
    FilterRecord& record() { return m_record; }
    BigDocumentStruct& bigDocument() { return m_big; }
    PIDescriptorParameters& descriptorParameters() { return m_descParams; }
    Options& options() { return m_options; }

    // The invocation's descriptor as it stands (after finish: what the
    // plug-in wrote); nullopt when the descriptor handle is null or unreadable.
    std::optional<Descriptor> descriptor() const;
    // Replaces the invocation's descriptor (nullopt: none).
    void setDescriptor(const std::optional<Descriptor>& d);

    // The plug-in's blocks as the host keeps them.
    Handle parameterHandle() const { return m_record.parameters; }
    Handle dataHandle() const { return reinterpret_cast<Handle>(m_dataSlot); }
    std::vector<uint8_t> handleBytes(Handle h) const;
    bool handleLocked(Handle h) const;
    size_t liveHandles() const;
    size_t liveDescriptors() const;
    size_t openReadTokens() const;

    const std::vector<Request>& requests() const { return m_requests; }
    const std::vector<Commit>& commits() const { return m_commits; }
    const std::vector<Alert>& alerts() const { return m_alerts; }
    const std::vector<std::string>& urls() const { return m_urls; }
    const std::vector<std::string>& waitEvents() const { return m_waitEvents; }
    // Suites acquired and not released.
    int heldSuites() const { return m_heldSuites; }
    // Host-side problems seen (a handle disposed twice, a suite released that
    // was not acquired, ...); empty when the plug-in used the host correctly.
    const std::vector<std::string>& misuse() const { return m_misuse; }

    // Filled by the procedures; public for them only.
    struct Impl;

  private:
    friend struct Impl;
    void resetRects();
    bool allRectsEmpty() const;
    OSErr deliver();  // takes pending output, serves the current request
    void takePending();

    Layer m_layer;
    Options m_options;
    PluginMainProc m_plugin;
    FilterRecord m_record{};
    BigDocumentStruct m_big{};
    PIDescriptorParameters m_descParams{};
    AboutRecord m_about{};
    intptr_t m_dataSlot = 0;

    std::vector<uint8_t> m_inBuffer, m_outBuffer;
    std::optional<Commit> m_pending;
    int32_t m_pendingRowBytes = 0;
    int m_advanceCalls = 0;
    int m_newHandleCalls = 0;
    int m_heldSuites = 0;

    std::vector<Request> m_requests;
    std::vector<Commit> m_commits;
    std::vector<Alert> m_alerts;
    std::vector<std::string> m_urls;
    std::vector<std::string> m_waitEvents;
    std::vector<std::string> m_misuse;
};

bool isEmpty(const VRect& r);

}  // namespace vxhost
