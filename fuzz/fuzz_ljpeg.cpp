// Lossless JPEG decoder on arbitrary bytes, with an output exactly the frame's size.
#include <vector>

#include "sdk/codec/codecs.h"
#include "sdk/core/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const codec::LJpegInfo info = codec::ReadLosslessJPEGInfo(data, size);
        const size_t row = (size_t)info.width * info.components;
        if (row * info.height > (size_t)1 << 22) return 0;
        std::vector<uint16> out(row * info.height);
        codec::DecodeLosslessJPEG(data, size, out.data(), (uint32)row, info.height);
    } catch (const dng_exception&) {
    }
    return 0;
}
