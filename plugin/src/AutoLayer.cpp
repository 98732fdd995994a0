/*
 * Decides whether a filter call should wait for the companion plug-in, and reports the outcome
 * through the host's action descriptor. A start call looks for the companion once, remembers the
 * answer, and reads the wait key from the descriptor; a later continue call is taken over here if
 * that start chose to wait. WriteAutomationParam then builds a replacement descriptor whose
 * content depends on the same choice. The shared state is gAutoHandleState, where executing is
 * kvxNo while waiting, and the descriptor suite version found by the companion check.
 */
#include "AutoLayer.h"

#include <uuid/uuid.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Plugin.h"
#include "PluginGlobals.h"
#include "VxPlatform.h"
#include "utils.h"

#ifndef VX_COMPANION_ID
#error "VX_COMPANION_ID (the companion's identifier) is set by the build"
#endif

AutoHandleState gAutoHandleState{0, kvxYes};
// Set by checkCompanion to the version the host granted, and used by WriteAutomationParam for both
// acquire and release.
int32_t gDescriptorSuiteVersion = kPSActionDescriptorSuiteVersion;
const char* const kVxCompanionId = VX_COMPANION_ID;

namespace {

// GetStringProperty takes no size argument, so its callers must pass a buffer of at least this
// many bytes.
constexpr size_t kPropertyBuffer = 256;

// The companion check of a start call. False when the host lacks a suite it
// needs, which counts as an absent companion for this call only.
bool checkCompanion() {
    const void* suite = nullptr;
    int32_t version = kPSActionDescriptorSuiteVersion;
    SPErr err = sSPBasic->AcquireSuite(kPSActionDescriptorSuite, version, &suite);
    if (err) {
        VXTRACE(
            "VA-HasAutomationPlugin() sSPBasic->AcquireSuite(kPSActionDescriptorSuite  "
            "kPSActionDescriptorSuiteVersion error -",
            int(err));
        // A host without the current version may still offer the previous one, so only a second
        // refusal ends the check.
        version = kPSActionDescriptorSuitePrevVersion;
        err = sSPBasic->AcquireSuite(kPSActionDescriptorSuite, version, &suite);
        if (err) {
            VXTRACE(
                "VA-HasAutomationPlugin() sSPBasic->AcquireSuite(kPSActionDescriptorSuite "
                "kPSActionDescriptorSuitePrevVersion error -",
                int(err));
            return false;
        }
    }
    gDescriptorSuiteVersion = version;
    // The suites are acquired here just to learn that the host has them, so each is released at
    // once.
    sSPBasic->ReleaseSuite(kPSActionDescriptorSuite, version);

    err = sSPBasic->AcquireSuite(kPSActionListSuite, kPSActionListSuiteVersion, &suite);
    if (err) {
        VXTRACE("VA-HasAutomationPlugin() sSPBasic->AcquireSuite(kPSActionListSuite error -",
                int(err));
        return false;
    }
    sSPBasic->ReleaseSuite(kPSActionListSuite, kPSActionListSuiteVersion);

    LockHandles();
    if (!gData) return false;  // no data block yet: nothing to remember the answer in
    // A nonzero word1 is the answer of an earlier check. It must be used first, because that check
    // may have deleted the preferences it was based on.
    if (gData->word1 != 0) {
        gAutoHandleState.hasAutoPlugin = gData->word1;
        return true;
    }
    // The answer starts as kvxNo and becomes kvxYes only if the flag is true and the stored
    // identifier matches exactly.
    gData->word1 = kvxNo;
    VxPreferences& prefs = *vxPlatform().preferences;
    VXTRACE("VA- GetBoolProperty Begin property -  ", "AUTO_PLUGIN_EXISTS");
    bool exists = false;
    const bool value = prefs.getBool("AUTO_PLUGIN_EXISTS", &exists);
    VXTRACE("VA- GetBoolProperty end result -  ", int(value));
    if (exists) {
        if (value) {
            char id[kPropertyBuffer];
            unsigned char found = 0;
            GetStringProperty("AUTO_PLUGIN_LISTENING_ID", id, &found);
            if (found && std::strcmp(id, kVxCompanionId) == 0) {
                gData->word1 = kvxYes;
            } else if (found) {
                const std::string label =
                    std::string("VA-HasAutomationPlugin() AUTO_PLUGIN_LISTENING_ID is not ") +
                    kVxCompanionId + ", found";
                VXTRACE(label.c_str(), id);
            }
            // The announcement is used up once read; from here on the answer lives in word1 and
            // gAutoHandleState.
            DeleteProperty("AUTO_PLUGIN_EXISTS");
        }
        DeleteProperty("AUTO_PLUGIN_LISTENING_ID");
    }
    gAutoHandleState.hasAutoPlugin = gData->word1;
    return true;
}

// The 'AtWt' value of the invocation's descriptor; true when absent.
bool readWaitKey(PIDescriptorParameters* dp) {
    // Waiting is the default: it holds when the descriptor cannot be opened, the key is missing,
    // or its value cannot be read.
    bool wait = true;
    ReadDescriptorProcs* rp = dp->readDescriptorProcs;
    const DescriptorKeyID keys[] = {keyAtWt, 0};
    PIReadDescriptor token =
        rp->openReadDescriptorProc ? rp->openReadDescriptorProc(dp->descriptor, keys) : nullptr;
    if (!token) return wait;
    DescriptorKeyID key = 0;
    while (rp->getKeyProc && rp->getKeyProc(token, &key)) {
        if (key != keyAtWt) continue;
        Boolean b = 0;
        // Leaves the loop rather than the function, so that the token is still closed below.
        if (!rp->getBooleanProc || rp->getBooleanProc(token, &b) != noErr) break;
        wait = b != 0;
        VXTRACE("VA-WaitForAutoLayer() readProcs->getBooleanProc wait", int(wait));
    }
    if (rp->closeReadDescriptorProc) rp->closeReadDescriptorProc(token);
    return wait;
}

// A stop of WriteAutomationParam: the trace line was written where it
// happened.
struct Stop {
    SPErr code;
};

// Turns a nonzero suite result into a Stop, so the calls in WriteAutomationParam can follow one
// another without a test after each.
void check(SPErr err, const char* label) {
    if (err == 0) return;
    VXTRACE(label, StringForSPErr(err));
    throw Stop{err};
}

}  // namespace

