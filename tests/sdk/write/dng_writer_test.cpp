/*
 * Checks the DNG writer by writing negatives built from the test fixtures and judging the files.
 * The tag values are read back from the directories, and the samples are decoded by outside tools:
 * exiftool, dcraw and LibRaw, libtiff's tiffinfo, djxl, and python with tifffile and numpy. Each
 * test skips when its tools are absent. writeDng is the shared path into WriteDNG, and the other
 * helpers parse tool output or tile bytes. Further tests require the file bytes to stay the same
 * across thread counts, memory reuse and the timing of the raw identifier, and cover previews,
 * cache images, backward versions, linear black folding, exposure times and date text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "sdk/dng/reader_test_util.h"
#include "sdk/codec/codecs.h"
#include "sdk/io/replace_file.h"
#include "support/threaded_host.h"
#include "write_fixtures.h"

using namespace wtest;

namespace {

void writeDng(dng_host& host, dng_negative& n, const std::string& path, bool uncompressed,
              const dng_preview_list* previews = nullptr, const AutoPtr<dng_image>* cache = nullptr,
              uint32 cacheCount = 0)
{
    dng_replace_file out(path.c_str());
    dng_image_writer().WriteDNG(host, out.Stream(), n, n.Metadata(), previews, DNGVersion(1, 7, 1, 0), uncompressed,
                                true, nullptr, cache, cacheCount);
    out.Commit();
}

// Runs exiftool's validation and returns the error and warning lines it prints, so an empty string
// means the file passed.
std::string exiftoolErrors(const std::string& path)
{
    const std::string out = runMerged("exiftool -validate -warning -error -a " + path);
    std::string errors;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // rfind starting at position 0 can match only at the start of the line, so this is a
        // prefix test.
        if (line.rfind("Error", 0) != 0 && line.rfind("Warning", 0) != 0) continue;
        // This exiftool predates JPEG XL in DNG and the cache-image tags: it flags them as unknown.
        const bool tooNewForExiftool = line.find("Unknown value for SubIFD") != std::string::npos ||
                                       line.find("CacheVersion") != std::string::npos;
        if (!tooNewForExiftool) errors += line + "\n";
    }
    return errors;
}

// Converts a TIFF written by another tool to raw little-endian 16-bit samples through tifffile,
// then reads them back. rc receives the status runMerged reports, and an odd trailing byte is
// dropped by the division.
std::vector<uint16> readTiff16(const std::string& path, int* rc)
{
    const std::string dump = path + ".bin";
    runMerged("/usr/bin/python3 -c \"import tifffile,sys; a=tifffile.imread(sys.argv[1]); "
        "open(sys.argv[2],'wb').write(a.astype('<u2').tobytes())\" " + path + " " + dump, rc);
    const std::vector<uint8> b = readBytes(dump);
    std::vector<uint16> v(b.size() / 2);
    std::memcpy(v.data(), b.data(), v.size() * 2);
    return v;
}

// Copies Width * Height * Planes 16-bit samples from the start of the buffer, in their stored
// order.
std::vector<uint16> samples16(const dng_image& img)
{
    std::vector<uint16> v((size_t)img.Width() * img.Height() * img.Planes());
    std::memcpy(v.data(), img.Buffer().fData, v.size() * 2);
    return v;
}

// The level a sample takes when a linear image is stored with black 0: black goes to 0 and the
// top of the 16-bit range stays where it is.
uint16 rebasedOverBlack(uint32 v, uint16 black)
{
    // For black 128 and v 16383: (16383 - 128) * 65535 / 65407 = 16286.8, which rounds to 16287.
    // Values below black go negative and clamp to 0, and 65535 maps to itself.
    const double x = std::floor(((double)v - black) * 65535.0 / (65535.0 - black) + 0.5);
    return (uint16)std::clamp(x, 0.0, 65535.0);
}

// One layout: a one-plane mosaic or a three-plane linear image, compressed or not, with a name
// that becomes the test's suffix.
struct IntCase {
    bool mosaic;
    bool uncompressed;
    const char* name;
};

class IntegerDng : public ::testing::TestWithParam<IntCase> {};

// dcraw and LibRaw decode the raw data of every integer layout and compression we write.
TEST_P(IntegerDng, RawToolsReturnOurSamples)
{
    if (!haveTool("dcraw") || !haveTool("unprocessed_raw") || !haveTool("exiftool") || !haveTool("/usr/bin/python3"))
        GTEST_SKIP() << "dcraw, LibRaw tools, exiftool or python3 missing";
    const IntCase tc = GetParam();
    auto dir = scratchDir(tc.name);
    // 300 by 520 covers more than one tile each way, with partial tiles at the edges.
    const uint32 h = 300, w = 520; // more than one tile each way, partial edge tiles
    AutoPtr<dng_image> raw = patternImage(h, w, tc.mosaic ? 1 : 3, ttShort);
    const uint16 black = 128;
    std::vector<uint16> expected = samples16(*raw);
    // The mosaic keeps white 16383 as it is; the linear image's white is rebased along with its
    // samples, giving 16287.
    uint32 white = 16383;
    if (!tc.mosaic) {
        // A linear image is stored with its black folded into the samples (see below).
        for (uint16& v : expected) v = rebasedOverBlack(v, black);
        white = rebasedOverBlack(white, black);
    }
    // makeNegative receives black 128, which the file must show as BlackLevel only for the mosaic.
    auto n = makeNegative(raw, tc.mosaic, black);
    dng_host host;
    // The identifier is computed before writing, so it is ready when the writer needs it.
    n->RecomputeRawDataUniqueID(host);
    const std::string path = (dir / "out.dng").string();
    writeDng(host, *n, path, tc.uncompressed);

    EXPECT_EQ(exiftoolErrors(path), "");
    const std::vector<uint8> file = readBytes(path);
    const Dir raw0 = readDir(file, rawIfdOffset(file));
    // Compression 1 is uncompressed and 7 is JPEG, here lossless JPEG for the raw data.
    EXPECT_EQ(raw0.values.at(259)[0], tc.uncompressed ? 1u : 7u);
    // 32803 is the CFA photometric interpretation and 34892 is LinearRaw.
    EXPECT_EQ(raw0.values.at(262)[0], tc.mosaic ? 32803u : 34892u);
    const size_t planes = tc.mosaic ? 1 : 3;
    // BlackLevel has one value per plane: 128 for the mosaic and 0 for the folded linear image.
    // WhiteLevel follows the same per-plane form.
    EXPECT_EQ(raw0.values.at(50714), std::vector<uint64>(planes, tc.mosaic ? black : 0));
    EXPECT_EQ(raw0.values.at(50717), std::vector<uint64>(planes, white));

    int rc = 0;
    // LibRaw's raw-identify must accept the file and report its full size as width x height.
    const std::string ident = runMerged("raw-identify -v " + path, &rc);
    EXPECT_EQ(rc, 0) << ident;
    EXPECT_NE(ident.find("Full size:"), std::string::npos) << ident;
    EXPECT_NE(ident.find(std::to_string(w) + " x " + std::to_string(h)), std::string::npos) << ident;

    if (tc.mosaic) {
        // dcraw's document mode: the raw values, no scaling or black subtraction.
        runMerged("cd " + dir.string() + " && dcraw -D -4 -T out.dng", &rc);
        ASSERT_EQ(rc, 0);
        // With -D and -T dcraw writes a TIFF of the raw values named out.tiff beside the input,
        // and -4 makes it 16-bit linear.
        EXPECT_EQ(readTiff16((dir / "out.tiff").string(), &rc), expected);
        // LibRaw's unprocessed_raw writes its TIFF as out.dng.tiff.
        runMerged("cd " + dir.string() + " && unprocessed_raw -T out.dng", &rc);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(readTiff16((dir / "out.dng.tiff").string(), &rc), expected);
    } else {
        // dcraw reads linear DNGs into three planes; -D keeps the values.
        runMerged("cd " + dir.string() + " && dcraw -D -4 -T out.dng", &rc);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(readTiff16((dir / "out.tiff").string(), &rc), expected);
    }
    cleanup(dir);
}

INSTANTIATE_TEST_SUITE_P(Layouts, IntegerDng,
                         ::testing::Values(IntCase{true, false, "cfa-ljpeg"}, IntCase{true, true, "cfa-plain"},
                                           IntCase{false, false, "linear-ljpeg"}, IntCase{false, true, "linear-plain"}),
                         [](const auto& info) {
                             // Test names may not contain '-', so each dash in the case name is
                             // turned into '_'.
                             std::string s = info.param.name;
                             for (char& c : s)
                                 if (c == '-') c = '_';
                             return s;
                         });

// Decoded tile bytes of an IFD as libtiff prints them with tiffinfo -d.
std::vector<uint8> libtiffTileBytes(const std::string& path, uint64 ifdOffset, int* rc)
{
    // tiffinfo -d prints the decoded data of the directory at that offset as hex pairs. stderr is
    // discarded so that only stdout is parsed.
    const std::string out = runMerged("tiffinfo -d -o " + std::to_string(ifdOffset) + " " + path + " 2>/dev/null", rc);
    std::vector<uint8> bytes;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // Data lines begin with a space; tag listings and other lines are skipped.
        if (line.size() < 3 || line[0] != ' ') continue;
        std::istringstream ls(line);
        for (std::string tok; ls >> tok;) {
            // The first token that is not exactly two hex digits ends that line's data.
            if (tok.size() != 2 || !std::isxdigit((unsigned char)tok[0]) || !std::isxdigit((unsigned char)tok[1])) {
                break;
            }
            bytes.push_back((uint8)std::stoul(tok, nullptr, 16));
        }
    }
    return bytes;
}

struct FloatCase {
    uint32 bits;
};

// The parameter is the stored bit depth: 16 for half, 24 for FP24, 32 for single floats.
class FloatDng : public ::testing::TestWithParam<uint32> {};

// libtiff undoes our deflate and floating-point predictor; the stored values follow the
// half and FP24 rules (2049 rounds up to 2050 in half; FP24 cuts its mantissa).
TEST_P(FloatDng, LibtiffDecodesDeflatePredictorTiles)
{
    if (!haveTool("tiffinfo") || !haveTool("exiftool")) GTEST_SKIP() << "tiffinfo or exiftool missing";
    const uint32 bits = GetParam();
    auto dir = scratchDir("float" + std::to_string(bits));
    // 24 by 40 fits in one tile.
    const uint32 h = 24, w = 40; // one tile
    AutoPtr<dng_image> raw(new dng_simple_image(dng_rect(h, w), 1, ttFloat));
    // The first six samples are edge values. 2048 is exact in half. 2049 lies midway between
    // half's neighbours 2048 and 2050 and must come out as 2050. 70000 is above half's largest
    // value, 65504. 1 + 2^-17 + 2^-18 holds bits below FP24's 16-bit mantissa.
    const real32 special[] = {2048.0f, 2049.0f, 70000.0f, 1.0f + std::ldexp(1.0f, -17) + std::ldexp(1.0f, -18), 0.0f,
                              -3.5f};
    for (uint32 i = 0; i < h * w; ++i)
        ((real32*)raw->Buffer().fData)[i] = i < 6 ? special[i] : (real32)i * 1.37f;
    std::vector<uint8> expected;
    for (uint32 i = 0; i < h * w; ++i) {
        const real32 v = ((real32*)raw->Buffer().fData)[i];
        uint32 u = 0;
        if (bits == 16) u = codec::FloatToHalf(v);
        else if (bits == 24) u = codec::FloatToFP24(v);
        else std::memcpy(&u, &v, 4);
        // Expected bytes are little-endian, bits / 8 per sample: the half or FP24 code, or the
        // float's own bits.
        for (uint32 k = 0; k < bits / 8; ++k) expected.push_back((uint8)(u >> (8 * k)));
    }
    if (bits == 16) {
        EXPECT_EQ(codec::HalfToFloat(codec::FloatToHalf(2049.0f)), 2050.0f);
        EXPECT_EQ(codec::HalfToFloat(codec::FloatToHalf(70000.0f)), 65504.0f);
    }
    if (bits == 24) {
        // The bits below FP24's mantissa are dropped, not rounded: 2^-17 + 2^-18 is 0.75 of the
        // last place, and the result is still 1.0.
        EXPECT_EQ(codec::FP24ToFloat(codec::FloatToFP24(special[3])), 1.0f);
    }
    // A mosaic with black 0, stored at the chosen float depth.
    auto n = makeNegative(raw, true, 0, bits);
    dng_host host;
    const std::string path = (dir / "out.dng").string();
    writeDng(host, *n, path, false);
    EXPECT_EQ(exiftoolErrors(path), "");
    const std::vector<uint8> file = readBytes(path);
    const uint64 off = rawIfdOffset(file);
    const Dir d = readDir(file, off);
    // Compression 8 is Deflate, predictor 3 is the floating-point predictor, and SampleFormat 3 is
    // IEEE floating point. BitsPerSample must equal the depth.
    EXPECT_EQ(d.values.at(259)[0], 8u);
    EXPECT_EQ(d.values.at(317)[0], 3u);
    EXPECT_EQ(d.values.at(258)[0], bits);
    EXPECT_EQ(d.values.at(339)[0], 3u);
    int rc = 0;
    std::vector<uint8> decoded = libtiffTileBytes(path, off, &rc);
    // TileWidth is the row stride of the decoded tile, which includes padding past the image
    // width.
    const uint32 tileW = (uint32)d.values.at(322)[0];
    // Compare the image part of the (padded) tile.
    std::vector<uint8> image;
    const uint32 bps = bits / 8;
    for (uint32 r = 0; r < h; ++r)
        for (uint32 b = 0; b < w * bps; ++b) {
            // Row r starts at r * tileW * bps, and only its first w * bps bytes are image data.
            const size_t at = ((size_t)r * tileW) * bps + b;
            // A short decode gives a short image, which fails the comparison instead of reading
            // past the end of the data.
            if (at < decoded.size()) image.push_back(decoded[at]);
        }
    EXPECT_EQ(image, expected);
    cleanup(dir);
}

INSTANTIATE_TEST_SUITE_P(Depths, FloatDng, ::testing::Values(16u, 24u, 32u));

struct FloatTilesCase {
    const char* name;
    uint32 bits;
    uint32 planes;
};

class FloatDngTiles : public ::testing::TestWithParam<FloatTilesCase> {};

// An outside decoder (zlib's inflate and numpy's undoing of the floating-point predictor, the
// tests' float judge) reads every deflate tile of a mosaic or a three-plane image, edge tiles
// with their padding included, back to exactly the samples at the stored depth.
TEST_P(FloatDngTiles, ZlibAndNumpyReadEveryTileBackToTheStoredSamples)
{
    if (!haveTool("/usr/bin/python3")) GTEST_SKIP() << "python3 missing";
    const FloatTilesCase c = GetParam();
    auto dir = scratchDir(std::string("float-tiles-") + c.name);
    // Several tiles across and down for every depth, the last row and column of tiles partly
    // outside the image.
    const uint32 h = 600, w = 1100;
    AutoPtr<dng_image> raw(new dng_simple_image(dng_rect(h, w), c.planes, ttFloat));
    std::vector<real32> expected;
    // A linear congruential generator in uint32, wrapping mod 2^32, makes the noise repeatable.
    uint32 x = 12345;
    for (uint32 r = 0; r < h; ++r)
        for (uint32 col = 0; col < w; ++col)
            for (uint32 p = 0; p < c.planes; ++p) {
                x = x * 1664525u + 1013904223u;
                // A smooth picture with noise in the low bits, some negative and zero samples.
                const real32 smooth = (real32)((r * 7 + col * 3 + p * 500) % 3000) * 1.37f;
                // Bits 12 to 21 give 0 to 1023; divided by 97 that is 0 to about 10.5, and the
                // offset of -40 makes some samples negative.
                real32 v = smooth + (real32)((x >> 12) & 1023) / 97.0f - 40.0f;
                // When the top four bits are zero, about one sample in 16, the sample becomes
                // exactly 0.
                if ((x >> 28) == 0) v = 0.0f;
                *raw->Buffer().DirtyPixel_real32((int32)r, (int32)col, p) = v;
                // The expected value is rounded the way the writer stores it at 16 or 24 bits; at
                // 32 bits it is kept as it is.
                if (c.bits == 16) v = codec::RoundToHalf(v);
                if (c.bits == 24) v = codec::RoundToFP24(v);
                expected.push_back(v);
            }
    // Only the one-plane image is treated as a mosaic.
    auto n = makeNegative(raw, c.planes == 1, 0, c.bits);
    testsupport::ThreadedHost host(4);
    const std::string path = (dir / "out.dng").string();
    writeDng(host, *n, path, false);
    const std::vector<uint8> file = readBytes(path);
    const Dir d = readDir(file, rawIfdOffset(file));
    ASSERT_EQ(d.values.at(259)[0], 8u);
    // More than two TileOffsets entries, so the image really spans several tiles.
    ASSERT_GT(d.values.at(324).size(), 2u) << "one tile only";
    // Neither TileLength nor TileWidth divides the image size, so the last tile row and tile
    // column are partial.
    ASSERT_TRUE(h % d.values.at(323)[0] != 0 && w % d.values.at(322)[0] != 0) << "no partial tiles";
    const std::string dump = (dir / "decoded.f32").string();
    int rc = 0;
    // The decode function of the fixtures' float_raw_mean module returns the samples, which the
    // script writes out as little-endian float32.
    const std::string script = "import sys; sys.path.insert(0, sys.argv[1]); from float_raw_mean import decode; "
                               "out, _ = decode(sys.argv[2]); open(sys.argv[3], 'wb').write(out.astype('<f4').tobytes())";
    const std::string fixtures = ZAFFREL_SOURCE_DIR "/tests/fixtures";
    const std::string log = runMerged("/usr/bin/python3 -c \"" + script + "\" " + fixtures + " " + path + " " + dump, &rc);
    ASSERT_EQ(rc, 0) << log;
    const std::vector<uint8> bytes = readBytes(dump);
    ASSERT_EQ(bytes.size(), expected.size() * 4);
    std::vector<real32> decoded(expected.size());
    std::memcpy(decoded.data(), bytes.data(), bytes.size());
    size_t wrong = 0, first = expected.size();
    // Samples are compared bit for bit, so zeros of different sign and any rounding difference
    // both count. wrong++ == 0 is true only at the first mismatch, which sets first.
    for (size_t i = 0; i < expected.size(); ++i)
        if (std::memcmp(&decoded[i], &expected[i], 4) != 0 && wrong++ == 0) first = i;
    // The message is built only when the check fails, and first is a valid index whenever it is.
    EXPECT_EQ(wrong, 0u) << "first at sample " << first << ": " << decoded[first] << " instead of " << expected[first];
    cleanup(dir);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FloatDngTiles,
                         ::testing::Values(FloatTilesCase{"Half", 16, 1}, FloatTilesCase{"Fp24", 24, 1},
                                           FloatTilesCase{"Single", 32, 1}, FloatTilesCase{"HalfThreePlanes", 16, 3},
                                           FloatTilesCase{"Fp24ThreePlanes", 24, 3},
                                           FloatTilesCase{"SingleThreePlanes", 32, 3}),
                         [](const ::testing::TestParamInfo<FloatTilesCase>& info) { return std::string(info.param.name); });

// Bytes of tile k of an IFD.
std::vector<uint8> tileBytes(const std::vector<uint8>& file, const Dir& d, size_t k)
{
    // TileOffsets and TileByteCounts give tile k's position and length; at throws if there is no
    // entry for k.
    const uint64 off = d.values.at(324).at(k), len = d.values.at(325).at(k);
    return std::vector<uint8>(file.begin() + (long)off, file.begin() + (long)(off + len));
}

// Decodes one JPEG XL tile with djxl into a binary PNM and returns its samples, passing the size
// and channel count back through w, h and ch. The inner block closes the stream so the tile is
// fully on disk before djxl runs.
std::vector<uint16> djxl16(const std::vector<uint8>& tile, const std::filesystem::path& dir, uint32& w, uint32& h,
                           uint32& ch)
{
    { std::ofstream(dir / "t.jxl", std::ios::binary).write((const char*)tile.data(), (long)tile.size()); }
    int rc = 0;
    const std::string out = runMerged("djxl " + (dir / "t.jxl").string() + " " + (dir / "t.ppm").string(), &rc);
    EXPECT_EQ(rc, 0) << out;
    const std::vector<uint8> p = readBytes(dir / "t.ppm");
    // P5/P6 header: magic, width, height, maxval, one whitespace byte.
    std::string header;
    size_t pos = 0;
    int fields = 0;
    std::vector<std::string> tok(4);
    // Header tokens are split on whitespace. The loop stops just past the single whitespace byte
    // after maxval, where the samples begin.
    while (fields < 4 && pos < p.size()) {
        if (std::isspace(p[pos])) {
            if (!tok[fields].empty()) ++fields;
            ++pos;
            continue;
        }
        tok[fields] += (char)p[pos++];
    }
    // P5 is a grey map with one channel; any other magic is taken as three channels.
    ch = tok[0] == "P5" ? 1 : 3;
    w = (uint32)std::stoul(tok[1]);
    h = (uint32)std::stoul(tok[2]);
    std::vector<uint16> v((size_t)w * h * ch);
    // Each sample is read as two big-endian bytes, the PNM layout when maxval exceeds 255. A short
    // file leaves the remaining samples at zero.
    for (size_t i = 0; i < v.size() && pos + 2 * i + 1 < p.size(); ++i)
        v[i] = (uint16)((p[pos + 2 * i] << 8) | p[pos + 2 * i + 1]);
    return v;
}

TEST(JxlDng, LosslessTilesDecodeExactlyWithDjxl)
{
    if (!haveTool("djxl") || !haveTool("exiftool")) GTEST_SKIP() << "djxl or exiftool missing";
    auto dir = scratchDir("jxl");
    const uint32 h = 64, w = 80;
    AutoPtr<dng_image> raw = patternImage(h, w, 1, ttShort);
    const std::vector<uint16> expected = samples16(*raw);
    auto n = makeNegative(raw, true);
    dng_host host;
    dng_jxl_encode_settings s;
    // Distance 0 together with the lossless flag asks for exact coding.
    s.distance = 0.0f;
    s.effort = 3;
    s.lossless = true;
    // The host keeps a pointer to s, which lives until the end of the test.
    host.SetJxlEncodeSettings(&s);
    dng_image_writer writer;
    n->PrepareJXLCompressedData(host, writer, true);
    const std::string path = (dir / "out.dng").string();
    writeDng(host, *n, path, false);
    const std::vector<uint8> file = readBytes(path);
    const Dir d = readDir(file, rawIfdOffset(file));
    // 52546 is the JPEG XL compression code.
    EXPECT_EQ(d.values.at(259)[0], 52546u);
    const Dir d0 = ifd0(file);
    EXPECT_EQ(d0.values.at(50707), (std::vector<uint64>{1, 7, 0, 0}));
    uint32 tw = 0, th = 0, ch = 0;
    const std::vector<uint16> got = djxl16(tileBytes(file, d, 0), dir, tw, th, ch);
    ASSERT_EQ(ch, 1u);
    ASSERT_GE(tw, w);
    ASSERT_GE(th, h);
    // The decoded tile can be larger than the image, so rows are indexed with the tile width tw.
    for (uint32 r = 0; r < h; ++r)
        for (uint32 c = 0; c < w; ++c) ASSERT_EQ(got[(size_t)r * tw + c], expected[(size_t)r * w + c]) << r << "," << c;

    // The uncompressed flag ignores the prepared tiles.
    writeDng(host, *n, path, true);
    const std::vector<uint8> plain = readBytes(path);
    // With the uncompressed flag the raw image is written with compression 1, even though JPEG XL
    // data was prepared.
    EXPECT_EQ(readDir(plain, rawIfdOffset(plain)).values.at(259)[0], 1u);
    cleanup(dir);
}

// A mosaic whose colours lie far apart (red about 6000, greens about 30000, blue about 50000),
// each a smooth ramp, of a size that leaves padding in its one tile on both edges.
AutoPtr<dng_image> colourSiteMosaic(uint32 h, uint32 w, uint32 type)
{
    AutoPtr<dng_image> img(new dng_simple_image(dng_rect(h, w), 1, type));
    // base is indexed by row and column parity: red at even row and even column, the greens at
    // mixed parity, blue at odd row and odd column.
    const real64 base[2][2] = {{6000, 30000}, {30000, 50000}};
    for (uint32 r = 0; r < h; ++r)
        for (uint32 c = 0; c < w; ++c) {
            // For 41 by 67 the ramp adds at most 20 * 40 + 10 * 66 = 1460, so red stays within
            // 6000 to 7460 and blue within 50000 to 51460.
            const real64 v = base[r & 1][c & 1] + 20.0 * r + 10.0 * c;
            // Float images hold the level divided by 65535.
            if (type == ttShort) *img->Buffer().DirtyPixel_uint16((int32)r, (int32)c, 0) = (uint16)v;
            else *img->Buffer().DirtyPixel_real32((int32)r, (int32)c, 0) = (real32)(v / 65535.0);
        }
    return img;
}

// Encodes the raw image with the settings it is given, as the program's host does (the plain
// host keeps its defaults for every use).
class ConfiguredJxlHost : public testsupport::ThreadedHost {
public:
    using ThreadedHost::ThreadedHost;
    // Returns the host's configured settings only for the raw image and only when settings were
    // set; every other use gets the base class's choice.
    dng_jxl_encode_settings JxlSettingsFor(uint32 useCase, const dng_image& image, const dng_negative* negative) override
    {
        if (useCase == kJxlUseRawImage && JxlEncodeSettings()) return *JxlEncodeSettings();
        return dng_host::JxlSettingsFor(useCase, image, negative);
    }
};

// Lossy mosaics are stored with the row and column interleave: in each tile every colour is a
// field of its own (padding included), which djxl shows, and the reader puts every sample back.
TEST(JxlDng, LossyMosaicTilesHoldOneColourPerField)
{
    if (!haveTool("djxl")) GTEST_SKIP() << "djxl missing";
    auto dir = scratchDir("jxl-lossy");
    // The odd sizes leave padding on both the right and the bottom of the single tile.
    const uint32 h = 41, w = 67;
    for (uint32 type : {(uint32)ttShort, (uint32)ttFloat}) {
        SCOPED_TRACE(type == ttShort ? "16-bit" : "float");
        AutoPtr<dng_image> raw = colourSiteMosaic(h, w, type);
        // An identical image kept apart from the negative, to compare against.
        AutoPtr<dng_image> original = colourSiteMosaic(h, w, type);
        // Float mosaics are stored at 32 bits.
        auto n = makeNegative(raw, true, 0, type == ttFloat ? 32 : 0);
        // Several threads and the program's default distance.
        ConfiguredJxlHost host(3);
        dng_jxl_encode_settings s;
        s.distance = 0.01f;
        s.effort = 3;
        host.SetJxlEncodeSettings(&s);
        dng_image_writer writer;
        n->PrepareJXLCompressedData(host, writer, false);
        const std::string path = (dir / "lossy.dng").string();
        writeDng(host, *n, path, false);
        const std::vector<uint8> file = readBytes(path);
        Dir d = readDir(file, rawIfdOffset(file));
        // operator[] turns a missing tag into an empty vector, which fails the check instead of
        // throwing.
        EXPECT_EQ(d.values[50975], std::vector<uint64>{2}) << "RowInterleaveFactor";
        EXPECT_EQ(d.values[52547], std::vector<uint64>{2}) << "ColumnInterleaveFactor";

        // The file is read back through the reader, and its stage 1 image is compared with the
        // original.
        readertest::Loaded back = readertest::load(host, file);
        const dng_image& got = *back.negative->Stage1Image();
        real64 worst = 0.0;
        for (uint32 r = 0; r < h; ++r)
            for (uint32 c = 0; c < w; ++c) {
                const dng_pixel_buffer& a = got.Buffer();
                const dng_pixel_buffer& e = original->Buffer();
                // Float samples are scaled by 65535 so that both types are judged on the same
                // 16-bit scale.
                const real64 x = type == ttShort ? *a.ConstPixel_uint16((int32)r, (int32)c, 0)
                                                 : *a.ConstPixel_real32((int32)r, (int32)c, 0) * 65535.0;
                const real64 want = type == ttShort ? *e.ConstPixel_uint16((int32)r, (int32)c, 0)
                                                    : *e.ConstPixel_real32((int32)r, (int32)c, 0) * 65535.0;
                // want is at least 6000 everywhere, so the relative error never divides by zero.
                worst = std::max(worst, std::fabs(x - want) / want);
            }
        // 0.0012 allows about 7 levels on red near 6000 and about 60 on blue near 50000.
        EXPECT_LT(worst, 0.0012) << "largest relative error of a sample";

        if (type != ttShort) continue;
        uint32 tw = 0, th = 0, ch = 0;
        const std::vector<uint16> tile = djxl16(tileBytes(file, d, 0), dir, tw, th, ch);
        ASSERT_EQ(ch, 1u);
        // The decoded tile is strictly larger than the image, because the padding is encoded too.
        ASSERT_GT(tw, w);
        ASSERT_GT(th, h);
        for (uint32 r = 0; r < th; ++r)
            for (uint32 c = 0; c < tw; ++c) {
                // With an interleave of 2 each way, even rows go to the top half and even columns
                // to the left half. The quadrant therefore gives the colour: 0 red, 1 and 2 green,
                // 3 blue.
                const int colour = (r >= th / 2 ? 2 : 0) + (c >= tw / 2 ? 1 : 0);
                // Each colour's range runs from 1000 below its base to 2500 above it, wide enough
                // for the ramp and for the padding.
                const real64 lo[4] = {5000, 29000, 29000, 49000};
                const real64 v = tile[(size_t)r * tw + c];
                ASSERT_GT(v, lo[colour]) << r << "," << c;
                ASSERT_LT(v, lo[colour] + 3500) << r << "," << c;
            }
    }
    cleanup(dir);
}

// Writes each byte of the fingerprint as two upper-case hex digits, the form compared with the
// first 32 characters exiftool prints.
std::string hexOf(const dng_fingerprint& id)
{
    std::string hex;
    for (uint8 b : id.data) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", b);
        hex += two;
    }
    return hex;
}

// The identifier computed beside the encoding and the writing of the data (started before the
// write, filled into IFD 0 by the writer after the data) gives the bytes of the one computed up
// front, whatever the thread count, the raw data's layout and the directory it lands in (the
// raw image's own, or a thumbnail's in IFD 0).
TEST(DngWriter, BytesDoNotDependOnTheThreadCount)
{
    auto dir = scratchDir("threads");
    // Each of the four layout combinations writes four files: one or four threads, with the
    // identifier computed up front or started in the background. All four must equal that
    // combination's first file.
    for (bool uncompressed : {false, true})
        for (bool thumbnail : {false, true}) {
            std::vector<std::vector<uint8>> files;
            std::string firstPath;
            for (int32 threads : {1, 4})
                for (bool started : {false, true}) {
                    SCOPED_TRACE(testing::Message() << threads << " threads, started " << started << ", uncompressed "
                                                    << uncompressed << ", thumbnail " << thumbnail);
                    testsupport::ThreadedHost host(threads);
                    AutoPtr<dng_image> raw = patternImage(700, 900, 1, ttShort);
                    auto n = makeNegative(raw, true);
                    // StartRawDataUniqueID leaves the identifier pending; RecomputeRawDataUniqueID
                    // finishes it before the write.
                    if (started) n->StartRawDataUniqueID(host);
                    else n->RecomputeRawDataUniqueID(host);
                    dng_preview_list list;
                    if (thumbnail) {
                        auto* thumb = new dng_image_preview();
                        thumb->SetImage(host, patternImage(64, 96, 3, ttByte).Release());
                        list.Append(thumb);
                    }
                    const std::string path = (dir / ("t" + std::to_string(threads) + "-" + std::to_string(started) +
                                                     std::to_string(uncompressed) + std::to_string(thumbnail) + ".dng"))
                                                 .string();
                    writeDng(host, *n, path, uncompressed, thumbnail ? &list : nullptr);
                    // After the write no digest is left pending, and the identifier is valid.
                    EXPECT_FALSE(n->RawDataUniqueIDPending());
                    EXPECT_TRUE(n->fRawDataUniqueID.IsValid());
                    files.push_back(readBytes(path));
                    // files is rebuilt for each combination, so files.front() is that
                    // combination's first file.
                    EXPECT_EQ(files.front(), files.back());
                    // Only one variant is checked against exiftool, which prints the identifier in
                    // hex.
                    if (threads == 4 && started && haveTool("exiftool")) {
                        const std::string got = runMerged("exiftool -s -s -s -RawDataUniqueID " + path);
                        EXPECT_EQ(got.substr(0, 32), hexOf(n->fRawDataUniqueID)) << got;
                    }
                }
        }
    cleanup(dir);
}

// At the end of a run the encoded tiles go into pieces of blocks the merge's images left, which
// hold those images' samples: the file must not depend on what the memory held before.
TEST(DngWriter, BytesDoNotDependOnTheMemoryTheTilesTake)
{
    auto dir = scratchDir("kept");
    std::vector<std::vector<uint8>> files;
    for (int kept = 0; kept < 3; ++kept) {
        SCOPED_TRACE(testing::Message() << "kept blocks " << kept);
        testsupport::ThreadedHost host(4);
        // 0: fresh memory; 1: one block larger than all the tiles; 2: blocks the tiles outgrow.
        const dng_rect kKept[] = {dng_rect(), dng_rect(4000, 5000), dng_rect(1000, 5000)};
        if (kept) {
            AutoPtr<dng_image> old(host.Make_dng_image(kKept[kept], 1, ttShort));
            // The block is filled with 0xA5 so that any leftover byte reaching the file would
            // change its bytes.
            std::memset(old->Buffer().fData, 0xA5, (size_t)old->Width() * old->Height() * 2);
            old.Reset();
            // After the image is released, the host is told to reuse its kept memory for requests
            // of any size.
            host.ReuseKeptImageMemoryForAnySize();
        }
        AutoPtr<dng_image> raw = patternImage(3600, 5000, 1, ttShort, 7);
        auto n = makeNegative(raw, true);
        n->RecomputeRawDataUniqueID(host);
        const std::string path = (dir / ("k" + std::to_string(kept) + ".dng")).string();
        writeDng(host, *n, path, false);
        files.push_back(readBytes(path));
        // 10 << 20 is 10,485,760 bytes, more than case 2's 10,000,000-byte block.
        ASSERT_GT(files.back().size(), (size_t)(10u << 20)) << "the tiles should fill more than one block";
        EXPECT_EQ(files.front(), files.back());
        // In case 1 the kept memory is back to the full 40,000,000 bytes.
        if (kept == 1) { EXPECT_EQ(host.ImageMemory().KeptBytes(), (size_t)4000 * 5000 * 2); } // the pieces joined
    }
    cleanup(dir);
}

// The preview's rows go to the JPEG encoder where they lie: the stream is the one made from a
// copy of the samples in row order, and it decodes to the picture.
TEST(DngWriter, JpegPreviewEncodesTheImageRowsInPlace)
{
    dng_host host;
    for (uint32 planes : {1u, 3u}) {
        SCOPED_TRACE(testing::Message() << planes << " planes");
        // A smooth picture, which the JPEG keeps closely even with its colours subsampled.
        AutoPtr<dng_image> rendered(host.Make_dng_image(dng_rect(90, 130), planes, ttByte));
        std::vector<uint8> copy;
        for (int32 r = 0; r < 90; ++r)
            for (int32 c = 0; c < 130; ++c)
                for (uint32 p = 0; p < planes; ++p) {
                    // r + c + 10 * p is at most 89 + 129 + 20 = 238, so it fits in a byte.
                    const uint8 v = (uint8)(r + c + 10 * p);
                    *rendered->Buffer().DirtyPixel_uint8(r, c, p) = v;
                    copy.push_back(v);
                }
        dng_jpeg_preview jpeg;
        dng_image_writer().EncodeJPEGPreview(host, *rendered, jpeg, 8);
        // The stream must match, byte for byte, an encoding of the row-ordered copy at index 8's
        // quality.
        EXPECT_EQ(jpeg.fCompressedData,
                  codec::EncodeJPEG(copy.data(), 130, 90, planes, dng_image_writer::JpegQualityForIndex(8)));
        uint32 w = 0, h = 0, c = 0;
        const std::vector<uint8> back = codec::DecodeJPEG(jpeg.fCompressedData.data(), jpeg.fCompressedData.size(), w, h, c);
        ASSERT_EQ(back.size(), copy.size());
        double diff = 0.0;
        for (size_t i = 0; i < copy.size(); ++i) diff += std::abs((int)back[i] - (int)copy[i]);
        // The mean absolute difference over all samples must stay below 2 levels.
        EXPECT_LT(diff / (double)copy.size(), 2.0);
    }
}

TEST(DngWriter, PreviewsAndCacheImagesAreStoredInOrder)
{
    if (!haveTool("exiftool") || !haveTool("djxl")) GTEST_SKIP() << "exiftool or djxl missing";
    auto dir = scratchDir("previews");
    dng_host host;
    AutoPtr<dng_image> raw = patternImage(128, 192, 1, ttShort);
    auto n = makeNegative(raw, true);
    dng_image_writer writer;
    dng_preview_list list;
    // One timestamp serves both previews and is looked for in exiftool's output at the end.
    const dng_string when = CurrentDateTimeISO8601();
    {
        auto* thumb = new dng_image_preview();
        thumb->SetImage(host, patternImage(64, 96, 3, ttByte).Release());
        thumb->fInfo.fApplicationName = "Zaffrel";
        thumb->fInfo.fSettingsName = "Default";
        thumb->fInfo.fColorSpace = previewColorSpace_sRGB;
        thumb->fInfo.fDateTime = when;
        list.Append(thumb);
        AutoPtr<dng_preview> jpeg(new dng_jpeg_preview());
        AutoPtr<dng_image> rendered = patternImage(96, 144, 1, ttByte);
        // The JPEG preview is grey, one plane, encoded at quality index 5.
        writer.EncodeJPEGPreview(host, *rendered, static_cast<dng_jpeg_preview&>(*jpeg), 5);
        jpeg->fInfo.fApplicationName = "Zaffrel";
        jpeg->fInfo.fColorSpace = previewColorSpace_GrayGamma22;
        jpeg->fInfo.fDateTime = when;
        list.Append(jpeg);
        // Append took the preview and left the AutoPtr empty.
        EXPECT_FALSE(jpeg);
    }
    // Three cache slots with the middle one empty; only the two filled slots are written.
    AutoPtr<dng_image> cache[3];
    cache[0].Reset(patternImage(40, 48, 3, ttShort).Release());
    cache[2].Reset(patternImage(20, 24, 3, ttFloat).Release());
    const std::string path = (dir / "out.dng").string();
    writeDng(host, *n, path, false, &list, cache, 3);

    EXPECT_EQ(exiftoolErrors(path), "");
    const std::vector<uint8> file = readBytes(path);
    Dir d0 = ifd0(file);
    // IFD 0 holds the thumbnail: NewSubFileType 1, width 96, photometric 2 for RGB, and
    // PreviewColorSpace 2 for sRGB.
    EXPECT_EQ(d0.values.at(254)[0], 1u);
    EXPECT_EQ(d0.values.at(256)[0], 96u);
    EXPECT_EQ(d0.values.at(262)[0], 2u);
    EXPECT_EQ(d0.values.at(50970)[0], 2u);
    ASSERT_EQ(d0.values.at(330).size(), 4u); // raw, two cache images, the JPEG preview
    const Dir rawD = readDir(file, d0.values[330][0]);
    // The raw image's directory has NewSubFileType 0.
    EXPECT_EQ(rawD.values.at(254)[0], 0u);
    for (int k : {1, 2}) {
        const Dir c = readDir(file, d0.values[330][k]);
        // Both cache images are JPEG XL, LinearRaw and 16 bits per sample, the float one included.
        EXPECT_EQ(c.values.at(259)[0], 52546u);
        EXPECT_EQ(c.values.at(262)[0], 34892u);
        EXPECT_EQ(c.values.at(51114), (std::vector<uint64>{0, 1, 0, 0}));
        EXPECT_EQ(c.values.at(258)[0], 16u);
        // SampleFormat is present only for the float cache image, k == 2.
        EXPECT_EQ(c.values.count(339), k == 2 ? 1u : 0u);
    }
    const Dir c0 = readDir(file, d0.values[330][1]);
    EXPECT_EQ(c0.values.at(256)[0], 48u);
    uint32 tw = 0, th = 0, ch = 0;
    // The first cache image must decode with djxl to three channels.
    const std::vector<uint16> got = djxl16(tileBytes(file, c0, 0), dir, tw, th, ch);
    EXPECT_EQ(ch, 3u);
    const Dir jp = readDir(file, d0.values[330][3]);
    // The JPEG preview's directory has compression 7 and PreviewColorSpace 1, grey gamma 2.2.
    EXPECT_EQ(jp.values.at(259)[0], 7u);
    EXPECT_EQ(jp.values.at(50970)[0], 1u);
    const std::string tags = runMerged("exiftool -a -G1 -s -PreviewDateTime -PreviewApplicationName -CacheVersion " + path);
    // exiftool shows the date with colons, so positions 4 and 7 in the first 10 characters of the
    // ISO text become ':'.
    EXPECT_NE(tags.find(when.str().substr(0, 10).replace(4, 1, ":").replace(7, 1, ":")), std::string::npos) << tags;
    EXPECT_NE(tags.find("Zaffrel"), std::string::npos) << tags;
    cleanup(dir);
}

TEST(DngWriter, NoPreviewsPutTheRawImageIntoIfd0)
{
    dng_host host;
    AutoPtr<dng_image> raw = patternImage(32, 32, 1, ttShort);
    auto n = makeNegative(raw, true);
    dng_memory_stream s;
    // With no previews, the raw data goes into IFD 0 itself, uncompressed, written to a memory
    // stream.
    dng_image_writer().WriteDNG(host, s, *n, n->Metadata(), nullptr, DNGVersion(1, 7, 1, 0), true);
    const Dir d0 = ifd0(s.Data());
    EXPECT_EQ(d0.values.at(254)[0], 0u);
    // DNGVersion is the version that was passed, and the backward version is the lowest one,
    // 1.1.0.0.
    EXPECT_EQ(d0.values.at(50706), (std::vector<uint64>{1, 7, 1, 0}));
    EXPECT_EQ(d0.values.at(50707), (std::vector<uint64>{1, 1, 0, 0}));
    EXPECT_EQ(d0.values.count(330), 0u);
}

TEST(DngWriter, BackwardVersionFollowsTheFeatures)
{
    struct Case {
        bool opcodes;
        bool userCrop;
        bool isFloat;
        std::vector<uint64> version;
    };
    // Plain 16-bit gives 1.1; an opcode list 2 raises it to 1.3, and a default user crop raises it
    // to 1.4. A float image with opcodes also gives 1.4.
    for (const Case& c : {Case{false, false, false, {1, 1, 0, 0}}, Case{true, false, false, {1, 3, 0, 0}},
                          Case{false, true, false, {1, 4, 0, 0}}, Case{true, false, true, {1, 4, 0, 0}}}) {
        dng_host host;
        AutoPtr<dng_image> raw = patternImage(16, 16, 1, c.isFloat ? ttFloat : ttShort);
        auto n = makeNegative(raw, true, 0, c.isFloat ? 32 : 0);
        if (c.opcodes) n->fOpcodeList[2] = {0, 0, 0, 0};
        if (c.userCrop) n->SetDefaultUserCrop({0, 1}, {0, 1}, {1, 1}, {1, 1});
        dng_memory_stream s;
        dng_image_writer().WriteDNG(host, s, *n, n->Metadata(), nullptr, DNGVersion(1, 7, 1, 0), false);
        EXPECT_EQ(ifd0(s.Data()).values.at(50707), c.version);
    }
}

TEST(DngWriter, JpegQualityIndices)
{
    EXPECT_EQ(dng_image_writer::JpegQualityForIndex(8), 86);
    EXPECT_EQ(dng_image_writer::JpegQualityForIndex(5), 63);
    EXPECT_EQ(dng_image_writer::JpegQualityForIndex(12), 100);
}

TEST(RawDataUniqueID, DependsOnSamplesAndLayoutOnly)
{
    dng_host host;
    // Builds a pattern image, optionally flips the low bit of one sample, and returns the image's
    // identifier.
    auto id = [&](uint32 h, uint32 w, bool mosaic, int poke) {
        AutoPtr<dng_image> raw = patternImage(h, w, 1, ttShort);
        if (poke >= 0) ((uint16*)raw->Buffer().fData)[poke] ^= 1;
        auto n = makeNegative(raw, mosaic);
        n->RecomputeRawDataUniqueID(host);
        EXPECT_TRUE(n->fRawDataUniqueID.IsValid());
        return n->fRawDataUniqueID;
    };
    // The same input gives the same identifier. One flipped bit changes it, and so do height and
    // width swapped with the same sample count, or a linear layout.
    EXPECT_EQ(id(8, 16, true, -1), id(8, 16, true, -1));
    EXPECT_FALSE(id(8, 16, true, -1) == id(8, 16, true, 5));
    EXPECT_FALSE(id(8, 16, true, -1) == id(16, 8, true, -1));
    EXPECT_FALSE(id(8, 16, true, -1) == id(8, 16, false, -1));
}

TEST(RawDataUniqueID, StartedOnAThreadOfItsOwnGivesTheSameIdentifier)
{
    testsupport::ThreadedHost host(4);
    for (uint32 planes : {1u, 3u}) {
        SCOPED_TRACE(planes);
        auto make = [&] {
            AutoPtr<dng_image> raw = patternImage(300, 500, planes, ttShort);
            return makeNegative(raw, planes == 1);
        };
        auto computed = make(), started = make();
        computed->RecomputeRawDataUniqueID(host);
        // The started digest runs in the background, and the wait blocks until the identifier is
        // filled.
        started->StartRawDataUniqueID(host);
        started->WaitRawDataUniqueID();
        EXPECT_TRUE(started->fRawDataUniqueID.IsValid());
        EXPECT_TRUE(started->fRawDataUniqueID == computed->fRawDataUniqueID);
        // A started digest that is never awaited is finished when the negative goes.
        make()->StartRawDataUniqueID(host);
    }
}

// Raw developers ignore or misapply BlackLevel in LinearRaw files, so a 16-bit linear image is
// stored with black 0: every level above black keeps a value of its own, black and below become
// 0, and the white levels follow the samples. Mosaics and float images keep what they were given.
TEST(RawImageToSave, LinearBlackIsFoldedIntoTheSamples)
{
    struct Case {
        bool mosaic;
        uint32 type;
        uint16 black;
        bool rebased;
    };
    // Three black levels are rebased and black 0 is left as it is. A mosaic and a float image keep
    // black 8983.
    for (const Case& c : {Case{false, ttShort, 8983, true}, Case{false, ttShort, 1, true},
                          Case{false, ttShort, 59999, true}, Case{false, ttShort, 0, false},
                          Case{true, ttShort, 8983, false}, Case{false, ttFloat, 8983, false}}) {
        SCOPED_TRACE(::testing::Message() << "mosaic " << c.mosaic << " type " << c.type << " black " << c.black);
        // Every 16-bit level once: 256 rows of 256 columns, one plane (or three of the same).
        const uint32 planes = c.mosaic ? 1 : 3;
        AutoPtr<dng_image> raw(new dng_simple_image(dng_rect(256, 256), planes, c.type));
        // Sample i sits at row i / 256 and column i % 256, so every 16-bit level appears once per
        // plane; float images hold i / 65535.
        for (uint32 i = 0; i < 65536; ++i)
            for (uint32 p = 0; p < planes; ++p) {
                if (c.type == ttShort) *raw->Buffer().DirtyPixel_uint16((int32)(i / 256), (int32)(i % 256), p) = (uint16)i;
                else *raw->Buffer().DirtyPixel_real32((int32)(i / 256), (int32)(i % 256), p) = (real32)i / 65535.0f;
            }
        dng_negative n;
        if (c.mosaic) n.SetBayerRGGB();
        // White 60000 follows the rebase: with black 8983 it becomes 59121, and with black 59999
        // it becomes 12.
        n.SetWhiteLevel(60000);
        n.SetRawImageToSave(raw, c.black, c.type == ttFloat ? 32 : 0);
        const dng_image& saved = *n.RawImageToSave();
        // A rebased image reports black 0; the other cases keep the black they were given.
        EXPECT_EQ(n.RawImageToSaveBlackLevel(), c.rebased ? 0 : c.black);
        EXPECT_EQ(n.WhiteLevel(0), c.rebased ? rebasedOverBlack(60000, c.black) : 60000u);
        uint32 changed = 0, previous = 0;
        for (uint32 i = 0; i < 65536; ++i)
            for (uint32 p = 0; p < planes; ++p) {
                if (c.type == ttFloat) {
                    changed += *saved.Buffer().ConstPixel_real32((int32)(i / 256), (int32)(i % 256), p) != (real32)i / 65535.0f;
                    continue;
                }
                const uint32 v = *saved.Buffer().ConstPixel_uint16((int32)(i / 256), (int32)(i % 256), p);
                changed += v != i;
                if (!c.rebased) continue;
                ASSERT_EQ(v, rebasedOverBlack(i, c.black)) << i;
                if (i <= c.black) {
                    ASSERT_EQ(v, 0u) << i;
                } else if (p == 0) {
                    // 65535 / (65535 - black) is above 1 for any black above 0, so successive
                    // levels above black always land on different values.
                    ASSERT_GT(v, previous) << i; // nothing above black merges with its neighbour
                }
                if (p == 0) previous = v;
            }
        // The top level, 65535, sits in the last pixel and maps to itself.
        if (c.rebased) EXPECT_EQ(*saved.Buffer().ConstPixel_uint16(255, 255, planes - 1), 65535);
        else EXPECT_EQ(changed, 0u);
    }
}

TEST(ExposureTime, SnapsToStandardTimes)
{
    struct Case {
        real64 t;
        dng_urational stored;
    };
    // 0.04 snaps to 1/25, 0.008 to 1/125, 2 to 2/1 and 1.333 to 13/10. 0.0117 has no standard time
    // nearby and is kept in millionths.
    for (const Case& c : {Case{1.0 / 100 * 4, {1, 25}}, Case{1.0 / 250 * 2, {1, 125}},
                          Case{0.5 * 4, {2, 1}}, Case{1.0 / 3 * 4, {13, 10}}, Case{0.0117, {11700, 1000000}}}) {
        dng_exif e;
        e.SetExposureTime(c.t);
        EXPECT_EQ(e.fExposureTime, c.stored) << c.t;
        // ShutterSpeedValue is -log2 of the stored time; for 1/25 that is about 4.64.
        EXPECT_NEAR(e.fShutterSpeedValue.As_real64(), -std::log2(c.stored.As_real64()), 1e-6);
    }
    dng_exif e;
    e.fExposureTime = dng_urational(1, 50);
    // A time of 0 is ignored, and the earlier 1/50 stays.
    e.SetExposureTime(0.0);
    EXPECT_EQ(e.fExposureTime, dng_urational(1, 50));
}

TEST(PreviewInfo, DateTimeText)
{
    // The first argument is printed as the clock time it holds, and the offset chooses only the
    // suffix: 0 gives Z, 7200 gives +02:00 and -5400 gives -01:30. So 86400 - 5400 seconds prints
    // as 22:30.
    EXPECT_EQ(FormatDateTimeISO8601(0, 0).str(), "1970-01-01T00:00:00Z");
    // 3661 seconds is 01:01:01, and 7200 more make 03:01:01, which is printed unchanged before the
    // +02:00 suffix.
    EXPECT_EQ(FormatDateTimeISO8601(951782400 + 3661 + 7200, 7200).str(), "2000-02-29T03:01:01+02:00");
    EXPECT_EQ(FormatDateTimeISO8601(86400 - 5400, -5400).str(), "1970-01-01T22:30:00-01:30");
    // The shortest form, ending in Z, has 20 characters.
    EXPECT_EQ(CurrentDateTimeISO8601().Length() >= 20, true);
}

} // namespace
