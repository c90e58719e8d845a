#include "app/TempFile.h"

#include <filesystem>

#include "platform/temporary_files.h"

void TempFile::reset() noexcept
{
    if (name.IsEmpty()) return;
    try {
        platform::removeTemporary(name.str());
    } catch (...) {
    }
    name.Clear();
}

void TempFile::assign(const SdkString& newName)
{
    reset();
    // Listed before it is held, so that an interrupted run removes it too.
    platform::listTemporary(newName.str());
    name = newName;
}

void TempFile::adopt(const SdkString& listedName)
{
    reset();
    name = listedName;
}

SdkString TempFile::release()
{
    platform::unlistTemporary(name.str());
    SdkString kept = std::move(name);
    name.Clear();
    return kept;
}

SdkString absoluteDirectory(const SdkString& path)
{
    namespace fs = std::filesystem;
    const fs::path parent = fs::u8path(path.str()).parent_path();
    const fs::path dir = parent.empty() ? fs::current_path() : fs::absolute(parent);
    const auto u8 = dir.u8string();
    return SdkString(std::string(u8.begin(), u8.end()));
}
