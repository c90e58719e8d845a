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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// Every entry of a folder with the SHA-256 of its content as sha256sum gives it (links as their
// target's name, other entries as "<other>"), for a record of the folder before and after a run.
// Where sha256sum cannot be run (a Windows test program) the content stands in for its digest.
inline std::map<std::string, std::string> digests(const std::filesystem::path& dir)
{
    std::map<std::string, std::string> s = snapshot(dir);
    if (!haveTool("sha256sum")) return s;
    std::string files;
    for (const auto& [name, content] : s)
        if (content != "<other>" && content.rfind("-> ", 0) != 0) files += " " + quote(name);
    if (files.empty()) return s;
    const CommandResult r = runCommand("cd " + quote(utf8(dir)) + " && sha256sum --" + files);
    std::istringstream lines(r.out);
    std::string digest, name;
    // "<64 hex digits>  <name>"; names with a backslash or a line break are not used here.
    while (lines >> digest && std::getline(lines >> std::ws, name)) s[name] = "sha256 " + digest;
    for (const auto& [n, content] : s)
        if (content != "<other>" && content.rfind("-> ", 0) != 0 && content.rfind("sha256 ", 0) != 0)
            ADD_FAILURE() << "sha256sum gave no digest of " << n << ": " << r.err;
    return s;
}

#ifndef _WIN32
// Every entry of a folder with the sha256 of its content as sha256sum gives it (links as their
// target's name): what a safety test records before and after a run, short enough to print.
inline std::map<std::string, std::string> folderDigests(const std::filesystem::path& dir)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> s;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (e.is_symlink()) s[name] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file()) files.push_back(name);
        else s[name] = "<other>";
    }
    if (files.empty()) return s;
    std::string command = "cd " + quote(dir.string()) + " && sha256sum -b --";
    for (const std::string& f : files) command += " " + quote(f);
    const CommandResult r = runCommand(command);
    std::istringstream lines(r.out);
    for (const std::string& f : files) {
        std::string line;
        std::getline(lines, line);
        s[f] = r.status == 0 ? line.substr(0, 64) : "sha256sum failed: " + r.err;
    }
    return s;
}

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

inline bool makeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

// A run held at its progress file: a named pipe that the run cannot get its first value into
// until release(). Our own build opens the pipe without waiting for a reader, so the pipe is held
// open for reading here and filled to the brim before the run starts, and the run's first write
// waits. The Windows program under wine opens it waiting for a reader, so there nobody opens it
// until release(): wine cannot end a process one of whose threads waits to write into a full
// pipe, and an interrupted run would never end.
class ProgressHold {
public:
    explicit ProgressHold(const std::string& fifo) : fifo_(fifo)
    {
        made_ = makeFifo(fifo);
        if (!made_ || programIsWindows()) return;
        fd_ = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        made_ = fd_ >= 0;
        arm();
    }
    ~ProgressHold()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    ProgressHold(const ProgressHold&) = delete;
    ProgressHold& operator=(const ProgressHold&) = delete;

    bool ready() const { return made_; }
    // Fills the pipe again, for the next run to be held (after a release).
    void arm()
    {
        if (fd_ < 0) return;
        const std::string block(4096, 'x');
        while (::write(fd_, block.data(), block.size()) > 0) {
        }
        while (::write(fd_, "x", 1) > 0) {
        }
    }
    // Lets the run go on: reads the pipe until the run ends. False when the pipe was not made.
    bool release(Child& run)
    {
        if (!made_) return false;
        const bool opened = fd_ < 0;
        const int fd = opened ? ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : fd_;
        if (fd < 0) return false;
        char buf[4096];
        while (!run.ended()) {
            while (::read(fd, buf, sizeof buf) > 0) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (opened) ::close(fd);
        return true;
    }

private:
    std::string fifo_;
    bool made_ = false;
    int fd_ = -1;
};

#ifdef __linux__
// True while the process waits to write into a full pipe (Linux tells where a process sleeps);
// false once it runs on, and where the system does not tell.
inline bool waitsToWriteIntoPipe(int pid)
{
    const std::string where = readFile("/proc/" + std::to_string(pid) + "/wchan");
    return where.find("pipe_write") != std::string::npos || where == "pipe_wait";
}
#endif
#endif

} // namespace testsupport
