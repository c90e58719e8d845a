// Output formats of a merge, each judged by an outside reader: exiftool for metadata, dcraw for
// integer samples, tifffile for float samples, djxl-backed decoding through a second merge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

using namespace testsupport;

namespace {

struct Series {
    ScratchDir dir;
    std::string inputs;
    Series()
    {
        for (int i = 0; i < 2; ++i) {
            const std::string f = dir.file("f" + std::to_string(i) + ".dng");
            EXPECT_EQ(runCommand(fixtureWriter() + " " + quote(f) + " --noise 30 --seed " + std::to_string(i + 7)).status, 0);
            inputs += " " + quote(f);
        }
    }
    CommandResult merge(const std::string& options, const std::string& out) const
    {
        return runCommand(zaffrelCommand() + " -exposureMethod 1 " + options + " -o " + quote(out) + inputs);
    }
};

std::string exiftool(const std::string& args, const std::string& file)
{
    return runCommand("exiftool -s3 " + args + " " + quote(file)).out;
}

// Mean of the raw float samples of the main image, decoded by an independent script (zlib and
// numpy: deflate with the floating-point predictor, half and FP24 widened).
double floatRawMean(const std::string& dng)
{
    const CommandResult r =
        runCommand("/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/fixtures/float_raw_mean.py " + quote(dng));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 1), "f") << r.out;
    return std::atof(r.out.c_str() + 2);
}

double dcrawMean(const std::string& dng)
{
    const CommandResult r = runCommand("dcraw -D -4 -T -c " + quote(dng) +
                                       " | /usr/bin/python3 -c \"import sys,io,tifffile; "
                                       "print(tifffile.imread(io.BytesIO(sys.stdin.buffer.read())).mean())\"");
    EXPECT_EQ(r.status, 0) << r.err;
    return std::atof(r.out.c_str());
}

// The levels a raw developer scales the raw samples with.
struct Levels {
    double black = 0, white = 0, baselineExposure = 0;
};

Levels levelsOf(const std::string& dng)
{
    Levels l;
    // One line per tag, in the order asked; BlackLevel and WhiteLevel hold one value per plane,
    // and the first is the one compared.
    const std::string out = exiftool("-n -SubIFD:BlackLevel -SubIFD:WhiteLevel -BaselineExposure", dng);
    std::istringstream lines(out);
    std::string black, white, be;
    std::getline(lines, black);
    std::getline(lines, white);
    std::getline(lines, be);
    l.black = std::atof(black.c_str());
    l.white = std::atof(white.c_str());
    l.baselineExposure = std::atof(be.c_str());
    return l;
}

// Mean signal as a raw developer sees it: samples above black over the range, with the file's
// exposure offset applied.
double renderedLevel(double meanSample, const Levels& l)
{
    return (meanSample - l.black) / (l.white - l.black) * std::exp2(l.baselineExposure);
}

} // namespace

struct FloatCase {
    const char* name;
    const char* options;
    bool camera; // the real camera file instead of two fixture frames
};

class FloatAndInteger : public ::testing::TestWithParam<FloatCase> {};

