/*
 * Child starts a program with standard input from the null device and its output and error
 * redirected to temporary files named from the process id and a counter. Its result is collected
 * either by blocking in wait or by polling ended; both run finish once. On Windows, finish reads
 * the exit code, process times and peak working set from the process handle; elsewhere it reads
 * them from wait4's status and rusage. The destructor kills and reaps a child still running, then
 * deletes both files.
 */
#pragma once
// Runs a program without a shell and measures it: exit status (128 + the signal when one ended
// it), processor time and peak resident memory of that one child, standard output and error.
#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

#ifdef _WIN32
#include "platform/process.h"
#include "platform/utf16.h"
#else
extern char** environ;
#endif

namespace testsupport {

// Each field keeps its default until finish fills it. maxRssMiB is in whole mebibytes, rounded
// down.
struct ChildRun {
    int status = -1;
    bool started = false; // false: the system could not start the program (status stays -1)
    bool signalled = false;
    double cpuSeconds = -1; // -1: the system did not tell
    long maxRssMiB = -1;
    std::string out;
    std::string err;
};

#ifdef _WIN32

class Child {
public:
    // Starts args[0] with the arguments; stdin is NUL.
    explicit Child(const std::vector<std::string>& args)
    {
        static int counter = 0;
        const auto base = std::filesystem::temp_directory_path() /
                          ("zaffrel_child_" + std::to_string(processId()) + "_" + std::to_string(++counter));
        outPath_ = utf8(base) + ".out";
        errPath_ = utf8(base) + ".err";
        // bInheritHandle TRUE, together with the TRUE inherit argument of CreateProcessW and
        // STARTF_USESTDHANDLES, passes the three handles to the child as its standard streams.
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        const HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
        const HANDLE out = CreateFileW(platform::wideFromUtf8(outPath_).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                       CREATE_ALWAYS, 0, nullptr);
        const HANDLE err = CreateFileW(platform::wideFromUtf8(errPath_).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                       CREATE_ALWAYS, 0, nullptr);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in;
        si.hStdOutput = out;
        si.hStdError = err;
        std::wstring line = platform::wideFromUtf8(platform::windowsCommandLine(args));
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(platform::wideFromUtf8(args[0]).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           nullptr, &si, &pi)) {
            CloseHandle(pi.hThread);
            result_.started = true;
            process_ = pi.hProcess;
            pid_ = (int)pi.dwProcessId;
        }
        // The parent's copies are closed whether or not the start succeeded; the child keeps its
        // own inherited copies. A failed CreateFileW returns INVALID_HANDLE_VALUE, which is
        // skipped here.
        for (HANDLE h : {in, out, err})
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    ~Child()
    {
        // A child still running is terminated with exit code 1 and reaped before its files are
        // removed.
        if (process_ && !done_) {
            TerminateProcess(process_, 1);
            wait();
        }
        if (process_) CloseHandle(process_);
        std::error_code ec;
        std::filesystem::remove(std::filesystem::u8path(outPath_), ec);
        std::filesystem::remove(std::filesystem::u8path(errPath_), ec);
    }
    int pid() const { return pid_; }
    // True once the child has ended (without waiting).
    bool ended()
    {
        if (done_ || !process_) return true;
        // A zero timeout only polls: finish runs once the process object is signalled.
        if (WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) finish();
        return done_;
    }
    const ChildRun& wait()
    {
        if (!done_ && process_) {
            WaitForSingleObject(process_, INFINITE);
            finish();
        }
        return result_;
    }
    std::string errSoFar() const { return readFile(std::filesystem::u8path(errPath_)); }

private:
    void finish()
    {
        done_ = true;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        result_.status = (int)code;
        // Wine tells the asking process's own times and no peak for a child: under wine these
        // figures stay unknown (-1).
        if (underWine()) return readOutput();
        FILETIME created, exited, kernel, user;
        auto seconds = [](const FILETIME& t) {
            // FILETIME counts 100-nanosecond units, so 10,000,000 units give one second.
            return (double)(((unsigned long long)t.dwHighDateTime << 32) | t.dwLowDateTime) * 1e-7;
        };
        if (GetProcessTimes(process_, &created, &exited, &kernel, &user)) result_.cpuSeconds = seconds(kernel) + seconds(user);
        PROCESS_MEMORY_COUNTERS memory{};
        if (K32GetProcessMemoryInfo(process_, &memory, sizeof memory))
            result_.maxRssMiB = (long)(memory.PeakWorkingSetSize >> 20);
        readOutput();
    }
    static bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }
    void readOutput()
    {
        result_.out = withLfLineEnds(readFile(std::filesystem::u8path(outPath_)));
        result_.err = withLfLineEnds(readFile(std::filesystem::u8path(errPath_)));
        noteWineOwnError(result_.err);
    }
    HANDLE process_ = nullptr;
    int pid_ = -1;
    bool done_ = false;
    std::string outPath_, errPath_;
    ChildRun result_;
};

