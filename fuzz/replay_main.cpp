// Replays files through a fuzz target without libFuzzer: every regular file
// under the folders given (recursively, in name order, hidden files skipped)
// is passed to LLVMFuzzerTestOneInput once, as the fuzzer would pass it. The
// normal build registers one such run per corpus and regression folder with
// CTest, so every input the fuzzer ever found and that was kept is tried by
// every build, the sanitizer build included.
//
//   vxfuzz_replay_NAME [--nonempty] FOLDER...
//
// A missing folder fails, and so does, with --nonempty, a folder holding no
// input (a seed corpus must not vanish unnoticed). A failing input aborts
// the run; the name printed last is the input that failed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

namespace {

bool hidden(const fs::path& p) {
    const std::string name = p.filename().string();
    return !name.empty() && name[0] == '.';
}

// The inputs under folder, sorted; false when the folder cannot be listed.
bool listInputs(const fs::path& folder, std::vector<fs::path>& out) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return false;
    fs::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (hidden(it->path())) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) out.push_back(it->path());
    }
    if (ec) return false;
    std::sort(out.begin(), out.end());
    return true;
}

// The file's bytes in a buffer of exactly their size, so that a read past the
// end is seen by AddressSanitizer as it is under the fuzzer.
bool readInput(const fs::path& p, std::unique_ptr<uint8_t[]>& data, size_t& size) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff n = in.tellg();
    if (n < 0) return false;
    in.seekg(0);
    size = size_t(n);
    data.reset(new uint8_t[std::max<size_t>(size, 1)]);
    return bool(in.read(reinterpret_cast<char*>(data.get()), n));
}

}  // namespace

int main(int argc, char** argv) {
    bool nonempty = false;
    std::vector<fs::path> folders;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--nonempty") == 0)
            nonempty = true;
        else
            folders.emplace_back(argv[i]);
    }
    if (folders.empty()) {
        std::fprintf(stderr, "usage: %s [--nonempty] FOLDER...\n", argv[0]);
        return 2;
    }
    LLVMFuzzerInitialize(&argc, &argv);
    size_t total = 0;
    for (const fs::path& folder : folders) {
        std::vector<fs::path> inputs;
        if (!listInputs(folder, inputs)) {
            std::fprintf(stderr, "replay: cannot list %s\n", folder.c_str());
            return 1;
        }
        if (nonempty && inputs.empty()) {
            std::fprintf(stderr, "replay: %s holds no input\n", folder.c_str());
            return 1;
        }
        for (const fs::path& p : inputs) {
            std::unique_ptr<uint8_t[]> data;
            size_t size = 0;
            if (!readInput(p, data, size)) {
                std::fprintf(stderr, "replay: cannot read %s\n", p.c_str());
                return 1;
            }
            std::printf("replay: %s (%zu bytes)\n", p.c_str(), size);
            std::fflush(stdout);
            LLVMFuzzerTestOneInput(data.get(), size);
        }
        std::printf("replay: %zu inputs from %s\n", inputs.size(), folder.c_str());
        total += inputs.size();
    }
    std::printf("replay: %zu inputs, all passed\n", total);
    return 0;
}
