#pragma once
// Small negatives and images made in code, a scratch folder, outside tools and a tiny
// independent TIFF directory reader for the writer tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sdk/dng.h"
#include "sdk/write/image_writer.h"
#include "support/run_program.h"

namespace wtest {

using testsupport::haveTool;
using testsupport::readBytes;
using testsupport::runMerged;

inline std::filesystem::path scratchDir(const std::string& name)
{
    auto p = std::filesystem::temp_directory_path() / ("zaffrel-write-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p;
}

// Removes a scratch folder unless ZAFFREL_KEEP_TEST_FILES is set (to look at a failure).
inline void cleanup(const std::filesystem::path& p)
{
    if (!std::getenv("ZAFFREL_KEEP_TEST_FILES")) std::filesystem::remove_all(p);
}

// A 16-bit image whose samples differ from site to site and plane to plane.
inline AutoPtr<dng_image> patternImage(uint32 h, uint32 w, uint32 planes, uint32 type, uint32 seed = 1)
{
    AutoPtr<dng_image> img(new dng_simple_image(dng_rect(h, w), planes, type));
    dng_pixel_buffer& b = img->Buffer();
    uint32 x = seed * 2654435761u;
    for (uint32 r = 0; r < h; ++r)
        for (uint32 c = 0; c < w; ++c)
            for (uint32 p = 0; p < planes; ++p) {
                x = x * 1664525u + 1013904223u;
                const uint32 smooth = (r * 97 + c * 31 + p * 1000) % 4000;
                const uint32 v = 200 + smooth + ((x >> 16) & 63);
                if (type == ttShort) *b.DirtyPixel_uint16((int32)r, (int32)c, p) = (uint16)v;
                else if (type == ttByte) *b.DirtyPixel_uint8((int32)r, (int32)c, p) = (uint8)(v & 0xFF);
                else *b.DirtyPixel_real32((int32)r, (int32)c, p) = (real32)v / 4096.0f;
            }
    return img;
}

// A negative ready to write: RGGB mosaic (or LinearRaw with mosaic removed), levels, crop,
// a colour matrix and a few EXIF fields.
inline std::unique_ptr<dng_negative> makeNegative(AutoPtr<dng_image>& raw, bool mosaic, uint16 black = 128,
                                                  uint32 floatBits = 0)
{
    auto n = std::make_unique<dng_negative>();
    if (mosaic) n->SetBayerRGGB();
    n->SetWhiteLevel(floatBits ? 32768 : 16383);
    n->fMake = "Maker";
    n->fModel = "Model One";
    n->fUniqueCameraModel = "Maker Model One";
    dng_matrix cm(3, 3);
    const real64 m[3][3] = {{0.8, -0.2, -0.1}, {-0.4, 1.2, 0.2}, {-0.1, 0.2, 0.6}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) cm[r][c] = m[r][c];
    n->fProfile.fColorMatrix1 = cm;
    n->fProfile.fCalibrationIlluminant1 = 21;
    dng_vector neutral(3);
    neutral[0] = 0.5;
    neutral[1] = 1.0;
    neutral[2] = 0.6;
    n->SetCameraNeutral(neutral);
    n->SetBaselineExposure(dng_srational(35, 100));
    const uint32 w = raw->Width(), h = raw->Height();
    n->SetDefaultCropOrigin(2, 2);
    n->SetDefaultCropSize(w - 4, h - 4);
    n->Metadata().GetExif().fFNumber = dng_urational(28, 10);
    n->Metadata().GetExif().fISOSpeedRatings[0] = 400;
    n->Metadata().GetExif().SetExposureTime(1.0 / 100 * 4);
    n->SetRawImageToSave(raw, black, floatBits);
    return n;
}

// Minimal little-endian classic TIFF directory reader, independent of the layer's reader.
struct Dir {
    std::map<uint16, std::vector<uint64>> values; // numeric values of SHORT/LONG/BYTE/IFD entries
    std::map<uint16, uint64> valueOffset;          // where the value bytes are
};

inline uint64 le(const std::vector<uint8>& f, uint64 at, int n)
{
    uint64 v = 0;
    for (int i = 0; i < n; ++i) v |= (uint64)f.at(at + i) << (8 * i);
    return v;
}

inline Dir readDir(const std::vector<uint8>& f, uint64 off)
{
    Dir d;
    const uint32 count = (uint32)le(f, off, 2);
    for (uint32 i = 0; i < count; ++i) {
        const uint64 e = off + 2 + 12 * (uint64)i;
        const uint16 tag = (uint16)le(f, e, 2), type = (uint16)le(f, e + 2, 2);
        const uint32 n = (uint32)le(f, e + 4, 4);
        const int size = type == 3 ? 2 : (type == 4 || type == 13) ? 4 : (type == 1 || type == 2 || type == 7) ? 1 : 8;
        const uint64 at = (uint64)n * size <= 4 ? e + 8 : le(f, e + 8, 4);
        d.valueOffset[tag] = at;
        if (type == 1 || type == 3 || type == 4 || type == 13)
            for (uint32 k = 0; k < n && k < 100000; ++k) d.values[tag].push_back(le(f, at + (uint64)k * size, size));
    }
    return d;
}

inline Dir ifd0(const std::vector<uint8>& f) { return readDir(f, le(f, 4, 4)); }

// Raw SubIFD: the one with NewSubFileType 0.
inline uint64 rawIfdOffset(const std::vector<uint8>& f)
{
    Dir d0 = ifd0(f);
    if (d0.values[254].size() && d0.values[254][0] == 0) return le(f, 4, 4);
    for (uint64 off : d0.values[330]) {
        Dir d = readDir(f, off);
        if (d.values[254].size() && d.values[254][0] == 0) return off;
    }
    return 0;
}

} // namespace wtest
