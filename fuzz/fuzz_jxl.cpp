// JPEG XL tile decoding; the first three bytes give the tile's size and channel count.
#include <vector>

#include "sdk/codec/codecs.h"
#include "sdk/core/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    const uint32 w = 1 + data[0], h = 1 + data[1], c = 1 + (data[2] & 3);
    try {
        if (data[2] & 4) {
            std::vector<float> out((size_t)w * h * c);
            codec::DecodeJXL_float(data + 3, size - 3, out.data(), w, h, c);
        } else {
            std::vector<uint16> out((size_t)w * h * c);
            codec::DecodeJXL_uint16(data + 3, size - 3, out.data(), w, h, c);
        }
    } catch (const dng_exception&) {
    }
    return 0;
}
