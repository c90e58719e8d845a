#include "sdk/tiff/picture_signs.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <vector>

#include "sdk/core/errors.h"
#include "sdk/io/stream.h"
#include "sdk/tiff/directory.h"
#include "sdk/tiff/tags.h"

namespace {

using namespace tiff_tag;

constexpr uint16 kImageJMetadata[] = {50838, 50839}; // in the DNG tags' range, written by ImageJ

// DNG's own tags (its first range, and the one DNG 1.6 and 1.7 opened).
bool isDngTag(uint16 tag)
{
    if (std::find(std::begin(kImageJMetadata), std::end(kImageJMetadata), tag) != std::end(kImageJMetadata)) return false;
    return (tag >= DNGVersion && tag <= 51199) || (tag >= ProfileGainTableMap && tag <= 52599);
}

bool pointsAtDirectories(const tiff::Entry& e)
{
    return e.tag == SubIFDs || e.tag == ExifIFD || e.tag == GPSIFD || e.tag == InteroperabilityIFD ||
           e.type == ttTagIfd || e.type == ttTagIfd8;
}

// What pictures are stored as; a raw file's mosaic or linear data is none of these.
bool isPictureCompression(uint64 c)
{
    for (uint64 known : {1, 2, 3, 4, 5, 6, 7, 8, 32773, 32946, 34925, 50000, 50001})
        if (c == known) return true;
    return false;
}

bool isPicturePhotometric(uint64 p)
{
    for (uint64 known : {0, 1, 2, 3, 4, 5, 6, 8, 9, 10})
        if (p == known) return true;
    return false;
}

bool isPictureDepth(uint64 bits)
{
    for (uint64 known : {1, 2, 4, 8, 16, 32, 64})
        if (bits == known) return true;
    return false;
}

// Directories nest a few levels deep in real files (IFD 0, its SubIFDs, the EXIF directory and
// its interoperability directory); a deeper nesting is no picture's.
constexpr int kMaxDepth = 16;

struct Walk {
    dng_stream& s;
    tiff::Container c;
    std::set<uint64> read;
    bool dng = false, raw = false, damaged = false;

    explicit Walk(dng_stream& stream) : s(stream) {}

    void directoryChain(uint64 offset, bool ifd0Chain, int depth)
    {
        if (depth > kMaxDepth) {
            damaged = true;
            return;
        }
        for (bool first = true; offset != 0; first = false) {
            tiff::Directory d;
            // Two pointers at one directory read it once; any other directory not read is damage.
            if (!c.ReadDirectory(s, offset, d)) {
                damaged = damaged || read.count(offset) == 0;
                return;
            }
            read.insert(offset);
            look(d, ifd0Chain && first, depth);
            offset = d.nextOffset;
        }
    }

    void look(const tiff::Directory& d, bool isIfd0, int depth)
    {
        damaged = damaged || !d.intact;
        for (const tiff::Entry& e : d.entries) {
            if (e.tag == DNGVersion) dng = true;
            if (isDngTag(e.tag) || e.tag == CFARepeatPatternDim || e.tag == CFAPattern) raw = true;
        }
        if (d.Find(ImageWidth) || d.Find(StripOffsets) || d.Find(TileOffsets)) image(d, isIfd0);
        for (const tiff::Entry& e : d.entries) {
            if (!pointsAtDirectories(e)) continue;
            std::vector<uint64> offsets;
            if (!c.Uints(s, e, offsets, 4096)) {
                damaged = true;
                continue;
            }
            for (uint64 o : offsets) directoryChain(o, false, depth + 1);
        }
    }

    void image(const tiff::Directory& d, bool isIfd0)
    {
        const uint64 photometric = c.Uint(s, d, PhotometricInterpretation, ~0ull);
        if (photometric == piCFA || photometric == piLinearRaw) raw = true;
        else if (!isPicturePhotometric(photometric)) raw = true;
        if (!isPictureCompression(c.Uint(s, d, Compression, ccUncompressed))) raw = true;
        if (const tiff::Entry* bits = d.Find(BitsPerSample)) {
            std::vector<uint64> b;
            if (!c.Uints(s, *bits, b, 1024)) damaged = true;
            for (uint64 v : b) raw = raw || !isPictureDepth(v);
        }
        // A raw file's first directory is often a thumbnail, its main image further on.
        if (isIfd0 && (c.Uint(s, d, NewSubFileType, 0) & sfPreviewImage)) raw = true;
        stripsInFile(d, StripOffsets, StripByteCounts);
        stripsInFile(d, TileOffsets, TileByteCounts);
    }

    void stripsInFile(const tiff::Directory& d, uint16 offsetsTag, uint16 countsTag)
    {
        const tiff::Entry* o = d.Find(offsetsTag);
        const tiff::Entry* n = d.Find(countsTag);
        if (!o && !n) return;
        std::vector<uint64> offsets, counts;
        if (!o || !n || !c.Uints(s, *o, offsets) || !c.Uints(s, *n, counts) || offsets.size() != counts.size()) {
            damaged = true;
            return;
        }
        for (size_t i = 0; i < offsets.size(); ++i) damaged = damaged || !c.InFile(offsets[i], counts[i]);
    }
};

} // namespace

TiffPicture ExamineTiffPicture(dng_stream& stream)
{
    Walk w(stream);
    try {
        if (!w.c.Open(stream)) return TiffPicture::damaged;
        uint8 header[11] = {};
        stream.SetReadPosition(0);
        stream.Get(header, std::min<uint64>(sizeof header, w.c.FileLength()));
        if (header[8] == 'C' && header[9] == 'R' && header[10] == 2) return TiffPicture::cameraRaw;
        if (w.c.FirstIFD() == 0) return TiffPicture::damaged;
        w.directoryChain(w.c.FirstIFD(), true, 0);
    } catch (const dng_exception&) {
        // Entries whose values claim more than the file holds, or a read that failed.
        w.damaged = true;
    }
    if (w.dng) return TiffPicture::dng;
    if (w.raw) return TiffPicture::cameraRaw;
    return w.damaged ? TiffPicture::damaged : TiffPicture::plain;
}
