#include "app/TempFile.h"

#include <filesystem>

void TempFile::reset() noexcept
{
    if (name.IsEmpty()) return;
    try {
        std::error_code ec;
        std::filesystem::remove(std::filesystem::u8path(name.str()), ec);
    } catch (...) {
    }
    name.Clear();
}

void TempFile::assign(const SdkString& newName)
{
    reset();
    name = newName;
}

SdkString absoluteDirectory(const SdkString& path)
{
    namespace fs = std::filesystem;
    const fs::path parent = fs::u8path(path.str()).parent_path();
    const fs::path dir = parent.empty() ? fs::current_path() : fs::absolute(parent);
    const auto u8 = dir.u8string();
    return SdkString(std::string(u8.begin(), u8.end()));
}
