// An exposure bracket from the series writer, merged to float output: where the 0 EV reference
// clips, the merged highlight follows the darker frame and matches the scene's true level, with
// and without deghosting; with dark frames, the hot pixels leave it also where a frame clips.
// The -range modes keep one clipped channel out of the blend, and -target sets the level kept.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "support/run_program.h"
#include "support/series.h"

using namespace testsupport;

namespace {

// A three-frame series from the series writer in dir/series, and its frames as arguments.
struct Bracket {
    std::string dir;
    std::string frames;
};

Bracket writeBracket(ScratchDir& scratch, const std::string& args)
{
    const Series s = writeSeries(scratch.file("series"), "--frames 3 " + args);
    return {s.dir, arguments(s.frames)};
}

const char* const kRealFrame = "tinydng-colorchart-Canon550D-ML.dng";

// A bracket made of the real camera frame by the independent writer (real_bracket.py frames), in
// dir/name, with its options (gains, exposure tags, seed); the frames as arguments.
Bracket writeRealBracket(ScratchDir& dir, const std::string& name, const std::string& options)
{
    const std::string folder = dir.file(name);
    const CommandResult w = runCommand("/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/fixtures/real_bracket.py frames " +
                                       quote(realTestData(kRealFrame)) + " " + quote(folder) + " " + options);
    EXPECT_EQ(w.status, 0) << w.err;
    std::string frames;
    for (int i = 1; i <= 3; ++i) frames += " " + quote(folder + "/frame_" + std::to_string(i) + ".dng");
    return {folder, frames};
}

// What real_bracket.py judge finds in a 16-bit merge of such a bracket, taken back to the scene's
// levels as the frame of the given gain holds them; its highlights lie above the white of the
// frame of clipGain (by default the same frame).
struct RealJudge {
    double level = 0;            // merge / scene, median
    double upper = 0;            // the same where a brighter frame clips
    double clipped = -1;         // samples at the output's white
    double above = 0;            // samples whose scene lies above the frame's white
    double aboveRatio = 0;       // merge / scene over them, median
    std::vector<double> shadows; // noise of the shadows (scene 60-200 DN), per block
    std::vector<double> uppers;  // upper, per block of a 16 x 16 grid
};

RealJudge judgeRealMerge(const Bracket& b, const std::string& out, double gain, double clipGain = 0.0)
{
    const CommandResult m = runCommand("/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/fixtures/real_bracket.py judge " +
                                       quote(b.dir) + " " + quote(out) + " " + std::to_string(gain) + " " +
                                       std::to_string(clipGain > 0.0 ? clipGain : gain));
    EXPECT_EQ(m.status, 0) << m.err;
    RealJudge j;
    std::istringstream in(m.out);
    std::string word;
    size_t blocks = 0;
    double clippedShare = 0;
    in >> word >> j.level >> word >> j.upper >> word >> j.clipped >> clippedShare >> word >> j.above >> j.aboveRatio >>
        word >> blocks;
    for (double v; j.shadows.size() < blocks && in >> v;) j.shadows.push_back(v);
    EXPECT_EQ(j.shadows.size(), blocks) << m.out;
    in >> word >> blocks;
    for (double v; j.uppers.size() < blocks && in >> v;) j.uppers.push_back(v);
    EXPECT_EQ(j.uppers.size(), blocks) << m.out;
    return j;
}

} // namespace

