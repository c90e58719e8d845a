// Stands in for the DNG converter in the tests, on every platform. Records its argument vector
// (UTF-8, each followed by a NUL) in $FAKE_CONVERTER_LOG, then writes one DNG per file argument
// into the -d folder, named like the converter does: the -o name for the first, with _k before
// .DNG for the k-th. Each "raw" input is a copy of a DNG under another name, so the copy is the
// converted file. It never overwrites a file.
//
// $FAKE_CONVERTER_MODE: "fail" exits 3 without writing, "nothing" exits 0 without writing,
// "await" waits (up to 20 s) for the file named by the first argument to appear and then
// writes "seen" into the file named by the second; a third names a file it makes first, to
// tell that it runs. "hold" writes the first DNG, then its process ID into $FAKE_CONVERTER_READY,
// and writes the others only once the file $FAKE_CONVERTER_GO exists (waiting up to 60 s), as a
// converter still at work when the run that started it is interrupted.
//
// $FAKE_CONVERTER_IGNORED names a file that receives the numbers of the signals it started with
// ignored, each followed by a blank (off Windows).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_line.h"
#include "platform/utf8_path.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using platform::pathFromUtf8;

namespace {

std::string environment(const char* name) { return std::getenv(name) ? std::getenv(name) : ""; }

void writeIgnoredSignals(const std::string& path)
{
    std::ofstream out(pathFromUtf8(path), std::ios::binary);
#ifndef _WIN32
    for (const int number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ, SIGTSTP, SIGTTOU, SIGUSR1}) {
        struct sigaction now {};
        if (sigaction(number, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) out << number << ' ';
    }
#endif
}

void holdUntilTold()
{
    const std::string ready = environment("FAKE_CONVERTER_READY"), go = environment("FAKE_CONVERTER_GO");
#ifdef _WIN32
    const long pid = 0;
#else
    const long pid = (long)::getpid();
#endif
    // Under another name first, so that the reader never sees a part of it.
    std::ofstream(pathFromUtf8(ready + ".part"), std::ios::binary) << pid << "\n";
    fs::rename(pathFromUtf8(ready + ".part"), pathFromUtf8(ready));
    for (int i = 0; i < 6000 && !fs::exists(pathFromUtf8(go)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args = platform::utf8Arguments(argc, argv);
    if (const char* log = std::getenv("FAKE_CONVERTER_LOG"); log && *log) {
        std::ofstream out(pathFromUtf8(log), std::ios::binary);
        for (const std::string& a : args) out << a << '\0';
    }
    if (const std::string ignored = environment("FAKE_CONVERTER_IGNORED"); !ignored.empty()) writeIgnoredSignals(ignored);
    const std::string mode = environment("FAKE_CONVERTER_MODE");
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
        if (k == 0 && mode == "hold") holdUntilTold();
        ++k;
    }
    return 0;
}
