// Decoding the strips or tiles of one image directory into an image.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/codec/codecs.h"
#include "sdk/core/safe_math.h"
#include "sdk/dng/info.h"
#include "sdk/host/host.h"
#include "sdk/io/stream.h"
#include "sdk/tiff/tags.h"

namespace {

// Scans byte pairs for the first frame marker: 0xFF C3 (SOF3) means lossless, and SOF0 to SOF2
// mean a DCT frame. The first of these found decides, and finding none counts as not lossless.
bool IsLosslessJPEG(const uint8* d, size_t n)
{
    for (size_t i = 0; i + 1 < n; ++i) {
        if (d[i] != 0xFF) continue;
        const uint8 m = d[i + 1];
        if (m == 0xC3) return true;
        if (m == 0xC0 || m == 0xC1 || m == 0xC2) return false;
    }
    return false;
}

// Joins the label and number, as in "Compression 99", into the message of an unsupported-DNG
// error; it does not return.
[[noreturn]] void Unsupported(const char* what, uint32 value)
{
    const std::string text = std::string(what) + " " + std::to_string(value);
    ThrowUnsupportedDNG(text.c_str());
}

// Where one tile or strip lands. rows and cols are clipped to the image, while storedRows and
// storedCols give the layout of the decoded buffer, so decoded data is indexed by stored size and
// only the clipped part is placed.
struct TileGeometry {
    uint32 plane = 0;      // first image plane the tile fills
    uint32 planes = 1;     // samples per pixel in the tile
    uint32 top = 0, left = 0;
    uint32 rows = 0, cols = 0;   // inside the image
    uint32 storedRows = 0;       // rows the file stores for it
    uint32 storedCols = 0;
};

// An area task whose space is tile indices, not pixels: each cell is one tile, and for planar data
// the tile rows of each plane are stacked below the previous plane's. Start sizes the per-thread
// buffers, and Process decodes each tile of its rectangle and places it in fImage, directly or
// through sample tables. Only stream reads are serialized.
class ReadTilesTask final : public dng_area_task {
public:
    ReadTilesTask(const dng_ifd& ifd, dng_stream& stream, dng_image& image, uint32 threads,
                  const dng_sample_tables* tables = nullptr)
        : dng_area_task("dng_read_tiles_task"), fIFD(ifd), fStream(stream), fImage(image), fTables(tables)
    {
        fMaxThreads = std::max<uint32>(1, threads);
        fMaxTileSize = dng_point(1, 1);
        // The file length is read once, so ReadBytes can bound every offset without touching the
        // shared stream.
        fLength = stream.Length();
    }

    void Start(uint32 threadCount, const dng_rect&, const dng_point&, dng_memory_allocator*, dng_abort_sniffer*) override
    {
        // There is one buffer of each kind per thread, indexed by the thread number Process
        // receives, so threads never share decode buffers and each buffer is reused from tile to
        // tile.
        fCompressed.assign(threadCount, {});
        fDecoded.assign(threadCount, {});
        fScratch16.assign(threadCount, {});
    }

    void Process(uint32 thread, const dng_rect& tiles, dng_abort_sniffer*) override
    {
        const uint32 across = fIFD.TilesAcross();
        for (int32 r = tiles.t; r < tiles.b; ++r)
            for (int32 c = tiles.l; c < tiles.r; ++c) {
                // Rows of the index space count tile rows over all planes.
                const uint32 down = fIFD.TilesDown();
                // Example: with 3 planes and TilesDown 4, index row 9 is plane 2, tile row 1, and
                // the offset index is (2 * 4 + 1) * across + c, so planar tiles are listed plane
                // after plane.
                const uint32 plane = (uint32)r / down;
                const uint32 tr = (uint32)r % down;
                const uint64 index = ((uint64)plane * down + tr) * across + (uint32)c;
                DecodeTile(thread, index, plane, tr, (uint32)c);
            }
    }

private:
    const dng_ifd& fIFD;
    dng_stream& fStream;
    dng_image& fImage;
    // When set, fImage covers the tables' area and every sample passes through its table.
    const dng_sample_tables* fTables;
    uint64 fLength = 0;
    // Held from SetReadPosition through Get, so that no other thread moves the shared stream's
    // position between the two calls.
    std::mutex fStreamLock;
    std::vector<std::vector<uint8>> fCompressed;
    std::vector<std::vector<uint8>> fDecoded;
    std::vector<std::vector<uint16>> fScratch16;