TEST(BracketJudge, ClippedHighlightsFollowTheDarkerFrames)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    const Series series = writeSeries(dir.file("series"), "--frames 3 --width 600 --height 400 --bracket 2 --seed 5");
    // The highlight patch's rectangle and true grey level (in units of the 0 EV frame's full scale),
    // and the grey central patch's red and green signals, which give the camera's red response.
    const auto highlight = series.truth("highlight_patch");
    const auto central = series.truth("central_patch_signal_0ev");
    ASSERT_EQ(highlight.size(), 1u);
    ASSERT_EQ(central.size(), 1u);
    ASSERT_GE(central[0].size(), 2u);
    const int top = (int)truthValue(highlight[0], "top"), left = (int)truthValue(highlight[0], "left");
    const int bottom = (int)truthValue(highlight[0], "bottom"), right = (int)truthValue(highlight[0], "right");
    const double level = truthValue(highlight[0], "level");
    const double centralRed = std::stod(central[0][0]), centralGreen = std::stod(central[0][1]);
    ASSERT_GT(level, 1.0) << "the highlight clips at 0 EV";
    ASSERT_GT(centralGreen, 0.0);

    // With -deghost the reference's clipped highlight differs from every darker frame; those
    // frames are still the only ones that hold it, so deghosting must not leave them out there.
    struct Case {
        const char* options;
        bool linear; // three-plane output: every pixel has red and green; a mosaic has them at sites
    };
    for (const Case& c : {Case{"", false}, Case{"-deghost", true}}) {
        SCOPED_TRACE(c.options);
        const std::string out = dir.file("merged.dng");
        const CommandResult r =
            runCommand(zaffrelCommand() + " -float32 " + c.options + " -o " + quote(out) + arguments(series.frames));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("*** Exposure bracking detected."), std::string::npos);

        // Mean of one colour inside the patch (away from its edges), by the independent float reader.
        auto mean = [&](int colParity, int plane) {
            const CommandResult m = runCommand(
                "/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/fixtures/float_raw_mean.py " + quote(out) + " " +
                std::to_string(top + 4) + " " + std::to_string(left + 4) + " " + std::to_string(bottom - 4) + " " +
                std::to_string(right - 4) + " 0 " + std::to_string(colParity) + " " + std::to_string(plane));
            EXPECT_EQ(m.status, 0) << m.err;
            return std::atof(m.out.c_str() + 2);
        };
        // Float output puts the reference's white (level 1 above black) at 2048. RGGB: red at even
        // columns of even rows, green at odd ones.
        const double green = level * 2048.0;
        const double red = green * centralRed / centralGreen;
        EXPECT_NEAR(mean(1, c.linear ? 1 : 0), green, green * 0.01) << "green";
        EXPECT_NEAR(mean(0, 0), red, red * 0.01) << "red";
    }
}

TEST(BracketJudge, EveryFileIsReadOnceWhenTheTargetMovesToTheFront)
{
    // The metered frame (frame_2) or the chosen one moves to the front; each file's tiles are read
    // once all the same, dark frames included.
    ScratchDir dir;
    const Series series =
        writeSeries(dir.file("series"), "--frames 3 --width 200 --height 160 --bracket 2 --dark 2 --seed 6");
    const std::string frames = arguments(series.frames), darks = " -dark" + arguments(series.darks);
    struct Case {
        const char* name;
        std::string args;
        size_t files;
    };
    const Case cases[] = {
        {"metered frame first", frames, 3},
        {"chosen target", "-target 2" + frames, 3},
        {"with dark frames", frames + darks, 5},
    };
    for (const Case& c : cases) {
        const CommandResult r =
            runCommand(zaffrelCommand() + " -timing -o " + quote(dir.file("out.dng")) + " " + c.args);
        ASSERT_EQ(r.status, 0) << c.name << r.out << r.err;
        size_t reads = 0;
        for (size_t at = r.out.find("dng_read_tiles_task"); at != std::string::npos;
             at = r.out.find("dng_read_tiles_task", at + 1))
            ++reads;
        EXPECT_EQ(reads, c.files) << c.name << "\n" << r.out;
    }
}

// A hand-held bracket shot with hot pixels, and dark frames that hold them, against the same
// bracket without: where the brightest frame clips over a hot pixel, its clipped sample must stay
// out of the blend like every clipped sample, not come back as a measured one once the dark
// frame's excess is taken off it. (A hot pixel that itself makes a sample clip takes that
// sample's light away: the judge leaves those out.)
TEST(BracketJudge, HotPixelsLeaveABracketWhoseBrightestFrameClipsOverThem)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    auto series = [&](const std::string& name, int hot) {
        const std::string options = "--frames 3 --width 400 --height 300 --bracket 2 --shift --texture --dark 2 --seed 8";
        const Series w = writeSeries(dir.file(name), options + " --hot " + std::to_string(hot));
        return arguments(w.frames) + " -dark" + arguments(w.darks);
    };
    const std::string hot = series("hot", 30), clean = series("clean", 0);
    for (const char* options : {"", "-demosaic", "-align", "-alignRotate -remosaic", "-super"}) {
        SCOPED_TRACE(options);
        const std::string withHot = dir.file("with.dng"), without = dir.file("without.dng");
        const CommandResult a = runCommand(zaffrelCommand() + " " + options + " -o " + quote(withHot) + hot);
        ASSERT_EQ(a.status, 0) << a.out << a.err;
        const CommandResult b = runCommand(zaffrelCommand() + " " + options + " -o " + quote(without) + clean);
        ASSERT_EQ(b.status, 0) << b.out << b.err;
        const CommandResult m = runCommand("/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/fixtures/hot_pixel_judge.py " +
                                           quote(withHot) + " " + quote(without) + " " +
                                           quote(dir.file("hot/truth.txt")) + " --clean-series " + quote(dir.file("clean")));
        ASSERT_EQ(m.status, 0) << m.err;
        double nearHot = 1, elsewhere = 1;
        int clippedThere = 0;
        ASSERT_EQ(std::sscanf(m.out.c_str(), "%lf %lf %d", &nearHot, &elsewhere, &clippedThere), 3) << m.out;
        EXPECT_GT(clippedThere, 0) << "no hot pixel lies where a frame clips with and without it";
        // A hot pixel adds 0.25 of the range; what is left is the dark frames' own noise.
        EXPECT_LT(nearHot, 0.012) << "left of a hot pixel";
        EXPECT_LT(elsewhere, 0.01) << "away from the hot pixels";
    }
}

