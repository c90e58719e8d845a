#include "platform/process_list.h"

#include "platform/paths.h"

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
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
    const int n = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring wide((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide.data(), n);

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

bool processMatches(const std::string& dir, const std::string& name)
{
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
