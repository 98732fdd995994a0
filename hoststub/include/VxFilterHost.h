/* The image host's filter plug-in interface: the members, procedures, suites,
 * selector numbers, result codes and descriptor keys that the Nimbra filter
 * plug-in uses, and nothing more. Both sides of the call are ours: the
 * plug-in (plugin/) and the stand-in host (hoststub/), so this C header is the
 * one definition both compile against.
 *
 * Types chosen here where the interface leaves them open: every result code is
 * a signed 16-bit OSErr, suite results are signed 32-bit SPErr; Boolean is one
 * byte; Fixed is 16.16 in a signed 32-bit word; a Handle is an opaque pointer
 * whose bytes are reached only through the host's lock procedure; 16-bit
 * rectangles are Rect, 32-bit ones VRect (top, left, bottom, right; bottom and
 * right exclusive); plane numbers, paddings and layer counts are int16_t; row
 * byte counts, sizes and versions are int32_t; descriptor keys are
 * four-character codes in a uint32_t, first character in the high byte;
 * descriptor tokens, descriptors and suites' names are opaque pointers and
 * NUL-terminated texts. Every procedure runs on the calling (host's main)
 * thread and is valid only during the call of PluginMain that received it.
 */
#ifndef VX_FILTER_HOST_H
#define VX_FILTER_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int16_t OSErr;
typedef int32_t SPErr;
typedef uint8_t Boolean;
typedef int32_t Fixed;
typedef char* Ptr;
typedef struct VxOpaqueHandle* Handle;

#define VX_FOURCC(a, b, c, d)                                                                    \
    ((uint32_t)(uint8_t)(a) << 24 | (uint32_t)(uint8_t)(b) << 16 | (uint32_t)(uint8_t)(c) << 8 | \
     (uint32_t)(uint8_t)(d))

/* Host result codes. */
enum {
    noErr = 0,
    userCanceledErr = -128, /* told the user already, or the user cancelled: host says nothing */
    memFullErr = -108,
    filterBadParameters = -30100,
    filterBadMode = -30101
};

/* Selectors, in the order the host calls them for one invocation (about is
 * called alone). */
enum {
    filterSelectorAbout = 0,
    filterSelectorParameters = 1,
    filterSelectorPrepare = 2,
    filterSelectorStart = 3,
    filterSelectorContinue = 4,
    filterSelectorFinish = 5
};

/* Document modes: 0 and 3 carry 8-bit samples (0..255), 11 16-bit samples
 * (0..32768). Other modes are not supported by the plug-in. */
enum { imageModeEightBitAlt = 0, imageModeRGB = 3, imageModeRGB48 = 11 };

/* inputPadding / outputPadding: report an error for any access outside the
 * image instead of padding. */
enum { paddingErrorOutOfBounds = -3 };

/* Fixed 1.0: sampling every pixel. */
enum { fixedOne = 65536 };

/* Play info of the descriptor parameters: the invocation shows its dialog. */
enum { playInfoDisplayDialog = 1 };

typedef struct Rect {
    int16_t top, left, bottom, right;
} Rect;

typedef struct VRect {
    int32_t top, left, bottom, right;
} VRect;

/* The host's memory blocks, zero-filled when made. lockProc returns the
 * block's first byte (null on failure); the plug-in asks with moveHigh set. A
 * block is locked or not: locking a locked block changes nothing, and one
 * unlock releases it. */
typedef struct HandleProcs {
    Handle (*newProc)(int32_t size);
    void (*disposeProc)(Handle h);
    Ptr (*lockProc)(Handle h, Boolean moveHigh);
    void (*unlockProc)(Handle h);
} HandleProcs;

/* Suite acquisition. A suite acquired is released once at the same version. */
typedef struct SPBasicSuite {
    SPErr (*AcquireSuite)(const char* name, int32_t version, const void** suite);
    SPErr (*ReleaseSuite)(const char* name, int32_t version);
} SPBasicSuite;

/* Big-document support: when the plug-in sets PluginUsing32BitCoordinates,
 * the host reads and writes the 32-bit rectangles here instead of the 16-bit
 * ones of the filter record. */
typedef struct BigDocumentStruct {
    int32_t PluginUsing32BitCoordinates;
    VRect filterRect32;
    VRect inRect32;
    VRect outRect32;
    VRect maskRect32;
} BigDocumentStruct;

/* Scripting descriptors. */
typedef uint32_t DescriptorKeyID;
typedef Handle PIDescriptorHandle;
typedef struct VxOpaqueReadToken* PIReadDescriptor;
typedef struct VxOpaqueDescriptor* PIActionDescriptor;

#define keyAmnt VX_FOURCC('A', 'm', 'n', 't')
#define keyDisP VX_FOURCC('d', 'i', 's', 'P')
#define keyAtWt VX_FOURCC('A', 't', 'W', 't') /* boolean: false = process, true/absent = wait */
#define keyAtWg VX_FOURCC('A', 't', 'W', 'g') /* boolean: the invocation stood aside */
#define keyUuID VX_FOURCC('u', 'u', 'I', 'D') /* string: UUID of the stand-aside invocation */