    // Example: with an image 1000 wide and tiles 256 wide, tile column 3 starts at 768 with cols =
    // min(256, 232) = 232, while storedCols stays 256. tr and tc are below TilesDown and
    // TilesAcross, so the subtractions do not wrap.
    TileGeometry Geometry(uint32 plane, uint32 tr, uint32 tc) const
    {
        TileGeometry g;
        const bool planar = fIFD.fPlanarConfiguration == 2;
        g.plane = planar ? plane : 0;
        g.planes = planar ? 1 : fIFD.fSamplesPerPixel;
        g.top = tr * fIFD.fTileLength;
        g.left = tc * fIFD.fTileWidth;
        g.rows = std::min(fIFD.fTileLength, fIFD.fImageLength - g.top);
        g.cols = std::min(fIFD.fTileWidth, fIFD.fImageWidth - g.left);
        // Tiles are stored whole; the last strip only as far as the image goes.
        g.storedRows = fIFD.fUsesTiles ? fIFD.fTileLength : g.rows;
        g.storedCols = fIFD.fTileWidth;
        return g;
    }

    void ReadBytes(uint64 index, std::vector<uint8>& out, uint64 wanted)
    {
        const uint64 offset = fIFD.fTileOffsets[index];
        // offset is compared first so that fLength - offset cannot wrap. Data reaching past the
        // end throws before anything is read.
        if (offset > fLength || wanted > fLength - offset)
            ThrowEndOfFile(fIFD.fUsesTiles ? "Tile data lies past the end of the file"
                                           : "Strip data lies past the end of the file");
        out.resize((size_t)wanted);
        // The resize happens before the lock, so allocation does not hold other threads back from
        // the stream.
        std::lock_guard<std::mutex> lock(fStreamLock);
        fStream.SetReadPosition(offset);
        fStream.Get(out.data(), wanted);
    }

    // Whether the rows of a lossless JPEG frame are the tile's rows, lying whole inside the
    // image with its layout: then they are decoded straight into the image.
    bool DecodesInPlace(const TileGeometry& g, uint64 frameRowSamples, uint32 frameRows) const
    {
        const dng_pixel_buffer& buf = fImage.Buffer();
        // The fast path needs no tables, no interleaving, an interleaved 16-bit-ready buffer with
        // a row step of at least one frame row, and an unclipped tile whose frame has exactly the
        // stored rows and samples per row.
        return !fTables && fIFD.fRowInterleaveFactor == 1 && fIFD.fColumnInterleaveFactor == 1 && g.plane == 0 &&
               g.planes == buf.fPlanes && buf.fPlane == 0 && buf.fPlaneStep == 1 &&
               buf.fColStep == (int32)buf.fPlanes && g.rows == g.storedRows && g.cols == g.storedCols &&
               frameRows == g.storedRows && frameRowSamples == (uint64)g.storedCols * g.planes &&
               buf.fRowStep >= 0 && (uint64)buf.fRowStep >= frameRowSamples;
    }

    // Bytes of one stored row of a tile.
    uint64 RowBytes(const TileGeometry& g) const
    {
        // Rows are padded to whole bytes: 100 columns of one 12-bit plane make 1200 bits, which is
        // 150 bytes, while 101 columns make 1212 bits, rounded up to 152 bytes.
        return ((uint64)g.storedCols * g.planes * fIFD.fBitsPerSample[0] + 7) / 8;
    }

