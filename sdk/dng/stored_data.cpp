// Whether the data a directory stores can stand for the image it claims, before the image is
// allocated.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "sdk/dng/info.h"
#include "sdk/io/stream.h"
#include "sdk/tiff/tags.h"

namespace {

// Headers, tables and padding that a small image carries beside its samples.
constexpr double kAllowanceBytes = 16u << 20;

// The most that one stored byte can stand for, in bytes of the decoded stream or, for JPEG,
// which codes samples directly, in samples. 0: no bound but the memory budget.
struct Expansion {
    double perByte = 0;
    bool inSamples = false;
};

Expansion expansionOf(uint32 compression, uint32 bits)
{
    switch (compression) {
    case ccUncompressed: return {1, false};
    // A two-byte run repeats one byte 128 times.
    case ccPackBits: return {64, false};
    // A 12-bit code stands for one string of the table, at most 3839 bytes long.
    case ccLZW: return {2560, false};
    // zlib's limit: 258 bytes from a one-bit length code and a one-bit distance code.
    case ccDeflate:
    case ccOldDeflate: return {1032, false};
    // Samples of more than 8 bits are lossless JPEG, whose shortest Huffman code is one bit.
    // Otherwise the data may be DCT JPEG, where one bit may stand for a whole 8 x 8 block
    // of a component sampled at a quarter of the pixels' rate.
    case ccJPEG: return {bits > 8 ? 8.0 : 2048.0, true};
    case ccLossyJPEG: return {2048, true};
    // JPEG XL stores a flat tile in a few dozen bytes, whatever its size.
    default: return {};
    }
}

} // namespace

void dng_ifd::CheckImageSize(dng_stream& stream, uint32 pixelSize) const
{
    std::string why;
    if (!IsConsistent(&why)) ThrowReadFile(why.c_str());
    CheckReadable();
    const uint64 length = stream.Length();
    const uint32 bits = fBitsPerSample[0];
    const uint32 tilePlanes = fPlanarConfiguration == 2 ? 1 : fSamplesPerPixel;
    const uint64 rowBytes = ((uint64)fTileWidth * tilePlanes * bits + 7) / 8;
    const uint32 down = TilesDown();
    std::vector<std::pair<uint64, uint64>> ranges;
    ranges.reserve(fTileOffsets.size());
    for (size_t i = 0; i < fTileOffsets.size(); ++i) {
        const uint64 off = fTileOffsets[i];
        if (off > length || fTileByteCounts[i] > length - off)
            ThrowEndOfFile(fUsesTiles ? "Tile data lies past the end of the file"
                                      : "Strip data lies past the end of the file");
        uint64 end = off + fTileByteCounts[i];
        if (fCompression == ccUncompressed) {
            // The samples are read from the offset on, whatever the count says: what counts is
            // what is read. Tiles are stored whole, the last strip only as far as the image goes.
            const uint32 row = (uint32)((i / TilesAcross()) % down) * fTileLength;
            const uint64 rows = fUsesTiles ? fTileLength : std::min(fTileLength, fImageLength - row);
            end = off + std::min(rowBytes * rows, length - off);
        }
        ranges.emplace_back(off, end);
    }
    // Only distinct bytes count: tiles that all point at the same data, or into one block,
    // justify nothing more than that data once.
    std::sort(ranges.begin(), ranges.end());
    uint64 stored = 0, coveredTo = 0;
    for (const auto& [begin, end] : ranges) {
        const uint64 from = std::max(begin, coveredTo);
        if (end > from) stored += end - from;
        coveredTo = std::max(coveredTo, end);
    }
    const Expansion e = expansionOf(fCompression, bits);
    if (e.perByte == 0) return;
    // In bytes of memory: a stored sample of `bits` becomes one of pixelSize bytes.
    const double memoryPerUnit = e.inSamples ? pixelSize : pixelSize * 8.0 / bits;
    const double need = (double)fImageWidth * fImageLength * fSamplesPerPixel * pixelSize;
    if (need > (double)stored * e.perByte * memoryPerUnit + kAllowanceBytes)
        ThrowReadFile("Image size is not justified by its stored data");
}