// A bracket of -2, 0 and +2 EV over a green patch whose green clips in the +2 EV frame only (red
// and blue stay well inside the range there). The patch's green after the merge is judged against
// the 0 EV frame as dcraw reads it: each -range mode that avoids clipped highlights keeps the
// clipped green out, "full" blends it in and comes out low, as its help says. "perchannel" keeps
// the brighter frame's red, so its red is less noisy than that of "default", which drops the
// whole pixel.
TEST(BracketJudge, RangeModesKeepAClippedChannelOutOfTheBlend)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    const Bracket bracket = writeBracket(dir, "--width 600 --height 400 --bracket 2 --seed 5");
    const std::string& series = bracket.dir;
    const std::string& frames = bracket.frames;
    // Inside the second colour patch (green), RGGB: red at even rows and columns, green beside it.
    const int top = 96, left = 140, bottom = 140, right = 200;
    const std::string region = std::to_string(top) + ":" + std::to_string(bottom) + ", " + std::to_string(left) + ":" +
                               std::to_string(right);
    // Green of the 0 EV frame above black, on the float output's scale (white at 2048), and the
    // +2 EV frame's largest green there, which must be the white level for the case to hold.
    const CommandResult raw = runCommand(
        "dcraw -D -4 -T " + quote(series + "/frame_2.dng") + " " + quote(series + "/frame_3.dng") +
        " && /usr/bin/python3 -c \"import sys, tifffile\n"
        "zero, bright = (tifffile.imread(f).astype(float)[" + region + "] for f in sys.argv[1:])\n"
        "print((zero[0::2, 1::2].mean() - 512) / (16383 - 512) * 2048, bright[0::2, 1::2].max(), bright[0::2, 0::2].max())\" " +
        quote(series + "/frame_2.tiff") + " " + quote(series + "/frame_3.tiff"));
    ASSERT_EQ(raw.status, 0) << raw.err;
    double green = 0, brightGreenMax = 0, brightRedMax = 0;
    ASSERT_EQ(std::sscanf(raw.out.c_str(), "%lf %lf %lf", &green, &brightGreenMax, &brightRedMax), 3) << raw.out;
    ASSERT_EQ(brightGreenMax, 16383.0) << "green clips in the brightest frame";
    ASSERT_LT(brightRedMax, 0.5 * 16383) << "red does not";

    auto measure = [&](const std::string& out, int colParity) {
        const CommandResult m = runCommand("/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/fixtures/float_raw_mean.py " +
                                           quote(out) + " " + std::to_string(top) + " " + std::to_string(left) + " " +
                                           std::to_string(bottom) + " " + std::to_string(right) + " 0 " +
                                           std::to_string(colParity));
        EXPECT_EQ(m.status, 0) << m.err;
        double mean = 0, sd = 0;
        std::sscanf(m.out.c_str() + 2, "%lf %lf", &mean, &sd);
        return std::make_pair(mean, sd);
    };
    struct Case {
        const char* mode;
        bool clippedGreenLeftOut;
    };
    double defaultRedNoise = 0, perChannelRedNoise = 0;
    for (const Case& c : {Case{"default", true}, Case{"perchannel", true}, Case{"shadows", true}, Case{"full", false}}) {
        SCOPED_TRACE(c.mode);
        const std::string out = dir.file(std::string(c.mode) + ".dng");
        const CommandResult r =
            runCommand(zaffrelCommand() + " -float32 -range " + c.mode + " -o " + quote(out) + frames);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const double merged = measure(out, 1).first;
        if (c.clippedGreenLeftOut)
            EXPECT_NEAR(merged, green, green * 0.005);
        else
            EXPECT_LT(merged, green * 0.99);
        if (std::string(c.mode) == "default") defaultRedNoise = measure(out, 0).second;
        if (std::string(c.mode) == "perchannel") perChannelRedNoise = measure(out, 0).second;
    }
    EXPECT_LT(perChannelRedNoise, 0.7 * defaultRedNoise);
}

