#include "sdk/write/tile_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "sdk/codec/codecs.h"
#include "sdk/core/errors.h"
#include "sdk/write/packed_tiles.h"

dng_rect dng_tile_layout::TileArea(const dng_rect& bounds, uint32 index) const
{
    const int64 row = index / across;
    const int64 col = index % across;
    const int64 t = bounds.t + row * tile.v;
    const int64 l = bounds.l + col * tile.h;
    if (t + tile.v > INT32_MAX || l + tile.h > INT32_MAX) ThrowProgramError("Overflow in dng_rect constructor");
    return dng_rect((int32)t, (int32)l, (int32)(t + tile.v), (int32)(l + tile.h));
}

namespace {
uint32 ceilDiv(uint32 a, uint32 b) { return b ? (a + b - 1) / b : 0; }
uint32 roundUp16(uint32 x) { return std::max<uint32>(16, (x + 15) / 16 * 16); }
} // namespace

dng_tile_layout TileLayoutFixed(const dng_rect& bounds, const dng_point& tile)
{
    dng_tile_layout l;
    l.tile = tile;
    l.across = ceilDiv(bounds.W(), (uint32)tile.h);
    l.down = ceilDiv(bounds.H(), (uint32)tile.v);
    if ((uint64)l.across * l.down > 0xFFFFFFFull) ThrowImageTooBigDNG();
    return l;
}

dng_tile_layout TileLayoutForBytes(const dng_rect& bounds, uint32 planes, uint32 bytesPerSample, uint32 targetBytes)
{
    const real64 pixels = (real64)targetBytes / ((real64)std::max<uint32>(1, planes) * bytesPerSample);
    uint32 side = (uint32)std::floor(std::sqrt(pixels) / 16.0) * 16;
    side = std::max<uint32>(16, side);
    const uint32 th = std::min(side, roundUp16(bounds.W()));
    const uint32 tv = std::min(side, roundUp16(bounds.H()));
    return TileLayoutFixed(bounds, dng_point((int32)tv, (int32)th));
}

