#pragma once
// Tile and strip codecs of the DNG layer. Decoders treat their input as untrusted: every
// failure raises a DNG error (100009 for data that does not decode, 100011 for data that ends
// early) and no decoder writes outside the output it is given.
#include <cstddef>
#include <vector>

#include "sdk/core/types.h"

namespace codec {

// ---- lossless JPEG (SOF3) -------------------------------------------------------------
struct LJpegInfo {
    uint32 width = 0;      // samples per row of one component (the frame's X)
    uint32 height = 0;     // the frame's Y
    uint32 components = 0; // 1 to 4
    uint32 precision = 0;  // 2 to 16 bits
};
// Reads the frame header only.
LJpegInfo ReadLosslessJPEGInfo(const uint8* data, size_t size);
// Decodes into out, which holds outRows rows of outRowSamples interleaved samples each
// (width * components per frame row). A frame larger than the output is an error; a smaller
// one leaves the rest of the output untouched.
void DecodeLosslessJPEG(const uint8* data, size_t size, uint16* out, uint32 outRowSamples, uint32 outRows);
// Encodes rows of interleaved samples (components per pixel, width pixels per row, rowStep
// samples between rows) with predictor 1 and optimal Huffman tables.
std::vector<uint8> EncodeLosslessJPEG(const uint16* samples, uint32 width, uint32 height, uint32 components,
                                      uint32 precision, int32 rowStep);
// The same with any predictor 1 to 7 and a restart interval in pixels (0: none).
std::vector<uint8> EncodeLosslessJPEGWith(const uint16* samples, uint32 width, uint32 height, uint32 components,
                                          uint32 precision, int32 rowStep, uint32 predictor, uint32 restartInterval);

// ---- Deflate with TIFF predictors -----------------------------------------------------
std::vector<uint8> Inflate(const uint8* data, size_t size, size_t expectedSize);
std::vector<uint8> Deflate(const uint8* data, size_t size, int level = 6);
// Predictor 2 (horizontal differencing) on integer samples of bytesPerSample 1, 2 or 4,
// stored in the file's byte order (bigEndian).
void UndoHorizontalPredictor(uint8* data, uint32 width, uint32 rows, uint32 samplesPerPixel, uint32 bytesPerSample,
                             bool bigEndian);
void ApplyHorizontalPredictor(uint8* data, uint32 width, uint32 rows, uint32 samplesPerPixel, uint32 bytesPerSample,
                              bool bigEndian);
// Predictor 3 (floating point): bytes of each row are split most-significant first, then
// differenced. The result is in the machine's byte order.
void UndoFloatingPointPredictor(uint8* data, uint32 width, uint32 rows, uint32 samplesPerPixel, uint32 bytesPerSample);
void ApplyFloatingPointPredictor(uint8* data, uint32 width, uint32 rows, uint32 samplesPerPixel,
                                 uint32 bytesPerSample);
// Predictors 34892 to 34895 (horizontal and floating point, factor 2 and 4).
// Also takes 1 (nothing), 2 and 3; any other value is an unsupported file (100015).
void UndoPredictor(uint32 predictor, uint8* data, uint32 width, uint32 rows, uint32 samplesPerPixel,
                   uint32 bytesPerSample, bool bigEndian);
// The inverse of UndoPredictor: the floating-point ones take samples in the machine's byte order.
void ApplyPredictor(uint32 predictor, uint8* data, uint32 width, uint32 rows, uint32 samplesPerPixel,
                    uint32 bytesPerSample, bool bigEndian);

// ---- small floats -----------------------------------------------------------------------
// Half: magnitude rounded to 10 mantissa bits, exact halves away from zero; beyond 65504 and
// infinities give +-65504; below 2^-25 a signed zero; NaN gives +0 (top ten mantissa bits not
// all zero) or +-65504.
uint16 FloatToHalf(real32 f);
real32 HalfToFloat(uint16 h);
// FP24: sign, 7 exponent bits (bias 63), 16 mantissa bits; the mantissa is cut, not rounded.
// Magnitudes of 2^64 and above and infinities clamp to the largest finite value; NaN gives +0.
uint32 FloatToFP24(real32 f);
real32 FP24ToFloat(uint32 v);
// The same rounding applied in place (what a float written at that depth reads back as).
real32 RoundToHalf(real32 f);
real32 RoundToFP24(real32 f);

// ---- uncompressed -----------------------------------------------------------------------
// Unpacks rows of bitsPerSample (1 to 16) samples, most significant bit first, each row
// starting on a byte boundary.
void UnpackBits(const uint8* data, size_t size, uint32 bitsPerSample, uint32 samplesPerRow, uint32 rows,
                uint16* out, int32 outRowStep);

// ---- plain TIFF imports -----------------------------------------------------------------
std::vector<uint8> DecodeLZW(const uint8* data, size_t size, size_t expectedSize);
std::vector<uint8> DecodePackBits(const uint8* data, size_t size, size_t expectedSize);

// ---- baseline JPEG (libjpeg-turbo) --------------------------------------------------------
// 8-bit grey or RGB, quality 0..100; RGB is stored as YCbCr with 2 x 2 chroma subsampling.
std::vector<uint8> EncodeJPEG(const uint8* pixels, uint32 width, uint32 height, uint32 components, int quality);
// Decodes to 8-bit samples (components as stored: 1 or 3), width and height returned.
std::vector<uint8> DecodeJPEG(const uint8* data, size_t size, uint32& width, uint32& height, uint32& components);

// ---- JPEG XL (libjxl) -----------------------------------------------------------------------
struct JxlEncodeOptions {
    float distance = 1.0f;
    uint32 effort = 7;
    uint32 decodeSpeed = 0;
    bool lossless = false;
    uint32 threads = 1; // 0 or 1: no parallel runner
};
// Samples are uint16 (bitsPerSample 16) or float (bitsPerSample 16, 24 or 32 with exponents
// 5, 7, 8); one naked codestream.
std::vector<uint8> EncodeJXL_uint16(const uint16* samples, uint32 width, uint32 height, uint32 channels,
                                    const JxlEncodeOptions& options);
std::vector<uint8> EncodeJXL_float(const float* samples, uint32 width, uint32 height, uint32 channels,
                                   uint32 bitsPerSample, const JxlEncodeOptions& options);
// Decodes into interleaved uint16 or float output of exactly width x height x channels.
void DecodeJXL_uint16(const uint8* data, size_t size, uint16* out, uint32 width, uint32 height, uint32 channels,
                      uint32 threads = 1);
void DecodeJXL_float(const uint8* data, size_t size, float* out, uint32 width, uint32 height, uint32 channels,
                     uint32 threads = 1);

} // namespace codec