// Returns true when the caller should leave the normal run aside: at start because the companion
// is to be waited for, at continue because DoContinue has already been called here. Other
// selectors give false and change no state.
bool WaitForAutoLayer(FilterRecord* record, short selector) {
    bool wait = false;
    VXTRACE("VA-WaitForAutoLayer ", " Begin ");
    if (selector == filterSelectorStart && record) {
        // Assume a normal run, so the early returns of false below leave executing at kvxYes.
        gAutoHandleState.executing = kvxYes;
        VXTRACE("VA-HasAutomationPlugin()", "begin");
        VXTRACE("VA-HasAutomationPlugin() gAutoHandleState.hasAutoPlugin - ",
                int(gAutoHandleState.hasAutoPlugin));
        bool checked = true;
        // Zero means not checked yet. If the check cannot finish, the value stays zero and the
        // next start call tries again.
        if (gAutoHandleState.hasAutoPlugin == 0) checked = checkCompanion();
        if (!checked || gAutoHandleState.hasAutoPlugin != kvxYes) {
            VXTRACE("VA-WaitForAutoLayer()", "!HasAutomationPlugin(filterRecord)");
            return false;
        }
        wait = true;
        PIDescriptorParameters* dp = record->descriptorParameters;
        if (!dp) return false;
        if (!dp->readDescriptorProcs) {
            VXTRACE("VA-WaitForAutoLayer()", "readProcs == NULL");
            return false;
        }
        // Without a descriptor there is no key to read, so the default applies and the call waits.
        if (!dp->descriptor) {
            VXTRACE("VA-WaitForAutoLayer()", "descParams->descriptor == NULL");
            gAutoHandleState.executing = kvxNo;
            return true;
        }
        // A wait key of false means run now: wait becomes false and executing stays kvxYes. A true
        // or absent key gives kvxNo, which the continue branch below looks for.
        wait = readWaitKey(dp);
        gAutoHandleState.executing = wait ? kvxNo : kvxYes;
    } else if (selector == filterSelectorContinue && record &&
               gAutoHandleState.executing == kvxNo) {
        VXTRACE("VA-WaitForAutoLayer()",
                "((kvxNo == gAutoHandleState.executing) && filterSelectorContinue == selector)");
        wait = true;
        DoContinue();
    }
    VXTRACE("VA-WaitForAutoLayer() end wait ", int(wait));
    return wait;
}

