#pragma once
// Watching the folder of a run from outside: its entries with their content, and holding a run
// at its progress file, a named pipe that is read only when the test lets the run go on.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/run_program.h"

namespace testsupport {

// Every entry of a folder with its content (links as their target's name).
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& dir)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> s;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (e.is_symlink()) s[name] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file()) s[name] = readFile(e.path());
        else s[name] = "<other>";
    }
    return s;
}

#ifndef _WIN32
inline bool waitFor(const std::function<bool()>& condition, int seconds = 60)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline bool hasEntryStartingWith(const std::filesystem::path& dir, const std::string& prefix)
{
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind(prefix, 0) == 0) return true;
    return false;
}

// Reads a progress pipe until the run ends: the run opens the pipe for each value it writes
// and would wait there for a reader. False when the pipe cannot be opened.
inline bool drainProgress(Child& run, const std::string& fifo)
{
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    char buf[256];
    while (!run.ended()) {
        while (::read(fd, buf, sizeof buf) > 0) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(fd);
    return true;
}

inline bool makeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

#ifdef __linux__
// True while the process waits in opening a named pipe for a reader (Linux tells where a
// process sleeps); false once it runs on, and where the system does not tell.
inline bool waitsForPipeReader(int pid)
{
    std::string where = readFile("/proc/" + std::to_string(pid) + "/wchan");
    return where == "wait_for_partner" || where == "fifo_open";
}
#endif
#endif

} // namespace testsupport
