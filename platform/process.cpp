#include "platform/process.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#ifdef _WIN32
#include "platform/utf16.h"
#else
#include <cerrno>
#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
extern char** environ;
#endif

namespace platform {

const char* defaultConverterPath()
{
#ifdef _WIN32
    return "C:\\Program Files\\Adobe\\Adobe DNG Converter\\Adobe DNG Converter.exe";
#else
    return "";
#endif
}

std::string quoteWindowsArgument(const std::string& arg)
{
    std::string out = "\"";
    size_t backslashes = 0;
    for (char ch : arg) {
        if (ch == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them: then each is doubled and the
        // quote escaped.
        if (ch == '"') out.append(2 * backslashes + 1, '\\');
        else out.append(backslashes, '\\');
        backslashes = 0;
        out += ch;
    }
    // Doubled before the closing quote, so they do not escape it.
    out.append(2 * backslashes, '\\');
    out += '"';
    return out;
}

std::string windowsCommandLine(const std::vector<std::string>& args)
{
    std::string line;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) line += ' ';
        // The program name is read up to the next quote, without escapes; a Windows path
        // cannot hold a quote.
        line += i == 0 ? "\"" + args[0] + "\"" : quoteWindowsArgument(args[i]);
    }
    return line;
}

#ifdef _WIN32

namespace {

std::string systemErrorText(DWORD code)
{
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, (LPWSTR)&text, 0, nullptr);
    std::string s = n && text ? utf8FromWide(std::wstring_view(text, n)) : std::string("unknown error");
    if (text) LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.' || s.back() == ' ')) s.pop_back();
    return s;
}

// A child being waited for: its process, and the job that holds it with whatever it starts
// (null when the system gave none, for example to a run inside a job that forbids nesting).
struct WaitedChild {
    HANDLE process;
    HANDLE job;
};

struct WaitedChildren {
    std::mutex lock;
    std::vector<WaitedChild> list;
};

// Never destroyed: an interruption may come while static objects are being torn down.
WaitedChildren& waitedChildren()
{
    static WaitedChildren* c = new WaitedChildren;
    return *c;
}

} // namespace

ProcessStart runProcess(const std::vector<std::string>& args, bool wait)
{
    ProcessStart result;
    if (args.empty()) return result;
    const std::wstring program = wideFromUtf8(args[0]);
    std::wstring line = wideFromUtf8(windowsCommandLine(args));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    WaitedChildren& children = waitedChildren();
    std::unique_lock<std::mutex> listed(children.lock, std::defer_lock);
    // Listed as it starts, so that an interruption either finds it or comes before it exists.
    if (wait) listed.lock();
    // Suspended until it is in its job, so that nothing it starts escapes the job.
    const DWORD flags = wait ? CREATE_SUSPENDED : 0;
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si, &pi)) {
        const DWORD code = GetLastError();
        result.errorNumber = (int)code;
        result.errorText = systemErrorText(code);
        return result;
    }
    result.started = true;
    if (!wait) {
        CloseHandle(pi.hThread);
        result.processId = (long long)pi.dwProcessId;
        result.process = std::shared_ptr<void>(pi.hProcess, [](void* h) { CloseHandle((HANDLE)h); });
        return result;
    }
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job && !AssignProcessToJobObject(job, pi.hProcess)) {
        CloseHandle(job);
        job = nullptr;
    }
    children.list.push_back({pi.hProcess, job});
    listed.unlock();
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);

    WaitForSingleObject(pi.hProcess, INFINITE);
    listed.lock();
    for (auto it = children.list.begin(); it != children.list.end(); ++it)
        if (it->process == pi.hProcess) {
            children.list.erase(it);
            break;
        }
    listed.unlock();
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    result.exitCode = (int)code;
    if (job) CloseHandle(job);
    CloseHandle(pi.hProcess);
    return result;
}

