#pragma once
// Path helpers on UTF-8 strings.
//
// weaklyCanonical: the absolute form of a path against the current directory, canonical as far
// as the path exists (links resolved there) and normalised by name beyond ("." and ".." removed).
// Throws std::filesystem::filesystem_error (operation "weakly_canonical") when the system
// cannot resolve it, for example when the current directory no longer exists.
//
// joinPath: a folder and a name joined with the platform's separator ('\' on Windows, '/'
// elsewhere); no separator is added when the folder is empty or already ends with one.
//
// pathStem: the file-name part of a UTF-8 path without its last extension (IMG_0001.DNG gives
// IMG_0001, a.b.DNG gives a.b), as UTF-8.
//
// The ASCII case helpers fold only 'A' to 'Z'; every other byte compares as it is, so UTF-8
// names and the C locale's rules agree.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {
constexpr char kPathSeparator =
#ifdef _WIN32
    '\\';
#else
    '/';
#endif

std::string weaklyCanonical(const std::string& utf8Path);
// The path made absolute against the current directory, spelt as given otherwise (no links
// resolved). Throws std::filesystem::filesystem_error when the current directory is gone.
std::string absolutePath(const std::string& utf8Path);
std::string joinPath(const std::string& folder, const std::string& name);
// Whether two paths name one file by their weakly canonical names, for files that need not
// exist yet; without regard to ASCII case on Windows. False when either cannot be resolved.
bool sameAbsoluteName(const std::string& a, const std::string& b);
std::string pathStem(const std::string& utf8Path);
// The length of the folder part of a path, up to and with its last separator ('/' or '\\'); on
// Windows a bare drive ("C:" of "C:*.dng") is the folder part too. 0 for a plain name.
size_t folderPartLength(std::string_view path);

inline char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool endsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix);
// False for an empty pattern.
bool containsIgnoringAsciiCase(std::string_view text, std::string_view pattern);
} // namespace platform
