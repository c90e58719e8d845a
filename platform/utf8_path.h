#pragma once
// Conversions between UTF-8 strings and std::filesystem paths (wide paths on Windows).
#include <filesystem>
#include <string>

namespace platform {
inline std::filesystem::path pathFromUtf8(const std::string& s)
{
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
}
inline std::string utf8FromPath(const std::filesystem::path& p)
{
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}
} // namespace platform
