// PackBits run-length data of plain TIFF imports.
#include <algorithm>
#include <cstring>

#include "sdk/codec/codecs.h"
#include "sdk/core/errors.h"

namespace codec {

std::vector<uint8> DecodePackBits(const uint8* data, size_t size, size_t expectedSize)
{
    std::vector<uint8> out(expectedSize);
    size_t o = 0, i = 0;
    while (o < expectedSize && i < size) {
        // A header of 0 to 127 copies the next n+1 bytes. A header of -1 to -127 repeats the next
        // byte 1-n times, so 0xFE gives 3 copies. A header of -128 does nothing.
        const int8 n = (int8)data[i++];
        if (n >= 0) {
            size_t count = (size_t)n + 1;
            // The whole literal run must be present in the input, even when the output needs only
            // part of it.
            if (size - i < count) ThrowEndOfFile("PackBits data ends early");
            const size_t take = std::min(count, expectedSize - o); // excess is dropped
            std::memcpy(out.data() + o, data + i, take);
            o += take;
            i += count;
        } else if (n != -128) {
            if (i >= size) ThrowEndOfFile("PackBits data ends early");
            const size_t take = std::min((size_t)(1 - n), expectedSize - o);
            std::memset(out.data() + o, data[i++], take);
            o += take;
        }
    }
    if (o < expectedSize) ThrowEndOfFile("PackBits data ends early");
    return out;
}

} // namespace codec
