#include "platform/file_open.h"

#ifdef _WIN32
#include "platform/utf16.h"
#endif

namespace platform {

std::FILE* openFile(const char* utf8Path, const char* mode)
{
#ifdef _WIN32
    return _wfopen(wideFromUtf8(utf8Path).c_str(), wideFromUtf8(mode).c_str());
#else
    return std::fopen(utf8Path, mode);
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
