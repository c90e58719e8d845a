#include "platform/file_open.h"

#include <cerrno>

#ifdef _WIN32
#include <string>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace platform {

std::FILE* openFile(const char* utf8Path, const char* mode)
{
#ifdef _WIN32
    auto widen = [](const char* s) {
        const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
        std::wstring w(n > 0 ? n - 1 : 0, L'\0');
        if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
        return w;
    };
    return _wfopen(widen(utf8Path).c_str(), widen(mode).c_str());
#else
    return std::fopen(utf8Path, mode);
#endif
}

std::FILE* openRegularFile(const char* utf8Path)
{
#ifdef _WIN32
    std::FILE* f = openFile(utf8Path, "rb");
    if (!f) return nullptr;
    struct _stat64 st;
    if (_fstat64(_fileno(f), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        std::fclose(f);
        errno = EINVAL;
        return nullptr;
    }
    return f;
#else
    // Without O_NONBLOCK, opening a named pipe would wait for a writer for good.
    const int fd = ::open(utf8Path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, "rb");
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

} // namespace platform