// Float output keeps its encoding (white 32768, BaselineExposure + 4) and shows the same
// exposure as the integer output of the same merge, whatever the black level: the input's white
// lands at 2048 after the black is removed. The camera file's black (8983 of 65535 after
// linearisation) is where a scale by 2048 / 65535 was 0.21 EV dark.
TEST_P(FloatAndInteger, OutputsOfOneMergeShowTheSameExposure)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    const FloatCase c = GetParam();
    Series s;
    std::string inputs = s.inputs;
    if (c.camera) {
        const std::string chart = realTestData("tinydng-colorchart-Canon550D-ML.dng");
        if (chart.empty()) GTEST_SKIP() << realTestDataMissing("tinydng-colorchart-Canon550D-ML.dng");
        inputs = " " + quote(chart);
    }
    auto merge = [&](const std::string& options, const std::string& out) {
        const CommandResult r = runCommand(zaffrelCommand() + " -exposureMethod 1 " + c.options + " " + options +
                                           " -o " + quote(out) + inputs);
        EXPECT_EQ(r.status, 0) << options << r.out << r.err;
    };
    const std::string ints = s.dir.file("int.dng");
    merge("", ints);
    const Levels intLevels = levelsOf(ints);
    const double intLevel = renderedLevel(dcrawMean(ints), intLevels);
    ASSERT_GT(intLevel, 0.01);
    for (const char* bits : {"-float16", "-float24", "-float32"}) {
        const std::string out = s.dir.file(std::string("float") + bits + ".dng");
        merge(bits, out);
        const Levels l = levelsOf(out);
        EXPECT_EQ(l.white, 32768) << bits;
        EXPECT_EQ(l.black, 0) << bits;
        EXPECT_DOUBLE_EQ(l.baselineExposure, intLevels.baselineExposure + 4.0) << bits;
        EXPECT_NEAR(std::log2(renderedLevel(floatRawMean(out), l) / intLevel), 0.0, 0.005) << bits;
    }
}

