// What the negative prepares for the writer: the raw data's unique identifier and JPEG XL tiles.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "sdk/codec/codecs.h"
#include "sdk/core/md5.h"
#include "sdk/dng/negative.h"
#include "sdk/host/host.h"
#include "sdk/write/tile_encoder.h"

namespace {
// Feeds the value to the digest as four bytes, least significant first, so the bytes hashed do not
// depend on how the machine orders them.
void putLE(MD5& md5, uint32 v)
{
    const uint8 b[4] = {(uint8)v, (uint8)(v >> 8), (uint8)(v >> 16), (uint8)(v >> 24)};
    md5.Update(b, 4);
}

// 16 and 24 are kept as requested; any other depth, zero included, is recorded as 32.
uint32 storedFloatBits(uint32 bits) { return (bits == 16 || bits == 24) ? bits : 32; }
} // namespace

// Takes ownership of the image and drops any prepared JXL tiles, since those describe the previous
// image. For a non-mosaic 16-bit image with a nonzero black, the samples are rescaled in place so
// that black becomes 0 and 65535 stays 65535.
void dng_negative::SetRawImageToSave(AutoPtr<dng_image>& image, uint16 blackLevel, uint32 floatBitDepth)
{
    // The digest thread reads fRawToSave, so it must finish before the image is replaced; this
    // also rethrows any error the thread stored.
    WaitRawDataUniqueID();
    fRawToSave.Reset(image.Release());
    ClearJXLCompressedData();
    fRawToSaveBlack = blackLevel;
    fRawToSaveFloatBits = floatBitDepth;
    if (!fRawToSave || HasMosaic() || fRawToSave->PixelType() != ttShort || blackLevel == 0) return;

    // Example: black 1024 gives a range of 64511, so 1024 maps to 0, 65535 maps to 65535, and
    // anything below black clamps to 0. The max keeps the range at least 1 when black is 65535.
    const real64 range = (real64)std::max(1, 65535 - (int32)blackLevel);
    auto rebase = [&](real64 v) { return std::floor((v - blackLevel) * 65535.0 / range + 0.5); };
    // Rebasing every possible value once into a table avoids repeating the floating-point work for
    // each sample.
    std::vector<uint16> lut(65536);
    for (uint32 v = 0; v < 65536; ++v) lut[v] = (uint16)std::clamp(rebase(v), 0.0, 65535.0);
    dng_pixel_buffer& buf = fRawToSave->Buffer();
    const dng_rect& b = fRawToSave->Bounds();
    const uint32 planes = fRawToSave->Planes();
    for (int32 r = b.t; r < b.b; ++r) {
        uint16* row = buf.DirtyPixel_uint16(r, b.l, 0);
        for (uint32 c = 0; c < b.W(); ++c)
            for (uint32 p = 0; p < planes; ++p) {
                // Indexing through the buffer's column and plane steps handles interleaved and
                // planar layouts alike.
                uint16& v = row[(int64)c * buf.fColStep + (int64)p * buf.fPlaneStep];
                v = lut[v];
            }
    }
    // White levels move with the samples and never fall below 1. Example: with black 1024, a white
    // of 60000 becomes 59912.
    for (uint32& w : fWhiteLevel) w = (uint32)std::max(1.0, rebase(w));
    // The samples now start at zero, and the digest records this new black.
    fRawToSaveBlack = 0;
}

void dng_negative::RecomputeRawDataUniqueID(dng_host&)
{
    ClearRawDataUniqueID();
    fRawDataUniqueID = DigestRawData();
}

void dng_negative::StartRawDataUniqueID(dng_host& host)
{
    ClearRawDataUniqueID();
    if (!fRawToSave) return;
    // With at most one area thread the digest runs inline. Otherwise it runs on a separate thread,
    // and WaitRawDataUniqueID must join that thread before the identifier is read or the image
    // changes.
    if (host.AreaTaskThreadCount() <= 1) {
        fRawDataUniqueID = DigestRawData();
        return;
    }
    fRawDigest = std::thread([this] {
        // An exception escaping a std::thread ends the program, so it is stored here and rethrown
        // by WaitRawDataUniqueID.
        try {
            fRawDataUniqueID = DigestRawData();
        } catch (...) {
            fRawDigestError = std::current_exception();
        }
    });
}

void dng_negative::WaitRawDataUniqueID()
{
    if (fRawDigest.joinable()) fRawDigest.join();
    // Exchanging the error for nullptr means each stored failure is rethrown only once.
    if (fRawDigestError) std::rethrow_exception(std::exchange(fRawDigestError, nullptr));
}

