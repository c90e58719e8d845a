/*
 * Writes TIFF and DNG files from in-memory images and negatives. Each image file directory is an
 * IfdPlan: a tiff_directory of entries plus the data blocks (strips or tiles) its offset tags must
 * point at, held as owned bytes, as views into packed tiles, or as producers run at write time.
 * writeFile lays out every directory first and every block after them, then patches strip and tile
 * offsets. It hands directory links (SubIFDs, Exif, GPS) to a caller's callback, writes the
 * blocks, lets a second callback change late values, and writes the header and directories last.
 * WriteTIFF builds a single plan for an uncompressed image; WriteDNG builds raw, cache, preview,
 * Exif and GPS plans, with IFD 0 carrying the shared metadata.
 */
#include "sdk/write/image_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

#include "sdk/codec/codecs.h"
#include "sdk/core/safe_math.h"
#include "sdk/dng/negative.h"
#include "sdk/io/stream.h"
#include "sdk/tiff/tags.h"
#include "sdk/write/packed_tiles.h"
#include "sdk/write/tiff_directory.h"
#include "sdk/write/tile_encoder.h"
#include "sdk/core/timer.h"

namespace {

// One block of image data: held in memory (its own bytes, or a view of bytes its directory
// keeps), or produced when it is written.
struct DataBlock {
    // Bytes the block takes in the file before its even padding; the layout is computed from it,
    // and a producer's result must match it exactly.
    uint64 size = 0;
    // Owned bytes, used only when neither make nor view is set.
    std::vector<uint8> bytes;
    // Borrowed pointer into the dng_packed_tiles held by the same IfdPlan; it stays valid only
    // while that plan lives.
    const uint8* view = nullptr;
    // Producer run once by writeFile just before the block is written; it takes precedence over
    // view and bytes.
    std::function<std::vector<uint8>()> make;
};

// One directory to be written: its entries, its data blocks in offset-tag order, and the file
// positions FileLayout::Plan assigns to both.
struct IfdPlan {
    tiff_directory dir;
    std::vector<DataBlock> blocks;
    std::unique_ptr<dng_packed_tiles> packed; // what the blocks' views show
    // Stays 0 for directories without data blocks (Exif, GPS), which tells writeFile not to patch
    // any offset list for them.
    uint16 offsetsTag = 0; // strip or tile offsets
    uint16 countsTag = 0;
    // File position of this directory, set by FileLayout::Plan and read by writeFile and the link
    // callbacks.
    uint64 offset = 0;
    // Parallel to blocks: blockOffsets[i] is where blocks[i] starts in the file.
    std::vector<uint64> blockOffsets;
};

// Rounds up to an even value, e.g. 7 gives 8 and 8 stays 8; data blocks with an odd size get a
// zero pad byte in writeFile to match.
uint64 even(uint64 x) { return (x + 1) & ~(uint64)1; }

// Must run after every block has been pushed, because it counts them; it adds the byte counts and
// an offset list of zeros so the directory reaches its final size before layout.
void setBlocks(IfdPlan& ifd, uint16 offsetsTag, uint16 countsTag)
{
    ifd.offsetsTag = offsetsTag;
    ifd.countsTag = countsTag;
    std::vector<uint32> counts;
    for (const auto& b : ifd.blocks) {
        // Byte counts are stored as 32-bit LONGs, so a block above 4 GiB cannot be described even
        // when the file itself would switch to BigTIFF.
        if (b.size > 0xFFFFFFFFull) ThrowImageTooBigDNG();
        counts.push_back((uint32)b.size);
    }
    ifd.dir.AddLongs(countsTag, counts);
    // Zero placeholders, replaced by writeFile through SetOffsets once the layout is known.
    ifd.dir.AddOffsets(offsetsTag, std::vector<uint64>(ifd.blocks.size(), 0));
}

// Takes each encoded tile by move, so the blocks own the bytes; the order of the vector becomes
// the order of TileOffsets and TileByteCounts.
void addTiles(IfdPlan& ifd, const dng_tile_layout& layout, std::vector<std::vector<uint8>> tiles)
{
    // tile.h is the tile width in columns and tile.v its height in rows.
    ifd.dir.AddLong(tiff_tag::TileWidth, (uint32)layout.tile.h);
    ifd.dir.AddLong(tiff_tag::TileLength, (uint32)layout.tile.v);
    for (auto& t : tiles) {
        DataBlock b;
        b.size = t.size();
        b.bytes = std::move(t);
        ifd.blocks.push_back(std::move(b));
    }
    setBlocks(ifd, tiff_tag::TileOffsets, tiff_tag::TileByteCounts);
}

// The blocks only point into the packed buffer, so nothing is copied; the buffer is then kept in
// ifd.packed for as long as those views are used.
void addTiles(IfdPlan& ifd, const dng_tile_layout& layout, std::unique_ptr<dng_packed_tiles> tiles)
{
    ifd.dir.AddLong(tiff_tag::TileWidth, (uint32)layout.tile.h);
    ifd.dir.AddLong(tiff_tag::TileLength, (uint32)layout.tile.v);
    for (uint32 i = 0; i < tiles->Count(); ++i) {
        DataBlock b;
        b.size = tiles->Size(i);
        b.view = tiles->Data(i);
        ifd.blocks.push_back(std::move(b));
    }
    // Moving the unique_ptr leaves the pointed-to tiles where they are, so the views taken in the
    // loop above stay valid.
    ifd.packed = std::move(tiles);
    setBlocks(ifd, tiff_tag::TileOffsets, tiff_tag::TileByteCounts);
}

// Lays out and writes the file: header, the directories, then every data block, in order.
// IFD 0 is plans[0]; its children are linked by the caller through the offsets it is given.
struct FileLayout {
    bool bigTiff = false;
    uint64 total = 0;