// -target picks the frame whose exposure the output keeps: the grey central patch, read by dcraw,
// stands at that frame's level, and -updateEXIF gives the whole bracket's time (7/200 s) at the
// ISO that keeps the target's brightness. An index past the last input falls back to the first
// input, with a warning; without -target the metered (middle) frame is chosen.
TEST(BracketJudge, TargetSetsTheOutputsLevelAndExposureFields)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    const std::string frames = writeBracket(dir, "--width 240 --height 160 --bracket 1 --seed 3").frames;
    struct Case {
        const char* options;
        double scale; // of the target frame: 1/200, 1/100 and 1/50 s at ISO 400
        int iso;
    };
    for (const Case& c : {Case{"-target 0", 0.5, 57}, Case{"-target 1", 1.0, 114}, Case{"-target 2", 2.0, 229},
                          Case{"-target 3", 0.5, 57}, Case{"", 1.0, 114}}) {
        SCOPED_TRACE(c.options);
        const std::string out = dir.file("target.dng");
        const CommandResult r =
            runCommand(zaffrelCommand() + " -updateEXIF " + c.options + " -o " + quote(out) + frames);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err.find("*** -target 3 is past the last input image (3 input image(s), numbered from 0); "
                             "the first input sets the target exposure") != std::string::npos,
                  std::string(c.options) == "-target 3")
            << r.err;
        // Green sites of the central patch (rows 64-96, columns 96-144), black 2048 and white 65535.
        const CommandResult level = runCommand(
            "dcraw -D -4 -T -c " + quote(out) + " | /usr/bin/python3 -c \"import sys, io, tifffile; "
            "a = tifffile.imread(io.BytesIO(sys.stdin.buffer.read())).astype(float)[64:96, 96:144]; "
            "print(a[0::2, 1::2].mean() - 2048)\"");
        ASSERT_EQ(level.status, 0) << level.err;
        const double expected = 0.18 * c.scale * (65535 - 2048);
        EXPECT_NEAR(std::atof(level.out.c_str()), expected, expected * 0.01);
        EXPECT_EQ(runCommand("exiftool -s3 -ISO " + quote(out)).out, std::to_string(c.iso) + "\n");
        EXPECT_NEAR(std::atof(runCommand("exiftool -s3 -n -ExposureTime " + quote(out)).out.c_str()), 0.035, 0.035 * 0.03);
    }
}

// The median, minimum and maximum of a bracket compare the scene: every frame brought to the
// metered frame's level, its clipped samples left out. The grey central patch (0.18 of the
// 0 EV white) then comes out at 0.18 whichever frames are combined, and the highlight patch
// (3 times the 0 EV white, clipped but in the -2 EV frame) at the level the darkest frame holds.
// Read back by the independent float reader; one 16-bit median judged by dcraw.
TEST(BracketJudge, MedianAndExtremesCompareTheSceneNotTheRawSamples)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    const Bracket b = writeBracket(dir, "--width 600 --height 400 --bracket 2 --seed 5");
    auto frame = [&](int i) { return " " + quote(b.dir + "/frame_" + std::to_string(i) + ".dng"); };
    const double white = 2048.0; // float output: the reference's white, 1 above black
    auto mean = [&](const std::string& out, int top, int left, int bottom, int right) {
        // Green sites: odd columns of even rows (RGGB).
        const CommandResult m = runCommand("/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/fixtures/float_raw_mean.py " +
                                           quote(out) + " " + std::to_string(top) + " " + std::to_string(left) + " " +
                                           std::to_string(bottom) + " " + std::to_string(right) + " 0 1 0");
        EXPECT_EQ(m.status, 0) << m.err;
        return std::atof(m.out.c_str() + 2);
    };
    struct Case {
        const char* options;
        std::string frames;
        bool highlightHeld; // some frame holds the highlight unclipped
    };
    const std::string all = frame(1) + frame(2) + frame(3);
    const Case cases[] = {
        {"-median", all, true},
        {"-median -medianInMemory", all, true},
        {"-median", frame(2) + frame(3), false}, // of two frames the larger: raw, the +2 EV one
        {"-median", frame(1) + frame(2), true},
        {"-min", all, true},
        {"-min", frame(1) + frame(2), true}, // the clipped 0 EV sample, scaled, was the minimum
        {"-max", all, true},
        {"-max", frame(2) + frame(3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + c.frames);
        const std::string out = dir.file("merged.dng");
        // A merge of other frames is not this case's to replace.
        std::filesystem::remove(out);
        const CommandResult r =
            runCommand(zaffrelCommand() + " -float32 " + c.options + " -o " + quote(out) + c.frames);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // The minimum leans low and the maximum high by the noise of three frames.
        EXPECT_NEAR(mean(out, 164, 244, 236, 356), 0.18 * white, 0.18 * white * 0.03) << "central patch";
        if (c.highlightHeld) {
            EXPECT_NEAR(mean(out, 240, 497, 292, 566), 3.0 * white, 3.0 * white * 0.01) << "highlight patch";
        }
    }

    // 16-bit output of the 0 and +2 EV frames: dcraw reads the central patch at the metered level.
    const std::string out = dir.file("median16.dng");
    const CommandResult r = runCommand(zaffrelCommand() + " -median -o " + quote(out) + frame(2) + frame(3));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const CommandResult level = runCommand(
        "dcraw -D -4 -T -c " + quote(out) + " | /usr/bin/python3 -c \"import sys, io, tifffile; "
        "a = tifffile.imread(io.BytesIO(sys.stdin.buffer.read())).astype(float)[164:236, 244:356]; "
        "print(a[0::2, 1::2].mean())\"");
    ASSERT_EQ(level.status, 0) << level.err;
    // Black 512 and white 16383 of the inputs, spread to 16 bits: 0.18 of the span above black.
    const double black = std::atof(runCommand("exiftool -s3 -n -BlackLevel " + quote(out)).out.c_str());
    const double expected = black + 0.18 * (65535 - black);
    EXPECT_NEAR(std::atof(level.out.c_str()), expected, 0.18 * (65535 - black) * 0.02);
}

