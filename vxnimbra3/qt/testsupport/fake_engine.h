// The test side of the stand-in engine (fake_engine.cpp): what it recorded,
// reached through the already loaded library.
#pragma once

#include <QLibrary>

#include "fake_call.h"
#include "vxengine.h"

// The function pointers are null until load() has returned true, so call it before using any of
// them.
struct FakeEngine {
    // QLibrary adds the platform's prefix and suffix to the bare name. Loading a library already
    // in the process gives the same copy, so these functions see the globals the adapter's calls
    // changed.
    QLibrary lib{QStringLiteral("vxfake")};
    void (*setResult)(int) = nullptr;
    int (*calls)() = nullptr;
    int (*lastHq)() = nullptr;
    const VXPSStructMsk2* (*last)() = nullptr;
    const FakeCall* (*lastCall)() = nullptr;
    void (*setFloodOut)(int, int, int, int) = nullptr;
    int (*showCalls)() = nullptr;
    int (*recoverCalls)() = nullptr;
    const char* (*callLog)() = nullptr;
    void (*setScaleResult)(int) = nullptr;
    void (*reset)() = nullptr;

    bool load() {
        if (!lib.load()) return false;
        // The pointer's own type drives the cast, so each declaration above must match the
        // exported signature.
        auto get = [this](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(lib.resolve(name));
            return fn != nullptr;
        };
        // Stops at the first missing symbol, leaving the pointers after it null.
        return get(setResult, "fakeSetResult") && get(calls, "fakeCalls") &&
               get(lastHq, "fakeLastHq") && get(last, "fakeLastRecord") &&
               get(lastCall, "fakeLastCall") && get(setFloodOut, "fakeSetFloodOut") &&
               get(showCalls, "fakeShowCalls") && get(recoverCalls, "fakeRecoverCalls") &&
               get(callLog, "fakeCallLog") && get(setScaleResult, "fakeSetScaleResult") &&
               get(reset, "fakeReset");
    }
};
