/*
 * Opens files by UTF-8 path and works on the resulting stdio streams with 64-bit positions. On
 * Windows the writing and checking opens go through CreateFileW, whose handle becomes a C runtime
 * descriptor and then a FILE*; on POSIX the same steps run through open and fdopen. Failures are
 * reported through POSIX errno values, so callers test one set of codes on both systems, and the
 * failure paths close what they opened before returning null.
 */
#include "platform/file_open.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "platform/utf16.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

#ifdef _WIN32
std::FILE* openForWritingOnWindows(const char* utf8Path, bool exclusive)
{
    // Shared for deletion: an interrupted run removes its scratch files and partial outputs
    // from another thread, while they may still be open for writing.
    const HANDLE h = CreateFileW(wideFromUtf8(utf8Path).c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 exclusive ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        // A taken name becomes EEXIST so that callers retrying unique names can try the next one;
        // a missing folder or a bad name becomes ENOENT, and any other failure EACCES.
        if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) errno = EEXIST;
        else errno = e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME ? ENOENT : EACCES;
        return nullptr;
    }
    // Until _open_osfhandle succeeds the handle is still ours to close; after that the descriptor
    // owns it, which is why a failed _fdopen closes the descriptor instead.
    const int fd = _open_osfhandle((intptr_t)h, _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "wb");
    if (!f) _close(fd);
    return f;
}
#endif

std::FILE* openFile(const char* utf8Path, const char* mode)
{
#ifdef _WIN32
    // Only the exact mode "wb" takes the path that shares the file for deletion; any other mode
    // goes to _wfopen with its default sharing.
    if (std::strcmp(mode, "wb") == 0) return openForWritingOnWindows(utf8Path, false);
    return _wfopen(wideFromUtf8(utf8Path).c_str(), wideFromUtf8(mode).c_str());
#else
    return std::fopen(utf8Path, mode);
#endif
}

std::FILE* createNewFile(const char* utf8Path)
{
#ifdef _WIN32
    return openForWritingOnWindows(utf8Path, true);
#else
    // O_EXCL makes the call fail with EEXIST when the name is taken, even by a link; the 0666
    // permissions are narrowed by the umask.
    const int fd = ::open(utf8Path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        // errno is saved because close and unlink may overwrite it; the empty file just made is
        // removed so the name is free again.
        const int e = errno;
        ::close(fd);
        ::unlink(utf8Path);
        errno = e;
    }
    return f;
#endif
}

std::FILE* openRegularFile(const char* utf8Path)
{
#ifdef _WIN32
    // Backup semantics open a folder too, so that it is refused like a pipe or a device.
    const HANDLE h = CreateFileW(wideFromUtf8(utf8Path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A busy pipe is a pipe all the same.
        const DWORD e = GetLastError();
        if (e == ERROR_PIPE_BUSY) errno = EINVAL;
        else errno = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_NAME ? ENOENT : EACCES;
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // GetFileType refuses pipes and character devices, and the directory attribute catches folders
    // that backup semantics let through.
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        errno = EINVAL;
        return nullptr;
    }
    const int fd = _open_osfhandle((intptr_t)h, _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "rb");
    if (!f) _close(fd);
    return f;
#else
    // Without O_NONBLOCK, opening a named pipe would wait for a writer for good.
    const int fd = ::open(utf8Path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    // Checking the opened descriptor rather than the path tests the very file that was opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // Blocking mode is restored for ordinary reads; if F_GETFL fails the descriptor stays
    // non-blocking.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) ::close(fd);
    return f;
#endif
}

std::FILE* openInPlaceForWriting(const char* utf8Path)
{
#ifdef _WIN32
    // This branch has no pipe check: _wfopen in text mode "w" creates or empties the file.
    return _wfopen(wideFromUtf8(utf8Path).c_str(), L"w");
#else
    // Without O_NONBLOCK, opening a named pipe would wait for a reader for good. A reader that
    // is there gets every value: the writes block again.
    const int fd = ::open(utf8Path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, "w");
    if (!f) ::close(fd);
    return f;
#endif
}

bool seekFile(std::FILE* f, std::uint64_t offset)
{
#ifdef _WIN32
    return _fseeki64(f, (long long)offset, SEEK_SET) == 0;
#else
    return fseeko(f, (off_t)offset, SEEK_SET) == 0;
#endif
}

long long tellFile(std::FILE* f)
{
#ifdef _WIN32
    return _ftelli64(f);
#else
    return (long long)ftello(f);
#endif
}

bool writeZerosAt(std::FILE* f, std::uint64_t offset, std::uint64_t count)
{
#ifdef _WIN32
    (void)f;
    (void)offset;
    (void)count;
    // There is no positional write on this path, so callers always get false and must write the
    // zeros another way.
    return false;
#else
    // Zeros go out in blocks of up to 64 KiB: count 100000 at offset 0 writes 65536 bytes, then
    // 34464. Offset and count advance by what pwrite reports, so a short write is continued.
    static const char zeros[65536] = {};
    const int fd = ::fileno(f);
    while (count > 0) {
        const std::size_t n = count < sizeof zeros ? (std::size_t)count : sizeof zeros;
        const ssize_t written = ::pwrite(fd, zeros, n, (off_t)offset);
        // A zero or failed write ends with false, with part of the range possibly already written.
        if (written <= 0) return false;
        offset += (std::uint64_t)written;
        count -= (std::uint64_t)written;
    }
    return true;
#endif
}

bool truncateFile(std::FILE* f, std::uint64_t length)
{
#ifdef _WIN32
    return _chsize_s(_fileno(f), (long long)length) == 0;
#else
    return ::ftruncate(::fileno(f), (off_t)length) == 0;
#endif
}

} // namespace platform