// The same bracket medians and extremes on one and on three threads: byte for byte the same file
// (the preview dates aside).
TEST(BracketJudge, MedianAndExtremesOfABracketDoNotDependOnTheThreadCount)
{
    ScratchDir dir;
    const Bracket b = writeBracket(dir, "--width 240 --height 160 --bracket 2 --seed 8");
    for (const char* mode : {"-median", "-median -medianInMemory", "-min", "-max"}) {
        SCOPED_TRACE(mode);
        std::string bytes[2];
        for (int t = 0; t < 2; ++t) {
            const std::string out = dir.file(std::string("threads") + (t ? "3" : "1") + ".dng");
            const CommandResult r = runCommand(zaffrelCommand() + " " + mode + " -threads " + (t ? "3" : "1") +
                                               " -slices 3 -o " + quote(out) + b.frames);
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            bytes[t] = readFileWithoutDates(out);
        }
        EXPECT_FALSE(bytes[0].empty());
        EXPECT_TRUE(bytes[0] == bytes[1]);
    }
}

// -rescale keeps the first input as the reference (it turns the metered choice off), so the
// merge stands at whichever frame is listed first. Rescaled to just below full scale, the 16-bit
// result is the same for every order: brought down when the bright frame comes first, instead
// of clipping the highlight that the darker frame holds. Read by dcraw.
TEST(BracketJudge, RescaleOfABracketDoesNotDependOnTheInputOrder)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    const Bracket b = writeBracket(dir, "--width 600 --height 400 --bracket 2 --seed 5");
    auto frame = [&](int i) { return " " + quote(b.dir + "/frame_" + std::to_string(i) + ".dng"); };
    double firstCentral = 0.0;
    for (const std::string& order : {frame(1) + frame(2) + frame(3), frame(3) + frame(2) + frame(1),
                                     frame(2) + frame(1) + frame(3)}) {
        SCOPED_TRACE(order);
        const std::string out = dir.file("rescaled.dng");
        const CommandResult r = runCommand(zaffrelCommand() + " -rescale -o " + quote(out) + order);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("bracking detected"), std::string::npos) << "no automatic choice with -rescale";
        // Green sites of the central patch and of the highlight patch; the largest sample.
        const CommandResult m = runCommand(
            "dcraw -D -4 -T -c " + quote(out) + " | /usr/bin/python3 -c \"import sys, io, tifffile; "
            "a = tifffile.imread(io.BytesIO(sys.stdin.buffer.read())).astype(float); "
            "print(a[164:236:2, 245:356:2].mean(), a[240:292:2, 497:566:2].mean(), a.max())\"");
        ASSERT_EQ(m.status, 0) << m.err;
        double central = 0, highlight = 0, largest = 0;
        std::istringstream(m.out) >> central >> highlight >> largest;
        EXPECT_LE(largest, 65520.0);
        // The highlight is 3 and the central patch 0.18 of the 0 EV white; black is 0 after -rescale.
        EXPECT_NEAR(highlight / central, 3.0 / 0.18, 3.0 / 0.18 * 0.02);
        if (firstCentral == 0.0) firstCentral = central;
        EXPECT_NEAR(central, firstCentral, firstCentral * 0.01);
    }
}