namespace {

// Samples of the tile area, interleaved, with rows and columns past the image edge repeating
// the last row or column.
template <typename T>
void gather(const dng_image& image, const dng_rect& area, std::vector<T>& out)
{
    const dng_pixel_buffer& buf = image.Buffer();
    const dng_rect& b = image.Bounds();
    const uint32 planes = image.Planes();
    const uint32 w = area.W();
    const uint32 h = area.H();
    out.resize((size_t)w * h * planes);
    const int32 lastCol = b.r - 1;
    for (uint32 y = 0; y < h; ++y) {
        const int32 row = std::min<int32>(area.t + (int32)y, b.b - 1);
        T* dst = out.data() + (size_t)y * w * planes;
        const int32 inside = std::max<int32>(0, std::min<int32>(area.r, b.r) - area.l);
        const T* src = (const T*)buf.ConstPixel(row, area.l, 0);
        if (buf.fColStep == (int32)planes && buf.fPlaneStep == 1) {
            std::memcpy(dst, src, (size_t)inside * planes * sizeof(T));
        } else {
            for (int32 x = 0; x < inside; ++x)
                for (uint32 p = 0; p < planes; ++p)
                    dst[(size_t)x * planes + p] = *(const T*)buf.ConstPixel(row, area.l + x, p);
        }
        for (uint32 x = (uint32)inside; x < w; ++x)
            for (uint32 p = 0; p < planes; ++p)
                dst[(size_t)x * planes + p] = *(const T*)buf.ConstPixel(row, lastCol, p);
    }
}

// The last image row (or column) at or before the image's end that has the same residue as
// index modulo factor; index itself when it lies inside.
int32 sameFieldInside(int32 index, int32 first, int32 last, uint32 factor)
{
    if (index <= last) return index;
    const int64 steps = ((int64)index - last + factor - 1) / factor;
    return (int32)std::max<int64>(first, (int64)index - steps * factor);
}

// Samples of the tile area stored as fields (see dng_tile_encoding): stored row s is tile row
// (s % fieldRows) * rowFactor + s / fieldRows, and likewise for columns. Padding past the
// image's edge repeats the nearest row or column of the same field, so that each field stays
// one smooth picture of one colour.
template <typename T>
void gatherInterleaved(const dng_image& image, const dng_rect& area, uint32 rowFactor, uint32 colFactor,
                       std::vector<T>& out)
{
    const dng_pixel_buffer& buf = image.Buffer();
    const dng_rect& b = image.Bounds();
    const uint32 planes = image.Planes();
    const uint32 w = area.W();
    const uint32 h = area.H();
    if (rowFactor == 0 || colFactor == 0 || h % rowFactor || w % colFactor)
        ThrowProgramError("Tile size is not a multiple of the interleave factors");
    const uint32 fieldRows = h / rowFactor;
    const uint32 fieldCols = w / colFactor;
    std::vector<int32> columns(w);
    for (uint32 s = 0; s < w; ++s) {
        const int32 c = area.l + (int32)((s % fieldCols) * colFactor + s / fieldCols);
        columns[s] = sameFieldInside(c, b.l, b.r - 1, colFactor);
    }
    out.resize((size_t)w * h * planes);
    for (uint32 s = 0; s < h; ++s) {
        const int32 r = area.t + (int32)((s % fieldRows) * rowFactor + s / fieldRows);
        const int32 row = sameFieldInside(r, b.t, b.b - 1, rowFactor);
        T* dst = out.data() + (size_t)s * w * planes;
        for (uint32 x = 0; x < w; ++x)
            for (uint32 p = 0; p < planes; ++p) dst[(size_t)x * planes + p] = *(const T*)buf.ConstPixel(row, columns[x], p);
    }
}

template <typename T>
void gatherFor(const dng_image& image, const dng_rect& area, const dng_tile_encoding& e, std::vector<T>& out)
{
    if (e.rowInterleave > 1 || e.columnInterleave > 1)
        gatherInterleaved(image, area, e.rowInterleave, e.columnInterleave, out);
    else
        gather(image, area, out);
}

void checkImage(const dng_image& image, const dng_tile_encoding& e)
{
    const uint32 type = image.PixelType();
    if (e.isFloat ? type != ttFloat : (type != ttShort && type != ttByte))
        ThrowProgramError("Pixel type does not match the tile encoding");
    if (image.Bounds().IsEmpty()) ThrowProgramError("Empty image");
}

// Float samples as stored: IEEE half, 3-byte FP24 or IEEE single, little-endian.
std::vector<uint8> floatBytes(const std::vector<real32>& f, uint32 bits)
{
    std::vector<uint8> out(f.size() * (bits / 8));
    uint8* d = out.data();
    if (bits == 16) {
        for (real32 v : f) {
            const uint16 h = codec::FloatToHalf(v);
            *d++ = (uint8)h;
            *d++ = (uint8)(h >> 8);
        }
    } else if (bits == 24) {
        for (real32 v : f) {
            const uint32 h = codec::FloatToFP24(v);
            *d++ = (uint8)h;
            *d++ = (uint8)(h >> 8);
            *d++ = (uint8)(h >> 16);
        }
    } else {
        std::memcpy(d, f.data(), out.size());
    }
    return out;
}

// Float samples of the tile as the floating-point predictor stores them, in one pass: each
// row's samples in the stored format, split into byte planes (the most significant bytes of
// the row first), then every byte less the one a pixel before it.
std::vector<uint8> floatPredictedBytes(const dng_image& image, const dng_rect& area, uint32 bits)
{
    std::vector<real32> f;
    gather(image, area, f);
    const uint32 bytes = bits / 8;
    const size_t count = (size_t)area.W() * image.Planes();
    const size_t rowBytes = count * bytes;
    const size_t stride = image.Planes();
    const uint32 rows = area.H();
    std::vector<uint8> out(rowBytes * rows);
    for (uint32 y = 0; y < rows; ++y) {
        const real32* src = f.data() + (size_t)y * count;
        uint8* row = out.data() + (size_t)y * rowBytes;
        if (bits == 16) {
            for (size_t i = 0; i < count; ++i) {
                const uint16 h = codec::FloatToHalf(src[i]);
                row[i] = (uint8)(h >> 8);
                row[count + i] = (uint8)h;
            }
        } else if (bits == 24) {
            for (size_t i = 0; i < count; ++i) {
                const uint32 v = codec::FloatToFP24(src[i]);
                row[i] = (uint8)(v >> 16);
                row[count + i] = (uint8)(v >> 8);
                row[2 * count + i] = (uint8)v;
            }
        } else {
            for (size_t i = 0; i < count; ++i) {
                uint32 v;
                std::memcpy(&v, &src[i], 4);
                row[i] = (uint8)(v >> 24);
                row[count + i] = (uint8)(v >> 16);
                row[2 * count + i] = (uint8)(v >> 8);
                row[3 * count + i] = (uint8)v;
            }
        }
        for (size_t i = rowBytes; i-- > stride;) row[i] = (uint8)(row[i] - row[i - stride]);
    }
    return out;
}

} // namespace

