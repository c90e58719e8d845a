#include "platform/file_replace.h"

#include "platform/file_open.h"
#include "platform/utf8_path.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <io.h>

#include "platform/utf16.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

#ifdef _WIN32
static std::wstring widen(const char* s) { return wideFromUtf8(s); }
#endif

std::FILE* createUniqueFile(const std::string& prefix, std::string& outPath)
{
    static std::atomic<unsigned> counter{0};
    const auto seed = (unsigned long long)std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 64; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%llx-%u.tmp", seed & 0xFFFFFFFFull, counter.fetch_add(1));
        std::string name = prefix + suffix;
        FILE* f = createNewFile(name.c_str());
        if (f) {
            outPath = name;
            return f;
        }
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

bool replaceFile(const char* from, const char* to)
{
#ifdef _WIN32
    return MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(from, to) == 0;
#endif
}

bool removeFile(const char* path)
{
#ifdef _WIN32
    return _wremove(widen(path).c_str()) == 0;
#else
    return ::unlink(path) == 0;
#endif
}

bool isWritableOrAbsent(const char* path)
{
#ifdef _WIN32
    const DWORD attr = GetFileAttributesW(widen(path).c_str());
    if (attr == INVALID_FILE_ATTRIBUTES) return true;
    return !(attr & FILE_ATTRIBUTE_DIRECTORY) && !(attr & FILE_ATTRIBUTE_READONLY);
#else
    struct stat st;
    if (::stat(path, &st) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) return false;
    return ::access(path, W_OK) == 0;
#endif
}

std::string absentFolderOf(const char* path, bool* isFile)
{
    const std::filesystem::path folder = pathFromUtf8(path).parent_path();
    if (folder.empty()) return {};
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(folder, ec);
    // Only a clear answer counts: a folder that cannot be looked at is left to the system's error.
    const bool missing = st.type() == std::filesystem::file_type::not_found;
    const bool file = !missing && !ec && st.type() != std::filesystem::file_type::directory;
    if (isFile) *isFile = file;
    return missing || file ? utf8FromPath(folder) : std::string();
}

void localTime(std::time_t t, std::tm& out, std::int32_t& offsetSeconds)
{
#ifdef _WIN32
    localtime_s(&out, &t);
    std::tm utc{};
    gmtime_s(&utc, &t);
    utc.tm_isdst = out.tm_isdst;
    offsetSeconds = (std::int32_t)std::difftime(std::mktime(&out), std::mktime(&utc));
#else
    localtime_r(&t, &out);
    offsetSeconds = (std::int32_t)out.tm_gmtoff;
#endif
}

} // namespace platform
