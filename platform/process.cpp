#include "platform/process.h"

#include <cstring>

#ifdef _WIN32
#include "platform/utf16.h"
#else
#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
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
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        const DWORD code = GetLastError();
        result.errorNumber = (int)code;
        result.errorText = systemErrorText(code);
        return result;
    }
    result.started = true;
    if (wait) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        result.exitCode = (int)code;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return result;
}

#else

ProcessStart runProcess(const std::vector<std::string>& args, bool wait)
{
    ProcessStart result;
    if (args.empty()) return result;
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The run blocks its interrupt signals for a watcher thread; the child must not inherit that.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // The run ignores the file-size and broken-pipe signals; the child takes their usual course.
    sigset_t ignoredHere;
    sigemptyset(&ignoredHere);
    sigaddset(&ignoredHere, SIGXFSZ);
    sigaddset(&ignoredHere, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &ignoredHere);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0].c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        result.errorNumber = rc;
        result.errorText = std::strerror(rc);
        return result;
    }
    result.started = true;
    if (!wait) return result;
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, 0);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) {
            result.exitCode = -1;
            return result;
        }
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.exitCode = 128 + WTERMSIG(status);
    else result.exitCode = -1;
    return result;
}

#endif

} // namespace platform
