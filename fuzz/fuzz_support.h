// What the fuzz targets share: a check that turns a broken contract into a
// crash the fuzzer keeps, and a private scratch folder for the files that the
// readers under test must open by path.
//
// The same target sources build two ways: with clang's libFuzzer, which
// calls LLVMFuzzerInitialize once and LLVMFuzzerTestOneInput per input, and
// with the normal build's replay driver (replay_main.cpp), which calls them
// the same way for every file of a folder.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

// A contract of the code under test failed on this input: says which, on
// stdout, and aborts, so that libFuzzer keeps the input as a crash and the
// replay test fails.
#define VX_FUZZ_CHECK(cond, what)                                   \
    do {                                                            \
        if (!(cond)) vxFuzzFail(__FILE__, __LINE__, #cond, (what)); \
    } while (0)

[[noreturn]] void vxFuzzFail(const char* file, int line, const char* cond, const QString& what);

// Called from LLVMFuzzerInitialize: drops Qt's debug and warning messages (a
// damaged file makes plug-ins chatter on every input; fatal messages still
// abort) and creates the scratch folder vxfuzz.PID, removed again at a normal
// exit; those that crashed runs left behind are removed here.
void vxFuzzSetUp();

// The path of name inside the scratch folder. The folder is on /dev/shm when
// that is writable, since the code under test fsyncs what it writes and the
// fuzzer writes thousands of files a second; else in the temporary folder.
QString vxFuzzScratchPath(const QString& name);

// Writes the input to name in the scratch folder and returns its path. When it
// cannot (a full disk) it says so and exits with 2: no finding, but no silent
// pass either.
QString vxFuzzWriteScratch(const QString& name, const uint8_t* data, size_t size);
