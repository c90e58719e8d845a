/*
 * Tests a UTF-8 path, by plain string rules, for three Windows readings: a device name in its last
 * part, a colon past the drive that names a stream, and the verbatim prefix. No file system is
 * consulted.
 */
#include "platform/windows_names.h"

#include <array>

#include "platform/paths.h"

namespace platform {

namespace {

std::string_view fileNamePart(std::string_view path)
{
    const size_t sep = path.find_last_of("\\/");
    if (sep != std::string_view::npos) path.remove_prefix(sep + 1);
    if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2); // "C:nul"
    return path;
}

std::string_view withoutTrailing(std::string_view s, std::string_view chars)
{
    const size_t last = s.find_last_not_of(chars);
    return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

} // namespace

bool isWindowsDeviceName(std::string_view path)
{
    // Windows drops trailing dots and spaces, then looks at the part before the first dot or
    // colon, without its trailing spaces.
    std::string_view name = withoutTrailing(fileNamePart(path), ". ");
    // Example: "aux .dng" has no trailing dot or space to drop. It is cut at its first dot to "aux
    // ", then loses the trailing space, leaving "aux", which matches below.
    name = withoutTrailing(name.substr(0, name.find_first_of(".:")), " ");
    static constexpr std::array<std::string_view, 6> plain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (std::string_view d : plain)
        if (equalsIgnoringAsciiCase(name, d)) return true;
    // Only COM or LPT followed by one ASCII digit or one two-byte superscript remain, and a name
    // under four bytes cannot be either.
    if (name.size() < 4) return false;
    const std::string_view head = name.substr(0, 3), digit = name.substr(3);
    if (!equalsIgnoringAsciiCase(head, "COM") && !equalsIgnoringAsciiCase(head, "LPT")) return false;
    if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
    // Superscript one, two and three in UTF-8.
    return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

bool namesAlternateStream(std::string_view path)
{
    // "\\?\" and "\\.\" in either slash.
    auto isSep = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 4 && isSep(path[0]) && isSep(path[1]) && (path[2] == '?' || path[2] == '.') && isSep(path[3]))
        path.remove_prefix(4);
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    if (drive) path.remove_prefix(2);
    // Once the verbatim prefix and the drive are dropped, any colon that is left, as in
    // "C:\a.dng:x", names a stream.
    return path.find(':') != std::string_view::npos;
}

bool isVerbatimPath(std::string_view path) { return path.substr(0, 4) == "\\\\?\\"; }

} // namespace platform