    // Reads the tile's bytes and decodes them according to fCompression into out, as stored-size
    // samples of the image's pixel type, then places them. The lossless JPEG fast path writes into
    // the image itself and returns early.
    void DecodeTile(uint32 thread, uint64 index, uint32 plane, uint32 tr, uint32 tc)
    {
        const TileGeometry g = Geometry(plane, tr, tc);
        std::vector<uint8>& in = fCompressed[thread];
        std::vector<uint8>& out = fDecoded[thread];
        const uint32 bits = fIFD.fBitsPerSample[0];
        const uint32 pixelType = fImage.PixelType();
        const uint64 samples = (uint64)g.storedRows * g.storedCols * g.planes;
        const uint32 compression = fIFD.fCompression;

        switch (compression) {
        case ccUncompressed: {
            // Uncompressed data is read at its computed size, not at its TileByteCounts entry.
            ReadBytes(index, in, RowBytes(g) * g.storedRows);
            Convert(in.data(), g, fIFD.fBigEndian, out);
            break;
        }
        case ccDeflate:
        case ccOldDeflate:
        case ccLZW:
        case ccPackBits: {
            const uint64 count = fIFD.fTileByteCounts[index];
            ReadBytes(index, in, count);
            const uint64 expected = RowBytes(g) * g.storedRows;
            std::vector<uint8> raw = compression == ccLZW ? codec::DecodeLZW(in.data(), in.size(), (size_t)expected)
                                     : compression == ccPackBits
                                         ? codec::DecodePackBits(in.data(), in.size(), (size_t)expected)
                                         : codec::Inflate(in.data(), in.size(), (size_t)expected);
            // Output from a decoder that came up short is padded with zeros, so Convert never
            // reads past the end of raw.
            if (raw.size() < expected) raw.resize((size_t)expected, 0);
            bool bigEndian = fIFD.fBigEndian;
            const uint32 pred = fIFD.fPredictor;
            if (pred != cpNullPredictor) {
                // The predictors work on whole bytes per sample, so packed widths such as 12 bits
                // are refused here.
                if (bits % 8 != 0) Unsupported("Predictor with BitsPerSample", bits);
                const bool fp = pred == cpFloatingPoint || pred == cpFloatingPointX2 || pred == cpFloatingPointX4;
                const bool hd = pred == cpHorizontalDifference || pred == cpHorizontalDifferenceX2 ||
                                pred == cpHorizontalDifferenceX4;
                if (!fp && !hd) Unsupported("Predictor", pred);
                if (fp != fIFD.IsFloat() && fp) Unsupported("Floating point predictor for integer samples, predictor", pred);
                codec::UndoPredictor(pred, raw.data(), g.storedCols, g.storedRows, g.planes, bits / 8, bigEndian);
                // The floating point predictors leave the samples in the machine's byte order.
                if (fp) bigEndian = false;
            }
            Convert(raw.data(), g, bigEndian, out);
            break;
        }
        case ccJPEG: {
            const uint64 count = fIFD.fTileByteCounts[index];
            ReadBytes(index, in, count);
            if (IsLosslessJPEG(in.data(), in.size())) {
                const codec::LJpegInfo info = codec::ReadLosslessJPEGInfo(in.data(), in.size());
                const uint64 rowSamples = (uint64)info.width * info.components;
                const uint64 frameSamples = rowSamples * info.height;
                // A zero-width frame holds nothing, and a frame with more samples than the tile
                // would overrun buffers sized for the tile.
                if (rowSamples == 0 || frameSamples > samples)
                    ThrowReadFile("Lossless JPEG frame is larger than its tile");
                // A frame may split rows differently from the tile (for example half as wide
                // with two components); the samples run in the same order either way.
                if (pixelType == ttShort && DecodesInPlace(g, rowSamples, info.height)) {
                    dng_pixel_buffer& buf = fImage.Buffer();
                    codec::DecodeLosslessJPEG(in.data(), in.size(),
                                              buf.DirtyPixel_uint16((int32)g.top, (int32)g.left, 0),
                                              (uint32)buf.fRowStep, info.height);
                    // The samples are already in the image, so the placement step at the end is
                    // skipped.
                    return;
                }
                if (pixelType == ttShort) {
                    out.resize((size_t)samples * 2);
                    codec::DecodeLosslessJPEG(in.data(), in.size(), (uint16*)out.data(), (uint32)rowSamples, info.height);
                    // out is reused across tiles, so the part the frame did not cover is zeroed
                    // rather than left holding an earlier tile's samples.
                    if (frameSamples < samples)
                        std::fill((uint16*)out.data() + frameSamples, (uint16*)out.data() + samples, 0);
                } else {
                    // Other pixel types decode into 16-bit scratch first, and Store16 converts
                    // them.
                    std::vector<uint16>& tile = fScratch16[thread];
                    tile.assign((size_t)samples, 0);
                    codec::DecodeLosslessJPEG(in.data(), in.size(), tile.data(), (uint32)rowSamples, info.height);
                    Store16(tile.data(), g, out);
                }
            } else {
                // A JPEG stream without a lossless frame goes to the baseline decoder.
                DecodeBaseline(in, g, out);
            }
            break;
        }
        case ccLossyJPEG: {
            const uint64 count = fIFD.fTileByteCounts[index];
            ReadBytes(index, in, count);
            DecodeBaseline(in, g, out);
            break;
        }
        case ccJXL: {
            const uint64 count = fIFD.fTileByteCounts[index];
            ReadBytes(index, in, count);
            out.resize((size_t)(samples * fImage.PixelSize()));
            if (pixelType == ttFloat)
                codec::DecodeJXL_float(in.data(), in.size(), (float*)out.data(), g.storedCols, g.storedRows, g.planes);
            else if (pixelType == ttShort) {
                codec::DecodeJXL_uint16(in.data(), in.size(), (uint16*)out.data(), g.storedCols, g.storedRows, g.planes);
            } else {
                // 8-bit and 32-bit integer images decode to 16 bits first, and Store16 then
                // converts to the image's type.
                std::vector<uint16> t((size_t)samples);
                codec::DecodeJXL_uint16(in.data(), in.size(), t.data(), g.storedCols, g.storedRows, g.planes);
                Store16(t.data(), g, out);
            }
            break;
        }
        default:
            Unsupported("Compression", compression);
        }
        // The tables overload of ReadImage requires ttShort, so out holds uint16 samples here.
        if (fTables) PlaceThroughTables((const uint16*)out.data(), g);
        else Place(out.data(), g);
    }