#else

class Child {
public:
    // Starts args[0] with the arguments; stdin is /dev/null.
    explicit Child(const std::vector<std::string>& args)
    {
        static int counter = 0;
        const auto base = std::filesystem::temp_directory_path() /
                          ("zaffrel_child_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
        outPath_ = base.string() + ".out";
        errPath_ = base.string() + ".err";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Descriptors 0, 1 and 2 are replaced only in the child before exec, leaving the parent's
        // streams untouched.
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv;
        // posix_spawn takes char* const[], hence the cast. The pointers stay valid because args
        // outlives the call.
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // Forcing pid_ to -1 on failure makes started false, and lets ended, wait and the
        // destructor treat the child as absent.
        if (posix_spawn(&pid_, args[0].c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        result_.started = pid_ > 0;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Child()
    {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        std::error_code ec;
        std::filesystem::remove(outPath_, ec);
        std::filesystem::remove(errPath_, ec);
    }
    pid_t pid() const { return pid_; }
    // True once the child has ended (without waiting).
    bool ended()
    {
        if (done_ || pid_ <= 0) return true;
        int status = 0;
        struct rusage ru {};
        // WNOHANG returns 0 while the child runs. Only a return equal to the pid reaps it, and
        // only then is finish called.
        if (::wait4(pid_, &status, WNOHANG, &ru) == pid_) finish(status, ru);
        return done_;
    }
    const ChildRun& wait()
    {
        if (!done_ && pid_ > 0) {
            int status = 0;
            struct rusage ru {};
            while (::wait4(pid_, &status, 0, &ru) < 0 && errno == EINTR) {
            }
            finish(status, ru);
        }
        return result_;
    }
    std::string errSoFar() const { return readFile(errPath_); }

private:
    void finish(int status, const struct rusage& ru)
    {
        done_ = true;
        // A signal gives 128 plus its number, so SIGKILL (9) is recorded as 137.
        if (WIFEXITED(status)) result_.status = WEXITSTATUS(status);
        else if (WIFSIGNALED(status)) {
            result_.status = 128 + WTERMSIG(status);
            result_.signalled = true;
        }
        result_.cpuSeconds = (double)ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + (double)ru.ru_stime.tv_sec +
                             ru.ru_stime.tv_usec * 1e-6;
        // ru_maxrss is read as kibibytes, so 204800 gives 200.
        result_.maxRssMiB = ru.ru_maxrss / 1024;
        result_.out = readFile(outPath_);
        result_.err = readFile(errPath_);
        // Line endings are normalised here only when another program is under test, whereas the
        // Windows branch always normalises them.
        if (testingAnotherProgram()) {
            result_.out = withLfLineEnds(result_.out);
            result_.err = withLfLineEnds(result_.err);
        }
        noteWineOwnError(result_.err);
    }
    pid_t pid_ = -1;
    bool done_ = false;
    std::string outPath_, errPath_;
    ChildRun result_;
};

#endif

// The program under test as the start of a child's arguments: the ZAFFREL_PROGRAM command (see
// run_program.h) through a shell that makes way for it, so that the child is that command.
inline std::vector<std::string> zaffrelArgs()
{
    // exec makes the shell replace itself with the command, so the pid, status and usage are the
    // command's. "zaffrel" becomes $0, and the caller's further arguments become "$@".
    if (testingAnotherProgram()) return {"/bin/sh", "-c", std::string("exec ") + std::getenv("ZAFFREL_PROGRAM") + " \"$@\"", "zaffrel"};
    return {zaffrelBinary()};
}

inline ChildRun runChild(const std::vector<std::string>& args)
{
    // The result is copied into the return value before c is destroyed and its output files are
    // deleted.
    Child c(args);
    return c.wait();
}

} // namespace testsupport