    // Places directories back to back after the header, each on an even offset, then every data
    // block in directory order. Example for a classic file with two directories of 150 and 33
    // bytes: the first sits at 8, the second at 158, and the first block at even(191) = 192.
    // Returns the end of the file.
    uint64 Plan(std::vector<IfdPlan*>& ifds, bool big)
    {
        // The header is 8 bytes for classic TIFF and 16 for BigTIFF, matching what writeFile
        // writes at offset 0.
        uint64 pos = big ? 16 : 8;
        for (IfdPlan* p : ifds) {
            p->offset = pos;
            pos = even(pos + p->dir.Size(big));
        }
        for (IfdPlan* p : ifds) {
            // Cleared because Plan can run twice, first for classic TIFF and then again for
            // BigTIFF.
            p->blockOffsets.clear();
            for (const auto& b : p->blocks) {
                p->blockOffsets.push_back(pos);
                pos = even(pos + b.size);
            }
        }
        return pos;
    }
};

// The data blocks are written before the header and the directories: beforeDirectories may
// still change the values of directory entries (not their sizes, which the layout counted) while
// the data is on its way to the file.
void writeFile(dng_stream& stream, std::vector<IfdPlan*>& ifds, bool allowBigTIFF,
               const std::function<void(bool)>& linkOffsets, bool dng,
               const std::function<void()>& beforeDirectories = nullptr)
{
    // The first layout assumes classic TIFF, whose offsets are 32-bit.
    FileLayout layout;
    uint64 total = layout.Plan(ifds, false);
    bool big = false;
    // If the end of the file is past 4 GiB, BigTIFF is required; the layout is redone because
    // directory sizes differ between the two forms.
    if (total > 0xFFFFFFFFull) {
        if (!allowBigTIFF) {
            // DNG output reports its own too-big error; any other output falls through to the TIFF
            // one.
            if (dng) ThrowImageTooBigDNG();
            ThrowImageTooBigTIFF();
        }
        big = true;
        total = layout.Plan(ifds, true);
    }
    // Offsets are patched before any size is recorded; SetOffsets must keep the entry's size, or
    // the check at the directory write throws.
    for (IfdPlan* p : ifds)
        if (p->offsetsTag) p->dir.SetOffsets(p->offsetsTag, p->blockOffsets);
    // The callback runs after every offset is final, so it can copy other directories' positions
    // into link entries.
    linkOffsets(big);

    // Sizes are taken after all patching and compared again just before each directory is written,
    // so a late change that would move entries throws instead of corrupting the file.
    std::vector<uint64> planned;
    for (IfdPlan* p : ifds) planned.push_back(p->dir.Size(big));

    // The byte order is always little-endian, matching the 'II' header below.
    stream.SetLittleEndian();
    const uint8 zero = 0;
    for (IfdPlan* p : ifds) {
        for (size_t i = 0; i < p->blocks.size(); ++i) {
            DataBlock& b = p->blocks[i];
            // Each block is written at its planned position; the stream seeks there instead of
            // relying on the previous block's end.
            stream.SetWritePosition(p->blockOffsets[i]);
            if (b.make) {
                // The producer runs only here, so work such as strip extraction happens during
                // writing, and its bytes are freed after each block.
                std::vector<uint8> bytes = b.make();
                // A different size would overlap the next block and break the byte count already
                // in the directory.
                if (bytes.size() != b.size) ThrowProgramError("Data block size changed");
                stream.Put(bytes.data(), bytes.size());
            } else if (b.view) {
                stream.Put(b.view, b.size);
            } else {
                stream.Put(b.bytes.data(), b.bytes.size());
            }
            // Pads odd blocks to even, as even() assumed in the layout.
            if (b.size & 1) stream.Put(&zero, 1);
        }
    }
    // Called after all block data is out and before the directories; WriteDNG uses it to put the
    // finished raw digest into IFD 0.
    if (beforeDirectories) beforeDirectories();

    // The header goes last because it needs IFD 0's final offset, which may come from the BigTIFF
    // layout.
    stream.SetWritePosition(0);
    const uint8 header[2] = {'I', 'I'};
    stream.Put(header, 2);
    // BigTIFF header: version 43, 8-byte offsets, a zero reserved word and a 64-bit offset of IFD
    // 0, 16 bytes in all.
    if (big) {
        stream.Put_uint16(43);
        stream.Put_uint16(8);
        stream.Put_uint16(0);
        stream.Put_uint64(ifds[0]->offset);
    } else {
        // Classic header: version 42 and a 32-bit offset of IFD 0, 8 bytes in all; the cast holds
        // because the layout ended below 4 GiB.
        stream.Put_uint16(42);
        stream.Put_uint32((uint32)ifds[0]->offset);
    }
    for (size_t i = 0; i < ifds.size(); ++i) {
        if (ifds[i]->dir.Size(big) != planned[i]) ThrowProgramError("TIFF directory size changed");
        ifds[i]->dir.Write(stream, ifds[i]->offset, big, 0);
    }
    stream.Flush();
}

// ---- uncompressed strips ------------------------------------------------------------------

// Strips follow one another without gaps, as readers that load uncompressed raw data in one
// run expect.
void addStrips(IfdPlan& ifd, const dng_image& image, const dng_tile_encoding& enc)
{
    // Bytes per row of interleaved samples; e.g. 1000 columns, 3 planes and 16 stored bits give
    // 6000 bytes.
    const uint64 rowBytes = (uint64)image.Width() * image.Planes() * (enc.storedBits / 8);
    // Aims at about 128 KiB per strip: 131072 / 6000 gives 21 rows. A row wider than that, or a
    // zero row size, gives 1 row, and the result never exceeds the image height.
    const uint32 rowsPerStrip = (uint32)std::clamp<uint64>(rowBytes ? 131072 / rowBytes : 1, 1, image.Height());
    ifd.dir.AddLong(tiff_tag::RowsPerStrip, rowsPerStrip);
    const dng_rect& b = image.Bounds();
    // The last strip holds the remainder: a height of 50 with 21 rows per strip gives strips of
    // 21, 21 and 8 rows.
    for (uint32 top = 0; top < image.Height(); top += rowsPerStrip) {
        const uint32 rows = std::min(rowsPerStrip, image.Height() - top);
        DataBlock blk;
        // The size is known before encoding, so the layout can place the strip; the producer must
        // return exactly rowBytes * rows bytes or writeFile throws.
        blk.size = rowBytes * rows;
        // Only a pointer to the image is captured, so the image must stay alive until writeFile
        // has run the producer.
        const dng_image* img = &image;
        blk.make = [img, b, top, rows, enc]() {
            // Rectangle in (top, left, bottom, right) order: the strip's rows, counted from the
            // image's own top, across the full width.
            const dng_rect area(b.t + (int32)top, b.l, b.t + (int32)(top + rows), b.r);
            return UncompressedTileBytes(*img, area, enc);
        };
        ifd.blocks.push_back(std::move(blk));
    }
    setBlocks(ifd, tiff_tag::StripOffsets, tiff_tag::StripByteCounts);
}

// Writes the samples as they are held: float images as floats, others at their own pixel size,
// with no conversion.
void addStrips(IfdPlan& ifd, const dng_image& image)
{
    dng_tile_encoding e;
    e.isFloat = image.PixelType() == ttFloat;
    e.storedBits = image.PixelSize() * 8;
    addStrips(ifd, image, e);
}

// Every image written here is chunky (PlanarConfiguration 1, samples interleaved), with one
// BitsPerSample value repeated for each plane.
void addBasicImageTags(IfdPlan& ifd, uint32 width, uint32 height, uint32 planes, uint32 bits, uint32 compression,
                       uint32 photometric)
{
    ifd.dir.AddLong(tiff_tag::ImageWidth, width);
    ifd.dir.AddLong(tiff_tag::ImageLength, height);
    ifd.dir.AddShorts(tiff_tag::BitsPerSample, std::vector<uint16>(planes, (uint16)bits));
    ifd.dir.AddShort(tiff_tag::Compression, (uint16)compression);
    ifd.dir.AddShort(tiff_tag::PhotometricInterpretation, (uint16)photometric);
    ifd.dir.AddShort(tiff_tag::SamplesPerPixel, (uint16)planes);
    ifd.dir.AddShort(tiff_tag::PlanarConfiguration, 1);
}

// ---- metadata helpers ---------------------------------------------------------------------

std::vector<dng_srational> matrixRationals(const dng_matrix& m)
{
    // Flattens the matrix row by row into signed rationals with a denominator of 10000.
    std::vector<dng_srational> v;
    for (uint32 r = 0; r < m.Rows(); ++r)
        for (uint32 c = 0; c < m.Cols(); ++c) {
            dng_srational x;
            x.Set_real64(m[r][c], 10000);
            v.push_back(x);
        }
    return v;
}

// The default denominator is 1000000, used for white balance values in addSharedMetadata.
dng_urational urationalOf(real64 x, uint32 d = 1000000)
{
    dng_urational r;
    r.Set_real64(x, d);
    return r;
}

void addMatrix(tiff_directory& dir, uint16 tag, const dng_matrix& m)
{
    // An empty matrix leaves the tag out altogether.
    if (m.NotEmpty()) dir.AddSRationals(tag, matrixRationals(m));
}

void addTextIfAny(tiff_directory& dir, uint16 tag, const dng_string& s)
{
    if (s.NotEmpty()) dir.AddText(tag, s.str());
}

// Tags of a kept list that must never be copied: they describe pixel data, offsets or
// structures this writer rebuilds.
bool mayPassThrough(const dng_tiff_entry& e)
{
    // IFD-typed entries hold offsets into the source file that mean nothing here; a type of
    // unknown size cannot be length-checked, so it is dropped too.
    if (e.type == ttTagIfd || e.type == ttTagIfd8 || TiffTypeSize(e.type) == 0) return false;
    // The stored bytes must match the declared count, e.g. a SHORT entry with count 3 needs 6
    // bytes; the 64-bit product cannot overflow.
    if ((uint64)e.count * TiffTypeSize(e.type) != e.bytes.size()) return false;
    switch (e.tag) {
    case tiff_tag::StripOffsets: case tiff_tag::StripByteCounts:
    case tiff_tag::TileOffsets: case tiff_tag::TileByteCounts:
    case tiff_tag::SubIFDs: case tiff_tag::ExifIFD: case tiff_tag::GPSIFD: case tiff_tag::InteroperabilityIFD:
    case tiff_tag::MakerNote:
    case tiff_tag::JPEGInterchangeFormat: case tiff_tag::JPEGInterchangeFormatLength:
    case tiff_tag::OriginalRawFileData: case tiff_tag::ActiveArea: case tiff_tag::MaskedAreas:
    case tiff_tag::RawImageDigest: case tiff_tag::NewRawImageDigest: case tiff_tag::OriginalRawFileDigest:
    case tiff_tag::CacheVersion:
        return false;
    default:
        return true;
    }
}

void addPassThrough(tiff_directory& dir, const std::vector<dng_tiff_entry>& entries)
{
    // An entry is skipped when the directory already has its tag, so tags this writer set itself
    // keep its values over kept ones.
    for (const auto& e : entries)
        if (mayPassThrough(e) && !dir.Has(e.tag)) dir.Add(e);
}

void addPreviewInfo(tiff_directory& dir, const dng_preview_info& info)
{
    addTextIfAny(dir, tiff_tag::PreviewApplicationName, info.fApplicationName);
    addTextIfAny(dir, tiff_tag::PreviewApplicationVersion, info.fApplicationVersion);
    addTextIfAny(dir, tiff_tag::PreviewSettingsName, info.fSettingsName);
    // The settings digest is written only when valid, as its 16 bytes.
    if (info.fSettingsDigest.IsValid())
        dir.AddBytes(tiff_tag::PreviewSettingsDigest,
                     std::vector<uint8>(info.fSettingsDigest.data, info.fSettingsDigest.data + 16));
    // The colour space is always written, even when the other preview fields are empty.
    dir.AddLong(tiff_tag::PreviewColorSpace, info.fColorSpace);
    addTextIfAny(dir, tiff_tag::PreviewDateTime, info.fDateTime);
}

// A JPEG preview becomes one strip holding its whole compressed stream; an image preview becomes
// uncompressed strips of its pixels. Any other kind throws.
void addPreview(IfdPlan& ifd, const dng_preview& preview)
{
    ifd.dir.AddLong(tiff_tag::NewSubFileType, sfPreviewImage);
    if (const auto* jp = dynamic_cast<const dng_jpeg_preview*>(&preview)) {
        const uint32 planes = jp->fPlanes;
        // Three planes are stored as YCbCr and anything else as BlackIsZero, always at 8 bits.
        addBasicImageTags(ifd, jp->Width(), jp->Height(), planes, 8, ccJPEG, planes == 3 ? piYCbCr : piBlackIsZero);
        if (planes == 3)
            ifd.dir.AddShorts(tiff_tag::YCbCrSubSampling,
                              {(uint16)jp->fYCbCrSubSampling.h, (uint16)jp->fYCbCrSubSampling.v});
        // RowsPerStrip equals the height, which declares the single strip below.
        ifd.dir.AddLong(tiff_tag::RowsPerStrip, jp->Height());
        DataBlock b;
        b.size = jp->fCompressedData.size();
        // Copied because the preview is const; the block then owns its bytes.
        b.bytes = jp->fCompressedData;
        ifd.blocks.push_back(std::move(b));
        setBlocks(ifd, tiff_tag::StripOffsets, tiff_tag::StripByteCounts);
    } else if (const auto* ip = dynamic_cast<const dng_image_preview*>(&preview)) {
        const dng_image* img = ip->Image();
        if (!img) ThrowProgramError("Preview without an image");
        // Three or more planes are tagged RGB, fewer BlackIsZero; the strips carry the image's own
        // samples.
        addBasicImageTags(ifd, img->Width(), img->Height(), img->Planes(), 8, ccUncompressed,
                          img->Planes() >= 3 ? piRGB : piBlackIsZero);
        addStrips(ifd, *img);
    } else {
        ThrowProgramError("Unknown preview kind");
    }
    addPreviewInfo(ifd.dir, preview.fInfo);
}

} // namespace

