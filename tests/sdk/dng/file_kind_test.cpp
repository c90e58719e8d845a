// Files that are not DNGs, told apart for the message that refuses them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "sdk/dng/file_kind.h"
#include "sdk/dng/info.h"
#include "sdk/host/host.h"
#include "sdk/io/stream.h"
#include "support/mini_tiff.h"

namespace {

std::vector<uint8> bytesOf(const std::string& s) { return std::vector<uint8>(s.begin(), s.end()); }

// Pads start to at least size bytes with fill. A start that is already longer is kept whole,
// because std::max never asks for less than its length.
std::vector<uint8> padded(std::string start, size_t size = 200, char fill = '\x7f')
{
    start.resize(std::max(size, start.size()), fill);
    return bytesOf(start);
}

FileDescription describe(const std::vector<uint8>& bytes)
{
    dng_host host;
    dng_memory_stream s(bytes);
    dng_info info;
    // The bytes are parsed and post-parsed first, and DescribeNonDng then reads both the stream
    // and what the parse left in info.
    info.Parse(host, s);
    info.PostParse(host);
    // This is a non-fatal check, so a file that does parse as a valid DNG is still described, but
    // the failure is recorded.
    EXPECT_FALSE(info.IsValidDNG());
    return DescribeNonDng(s, info);
}

std::vector<uint8> cfaDngWith(const std::function<void(mini::IFD&)>& edit)
{
    // Builds a 16 x 12 CFA DNG with every sample 1000 and lets the case edit its tags before
    // writing it out.
    mini::IFD d = mini::cfaDng(std::vector<uint16_t>(16 * 12, 1000), mini::CfaOptions());
    edit(d);
    return mini::write(d, false);
}

} // namespace

