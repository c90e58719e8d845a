#pragma once
// Helpers for the codec tests: the shared test data, files, outside tools and a minimal
// one-tile DNG container that lets LibRaw and dcraw judge our streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sdk/core/errors.h"
#include "sdk/core/types.h"
#include "support/dng_errors.h"
#include "support/run_program.h"

namespace codectest {

using testsupport::errorCodeOf;
using testsupport::readBytes;

inline std::filesystem::path realTile(const std::string& name)
{
    return testsupport::realTestDataDir() / "ljpeg-tiles" / name;
}

// The skip reason for a missing real sample file or folder, named within the folder.
inline std::string missingShared(const std::filesystem::path& p)
{
    std::error_code ec;
    const std::filesystem::path within = std::filesystem::relative(p, testsupport::realTestDataDir(), ec);
    return testsupport::realTestDataMissing(ec || within.empty() ? p.string() : within.generic_string());
}

#define REQUIRE_SHARED(path)                                                                \
    do {                                                                                    \
        if (!std::filesystem::exists(path)) GTEST_SKIP() << codectest::missingShared(path); \
    } while (0)

#define REQUIRE_TOOL(name)                                                                          \
    do {                                                                                            \
        SKIP_WITHOUT_BUILD_MACHINE_TOOLS();                                                         \
        if (!testsupport::haveTool(name))                                                           \
            GTEST_SKIP() << "tool " name " not installed; skipped";                                 \
    } while (0)

inline void writeFile(const std::filesystem::path& path, const std::vector<uint8>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

// A scratch folder removed at the end of the test.
struct TempDir {
    std::filesystem::path path;
    TempDir() : path(testsupport::freshTempDir("zaffrel_codec_")) {}
    ~TempDir() { std::filesystem::remove_all(path); }
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

// Debian's tifffile is installed for the system interpreter, not for others on the PATH.
inline std::string systemPython()
{
    return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

inline int run(const std::string& cmd) { return testsupport::runCommand(cmd).status; }

// Little-endian TIFF builder for one IFD with one tile (or strip) of data.
class TinyTiff {
public:
    void add(uint16 tag, uint16 type, std::vector<uint32> values)
    {
        entries_.push_back({tag, type, std::move(values), {}});
    }
    void addBytes(uint16 tag, uint16 type, std::vector<uint8> bytes, uint32 count)
    {
        entries_.push_back({tag, type, {count}, std::move(bytes)});
    }
    // Entries must be added in ascending tag order; the data offset is patched into dataTag.
    std::vector<uint8> build(const std::vector<uint8>& data, uint16 dataTag) const
    {
        std::vector<uint8> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
        const size_t ifdSize = 2 + entries_.size() * 12 + 4;
        size_t extra = 8 + ifdSize;
        std::vector<uint8> ifd, blobs;
        put16(ifd, (uint16)entries_.size());
        for (const Entry& e : entries_) {
            put16(ifd, e.tag);
            put16(ifd, e.type);
            std::vector<uint8> payload = e.bytes;
            uint32 count = e.bytes.empty() ? (uint32)e.values.size() : e.values[0];
            if (e.bytes.empty()) {
                for (uint32 v : e.values) {
                    if (e.tag == dataTag) v = 0; // patched below
                    if (e.type == 3) put16(payload, (uint16)v);
                    else put32(payload, v);
                }
            }
            put32(ifd, count);
            if (payload.size() <= 4) {
                payload.resize(4, 0);
                ifd.insert(ifd.end(), payload.begin(), payload.end());
            } else {
                put32(ifd, (uint32)(extra + blobs.size()));
                blobs.insert(blobs.end(), payload.begin(), payload.end());
                if (blobs.size() & 1) blobs.push_back(0);
            }
        }
        put32(ifd, 0);
        const uint32 dataOffset = (uint32)(extra + blobs.size());
        // patch the data offset (a single LONG stored inline)
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].tag == dataTag) {
                const size_t at = 2 + i * 12 + 8;
                ifd[at] = dataOffset & 0xFF;
                ifd[at + 1] = (dataOffset >> 8) & 0xFF;
                ifd[at + 2] = (dataOffset >> 16) & 0xFF;
                ifd[at + 3] = dataOffset >> 24;
            }
        }
        out.insert(out.end(), ifd.begin(), ifd.end());
        out.insert(out.end(), blobs.begin(), blobs.end());
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }

private:
    struct Entry {
        uint16 tag, type;
        std::vector<uint32> values;
        std::vector<uint8> bytes;
    };
    std::vector<Entry> entries_;
    static void put16(std::vector<uint8>& v, uint16 x)
    {
        v.push_back(x & 0xFF);
        v.push_back(x >> 8);
    }
    static void put32(std::vector<uint8>& v, uint32 x)
    {
        for (int i = 0; i < 4; ++i) v.push_back((x >> (8 * i)) & 0xFF);
    }
};

// A DNG of one lossless-JPEG tile: a CFA (RGGB) image for one plane, LinearRaw for three.
inline std::vector<uint8> oneTileDng(const std::vector<uint8>& ljpeg, uint32 width, uint32 height, uint32 planes,
                                     uint32 bits)
{
    TinyTiff t;
    t.add(254, 4, {0});
    t.add(256, 4, {width});
    t.add(257, 4, {height});
    t.add(258, 3, std::vector<uint32>(planes, bits));
    t.add(259, 3, {7});
    t.add(262, 3, {planes == 1 ? 32803u : 34892u});
    t.addBytes(271, 2, {'Z', 'z', 0}, 3);
    t.addBytes(272, 2, {'T', 'e', 's', 't', 0}, 5);
    t.add(277, 3, {planes});
    t.add(284, 3, {1});
    t.add(322, 4, {width});
    t.add(323, 4, {height});
    t.add(324, 4, {0});
    t.add(325, 4, {(uint32)ljpeg.size()});
    if (planes == 1) {
        t.add(33421, 3, {2, 2});
        t.addBytes(33422, 1, {0, 1, 1, 2}, 4);
    }
    t.addBytes(50706, 1, {1, 4, 0, 0}, 4);
    t.addBytes(50708, 2, {'Z', 'z', ' ', 'T', 'e', 's', 't', 0}, 8);
    t.add(50714, 4, {0});
    t.add(50717, 4, {(1u << bits) - 1});
    // ColorMatrix1: identity-ish SRATIONALs
    std::vector<uint8> cm;
    for (int i = 0; i < 9; ++i) {
        const int32 num = (i % 4 == 0) ? 10000 : 0;
        for (int b = 0; b < 4; ++b) cm.push_back(((uint32)num >> (8 * b)) & 0xFF);
        for (int b = 0; b < 4; ++b) cm.push_back((10000u >> (8 * b)) & 0xFF);
    }
    t.addBytes(50721, 10, cm, 9);
    return t.build(ljpeg, 324);
}

// Reads a TIFF of 16-bit samples (as dcraw and unprocessed_raw write them) through python3 and
// tifffile; returns the samples in row order, or an empty vector if it could not be read.
inline std::vector<uint16> readTiff16(const std::filesystem::path& tiff, const std::filesystem::path& scratch)
{
    const std::string cmd = systemPython() + " -c \"import sys,tifffile,numpy; a=tifffile.imread(sys.argv[1]); "
                            "open(sys.argv[2],'wb').write(numpy.ascontiguousarray(a).astype('<u2').tobytes())\" '" +
                            tiff.string() + "' '" + scratch.string() + "'";
    if (run(cmd) != 0) return {};
    const std::vector<uint8> raw = readBytes(scratch);
    std::vector<uint16> out(raw.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = (uint16)(raw[2 * i] | (raw[2 * i + 1] << 8));
    return out;
}

} // namespace codectest
