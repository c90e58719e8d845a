#include "platform/natural_order.h"

#ifdef _WIN32
#include "platform/utf16.h"
#endif

namespace platform {
namespace {
int byteOrder(std::string_view a, std::string_view b)
{
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
} // namespace

#ifdef _WIN32

int naturalCompare(std::string_view a, std::string_view b)
{
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
    const std::wstring wa = wideFromUtf8(a), wb = wideFromUtf8(b);
    const int r = CompareStringW(LOCALE_SYSTEM_DEFAULT, SORT_DIGITSASNUMBERS | NORM_IGNOREWIDTH, wa.data(),
                                 (int)wa.size(), wb.data(), (int)wb.size());
    if (r == CSTR_LESS_THAN) return -1;
    if (r == CSTR_GREATER_THAN) return 1;
    // Equal for the system (or not comparable): the bytes decide, so the order stays total.
    return byteOrder(a, b);
}

#else

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
} // namespace

int naturalCompare(std::string_view a, std::string_view b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            size_t ie = i, je = j;
            while (ie < a.size() && isDigit(a[ie])) ++ie;
            while (je < b.size() && isDigit(b[je])) ++je;
            // Compare the values without converting: skip leading zeros, then the longer run is
            // the larger number, and runs of equal length compare digit by digit.
            while (i + 1 < ie && a[i] == '0') ++i;
            while (j + 1 < je && b[j] == '0') ++j;
            const size_t la = ie - i, lb = je - j;
            if (la != lb) return la < lb ? -1 : 1;
            const int c = a.substr(i, la).compare(b.substr(j, lb));
            if (c != 0) return c < 0 ? -1 : 1;
            i = ie;
            j = je;
            continue;
        }
        // Unsigned byte order of UTF-8 text is the code-point order of its characters.
        const unsigned char ca = (unsigned char)a[i], cb = (unsigned char)b[j];
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    const bool aDone = i >= a.size(), bDone = j >= b.size();
    if (aDone != bDone) return aDone ? -1 : 1;
    return byteOrder(a, b);
}

#endif

} // namespace platform