INSTANTIATE_TEST_SUITE_P(Merges, FloatAndInteger,
                         ::testing::Values(FloatCase{"FixtureAverage", "", false},
                                           FloatCase{"FixtureLinear", "-demosaic", false},
                                           FloatCase{"CameraFilterRun", "", true},
                                           FloatCase{"CameraLinear", "-demosaic", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// -rescale brightens integer outputs only; a float output already holds the whole range and must
// come out exactly as without it (the black level still removed before the scale to 2048).
TEST(OutputFormats, RescaleLeavesAFloatOutputAsItIs)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    Series s;
    for (const char* options : {"-float", "-float32 -demosaic"}) {
        const std::string plain = s.dir.file("plain.dng"), rescaled = s.dir.file("rescaled.dng");
        ASSERT_EQ(s.merge(options, plain).status, 0) << options;
        ASSERT_EQ(s.merge(std::string(options) + " -rescale", rescaled).status, 0) << options;
        const Levels a = levelsOf(plain), b = levelsOf(rescaled);
        EXPECT_EQ(b.black, a.black) << options;
        EXPECT_EQ(b.white, a.white) << options;
        EXPECT_EQ(b.baselineExposure, a.baselineExposure) << options;
        const double ma = floatRawMean(plain), mb = floatRawMean(rescaled);
        ASSERT_GT(ma, 0.0) << options;
        EXPECT_NEAR(mb / ma, 1.0, 1e-6) << options;
    }
}

TEST(OutputFormats, JpegXlRoundTripsThroughTheReader)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    Series s;
    const std::string reference = s.dir.file("plain.dng");
    ASSERT_EQ(s.merge("-uncompressed", reference).status, 0);
    const std::string lossless = s.dir.file("jxl.dng");
    const CommandResult r = s.merge("-lossy -jxl_distance 0", lossless);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Writing lossless JXL DNG...\n"), std::string::npos);
    EXPECT_EQ(exiftool("-n -SubIFD:Compression", lossless), "52546\n");
    // Lossless tiles are stored plainly, without the interleave of lossy mosaics.
    EXPECT_EQ(exiftool("-SubIFD:RowInterleaveFactor", lossless), "");
    // Read back by our reader (a filter run), then judged by dcraw against the plain file.
    const std::string back = s.dir.file("back.dng");
    ASSERT_EQ(runCommand(zaffrelCommand() + " -exposureMethod 1 -uncompressed -o " + quote(back) + " " +
                         quote(lossless)).status,
              0);
    EXPECT_EQ(dcrawMean(back), dcrawMean(reference));
}

// The line before the raw data names the compression the file holds, as exiftool reads it from the
// raw image's directory, for every kind of output: -uncompressed wins over -lossy.
TEST(OutputFormats, TheWritingLineNamesTheCompressionWritten)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    Series s;
    struct Case {
        const char* options;
        const char* line;
        const char* compression; // exiftool -n
    };
    const Case cases[] = {
        {"", "Writing lossless JPEG compressed DNG...", "7"},
        {"-demosaic", "Writing lossless JPEG compressed DNG...", "7"},
        {"-float", "Writing deflate compressed floating-point DNG...", "8"},
        {"-float32 -demosaic", "Writing deflate compressed floating-point DNG...", "8"},
        {"-uncompressed", "Writing uncompressed DNG...", "1"},
        {"-float24 -uncompressed", "Writing uncompressed DNG...", "1"},
        {"-lossy", "Writing lossy JXL DNG...", "52546"},
        {"-float -lossy", "Writing lossy JXL DNG...", "52546"},
        {"-lossy -jxl_distance 0", "Writing lossless JXL DNG...", "52546"},
        {"-lossy -uncompressed", "Writing uncompressed DNG...", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string out = s.dir.file("kind.dng");
        std::filesystem::remove(std::filesystem::u8path(out));
        const CommandResult r = s.merge(c.options, out);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(std::string("\n") + c.line + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(runCommand("exiftool -m -s3 -n -SubIFD:Compression " + quote(out)).out, std::string(c.compression) + "\n");
    }
}

TEST(OutputFormats, MetadataOptions)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    Series s;
    const std::string out = s.dir.file("meta.dng");
    ASSERT_EQ(s.merge("-updateEXIF -orientation 6", out).status, 0);
    // Two frames of 1/100 s at ISO 100: the output carries twice the time at half the ISO.
    EXPECT_EQ(exiftool("-ExposureTime", out), "1/50\n");
    EXPECT_EQ(exiftool("-ISO", out), "50\n");
    EXPECT_EQ(exiftool("-n -IFD0:Orientation", out), "6\n");
    EXPECT_EQ(exiftool("-PreviewApplicationName", out), "Zaffrel\n");
    const CommandResult validate = runCommand("exiftool -validate -warning -a " + quote(out));
    EXPECT_NE(validate.out.find("Validate                        : OK"), std::string::npos) << validate.out;
}

// Inputs whose XMP repeats the exposure and the orientation (as converters and cataloguers write
// it): a reader that prefers the XMP must see what the EXIF says, not the first frame's values.
TEST(OutputFormats, XmpCopiesOfTheExposureAndOrientationFollowTheRewrittenFields)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    Series s;
    for (const std::string& f : {s.dir.file("f0.dng"), s.dir.file("f1.dng")})
        ASSERT_EQ(runCommand("exiftool -q -m -overwrite_original -XMP-exif:ExposureTime=1/100 "
                             "-XMP-exif:ShutterSpeedValue=1/100 -XMP-exif:ISO=100 -XMP-exifEX:PhotographicSensitivity=100 "
                             "-XMP-tiff:Orientation#=1 " + quote(f))
                      .status,
                  0);
    struct Case {
        const char* options;
        const char* time; // two frames of 1/100 s at ISO 100
        const char* shutter; // the EXIF ShutterSpeedValue, which the inputs lack until it is rewritten
        const char* iso;
        const char* orientation;
    };
    const std::string fields = "-ExifIFD:ExposureTime -XMP-exif:ExposureTime -ExifIFD:ShutterSpeedValue "
                               "-XMP-exif:ShutterSpeedValue -ExifIFD:ISO -XMP-exif:ISO -XMP-exifEX:PhotographicSensitivity "
                               "-IFD0:Orientation# -XMP-tiff:Orientation#";
    for (const Case& c : {Case{"-updateEXIF", "1/50", "1/50", "50", "1"}, Case{"-updateEXIF -max", "1/50", "1/50", "100", "1"},
                          Case{"-updateEXIF -median", "1/50", "1/50", "50", "1"},
                          Case{"-updateEXIF -float", "1/50", "1/50", "50", "1"},
                          Case{"-orientation 6", "1/100", "-", "100", "6"}}) {
        SCOPED_TRACE(c.options);
        const std::string out = s.dir.file("xmp.dng");
        const CommandResult r = s.merge(c.options, out);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string t = c.time, iso = c.iso, o = c.orientation;
        const std::string shutterXmp = c.shutter == std::string("-") ? t : c.shutter;
        EXPECT_EQ(exiftool("-f " + fields, out), t + "\n" + t + "\n" + c.shutter + "\n" + shutterXmp + "\n" + iso + "\n" +
                                                     iso + "\n" + iso + "\n" + o + "\n" + o + "\n");
        const CommandResult validate = runCommand("exiftool -validate -warning -a " + quote(out));
        EXPECT_NE(validate.out.find("Validate                        : OK"), std::string::npos) << validate.out;
    }
}

