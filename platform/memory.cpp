#include "platform/memory.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

namespace {

// Limits at or above this stand for none (cgroup v1 writes 2^63 rounded down to a page).
constexpr std::uint64_t kNoLimit = std::uint64_t(1) << 62;

// The number a limit file holds; 0 for "max", a missing file or anything else.
std::uint64_t limitIn(const std::string& path)
{
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    std::uint64_t v = 0;
    for (char c : text) {
        if (v > kNoLimit / 10) return 0;
        v = v * 10 + (std::uint64_t)(c - '0');
    }
    return v >= kNoLimit ? 0 : v;
}

// The least limit of a group and the groups above it; 0 when none is set.
std::uint64_t leastLimitUp(const std::string& root, std::string group, const std::string& file)
{
    std::uint64_t least = 0;
    for (;;) {
        while (group.size() > 1 && group.back() == '/') group.pop_back();
        const std::uint64_t v = limitIn(root + (group == "/" ? "" : group) + "/" + file);
        if (v && (!least || v < least)) least = v;
        if (group.empty() || group == "/") return least;
        const size_t slash = group.rfind('/');
        group = slash == std::string::npos || slash == 0 ? "/" : group.substr(0, slash);
    }
}

std::uint64_t leastOf(std::uint64_t a, std::uint64_t b) { return !a ? b : !b ? a
                                                                             : std::min(a, b); }

#ifndef _WIN32
// What a resource limit leaves beside what the process has already (0: no limit).
std::uint64_t leftUnder(int resource, std::uint64_t used)
{
    struct rlimit r {};
    if (::getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return 0;
    const std::uint64_t limit = (std::uint64_t)r.rlim_cur;
    // A limit already reached leaves nothing, which is still a limit.
    return limit > used ? limit - used : 1;
}
#endif

} // namespace

std::uint64_t physicalMemoryBytes()
{
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return status.ullTotalPhys;
#else
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return 0;
    return (std::uint64_t)pages * (std::uint64_t)size;
#endif
}

std::uint64_t controlGroupMemoryLimit(const std::string& procSelfCgroup, const std::string& mountRoot)
{
    std::istringstream lines(procSelfCgroup);
    std::string line;
    std::uint64_t least = 0;
    // Lines of hierarchy:controllers:path; the unified hierarchy has number 0 and no controllers.
    while (std::getline(lines, line)) {
        const size_t a = line.find(':');
        const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = "," + line.substr(a + 1, b - a - 1) + ",";
        const std::string group = line.substr(b + 1);
        if (group.empty() || group[0] != '/') continue;
        if (line.compare(0, a, "0") == 0 && controllers == ",,")
            least = leastOf(least, leastLimitUp(mountRoot, group, "memory.max"));
        else if (controllers.find(",memory,") != std::string::npos)
            least = leastOf(least, leastLimitUp(mountRoot + "/memory", group, "memory.limit_in_bytes"));
    }
    return least;
}

std::uint64_t usableMemoryBytes()
{
    std::uint64_t usable = physicalMemoryBytes();
#ifndef _WIN32
    std::ifstream cgroup("/proc/self/cgroup");
    std::stringstream text;
    text << cgroup.rdbuf();
    usable = leastOf(usable, controlGroupMemoryLimit(text.str(), "/sys/fs/cgroup"));
    // Pages of the whole mapping and of its data (statm's first and sixth fields).
    std::uint64_t mapped = 0, resident = 0, shared = 0, code = 0, library = 0, data = 0;
    std::ifstream statm("/proc/self/statm");
    statm >> mapped >> resident >> shared >> code >> library >> data;
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::uint64_t pageBytes = page > 0 ? (std::uint64_t)page : 4096;
    usable = leastOf(usable, leftUnder(RLIMIT_AS, mapped * pageBytes));
    usable = leastOf(usable, leftUnder(RLIMIT_DATA, data * pageBytes));
#endif
    return usable;
}

void keepFreedHeapMemory()
{
#if defined(__GLIBC__)
    // Setting these also ends the allocator's own adjustment of the mapping threshold.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

} // namespace platform