// Banding repair on a bracket, in every blend mode: the synthetic phase-detection banding
// (rows 3-6 of every 24) leaves the merged central patch once repaired, whatever the frames'
// exposures and however they are combined; the progress file ends at 100. Read by the
// independent float reader.
TEST(BracketJudge, BandingRepairHoldsInEveryBlendModeOfABracket)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    const Bracket b = writeBracket(dir, "--width 600 --height 400 --bracket 2 --seed 5");
    const std::string script = dir.file("banding.py");
    {
        std::ofstream(script) << "import sys\n"
                                 "sys.path.insert(0, '" ZAFFREL_SOURCE_DIR "/tests/fixtures')\n"
                                 "import numpy as np\n"
                                 "from float_raw_mean import decode\n"
                                 "a = decode(sys.argv[1])[0][..., 0]\n"
                                 "even = [r for r in range(164, 236) if r % 2 == 0]\n"
                                 "banded = [r for r in even if 3 <= r % 24 <= 6]\n"
                                 "clean = [r for r in even if not 2 <= r % 24 <= 7]\n"
                                 "cols = slice(245, 356, 2)\n"
                                 "print(a[banded, cols].mean() / a[clean, cols].mean())\n";
    }
    for (const char* mode : {"", "-median", "-min", "-max"}) {
        for (const bool repair : {false, true}) {
            SCOPED_TRACE(std::string(mode) + (repair ? " with repair" : " banded"));
            const std::string out = dir.file("banded.dng"), progress = dir.file("progress.txt");
            const CommandResult r = runCommand(zaffrelCommand() + " -float32 -irpdafsim " + (repair ? "-irpdaf " : "") +
                                               mode + " -progress " + quote(progress) + " -o " + quote(out) +
                                               b.frames);
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            const CommandResult m = runCommand("/usr/bin/python3 " + quote(script) + " " + quote(out));
            ASSERT_EQ(m.status, 0) << m.err;
            const double ratio = std::atof(m.out.c_str());
            // The simulated banding darkens its rows by about 0.7%; the merge's noise moves the
            // ratio by up to about 0.2%.
            if (repair)
                EXPECT_NEAR(ratio, 1.0, 0.003);
            else
                EXPECT_LT(ratio, 0.995);
            std::ifstream p(progress);
            std::string value;
            p >> value;
            EXPECT_EQ(value, "100");
        }
    }
}

// Manual and adapted lenses, telescopes and the real 550D file state no FNumber, or 0. A -2/0/+2 EV
// bracket of the real frame (1/400, 1/100, 1/25 s) weighs its frames by their times all the same,
// as taken at one aperture: the shares, the shadows' noise, the level where the +2 EV frame clips
// and the -updateEXIF time and ISO come out as with FNumber 8 stated (the frames' times added up,
// 21/400 s, at the ISO that keeps the metered frame's brightness, 100 * 4/21). Frames of which only
// some state the aperture, or the ISO, are compared without it, and the run says so; where only
// some state a time the tags cannot compare the exposures: the frames weigh alike, their levels
// measured, their clipped highlights still left out. Where none states a time (nor aperture), the
// exposures measured from the samples stand in for the times: the same shares, shadows and
// highlights, block by block, as with the tags.
TEST(BracketJudge, FramesThatStateNoApertureAreComparedByTheirTimes)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    if (realTestData(kRealFrame).empty()) GTEST_SKIP() << realTestDataMissing(kRealFrame);
    ScratchDir dir;
    struct Case {
        const char* name;
        const char* tags;
        const char* note; // printed before the bracket line, or nothing
        bool byTime;      // weighted 19 / 5 / 76 % as with the aperture stated
    };
    const char* const shares[] = {"19.05% of Output", "4.76% of Output", "76.19% of Output"};
    const Case cases[] = {
        {"FNumber 8", "--fnumber 8", "", true},
        {"no FNumber", "--fnumber none", "", true},
        {"FNumber 0", "--fnumber 0", "", true},
        {"FNumber in some frames", "--fnumber 8 none 8",
         "*** Some inputs have no aperture (FNumber); ignoring apertures for all inputs.\n", true},
        {"ISO in some frames", "--fnumber none --iso 0 100 100",
         "*** Some inputs have no ISO value; ignoring ISO for all inputs.\n", true},
        {"time in some frames", "--time 1/400 0 1/25",
         "*** Some inputs have no exposure time; ignoring exposure times and apertures for all inputs.\n", false},
        {"no time nor aperture", "--time 0 --fnumber none",
         "*** No input states an exposure time, and their samples' levels span 4.00 EV: merged as a bracket, by the "
         "exposures measured from them.\n",
         true},
    };
    std::vector<double> stated;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case's own --time stands in for the common one.
        const std::string common = "--gain 0.25 1 4 --bias -2 0 2 --time 1/400 1/100 1/25 --seed 3 ";
        const Bracket b = writeRealBracket(dir, "frames", common + c.tags);
        const std::string out = dir.file("merged.dng");
        const CommandResult r = runCommand(zaffrelCommand() + " -uncompressed -updateEXIF -o " + quote(out) + b.frames);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string firstLines = std::string(c.note) + "*** Exposure bracking detected.";
        EXPECT_EQ(r.out.compare(0, firstLines.size(), firstLines), 0) << r.out;
        for (const char* share : shares)
            EXPECT_NE(r.out.find(c.byTime ? share : "33.33% of Output"), std::string::npos) << r.out;
        const RealJudge j = judgeRealMerge(b, out, 1.0);
        EXPECT_NEAR(j.level, 1.0, 0.002);
        EXPECT_NEAR(j.upper, 1.0, 0.003) << "where the +2 EV frame clips";
        ASSERT_GE(j.uppers.size(), 3u);
        for (size_t k = 0; k < j.uppers.size(); ++k) EXPECT_NEAR(j.uppers[k], 1.0, 0.005) << "upper block " << k;
        ASSERT_GE(j.shadows.size(), 8u);
        if (stated.empty()) stated = j.shadows;
        if (!c.byTime) continue;
        for (size_t k = 0; k < j.shadows.size(); ++k)
            EXPECT_NEAR(j.shadows[k], stated[k], 0.1 * stated[k]) << "shadow noise of block " << k;
        // No time to add up where none is stated; the ISO keeps the metered frame's brightness.
        const bool timed = std::string(c.tags).find("--time 0") == std::string::npos;
        const std::vector<double> fields = numbers(runCommand("exiftool -s3 -n -ExposureTime -ISO " + quote(out)).out);
        ASSERT_EQ(fields.size(), timed ? 2u : 1u);
        if (timed) {
            EXPECT_NEAR(fields[0], 0.0525, 0.0525 * 0.01) << "ExposureTime";
        }
        EXPECT_EQ(fields.back(), 19.0) << "ISO";
    }
}

