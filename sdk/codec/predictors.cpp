// TIFF predictors: horizontal differencing (2) and floating point (3), and the DNG variants that
// difference against the sample two or four pixels back (34892 to 34895).
#include <cstring>
#include <vector>

#include "sdk/codec/codecs.h"
#include "sdk/core/errors.h"

namespace codec {
namespace {

// Builds T from sizeof(T) bytes in the given order. Bytes 12 34 give 0x1234 when big is true and
// 0x3412 when it is false.
template <class T>
T load(const uint8* p, bool big)
{
    T v = 0;
    if (big)
        for (size_t i = 0; i < sizeof(T); ++i) v = (T)((v << 8) | p[i]);
    else
        for (size_t i = sizeof(T); i-- > 0;) v = (T)((v << 8) | p[i]);
    return v;
}

// Inverse of load: byte i of the value holds bits 8i to 8i+7 and is placed from the far end when
// big is true.
template <class T>
void store(uint8* p, T v, bool big)
{
    for (size_t i = 0; i < sizeof(T); ++i) {
        const uint8 b = (uint8)(v >> (8 * i));
        p[big ? sizeof(T) - 1 - i : i] = b;
    }
}

// Each sample gets (undo) or loses (apply) the sample `stride` samples before it in its row.
template <class T>
void horizontal(uint8* data, size_t rowSamples, uint32 rows, size_t stride, bool big, bool undo)
{
    const size_t rowBytes = rowSamples * sizeof(T);
    for (uint32 r = 0; r < rows; ++r) {
        uint8* row = data + r * rowBytes;
        // Undo runs left to right, so each sample adds a neighbour that is already restored. Apply
        // runs right to left, so each sample subtracts a neighbour that is not yet differenced.
        // The first stride samples of a row stay unchanged, and the cast wraps sums modulo 2^bits.
        // Example with stride 1: 10 12 15 becomes 10 2 3, and undo turns it back.
        if (undo) {
            for (size_t i = stride; i < rowSamples; ++i) {
                const T v = (T)(load<T>(row + i * sizeof(T), big) + load<T>(row + (i - stride) * sizeof(T), big));
                store<T>(row + i * sizeof(T), v, big);
            }
        } else {
            for (size_t i = rowSamples; i-- > stride;) {
                const T v = (T)(load<T>(row + i * sizeof(T), big) - load<T>(row + (i - stride) * sizeof(T), big));
                store<T>(row + i * sizeof(T), v, big);
            }
        }
    }
}

// Integer predictors accept samples of 1, 2 or 4 bytes, and the floating point ones accept 2 to 4
// bytes, 3 included. A zero width or sample count is treated as a caller error rather than a file
// error.
void checkArgs(uint32 width, uint32 samplesPerPixel, uint32 bytesPerSample, bool floating)
{
    if (!width || !samplesPerPixel) ThrowProgramError("predictor on an empty row");
    const bool ok = floating ? (bytesPerSample >= 2 && bytesPerSample <= 4)
                             : (bytesPerSample == 1 || bytesPerSample == 2 || bytesPerSample == 4);
    if (!ok) ThrowUnsupportedDNG("predictor with this sample size");
}

void horizontalAny(uint8* data, uint32 width, uint32 rows, uint32 spp, uint32 bps, bool big, uint32 factor, bool undo)
{
    checkArgs(width, spp, bps, false);
    const size_t n = (size_t)width * spp;
    // The stride is counted in samples. With 3 samples per pixel and factor 2, each sample is
    // compared with the same channel two pixels back, 6 samples earlier.
    const size_t stride = (size_t)spp * factor;
    switch (bps) {
    case 1: horizontal<uint8>(data, n, rows, stride, big, undo); break;
    case 2: horizontal<uint16>(data, n, rows, stride, big, undo); break;
    // After checkArgs, the only value reaching this branch is 4.
    default: horizontal<uint32>(data, n, rows, stride, big, undo); break;
    }
}

// Uses the compiler's predefined byte-order macros to choose which byte plane feeds which byte of
// a sample in host memory.
constexpr bool kHostBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

void undoFloat(uint8* data, uint32 width, uint32 rows, uint32 spp, uint32 bps, uint32 factor)
{
    checkArgs(width, spp, bps, true);
    const size_t count = (size_t)width * spp;
    const size_t rowBytes = count * bps;
    const size_t stride = (size_t)spp * factor;
    std::vector<uint8> tmp(rowBytes);
    for (uint32 r = 0; r < rows; ++r) {
        uint8* row = data + r * rowBytes;
        // The row is held as bps byte planes of count bytes each, most significant plane first.
        // Differences run over bytes across the whole row, plane boundaries included, with stride
        // counted in bytes.
        for (size_t i = stride; i < rowBytes; ++i) row[i] = (uint8)(row[i] + row[i - stride]);
        std::memcpy(tmp.data(), row, rowBytes);
        // Interleaves the planes back into samples in host byte order. Example with bps 2 and
        // count 3: tmp is H0 H1 H2 L0 L1 L2, and on a little-endian host sample i becomes L_i H_i.
        for (size_t i = 0; i < count; ++i)
            for (uint32 b = 0; b < bps; ++b)
                row[i * bps + b] = tmp[(kHostBigEndian ? b : bps - 1 - b) * count + i];
    }
}

void applyFloat(uint8* data, uint32 width, uint32 rows, uint32 spp, uint32 bps, uint32 factor)
{
    checkArgs(width, spp, bps, true);
    const size_t count = (size_t)width * spp;
    const size_t rowBytes = count * bps;
    const size_t stride = (size_t)spp * factor;
    std::vector<uint8> tmp(rowBytes);
    for (uint32 r = 0; r < rows; ++r) {
        uint8* row = data + r * rowBytes;
        // Exact reverse of undoFloat: the row is first split into planes, then differenced right
        // to left so that each byte subtracts an original neighbour.
        for (size_t i = 0; i < count; ++i)
            for (uint32 b = 0; b < bps; ++b)
                tmp[(kHostBigEndian ? b : bps - 1 - b) * count + i] = row[i * bps + b];
        for (size_t i = rowBytes; i-- > stride;) tmp[i] = (uint8)(tmp[i] - tmp[i - stride]);
        std::memcpy(row, tmp.data(), rowBytes);
    }
}

} // namespace

void UndoHorizontalPredictor(uint8* data, uint32 width, uint32 rows, uint32 samplesPerPixel, uint32 bytesPerSample,
                             bool bigEndian)
{
    horizontalAny(data, width, rows, samplesPerPixel, bytesPerSample, bigEndian, 1, true);
}

void ApplyHorizontalPredictor(uint8* data, uint32 width, uint32 rows, uint32 samplesPerPixel, uint32 bytesPerSample,
                              bool bigEndian)
{
    horizontalAny(data, width, rows, samplesPerPixel, bytesPerSample, bigEndian, 1, false);
}

// The samples come out in host byte order, so this takes no byte-order flag.
void UndoFloatingPointPredictor(uint8* data, uint32 width, uint32 rows, uint32 samplesPerPixel, uint32 bytesPerSample)
{
    undoFloat(data, width, rows, samplesPerPixel, bytesPerSample, 1);
}

void ApplyFloatingPointPredictor(uint8* data, uint32 width, uint32 rows, uint32 samplesPerPixel, uint32 bytesPerSample)
{
    applyFloat(data, width, rows, samplesPerPixel, bytesPerSample, 1);
}

void UndoPredictor(uint32 predictor, uint8* data, uint32 width, uint32 rows, uint32 samplesPerPixel,
                   uint32 bytesPerSample, bool bigEndian)
{
    switch (predictor) {
    // Predictor 1 leaves the data untouched and skips the argument checks.
    case 1: return;
    case 2: return horizontalAny(data, width, rows, samplesPerPixel, bytesPerSample, bigEndian, 1, true);
    case 3: return undoFloat(data, width, rows, samplesPerPixel, bytesPerSample, 1);
    case 34892: return horizontalAny(data, width, rows, samplesPerPixel, bytesPerSample, bigEndian, 2, true);
    case 34893: return horizontalAny(data, width, rows, samplesPerPixel, bytesPerSample, bigEndian, 4, true);
    case 34894: return undoFloat(data, width, rows, samplesPerPixel, bytesPerSample, 2);
    case 34895: return undoFloat(data, width, rows, samplesPerPixel, bytesPerSample, 4);
    // An unknown value here is reported as unsupported file data, while ApplyPredictor reports it
    // as a program error.
    default: ThrowUnsupportedDNG("unknown predictor");
    }
}

void ApplyPredictor(uint32 predictor, uint8* data, uint32 width, uint32 rows, uint32 samplesPerPixel,
                    uint32 bytesPerSample, bool bigEndian)
{
    switch (predictor) {
    case 1: return;
    case 2: return horizontalAny(data, width, rows, samplesPerPixel, bytesPerSample, bigEndian, 1, false);
    case 3: return applyFloat(data, width, rows, samplesPerPixel, bytesPerSample, 1);
    case 34892: return horizontalAny(data, width, rows, samplesPerPixel, bytesPerSample, bigEndian, 2, false);
    case 34893: return horizontalAny(data, width, rows, samplesPerPixel, bytesPerSample, bigEndian, 4, false);
    case 34894: return applyFloat(data, width, rows, samplesPerPixel, bytesPerSample, 2);
    case 34895: return applyFloat(data, width, rows, samplesPerPixel, bytesPerSample, 4);
    default: ThrowProgramError("unknown predictor");
    }
}

} // namespace codec
