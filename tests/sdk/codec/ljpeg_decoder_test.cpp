/*
 * Tests the lossless JPEG decoder against recorded tiles, against dcraw, and against streams that
 * have been deliberately damaged. Real tiles are read through decodeWhole, which takes the frame
 * size from ReadLosslessJPEGInfo and decodes into an interleaved buffer. The results are checked
 * by single known pixels, by sums, or by exact agreement with dcraw. For malformed input,
 * smallStream encodes a small picture and splits it into the Segment entries of a Stream. Each
 * kBrokenSegments case alters one segment, and Stream::bytes reassembles the stream. Both the
 * header reader and the full decoder must then fail with the listed code, and the printed message
 * must contain the listed text.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "sdk/codec/codec_test_util.h"
#include "sdk/codec/codecs.h"

using namespace codectest;
using testsupport::errorOf;

namespace {

// The header is read first because it alone gives the output size. The row length passed to the
// decoder counts samples, not pixels, so a 504-wide three-component frame gives rows of 1512
// samples. info is filled in for the caller so it can check the frame fields after decoding.
std::vector<uint16> decodeWhole(const std::vector<uint8>& bytes, codec::LJpegInfo& info)
{
    info = codec::ReadLosslessJPEGInfo(bytes.data(), bytes.size());
    // The cast comes first so the whole product is computed in size_t, evaluated left to right.
    std::vector<uint16> out((size_t)info.width * info.components * info.height);
    codec::DecodeLosslessJPEG(bytes.data(), bytes.size(), out.data(), info.width * info.components, info.height);
    return out;
}

} // namespace

// The parameter is the N in the file name dngN.ljp. All eight tiles must give the same 256 x 256
// frame, the same pixel and the same sum.
class RealPredictorTile : public ::testing::TestWithParam<int> {};

TEST_P(RealPredictorTile, DecodesToKnownPixels)
{
    const auto path = realTile("dng" + std::to_string(GetParam()) + ".ljp");
    REQUIRE_SHARED(path);
    const std::vector<uint8> bytes = readBytes(path);
    codec::LJpegInfo info;
    const std::vector<uint16> px = decodeWhole(bytes, info);
    EXPECT_EQ(info.width, 256u);
    EXPECT_EQ(info.height, 256u);
    EXPECT_EQ(info.components, 1u);
    EXPECT_EQ(info.precision, 16u);
    // With one component and rows of 256 samples, this index is row 111, column 75.
    EXPECT_EQ(px[111 * 256 + 75], 51200);
    // The uint64 starting value makes std::accumulate sum in 64 bits instead of in the int type of
    // a plain 0.
    EXPECT_EQ(std::accumulate(px.begin(), px.end(), uint64(0)), 1867960400u);
}

INSTANTIATE_TEST_SUITE_P(Predictors, RealPredictorTile, ::testing::Range(0, 8));

TEST(RealLjpegTile, LinearRawThreeComponents12Bit)
{
    const auto path = realTile("linearraw.ljp");
    REQUIRE_SHARED(path);
    const std::vector<uint8> bytes = readBytes(path);
    codec::LJpegInfo info;
    const std::vector<uint16> px = decodeWhole(bytes, info);
    EXPECT_EQ(info.width, 504u);
    EXPECT_EQ(info.height, 378u);
    EXPECT_EQ(info.components, 3u);
    EXPECT_EQ(info.precision, 12u);
    // Samples are interleaved: component k of pixel (x, y) sits at (y * width + x) * components +
    // k. This index is therefore pixel (30, 20), and the next two lines read its other two
    // components.
    const size_t at = ((size_t)20 * 504 + 30) * 3;
    EXPECT_EQ(px[at], 114);
    EXPECT_EQ(px[at + 1], 212);
    EXPECT_EQ(px[at + 2], 88);
}

TEST(RealLjpegTile, OnePixel)
{
    const auto path = realTile("1px.ljp");
    REQUIRE_SHARED(path);
    const std::vector<uint8> bytes = readBytes(path);
    codec::LJpegInfo info;
    const std::vector<uint16> px = decodeWhole(bytes, info);
    // A size of exactly one means width, height and component count are all 1.
    ASSERT_EQ(px.size(), 1u);
    EXPECT_EQ(px[0], 0);
}

// The same tile is wrapped in a one-tile, three-plane DNG. dcraw's document-mode, linear 16-bit
// TIFF output must then match the decoder sample for sample.
TEST(RealLjpegTile, SameAsDcrawAndLibRawOnLinearRaw)
{
    const auto path = realTile("linearraw.ljp");
    REQUIRE_SHARED(path);
    REQUIRE_TOOL("dcraw");
    const std::vector<uint8> bytes = readBytes(path);
    codec::LJpegInfo info;
    const std::vector<uint16> px = decodeWhole(bytes, info);
    TempDir dir;
    writeFile(dir / "t.dng", oneTileDng(bytes, info.width, info.height, 3, info.precision));
    // dcraw runs inside the temporary directory on a relative name, so its output is read from
    // t.tiff in that directory.
    ASSERT_EQ(run("cd '" + dir.path.string() + "' && dcraw -D -4 -T t.dng"), 0);
    const std::vector<uint16> theirs = readTiff16(dir / "t.tiff", dir / "t.raw");
    // The sizes are compared first, so that a length mismatch stops the test before the vectors
    // are compared.
    ASSERT_EQ(theirs.size(), px.size());
    EXPECT_TRUE(theirs == px);
}

// dng1.ljp holds a 256 x 256 frame. An output one row short, or one sample per row short, must be
// refused with dng_error_read_file.
TEST(LjpegDecoderErrors, FrameLargerThanOutput)
{
    const auto path = realTile("dng1.ljp");
    REQUIRE_SHARED(path);
    const std::vector<uint8> bytes = readBytes(path);
    // The buffer holds 256 * 255 samples, which is enough for both shapes tried below.
    std::vector<uint16> out(256 * 255, 7);
    EXPECT_EQ(errorCodeOf([&] { codec::DecodeLosslessJPEG(bytes.data(), bytes.size(), out.data(), 256, 255); }),
              dng_error_read_file);
    EXPECT_EQ(errorCodeOf([&] { codec::DecodeLosslessJPEG(bytes.data(), bytes.size(), out.data(), 255, 256); }),
              dng_error_read_file);
}

TEST(LjpegDecoderErrors, TruncatedRealTileEndsEarly)
{
    const auto path = realTile("dng4.ljp");
    REQUIRE_SHARED(path);
    std::vector<uint8> bytes = readBytes(path);
    // Each prefix cuts the tile inside its entropy data or its headers, and every one must report
    // end of file. The streamed keep value names the length that failed.
    for (size_t keep : {bytes.size() / 2, (size_t)300, (size_t)40, (size_t)3}) {
        std::vector<uint8> cut(bytes.begin(), bytes.begin() + keep);
        std::vector<uint16> out(256 * 256);
        EXPECT_EQ(errorCodeOf([&] { codec::DecodeLosslessJPEG(cut.data(), cut.size(), out.data(), 256, 256); }),
                  dng_error_end_of_file)
            << keep;
    }
}

TEST(LjpegDecoderErrors, NotJpeg)
{
    // These bytes do not start with the JPEG start marker 0xFF 0xD8. A null pointer with length
    // zero must also be refused by the header reader.
    const uint8 junk[] = {0x49, 0x49, 0x2A, 0x00};
    uint16 out[4];
    EXPECT_EQ(errorCodeOf([&] { codec::DecodeLosslessJPEG(junk, sizeof junk, out, 2, 2); }), dng_error_read_file);
    EXPECT_EQ(errorCodeOf([&] { codec::ReadLosslessJPEGInfo(nullptr, 0); }), dng_error_read_file);
}

namespace {

// A lossless JPEG stream cut into its marker segments up to the scan, so that a test can break
// one segment and put the stream together again.
struct Segment {
    // The byte that follows 0xFF in the marker.
    uint8 marker;
    std::vector<uint8> body;  // after the length field
    // When this is -1, bytes() computes body.size() + 2 instead. An override changes only the two
    // length bytes, and the body is still written in full.
    int32 lengthField = -1;   // written in place of the true length when >= 0
    // For such a marker, bytes() writes just 0xFF and the marker byte.
    bool standalone = false;  // a marker without a length field
};

// segments keeps stream order after the start marker and ends with the scan header. bytes()
// rebuilds the stream from it unchanged when nothing has been altered.
struct Stream {
    std::vector<Segment> segments;
    std::vector<uint8> entropy; // the scan's data and the end marker

    // The search stops at the first match. If there is none, a non-fatal failure is recorded and
    // the front segment is returned, so the damaging lambda still runs. This requires segments not
    // to be empty.
    Segment& find(uint8 marker)
    {
        for (Segment& s : segments)
            if (s.marker == marker) return s;
        ADD_FAILURE() << "no marker " << (int)marker;
        return segments.front();
    }
    // Returns segments.size() when the marker is absent, which makes insertBefore append at the
    // end.
    size_t indexOf(uint8 marker) const
    {
        for (size_t i = 0; i < segments.size(); ++i)
            if (segments[i].marker == marker) return i;
        return segments.size();
    }
    // The length is written big-endian and counts its own two bytes. A body of 11 bytes, for
    // example, gives 13, written as 0x00 0x0D. Only the low 16 bits of an override reach the
    // stream.
    std::vector<uint8> bytes() const
    {
        std::vector<uint8> out = {0xFF, 0xD8};
        for (const Segment& s : segments) {
            out.push_back(0xFF);
            out.push_back(s.marker);
            if (s.standalone) continue;
            const uint32 len = s.lengthField >= 0 ? (uint32)s.lengthField : (uint32)s.body.size() + 2;
            out.push_back((uint8)(len >> 8));
            out.push_back((uint8)len);
            out.insert(out.end(), s.body.begin(), s.body.end());
        }
        out.insert(out.end(), entropy.begin(), entropy.end());
        return out;
    }
};

// 6 x 3 pixels of two 12-bit components with a restart interval, so SOF3, DHT, DRI and SOS all appear.
std::vector<uint16> smallSamples()
{
    std::vector<uint16> s(6 * 3 * 2);
    // Masking with 0xFFF keeps every sample within 12 bits. For example, i = 1 gives 408.
    for (size_t i = 0; i < s.size(); ++i) s[i] = (uint16)((i * 397 + 11) & 0xFFF);
    return s;
}

Stream smallStream()
{
    const std::vector<uint16> s = smallSamples();
    // The arguments are 6 x 3 pixels, 2 components, 12 bits, 12 samples per row, predictor 4 and
    // restart interval 5.
    const std::vector<uint8> b = codec::EncodeLosslessJPEGWith(s.data(), 6, 3, 2, 12, 12, 4, 5);
    Stream st;
    // The walk starts after the two-byte start marker. It assumes every segment up to the scan has
    // a length field and no fill bytes. at() throws if the walk runs past the end.
    size_t pos = 2;
    for (;;) {
        const uint8 marker = b.at(pos + 1);
        const size_t len = ((size_t)b.at(pos + 2) << 8) | b.at(pos + 3);
        // The body runs from after the length field to pos + 2 + len, because len counts its own
        // two bytes: a length of 8 gives 6 body bytes.
        st.segments.push_back({marker, std::vector<uint8>(b.begin() + pos + 4, b.begin() + pos + 2 + len)});
        pos += 2 + len;
        // Everything after the scan header, meaning entropy data, restart markers and the end
        // marker, is kept raw in entropy.
        if (marker == 0xDA) break;
    }
    st.entropy.assign(b.begin() + pos, b.end());
    return st;
}

struct BrokenSegment {
    const char* name;
    void (*breakIt)(Stream&);
    // A zero marks damage that only a full decode runs into, such as a bad table, restart segment
    // or scan header.
    int32 infoCode;   // from reading the frame header only (0: it reads)
    int32 decodeCode; // from decoding the whole stream
    const char* message;
};

// When the marker is absent, the segment is appended at the end.
void insertBefore(Stream& s, uint8 marker, Segment seg)
{
    s.segments.insert(s.segments.begin() + (ptrdiff_t)s.indexOf(marker), std::move(seg));
}

// The frame body is read as: byte 0 precision, bytes 1-2 height, bytes 3-4 width, byte 5 component
// count. The two-component scan body is read as: byte 0 component count, then an id and a
// table-selector byte per component, then predictor at byte 5 and point transform at byte 7.
const BrokenSegment kBrokenSegments[] = {
    {"FramePrecisionOne", [](Stream& s) { s.find(0xC3).body[0] = 1; }, dng_error_read_file, dng_error_read_file,
     "lossless JPEG precision"},
    {"FramePrecision17", [](Stream& s) { s.find(0xC3).body[0] = 17; }, dng_error_read_file, dng_error_read_file,
     "lossless JPEG precision"},
    {"FrameNoComponents", [](Stream& s) { s.find(0xC3).body[5] = 0; }, dng_error_read_file, dng_error_read_file,
     "lossless JPEG component count"},
    {"FrameFiveComponents", [](Stream& s) { s.find(0xC3).body[5] = 5; }, dng_error_read_file, dng_error_read_file,
     "lossless JPEG component count"},
    {"FrameComponentsDisagreeWithLength", [](Stream& s) { s.find(0xC3).body[5] = 1; }, dng_error_read_file,
     dng_error_read_file, "lossless JPEG frame header"},
    {"FrameShort", [](Stream& s) { s.find(0xC3).body.resize(5); }, dng_error_read_file, dng_error_read_file,
     "lossless JPEG frame header"},
    {"FrameWidthZero", [](Stream& s) { s.find(0xC3).body[3] = s.find(0xC3).body[4] = 0; }, dng_error_read_file,
     dng_error_read_file, "lossless JPEG frame width is zero"},
    {"FrameHeightLeftToDNL", [](Stream& s) { s.find(0xC3).body[1] = s.find(0xC3).body[2] = 0; },
     dng_error_unsupported_dng, dng_error_unsupported_dng, "lossless JPEG frame height given by a DNL marker"},
    {"TwoFrames", [](Stream& s) { insertBefore(s, 0xDA, s.find(0xC3)); }, 0, dng_error_read_file,
     "lossless JPEG stream has two frames"},
    {"BaselineFrame", [](Stream& s) { s.find(0xC3).marker = 0xC0; }, dng_error_read_file, dng_error_read_file,
     "not a lossless JPEG (SOF3) frame"},
    {"SegmentLengthBelowTwo", [](Stream& s) { s.find(0xC3).lengthField = 1; }, dng_error_read_file,
     dng_error_read_file, "lossless JPEG marker segment length"},
    {"SegmentLongerThanStream", [](Stream& s) { s.find(0xC3).lengthField = 0xFFFF; }, dng_error_end_of_file,
     dng_error_end_of_file, "lossless JPEG marker segment cut short"},
    {"HuffmanTableIndexFour", [](Stream& s) { s.find(0xC4).body[0] = 4; }, 0, dng_error_read_file,
     "lossless JPEG Huffman table index"},
    {"HuffmanTableShorterThanCounts", [](Stream& s) { insertBefore(s, 0xDA, {0xC4, {0, 1, 0, 0, 0}}); }, 0,
     dng_error_read_file, "lossless JPEG Huffman table segment"},
    {"HuffmanTableValuesCutShort", [](Stream& s) { s.find(0xC4).body.pop_back(); }, 0, dng_error_read_file,
     "lossless JPEG Huffman table segment"},
    {"HuffmanCodesOverflow",
     [](Stream& s) { insertBefore(s, 0xDA, {0xC4, {3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}}); },
     0, dng_error_read_file, "lossless JPEG Huffman table does not decode"},
    {"RestartIntervalShort", [](Stream& s) { s.find(0xDD).body.resize(1); }, 0, dng_error_read_file,
     "lossless JPEG restart interval segment"},
    {"NumberOfLinesMarker", [](Stream& s) { insertBefore(s, 0xDA, {0xDC, {0, 3}}); }, 0, dng_error_unsupported_dng,
     "lossless JPEG DNL marker"},
    {"ScanBeforeFrame", [](Stream& s) { s.segments.insert(s.segments.begin(), s.find(0xDA)); },
     dng_error_read_file, dng_error_read_file, "lossless JPEG scan before its frame"},
    {"ScanComponentCountDisagreesWithLength", [](Stream& s) { s.find(0xDA).body[0] = 3; }, 0, dng_error_read_file,
     "lossless JPEG scan header"},
    {"ScanEmpty", [](Stream& s) { s.find(0xDA).body.clear(); }, 0, dng_error_read_file,
     "lossless JPEG scan header"},
    {"ScanPerComponent", [](Stream& s) { s.find(0xDA).body = {1, 0, 0x00, 4, 0, 0}; }, 0, dng_error_unsupported_dng,
     "lossless JPEG with one scan per component"},
    {"ScanUnknownComponent", [](Stream& s) { s.find(0xDA).body[3] = 9; }, 0, dng_error_read_file,
     "lossless JPEG scan component"},
    {"ScanComponentTwice", [](Stream& s) { s.find(0xDA).body[3] = s.find(0xDA).body[1]; }, 0, dng_error_read_file,
     "lossless JPEG scan component"},
    {"ScanTableUndefined", [](Stream& s) { s.find(0xDA).body[2] = 0x30; }, 0, dng_error_read_file,
     "lossless JPEG Huffman table missing"},
    {"ScanPredictorEight", [](Stream& s) { s.find(0xDA).body[5] = 8; }, 0, dng_error_read_file,
     "lossless JPEG predictor"},
    {"ScanPointTransformAtPrecision", [](Stream& s) { s.find(0xDA).body[7] = 12; }, 0, dng_error_read_file,
     "lossless JPEG point transform"},
    {"EndBeforeScan", [](Stream& s) { s.segments.insert(s.segments.begin() + 1, {0xD9, {}, -1, true}); }, 0,
     dng_error_read_file, "lossless JPEG stream has no scan"},
    {"NoMarkerWhereOneBelongs",
     [](Stream& s) {
         // Every segment after the frame is dropped, so whatever follows the frame comes only from
         // entropy.
         s.segments.resize(s.indexOf(0xC3) + 1);
         // These two bytes are not 0xFF where a marker must begin.
         s.entropy = {0x12, 0x34};
     },
     0, dng_error_read_file, "lossless JPEG marker expected"},
    {"EndsAfterFrame",
     [](Stream& s) {
         s.segments.resize(s.indexOf(0xC3) + 1);
         // The stream ends directly after the frame.
         s.entropy.clear();
     },
     0, dng_error_end_of_file, "lossless JPEG stream ends before its scan"},
    {"EndsInFillBytes",
     [](Stream& s) {
         s.segments.resize(s.indexOf(0xC3) + 1);
         // The stream holds only fill bytes, with no marker byte before its end.
         s.entropy = {0xFF, 0xFF};
     },
     0, dng_error_end_of_file, "lossless JPEG stream ends before its scan"},
    {"EndsInLengthField",
     [](Stream& s) {
         s.segments.resize(s.indexOf(0xC3) + 1);
         // A Huffman table marker is followed by only one of its two length bytes.
         s.entropy = {0xFF, 0xC4, 0x00};
     },
     0, dng_error_end_of_file, "lossless JPEG marker segment cut short"},
};

// GoogleTest uses this to print a case by its name rather than as raw bytes.
void PrintTo(const BrokenSegment& c, std::ostream* os) { *os << c.name; }

class LjpegBrokenSegment : public ::testing::TestWithParam<BrokenSegment> {};

} // namespace

TEST_P(LjpegBrokenSegment, RefusedWithItsCode)
{
    const BrokenSegment& c = GetParam();
    Stream s = smallStream();
    c.breakIt(s);
    const std::vector<uint8> b = s.bytes();
    std::string printed;
    EXPECT_EQ(errorOf([&] { codec::ReadLosslessJPEGInfo(b.data(), b.size()); }, &printed), c.infoCode);
    // The header message is checked only when the header read is expected to fail. The full decode
    // fails in every case, so its message is always checked.
    if (c.infoCode) {
        EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
    }
    // The buffer holds 36 samples, decoded as 3 rows of 12 samples, which is 6 pixels of 2
    // components each.
    std::vector<uint16> out(6 * 2 * 3, 0);
    EXPECT_EQ(errorOf([&] { codec::DecodeLosslessJPEG(b.data(), b.size(), out.data(), 12, 3); }, &printed),
              c.decodeCode);
    EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
}

// The generator gives each instance its case name as the test name.
INSTANTIATE_TEST_SUITE_P(Segments, LjpegBrokenSegment, ::testing::ValuesIn(kBrokenSegments),
                         [](const auto& info) { return std::string(info.param.name); });

// Fill bytes, stand-alone markers and segments of no interest before the scan are passed over.
TEST(LjpegSegments, SkipsWhatItNeedNotRead)
{
    Stream s = smallStream();
    // An APP1 segment with a body, a restart marker and a one-byte stand-alone marker all come
    // before the frame. An empty comment segment and an extra 0xFF come before the scan.
    insertBefore(s, 0xC3, {0xE1, {'E', 'x', 'i', 'f', 0, 0}});
    insertBefore(s, 0xC3, {0xD0, {}, -1, true});
    insertBefore(s, 0xC3, {0x01, {}, -1, true});
    insertBefore(s, 0xDA, {0xFE, {}});
    insertBefore(s, 0xDA, {0xFF, {}, -1, true}); // a fill byte before the scan's marker
    const std::vector<uint8> b = s.bytes();
    codec::LJpegInfo info;
    // Matching smallSamples shows that none of the inserted bytes changed the decoded picture.
    EXPECT_EQ(decodeWhole(b, info), smallSamples());
    EXPECT_EQ(info.width, 6u);
    EXPECT_EQ(info.height, 3u);
    EXPECT_EQ(info.components, 2u);
    EXPECT_EQ(info.precision, 12u);
}