TEST(OutputFormats, OpcodeListsTravelUnlessClearedOrTheGeometryChanges)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    const std::string in = dir.file("op.dng");
    ASSERT_EQ(runCommand(fixtureWriter() + " " + quote(in) + " --opcode-lists").status, 0);
    struct Case {
        const char* options;
        bool kept;
        const char* note; // nullptr: none about lists 1 and 2
    };
    // A mosaic upscaled is a linear output: its lists 1 and 2 are applied before the demosaic.
    for (const Case& c : {Case{"", true, nullptr}, Case{"-super", false, "Note: opcode lists 1 and 2 left out of the linear output; none of their opcodes was applied"},
                          Case{"-rmprof", false, nullptr}}) {
        const std::string out = dir.file("out.dng");
        const CommandResult r = runCommand(zaffrelCommand() + " " + c.options + " -o " + quote(out) + " " + quote(in));
        ASSERT_EQ(r.status, 0) << c.options << r.err;
        const std::string tags = runCommand("exiftool -a -s -OpcodeList1 -OpcodeList2 " + quote(out)).out;
        EXPECT_EQ(tags.find("OpcodeList1") != std::string::npos, c.kept) << c.options << tags;
        EXPECT_EQ(tags.find("OpcodeList2") != std::string::npos, c.kept) << c.options << tags;
        EXPECT_EQ(r.out.find("Note: opcode lists 1 and 2") != std::string::npos, c.note != nullptr) << c.options << r.out;
        if (c.note) { EXPECT_NE(r.out.find(c.note), std::string::npos) << c.options << r.out; }
    }

    // A linear frame upscaled drops its own lists 1 and 2, also where a mosaic flat field's
    // were applied (which once let the frame's lists through onto the doubled image).
    const std::string linear = dir.file("linear.dng"), flat = dir.file("flat.dng"), out = dir.file("linear-out.dng");
    ASSERT_EQ(runCommand(fixtureWriter() + " " + quote(linear) + " --linear --opcode-lists").status, 0);
    ASSERT_EQ(runCommand(fixtureWriter() + " " + quote(flat) + " --opcode-lists").status, 0);
    const CommandResult r =
        runCommand(zaffrelCommand() + " -super -flatfield " + quote(flat) + " -o " + quote(out) + " " + quote(linear));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string tags = runCommand("exiftool -a -s -OpcodeList1 -OpcodeList2 -OpcodeList3 " + quote(out)).out;
    EXPECT_EQ(tags.find("OpcodeList1"), std::string::npos) << tags;
    EXPECT_EQ(tags.find("OpcodeList2"), std::string::npos) << tags;
    EXPECT_NE(r.out.find("Note: opcode lists 1 and 2 dropped (they describe the input's geometry"), std::string::npos)
        << r.out;
}

