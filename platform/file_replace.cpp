#include "platform/file_replace.h"

#include "platform/file_open.h"
#include "platform/paths.h"
#include "platform/utf8_path.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>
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

namespace {

// The length of a UTF-8 name as the file system counts it.
std::size_t nameLength(std::string_view name)
{
#ifdef _WIN32
    std::size_t units = 0;
    for (const unsigned char c : name) {
        if ((c & 0xC0) != 0x80) ++units; // the first byte of a character
        if (c >= 0xF0) ++units;          // beyond the first 65536 characters: two units
    }
    return units;
#else
    return name.size();
#endif
}

} // namespace

std::size_t fileNameLimit(const std::string& folder)
{
#ifdef _WIN32
    (void)folder;
    return 255;
#else
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? (std::size_t)limit : 255;
#endif
}

std::string fitFileName(const std::string& prefix, const std::string& suffix, std::size_t keepTail)
{
    const std::size_t folderLength = folderPartLength(prefix);
    const std::string_view name = std::string_view(prefix).substr(folderLength);
    keepTail = std::min(keepTail, name.size());
    const std::size_t limit = fileNameLimit(prefix.substr(0, folderLength));
    const std::size_t fixed = nameLength(name.substr(name.size() - keepTail)) + nameLength(suffix);
    if (nameLength(name) + nameLength(suffix) <= limit || fixed >= limit) return prefix + suffix;
    std::string_view head = name.substr(0, name.size() - keepTail);
    while (!head.empty() && nameLength(head) + fixed > limit) {
        std::size_t cut = head.size() - 1;
        while (cut > 0 && ((unsigned char)head[cut] & 0xC0) == 0x80) --cut;
        head = head.substr(0, cut);
    }
    return prefix.substr(0, folderLength) + std::string(head) + std::string(name.substr(name.size() - keepTail)) + suffix;
}

namespace {

// Tries make(name) on names prefix + a unique suffix ending ".tmp" until one is not taken
// (make fails with EEXIST); false with errno set when none could be made.
bool makeUniquelyNamed(const std::string& prefix, std::size_t keepTail, std::string& outPath,
                       const std::function<bool(const std::string&)>& make)
{
    static std::atomic<unsigned> counter{0};
    const auto seed = (unsigned long long)std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 64; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%llx-%u.tmp", seed & 0xFFFFFFFFull, counter.fetch_add(1));
        // Names the system takes, however long the output's name: the suffix adds to it.
        std::string name = fitFileName(prefix, suffix, keepTail);
        if (make(name)) {
            outPath = std::move(name);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// A second name for the file, which the file system refuses with EEXIST where one is taken.
bool linkFile(const std::string& path, const std::string& link)
{
#ifdef _WIN32
    if (CreateHardLinkW(widen(link.c_str()).c_str(), widen(path.c_str()).c_str(), nullptr)) return true;
    errno = GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EPERM;
    return false;
#else
    return ::link(path.c_str(), link.c_str()) == 0;
#endif
}

} // namespace

std::FILE* createUniqueFile(const std::string& prefix, std::string& outPath, std::size_t keepTail)
{
    std::FILE* f = nullptr;
    makeUniquelyNamed(prefix, keepTail, outPath, [&](const std::string& name) {
        f = createNewFile(name.c_str());
        return f != nullptr;
    });
    return f;
}

bool keepAside(const std::string& path, KeptAside& kept)
{
    kept = KeptAside{};
    if (makeUniquelyNamed(path, 0, kept.path, [&](const std::string& name) { return linkFile(path, name); })) {
        kept.linked = true;
        return true;
    }
    // No second name on this file system (FAT, some network shares) or for this file: the file
    // itself moves, over a placeholder made under a name no other file has.
    std::string placeholder;
    std::FILE* f = createUniqueFile(path, placeholder);
    if (!f) return false;
    std::fclose(f);
    if (replaceFile(path.c_str(), placeholder.c_str())) {
        kept.path = placeholder;
        return true;
    }
    const int error = errno;
    removeFile(placeholder.c_str());
    errno = error;
    return false;
}

bool undoKeepAside(const KeptAside& kept, const std::string& path)
{
    if (kept.linked) return removeFile(kept.path.c_str());
    return replaceFile(kept.path.c_str(), path.c_str());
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