// Indexes past the end take the last entry, e.g. index 5 gives 63 and index 40 gives 100.
int dng_image_writer::JpegQualityForIndex(uint32 index)
{
    static const int kQuality[13] = {8, 16, 25, 38, 50, 63, 72, 79, 86, 91, 95, 98, 100};
    return kQuality[std::min<uint32>(index, 12)];
}

void dng_image_writer::EncodeJPEGPreview(dng_host&, const dng_image& image, dng_jpeg_preview& preview,
                                         uint32 qualityIndex)
{
    // The JPEG encoder is given 8-bit interleaved samples, so only 1- or 3-plane byte images are
    // accepted.
    if (image.PixelType() != ttByte || (image.Planes() != 1 && image.Planes() != 3))
        ThrowProgramError("JPEG preview needs an 8-bit image with 1 or 3 planes");
    // Rows that lie one after another are encoded where they are: a copy would take as many
    // fresh small pages as the image has, one fault each, on the previews' own thread.
    const dng_pixel_buffer& buf = image.Buffer();
    const uint32 planes = image.Planes();
    const uint8* pixels = nullptr;
    std::vector<uint8> copy;
    // The fast path needs plane 0 first, planes adjacent, one pixel every planes bytes and rows
    // with no padding, i.e. exactly the tightly packed layout the encoder reads.
    if (buf.fPlane == 0 && buf.fPlaneStep == 1 && buf.fColStep == (int32)planes &&
        (int64)buf.fRowStep == (int64)image.Width() * planes) {
        pixels = buf.ConstPixel_uint8(image.Bounds().t, image.Bounds().l, 0);
    } else {
        // Otherwise the pixels are repacked into a tight 8-bit buffer that lives until the encoder
        // returns.
        dng_tile_encoding e;
        e.storedBits = 8;
        copy = UncompressedTileBytes(image, image.Bounds(), e);
        pixels = copy.data();
    }
    preview.fCompressedData =
        codec::EncodeJPEG(pixels, image.Width(), image.Height(), planes, JpegQualityForIndex(qualityIndex));
    // dng_point takes rows first, so height then width.
    preview.fPreviewSize = dng_point((int32)image.Height(), (int32)image.Width());
    preview.fPlanes = image.Planes();
    // Recorded for the YCbCrSubSampling tag that addPreview writes for 3-plane previews.
    preview.fYCbCrSubSampling = image.Planes() == 3 ? dng_point(2, 2) : dng_point(1, 1);
}