// The brightest frame first, no exposure compensation, no aperture: the frames' times still tell
// a bracket, and its darkest frame sets the output's level, so that nothing clips. Without the
// times the frames' samples tell it, to the same end.
TEST(BracketJudge, WithoutCompensationOrApertureTheDarkestFrameIsTheTarget)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    if (realTestData(kRealFrame).empty()) GTEST_SKIP() << realTestDataMissing(kRealFrame);
    ScratchDir dir;
    for (const char* times : {"1/25 1/100 1/400", "0"}) {
        SCOPED_TRACE(times);
        const Bracket b =
            writeRealBracket(dir, "frames", std::string("--gain 4 1 0.25 --fnumber none --seed 4 --time ") + times);
        const std::string out = dir.file("merged.dng");
        const CommandResult r = runCommand(zaffrelCommand() + " -uncompressed -o " + quote(out) + b.frames);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("*** Images with different exposure values detected. Setting target exposure to lowest "
                             "exposure to avoid clipping."),
                  std::string::npos)
            << r.out;
        const RealJudge j = judgeRealMerge(b, out, 0.25);
        EXPECT_NEAR(j.level, 1.0, 0.002) << "at the -2 EV frame's level";
        EXPECT_EQ(j.clipped, 0.0);
    }
}

// The median, minimum and maximum of a -2/0/+2 EV bracket of the real frame whose files state no
// time (nor aperture) compare the scene as with the times stated: the same level, and block by
// block the same highlights where the +2 EV frame clips, within 0.2 % (the measured exposures
// stand in for the times). Without them the extremes compared the raw samples (minimum 0.25,
// maximum 4 times the scene) and the median took in the clipped samples.
TEST(BracketJudge, WithoutTimesTheMedianAndExtremesCompareTheScene)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    if (realTestData(kRealFrame).empty()) GTEST_SKIP() << realTestDataMissing(kRealFrame);
    ScratchDir dir;
    const std::string common = "--gain 1 0.25 4 --fnumber none --seed 3 --time ";
    const Bracket timed = writeRealBracket(dir, "timed", common + "1/100 1/400 1/25");
    const Bracket untimed = writeRealBracket(dir, "untimed", common + "0");
    for (const char* mode : {"-median", "-min", "-max"}) {
        SCOPED_TRACE(mode);
        RealJudge j[2];
        for (int k = 0; k < 2; ++k) {
            const Bracket& b = k ? untimed : timed;
            const std::string out = dir.file("merged.dng");
            const CommandResult r =
                runCommand(zaffrelCommand() + " -uncompressed -target 0 " + mode + " -o " + quote(out) + b.frames);
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            j[k] = judgeRealMerge(b, out, 1.0);
        }
        EXPECT_NEAR(j[1].level, j[0].level, 0.002);
        ASSERT_EQ(j[1].uppers.size(), j[0].uppers.size());
        ASSERT_GE(j[0].uppers.size(), 3u);
        for (size_t k = 0; k < j[0].uppers.size(); ++k)
            EXPECT_NEAR(j[1].uppers[k], j[0].uppers[k], 0.002) << "upper block " << k;
    }
}

