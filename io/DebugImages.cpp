#include <cctype>
#include <string_view>

#include "app/Zaffrel.h"
#include "io/ZaffrelIO.h"

namespace {

bool containsNoCase(std::string_view text, std::string_view pattern)
{
    if (pattern.size() > text.size()) return false;
    for (size_t i = 0; i + pattern.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < pattern.size() &&
               std::tolower((unsigned char)text[i + k]) == std::tolower((unsigned char)pattern[k]))
            ++k;
        if (k == pattern.size()) return true;
    }
    return false;
}

bool patternSelects(const SdkString& pattern, std::string_view name)
{
    if (pattern.IsEmpty()) return false;
    if (pattern.str() == "*") return true;
    return containsNoCase(name, pattern.str());
}

} // namespace

bool ZaffrelIO::isMaskSelected(const char* maskName) const
{
    const std::string_view name = maskName ? maskName : "";
    return patternSelects(owner->saveMaskPattern, name) || patternSelects(owner->testMaskPattern, name);
}

void ZaffrelIO::saveMask(const char*, const char* maskName, const dng_image&)
{
    if (!isMaskSelected(maskName)) return;
    ThrowNotYetImplemented("Debug images");
}