namespace {

// Bytes given as hex, as exiftool's JSON shows binary values: "base64:..." in standard base64.
std::string base64OfHex(const std::string& hex)
{
    std::vector<unsigned> b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back((unsigned)std::stoul(hex.substr(i, 2), nullptr, 16));
    const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < b.size(); i += 3) {
        const unsigned v = b[i] << 16 | (i + 1 < b.size() ? b[i + 1] << 8 : 0u) | (i + 2 < b.size() ? b[i + 2] : 0u);
        for (size_t k = 0; k < 4; ++k) text += i + k <= b.size() ? digits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return "base64:" + text;
}

} // namespace

// The reference's opcode lists travel into the output byte for byte when their count and sizes
// fit their data, unknown opcodes included; a list that runs past its data is left out with a
// warning, whatever the others are.
TEST(OutputFormats, MalformedOpcodeListsAreLeftOutAndWellFormedOnesKeptByteForByte)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    // Big-endian: count; per opcode id, version 1.3.0.0, flags, parameter bytes, parameters.
    const std::string badPixels = "00000004" "01030000" "00000000" "00000008" "00000000" "00000000";
    const std::string unknownOptional = "0000c800" "01030000" "00000001" "00000002" "0a0b";
    struct Case {
        const char* what;
        std::string hex;
        bool wellFormed;
    } cases[] = {
        {"no opcode", "00000000", true},
        {"one known opcode", "00000001" + badPixels, true},
        {"an unknown opcode a reader may skip", "00000001" + unknownOptional, true},
        {"two opcodes", "00000002" + unknownOptional + badPixels, true},
        {"count larger than the data", "00000002" + badPixels, false},
        {"parameters past the end", "00000001" "00000004" "01030000" "00000000" "00000010" "00000000", false},
        {"opcode header cut short", "00000001" "00000004" "0103", false},
        {"count cut short", "000000", false},
        {"parameter size near 2^32", "00000001" "00000004" "01030000" "00000000" "fffffffc" "0000", false},
        // Opcodes whose own counts promise more than their parameters hold.
        {"a 2 x 2 gain map of three gains",
         "00000001" "00000009010300000000000000000058" "00000000000000000000001000000010" "00000000000000010000000100000001"
         "0000000200000002" "3fe00000000000003fe0000000000000" "00000000000000000000000000000000" "00000001"
         "3f8000003f8000003f800000",
         false},
        {"a bad pixel list counting three points and holding two",
         "00000001" "0000000501030000000000000000001c" "000000000000000300000000" "00000001000000010000000200000002", false},
    };
    ScratchDir dir;
    const size_t files = (std::size(cases) + 2) / 3;
    for (size_t f = 0; f < files; ++f) {
        const std::string in = dir.file("op" + std::to_string(f) + ".dng");
        std::string writer = fixtureWriter() + " " + quote(in);
        for (size_t n = 1; n <= 3; ++n)
            if (const size_t k = f * 3 + n - 1; k < std::size(cases))
                writer += " --opcode-list " + std::to_string(n) + " " + cases[k].hex;
        ASSERT_EQ(runCommand(writer).status, 0);
        const std::string name = std::filesystem::canonical(std::filesystem::u8path(in)).string();
        // -super drops lists 1 and 2 of its own accord and judges list 3; -rmprof drops all.
        std::vector<std::string> runs = {"", "-super"};
        if (f == 1) runs.push_back("-rmprof");
        for (const std::string& options : runs) {
            const std::string out = dir.file("out.dng");
            const CommandResult r = runCommand(zaffrelCommand() + " " + options + " -o " + quote(out) + " " + quote(in));
            ASSERT_EQ(r.status, 0) << options << r.err;
            const std::string tags =
                runCommand("exiftool -j -b -n -validate -warning -a -OpcodeList1 -OpcodeList2 -OpcodeList3 " + quote(out)).out;
            EXPECT_NE(tags.find("\"Validate\": \"0 0 0\""), std::string::npos) << "[" << options << "] " << tags;
            for (size_t n = 1; n <= 3; ++n) {
                const size_t k = f * 3 + n - 1;
                if (k >= std::size(cases)) continue;
                const Case& c = cases[k];
                const bool judged = options.empty() || (options == "-super" && n == 3);
                const std::string tag = "\"OpcodeList" + std::to_string(n) + "\": ";
                EXPECT_EQ(tags.find(tag + "\"" + base64OfHex(c.hex) + "\"") != std::string::npos, judged && c.wellFormed)
                    << "[" << options << "] " << c.what << "\n" << tags;
                if (!(judged && c.wellFormed)) { EXPECT_EQ(tags.find(tag), std::string::npos) << "[" << options << "] " << c.what; }
                const std::string warning = "*** Opcode list " + std::to_string(n) + " of \"" + name +
                                            "\" is malformed; left out of the output\n";
                EXPECT_EQ(r.out.find(warning) != std::string::npos, judged && !c.wellFormed)
                    << "[" << options << "] " << c.what << "\n" << r.out;
            }
        }
    }
}

