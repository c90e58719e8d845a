#pragma once
// Names that Windows reads otherwise than they are spelt. Plain text rules, the same on every
// system; the program applies them where it runs on Windows.
#include <string_view>

namespace platform {

// Whether this system reads names by the rules below, which the program then applies to the
// names it writes: Windows only.
constexpr bool kReadsWindowsNames =
#ifdef _WIN32
    true;
#else
    false;
#endif

// True when the last part of the path is one of Windows' device names (CON, PRN, AUX, NUL,
// COM0-9, LPT0-9 and the superscript COM and LPT, CONIN$, CONOUT$), in any letter case and
// with any extension: "nul.dng" and "aux .dng" name the device, not a file, on Windows.
bool isWindowsDeviceName(std::string_view path);

// True when the path holds a ':' past its drive ("C:" or "\\?\C:"): on NTFS "a.dng:x" is a
// stream inside the file a.dng.
bool namesAlternateStream(std::string_view path);

// True for a path with the "\\?\" prefix, which Windows takes as it stands: absolute, with
// '/', "." and ".." as ordinary characters and no length limit.
bool isVerbatimPath(std::string_view path);

} // namespace platform