/* Reading the invocation's descriptor. open takes the descriptor handle and a
 * list of the keys expected, ended by 0, and returns a token (null: nothing to
 * read). getKeyProc yields the next key, false at the end.
 * getBooleanProc reads the value of the key last yielded (an error when it is
 * not a boolean). close ends the walk
 * and returns its overall result. */
typedef struct ReadDescriptorProcs {
    PIReadDescriptor (*openReadDescriptorProc)(PIDescriptorHandle descriptor,
                                               const DescriptorKeyID* keys);
    OSErr (*closeReadDescriptorProc)(PIReadDescriptor token);
    Boolean (*getKeyProc)(PIReadDescriptor token, DescriptorKeyID* key);
    OSErr (*getBooleanProc)(PIReadDescriptor token, Boolean* value);
} ReadDescriptorProcs;

typedef struct PIDescriptorParameters {
    int16_t playInfo;              /* playInfoDisplayDialog or another value */
    PIDescriptorHandle descriptor; /* null: an interactive invocation */
    ReadDescriptorProcs* readDescriptorProcs;
} PIDescriptorParameters;

/* The action-descriptor suite (versions 3 and 2 have this layout). Erasing a
 * key that is not there is no error. AsHandle makes a new handle the caller
 * owns; HandleToDescriptor makes a new descriptor the caller frees. */
#define kPSActionDescriptorSuite "vx.host.actionDescriptor"
enum { kPSActionDescriptorSuiteVersion = 3, kPSActionDescriptorSuitePrevVersion = 2 };

typedef struct PSActionDescriptorProcs {
    SPErr (*Make)(PIActionDescriptor* descriptor);
    SPErr (*Free)(PIActionDescriptor descriptor);
    SPErr (*Erase)(PIActionDescriptor descriptor, DescriptorKeyID key);
    SPErr (*PutBoolean)(PIActionDescriptor descriptor, DescriptorKeyID key, Boolean value);
    SPErr (*PutString)(PIActionDescriptor descriptor, DescriptorKeyID key, const char* utf8);
    SPErr (*AsHandle)(PIActionDescriptor descriptor, PIDescriptorHandle* handle);
    SPErr (*HandleToDescriptor)(PIDescriptorHandle handle, PIActionDescriptor* descriptor);
} PSActionDescriptorProcs;

/* The action-list suite: the plug-in only tests that the host has it. */
#define kPSActionListSuite "vx.host.actionList"
enum { kPSActionListSuiteVersion = 1 };
typedef struct PSActionListProcs PSActionListProcs;

/* The file-list suite: opening a web address in the user's browser. */
#define kPSGetFileListSuite "vx.host.getFileList"
enum { kPSGetFileListSuiteVersion = 4 };
typedef struct PSGetFileListSuite4 {
    SPErr (*BrowseUrl)(const char* url);
} PSGetFileListSuite4;

typedef OSErr (*AdvanceStateProc)(void);

/* The filter call's parameter block. The rectangles and planes name what the
 * plug-in wants at the next advanceState: inData holds planes inLoPlane ..
 * inHiPlane of inRect interleaved, one sample (1 byte for 8-bit modes, 2 bytes
 * for 16-bit) per plane, rows inRowBytes apart; outData the same for the
 * output, which the host takes at the next advanceState. An empty rectangle
 * asks for nothing. Layer planes are numbered 0 red, 1 green, 2 blue, then the
 * transparency plane (when inTransparencyMask / outTransparencyMask is 1),
 * then the layer mask (when inLayerMasks is 1). */
typedef struct FilterRecord {
    Handle parameters; /* the plug-in's parameter block, kept by the host */
    int32_t maxSpace;
    int32_t bufferSpace;
    int16_t imageMode;
    Rect filterRect;

    Rect inRect;
    int16_t inLoPlane, inHiPlane;
    Rect outRect;
    int16_t outLoPlane, outHiPlane;
    Rect maskRect;

    void* inData;
    int32_t inRowBytes;
    void* outData;
    int32_t outRowBytes;

    Boolean supportsPadding;
    int16_t inputPadding;
    int16_t outputPadding;
    int16_t samplingSupport; /* non-zero: inputRate is honoured */
    Fixed inputRate;

    AdvanceStateProc advanceState;

    int16_t inLayerPlanes;
    int16_t inTransparencyMask;
    int16_t inLayerMasks;
    int16_t outLayerPlanes;
    int16_t outTransparencyMask;

    HandleProcs* handleProcs;
    SPBasicSuite* sSPBasic;
    BigDocumentStruct* bigDocumentData;
    PIDescriptorParameters* descriptorParameters;
} FilterRecord;

/* What the host passes in place of the filter record for the about selector. */
typedef struct AboutRecord {
    SPBasicSuite* sSPBasic;
} AboutRecord;

/* The plug-in's one entry point. For filterSelectorAbout `record` points to an
 * AboutRecord. `data` is the host's slot for the plug-in's data handle,
 * `result` its result slot. */
typedef void (*PluginMainProc)(int16_t selector, FilterRecord* record, intptr_t* data,
                               int16_t* result);

#ifdef __cplusplus
}
#endif

#endif /* VX_FILTER_HOST_H */