std::optional<bool> childRunning(const ProcessStart& child)
{
    if (!child.process) return std::nullopt;
    const DWORD r = WaitForSingleObject((HANDLE)child.process.get(), 0);
    if (r == WAIT_TIMEOUT) return true;
    if (r == WAIT_OBJECT_0) return false;
    return std::nullopt;
}

void endWaitedChildrenForExit()
{
    WaitedChildren& children = waitedChildren();
    children.lock.lock(); // left locked on purpose: the process ends next
    // A console program is asked to end only through its console, whose event the child, on
    // the run's console, has had too: what is left of it is ended outright.
    for (const WaitedChild& c : children.list) {
        if (!c.job || !TerminateJobObject(c.job, 1)) TerminateProcess(c.process, 1);
    }
    // Bounded: the system gives a closing console's handler only a few seconds.
    for (const WaitedChild& c : children.list) WaitForSingleObject(c.process, 3000);
}

#else

namespace {

struct WaitedChildren {
    std::mutex lock;
    std::vector<pid_t> pids;
};

// Never destroyed: an interruption may come while static objects are being torn down.
WaitedChildren& waitedChildren()
{
    static WaitedChildren* c = new WaitedChildren;
    return *c;
}

// Whether the child has ended, leaving it unreaped, so that its process ID, which also names its
// process group, cannot pass to another process meanwhile. A child that cannot be waited for
// counts as ended.
bool childEnded(pid_t pid, bool block)
{
    for (;;) {
        siginfo_t info{};
        const int options = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
        if (waitid(P_PID, (id_t)pid, &info, options) == 0) return info.si_pid == pid;
        if (errno != EINTR) return true;
    }
}

} // namespace

ProcessStart runProcess(const std::vector<std::string>& args, bool wait)
{
    ProcessStart result;
    if (args.empty()) return result;
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The run blocks its interrupt signals for a watcher thread; the child must not inherit that.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // Nor what the run ignores: the file-size and broken-pipe signals, and the Ctrl-C that a
    // shell has a background job ignore.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // A group of its own, which ends with all it started when the run is interrupted. The
    // terminal's Ctrl-C reaches the run alone, which then ends the group.
    if (wait) {
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);
    WaitedChildren& children = waitedChildren();
    std::unique_lock<std::mutex> listed(children.lock, std::defer_lock);
    // Listed as it starts, so that an interruption either finds it or comes before it exists.
    if (wait) listed.lock();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0].c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        result.errorNumber = rc;
        result.errorText = std::strerror(rc);
        return result;
    }
    result.started = true;
    if (!wait) {
        result.processId = (long long)pid;
        return result;
    }
    children.pids.push_back(pid);
    listed.unlock();

    childEnded(pid, true);
    // Reaped only while listed as no longer running; during an interruption this waits for the
    // process to end instead.
    listed.lock();
    children.pids.erase(std::find(children.pids.begin(), children.pids.end(), pid));
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, 0);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) {
            result.exitCode = -1;
            return result;
        }
    }
    listed.unlock();
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.exitCode = 128 + WTERMSIG(status);
    else result.exitCode = -1;
    return result;
}

std::optional<bool> childRunning(const ProcessStart& child)
{
    if (child.processId <= 0) return std::nullopt;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid((pid_t)child.processId, &status, WNOHANG);
        if (r == 0) return true;
        if (r == (pid_t)child.processId) return false;
        // Reaped already by an earlier call: no child of ours by that ID any more.
        if (r < 0 && errno == ECHILD) return false;
        if (r < 0 && errno != EINTR) return std::nullopt;
    }
}

void endWaitedChildrenForExit()
{
    WaitedChildren& children = waitedChildren();
    children.lock.lock(); // left locked on purpose: the process ends next
    for (const pid_t pid : children.pids) ::kill(-pid, SIGTERM);
    // A moment to end in order; then the group goes, whatever it does with the request.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (const pid_t pid : children.pids)
        while (!childEnded(pid, false) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (const pid_t pid : children.pids) ::kill(-pid, SIGKILL);
    for (const pid_t pid : children.pids) childEnded(pid, true);
}

#endif

} // namespace platform