    // The decoder returns 8-bit samples. They must have as many components as the tile's planes
    // and must cover at least its clipped area. Stored positions beyond the decoded size stay
    // zero.
    void DecodeBaseline(const std::vector<uint8>& in, const TileGeometry& g, std::vector<uint8>& out)
    {
        uint32 w = 0, h = 0, comps = 0;
        std::vector<uint8> px = codec::DecodeJPEG(in.data(), in.size(), w, h, comps);
        if (comps != g.planes || w < g.cols || h < g.rows) ThrowReadFile("JPEG tile does not match its directory");
        // Re-lay the decoded rows as a stored tile.
        const uint64 samples = (uint64)g.storedRows * g.storedCols * g.planes;
        std::vector<uint16> tile((size_t)samples, 0);
        for (uint32 r = 0; r < std::min(h, g.storedRows); ++r)
            for (uint32 c = 0; c < std::min(w, g.storedCols); ++c)
                for (uint32 k = 0; k < g.planes; ++k)
                    tile[((size_t)r * g.storedCols + c) * g.planes + k] = px[((size_t)r * w + c) * comps + k];
        Store16(tile.data(), g, out);
    }

    // 16-bit decoded samples into the buffer in the image's pixel type.
    void Store16(const uint16* s, const TileGeometry& g, std::vector<uint8>& out) const
    {
        // ttByte saturates, so 300 becomes 255. ttLong widens, and float keeps the numeric value
        // unscaled, so 4095 becomes 4095.0.
        const size_t n = (size_t)g.storedRows * g.storedCols * g.planes;
        const uint32 pt = fImage.PixelType();
        out.resize(n * fImage.PixelSize());
        if (pt == ttShort) std::memcpy(out.data(), s, n * 2);
        else if (pt == ttByte)
            for (size_t i = 0; i < n; ++i) out[i] = (uint8)std::min<uint16>(s[i], 255);
        else if (pt == ttLong)
            for (size_t i = 0; i < n; ++i) ((uint32*)out.data())[i] = s[i];
        else
            for (size_t i = 0; i < n; ++i) ((real32*)out.data())[i] = s[i];
    }

