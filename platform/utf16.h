/*
 * Converts between UTF-8 and the UTF-16 wide strings of the Windows API, each way by two calls:
 * the first measures the result, the second fills a string of that length. Empty input, or a
 * measure of zero or less when the call fails, gives an empty string.
 */
#pragma once
// Conversions between UTF-8 and the UTF-16 strings of the Windows API (Windows only).
#ifdef _WIN32
#include <string>
#include <string_view>
#include <windows.h>

namespace platform {

inline std::wstring wideFromUtf8(std::string_view s)
{
    if (s.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
    std::wstring w(n > 0 ? (size_t)n : 0, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), w.data(), n);
    return w;
}

inline std::string utf8FromWide(std::wstring_view w)
{
    if (w.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? (size_t)n : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), s.data(), n, nullptr, nullptr);
    return s;
}

} // namespace platform
#endif
