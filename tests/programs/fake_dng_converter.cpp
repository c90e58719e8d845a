// Stands in for the DNG converter in the tests, on every platform. Records its argument vector
// (UTF-8, each followed by a NUL) in $FAKE_CONVERTER_LOG, then writes one DNG per file argument
// into the -d folder, named like the converter does: the -o name for the first, with _k before
// .DNG for the k-th. Each "raw" input is a copy of a DNG under another name, so the copy is the
// converted file. It never overwrites a file.
//
// $FAKE_CONVERTER_MODE: "fail" exits 3 without writing, "nothing" exits 0 without writing,
// "await" waits (up to 20 s) for the file named by the first argument to appear and then
// writes "seen" into the file named by the second; a third names a file it makes first, to
// tell that it runs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "platform/utf8_path.h"

namespace fs = std::filesystem;
using platform::pathFromUtf8;

int main(int argc, char** argv)
{
    const std::vector<std::string> args = platform::utf8Arguments(argc, argv);
    if (const char* log = std::getenv("FAKE_CONVERTER_LOG"); log && *log) {
        std::ofstream out(pathFromUtf8(log), std::ios::binary);
        for (const std::string& a : args) out << a << '\0';
    }
    const std::string mode = std::getenv("FAKE_CONVERTER_MODE") ? std::getenv("FAKE_CONVERTER_MODE") : "";
    if (mode == "fail") return 3;
    if (mode == "nothing") return 0;
    if (mode == "await") {
        if (args.size() < 3) return 2;
        if (args.size() > 3) std::ofstream(pathFromUtf8(args[3]), std::ios::binary) << "running\n";
        for (int i = 0; i < 400 && !fs::exists(pathFromUtf8(args[1])); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (fs::exists(pathFromUtf8(args[1]))) std::ofstream(pathFromUtf8(args[2]), std::ios::binary) << "seen\n";
        return 0;
    }

    std::string dir, name;
    int k = 0;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if ((a == "-d" || a == "-o") && i + 1 < args.size()) {
            (a == "-d" ? dir : name) = args[++i];
            continue;
        }
        if (a == "-l" || a == "-u" || a == "-mp" || a == "-p0") continue;
        if (dir.empty() || name.empty()) {
            std::fprintf(stderr, "fake converter: file before -d/-o\n");
            return 2;
        }
        std::string file = name;
        if (k > 0) {
            if (file.size() >= 4 && file.compare(file.size() - 4, 4, ".DNG") == 0) file.resize(file.size() - 4);
            file += "_" + std::to_string(k) + ".DNG";
        }
        const fs::path out = pathFromUtf8(dir) / pathFromUtf8(file);
        if (fs::exists(out)) {
            std::fprintf(stderr, "fake converter: refusing to overwrite %s\n", platform::utf8FromPath(out).c_str());
            return 5;
        }
        std::error_code ec;
        if (!fs::copy_file(pathFromUtf8(a), out, ec)) return 4;
        ++k;
    }
    return 0;
}
