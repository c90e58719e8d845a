/*
 * Thin wrapper around std::string that turns a null C string into empty text in construction, Set
 * and Append. It exposes the text as a C string, a std::string reference or a string_view.
 */
#pragma once
// UTF-8 string of the DNG layer; every path and name in the program is one.
#include <string>
#include <string_view>

class dng_string {
public:
    dng_string() = default;
    dng_string(const char* s) : fText(s ? s : "") {}
    dng_string(std::string s) : fText(std::move(s)) {}

    void Set(const char* s) { fText = s ? s : ""; }
    void Set(std::string_view s) { fText.assign(s.data(), s.size()); }
    const char* Get() const { return fText.c_str(); }
    bool IsEmpty() const { return fText.empty(); }
    bool NotEmpty() const { return !fText.empty(); }
    void Clear() { fText.clear(); }
    // Counts UTF-8 bytes, not characters, cast to 32 bits.
    uint32_t Length() const { return (uint32_t)fText.size(); }
    void Append(const char* s) { fText += s ? s : ""; }

    const std::string& str() const { return fText; }
    std::string& str() { return fText; }
    // The view points into fText, so any later change to this string invalidates it.
    operator std::string_view() const { return fText; }

    bool operator==(const dng_string& o) const = default;
    bool operator<(const dng_string& o) const { return fText < o.fText; }

private:
    std::string fText;
};

using SdkString = dng_string;
