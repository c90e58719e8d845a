#pragma once
// Cuts an image into TIFF tiles and encodes them (uncompressed, lossless JPEG, deflate with the
// floating-point predictor, JPEG XL) through the host's area tasks. The bytes of every tile
// depend only on the image and the settings, never on the thread count.
#include <memory>
#include <vector>

#include "sdk/host/host.h"
#include "sdk/tiff/tags.h"

// Each value is the codec's TIFF Compression code.
enum class dng_tile_codec : uint32 {
    uncompressed = ccUncompressed,
    losslessJPEG = ccJPEG,
    deflate = ccDeflate,
    jxl = ccJXL,
};

struct dng_tile_layout {
    dng_point tile{256, 256}; // (rows, columns)
    uint32 across = 0;
    uint32 down = 0;
    uint32 Count() const { return across * down; }
    dng_rect TileArea(const dng_rect& bounds, uint32 index) const;
};

struct dng_tile_encoding {
    dng_tile_codec codec = dng_tile_codec::uncompressed;
    uint32 storedBits = 16;  // 8 or 16 for integers; 16, 24 or 32 for floats
    bool isFloat = false;
    bool cfa = false;        // lossless JPEG puts same-colour neighbours into two components
    // Rows (columns) stored as that many fields, one after another within each tile: field f
    // holds every factor-th row (column) from f. With 2 and 2 each site of a 2 x 2 mosaic
    // becomes a sub-image of its own, which a lossy coder sees as one smooth picture.
    uint32 rowInterleave = 1;
    uint32 columnInterleave = 1;
    dng_jxl_encode_settings jxl;
};

// Tiles of about targetBytes of stored samples, sides a multiple of 16 and never larger than
// the image (rounded up to 16).
dng_tile_layout TileLayoutForBytes(const dng_rect& bounds, uint32 planes, uint32 bytesPerSample, uint32 targetBytes);
dng_tile_layout TileLayoutFixed(const dng_rect& bounds, const dng_point& tile);

// The stored bytes of one uncompressed tile (little-endian), edges replicated into the padding.
std::vector<uint8> UncompressedTileBytes(const dng_image& image, const dng_rect& tileArea,
                                         const dng_tile_encoding& encoding);
// Encodes one tile with the encoding's codec.
std::vector<uint8> EncodeTile(const dng_image& image, const dng_rect& tileArea, const dng_tile_encoding& encoding,
                              uint32 jxlThreads);
// Every tile of the layout, in row order, encoded in parallel through host.PerformAreaTask.
std::vector<std::vector<uint8>> EncodeTiles(dng_host& host, const dng_image& image, const dng_tile_layout& layout,
                                            const dng_tile_encoding& encoding);
class dng_packed_tiles;
// The same tiles, packed into large blocks (see dng_packed_tiles).
std::unique_ptr<dng_packed_tiles> EncodeTilesPacked(dng_host& host, const dng_image& image,
                                                    const dng_tile_layout& layout, const dng_tile_encoding& encoding);