void dng_image_writer::WriteTIFF(dng_host&, dng_stream& stream, const dng_image& image, uint32 photometric,
                                 uint32 compression, const dng_negative* negative, const dng_tiff_picture_info* picture)
{
    // Only uncompressed TIFF output is handled; any other compression throws.
    if (compression != ccUncompressed) ThrowNotYetImplemented("TIFF compression");
    const uint32 type = image.PixelType();
    if (type != ttByte && type != ttShort && type != ttFloat) ThrowNotYetImplemented("Unsupported pixel type");
    // An empty image or one without planes is rejected before any tag is added.
    if (image.Bounds().IsEmpty() || image.Planes() == 0) ThrowProgramError("Empty image");
    const uint32 planes = image.Planes();
    // SamplesPerPixel is a SHORT, so more than 65535 planes cannot be written.
    if (planes > 0xFFFF) ThrowImageTooBigTIFF();
    IfdPlan ifd;
    ifd.dir.AddLong(tiff_tag::NewSubFileType, sfMainImage);
    addBasicImageTags(ifd, image.Width(), image.Height(), planes, image.PixelSize() * 8, ccUncompressed, photometric);
    // Planes beyond the colour channels are declared as extra samples with value 0; e.g. RGB with
    // 4 planes gets one ExtraSamples entry.
    const uint32 colour = photometric == piRGB ? 3 : 1;
    if (planes > colour) ifd.dir.AddShorts(tiff_tag::ExtraSamples, std::vector<uint16>(planes - colour, 0));
    ifd.dir.AddShorts(tiff_tag::SampleFormat, std::vector<uint16>(planes, (uint16)(type == ttFloat ? sfFloatingPoint : sfUnsignedInteger)));
    // The negative's orientation, so that the picture stands as its DNG does; the pixels stay as
    // they are stored. Without one (or upright) the file has no Orientation tag.
    if (negative) {
        // Only values 2 to 8 are written; 1, 0 or anything out of range leaves the tag out.
        const uint32 orientation = negative->Metadata().BaseOrientation();
        if (orientation >= 2 && orientation <= 8) ifd.dir.AddShort(tiff_tag::Orientation, (uint16)orientation);
    }
    // A resolution with a zero numerator or denominator is left out; otherwise it applies to both
    // axes.
    if (picture && picture->resolution.d != 0 && picture->resolution.n != 0) {
        ifd.dir.AddRational(tiff_tag::XResolution, picture->resolution);
        ifd.dir.AddRational(tiff_tag::YResolution, picture->resolution);
        ifd.dir.AddShort(tiff_tag::ResolutionUnit, 2); // inches
    }
    ifd.dir.AddText(tiff_tag::Software, "Zaffrel");
    if (picture && !picture->iccProfile.empty()) {
        // The profile's byte count has to fit the 32-bit count field.
        if (picture->iccProfile.size() > 0xFFFFFFFFu) ThrowProgramError("ICC profile too large");
        ifd.dir.AddBytes(tiff_tag::InterColorProfile, picture->iccProfile, ttTagUndefined);
    }
    // Strips come last so setBlocks sees the full block list.
    addStrips(ifd, image);
    std::vector<IfdPlan*> ifds{&ifd};
    // BigTIFF is allowed, and with a single directory there are no links to fill in.
    writeFile(stream, ifds, true, [](bool) {}, false);
}

// ---- DNG ----------------------------------------------------------------------------------