std::vector<uint8> UncompressedTileBytes(const dng_image& image, const dng_rect& area, const dng_tile_encoding& e)
{
    checkImage(image, e);
    if (e.isFloat) {
        std::vector<real32> f;
        gather(image, area, f);
        return floatBytes(f, e.storedBits);
    }
    if (image.PixelType() == ttByte) {
        std::vector<uint8> b;
        gather(image, area, b);
        return b;
    }
    std::vector<uint16> s;
    gather(image, area, s);
    std::vector<uint8> out(s.size() * 2);
    for (size_t i = 0; i < s.size(); ++i) {
        out[2 * i] = (uint8)s[i];
        out[2 * i + 1] = (uint8)(s[i] >> 8);
    }
    return out;
}

std::vector<uint8> EncodeTile(const dng_image& image, const dng_rect& area, const dng_tile_encoding& e,
                              uint32 jxlThreads)
{
    checkImage(image, e);
    const uint32 planes = image.Planes();
    const uint32 w = area.W();
    const uint32 h = area.H();
    if ((e.rowInterleave > 1 || e.columnInterleave > 1) && e.codec != dng_tile_codec::jxl)
        ThrowProgramError("Interleaved tiles are written only with JPEG XL");
    switch (e.codec) {
    case dng_tile_codec::uncompressed:
        return UncompressedTileBytes(image, area, e);
    case dng_tile_codec::losslessJPEG: {
        if (e.isFloat || image.PixelType() != ttShort) ThrowProgramError("Lossless JPEG needs 16-bit samples");
        // A tile inside an interleaved image is encoded from the image's own rows; only edge
        // tiles, whose padding repeats the last row and column, need a copy.
        const dng_pixel_buffer& buf = image.Buffer();
        std::vector<uint16> s;
        const uint16* samples;
        int32 rowStep;
        if (image.Bounds().Contains(area) && buf.fColStep == (int32)planes && buf.fPlaneStep == 1 && buf.fPlane == 0 &&
            buf.fRowStep >= (int32)(w * planes)) {
            samples = buf.ConstPixel_uint16(area.t, area.l, 0);
            rowStep = buf.fRowStep;
        } else {
            gather(image, area, s);
            samples = s.data();
            rowStep = (int32)(w * planes);
        }
        if (e.cfa && planes == 1 && (w % 2) == 0) return codec::EncodeLosslessJPEG(samples, w / 2, h, 2, 16, rowStep);
        return codec::EncodeLosslessJPEG(samples, w, h, planes, 16, rowStep);
    }
    case dng_tile_codec::deflate: {
        std::vector<uint8> bytes;
        if (e.isFloat) {
            bytes = floatPredictedBytes(image, area, e.storedBits);
        } else {
            bytes = UncompressedTileBytes(image, area, e);
            codec::ApplyHorizontalPredictor(bytes.data(), w, h, planes, image.PixelSize(), false);
        }
        return codec::Deflate(bytes.data(), bytes.size());
    }
    case dng_tile_codec::jxl: {
        codec::JxlEncodeOptions o;
        o.distance = e.jxl.lossless ? 0.0f : e.jxl.distance;
        o.effort = std::clamp<uint32>(e.jxl.effort, 1, 9);
        o.decodeSpeed = std::min<uint32>(e.jxl.decodeSpeed, 4);
        o.lossless = e.jxl.lossless;
        o.threads = e.jxl.noParallelRunner ? 1 : jxlThreads;
        if (e.isFloat) {
            std::vector<real32> f;
            gatherFor(image, area, e, f);
            // Lossless half and FP24 need values the format holds exactly.
            if (e.storedBits == 16)
                for (real32& v : f) v = codec::RoundToHalf(v);
            else if (e.storedBits == 24)
                for (real32& v : f) v = codec::RoundToFP24(v);
            return codec::EncodeJXL_float(f.data(), w, h, planes, e.storedBits, o);
        }
        std::vector<uint16> s;
        gatherFor(image, area, e, s);
        return codec::EncodeJXL_uint16(s.data(), w, h, planes, o);
    }
    }
    ThrowProgramError("Unknown tile compression");
}