namespace {

// A ProfileGainTableMap as hex, big-endian: points down, across, spacing, origin, table points,
// five input weights, then the gains as given (their count need not match the header's).
struct GainTableMap {
    uint32_t pointsV = 2, pointsH = 2;
    double spacingV = 1.0, spacingH = 1.0, originV = 0.0, originH = 0.0;
    uint32_t tablePoints = 2;
    float weights[5] = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
    std::vector<float> gains = std::vector<float>(8, 1.0f);
    size_t cutTo = SIZE_MAX;

    std::string hex() const
    {
        std::string out;
        auto put = [&](uint64_t bits, int bytes) {
            char b[3];
            for (int i = bytes - 1; i >= 0; --i) {
                std::snprintf(b, sizeof b, "%02x", (unsigned)(bits >> (8 * i)) & 0xff);
                out += b;
            }
        };
        auto putDouble = [&](double v) {
            uint64_t bits;
            std::memcpy(&bits, &v, 8);
            put(bits, 8);
        };
        auto putFloat = [&](float v) {
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            put(bits, 4);
        };
        put(pointsV, 4);
        put(pointsH, 4);
        for (double v : {spacingV, spacingH, originV, originH}) putDouble(v);
        put(tablePoints, 4);
        for (float w : weights) putFloat(w);
        for (float g : gains) putFloat(g);
        return out.substr(0, std::min(out.size(), 2 * cutTo));
    }
};

} // namespace