    // Stored (uncompressed or decompressed) bytes into samples of the image's pixel type.
    void Convert(const uint8* data, const TileGeometry& g, bool bigEndian, std::vector<uint8>& out) const
    {
        const uint32 bits = fIFD.fBitsPerSample[0];
        const uint32 pt = fImage.PixelType();
        const uint64 perRow = (uint64)g.storedCols * g.planes;
        const size_t n = (size_t)(perRow * g.storedRows);
        const uint64 rowBytes = RowBytes(g);
        out.resize(n * fImage.PixelSize());
        // Assembles up to 4 bytes into an unsigned value: bytes 12 34 give 0x1234 big-endian and
        // 0x3412 little-endian.
        auto get = [&](const uint8* p, uint32 bytes) {
            uint32 v = 0;
            if (bigEndian)
                for (uint32 i = 0; i < bytes; ++i) v = (v << 8) | p[i];
            else
                for (uint32 i = bytes; i-- > 0;) v = (v << 8) | p[i];
            return v;
        };
        // For floating point samples, 32 bits are taken as the raw IEEE pattern, 24 bits go
        // through FP24ToFloat and any other width is treated as half precision.
        if (pt == ttFloat) {
            real32* o = (real32*)out.data();
            const uint32 bytes = bits / 8;
            for (uint32 r = 0; r < g.storedRows; ++r) {
                const uint8* row = data + r * rowBytes;
                for (uint64 i = 0; i < perRow; ++i) {
                    const uint32 v = get(row + i * bytes, bytes);
                    real32 f;
                    if (bits == 32) std::memcpy(&f, &v, 4);
                    else if (bits == 24) f = codec::FP24ToFloat(v);
                    else f = codec::HalfToFloat((uint16)v);
                    o[r * perRow + i] = f;
                }
            }
            return;
        }
        // Byte-aligned integer widths are assembled directly; each row starts at r * rowBytes.
        if (bits == 8 || bits == 16 || bits == 32) {
            const uint32 bytes = bits / 8;
            for (uint32 r = 0; r < g.storedRows; ++r) {
                const uint8* row = data + r * rowBytes;
                for (uint64 i = 0; i < perRow; ++i) {
                    const uint32 v = get(row + i * bytes, bytes);
                    const size_t k = (size_t)(r * perRow + i);
                    if (pt == ttByte) out[k] = (uint8)v;
                    else if (pt == ttShort) ((uint16*)out.data())[k] = (uint16)v;
                    else ((uint32*)out.data())[k] = v;
                }
            }
            return;
        }
        // Other widths up to 16, such as 10, 12 or 14, are unpacked with UnpackBits into 16-bit
        // samples, using the padded row length. Widths from 17 to 31 are refused.
        if (bits > 16) Unsupported("BitsPerSample", bits);
        std::vector<uint16> t(n);
        codec::UnpackBits(data, (size_t)(rowBytes * g.storedRows), bits, (uint32)perRow, g.storedRows, t.data(),
                          (int32)perRow);
        Store16(t.data(), g, out);
    }

