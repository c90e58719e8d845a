// Outputs as photographers open them: each kind of output is rendered by the raw developers of
// this platform (darktable, RawTherapee, dcraw, LibRaw) and must look like the same developer's
// render of the reference input: the same mean brightness within 3 % and, over a 24 x 16 grid of
// patches, the same colours within 3 levels of 8 bits on average. Where an output differs from its
// reference by design (turned, twice the size, rescaled), the judge is told how.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>

#include "support/real_headers.h"
#include "support/run_program.h"
#include "support/series.h"

using namespace testsupport;

namespace {

const char* const kCamera = "tinydng-colorchart-Canon550D-ML.dng";

struct Reader {
    const char* name; // as render_judge.py knows it
    const char* tool;
};

struct RenderCase {
    const char* name;
    const char* options;
    // Inputs: the real camera file, or frames of the series writer made with these options.
    const char* series;
    int frames;
    // The frame (1-based) whose render the output must match: the bracket's metered middle frame.
    int reference = 1;
    // render_judge.py options saying how the output differs from the reference by design.
    const char* judge = "";
    // Developers that cannot render this kind at all, and why.
    const char* unreadBy = "";
    const char* why = "";
};

// The developer's render of `out` looks like its render of `reference`.
void expectRendersAlike(const Reader& reader, const char* name, const char* judgeOptions, const std::string& reference,
                        const std::string& out)
{
    const CommandResult judge = runCommand("/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/fixtures/render_judge.py " +
                                           std::string(judgeOptions) + " " + reader.name + " " + quote(reference) + " " + quote(out));
    ASSERT_EQ(judge.status, 0) << judge.out << judge.err;
    char file[256] = {};
    double brightness = 0, grid = 1e9;
    ASSERT_EQ(std::sscanf(judge.out.c_str(), "%255s %lf %lf", file, &brightness, &grid), 3) << judge.out;
    std::printf("%s %s: brightness %.4f, grid %.3f levels\n", reader.name, name, brightness, grid);
    EXPECT_NEAR(brightness, 1.0, 0.03);
    EXPECT_LT(grid, 3.0);
}

bool unreadBy(const Reader& reader, const char* readers)
{
    return std::string(" ").append(readers).append(" ").find(std::string(" ") + reader.name + " ") != std::string::npos;
}

class RenderJudge : public ::testing::TestWithParam<std::tuple<Reader, RenderCase>> {};

TEST_P(RenderJudge, OutputRendersLikeTheReference)
{
    const auto [reader, c] = GetParam();
    if (!haveTool(reader.tool)) GTEST_SKIP() << reader.tool << " not installed: render judge skipped";
    if (std::string(c.judge).find("--decode-jxl") != std::string::npos && !haveTool("djxl"))
        GTEST_SKIP() << "djxl not installed: JPEG XL outputs cannot be judged";
    if (unreadBy(reader, c.unreadBy))
        GTEST_SKIP() << reader.name << " cannot render this output: " << c.why;
    ScratchDir dir;
    std::string reference, inputs;
    if (!c.series) {
        reference = realTestData(kCamera);
        if (reference.empty()) GTEST_SKIP() << realTestDataMissing(kCamera);
        inputs = " " + quote(reference);
    } else {
        const Series w = writeSeries(dir.file("series"), std::string("--width 384 --height 256 ") + c.series);
        ASSERT_EQ(w.frames.size(), (size_t)c.frames);
        inputs = arguments(w.frames);
        reference = w.frames[c.reference - 1];
    }
    const std::string out = dir.file("out.dng");
    const CommandResult merge = runCommand(zaffrelCommand() + " " + c.options + " -o " + quote(out) + inputs);
    ASSERT_EQ(merge.status, 0) << merge.out << merge.err;

    expectRendersAlike(reader, c.name, c.judge, reference, out);
}

const Reader kReaders[] = {{"darktable", "darktable-cli"},
                           {"rawtherapee", "rawtherapee-cli"},
                           {"dcraw", "dcraw"},
                           {"libraw", "dcraw_emu"}};

// darktable 4.2 ignores BaselineExposure (a copy with BaselineExposure 0 renders the same), so it
// judges float outputs through a copy whose white level carries the 4 stops instead.
const char* const kFloatUnreadBy = "dcraw libraw";
const char* const kFloatWhy = "dcraw 9.28 and LibRaw 0.20 decode no float DNG (the real float test files fail alike)";
const char* const kFloatLinearUnreadBy = "rawtherapee dcraw libraw";
const char* const kFloatLinearWhy =
    "RawTherapee 5.9 reads float DNGs of one sample per pixel only: a deflate-compressed three-plane one is refused "
    "(\"demosaiced float dng files are not supported\", black render) whatever its bit depth, predictor, tiling, "
    "planar configuration or level, version and colour tags; an uncompressed one is misread (in a SubIFD its float "
    "bits taken as integers, in IFD0 its samples as one plane); dcraw 9.28 and LibRaw 0.20 decode no float DNG";

// Mosaic outputs (the filter run, the average) and the three-plane linear ones (-demosaic, and
// what -pixelshift and -align force).
const RenderCase kCases[] = {
    {"CameraFilterRun", "", nullptr, 1},
    {"CameraDemosaic", "-demosaic", nullptr, 1},
    {"PixelShift", "-pixelshift", "--pixelshift 4", 4},
    {"Align", "-align", "--frames 3 --shift --texture", 3},
    {"Average", "", "--frames 3", 3},
    // The developers here predate JPEG XL in DNG (each refuses such a file outright); djxl decodes
    // the tiles into an uncompressed copy, which they judge.
    {"Lossy", "-lossy", "--frames 3", 3, 1, "--decode-jxl"},
    {"LossyDemosaic", "-lossy -demosaic", "--frames 3", 3, 1, "--decode-jxl"},
    {"Orientation6", "-orientation 6", "--frames 3", 3, 1, "--orientation 6"},
    // -rescale brings the largest sample (12128 of black 2056 and white 15000) to 65520/65535 of
    // full scale, as a reference whose white level lies there: 2056 + 10072 * 65535/65520.
    {"CameraRescale", "-rescale", nullptr, 1, 1, "--reference-white 12130"},
    {"CameraRemosaic", "-remosaic", nullptr, 1},
    {"CameraIrPdaf", "-irpdaf", nullptr, 1},
    {"Median", "-median", "--frames 3", 3},
    // Twice the inputs' resolution: compared after averaging 2 x 2 blocks.
    {"Super", "-super", "--frames 3", 3, 1, "--downscale 2"},
    {"PixelShift16", "-pixelshift", "--pixelshift 16", 16, 1, "--downscale 2"},
    {"PixelShift32", "-pixelshift", "--pixelshift 32", 32, 1, "--downscale 2"},
    {"SuperPixelShift16", "-super -pixelshift", "--pixelshift 16", 16, 1, "--downscale 2"},
    // Brackets of -2, 0 and +2 EV are matched to the metered 0 EV frame, which the output must
    // look like. Float samples stay 16 times below the white level and BaselineExposure + 4
    // brings them back.
    {"Bracket", "", "--frames 3 --bracket 2", 3, 2},
    {"BracketFloat16", "-float16", "--frames 3 --bracket 2", 3, 2, "--fold-baseline-exposure", kFloatUnreadBy, kFloatWhy},
    {"BracketFloat24", "-float24", "--frames 3 --bracket 2", 3, 2, "--fold-baseline-exposure", kFloatUnreadBy, kFloatWhy},
    {"BracketFloat32", "-float32", "--frames 3 --bracket 2", 3, 2, "--fold-baseline-exposure", kFloatUnreadBy, kFloatWhy},
    // With the darkest frame as the target, a float average still stands at the inputs' mean
    // exposure, two stops above the target: BaselineExposure takes them back.
    {"BracketFloat32DarkestTarget", "-target 0 -float32", "--frames 3 --bracket 2", 3, 1, "--fold-baseline-exposure",
     kFloatUnreadBy, kFloatWhy},
    // Three-plane float outputs.
    {"DemosaicFloat16", "-demosaic -float16", "--frames 3", 3, 1, "--fold-baseline-exposure", kFloatLinearUnreadBy,
     kFloatLinearWhy},
    {"AlignFloat32", "-align -float32", "--frames 3 --shift --texture", 3, 1, "--fold-baseline-exposure",
     kFloatLinearUnreadBy, kFloatLinearWhy},
    {"PixelShiftFloat24", "-pixelshift -float24", "--pixelshift 4", 4, 1, "--fold-baseline-exposure",
     kFloatLinearUnreadBy, kFloatLinearWhy},
};

INSTANTIATE_TEST_SUITE_P(Readers, RenderJudge, ::testing::Combine(::testing::ValuesIn(kReaders), ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// Real camera headers made whole again (see support/real_headers.h): two copies merged must
// render like one of them, with the phone's turn and LinearRaw profile and the converter file's
// active area, crop inside it and masked border.
struct RealHeaderCase {
    const char* name;
    const RealHeader* header;
    const char* options;
    const char* judge = "";
    const char* unreadBy = "";
    const char* why = "";
};

class RealHeaderRenderJudge : public ::testing::TestWithParam<std::tuple<Reader, RealHeaderCase>> {};

TEST_P(RealHeaderRenderJudge, CopiesMergedRenderLikeOne)
{
    const auto [reader, c] = GetParam();
    if (!haveTool(reader.tool)) GTEST_SKIP() << reader.tool << " not installed: render judge skipped";
    if (unreadBy(reader, c.unreadBy)) GTEST_SKIP() << reader.name << " cannot render this output: " << c.why;
    ScratchDir dir;
    const std::string frame = refilledRealFile(*c.header, dir.file("frame.dng"));
    if (frame.empty()) GTEST_SKIP() << realTestDataMissing(c.header->file);
    std::filesystem::copy_file(frame, dir.file("copy.dng"));
    const std::string out = dir.file("out.dng");
    const CommandResult merge =
        runCommand(zaffrelCommand() + " " + c.options + " -o " + quote(out) + " " + quote(frame) + " " + quote(dir.file("copy.dng")));
    ASSERT_EQ(merge.status, 0) << merge.out << merge.err;
    expectRendersAlike(reader, c.name, c.judge, frame, out);
}

const char* const kPhoneUnreadBy = "darktable";
const char* const kPhoneWhy = "darktable 4.2 decodes no lossless JPEG of predictor 7, which the phone's own tiles use, so it "
                              "cannot render the input";

const RealHeaderCase kRealHeaderCases[] = {
    {"PhoneAverage", &kPhoneHeader, "", "", kPhoneUnreadBy, kPhoneWhy},
    {"PhoneMedian", &kPhoneHeader, "-median", "", kPhoneUnreadBy, kPhoneWhy},
    {"ConverterAverage", &kConverterHeader, ""},
    {"ConverterDemosaic", &kConverterHeader, "-demosaic"},
    // RawTherapee 5.9 applies BaselineExposure to float DNGs only: the reference's 0.25 is ignored,
    // its float merge's 4.25 is not (a copy of the reference with BaselineExposure 0 renders the
    // same, a copy of the merge with 4 renders like the reference).
    {"ConverterFloat", &kConverterHeader, "-float", "--fold-baseline-exposure", "rawtherapee dcraw libraw",
     "RawTherapee 5.9 ignores the BaselineExposure of integer DNGs but applies it to float ones; dcraw 9.28 and "
     "LibRaw 0.20 decode no float DNG"},
};

INSTANTIATE_TEST_SUITE_P(Readers, RealHeaderRenderJudge,
                         ::testing::Combine(::testing::ValuesIn(kReaders), ::testing::ValuesIn(kRealHeaderCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });


// darktable 4.2 reconstructs highlights from the file's white level, which a float output keeps
// four stops above the input's white: left as it is, a highlight clipped in the input renders in
// the white balance's tint (magenta). With the white point of its raw black/white point module
// set to 2048, where the float output keeps the input's white, the float output renders as the
// 16-bit output of the same merge: a single frame's clipped highlight white, and a -1/0/+1 EV
// bracket's, clipped in every frame, as well.
TEST(DarktableFloatHighlights, WhitePointAtTheInputsWhiteRendersAsTheSixteenBitOutput)
{
    if (!haveTool("darktable-cli")) GTEST_SKIP() << "darktable-cli not installed: render judge skipped";
    ScratchDir dir;
    struct Case {
        const char* name;
        const char* series;
    };
    for (const Case& c : {Case{"frame", "--frames 1"}, Case{"bracket", "--frames 3 --bracket 1"}}) {
        SCOPED_TRACE(c.name);
        const Series w = writeSeries(dir.file(c.name), std::string("--width 384 --height 256 ") + c.series);
        const std::string sixteen = dir.file(std::string(c.name) + "-16.dng");
        const std::string floating = dir.file(std::string(c.name) + "-float.dng");
        ASSERT_EQ(runCommand(zaffrelCommand() + " -o " + quote(sixteen) + arguments(w.frames)).status, 0);
        ASSERT_EQ(runCommand(zaffrelCommand() + " -float -o " + quote(floating) + arguments(w.frames)).status, 0);
        const CommandResult judge = runCommand("/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/fixtures/render_judge.py "
                                               "--white-point 2048 darktable " + quote(sixteen) + " " + quote(floating));
        ASSERT_EQ(judge.status, 0) << judge.out << judge.err;
        const std::vector<double> v = numbers(judge.out.substr(judge.out.find(' ')));
        ASSERT_EQ(v.size(), 3u) << judge.out;
        std::printf("%s: brightness %.4f, grid %.3f levels, worst patch %.1f\n", c.name, v[0], v[1], v[2]);
        EXPECT_NEAR(v[0], 1.0, 0.03);
        EXPECT_LT(v[1], 3.0);
        // A lone frame's output renders alike patch by patch; the bracket's highlight renders a
        // little whiter than its 16-bit output's.
        if (w.frames.size() == 1) EXPECT_LT(v[2], 3.0);
    }
}

} // namespace