namespace {

// The raw data's encoding and tiling; usePrepared means the tiles are the negative's ready JPEG XL
// tiles rather than ones encoded here.
struct RawChoice {
    dng_tile_encoding encoding;
    dng_tile_layout layout;
    bool usePrepared = false;
};

// The codec is chosen in this order: uncompressed when asked; prepared JPEG XL tiles when present
// and the allowed backward version is at least 1.7; deflate for floats; lossless JPEG for 16-bit
// integers; uncompressed for anything else, which here means 8-bit.
RawChoice chooseRawEncoding(dng_host& host, const dng_negative& negative, const dng_image& raw, bool uncompressed,
                            uint32 maxBackward)
{
    RawChoice c;
    const bool isFloat = raw.PixelType() == ttFloat;
    dng_tile_encoding& e = c.encoding;
    e.isFloat = isFloat;
    // Only a single-plane mosaic counts as CFA data.
    e.cfa = negative.HasMosaic() && raw.Planes() == 1;
    if (isFloat) {
        const uint32 bits = negative.RawImageToSaveFloatBits();
        // Float raws are stored at 16 or 24 bits when asked, otherwise at 32.
        e.storedBits = (bits == 16 || bits == 24) ? bits : 32;
    } else {
        e.storedBits = raw.PixelSize() * 8;
    }
    const uint32 bytes = e.storedBits / 8;
    const bool prepared = !negative.fJxlTiles.empty();
    if (uncompressed) {
        e.codec = dng_tile_codec::uncompressed;
    } else if (prepared && maxBackward >= DNGVersion(1, 7, 0, 0)) {
        e.codec = dng_tile_codec::jxl;
        e.jxl = negative.fJxlSettings;
        e.rowInterleave = (uint32)negative.fJxlInterleave.v;
        e.columnInterleave = (uint32)negative.fJxlInterleave.h;
        c.usePrepared = true;
    } else if (isFloat) {
        e.codec = dng_tile_codec::deflate;
    } else if (raw.PixelType() == ttShort) {
        e.codec = dng_tile_codec::losslessJPEG;
    } else {
        e.codec = dng_tile_codec::uncompressed;
    }
    if (c.usePrepared) {
        // Prepared tiles fix the layout; their count must match it exactly, or the tiles cannot be
        // assigned to positions.
        c.layout = TileLayoutFixed(raw.Bounds(), negative.fJxlTileSize);
        if (c.layout.Count() != negative.fJxlTiles.size()) ThrowProgramError("Prepared JPEG XL tiles do not match");
    } else if (e.codec == dng_tile_codec::losslessJPEG && e.cfa) {
        // CFA lossless JPEG uses fixed 256 by 256 tiles.
        c.layout = TileLayoutFixed(raw.Bounds(), dng_point(256, 256));
    } else {
        // Otherwise tiles are sized by bytes: about 512 KiB for floats and 128 KiB for integers.
        c.layout = TileLayoutForBytes(raw.Bounds(), raw.Planes(), bytes, isFloat ? 524288 : 131072);
    }
    // Raw readers walk a lossless JPEG tile wider than the image as if its rows were the
    // image's width; a tile exactly as wide as a narrow image reads right everywhere.
    if (e.codec == dng_tile_codec::losslessJPEG && raw.Width() > 0 && raw.Width() < (uint32)c.layout.tile.h)
        c.layout = TileLayoutFixed(raw.Bounds(), dng_point(c.layout.tile.v, (int32)raw.Width()));
    // Raw developers read the offsets of deflate tiles as a table, which a single tile does not
    // have (its one offset sits in the tag itself), and render such a small float file black;
    // from two tiles on the table is there.
    if (e.codec == dng_tile_codec::deflate && c.layout.Count() == 1) {
        // Half of n rounded up, then up to a multiple of 16: n = 100 gives 64 and n = 40 gives 32,
        // so the image splits into two tiles.
        const auto half16 = [](uint32 n) { return (int32)(((n + 1) / 2 + 15) / 16 * 16); };
        // Height is split first; an image of at most 16 by 16 keeps its single tile.
        if (raw.Height() > 16)
            c.layout = TileLayoutFixed(raw.Bounds(), dng_point(half16(raw.Height()), c.layout.tile.h));
        else if (raw.Width() > 16)
            c.layout = TileLayoutFixed(raw.Bounds(), dng_point(c.layout.tile.v, half16(raw.Width())));
    }
    (void)host;
    return c;
}

uint32 neededBackwardVersion(const dng_negative& negative, const RawChoice& raw, bool opcodes)
{
    uint32 v = DNGVersion(1, 1, 0, 0);
    if (opcodes) v = std::max(v, DNGVersion(1, 3, 0, 0));
    if (raw.encoding.isFloat || raw.encoding.codec == dng_tile_codec::deflate || negative.HasDefaultUserCrop())
        v = std::max(v, DNGVersion(1, 4, 0, 0));
    if (raw.encoding.codec == dng_tile_codec::jxl) v = std::max(v, DNGVersion(1, 7, 0, 0));
    return v;
}

// The highest byte of the packed version comes first, as the DNGVersion and DNGBackwardVersion
// bytes are written.
std::vector<uint8> versionBytes(uint32 v) { return {(uint8)(v >> 24), (uint8)(v >> 16), (uint8)(v >> 8), (uint8)v}; }

void addRawTags(IfdPlan& ifd, const dng_negative& negative, const dng_image& raw, const RawChoice& choice)
{
    const dng_tile_encoding& e = choice.encoding;
    const uint32 planes = raw.Planes();
    const bool cfa = negative.HasMosaic() && planes == 1;
    ifd.dir.AddLong(tiff_tag::NewSubFileType, sfMainImage);
    // The codec's numeric value is written as the Compression tag; the photometric is CFA for
    // mosaics and LinearRaw otherwise.
    addBasicImageTags(ifd, raw.Width(), raw.Height(), planes, e.storedBits, (uint32)e.codec, cfa ? piCFA : piLinearRaw);
    if (e.isFloat) ifd.dir.AddShorts(tiff_tag::SampleFormat, std::vector<uint16>(planes, sfFloatingPoint));
    // Deflate tiles always carry a predictor: floating-point for float data, horizontal difference
    // for integers.
    if (e.codec == dng_tile_codec::deflate)
        ifd.dir.AddShort(tiff_tag::Predictor, e.isFloat ? cpFloatingPoint : cpHorizontalDifference);
    if (cfa) {
        const dng_mosaic_info& m = *negative.GetMosaicInfo();
        const uint32 rows = (uint32)m.fCFAPatternSize.v, cols = (uint32)m.fCFAPatternSize.h;
        // The pattern is read from a fixed-size array, so larger dimensions would read outside it.
        if (rows > dng_mosaic_info::kMaxCFAPattern || cols > dng_mosaic_info::kMaxCFAPattern)
            ThrowProgramError("CFA pattern too large");
        ifd.dir.AddShorts(tiff_tag::CFARepeatPatternDim, {(uint16)rows, (uint16)cols});
        std::vector<uint8> pattern;
        for (uint32 r = 0; r < rows; ++r)
            for (uint32 c = 0; c < cols; ++c) pattern.push_back(m.fCFAPattern[r][c]);
        ifd.dir.AddBytes(tiff_tag::CFAPattern, pattern);
        // The plane colour count is held between 1 and 4, which bounds the read from
        // fCFAPlaneColor.
        const uint32 colours = std::clamp<uint32>(m.fColorPlanes, 1, 4);
        ifd.dir.AddBytes(tiff_tag::CFAPlaneColor, std::vector<uint8>(m.fCFAPlaneColor, m.fCFAPlaneColor + colours));
        ifd.dir.AddShort(tiff_tag::CFALayout, 1);
        if (m.fBayerGreenSplit) ifd.dir.AddLong(tiff_tag::BayerGreenSplit, m.fBayerGreenSplit);
    }
    // One black level per plane with a 1 by 1 repeat; float data always gets black 0.
    ifd.dir.AddShorts(tiff_tag::BlackLevelRepeatDim, {1, 1});
    const uint32 black = e.isFloat ? 0 : negative.RawImageToSaveBlackLevel();
    ifd.dir.AddLongs(tiff_tag::BlackLevel, std::vector<uint32>(planes, black));
    std::vector<uint32> white;
    for (uint32 p = 0; p < planes; ++p) white.push_back(negative.WhiteLevel(p));
    ifd.dir.AddLongs(tiff_tag::WhiteLevel, white);
    ifd.dir.AddRationals(tiff_tag::DefaultScale, {negative.fDefaultScaleH, negative.fDefaultScaleV});
    // A zero denominator means unset and is replaced by dflt/1, so the crop origin defaults to 0
    // and the crop size to the full raw width and height.
    auto valid = [](const dng_urational& r, uint32 dflt) { return r.d ? r : dng_urational(dflt, 1); };
    ifd.dir.AddRationals(tiff_tag::DefaultCropOrigin,
                         {valid(negative.DefaultCropOriginH(), 0), valid(negative.DefaultCropOriginV(), 0)});
    ifd.dir.AddRationals(tiff_tag::DefaultCropSize, {valid(negative.DefaultCropSizeH(), raw.Width()),
                                              valid(negative.DefaultCropSizeV(), raw.Height())});
    // BestQualityScale is written only when set and different from 1/1.
    if (negative.fBestQualityScale.d && !(negative.fBestQualityScale == dng_urational(1, 1)))
        ifd.dir.AddRational(tiff_tag::BestQualityScale, negative.fBestQualityScale);
    if (negative.HasDefaultUserCrop())
        ifd.dir.AddRationals(tiff_tag::DefaultUserCrop, {negative.fUserCrop.begin(), negative.fUserCrop.end()});
    // The anti-alias strength and chroma blur radius are written only for mosaic data.
    if (cfa && negative.fAntiAliasStrength.d)
        ifd.dir.AddRational(tiff_tag::AntiAliasStrength, negative.fAntiAliasStrength);
    if (cfa && negative.fChromaBlurRadius.d)
        ifd.dir.AddRational(tiff_tag::ChromaBlurRadius, negative.fChromaBlurRadius);
    const dng_noise_profile& np = negative.NoiseProfile();
    if (np.IsValid()) {
        std::vector<real64> v;
        // Each noise function adds its scale and then its offset, so the tag holds two doubles per
        // function.
        for (const auto& f : np.Functions()) {
            v.push_back(f.Scale());
            v.push_back(f.Offset());
        }
        ifd.dir.AddDoubles(tiff_tag::NoiseProfile, v);
    }
    // Kept raw tags come after this function's own, so they only add tags it did not set.
    addPassThrough(ifd.dir, negative.fRawIFDTags);
    const uint16 opcodeTags[3] = {tiff_tag::OpcodeList1, tiff_tag::OpcodeList2, tiff_tag::OpcodeList3};
    for (int i = 0; i < 3; ++i)
        if (!negative.fOpcodeList[i].empty()) ifd.dir.AddBytes(opcodeTags[i], negative.fOpcodeList[i], ttTagUndefined);
    if (e.codec == dng_tile_codec::jxl) {
        // Lossless encoding is recorded as distance 0 whatever distance the settings hold.
        ifd.dir.AddFloats(tiff_tag::JXLDistance, {e.jxl.lossless ? 0.0f : e.jxl.distance});
        // Effort is held between 1 and 9 and decode speed between 1 and 4 before writing.
        ifd.dir.AddLong(tiff_tag::JXLEffort, std::clamp<uint32>(e.jxl.effort, 1, 9));
        ifd.dir.AddLong(tiff_tag::JXLDecodeSpeed, std::clamp<uint32>(e.jxl.decodeSpeed, 1, 4));
        // Interleave factors are written only when above 1.
        if (e.rowInterleave > 1) ifd.dir.AddShort(tiff_tag::RowInterleaveFactor, (uint16)e.rowInterleave);
        if (e.columnInterleave > 1) ifd.dir.AddShort(tiff_tag::ColumnInterleaveFactor, (uint16)e.columnInterleave);
    }
}

// With idPending the raw data's digest is still being computed: its entry is laid out with
// zeros, to be filled in by fillRawDataUniqueID before the directory is written.
void addSharedMetadata(tiff_directory& dir, const dng_negative& negative, const dng_metadata& metadata,
                       uint32 dngVersion, uint32 backward, bool idPending)
{
    dir.AddBytes(tiff_tag::DNGVersion, versionBytes(dngVersion));
    dir.AddBytes(tiff_tag::DNGBackwardVersion, versionBytes(backward));
    addTextIfAny(dir, tiff_tag::ImageDescription, negative.fImageDescription);
    addTextIfAny(dir, tiff_tag::Make, negative.fMake);
    addTextIfAny(dir, tiff_tag::Model, negative.fModel);
    const uint32 orientation = metadata.BaseOrientation();
    // An orientation outside 1 to 8 is written as 1, so the tag is always present.
    dir.AddShort(tiff_tag::Orientation, (uint16)(orientation >= 1 && orientation <= 8 ? orientation : 1));
    dir.AddText(tiff_tag::Software, "Zaffrel");
    addTextIfAny(dir, tiff_tag::DateTime, negative.fDateTime);
    addTextIfAny(dir, tiff_tag::Artist, negative.fArtist);
    addTextIfAny(dir, tiff_tag::Copyright, negative.fCopyright);
    if (!metadata.GetXMP().IsEmpty()) {
        const std::string& x = metadata.GetXMP().Packet();
        // The XMP packet is written as plain bytes of its text.
        dir.AddBytes(tiff_tag::XMP, std::vector<uint8>(x.begin(), x.end()));
    }
    if (!negative.fIPTC.empty()) dir.AddBytes(tiff_tag::IPTC, negative.fIPTC, ttTagUndefined);
    dng_string unique = negative.fUniqueCameraModel;
    // UniqueCameraModel is always written: the negative's own value, else the model name, else the
    // fixed software name.
    if (unique.IsEmpty()) unique = negative.fModel.NotEmpty() ? negative.fModel : dng_string("Zaffrel");
    dir.AddText(tiff_tag::UniqueCameraModel, unique.str());
    addTextIfAny(dir, tiff_tag::LocalizedCameraModel, negative.fLocalizedCameraModel);

    const dng_camera_profile_data& p = negative.fProfile;
    addMatrix(dir, tiff_tag::ColorMatrix1, p.fColorMatrix1);
    addMatrix(dir, tiff_tag::ColorMatrix2, p.fColorMatrix2);
    addMatrix(dir, tiff_tag::CameraCalibration1, p.fCameraCalibration1);
    addMatrix(dir, tiff_tag::CameraCalibration2, p.fCameraCalibration2);
    addMatrix(dir, tiff_tag::ReductionMatrix1, p.fReductionMatrix1);
    addMatrix(dir, tiff_tag::ReductionMatrix2, p.fReductionMatrix2);
    addMatrix(dir, tiff_tag::ForwardMatrix1, p.fForwardMatrix1);
    addMatrix(dir, tiff_tag::ForwardMatrix2, p.fForwardMatrix2);
    if (p.fCalibrationIlluminant1) dir.AddShort(tiff_tag::CalibrationIlluminant1, (uint16)p.fCalibrationIlluminant1);
    // CalibrationIlluminant2 is written only together with a second colour matrix.
    if (p.fCalibrationIlluminant2 && p.fColorMatrix2.NotEmpty())
        dir.AddShort(tiff_tag::CalibrationIlluminant2, (uint16)p.fCalibrationIlluminant2);
    addTextIfAny(dir, tiff_tag::ProfileName, p.fName);
    if (!p.fToneCurve.empty()) dir.AddFloats(tiff_tag::ProfileToneCurve, p.fToneCurve);
    if (p.fBaselineExposureOffset.d) dir.AddSRational(tiff_tag::BaselineExposureOffset, p.fBaselineExposureOffset);

    if (negative.fAnalogBalance.NotEmpty()) {
        std::vector<dng_urational> v;
        for (uint32 i = 0; i < negative.fAnalogBalance.Count(); ++i) v.push_back(urationalOf(negative.fAnalogBalance[i]));
        dir.AddRationals(tiff_tag::AnalogBalance, v);
    }
    // AsShotNeutral wins over AsShotWhiteXY; at most one of them is written.
    if (negative.HasCameraNeutral()) {
        std::vector<dng_urational> v;
        for (uint32 i = 0; i < negative.CameraNeutral().Count(); ++i) v.push_back(urationalOf(negative.CameraNeutral()[i]));
        dir.AddRationals(tiff_tag::AsShotNeutral, v);
    } else if (negative.fCameraWhiteXY.IsValid()) {
        dir.AddRationals(tiff_tag::AsShotWhiteXY,
                         {urationalOf(negative.fCameraWhiteXY.x), urationalOf(negative.fCameraWhiteXY.y)});
    }
    const dng_srational be = negative.BaselineExposureR();
    // BaselineExposure is always written; an unset value, with denominator 0, becomes 0/1.
    dir.AddSRational(tiff_tag::BaselineExposure, be.d ? be : dng_srational(0, 1));
    if (negative.fBaselineNoise.d) dir.AddRational(tiff_tag::BaselineNoise, negative.fBaselineNoise);
    if (negative.fBaselineSharpness.d) dir.AddRational(tiff_tag::BaselineSharpness, negative.fBaselineSharpness);
    if (negative.fLinearResponseLimit.d) dir.AddRational(tiff_tag::LinearResponseLimit, negative.fLinearResponseLimit);
    if (!negative.fDNGPrivateData.empty()) dir.AddBytes(tiff_tag::DNGPrivateData, negative.fDNGPrivateData);
    // The placeholder has the digest's size, so the directory size in the layout stays right when
    // the real value replaces it.
    if (idPending)
        dir.AddBytes(tiff_tag::RawDataUniqueID, std::vector<uint8>(sizeof negative.fRawDataUniqueID.data, 0));
    else if (negative.fRawDataUniqueID.IsValid())
        dir.AddBytes(tiff_tag::RawDataUniqueID,
                     std::vector<uint8>(negative.fRawDataUniqueID.data, negative.fRawDataUniqueID.data + 16));
    addTextIfAny(dir, tiff_tag::OriginalRawFileName, negative.fOriginalRawFileName);
    // The profile's kept tags go first, then the capture tags; each only adds tags not set
    // already.
    addPassThrough(dir, p.fOtherTags);
    addPassThrough(dir, negative.fCaptureTags);
}

// A digest of all zeros (which, known up front, would leave the entry out) does not occur in
// practice; should it, the entry keeps those zeros.
void fillRawDataUniqueID(tiff_directory& dir, dng_negative& negative)
{
    // Blocks until the digest running beside the block writes is done.
    negative.WaitRawDataUniqueID();
    const dng_fingerprint& id = negative.fRawDataUniqueID;
    // The entry keeps the placeholder's byte count, so the size check before the directory write
    // passes.
    dir.AddBytes(tiff_tag::RawDataUniqueID, std::vector<uint8>(id.data, id.data + sizeof id.data));
}

void buildExif(tiff_directory& dir, const dng_exif& exif)
{
    // An exposure time needs both a nonzero numerator and denominator; the other rationals only
    // need a denominator.
    if (exif.fExposureTime.d && exif.fExposureTime.n) dir.AddRational(tiff_tag::ExposureTime, exif.fExposureTime);
    if (exif.fFNumber.d) dir.AddRational(tiff_tag::FNumber, exif.fFNumber);
    // Only the first ISO value is written, capped at 65535 because the tag is a SHORT.
    if (exif.fISOSpeedRatings[0])
        dir.AddShort(tiff_tag::ISOSpeedRatings, (uint16)std::min<uint32>(exif.fISOSpeedRatings[0], 65535));
    if (exif.fSensitivityType) dir.AddShort(tiff_tag::SensitivityType, (uint16)exif.fSensitivityType);
    if (exif.fStandardOutputSensitivity)
        dir.AddLong(tiff_tag::StandardOutputSensitivity, exif.fStandardOutputSensitivity);
    if (exif.fRecommendedExposureIndex) dir.AddLong(tiff_tag::RecommendedExposureIndex, exif.fRecommendedExposureIndex);
    if (exif.fISOSpeed) dir.AddLong(tiff_tag::ISOSpeed, exif.fISOSpeed);
    addTextIfAny(dir, tiff_tag::DateTimeOriginal, exif.fDateTimeOriginal);
    if (exif.fShutterSpeedValue.d) dir.AddSRational(tiff_tag::ShutterSpeedValue, exif.fShutterSpeedValue);
    if (exif.fApertureValue.d) dir.AddRational(tiff_tag::ApertureValue, exif.fApertureValue);
    if (exif.fExposureBiasValue.d) dir.AddSRational(tiff_tag::ExposureBiasValue, exif.fExposureBiasValue);
    // Kept Exif entries fill in only tags not set above.
    addPassThrough(dir, exif.fOtherEntries);
    // ExifVersion 0231 is added only when no kept entry supplied a version.
    if (!dir.Has(tiff_tag::ExifVersion)) dir.AddBytes(tiff_tag::ExifVersion, {'0', '2', '3', '1'}, ttTagUndefined);
}

} // namespace