dng_fingerprint dng_negative::DigestRawData() const
{
    dng_fingerprint id;
    const dng_image* raw = fRawToSave.Get();
    // With no image to save, the default-constructed fingerprint is returned.
    if (!raw) return id;
    MD5 md5;
    // Layout first, so equal samples in another arrangement give another identifier.
    putLE(md5, raw->Width());
    putLE(md5, raw->Height());
    putLE(md5, raw->Planes());
    putLE(md5, raw->PixelType());
    // The float depth is hashed only for float data; other types contribute 0.
    putLE(md5, raw->PixelType() == ttFloat ? storedFloatBits(fRawToSaveFloatBits) : 0);
    putLE(md5, fRawToSaveBlack);
    if (HasMosaic()) {
        const dng_mosaic_info& m = *fMosaicInfo;
        putLE(md5, (uint32)m.fCFAPatternSize.v);
        putLE(md5, (uint32)m.fCFAPatternSize.h);
        // The loops stop at kMaxCFAPattern so that a larger stated pattern size never reads past
        // the pattern array.
        for (int32 r = 0; r < m.fCFAPatternSize.v && r < (int32)dng_mosaic_info::kMaxCFAPattern; ++r)
            for (int32 c = 0; c < m.fCFAPatternSize.h && c < (int32)dng_mosaic_info::kMaxCFAPattern; ++c)
                putLE(md5, m.fCFAPattern[r][c]);
    } else {
        // Two zeros stand in for the pattern size, keeping the same layout fields in the byte
        // stream.
        putLE(md5, 0);
        putLE(md5, 0);
    }
    const dng_pixel_buffer& buf = raw->Buffer();
    const dng_rect& b = raw->Bounds();
    const uint32 size = raw->PixelSize();
    const size_t rowBytes = (size_t)raw->Width() * raw->Planes() * size;
    // Interleaved rows on a little-endian machine are already the bytes to digest.
    if (std::endian::native == std::endian::little && buf.fPlane == 0 && buf.fPlaneStep == 1 &&
        buf.fColStep == (int32)raw->Planes()) {
        // When the rows are contiguous too, the whole image is one block and needs a single
        // update.
        if (buf.fRowStep == (int32)(raw->Width() * raw->Planes())) {
            md5.Update((const uint8*)buf.ConstPixel(b.t, b.l, 0), rowBytes * raw->Height());
        } else {
            for (int32 r = b.t; r < b.b; ++r) md5.Update((const uint8*)buf.ConstPixel(r, b.l, 0), rowBytes);
        }
        md5.Final(id.data);
        return id;
    }
    // Otherwise each row is gathered sample by sample into this buffer before it is hashed.
    std::vector<uint8> row((size_t)raw->Width() * raw->Planes() * size);
    for (int32 r = b.t; r < b.b; ++r) {
        uint8* d = row.data();
        for (int32 c = b.l; c < b.r; ++c)
            for (uint32 p = 0; p < raw->Planes(); ++p) {
                const uint8* s = (const uint8*)buf.ConstPixel(r, c, p);
                // Little-endian whatever the machine.
                uint32 v = 0;
                std::memcpy(&v, s, size);
                for (uint32 i = 0; i < size; ++i) *d++ = (uint8)(v >> (8 * i));
            }
        md5.Update(row.data(), row.size());
    }
    md5.Final(id.data);
    return id;
}

// Builds the identifier from the compressed tiles rather than from the samples: layout, tile size
// and interleave first, then each tile. Hashing each tile's length before its bytes stops a
// different split of the same bytes from giving the same digest.
void dng_negative::RecomputeRawDataUniqueIDFromPreparedTiles()
{
    ClearRawDataUniqueID();
    const dng_image* raw = fRawToSave.Get();
    // Without an image or prepared tiles the identifier is left cleared.
    if (!raw || fJxlTiles.empty()) return;
    MD5 md5;
    putLE(md5, raw->Width());
    putLE(md5, raw->Height());
    putLE(md5, raw->Planes());
    putLE(md5, raw->PixelType());
    putLE(md5, (uint32)fJxlTileSize.v);
    putLE(md5, (uint32)fJxlTileSize.h);
    putLE(md5, (uint32)fJxlInterleave.v);
    putLE(md5, (uint32)fJxlInterleave.h);
    for (const std::vector<uint8>& tile : fJxlTiles) {
        putLE(md5, (uint32)tile.size());
        md5.Update(tile.data(), tile.size());
    }
    md5.Final(fRawDataUniqueID.data);
}

void dng_negative::PrepareJXLCompressedData(dng_host& host, bool lossless)
{
    ClearJXLCompressedData();
    const dng_image* raw = fRawToSave.Get();
    if (!raw) return;
    // Only 16-bit integer and float images can be tiled; any other type throws.
    if (raw->PixelType() != ttShort && raw->PixelType() != ttFloat) ThrowNotYetImplemented("Unsupported pixel type");
    dng_jxl_encode_settings s = host.JxlSettingsFor(kJxlUseRawImage, *raw, this);
    s.lossless = lossless;
    // A distance of 0 requests exact coding from the encoder settings.
    if (lossless) s.distance = 0.0f;
    dng_tile_encoding e;
    e.codec = dng_tile_codec::jxl;
    e.isFloat = raw->PixelType() == ttFloat;
    // Integer samples are always stored as 16 bits; float depth follows storedFloatBits.
    e.storedBits = e.isFloat ? storedFloatBits(fRawToSaveFloatBits) : 16;
    e.jxl = s;
    // A lossy coder given a plain mosaic treats the colour pattern as fine detail and blends
    // neighbouring sites of different colours; interleaved, each colour is its own sub-image.
    // Lossless data is stored plainly: it decodes exactly either way.
    if (!lossless && raw->Planes() == 1 && HasMosaic() && fMosaicInfo->IsBayer2x2()) {
        // With a 2 x 2 interleave, each of the four colour sites forms its own quarter-size
        // sub-image.
        e.rowInterleave = 2;
        e.columnInterleave = 2;
    }
    const dng_tile_layout layout =
        TileLayoutForBytes(raw->Bounds(), raw->Planes(), e.storedBits / 8, e.isFloat ? 524288 : 131072);
    fJxlTiles = EncodeTiles(host, *raw, layout, e);
    // The tile size and interleave are kept alongside the tiles;
    // RecomputeRawDataUniqueIDFromPreparedTiles hashes both.
    fJxlTileSize = layout.tile;
    fJxlInterleave = dng_point((int32)e.rowInterleave, (int32)e.columnInterleave);
    fJxlLossless = lossless;
    fJxlSettings = s;
}

// The writer is not used; this overload forwards to the one above.
void dng_negative::PrepareJXLCompressedData(dng_host& host, dng_image_writer&, bool lossless)
{
    PrepareJXLCompressedData(host, lossless);
}
