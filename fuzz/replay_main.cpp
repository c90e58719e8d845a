// Runs a fuzz target over files once, without the fuzzer: for the test run, under the
// sanitizers. Arguments are files or folders (every regular file below them, in name order).
// A finding aborts the process, as it does under the fuzzer, after the target has said what it
// was, and an input that runs past two minutes ends it; a clean end prints how many inputs ran.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path a = argv[i];
        if (fs::is_directory(a)) {
            for (const auto& e : fs::recursive_directory_iterator(a))
                if (e.is_regular_file()) inputs.push_back(e.path());
        } else if (fs::is_regular_file(a)) {
            inputs.push_back(a);
        } else {
            std::fprintf(stderr, "replay: %s is neither a file nor a folder\n", argv[i]);
            return 1;
        }
    }
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::fprintf(stderr, "replay: no inputs\n");
        return 1;
    }
    // The target's own set-up; the fuzzer's options it would add are not read here.
    int targetArgc = 1;
    char* targetArgv[] = {argv[0], nullptr};
    char** targetArgvp = targetArgv;
    LLVMFuzzerInitialize(&targetArgc, &targetArgvp);

    const auto t0 = std::chrono::steady_clock::now();
    for (const fs::path& p : inputs) {
        std::ifstream in(p, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "replay: %s\n", p.string().c_str());
        // A hang is a finding too: the alarm's default action ends the process.
        alarm(120);
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        alarm(0);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("replay: %zu inputs run in %.1f s, no finding\n", inputs.size(), s);
    return 0;
}