    // The part of a decoded tile inside the tables' area, through the tables, into the image.
    void PlaceThroughTables(const uint16* tile, const TileGeometry& g)
    {
        const dng_sample_tables& t = *fTables;
        dng_pixel_buffer& buf = fImage.Buffer();
        const uint32 rowFactor = fIFD.fRowInterleaveFactor;
        const uint32 colFactor = fIFD.fColumnInterleaveFactor;
        const uint32 rowsPerField = (g.storedRows + rowFactor - 1) / rowFactor;
        const uint32 colsPerField = (g.storedCols + colFactor - 1) / colFactor;
        const uint32 cellsAcross = (uint32)t.repeat.h;
        const int64 dc = buf.fColStep, dp = buf.fPlaneStep;
        // The tile's columns inside the area (for tiles without column interleaving).
        const int64 c0 = std::max<int64>(0, (int64)t.area.l - g.left);
        const int64 c1 = std::min<int64>(g.cols, (int64)t.area.r - g.left);
        std::vector<const uint16*> row((size_t)cellsAcross * g.planes);
        for (uint32 sr = 0; sr < g.storedRows; ++sr) {
            // Example: with 6 stored rows and a factor of 2 there are 3 rows per field, so stored
            // rows 0, 1, 2 map to rows 0, 2, 4 and stored rows 3, 4, 5 map to rows 1, 3, 5.
            const uint32 r = rowFactor == 1 ? sr : (sr % rowsPerField) * rowFactor + sr / rowsPerField;
            if (r >= g.rows) continue;
            const int64 R = (int64)g.top + r - t.area.t;
            if (R < 0 || R >= (int64)t.area.H()) continue;
            // Picks this row's band of cells once, so the inner loops only step across the cell
            // columns.
            const uint32 cellRow = (uint32)(R % t.repeat.v) * cellsAcross;
            for (uint32 j = 0; j < cellsAcross; ++j)
                for (uint32 k = 0; k < g.planes; ++k)
                    row[(size_t)j * g.planes + k] = t.tables[(size_t)(cellRow + j) * t.planes + g.plane + k].data();
            const uint16* src = tile + (size_t)sr * g.storedCols * g.planes;
            if (colFactor == 1) {
                if (c0 >= c1) continue;
                const int64 C0 = (int64)g.left + c0 - t.area.l;
                uint16* d = buf.DirtyPixel_uint16((int32)R, (int32)C0, g.plane);
                const uint16* s = src + c0 * g.planes;
                const int64 n = c1 - c0;
                // With one plane, one cell across and contiguous columns, every sample of the row
                // uses the same table.
                if (g.planes == 1 && cellsAcross == 1 && dc == 1) {
                    const uint16* table = row[0];
                    for (int64 i = 0; i < n; ++i) d[i] = table[s[i]];
                    continue;
                }
                // Starts at the cell phase of the first column and steps through the cells
                // cyclically.
                uint32 j = (uint32)(C0 % cellsAcross);
                for (int64 i = 0; i < n; ++i) {
                    const uint16* const* tp = &row[(size_t)j * g.planes];
                    for (uint32 k = 0; k < g.planes; ++k) d[i * dc + k * dp] = tp[k][s[i * g.planes + k]];
                    if (++j == cellsAcross) j = 0;
                }
                continue;
            }
            for (uint32 sc = 0; sc < g.storedCols; ++sc) {
                // The same field mapping as for rows, applied to columns.
                const uint32 c = (sc % colsPerField) * colFactor + sc / colsPerField;
                if (c >= g.cols) continue;
                const int64 C = (int64)g.left + c - t.area.l;
                if (C < 0 || C >= (int64)t.area.W()) continue;
                const uint16* const* tp = &row[(size_t)(C % cellsAcross) * g.planes];
                for (uint32 k = 0; k < g.planes; ++k)
                    *buf.DirtyPixel_uint16((int32)R, (int32)C, g.plane + k) = tp[k][src[(size_t)sc * g.planes + k]];
            }
        }
    }

