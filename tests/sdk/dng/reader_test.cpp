/*
 * Builds small DNG and TIFF files in memory with the mini writer, loads them through load(), and
 * compares the negative's stage-1, stage-2 and stage-3 images and its metadata with what was
 * written. ramp fills images with scattered samples masked to the bit depth, so that packing,
 * byte-order, strip and tile mistakes show up as mismatches. Other tests check that malformed or
 * unsupported files are refused with an error code, how private data, XMP, capture tags and the
 * gain table map are kept or left behind, and how the plain TIFF reader handles float data and
 * sizes that are too large.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "sdk/dng/reader_test_util.h"
#include "sdk/codec/codecs.h"
#include "sdk/tiff/plain_tiff.h"
#include "support/threaded_host.h"

using namespace readertest;
using codectest::errorCodeOf;

namespace {

std::vector<uint16> ramp(uint32 w, uint32 h, uint32 bits)
{
    std::vector<uint16> s((size_t)w * h);
    // At 16 bits or more the mask keeps all 16 bits; otherwise, for example, 12 bits gives a mask
    // of 0xFFF, so every sample fits the stored depth.
    const uint32 mask = bits >= 16 ? 0xFFFF : (1u << bits) - 1;
    // A multiplicative hash of the index, shifted right to drop its low bits, makes neighbouring
    // samples differ widely, so a shifted or misordered sample rarely matches by chance.
    for (size_t i = 0; i < s.size(); ++i) s[i] = (uint16)((i * 2654435761u >> 7) & mask);
    return s;
}

} // namespace

// Stage 1 holds the stored samples whatever the packing, byte order and strip or tile layout.
TEST(DngReader, Stage1SamplesForEveryLayout)
{
    struct Case {
        uint32 bits;
        bool big;
        uint32 tileW, tileL, rps;
    };
    // A tile width of 0 means strips. The 37 x 21 size is not a multiple of any tile size used
    // here, so every tiled case has partial tiles at the right and bottom edges.
    const Case cases[] = {{16, false, 0, 0, 0}, {16, true, 0, 0, 5}, {14, true, 0, 0, 0}, {12, false, 0, 0, 4},
                          {10, true, 16, 16, 0}, {16, false, 16, 8, 0}, {8, false, 0, 0, 3}, {14, false, 32, 16, 0}};
    dng_host host;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bits " << c.bits << " big " << c.big << " tile " << c.tileW);
        mini::CfaOptions o;
        o.width = 37;
        o.height = 21;
        o.bits = c.bits;
        o.bigEndian = c.big;
        o.tileWidth = c.tileW;
        o.tileLength = c.tileL;
        o.rowsPerStrip = c.rps;
        // White is the largest value the depth can hold, for example 16383 at 14 bits.
        o.white = (1u << c.bits) - 1;
        const auto s = ramp(o.width, o.height, c.bits);
        Loaded l = load(host, mini::write(mini::cfaDng(s, o), c.big));
        const dng_image& s1 = *l.negative->Stage1Image();
        ASSERT_EQ(s1.Bounds(), dng_rect(21u, 37u));
        for (uint32 r = 0; r < o.height; ++r)
            for (uint32 col = 0; col < o.width; ++col) {
                // At 8 bits or fewer, stage 1 holds 8-bit samples; deeper data is held as 16-bit
                // samples.
                const uint32 v = c.bits <= 8 ? *s1.Buffer().ConstPixel_uint8(r, col) : at16(s1, r, col);
                ASSERT_EQ(v, s[r * o.width + col]) << r << "," << col;
            }
    }
}

// At 200 x 130 in 32 x 16 tiles, the right tiles are partial (200 = 6 * 32 + 8) and so are the
// bottom ones (130 = 8 * 16 + 2). With four threads decoding them, every sample must still match
// the ramp.
TEST(DngReader, TilesDecodeTheSameOnManyThreads)
{
    mini::CfaOptions o;
    o.width = 200;
    o.height = 130;
    o.tileWidth = 32;
    o.tileLength = 16;
    o.bigEndian = true;
    const auto s = ramp(o.width, o.height, 16);
    const auto file = mini::write(mini::cfaDng(s, o), true);
    testsupport::ThreadedHost host(4);
    Loaded l = load(host, file);
    const dng_image& s1 = *l.negative->Stage1Image();
    for (uint32 r = 0; r < o.height; ++r)
        for (uint32 c = 0; c < o.width; ++c) ASSERT_EQ(at16(s1, r, c), s[r * o.width + c]);
}

// Stage 2: black maps to B = round(65535 * black / white), white to 65535, linearly; samples
// below black keep their distance from it instead of being clipped.
TEST(DngReader, Stage2LinearisationKeepsSubBlackNoise)
{
    mini::CfaOptions o;
    o.width = 4;
    o.height = 2;
    o.black = {1024};
    o.white = 16383;
    o.bits = 14;
    const std::vector<uint16> s = {0, 1000, 1024, 1100, 16383, 16383, 8000, 3};
    dng_host host;
    Loaded l = load(host, mini::write(mini::cfaDng(s, o), false));
    // B = floor(65535 * 1024 / 16383 + 0.5) = floor(4096.25 + 0.5) = 4096.
    const uint16 B = (uint16)std::floor(65535.0 * 1024 / 16383 + 0.5);
    EXPECT_EQ(l.negative->Stage3BlackLevel(), B);
    const dng_image& s2 = *l.negative->Stage2Image();
    for (uint32 i = 0; i < 8; ++i) {
        // For example, sample 1000 lies 24 below black and maps to about 4096 - 24 * 61439 /
        // 15359, which rounds to 4000, below B rather than clipped to it. Sample 0 lands just
        // under 0 before rounding and comes out as 0.
        const double want = std::floor(B + (s[i] - 1024.0) * (65535.0 - B) / (16383.0 - 1024.0) + 0.5);
        EXPECT_EQ(at16(s2, i / 4, i % 4), (uint16)std::max(0.0, std::min(65535.0, want))) << i;
    }
    EXPECT_LT(at16(s2, 0, 1), B);  // 1000 < black stays below B
    EXPECT_EQ(at16(s2, 1, 0), 65535);
    EXPECT_EQ(l.negative->WhiteLevel(), 65535u);
}

// The 6 x 4 image carries an active area, a linearisation table and a black per column phase at
// once, so their order of application is tested together.
TEST(DngReader, ActiveAreaTableAndBlackPattern)
{
    mini::CfaOptions o;
    o.width = 6;
    o.height = 4;
    o.white = 1000;
    auto d = mini::cfaDng(std::vector<uint16>(24, 0), o);
    std::vector<uint16> s(24);
    for (size_t i = 0; i < 24; ++i) s[i] = (uint16)(i * 10);
    d.blobs = {mini::packRows(s, 6, 16, true)};
    d.longs(50829, {1, 2, 4, 6});              // ActiveArea: rows 1..3, columns 2..5
    std::vector<uint64> table(300);
    for (size_t i = 0; i < table.size(); ++i) table[i] = i * 3;  // doubles every value, clamps past 299
    d.shorts(50712, table);
    d.shorts(50713, {1, 2}).doubles(50714, {10, 40});             // black per column phase
    dng_host host;
    Loaded l = load(host, mini::write(d, true));
    const dng_image& s2 = *l.negative->Stage2Image();
    ASSERT_EQ(s2.Bounds(), dng_rect(3u, 4u));
    // The blacks are 10 and 40 against a white of 1000. The lower ratio, 0.01, gives B =
    // floor(655.35 + 0.5) = 655.
    const uint16 B = (uint16)std::floor(65535.0 * 10 / 1000 + 0.5);
    EXPECT_EQ(l.negative->Stage3BlackLevel(), B);
    for (uint32 r = 0; r < 3; ++r)
        for (uint32 c = 0; c < 4; ++c) {
            // Stage-2 sample (r, c) comes from raw row r + 1, column c + 2, while the black phase
            // follows c from the active area's left edge. For example, at (0, 0) the raw value is
            // s[8] = 80, the table gives 240 and the black is 10.
            const uint32 raw = s[(r + 1) * 6 + c + 2];
            // The 300-entry table maps values past 299 to its last entry, 897.
            const double x = std::min<uint32>(raw, 299) * 3;
            const double b = c % 2 ? 40 : 10;
            const double want = std::floor(B + (x - b) * (65535.0 - B) / (1000 - b) + 0.5);
            EXPECT_EQ(at16(s2, r, c), (uint16)std::max(0.0, std::min(65535.0, want))) << r << "," << c;
        }
}

// This three-plane image has no CFA layout, so HasMosaic is false. With stage 2 kept and whites of
// 65535, stage 3 is expected to hold the three interleaved planes exactly as stored.
TEST(DngReader, LinearRawGetsAThreePlaneStage3)
{
    mini::IFD d;
    d.longs(254, {0}).longs(256, {3}).longs(257, {2}).shorts(258, {16, 16, 16}).shorts(259, {1});
    d.shorts(262, {34892}).shorts(277, {3}).longs(278, {2});
    d.bytes(50706, {1, 4, 0, 0}, 1).longs(50717, {65535, 65535, 65535});
    std::vector<uint16> s(18);
    for (size_t i = 0; i < 18; ++i) s[i] = (uint16)(i * 1000);
    // At a row width of 9 values, each row holds 3 pixels of 3 interleaved planes.
    d.blobs = {mini::packRows(s, 9, 16, false)};
    dng_host host;
    host.SetKeepStage2(true);
    Loaded l = load(host, mini::write(d, false));
    EXPECT_FALSE(l.negative->HasMosaic());
    EXPECT_TRUE(l.negative->IsLinearRaw());
    ASSERT_NE(l.negative->Stage2Image(), nullptr);
    const dng_image& s3 = *l.negative->Stage3Image();
    EXPECT_EQ(s3.Planes(), 3u);
    for (uint32 i = 0; i < 6; ++i)
        for (uint32 p = 0; p < 3; ++p) EXPECT_EQ(at16(s3, i / 3, i % 3, p), s[i * 3 + p]);
}

// The raw image sits in a SubIFD under a 2 x 2 RGB IFD0 that carries the version, make,
// orientation, colour and XMP tags. MainIndex 1 shows the reader took the SubIFD as the main
// image, while still reading the tags from IFD0 and EXIF.
TEST(DngReader, MetadataFromIfd0RawIfdAndExif)
{
    mini::CfaOptions o;
    auto raw = mini::cfaDng(ramp(16, 12, 16), o);
    raw.remove(50706);
    raw.remove(50707);
    raw.remove(50708);
    // These two pairs give a crop origin of (2, 3) and a size of (10, 8), which the test expects
    // as DefaultCropArea top 3, left 2, bottom 11, right 12.
    raw.rationals(50719, {{2, 1}, {3, 1}}).rationals(50720, {{10, 1}, {8, 1}});
    // A single noise function pair applies to every plane, so NoiseFunction(2) reads the same
    // scale of 2e-5.
    raw.doubles(51041, {2e-5, 1e-6});
    raw.shorts(50733, {250});
    raw.rationals(51125, {{0, 1}, {1, 10}, {1, 1}, {9, 10}});
    // The reader keeps these bytes as they are in fOpcodeList[1] and does not parse them.
    raw.bytes(51009, {0, 0, 0, 1, 9, 9});
    mini::IFD ifd0;
    ifd0.longs(254, {1}).longs(256, {2}).longs(257, {2}).shorts(258, {8, 8, 8}).shorts(262, {2}).shorts(277, {3});
    ifd0.blobs = {std::vector<uint8>(12, 0)};
    ifd0.bytes(50706, {1, 6, 0, 0}, 1).bytes(50707, {1, 1, 0, 0}, 1).ascii(271, "Maker").ascii(272, "Model X");
    ifd0.shorts(274, {6});
    ifd0.rationals(50728, {{1, 2}, {1, 1}, {2, 3}});
    ifd0.rationals(50721, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}}, true);
    // A signed rational of -35/100 is expected back as a BaselineExposure of -0.35.
    ifd0.rationals(50730, {{(uint32)-35, 100}}, true);
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    ifd0.bytes(700, std::vector<uint8>(xmp.begin(), xmp.end()), 1);
    mini::IFD exif;
    exif.rationals(33434, {{1, 60}}).rationals(33437, {{56, 10}}).shorts(34855, {800}).shorts(34864, {2});
    exif.longs(34865, {800}).rationals(37380, {{(uint32)-1, 3}}, true);
    exif.ascii(42036, "Lens 50mm").shorts(41989, {75});
    exif.bytes(37500, {1, 2, 3, 4, 5});
    ifd0.exif.push_back(exif);
    ifd0.subIFDs.push_back(raw);
    dng_host host;
    // Both byte orders must produce the same values, including the EXIF entries that are passed
    // through unchanged.
    for (bool big : {false, true}) {
        Loaded l = load(host, mini::write(ifd0, big));
        const dng_negative& n = *l.negative;
        EXPECT_EQ(l.info->MainIndex(), 1);
        EXPECT_EQ(n.fMake.str(), "Maker");
        EXPECT_EQ(n.Metadata().BaseOrientation(), 6u);
        EXPECT_EQ(n.Metadata().GetXMP().Packet(), xmp);
        ASSERT_EQ(n.CameraNeutral().Count(), 3u);
        EXPECT_DOUBLE_EQ(n.CameraNeutral()[0], 0.5);
        EXPECT_DOUBLE_EQ(n.CameraNeutral()[2], 2.0 / 3.0);
        EXPECT_EQ(n.fProfile.fColorMatrix1.Rows(), 3u);
        EXPECT_DOUBLE_EQ(n.BaselineExposure(), -0.35);
        EXPECT_EQ(n.DefaultCropArea(), dng_rect(3, 2, 11, 12));
        EXPECT_EQ(n.fUserCrop[1], dng_urational(1, 10));
        ASSERT_EQ(n.NoiseProfile().NumFunctions(), 1u);
        EXPECT_DOUBLE_EQ(n.NoiseProfile().NoiseFunction(2).Scale(), 2e-5);
        EXPECT_EQ(n.GetMosaicInfo()->fBayerGreenSplit, 250u);
        EXPECT_EQ(n.fOpcodeList[1], (std::vector<uint8>{0, 0, 0, 1, 9, 9}));
        const dng_exif& e = n.Metadata().GetExif();
        EXPECT_EQ(e.fExposureTime, dng_urational(1, 60));
        EXPECT_EQ(e.fFNumber, dng_urational(56, 10));
        EXPECT_EQ(e.fISOSpeedRatings[0], 800u);
        EXPECT_EQ(e.fSensitivityType, 2u);
        EXPECT_EQ(e.fStandardOutputSensitivity, 800u);
        EXPECT_EQ(e.fExposureBiasValue, dng_srational(-1, 3));
        // The rest passes through with little-endian values; the maker note goes to the private data.
        ASSERT_EQ(e.fOtherEntries.size(), 2u);
        // Entries come back in tag order and hold little-endian values, so the SHORT 75 reads as
        // bytes 75 and 0 even in the big-endian file. The ASCII lens name keeps its trailing NUL.
        EXPECT_EQ(e.fOtherEntries[0].tag, 41989);
        EXPECT_EQ(e.fOtherEntries[0].bytes, (std::vector<uint8>{75, 0}));
        EXPECT_EQ(e.fOtherEntries[1].tag, 42036);
        EXPECT_EQ(std::string(e.fOtherEntries[1].bytes.begin(), e.fOtherEntries[1].bytes.end()), std::string("Lens 50mm\0", 10));
        EXPECT_EQ(l.info->fExif.fISOSpeedRatings[0], 800u);
    }
}

// An EXIF maker note joins the private data as Adobe's "MakN" block: its file's byte order and
// where it stood (big-endian), then the note. Private data that already holds a maker note, or
// is not Adobe's, stays as it was; Adobe blocks that do not fit, or private data stored as
// another type than bytes, are left behind (written out they would be damaged data).
TEST(DngReader, ExifMakerNoteJoinsThePrivateData)
{
    const std::vector<uint8> note = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18, 0x29};
    auto bytes = [](const char* text, size_t n) { return std::vector<uint8>(text, text + n); };
    const std::vector<uint8> adobe = bytes("Adobe\0", 6);
    auto block = [&](const char* name, const std::vector<uint8>& data) {
        std::vector<uint8> b = bytes(name, 4);
        // Each block is a four-letter name, a 4-byte big-endian length and then the data.
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back((uint8)(data.size() >> shift));
        b.insert(b.end(), data.begin(), data.end());
        return b;
    };
    auto cat = [](std::vector<uint8> a, const std::vector<uint8>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<uint8> pano = cat(adobe, block("Pano", {1, 2, 3}));
    // This private data already holds a MakN block, so no second note may be added.
    const std::vector<uint8> withNote = cat(adobe, block("MakN", {'I', 'I', 0, 0, 0, 8, 9}));
    const std::vector<uint8> otherMaker = bytes("Maker\0data", 10);
    std::vector<uint8> cutShort = pano;
    // Dropping the last byte makes the Pano block claim one byte more than remains.
    cutShort.pop_back();
    struct Case {
        const char* name;
        std::vector<uint8> before; // empty: no DNGPrivateData
        bool added;
        bool beforeKept = true; // false: the stored data is damaged and left behind
        uint16 type = 1;
    };
    const Case cases[] = {{"no private data", {}, true},
                          {"Adobe blocks", pano, true},
                          {"already a maker note", withNote, false},
                          {"another maker's data", otherMaker, false},
                          {"a block past the end", cutShort, true, false},
                          {"Adobe blocks stored as SHORT values", pano, true, false, 3}};
    dng_host host;
    for (bool big : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (big ? ", big-endian" : ""));
            mini::CfaOptions o;
            o.bigEndian = big;
            mini::IFD d = mini::cfaDng(ramp(16, 12, 16), o);
            if (!c.before.empty()) d.bytes(50740, c.before, c.type);
            mini::IFD exif;
            exif.shorts(34855, {100}).bytes(37500, note);
            d.exif.push_back(exif);
            const std::vector<uint8> file = mini::write(d, big);
            // The note's position in the written file, found by searching for its bytes, is the
            // offset the MakN payload must record.
            const auto at = std::search(file.begin(), file.end(), note.begin(), note.end());
            ASSERT_NE(at, file.end());
            const uint32 offset = (uint32)(at - file.begin());
            Loaded l = load(host, file);
            const std::vector<uint8>& got = l.negative->fDNGPrivateData;
            if (!c.added) {
                EXPECT_EQ(got, c.before);
                continue;
            }
            // The payload is II or MM for the file's byte order, the note's offset as 4 big-endian
            // bytes, and then the note.
            std::vector<uint8> payload = {(uint8)(big ? 'M' : 'I'), (uint8)(big ? 'M' : 'I'), (uint8)(offset >> 24),
                                          (uint8)(offset >> 16), (uint8)(offset >> 8), (uint8)offset};
            payload.insert(payload.end(), note.begin(), note.end());
            // When there was no prior data, or it was left behind, the result starts from a bare
            // Adobe header rather than from the old bytes.
            EXPECT_EQ(got, cat(c.before.empty() || !c.beforeKept ? adobe : c.before, block("MakN", payload)));
        }
}

// A white level stored as a fraction or a float is rounded, and one past 32 bits is clamped.
TEST(DngReader, WhiteLevelOfAnotherType)
{
    struct Case {
        const char* what;
        std::function<void(mini::IFD&)> set;
        uint32 white;
    };
    // 40951/10 = 4095.1 rounds to 4095, 4095.5 rounds up to 4096, and 1e12 clamps to 0xFFFFFFFF.
    const Case cases[] = {
        {"rational", [](mini::IFD& d) { d.rationals(50717, {{40951, 10}}); }, 4095},
        {"double", [](mini::IFD& d) { d.doubles(50717, {4095.5}); }, 4096},
        {"double past 32 bits", [](mini::IFD& d) { d.doubles(50717, {1e12}); }, 0xFFFFFFFFu},
    };
    dng_host host;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mini::CfaOptions o;
        auto d = mini::cfaDng(ramp(16, 12, 16), o);
        c.set(d);
        Loaded l = load(host, mini::write(d, false));
        EXPECT_EQ(l.negative->fRawWhiteLevel[0], c.white);
    }
}

// An XMP packet that is not well-formed XML is left behind, not carried into the output where
// it would be damaged metadata with properties that can no longer be taken out.
TEST(DngReader, DamagedXmpPacketIsLeftBehind)
{
    const std::string good = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                             "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                             "xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" crs:FilterList=\"1\"/>"
                             "</rdf:RDF></x:xmpmeta>";
    std::string renamedEnd = good;
    // Renaming the closing tag leaves rdf:RDF unclosed, so the packet is no longer well-formed.
    renamedEnd.replace(renamedEnd.find("</rdf:RDF>"), 10, "</rdf2RDF>");
    struct Case {
        const char* name;
        std::string packet;
        bool kept;
    };
    const Case cases[] = {{"well-formed", good, true},
                          {"with its padding of NULs", good + std::string(3, '\0'), true},
                          {"cut short", good.substr(0, 17), false},
                          {"an end tag that does not match", renamedEnd, false},
                          {"not XML", "\x01\x02garbage", false}};
    dng_host host;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mini::CfaOptions o;
        mini::IFD d = mini::cfaDng(ramp(16, 12, 16), o);
        d.bytes(700, std::vector<uint8>(c.packet.begin(), c.packet.end()), 1);
        Loaded l = load(host, mini::write(d, false));
        dng_xmp& xmp = l.negative->Metadata().GetXMP();
        if (!c.kept) {
            EXPECT_TRUE(xmp.IsEmpty()) << xmp.Packet();
            continue;
        }
        // The padded case must also come back equal to good, so trailing NULs are dropped rather
        // than kept in the packet.
        EXPECT_EQ(xmp.Packet(), good);
        // Removing a property has to work on a kept packet, which shows it was parsed and not just
        // carried along as text.
        xmp.Remove(xmp_ns::kCRS, "FilterList");
        EXPECT_EQ(xmp.Packet().find("FilterList"), std::string::npos);
    }
}

// IFD0 capture tags are kept only with the type and count they must have.
TEST(DngReader, CaptureTagsKeptWithTheirOwnTypes)
{
    mini::CfaOptions o;
    mini::IFD d = mini::cfaDng(ramp(16, 12, 16), o);
    // Two tags here are written with a type or count other than their own. All the others are
    // expected to be kept, in the order the assertion lists them.
    d.rationals(282, {{300, 1}}).shorts(283, {300}).shorts(296, {2}).longs(37393, {7});
    d.bytes(37398, {1, 0, 0, 0}, 1).ascii(50735, "SN-1").rationals(50736, {{24, 1}, {70, 1}, {28, 10}, {28, 10}});
    d.rationals(50739, {{3, 2}, {1, 1}}).rationals(50935, {{19, 20}});
    dng_host host;
    Loaded l = load(host, mini::write(d, false));
    std::vector<uint16> kept;
    for (const dng_tiff_entry& e : l.negative->fCaptureTags) kept.push_back(e.tag);
    // YResolution as SHORT and a ShadowScale of two values are not what these tags are.
    EXPECT_EQ(kept, (std::vector<uint16>{282, 296, 37393, 37398, 50735, 50736, 50935}));
}

// A profile gain table map is kept as its bytes, in either byte order, and only as UNDEFINED.
TEST(DngReader, ProfileGainTableMapKeptAsItsBytes)
{
    const std::vector<uint8> map = {0, 0, 0, 2, 0, 0, 0, 3, 0x3f, 0xf0, 0, 0, 0, 0, 0, 0, 9};
    struct Case {
        bool bigEndian;
        uint16 type;
        bool kept;
    };
    dng_host host;
    // Type 7 is kept in either byte order with its bytes unchanged, while the same bytes stored as
    // type 1 are not kept at all.
    for (const Case& c : {Case{false, 7, true}, Case{true, 7, true}, Case{false, 1, false}}) {
        SCOPED_TRACE(std::to_string(c.bigEndian) + " type " + std::to_string(c.type));
        mini::CfaOptions o;
        mini::IFD d = mini::cfaDng(ramp(16, 12, 16), o);
        d.bytes(52525, map, c.type);
        Loaded l = load(host, mini::write(d, c.bigEndian));
        ASSERT_EQ(l.negative->fRawIFDTags.size(), c.kept ? 1u : 0u);
        if (c.kept) {
            EXPECT_EQ(l.negative->fRawIFDTags[0].bytes, map);
        }
    }
}

// What the validity test refuses (100009 with a reason) and what loads but is not supported.
TEST(DngReader, InvalidAndUnsupportedFiles)
{
    struct Case {
        const char* what;
        std::function<void(mini::IFD&)> edit;
        int code;
    };
    // Each edit breaks one thing in an otherwise loadable 16 x 12 file written big-endian.
    // Examples are an active area reaching row 13, a strip cut to 10 bytes, or a black of 70000
    // above white.
    const std::vector<Case> cases = {
        {"no DNGVersion", [](mini::IFD& d) { d.remove(50706); }, 100009},
        {"backward version too new", [](mini::IFD& d) { d.bytes(50707, {1, 8, 0, 0}, 1); }, 100009},
        {"not a main image", [](mini::IFD& d) { d.longs(254, {1}); }, 100009},
        {"strip count mismatch", [](mini::IFD& d) { d.longs(278, {5}); }, 100009},
        {"no size", [](mini::IFD& d) { d.longs(256, {0}); }, 100009},
        {"huge size", [](mini::IFD& d) { d.longs(256, {0xFFFFFF}).longs(257, {0xFFFFFF}); }, 100009},
        {"unknown compression", [](mini::IFD& d) { d.shorts(259, {99}); }, 100015},
        {"CFA layout 2", [](mini::IFD& d) { d.shorts(50711, {2}); }, 100015},
        {"32-bit integer", [](mini::IFD& d) { d.shorts(258, {32}); }, 100015},
        {"black above white", [](mini::IFD& d) { d.doubles(50714, {70000}); }, 100009},
        {"negative white as a fraction", [](mini::IFD& d) { d.rationals(50717, {{(uint32)-641, 10}}, true); }, 100009},
        {"white not a number", [](mini::IFD& d) { d.doubles(50717, {std::nan("")}); }, 100009},
        {"active area outside", [](mini::IFD& d) { d.longs(50829, {0, 0, 13, 16}); }, 100009},
        {"strip past the end", [](mini::IFD& d) { d.blobs[0].resize(10); }, 100011},
        {"enhanced image", [](mini::IFD& d) {
             // A copy of the raw IFD with subfile type 16 is added as a SubIFD, and the file is
             // expected to load as unsupported with 100015.
             mini::IFD e = d;
             e.longs(254, {16});
             d.subIFDs.push_back(e);
         }, 100015},
    };
    dng_host host;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mini::CfaOptions o;
        auto d = mini::cfaDng(ramp(16, 12, 16), o);
        c.edit(d);
        const auto bytes = mini::write(d, true);
        // Each case expects the load to end with exactly the listed error code.
        EXPECT_EQ(errorCodeOf([&] { load(host, bytes); }), c.code);
    }
}

TEST(PlainTiff, ReadsIfd0OfAnyTiff)
{
    mini::IFD d;
    // The image is 3 x 2 with two 32-bit float planes of sample format 3, stored one row per
    // strip.
    d.longs(256, {3}).longs(257, {2}).shorts(258, {32, 32}).shorts(277, {2}).shorts(339, {3, 3}).longs(278, {1});
    std::vector<uint8> row0, row1;
    auto pf = [](std::vector<uint8>& v, float f) {
        uint8 b[4];
        std::memcpy(b, &f, 4);
        v.insert(v.end(), b, b + 4);
    };
    for (int i = 0; i < 6; ++i) pf(row0, i * 0.5f);
    for (int i = 0; i < 6; ++i) pf(row1, -1.0f - i);
    d.blobs = {row0, row1};
    dng_host host;
    dng_memory_stream s(mini::write(d, false));
    AutoPtr<dng_image> im;
    ASSERT_TRUE(ReadTIFFImage(host, s, im));
    EXPECT_EQ(im->PixelType(), (uint32)ttFloat);
    EXPECT_EQ(im->Planes(), 2u);
    // Row 0 holds 0, 0.5, ..., 2.5 interleaved, so column 2, plane 1 is the sixth value, 2.5. In
    // row 1, column 0, plane 1 is -1 - 1 = -2.
    EXPECT_EQ(*im->Buffer().ConstPixel_real32(0, 2, 1), 2.5f);
    EXPECT_EQ(*im->Buffer().ConstPixel_real32(1, 0, 1), -2.0f);

    // A header whose IFD offset is 0 has no IFD0, so the read fails and im keeps the image from
    // the earlier read.
    dng_memory_stream none(std::vector<uint8>{'I', 'I', 42, 0, 0, 0, 0, 0});
    EXPECT_FALSE(ReadTIFFImage(host, none, im));
    EXPECT_EQ(im->Planes(), 2u); // unchanged
}

TEST(PlainTiff, ImageTooLargeForItsDataIsRefusedBeforeAllocation)
{
    mini::IFD d;
    // Two hundred thousand rows of 200000 16-bit samples set against 10 bytes of data must be
    // refused with 100009 before any image of that size is allocated.
    d.longs(256, {200000}).longs(257, {200000}).shorts(258, {16}).longs(278, {200000}).shorts(259, {8});
    d.blobs = {std::vector<uint8>(10, 0)};
    dng_host host;
    dng_memory_stream s(mini::write(d, false));
    AutoPtr<dng_image> im;
    EXPECT_EQ(errorCodeOf([&] { ReadTIFFImage(host, s, im); }), 100009);
}

// JPEG XL tiles (lossless, 16-bit and float) decode in place, including edge tiles.
TEST(DngReader, JpegXlTiles)
{
    for (bool isFloat : {false, true}) {
        SCOPED_TRACE(isFloat);
        // At 40 x 24 in 32 x 16 tiles there are 2 x 2 tiles, and the right and bottom ones lie
        // only partly inside the image. Every tile is encoded at full size, and only the samples
        // inside the image are compared.
        const uint32 w = 40, h = 24, tw = 32, tl = 16;
        mini::IFD d;
        d.longs(254, {0}).longs(256, {w}).longs(257, {h}).shorts(258, {isFloat ? 32u : 16u}).shorts(259, {52546});
        d.shorts(262, {32803}).shorts(277, {1}).bytes(50706, {1, 7, 0, 0}, 1).shorts(33421, {2, 2}).bytes(33422, {0, 1, 1, 2}, 1);
        if (isFloat) d.shorts(339, {3});
        d.tiles = true;
        d.longs(322, {tw}).longs(323, {tl});
        codec::JxlEncodeOptions opt;
        opt.lossless = true;
        for (uint32 ty = 0; ty < h; ty += tl)
            for (uint32 tx = 0; tx < w; tx += tw) {
                std::vector<uint16> t(tw * tl);
                std::vector<float> tf(tw * tl);
                for (uint32 i = 0; i < tw * tl; ++i) {
                    const uint32 r = ty + i / tw, c = tx + i % tw;
                    t[i] = (uint16)(r * 1000 + c * 7);
                    // The float samples are the 16-bit values divided by 65536. Every such value
                    // is exact in a float, since the largest is 23273, so a lossless decode must
                    // match bit for bit.
                    tf[i] = (float)t[i] / 65536.0f;
                }
                d.blobs.push_back(isFloat ? codec::EncodeJXL_float(tf.data(), tw, tl, 1, 32, opt)
                                          : codec::EncodeJXL_uint16(t.data(), tw, tl, 1, opt));
            }
        dng_host host;
        Loaded l = load(host, mini::write(d, false));
        const dng_image& s1 = *l.negative->Stage1Image();
        for (uint32 r = 0; r < h; ++r)
            for (uint32 c = 0; c < w; ++c) {
                const uint16 v = (uint16)(r * 1000 + c * 7);
                if (isFloat) ASSERT_EQ(*s1.Buffer().ConstPixel_real32(r, c), (float)v / 65536.0f) << r << "," << c;
                else ASSERT_EQ(at16(s1, r, c), v) << r << "," << c;
            }
    }
}