// The TIFF-based cases differ in how far the parser gets. A header with an empty directory is a
// damaged DNG, and a CR2 signature after the header is camera raw. Edited DNGs without tag 50706
// are TIFFs without DNGVersion, while a too-new tag 50707 or no main image leaves a DNG that
// cannot be read.
TEST(FileKind, WhatAFileThatIsNoDngHolds)
{
    using K = FileKind;
    // Most cases are a known signature padded to 200 bytes. The BMP case stores 0xC8 = 200 as its
    // length to match the padded size, while the next case stores 0x10, which does not match, and
    // so falls to unknown.
    struct Case {
        const char* what;
        std::vector<uint8> bytes;
        K kind;
        std::string description;
    } cases[] = {
        {"JPEG", padded("\xFF\xD8\xFF\xE0\0\x10JFIF\0"), K::image, "a JPEG image"},
        {"PNG", padded("\x89PNG\r\n\x1A\n\0\0\0\rIHDR"), K::image, "a PNG image"},
        {"GIF", padded("GIF89a"), K::image, "a GIF image"},
        {"WebP", padded(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)), K::image, "a WebP image"},
        {"JPEG XL codestream", padded("\xFF\x0A\xFA"), K::image, "a JPEG XL image"},
        {"JPEG XL container", padded(std::string("\0\0\0\x0CJXL \r\n\x87\n", 12)), K::image, "a JPEG XL image"},
        {"HEIC", padded(std::string("\0\0\0\x18" "ftypheic", 12)), K::image, "a HEIF image"},
        {"AVIF", padded(std::string("\0\0\0\x1C" "ftypavif", 12)), K::image, "an AVIF image"},
        {"BMP of its own length", padded(std::string("BM\xC8\0\0\0", 6)), K::image, "a BMP image"},
        {"two letters BM and a wrong length", padded(std::string("BM\x10\0\0\0", 6)), K::other, "a file of an unknown kind"},
        {"PSD", padded("8BPS\0\x01"), K::image, "a Photoshop document (PSD)"},
        {"CR3", padded(std::string("\0\0\0\x18" "ftypcrx ", 12)), K::cameraRaw, "a Canon raw file (CR3)"},
        {"MOV", padded(std::string("\0\0\0\x14" "ftypqt  ", 12)), K::other, "a QuickTime movie"},
        {"MP4", padded(std::string("\0\0\0\x20" "ftypisom", 12)), K::other, "an MP4 video"},
        {"RAF", padded("FUJIFILMCCD-RAW 0201"), K::cameraRaw, "a Fujifilm raw file (RAF)"},
        {"ORF", padded(std::string("IIRO\x08\0\0\0", 8)), K::cameraRaw, "an Olympus raw file (ORF)"},
        {"RW2", padded(std::string("IIU\0\x08\0\0\0", 8)), K::cameraRaw, "a Panasonic raw file (RW2)"},
        {"MRW", padded(std::string("\0MRM\0\0\0\x10", 8)), K::cameraRaw, "a Minolta raw file (MRW)"},
        {"X3F", padded("FOVb"), K::cameraRaw, "a Sigma raw file (X3F)"},
        {"CRW", padded(std::string("II\x1A\0\0\0HEAPCCDR", 14)), K::cameraRaw, "a Canon raw file (CRW)"},
        {"PDF", padded("%PDF-1.7\n"), K::other, "a PDF document"},
        {"ZIP", padded("PK\x03\x04"), K::other, "a ZIP archive"},
        {"gzip", padded("\x1F\x8B\x08"), K::other, "a gzip archive"},
        {"text", bytesOf("frame list:\n\tIMG_0001.dng\r\nIMG_0002.dng, 24 MB \xC3\xA9t\xC3\xA9\n"), K::other, "a text file"},
        {"XMP sidecar", bytesOf("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta/>"), K::other,
         "an XMP sidecar (text)"},
        {"XMP sidecar with a byte order mark", bytesOf("\xEF\xBB\xBF  <x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"), K::other,
         "an XMP sidecar (text)"},
        {"a web page saved for the file", bytesOf("\n<!DOCTYPE html>\n<html><body>404</body></html>"), K::other,
         "a web page (HTML text, perhaps a failed download)"},
        {"zeros only", std::vector<uint8>(3000, 0), K::other, "a file of zero bytes only (an unfinished copy?)"},
        {"zeros, then data", [] {
             std::vector<uint8> v(9000, 0);
             // One nonzero byte at the end makes the file not all zeros, so the description names
             // the leading zero run instead, reported as 4 KB.
             v.back() = 1;
             return v;
         }(), K::other, "a file that begins with 4 KB of zero bytes (an unfinished copy?)"},
        {"binary of no known kind", padded(std::string("\x01\x02\x03\x04", 4), 100, '\x05'), K::other, "a file of an unknown kind"},
        {"TIFF header only", bytesOf(std::string("II*\0\x08\0\0\0\0\0\0\0", 12)), K::damagedDng,
         "a TIFF file without a readable image directory"},
        {"CR2", padded(std::string("II*\0\x10\0\0\0CR\x02\0\0\0\0\0", 16), 200, '\0'), K::cameraRaw, "a Canon raw file (CR2)"},
        {"TIFF from a camera maker without DNGVersion", cfaDngWith([](mini::IFD& d) {
             // Removing tag 50706 makes the parser see a TIFF without DNGVersion, as the expected
             // description says.
             d.remove(50706);
             // The trailing spaces are trimmed when the maker name goes into the description.
             d.ascii(271, "NIKON CORPORATION  ");
         }), K::tiffWithoutDngVersion, "a TIFF file from \"NIKON CORPORATION\" without DNGVersion"},
        {"TIFF whose maker's name holds a quote", cfaDngWith([](mini::IFD& d) {
             d.remove(50706);
             // A name that holds a quote is left out of the description entirely rather than
             // quoted.
             d.ascii(271, "Odd \"Maker\"");
         }), K::tiffWithoutDngVersion, "a TIFF file without DNGVersion"},
        {"TIFF whose maker's name is longer than a name", cfaDngWith([](mini::IFD& d) {
             d.remove(50706);
             // A 200-character name is also left out, which gives the plain description.
             d.ascii(271, std::string(200, 'M'));
         }), K::tiffWithoutDngVersion, "a TIFF file without DNGVersion"},
        {"TIFF without a maker or DNGVersion", cfaDngWith([](mini::IFD& d) { d.remove(50706); }), K::tiffWithoutDngVersion,
         "a TIFF file without DNGVersion"},
        {"DNG of a newer backward version", cfaDngWith([](mini::IFD& d) { d.bytes(50707, {1, 8, 0, 0}, 1); }), K::damagedDng,
         "a DNG that cannot be read (DNGBackwardVersion is newer than 1.7.1.0)"},
        {"DNG without a main image", cfaDngWith([](mini::IFD& d) { d.longs(254, {1}); }), K::damagedDng,
         "a DNG that cannot be read (no main raw image)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // describe also expects each input to fail as a DNG before it is described.
        const FileDescription d = describe(c.bytes);
        EXPECT_EQ(d.what, c.description);
        // Both kinds are cast to int so that gtest can print the two sides on a mismatch.
        EXPECT_EQ((int)d.kind, (int)c.kind);
    }
}