namespace {

class dng_write_tiles_task final : public dng_area_task {
public:
    // Each encoded tile goes to store(index, bytes), which may keep the bytes or copy them.
    using Store = std::function<void(uint32, std::vector<uint8>&)>;

    dng_write_tiles_task(const dng_image& image, const dng_tile_layout& layout, const dng_tile_encoding& encoding,
                         Store store, uint32 jxlThreads)
        : dng_area_task("dng_write_tiles_task"), fImage(image), fLayout(layout), fEncoding(encoding),
          fStore(std::move(store)), fJxlThreads(jxlThreads)
    {
        fMaxTileSize = layout.tile;
    }

    dng_point FindTileSize(const dng_rect&) const override { return fLayout.tile; }

    // Encodes every image tile whose top-left corner lies in the given rectangle, so any
    // split of the area by the host encodes each tile exactly once.
    void Process(uint32, const dng_rect& rect, dng_abort_sniffer*) override
    {
        const dng_rect& b = fImage.Bounds();
        const int64 tv = fLayout.tile.v, th = fLayout.tile.h;
        const int64 r0 = std::max<int64>(0, ((int64)rect.t - b.t + tv - 1) / tv);
        const int64 c0 = std::max<int64>(0, ((int64)rect.l - b.l + th - 1) / th);
        for (int64 r = r0; r < fLayout.down && b.t + r * tv < rect.b; ++r)
            for (int64 c = c0; c < fLayout.across && b.l + c * th < rect.r; ++c) {
                const uint32 index = (uint32)(r * fLayout.across + c);
                std::vector<uint8> bytes = EncodeTile(fImage, fLayout.TileArea(b, index), fEncoding, fJxlThreads);
                fStore(index, bytes);
            }
    }

private:
    const dng_image& fImage;
    const dng_tile_layout& fLayout;
    const dng_tile_encoding& fEncoding;
    Store fStore;
    uint32 fJxlThreads;
};

// The whole grid of the layout, which may reach past the image, and the JPEG XL thread count.
struct TileGrid {
    dng_rect grid;
    uint32 jxlThreads;
};

TileGrid tileGrid(dng_host& host, const dng_image& image, const dng_tile_layout& layout)
{
    const dng_rect& b = image.Bounds();
    const int64 bottom = (int64)b.t + (int64)layout.down * layout.tile.v;
    const int64 right = (int64)b.l + (int64)layout.across * layout.tile.h;
    if (bottom > INT32_MAX || right > INT32_MAX) ThrowProgramError("Overflow in dng_rect constructor");
    // Tiles already run in parallel; the JPEG XL encoder gets its own runner only when one
    // tile covers the whole image.
    const uint32 jxlThreads = layout.Count() == 1 ? std::max<uint32>(1, host.AreaTaskThreadCount()) : 1;
    return {dng_rect(b.t, b.l, (int32)bottom, (int32)right), jxlThreads};
}

} // namespace

std::vector<std::vector<uint8>> EncodeTiles(dng_host& host, const dng_image& image, const dng_tile_layout& layout,
                                            const dng_tile_encoding& encoding)
{
    std::vector<std::vector<uint8>> out(layout.Count());
    if (out.empty()) return out;
    const TileGrid g = tileGrid(host, image, layout);
    dng_write_tiles_task task(
        image, layout, encoding, [&out](uint32 index, std::vector<uint8>& bytes) { out[index] = std::move(bytes); },
        g.jxlThreads);
    host.PerformAreaTask(task, g.grid);
    for (const auto& t : out)
        if (t.empty()) ThrowProgramError("Tile was not encoded");
    return out;
}

std::unique_ptr<dng_packed_tiles> EncodeTilesPacked(dng_host& host, const dng_image& image,
                                                    const dng_tile_layout& layout, const dng_tile_encoding& encoding)
{
    auto out = std::make_unique<dng_packed_tiles>(layout.Count(), host.SharedImageMemory());
    if (layout.Count() == 0) return out;
    const TileGrid g = tileGrid(host, image, layout);
    // Each tile's vector is freed once copied, so the next tile on that thread reuses its pages.
    dng_packed_tiles& store = *out;
    dng_write_tiles_task task(
        image, layout, encoding, [&store](uint32 index, std::vector<uint8>& bytes) { store.Store(index, bytes); },
        g.jxlThreads);
    host.PerformAreaTask(task, g.grid);
    for (uint32 i = 0; i < out->Count(); ++i)
        if (!out->Has(i)) ThrowProgramError("Tile was not encoded");
    return out;
}
