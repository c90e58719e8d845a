// Inflate and the predictors. The first bytes choose the geometry, the rest is the stream.
#include <vector>

#include "sdk/codec/codecs.h"
#include "sdk/core/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    static const uint32 predictors[] = {1, 2, 3, 34892, 34893, 34894, 34895, 7};
    const uint32 predictor = predictors[data[0] & 7];
    const uint32 spp = 1 + (data[1] & 3);
    const uint32 bps = 1 + ((data[1] >> 2) & 3);
    const uint32 width = 1 + data[2];
    const uint32 rows = 1 + (data[3] & 63);
    try {
        std::vector<uint8> v = codec::Inflate(data + 4, size - 4, (size_t)width * rows * spp * bps);
        codec::UndoPredictor(predictor, v.data(), width, rows, spp, bps, (data[1] & 0x10) != 0);
    } catch (const dng_exception&) {
    }
    return 0;
}
