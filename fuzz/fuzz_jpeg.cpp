// Baseline JPEG decoding (lossy DNG tiles, previews).
#include "sdk/codec/codecs.h"
#include "sdk/core/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        uint32 w, h, c;
        codec::DecodeJPEG(data, size, w, h, c);
    } catch (const dng_exception&) {
    }
    return 0;
}
