// Uncompressed integer samples of 1 to 16 bits, packed most significant bit first.
#include "sdk/codec/codecs.h"
#include "sdk/core/errors.h"

namespace codec {

void UnpackBits(const uint8* data, size_t size, uint32 bitsPerSample, uint32 samplesPerRow, uint32 rows, uint16* out,
                int32 outRowStep)
{
    if (bitsPerSample < 1 || bitsPerSample > 16) ThrowUnsupportedDNG("bits per sample");
    // Each row starts on a byte boundary. For example, 10 samples of 14 bits take 140 bits, which
    // rounds up to 18 bytes.
    const uint64 rowBytes = ((uint64)samplesPerRow * bitsPerSample + 7) / 8;
    // Checks that the input holds every row. With zero rows nothing is read, so data may then be
    // null.
    if (rows && (!data || rowBytes * rows > size)) ThrowEndOfFile("uncompressed image data ends early");
    for (uint32 r = 0; r < rows; ++r) {
        const uint8* p = data + r * rowBytes;
        // outRowStep counts uint16 elements and is signed, so rows may be written bottom-up.
        uint16* o = out + (ptrdiff_t)r * outRowStep;
        if (bitsPerSample == 8) {
            for (uint32 i = 0; i < samplesPerRow; ++i) o[i] = p[i];
        } else if (bitsPerSample == 16) {
            // 16-bit samples are read big-endian.
            for (uint32 i = 0; i < samplesPerRow; ++i) o[i] = (uint16)((p[2 * i] << 8) | p[2 * i + 1]);
        } else {
            const uint8* end = p + rowBytes;
            // The accumulator restarts for each row, so the padding bits at a row's end are
            // dropped. With 12 bits, bytes AB CD EF give 0xABC and then 0xDEF.
            uint64 acc = 0;
            uint32 bits = 0;
            const uint32 mask = (1u << bitsPerSample) - 1;
            for (uint32 i = 0; i < samplesPerRow; ++i) {
                while (bits < bitsPerSample) {
                    acc = (acc << 8) | (p < end ? *p++ : 0);
                    bits += 8;
                }
                bits -= bitsPerSample;
                o[i] = (uint16)((acc >> bits) & mask);
            }
        }
    }
}

} // namespace codec