// The reference's gain table map travels byte for byte when its counts, spacing and numbers
// fit its data; one that promises more or fewer gains than it holds, or would have a reader
// divide by zero or read NaN gains, is left out with a warning and the merge goes on.
TEST(OutputFormats, MalformedGainTableMapsAreLeftOutAndWellFormedOnesKeptByteForByte)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    const float nan = std::nanf(""), inf = INFINITY;
    auto with = [](auto&& change) {
        GainTableMap m;
        change(m);
        return m;
    };
    struct Case {
        const char* what;
        GainTableMap map;
        const char* why; // empty when well-formed
    } cases[] = {
        {"a flat 2 x 2 map of two table points", GainTableMap(), ""},
        {"one point of one table point", with([](GainTableMap& m) { m.pointsV = m.pointsH = m.tablePoints = 1, m.gains = {1.5f}; }), ""},
        {"3 x 1 points of 3 table points",
         with([](GainTableMap& m) { m.pointsV = 3, m.pointsH = 1, m.tablePoints = 3, m.gains.assign(9, 0.75f); }), ""},
        {"fewer gains than promised", with([](GainTableMap& m) { m.gains.resize(7); }),
         "2 x 2 x 2 gains promised in 92 bytes"},
        {"more gains than promised", with([](GainTableMap& m) { m.gains.resize(9, 1.0f); }),
         "2 x 2 x 2 gains promised in 100 bytes"},
        {"a gain cut in the middle", with([](GainTableMap& m) { m.cutTo = 64 + 4 * 8 - 2; }),
         "2 x 2 x 2 gains promised in 94 bytes"},
        {"header cut short", with([](GainTableMap& m) { m.cutTo = 40; }), "its header is cut short"},
        {"no table points", with([](GainTableMap& m) { m.tablePoints = 0, m.gains.clear(); }), "it counts no points"},
        {"no points across", with([](GainTableMap& m) { m.pointsH = 0, m.gains.clear(); }), "it counts no points"},
        // Counts whose product wraps in 32 bits (65536 x 65536) or in 64 bits (with 4 bytes a gain).
        {"counts whose product wraps to the data's size",
         with([](GainTableMap& m) { m.pointsV = 65536, m.pointsH = 65536, m.tablePoints = 1, m.gains.resize(1); }),
         "65536 x 65536 x 1 gains promised in 68 bytes"},
        {"counts near 2^32 each",
         with([](GainTableMap& m) { m.pointsV = m.pointsH = m.tablePoints = 0xffffffffu; }),
         "4294967295 x 4294967295 x 4294967295 gains promised in 96 bytes"},
        {"zero spacing", with([](GainTableMap& m) { m.spacingV = 0.0; }), "its spacing is not a positive number"},
        {"negative spacing", with([](GainTableMap& m) { m.spacingH = -0.5; }), "its spacing is not a positive number"},
        {"NaN spacing", with([&](GainTableMap& m) { m.spacingH = nan; }), "its spacing is not a positive number"},
        {"infinite origin", with([&](GainTableMap& m) { m.originV = inf; }), "its origin is not a number"},
        {"NaN weight", with([&](GainTableMap& m) { m.weights[2] = nan; }), "an input weight is not a number"},
        {"NaN gain", with([&](GainTableMap& m) { m.gains[5] = nan; }), "a gain is not a number"},
        {"infinite gain", with([&](GainTableMap& m) { m.gains[0] = -inf; }), "a gain is not a number"},
    };
    ScratchDir dir;
    const std::string out = dir.file("out.dng");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = dir.file("gtm.dng");
        const std::string hex = c.map.hex();
        ASSERT_EQ(runCommand(fixtureWriter() + " " + quote(in) + " --gain-table-map-bytes " + hex).status, 0);
        const std::string name = std::filesystem::canonical(std::filesystem::u8path(in)).string();
        const CommandResult r = runCommand(zaffrelCommand() + " -o " + quote(out) + " " + quote(in));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string tags = runCommand("exiftool -j -b -n -validate -warning -a -ProfileGainTableMap " + quote(out)).out;
        // No error, and no warning but minor ones: exiftool counts the map in a raw SubIFD as a
        // minor oddity. It prints errors, warnings and the minor ones among them.
        const size_t v = tags.find("\"Validate\": \"");
        ASSERT_NE(v, std::string::npos) << tags;
        int errors = -1, warnings = -1, minor = -1;
        std::istringstream(tags.substr(v + 13)) >> errors >> warnings >> minor;
        EXPECT_EQ(errors, 0) << tags;
        EXPECT_EQ(warnings, minor) << tags;
        const bool wellFormed = !*c.why;
        EXPECT_EQ(tags.find("\"ProfileGainTableMap\": \"" + base64OfHex(hex) + "\"") != std::string::npos, wellFormed) << tags;
        if (!wellFormed) {
            EXPECT_EQ(tags.find("ProfileGainTableMap"), std::string::npos) << tags;
        }
        const std::string warning = "*** The profile gain table map of \"" + name + "\" is malformed (" + c.why +
                                    "); left out of the output\n";
        EXPECT_EQ(r.out.find(warning) != std::string::npos, !wellFormed) << r.out;
        if (wellFormed) {
            EXPECT_EQ(r.out.find("gain table map"), std::string::npos) << r.out;
        }
    }
}