// Frames of one exposure that state no exposure time, their light changed a little (0.3 EV from
// the darkest to the brightest, as in a sunset): no bracket, and the same samples as with one time
// stated for all.
TEST(BracketJudge, FramesOfOneExposureWithoutATimeMergeAsWithOneStated)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    if (realTestData(kRealFrame).empty()) GTEST_SKIP() << realTestDataMissing(kRealFrame);
    ScratchDir dir;
    std::string merged[2];
    for (int k = 0; k < 2; ++k) {
        const Bracket b = writeRealBracket(dir, "frames", std::string("--gain 1.2 1 1.1 --fnumber none --seed 6 --time ") +
                                                              (k ? "0" : "1/100"));
        const std::string out = dir.file("merged.dng");
        const CommandResult r = runCommand(zaffrelCommand() + " -uncompressed -o " + quote(out) + b.frames);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("*** "), std::string::npos) << r.out;
        const CommandResult samples = runCommand(
            "/usr/bin/python3 -c \"import sys, hashlib, tifffile\n"
            "t = tifffile.TiffFile(sys.argv[1])\n"
            "page = [p for p in [t.pages[0]] + list(t.pages[0].pages or []) if p.subfiletype == 0][0]\n"
            "print(hashlib.sha256(page.asarray().tobytes()).hexdigest())\" " +
            quote(out));
        ASSERT_EQ(samples.status, 0) << samples.err;
        merged[k] = samples.out;
    }
    EXPECT_EQ(merged[0], merged[1]);
}

// A -2/0/+2 EV bracket of the real frame at twice its light: the 0 EV frame clips its brightest
// patches, which the -2 EV frame holds. The 16-bit output stops at the metered frame's white (a
// file with room above it opens darker in darktable and RawTherapee, which ignore BaselineExposure
// on integer files), so the run says how many samples clip there, as many as the output holds at
// its white, and what keeps them, for an average as for a median; -target 0 keeps them, and runs
// that keep them say nothing.
TEST(BracketJudge, ASixteenBitBracketSaysWhichHighlightsItClips)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    if (realTestData(kRealFrame).empty()) GTEST_SKIP() << realTestDataMissing(kRealFrame);
    ScratchDir dir;
    const Bracket b = writeRealBracket(dir, "frames", "--gain 0.5 2 8 --time 1/400 1/100 1/25 --bias -2 0 2 --seed 5");
    const std::string warning = " lie above the target frame's white and clip in a 16-bit output; -float, -rescale or "
                                "-target N (a darker frame) keeps them.\n";
    struct Case {
        const char* options;
        double gain; // of the frame whose level the output keeps; 0: not judged
        bool warns;
    };
    for (const Case& c : {Case{"", 2.0, true}, Case{"-target 0", 0.5, false}, Case{"-rescale", 0.0, false},
                          Case{"-float", 0.0, false}, Case{"-median", 2.0, true}, Case{"-median -target 0", 0.5, false}}) {
        SCOPED_TRACE(c.options);
        const std::string out = dir.file("merged.dng");
        const CommandResult r =
            runCommand(zaffrelCommand() + " -uncompressed " + c.options + " -o " + quote(out) + b.frames);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const size_t at = r.out.find(warning);
        EXPECT_EQ(at != std::string::npos, c.warns) << r.out;
        if (c.gain == 0.0) continue;
        const RealJudge j = judgeRealMerge(b, out, c.gain, 2.0);
        EXPECT_GT(j.above, 1000.0) << "the 0 EV frame clips its brightest patches";
        if (c.warns) {
            ASSERT_NE(at, std::string::npos);
            const size_t line = r.out.rfind("\n*** ", at) + 5;
            double count = 0, percent = 0;
            ASSERT_EQ(std::sscanf(r.out.c_str() + line, "%lf samples (%lf%%)", &count, &percent), 2) << r.out;
            EXPECT_EQ(count, j.clipped);
            EXPECT_NEAR(percent, 100.0 * count / (1734.0 * 1156.0), 0.005);
        } else {
            EXPECT_EQ(j.clipped, 0.0);
            EXPECT_NEAR(j.aboveRatio, 1.0, 0.01) << "the highlights the -2 EV frame holds";
        }
    }
}
