/*
 * Reads a file's last-write time as one 64-bit integer: the two halves of the FILETIME joined on
 * Windows, and seconds times 10^9 plus nanoseconds elsewhere.
 */
#include "platform/file_time.h"

#ifdef _WIN32
#include "platform/utf16.h"
#else
#include <sys/stat.h>
#endif

namespace platform {

std::optional<std::int64_t> lastWriteTime(const std::string& utf8Path)
{
#ifdef _WIN32
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wideFromUtf8(utf8Path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    return (std::int64_t)(((std::uint64_t)data.ftLastWriteTime.dwHighDateTime << 32) |
                          data.ftLastWriteTime.dwLowDateTime);
#else
    struct stat st;
    // stat follows symbolic links, so a link reports its target's time.
    if (::stat(utf8Path.c_str(), &st) != 0) return std::nullopt;
    return (std::int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
#endif
}

} // namespace platform
