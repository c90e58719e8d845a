#pragma once
// Natural ordering of UTF-8 path strings, as the system's file lists sort them.
//
// On Windows the system's locale-aware comparison decides (CompareStringW with the system's
// default locale, runs of digits compared by their numeric value and character width ignored).
// Elsewhere runs of ASCII digits compare by numeric value (IMG_9 before IMG_10, any length, no
// overflow) and every other character by its Unicode code point. Everywhere an empty string
// sorts before any other, and strings that compare equal this way (for example IMG_07 and
// IMG_7) are ordered by their bytes, so that the order is total and repeatable.
#include <string_view>

namespace platform {
// Negative, zero or positive as a sorts before, with or after b.
int naturalCompare(std::string_view a, std::string_view b);
inline bool naturalLess(std::string_view a, std::string_view b) { return naturalCompare(a, b) < 0; }
} // namespace platform
