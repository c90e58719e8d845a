// LZW, PackBits and bit unpacking of plain TIFF strips.
#include <vector>

#include "sdk/codec/codecs.h"
#include "sdk/core/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    // The expected output length runs from 1 to 1 + 65535 * 4 = 262141 bytes; the LZW seed's
    // header {0, 0, 99} asks for 1 + 99 * 4 = 397.
    const size_t expected = 1 + (((size_t)data[1] << 8) | data[2]) * 4;
    try {
        switch (data[0] % 3) {
        case 0: codec::DecodeLZW(data + 3, size - 3, expected); break;
        case 1: codec::DecodePackBits(data + 3, size - 3, expected); break;
        default: {
            // data[1] serves twice here: its low nibble gives 1 to 16 bits per sample and its high
            // nibble 1 to 16 rows, so at most 256 * 16 values come out.
            const uint32 bits = 1 + (data[1] & 15);
            const uint32 perRow = 1 + data[2];
            const uint32 rows = 1 + (data[1] >> 4);
            std::vector<uint16> out((size_t)perRow * rows);
            codec::UnpackBits(data + 3, size - 3, bits, perRow, rows, out.data(), (int32)perRow);
        }
        }
    } catch (const dng_exception&) {
    }
    return 0;
}
