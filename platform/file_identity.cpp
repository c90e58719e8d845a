#include "platform/file_identity.h"

#ifdef _WIN32
#include "platform/utf16.h"
#else
#include <sys/stat.h>
#endif

namespace platform {

#ifdef _WIN32

namespace {
bool identify(const std::string& path, BY_HANDLE_FILE_INFORMATION& info)
{
    // Zero access rights are enough to read the identity; folders need backup semantics.
    const HANDLE h = CreateFileW(wideFromUtf8(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return ok != 0;
}
} // namespace

bool sameFile(const std::string& a, const std::string& b)
{
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    if (!identify(a, x) || !identify(b, y)) return false;
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

bool identifyFile(const std::string& path, FileIdentity& identity)
{
    BY_HANDLE_FILE_INFORMATION x{};
    if (!identify(path, x)) return false;
    identity.volume = x.dwVolumeSerialNumber;
    identity.index = ((unsigned long long)x.nFileIndexHigh << 32) | x.nFileIndexLow;
    return true;
}

// A named pipe or a device has no attributes for some systems (wine): opening it tells.
bool existsButNotRegular(const std::string& path)
{
    const std::wstring wide = wideFromUtf8(path);
    const DWORD attr = GetFileAttributesW(wide.c_str());
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY)) return true;
    const HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_PIPE_BUSY;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool regular = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                         !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(h);
    return !regular;
}

bool isStorageDevice(const std::string& path)
{
    // A volume (\\.\C:, \\?\Volume{...}) or a drive (\\.\PhysicalDrive0) is named only in the
    // device namespace. A file anywhere else opens as a disk too and answers the storage stack for
    // the drive it lies on, so only such names are asked.
    std::wstring wide = wideFromUtf8(path);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    const bool deviceNamespace = wide.size() > 4 && wide[0] == L'\\' && wide[1] == L'\\' &&
                                 (wide[2] == L'.' || wide[2] == L'?') && wide[3] == L'\\';
    if (!deviceNamespace) return false;
    // A name below the device (\\?\C:\photo.dng, \\?\UNC\..., \\?\Volume{...}\photo.dng) is a
    // file or a folder on it.
    const std::wstring rest = wide.substr(4);
    const size_t below = rest.find(L'\\');
    if (below != std::wstring::npos && below + 1 < rest.size()) return false;
    const HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // What takes a stream of text there is a character device (NUL, COM1) or a pipe; anything
    // else (a disk's type, or none, as wine gives a volume) stores what is written.
    const DWORD type = GetFileType(h);
    const bool device = type != FILE_TYPE_CHAR && type != FILE_TYPE_PIPE;
    CloseHandle(h);
    return device;
}

bool isFolder(const std::string& path)
{
    const DWORD attr = GetFileAttributesW(wideFromUtf8(path).c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY);
}

bool heldOpenByAnotherProgram(const std::string& path)
{
    // Replacing a file needs the right to delete it, which a program's share mode may withhold.
    const HANDLE h = CreateFileW(wideFromUtf8(path).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(h);
    return false;
}

bool entryExists(const std::string& path)
{
    const std::wstring wide = wideFromUtf8(path);
    if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    const HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_PIPE_BUSY;
    CloseHandle(h);
    return true;
}

#else

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat x, y;
    if (::stat(a.c_str(), &x) != 0 || ::stat(b.c_str(), &y) != 0) return false;
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

bool identifyFile(const std::string& path, FileIdentity& identity)
{
    struct stat x;
    if (::stat(path.c_str(), &x) != 0) return false;
    identity.volume = (unsigned long long)x.st_dev;
    identity.index = (unsigned long long)x.st_ino;
    return true;
}

bool existsButNotRegular(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    return !S_ISREG(st.st_mode);
}

bool isStorageDevice(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

bool isFolder(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool heldOpenByAnotherProgram(const std::string&) { return false; }

bool entryExists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

#endif

} // namespace platform
