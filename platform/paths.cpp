#include "platform/paths.h"

#include <filesystem>
#include <system_error>

#include "platform/utf8_path.h"
#include "platform/windows_names.h"

namespace platform {

std::string weaklyCanonical(const std::string& utf8Path)
{
    namespace fs = std::filesystem;
#ifdef _WIN32
    // The system takes a verbatim path as it stands, and so do we: the library would read its
    // "\\?" as a folder of the current drive.
    if (isVerbatimPath(utf8Path)) return utf8Path;
    // The library would hand back the device ("nul.dng" as "\\.\nul"): the folder is made
    // canonical and the name kept as typed, so that the refusal of such a name shows it.
    if (isWindowsDeviceName(utf8Path)) {
        const size_t sep = utf8Path.find_last_of("\\/");
        const bool drive = sep == std::string::npos && utf8Path.size() >= 2 && utf8Path[1] == ':';
        const size_t nameStart = sep != std::string::npos ? sep + 1 : drive ? 2 : 0;
        const std::string folder = utf8Path.substr(0, nameStart);
        return joinPath(weaklyCanonical(folder.empty() || drive ? folder + "." : folder), utf8Path.substr(nameStart));
    }
#endif
    const fs::path p = pathFromUtf8(utf8Path);
    std::error_code ec;
    fs::path result = fs::absolute(p, ec);
    if (!ec) result = fs::weakly_canonical(result, ec);
    // A name longer than the file system takes cannot be looked up: its folder is resolved and
    // the name kept as typed, so that the file's own open says "File name too long".
    if (ec == std::errc::filename_too_long && p.has_filename() && p.has_relative_path()) {
        const fs::path folder = p.parent_path();
        return joinPath(weaklyCanonical(folder.empty() ? std::string(".") : utf8FromPath(folder)), utf8FromPath(p.filename()));
    }
    if (ec) throw fs::filesystem_error("weakly_canonical", p, ec);
    return utf8FromPath(result);
}

std::string absolutePath(const std::string& utf8Path)
{
#ifdef _WIN32
    if (isVerbatimPath(utf8Path)) return utf8Path;
#endif
    return utf8FromPath(std::filesystem::absolute(pathFromUtf8(utf8Path)));
}

std::string joinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty()) return name;
    const char last = folder.back();
    bool endsWithSeparator = last == kPathSeparator;
#ifdef _WIN32
    endsWithSeparator = endsWithSeparator || last == '/';
#endif
    return endsWithSeparator ? folder + name : folder + kPathSeparator + name;
}

bool sameAbsoluteName(const std::string& a, const std::string& b)
{
    std::string x, y;
    try {
        x = weaklyCanonical(a);
        y = weaklyCanonical(b);
    } catch (const std::filesystem::filesystem_error&) {
        return false;
    }
#ifdef _WIN32
    // The system takes either slash and any case of the ASCII letters.
    for (std::string* s : {&x, &y})
        for (char& c : *s) c = c == '/' ? '\\' : lowerAscii(c);
#endif
    return x == y;
}

std::string pathStem(const std::string& utf8Path) { return utf8FromPath(pathFromUtf8(utf8Path).stem()); }

size_t folderPartLength(std::string_view path)
{
    const size_t sep = path.find_last_of("\\/");
    if (sep != std::string_view::npos) return sep + 1;
#ifdef _WIN32
    // "C:*.dng" lists the current folder of drive C.
    if (path.size() >= 2 && path[1] == ':') return 2;
#endif
    return 0;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

bool endsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && equalsIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

bool containsIgnoringAsciiCase(std::string_view text, std::string_view pattern)
{
    if (pattern.empty() || pattern.size() > text.size()) return false;
    for (size_t i = 0; i + pattern.size() <= text.size(); ++i)
        if (equalsIgnoringAsciiCase(text.substr(i, pattern.size()), pattern)) return true;
    return false;
}

} // namespace platform