    // Copies the part of a decoded tile inside the image into it.
    void Place(const uint8* tile, const TileGeometry& g)
    {
        // Copies raw pixel bytes of the image's pixel size. A whole clipped row is copied with one
        // memcpy when the buffer is interleaved and the tile carries all of its planes; otherwise
        // each sample is copied on its own.
        dng_pixel_buffer& buf = fImage.Buffer();
        const uint32 size = fImage.PixelSize();
        const uint32 rowFactor = fIFD.fRowInterleaveFactor;
        const uint32 colFactor = fIFD.fColumnInterleaveFactor;
        // Interleaved tiles store their fields one after another: field f holds every
        // factor-th row (or column) starting at f.
        const uint32 rowsPerField = (g.storedRows + rowFactor - 1) / rowFactor;
        const uint32 colsPerField = (g.storedCols + colFactor - 1) / colFactor;
        for (uint32 sr = 0; sr < g.storedRows; ++sr) {
            const uint32 r = rowFactor == 1 ? sr : (sr % rowsPerField) * rowFactor + sr / rowsPerField;
            if (r >= g.rows) continue;
            const uint8* src = tile + (size_t)sr * g.storedCols * g.planes * size;
            if (colFactor == 1 && buf.fColStep == (int32)buf.fPlanes && buf.fPlaneStep == 1) {
                uint8* dst = (uint8*)buf.DirtyPixel((int32)(g.top + r), (int32)g.left, g.plane);
                if (g.planes == buf.fPlanes) {
                    // Only g.cols samples are copied, so the padding columns of the stored tile
                    // never reach the image.
                    std::memcpy(dst, src, (size_t)g.cols * g.planes * size);
                    continue;
                }
            }
            for (uint32 sc = 0; sc < g.storedCols; ++sc) {
                const uint32 c = colFactor == 1 ? sc : (sc % colsPerField) * colFactor + sc / colsPerField;
                if (c >= g.cols) continue;
                for (uint32 k = 0; k < g.planes; ++k)
                    std::memcpy(buf.DirtyPixel((int32)(g.top + r), (int32)(g.left + c), g.plane + k),
                                src + ((size_t)sc * g.planes + k) * size, size);
            }
        }
    }
};

} // namespace

// Refuses, before any decoding, every compression outside DecodeTile's switch and SampleFormat 2.
void dng_ifd::CheckReadable() const
{
    switch (fCompression) {
    case ccUncompressed: case ccJPEG: case ccDeflate: case ccOldDeflate: case ccLZW: case ccPackBits:
    case ccLossyJPEG: case ccJXL:
        break;
    default:
        Unsupported("Compression", fCompression);
    }
    if (fSampleFormat[0] == 2) Unsupported("SampleFormat", 2);
}

namespace {

// Example: with planar data of 3 planes, 4 tiles down and 5 across, the index space is 12 rows by
// 5 columns.
dng_rect tileSpace(const dng_ifd& ifd)
{
    const uint32 planesDown = ifd.fPlanarConfiguration == 2 ? ifd.fSamplesPerPixel : 1;
    return dng_rect((uint32)(ifd.TilesDown() * planesDown), (uint32)ifd.TilesAcross());
}

} // namespace

void dng_ifd::ReadImage(dng_host& host, dng_stream& stream, dng_image& image) const
{
    CheckImageSize(stream, image.PixelSize());
    // The image must match the directory's size exactly and may have more planes than it, but not
    // fewer.
    if (image.Bounds() != dng_rect(fImageLength, fImageWidth) || image.Planes() < fSamplesPerPixel)
        ThrowProgramError("Image does not match the directory it is read from");
    ReadTilesTask task(*this, stream, image, host.AreaTaskThreadCount());
    host.PerformAreaTask(task, tileSpace(*this));
}

// The image covers only tables.area. There is one table per cell and plane, so a 2 x 2 repeat with
// 3 planes needs 12 tables, each of 65536 entries.
void dng_ifd::ReadImage(dng_host& host, dng_stream& stream, dng_image& image, const dng_sample_tables& tables) const
{
    CheckImageSize(stream, 2);
    const dng_rect stored(fImageLength, fImageWidth);
    if (PixelType() != ttShort || image.PixelType() != ttShort || !stored.Contains(tables.area) ||
        image.Bounds() != dng_rect(tables.area.H(), tables.area.W()) || image.Planes() != fSamplesPerPixel ||
        tables.planes != fSamplesPerPixel || tables.repeat.v < 1 || tables.repeat.h < 1 ||
        tables.tables.size() != (size_t)tables.repeat.v * tables.repeat.h * tables.planes)
        ThrowProgramError("Image does not match the directory it is read from");
    for (const auto& t : tables.tables)
        if (t.size() != 65536) ThrowProgramError("Sample table of the wrong size");
    ReadTilesTask task(*this, stream, image, host.AreaTaskThreadCount(), &tables);
    host.PerformAreaTask(task, tileSpace(*this));
}
