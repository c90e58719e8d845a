#pragma once
// The directory structure of a TIFF or DNG file: its image directories (dng_ifd), which one
// holds the main raw image, and the EXIF record, as read by dng_info::Parse.
#include <string>
#include <vector>

#include "sdk/core/auto_ptr.h"
#include "sdk/core/geometry.h"
#include "sdk/dng/exif.h"
#include "sdk/dng/sample_tables.h"
#include "sdk/tiff/directory.h"

class dng_host;
class dng_stream;
class dng_image;

class dng_ifd {
public:
    // Where the directory came from: 0 for the IFD0 chain, else the depth below IFD0.
    uint32 fDepth = 0;
    tiff::Directory fDirectory;
    bool fBigEndian = false;

    uint32 fNewSubFileType = 0;
    uint32 fImageWidth = 0;
    uint32 fImageLength = 0;
    uint32 fSamplesPerPixel = 1;
    uint32 fBitsPerSample[4] = {1, 1, 1, 1};
    uint32 fSampleFormat[4] = {1, 1, 1, 1};
    uint32 fCompression = 1;
    uint32 fPhotometricInterpretation = 0xFFFFFFFFu;
    uint32 fPlanarConfiguration = 1;
    uint32 fPredictor = 1;
    uint32 fOrientation = 1;

    // Strips are read as tiles the width of the image.
    bool fUsesTiles = false;
    uint32 fTileWidth = 0;
    uint32 fTileLength = 0;
    std::vector<uint64> fTileOffsets;
    std::vector<uint64> fTileByteCounts;
    std::vector<uint8> fJPEGTables;

    uint32 fRowInterleaveFactor = 1;
    uint32 fColumnInterleaveFactor = 1;

    // 1 for 8-bit or less, 3 for up to 16 bits, 4 above, 11 for floating point.
    uint32 PixelType() const;
    bool IsFloat() const { return fSampleFormat[0] == 3; }
    uint32 TilesAcross() const;
    uint32 TilesDown() const;
    // Tiles expected for the size, tile size and planar configuration; 0 when they do not fit.
    uint64 ExpectedTileCount() const;
    // True when the sizes, sample layout and strip or tile tables agree with one another.
    // Whether the strips or tiles lie inside the file is checked when they are read.
    // On false, *why says what is wrong.
    bool IsConsistent(std::string* why = nullptr) const;

    // Raises 100009 unless the directory is consistent and an image of this size and pixel
    // size is justified by the amount of distinct data the file stores for it (at most what
    // the compression can make of it; JPEG XL is left to the memory budget), 100015 when the
    // compression or sample format cannot be read. Call before allocating.
    void CheckImageSize(dng_stream& stream, uint32 pixelSize) const;
    // Raises 100015 for a compression or sample format that the reader does not decode.
    void CheckReadable() const;

    // Decodes every strip or tile into image, whose bounds start at (0, 0) and cover
    // ImageLength x ImageWidth with SamplesPerPixel planes. Tiles are decoded in parallel
    // through the host's area tasks.
    void ReadImage(dng_host& host, dng_stream& stream, dng_image& image) const;
    // The same through per-site tables of 16-bit samples into an image of the tables' area
    // (area.H() x area.W(), SamplesPerPixel planes, 16-bit).
    void ReadImage(dng_host& host, dng_stream& stream, dng_image& image, const dng_sample_tables& tables) const;
};

class dng_info {
public:
    dng_info() = default;
    dng_info(const dng_info&) = delete;
    dng_info& operator=(const dng_info&) = delete;

    // Reads the header and walks the IFD0 chain, SubIFDs, and the EXIF and GPS directories.
    // A file that is not TIFF, or whose directories are damaged, leaves fewer (or no) IFDs;
    // Parse itself only raises for memory or I/O failures.
    void Parse(dng_host& host, dng_stream& stream);
    // Finds the main raw IFD and checks the DNG-level tags.
    void PostParse(dng_host& host);
    bool IsValidDNG() const;
    // Why IsValidDNG is false.
    const std::string& InvalidReason() const { return fInvalidReason; }

    bool IsTIFF() const { return fIsTIFF; }
    bool BigEndian() const { return fContainer.BigEndian(); }
    uint32 IFDCount() const { return (uint32)fIFD.size(); }
    const dng_ifd& IFD(uint32 i) const { return *fIFD[i]; }
    int32 MainIndex() const { return fMainIndex; }
    const dng_ifd* MainIFD() const { return fMainIndex >= 0 ? fIFD[(size_t)fMainIndex].Get() : nullptr; }
    bool HasEnhancedImage() const { return fEnhancedIndex >= 0; }

    uint32 fDNGVersion = 0;
    uint32 fDNGBackwardVersion = 0;
    dng_exif fExif;
    bool fHasExif = false;
    tiff::Directory fExifDirectory;
    tiff::Directory fGPSDirectory;
    bool fHasGPS = false;

    const tiff::Container& Container() const { return fContainer; }

    // IFDs in walk order: IFD0, its SubIFDs (depth first), then IFD1 and later.
    std::vector<AutoPtr<dng_ifd>> fIFD;

private:
    tiff::Container fContainer;
    bool fIsTIFF = false;
    int32 fMainIndex = -1;
    int32 fEnhancedIndex = -1;
    std::string fInvalidReason;

    void WalkIFD(dng_stream& stream, uint64 offset, uint32 depth);
    void ReadImageTags(dng_stream& stream, dng_ifd& ifd);
};

// The EXIF directory's typed fields, and every other entry for pass-through.
void ParseExif(dng_stream& stream, const tiff::Container& c, const tiff::Directory& d, dng_exif& exif);
// The exposure time, f-number and ISO where TIFF/EP puts them, in IFD 0, for the fields the
// EXIF directory leaves missing or 0.
void ReadIFD0Exposure(dng_stream& stream, const tiff::Container& c, const tiff::Directory& ifd0, dng_exif& exif);