void WriteAutomationParam(FilterRecord* record) {
    VXTRACE("VA-WriteAutomationParam()", "begin Debugging");
    const char* outcome = "did not write parameter";
    PIDescriptorParameters* dp = record ? record->descriptorParameters : nullptr;
    if (gAutoHandleState.hasAutoPlugin != kvxYes || !dp || !sSPBasic) {
        VXTRACE("VA-WriteAutomationParam() ", outcome);
        return;
    }
    VXTRACE("VA-WriteAutomationParam()",
            "((kvxYes == gAutoHandleState.hasAutoPlugin) && descParams)");
    // Both pointers stay null until their step succeeds, which tells the cleanup after the try
    // block what there is to free or release.
    const PSActionDescriptorProcs* procs = nullptr;
    PIActionDescriptor desc = nullptr;
    const int32_t version = gDescriptorSuiteVersion;
    try {
        const void* suite = nullptr;
        check(sSPBasic->AcquireSuite(kPSActionDescriptorSuite, version, &suite),
              "VA-WriteAutomationParam() sSPBasic->AcquireSuite ");
        procs = static_cast<const PSActionDescriptorProcs*>(suite);
        // The host's descriptor handle stays in place until its replacement
        // exists, so a failure on the way leaves the descriptor as it was.
        PIDescriptorHandle old = dp->descriptor;
        // Starting from the existing descriptor keeps its other keys; an empty one is made only
        // when the host passed none.
        if (old)
            check(procs->HandleToDescriptor(old, &desc),
                  "VA-WriteAutomationParam() descriptorProcs->HandleToDescriptor error - ");
        else
            check(procs->Make(&desc), "VA-WriteAutomationParam() descriptorProcs->Make error - ");
        // While waiting, the descriptor gets the keyAtWg flag and a newly generated identifier;
        // otherwise the wait key is removed.
        if (gAutoHandleState.executing == kvxNo) {
            check(procs->PutBoolean(desc, keyAtWg, 1),
                  "VA-WriteAutomationParam() descriptorProcs->PutBoolean error - ");
            VXTRACE("VA-WriteAutomationParam() - ", "waitingForAutomate set");
            uuid_t id;
            uuid_generate(id);
            // The text form of a UUID is 36 characters plus the NUL.
            char calledUUID[37];
            uuid_unparse_lower(id, calledUUID);
            check(procs->PutString(desc, keyUuID, calledUUID),
                  "VA-WriteAutomationParam() descriptorProcs->PutString(newDescriptor, calledUUID "
                  "error - ");
        } else {
            check(procs->Erase(desc, keyAtWt),
                  "VA-WriteAutomationParam() descriptorProcs->Erase error - ");
        }
        PIDescriptorHandle fresh = nullptr;
        // The last step that can stop the write; the old handle is disposed of and replaced only
        // after it succeeds.
        check(procs->AsHandle(desc, &fresh),
              "VA-WriteAutomationParam() descriptorProcs->AsHandle error - ");
        if (old && record->handleProcs && record->handleProcs->disposeProc)
            record->handleProcs->disposeProc(old);
        dp->descriptor = fresh;
        outcome = "parameter write successful";
    } catch (const Stop& s) {
        VXTRACE("VA-WriteAutomationParam caught ", StringForSPErr(s.code));
    } catch (...) {
        VXTRACE("VA-WriteAutomationParam caught ", "...");
    }
    VXTRACE("VA-WriteAutomationParam() ", outcome);
    // Free is reached through the suite's own table, so it has to come before the suite is
    // released. This runs after success and failure alike.
    if (desc && procs) procs->Free(desc);
    if (procs) sSPBasic->ReleaseSuite(kPSActionDescriptorSuite, version);
}

void GetStringProperty(const char* key, char* buffer, unsigned char* found) {
    VXTRACE("VA- GetStringProperty Begin property -  ", key);
    *found = 0;
    // Emptied before the lookup, so a missing value or one that is not a string leaves "" with
    // found at 0.
    buffer[0] = '\0';
    std::string value;
    if (vxPlatform().preferences->getString(key, &value) == VxPreferences::Found::String) {
        // Cut at a character boundary so the buffer always holds valid UTF-8.
        size_t n = value.size() < kPropertyBuffer - 1 ? value.size() : kPropertyBuffer - 1;
        // For a 300-byte value n starts at 255. If byte 255 is the second half of a two-byte
        // character, n drops to 254 and the whole character is left out. A value that fits has n
        // equal to its size and skips the loop.
        while (n > 0 && n < value.size() && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80)
            --n;
        std::memcpy(buffer, value.data(), n);
        buffer[n] = '\0';
        *found = 1;
    } else {
        VXTRACE("VA- GetStringProperty does not exist ", key);
    }
    VXTRACE("VA- GetStringProperty", " end ");
}

// A failed removal is only traced; the caller gets no sign of it.
void DeleteProperty(const char* key) {
    VXTRACE("VA- DeleteProperty Begin property -  ", key);
    if (!vxPlatform().preferences->remove(key))
        VXTRACE("VA- DeleteProperty could not write the preferences", key);
    VXTRACE("VA- DeleteProperty end ", "end");
}

// The result points to one static buffer that the next call overwrites, so use or copy it before
// calling again.
char* StringForSPErr(int code) {
    static char text[64];
    if (code == 0) {
        std::snprintf(text, sizeof text, "0");
        return text;
    }
    const uint32_t u = static_cast<uint32_t>(code);
    char c[4];
    for (int i = 0; i < 4; ++i) {
        // Takes the bytes from the highest down, so 0x61626364 reads "err 0x61626364 (abcd)".
        // Unprintable bytes become dots: -1 reads "err 0xffffffff (....)".
        const unsigned char b = static_cast<unsigned char>(u >> (24 - 8 * i));
        c[i] = (b >= 0x20 && b < 0x7F) ? char(b) : '.';
    }
    std::snprintf(text, sizeof text, "err 0x%lx (%c%c%c%c)", static_cast<unsigned long>(u), c[0],
                  c[1], c[2], c[3]);
    return text;
}