void dng_image_writer::WriteDNG(dng_host& host, dng_stream& stream, dng_negative& negative,
                                const dng_metadata& metadata, const dng_preview_list* previews,
                                uint32 maxBackwardVersion, bool uncompressed, bool allowBigTIFF,
                                const dng_companion_data*, const AutoPtr<dng_image>* cacheImages, uint32 cacheCount)
{
    // Checks run before any work: a raw image of a supported type, non-empty, one plane when
    // mosaic, at most four planes, and images whenever a cache count is given.
    const dng_image* raw = negative.RawImageToSave();
    if (!raw) ThrowProgramError("No raw image to save");
    const uint32 type = raw->PixelType();
    if (type != ttShort && type != ttFloat && type != ttByte) ThrowNotYetImplemented("Unsupported pixel type");
    if (raw->Bounds().IsEmpty()) ThrowProgramError("Empty raw image");
    if (negative.HasMosaic() && raw->Planes() != 1) ThrowProgramError("A mosaic raw image must have one plane");
    if (raw->Planes() > 4) ThrowProgramError("Too many raw image planes");
    if (cacheCount && !cacheImages) ThrowProgramError("Cache image count without images");

    // Raw image data.
    RawChoice choice = chooseRawEncoding(host, negative, *raw, uncompressed, maxBackwardVersion);
    IfdPlan rawIfd;
    // The raw tags come before the blocks, since setBlocks adds the offset and count entries after
    // them.
    addRawTags(rawIfd, negative, *raw, choice);
    {
        dng_timer timer("Write raw image time");
        if (choice.encoding.codec == dng_tile_codec::uncompressed) {
            // Uncompressed raw data is written as strips produced while writing, not as tiles.
            addStrips(rawIfd, *raw, choice.encoding);
        } else if (choice.usePrepared) {
            // The negative's prepared tiles are copied into the by-value parameter, so the
            // negative keeps its own.
            addTiles(rawIfd, choice.layout, negative.fJxlTiles);
        } else {
            // Tiles are encoded now into one packed buffer that the blocks view.
            addTiles(rawIfd, choice.layout, EncodeTilesPacked(host, *raw, choice.layout, choice.encoding));
        }
    }

    // The callback is moved out and cleared before it runs, so it runs at most once even if it
    // throws.
    if (fWaitForPreviews) {
        std::function<void()> wait = std::move(fWaitForPreviews);
        fWaitForPreviews = nullptr;
        wait();
    }

    // Cache images.
    std::vector<IfdPlan> cacheIfds;
    // Null cache images are skipped; the rest must be 16-bit or float.
    for (uint32 k = 0; k < cacheCount; ++k) {
        const dng_image* img = cacheImages[k].Get();
        if (!img) continue;
        if (img->PixelType() != ttShort && img->PixelType() != ttFloat) ThrowNotYetImplemented("Unsupported pixel type");
        dng_timer timer("Write cache image time");
        IfdPlan ifd;
        const bool isFloat = img->PixelType() == ttFloat;
        ifd.dir.AddLong(tiff_tag::NewSubFileType, sfPreviewImage);
        // Cache images are JPEG XL at 16 stored bits, tagged LinearRaw, and marked as preview
        // subfiles.
        addBasicImageTags(ifd, img->Width(), img->Height(), img->Planes(), 16, ccJXL, piLinearRaw);
        if (isFloat) {
            ifd.dir.AddShorts(tiff_tag::SampleFormat, std::vector<uint16>(img->Planes(), sfFloatingPoint));
            ifd.dir.AddShort(tiff_tag::Predictor, cpFloatingPoint);
        }
        ifd.dir.AddBytes(tiff_tag::CacheVersion, {0, 1, 0, 0});
        ifd.dir.AddText(tiff_tag::PreviewApplicationName, "Zaffrel");
        ifd.dir.AddText(tiff_tag::PreviewApplicationVersion, "0.5.0");
        dng_tile_encoding enc;
        enc.codec = dng_tile_codec::jxl;
        enc.isFloat = isFloat;
        enc.storedBits = 16;
        enc.jxl = host.JxlSettingsFor(kJxlUseCacheImage, *img, &negative);
        // Tiles are sized by bytes, using 4 bytes per float sample and 2 per integer one.
        const dng_tile_layout layout =
            TileLayoutForBytes(img->Bounds(), img->Planes(), isFloat ? 4 : 2, isFloat ? 524288 : 131072);
        addTiles(ifd, layout, EncodeTiles(host, *img, layout, enc));
        cacheIfds.push_back(std::move(ifd));
    }

    // Previews: the first goes into IFD 0, the others into SubIFDs.
    std::vector<IfdPlan> previewIfds;
    const uint32 previewCount = previews ? previews->Count() : 0;
    for (uint32 i = 0; i < previewCount; ++i) {
        IfdPlan ifd;
        addPreview(ifd, previews->Preview(i));
        previewIfds.push_back(std::move(ifd));
    }

    bool opcodes = false;
    // Any non-empty opcode list counts.
    for (const auto& l : negative.fOpcodeList) opcodes = opcodes || !l.empty();
    uint32 backward = neededBackwardVersion(negative, choice, opcodes);
    // The DNG version written is never below the backward version it needs.
    const uint32 dngVersion = std::max(host.SaveDNGVersion(), backward);

    // IFD 0: the thumbnail when there is one, otherwise the raw image itself.
    IfdPlan* ifd0 = nullptr;
    std::vector<IfdPlan*> subs;
    // With previews, the first one is IFD 0 and the raw image becomes the first SubIFD.
    if (!previewIfds.empty()) {
        ifd0 = &previewIfds[0];
        subs.push_back(&rawIfd);
    } else {
        ifd0 = &rawIfd;
    }
    // SubIFD order is raw (when it is not IFD 0), then cache images, then the other previews.
    for (auto& c : cacheIfds) subs.push_back(&c);
    for (size_t i = 1; i < previewIfds.size(); ++i) subs.push_back(&previewIfds[i]);
    // The digest (a single pass over the raw samples) goes on beside the writing of the data
    // blocks; only the directories wait for it.
    const bool idPending = negative.RawDataUniqueIDPending();
    addSharedMetadata(ifd0->dir, negative, metadata, dngVersion, backward, idPending);
    // Zero placeholders; the callback passed to writeFile replaces them with the sub-directories'
    // offsets.
    if (!subs.empty()) ifd0->dir.AddOffsets(tiff_tag::SubIFDs, std::vector<uint64>(subs.size(), 0), true);

    // An Exif directory is always written, even when it holds only ExifVersion.
    IfdPlan exifIfd;
    buildExif(exifIfd.dir, metadata.GetExif());
    ifd0->dir.AddOffsets(tiff_tag::ExifIFD, {0}, true);
    IfdPlan gpsIfd;
    // GPS entries pass the same type and length checks as other kept entries.
    for (const auto& e : negative.fGPSEntries)
        if (mayPassThrough(e)) gpsIfd.dir.Add(e);
    // The GPS directory and its link exist only when at least one entry survives.
    const bool hasGPS = gpsIfd.dir.EntryCount() > 0;
    if (hasGPS) ifd0->dir.AddOffsets(tiff_tag::GPSIFD, {0}, true);

    // This order becomes the file order of directories and of their data blocks.
    std::vector<IfdPlan*> all{ifd0};
    all.insert(all.end(), subs.begin(), subs.end());
    all.push_back(&exifIfd);
    if (hasGPS) all.push_back(&gpsIfd);

    writeFile(
        stream, all, allowBigTIFF,
        [&](bool) {
            // Offsets are read here because Plan has just assigned them; the list length matches
            // the placeholders, so the sizes do not change.
            if (!subs.empty()) {
                std::vector<uint64> offs;
                for (IfdPlan* s : subs) offs.push_back(s->offset);
                ifd0->dir.SetOffsets(tiff_tag::SubIFDs, offs);
            }
            ifd0->dir.SetOffsets(tiff_tag::ExifIFD, {exifIfd.offset});
            if (hasGPS) ifd0->dir.SetOffsets(tiff_tag::GPSIFD, {gpsIfd.offset});
        },
        true,
        [&] {
            // Runs after all block data is written, so the digest has had the whole write to
            // finish.
            if (idPending) fillRawDataUniqueID(ifd0->dir, negative);
        });
}
