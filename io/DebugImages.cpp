#include <cctype>
#include <string_view>

#include "app/Zaffrel.h"
#include "io/ZaffrelIO.h"

namespace {

bool containsIgnoringCase(std::string_view text, std::string_view pattern)
{
    if (pattern.size() > text.size()) return false;
    auto lower = [](char ch) { return (char)std::tolower((unsigned char)ch); };
    for (size_t i = 0; i + pattern.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < pattern.size() && lower(text[i + k]) == lower(pattern[k])) ++k;
        if (k == pattern.size()) return true;
    }
    return false;
}

bool selects(const SdkString& pattern, const char* maskName)
{
    if (pattern.IsEmpty()) return false;
    if (pattern.str() == "*") return true;
    return containsIgnoringCase(maskName ? maskName : "", pattern.str());
}

} // namespace

bool ZaffrelIO::isMaskSelected(const char* maskName) const
{
    return selects(owner->saveMaskPattern, maskName) || selects(owner->testMaskPattern, maskName);
}

void ZaffrelIO::saveMask(const char*, const char* maskName, const dng_image&)
{
    if (!isMaskSelected(maskName)) return;
    ThrowNotYetImplemented("Debug images");
}
