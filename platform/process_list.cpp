#include "platform/process_list.h"

#include "platform/paths.h"

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>

#include "platform/utf16.h"
#else
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <vector>
#endif

namespace platform {

#ifdef _WIN32

std::optional<bool> isProcessRunning(const std::string& name)
{
    const std::wstring wide = wideFromUtf8(name);

    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof(entry);
    bool found = false;
    if (Process32FirstW(snapshot, &entry)) {
        do {
            if (lstrcmpiW(entry.szExeFile, wide.c_str()) == 0) {
                found = true;
                break;
            }
        } while (Process32NextW(snapshot, &entry));
    }
    CloseHandle(snapshot);
    return found;
}

#else

namespace {

std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A child that ended but was not yet waited for (we start the editor without waiting) stays
// listed, with its name, until its parent ends: it is not running.
bool hasEnded(const std::string& dir)
{
    std::ifstream stat(joinPath(dir, "stat"));
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The name in parentheses may hold spaces and parentheses itself; the state follows the last.
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    const char state = line[close + 2];
    return state == 'Z' || state == 'X';
}

bool processMatches(const std::string& dir, const std::string& name)
{
    if (hasEnded(dir)) return false;
    std::vector<char> target(4096);
    const ssize_t len = readlink(joinPath(dir, "exe").c_str(), target.data(), target.size() - 1);
    if (len > 0) {
        std::string exe(target.data(), (size_t)len);
        // A program file replaced while it runs shows as "path (deleted)".
        const std::string deleted = " (deleted)";
        if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
            exe.resize(exe.size() - deleted.size());
        if (equalsIgnoringAsciiCase(baseName(exe), name)) return true;
    }
    std::ifstream comm(joinPath(dir, "comm"));
    std::string command;
    return std::getline(comm, command) && equalsIgnoringAsciiCase(command, name);
}

} // namespace

std::optional<bool> isProcessRunning(const std::string& name)
{
    DIR* proc = opendir("/proc");
    if (!proc) return std::nullopt;
    bool found = false;
    while (const dirent* e = readdir(proc)) {
        const char* p = e->d_name;
        bool numeric = *p != '\0';
        for (; *p; ++p)
            if (*p < '0' || *p > '9') numeric = false;
        if (!numeric) continue;
        if (processMatches(joinPath("/proc", e->d_name), name)) {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

#endif

} // namespace platform
