#include "platform/directory_list.h"

#include <filesystem>
#include <system_error>

#include "platform/utf8_path.h"
#ifdef _WIN32
#include "platform/utf16.h"
#include "platform/windows_names.h"
#endif

namespace platform {

#ifdef _WIN32

// The system's own listing: the runtime's folder listing has room for 260 characters only, and
// past them wine's lists the current folder instead.
bool listRegularFiles(const std::string& utf8Folder, std::vector<std::string>& names)
{
    namespace fs = std::filesystem;
    names.clear();
    std::wstring folder = wideFromUtf8(utf8Folder);
    if (!isVerbatimPath(utf8Folder)) {
        // Neither '/' nor ".." is read as such in a verbatim path, so both go first.
        std::error_code ec;
        const fs::path full = fs::absolute(pathFromUtf8(utf8Folder), ec).lexically_normal();
        if (ec) return false;
        folder = full.native();
        if (folder.size() + 12 >= MAX_PATH)
            folder = folder.rfind(L"\\\\", 0) == 0 ? L"\\\\?\\UNC\\" + folder.substr(2) : L"\\\\?\\" + folder;
    }
    if (folder.empty() || (folder.back() != L'\\' && folder.back() != L'/')) folder += L'\\';
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                         nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return false;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(utf8FromWide(entry.cFileName));
    } while (FindNextFileW(find, &entry));
    const DWORD error = GetLastError();
    FindClose(find);
    // A failure between entries is reported, not taken as the end.
    if (error != ERROR_NO_MORE_FILES)
        throw fs::filesystem_error("directory iterator", pathFromUtf8(utf8Folder),
                                   std::error_code((int)error, std::system_category()));
    return true;
}

#else

bool listRegularFiles(const std::string& utf8Folder, std::vector<std::string>& names)
{
    namespace fs = std::filesystem;
    names.clear();
    std::error_code ec;
    const fs::path folder = pathFromUtf8(utf8Folder);
    if (!fs::is_directory(folder, ec)) return false;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    // The throwing increment: a failure between entries is reported, not taken as the end.
    for (const fs::directory_iterator end; it != end; ++it) {
        std::error_code statusError;
        if (it->is_regular_file(statusError)) names.push_back(utf8FromPath(it->path().filename()));
    }
    return true;
}

#endif

} // namespace platform
