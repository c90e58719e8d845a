// End-to-end runs of the program on fixture DNGs written by an independent writer; the
// merged files are read back by dcraw.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"

using namespace testsupport;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

struct Frame {
    std::string dng;
    std::string dump;
};

Frame makeFrame(const ScratchDir& dir, const std::string& name, const std::string& options)
{
    Frame f{dir.file(name + ".dng"), dir.file(name + ".raw")};
    const CommandResult r = runCommand(fixtureWriter() + " " + quote(f.dng) + " --width " + std::to_string(kWidth) +
                                       " --height " + std::to_string(kHeight) + " --dump " + quote(f.dump) + " " +
                                       options);
    EXPECT_EQ(r.status, 0) << r.err;
    return f;
}

CommandResult zaffrel(const std::string& arguments) { return runCommand(zaffrelCommand() + " " + arguments); }

// Largest and mean absolute difference between the output's raw samples and the expected merge.
std::pair<double, double> compare(const std::string& out, const std::string& mode, const std::vector<Frame>& frames,
                                  const std::vector<Frame>& darks = {})
{
    std::string cmd = std::string("/usr/bin/python3 ") + ZAFFREL_SOURCE_DIR "/tests/fixtures/raw_compare.py " +
                      quote(out) + " " + mode + " 512 16383 " + std::to_string(kHeight) + " " + std::to_string(kWidth);
    for (const Frame& f : frames) cmd += " " + quote(f.dump);
    if (!darks.empty()) cmd += " --dark";
    for (const Frame& f : darks) cmd += " " + quote(f.dump);
    const CommandResult r = runCommand(cmd);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    double maxDiff = 1e9, meanDiff = 1e9;
    std::sscanf(r.out.c_str(), "%lf %lf", &maxDiff, &meanDiff);
    return {maxDiff, meanDiff};
}

} // namespace

TEST(MergeRun, CombinesFramesByEveryBlendMode)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    std::vector<Frame> frames;
    std::string inputs;
    for (int i = 0; i < 3; ++i) {
        frames.push_back(makeFrame(dir, "frame" + std::to_string(i), "--noise 40 --seed " + std::to_string(i + 1)));
        inputs += " " + quote(frames.back().dng);
    }
    struct Case {
        const char* option;
        const char* mode;
    };
    for (const Case& c : {Case{"", "average"}, Case{"-min", "min"}, Case{"-max", "max"}, Case{"-median", "median"},
                          Case{"-median -medianInMemory", "median"}}) {
        const std::string out = dir.file(std::string("merged-") + c.mode + ".dng");
        const CommandResult r = zaffrel(std::string(c.option) + " -exposureMethod 1 -o " + quote(out) + inputs);
        ASSERT_EQ(r.status, 0) << c.option << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find("Image 2: ISO: 100 -> 100 (0.00), Exposure Offset: 0.000 (EXIF) "), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("33.33% of Output, Align: 0.00, 0.00 @ 0.00 deg\n"), std::string::npos) << r.out;
        const auto [maxDiff, meanDiff] = compare(out, c.mode, frames);
        EXPECT_LE(maxDiff, 1.0) << c.option;
        EXPECT_LE(meanDiff, 0.3) << c.option; // the average of three frames is rounded to whole units
    }
}

TEST(MergeRun, ReportsErrorsWithTheirExitStatus)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    const Frame good = makeFrame(dir, "good", "");
    const std::string notDng = dir.file("text.DNG");
    {
        std::FILE* f = std::fopen(notDng.c_str(), "w");
        std::fputs("this is not a raw file\n", f);
        std::fclose(f);
    }
    const std::string truncated = dir.file("short.dng");
    runCommand(fixtureWriter() + " " + quote(truncated) + " --truncate 3000");

    const Frame floatFrame = makeFrame(dir, "float", "--float");

    // Not a DNG: 109 (file read error); cut short: 111 (unexpected end of file); missing: 102.
    // Floating-point raw data loads, then is refused as an unsupported DNG (115) that says why.
    const std::string floatLine = "*** Error: Floating-point raw data is not supported as an input (";
    struct Case {
        std::string input;
        std::string options;
        int status;
        std::string error;
    };
    std::vector<Case> cases = {{notDng, "", 109, "*** Error: "},
                               {truncated, "", 111, "*** Error: "},
                               {dir.file("missing.dng"), "", 102, "*** Error: "},
                               {floatFrame.dng, "", 115, floatLine + floatFrame.dng + ") ***\n"},
                               {floatFrame.dng, "-demosaic", 115, floatLine + floatFrame.dng + ") ***\n"}};
    // The same for floating-point DNGs written by another program (deflate with a predictor).
    const std::string floatDng = realTestData("hdrmerge-generated/hdrmerge-f32-from-tinydng.dng");
    if (!floatDng.empty()) cases.push_back({floatDng, "", 115, floatLine + floatDng + ") ***\n"});
    for (const Case& c : cases) {
        const std::string out = dir.file("never.dng");
        const CommandResult r =
            zaffrel(c.options + " -o " + quote(out) + " " + quote(good.dng) + " " + quote(c.input));
        EXPECT_EQ(r.status, c.status) << c.input << "\n" << r.out << r.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.input;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("DNG version is unsupported"), std::string::npos) << r.err;
    }
}

TEST(MergeRun, WritesProgressAndDetectsBrackets)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    const Frame under = makeFrame(dir, "under", "--exposure-time 1/400 --bias -2 --gain 0.25");
    const Frame normal = makeFrame(dir, "normal", "--exposure-time 1/100 --bias 0");
    const Frame over = makeFrame(dir, "over", "--exposure-time 1/25 --bias 2 --gain 4");
    const std::string progress = dir.file("progress.txt");
    const std::string out = dir.file("bracket.dng");
    const CommandResult r = zaffrel("-progress " + quote(progress) + " -o " + quote(out) + " " + quote(under.dng) + " " +
                                    quote(normal.dng) + " " + quote(over.dng));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("*** Exposure bracking detected. Setting target exposure to camera meter recommended "
                         "exposure. Override with -target <index>.\n"),
              std::string::npos)
        << r.out;
    // The 0 EV frame became the reference: its report line shows no EXIF offset.
    EXPECT_NE(r.out.find("Image 0: ISO: 100 -> 100 (0.00), Exposure Offset: 0.000 (EXIF)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Exposure Offset: 2.000 (EXIF)"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(progress), "100");
    EXPECT_TRUE(std::filesystem::exists(out));
}

// A frame of half the exposure time holds half the light; with the exposures read from EXIF it
// is brought up to the reference's level, wherever the file states its exposure: in the EXIF
// directory, or in IFD 0 as TIFF/EP has it (read there as 1.0 each, the merge was 0.75 of the scene).
TEST(MergeRun, ExposuresStatedInIfd0WeighTheFramesAsExifOnesDo)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    for (const char* place : {"", " --exposure-in-ifd0"}) {
        const std::string full = dir.file("full.dng"), half = dir.file("half.dng"), signal = dir.file("full.sig");
        ASSERT_EQ(runCommand(fixtureWriter() + " " + quote(full) + " --exposure-time 1/100 --signal " + quote(signal) + place).status, 0);
        ASSERT_EQ(runCommand(fixtureWriter() + " " + quote(half) + " --exposure-time 1/200 --gain 0.5" + place).status, 0);
        const std::string out = dir.file("merged.dng");
        const CommandResult r = zaffrel("-exposureMethod 1 -target 0 -o " + quote(out) + " " + quote(full) + " " + quote(half));
        ASSERT_EQ(r.status, 0) << place << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find("Image 1: ISO: 100 -> 100 (0.00), Exposure Offset: 1.000 (EXIF) "), std::string::npos)
            << place << "\n" << r.out;
        // Both frames, the second brought up to the first, are the first frame's signal.
        const CommandResult j = runCommand("/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/fixtures/signal_judge.py " +
                                           quote(out) + " average " + std::to_string(kHeight) + " " +
                                           std::to_string(kWidth) + " 1 " + quote(signal) + " " + quote(signal));
        const std::vector<double> diff = numbers(j.out);
        ASSERT_EQ(diff.size(), 2u) << j.out << j.err;
        std::printf("[ figures  ] exposure%s: largest difference from the scene %.5f of the range\n", place, diff[0]);
        EXPECT_LE(diff[0], 0.0005) << place;
    }
}

TEST(MergeRun, SubtractsTheCombinedDarkFrame)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    const Frame light = makeFrame(dir, "light", "--scene flat --level 0.3");
    const Frame dark1 = makeFrame(dir, "dark1", "--scene flat --level 0.02 --noise 3 --seed 5");
    const Frame dark2 = makeFrame(dir, "dark2", "--scene flat --level 0.02 --noise 3 --seed 6");
    const std::string out = dir.file("dark.dng");
    const CommandResult r = zaffrel("-o " + quote(out) + " " + quote(light.dng) + " -dark " + quote(dark1.dng) + " " +
                                    quote(dark2.dng));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Processing dark frame 1 of 2\n"), std::string::npos);
    EXPECT_NE(r.out.find("Processing dark frame 2 of 2\n"), std::string::npos);
    // The light frame at 0.3 of the range minus a dark excess of about 0.02 of it.
    const CommandResult stats =
        runCommand("dcraw -D -4 -T -c " + quote(out) +
                   " | /usr/bin/python3 -c \"import sys,io,tifffile; a=tifffile.imread(io.BytesIO(sys.stdin.buffer.read())); print(a.mean())\"");
    const double mean = std::atof(stats.out.c_str());
    const double black = 65535.0 * 512 / 16383;
    const double span = 65535.0 * (16383 - 512) / 16383;
    EXPECT_NEAR(mean, black + span * 0.28, span * 0.003) << stats.out << stats.err;
}

// Every frame's exposure is measured against the reference's: when the reference's own dark frame
// was taken away before that, a dark of 5 % of the range passed for a darker exposure and every
// later frame was brightened to match, the merge then missing the dark by half again.
TEST(MergeRun, DarkFramesLeaveTheMeasuredExposuresAlone)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    std::vector<Frame> frames, darks;
    std::string inputs;
    for (int i = 0; i < 3; ++i) {
        frames.push_back(makeFrame(dir, "light" + std::to_string(i), "--noise 20 --seed " + std::to_string(i + 1)));
        inputs += " " + quote(frames.back().dng);
    }
    inputs += " -dark";
    for (int i = 0; i < 2; ++i) {
        darks.push_back(makeFrame(dir, "dark" + std::to_string(i),
                                  "--scene flat --level 0.05 --noise 3 --seed " + std::to_string(i + 11)));
        inputs += " " + quote(darks.back().dng);
    }
    struct Case {
        const char* option;
        const char* mode;
    };
    for (const Case& c : {Case{"", "average"}, Case{"-median", "median"}, Case{"-median -medianInMemory", "median"},
                          Case{"-min", "min"}, Case{"-max", "max"}}) {
        const std::string out = dir.file(std::string("dark-") + c.mode + ".dng");
        const CommandResult r = zaffrel(std::string(c.option) + " -o " + quote(out) + inputs);
        ASSERT_EQ(r.status, 0) << c.option << "\n" << r.out << r.err;
        for (const char* frame : {"Image 1: ", "Image 2: "}) {
            const size_t at = r.out.find(frame);
            ASSERT_NE(at, std::string::npos) << r.out;
            double exifEv = 1, computedEv = 1;
            ASSERT_EQ(std::sscanf(r.out.c_str() + r.out.find("Exposure Offset: ", at), "Exposure Offset: %lf (EXIF) %lf",
                                  &exifEv, &computedEv), 2)
                << r.out;
            EXPECT_LT(std::fabs(computedEv), 0.005) << c.option << " " << frame << "\n" << r.out;
        }
        // A few units off where a measured exposure of a thousandth of a stop scales a frame.
        const auto [maxDiff, meanDiff] = compare(out, c.mode, frames, darks);
        std::printf("[ figures  ] %s %s: largest difference %.1f, mean %.2f\n", c.mode, c.option, maxDiff, meanDiff);
        EXPECT_LE(maxDiff, 5.0) << c.option;
        EXPECT_LE(meanDiff, 1.5) << c.option;
    }
}

TEST(MergeRun, FilterRunOfARealCameraFileKeepsItsLinearisedSamples)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    const std::string input = realTestData("tinydng-colorchart-Canon550D-ML.dng");
    if (input.empty()) GTEST_SKIP() << "shared test data not found (../shared/testdata/real); skipped";
    ScratchDir dir;
    const std::string out = dir.file("filtered.dng");
    const CommandResult r = zaffrel("-o " + quote(out) + " " + quote(input));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // LibRaw reads the input, dcraw our output; the active area, linearised: black 2056 goes
    // to round(65535 * 2056 / 15000), white 15000 to 65535.
    const std::string script =
        "import subprocess,io,sys,numpy as np,tifffile\n"
        "subprocess.run(['unprocessed_raw','-T',sys.argv[1]],check=True,capture_output=True,cwd=sys.argv[3])\n"
        "import os\n"
        "a=tifffile.imread(os.path.join(sys.argv[3],os.path.basename(sys.argv[1])+'.tiff')).astype(float)[26:1182,152:1886]\n"
        "o=tifffile.imread(io.BytesIO(subprocess.run(['dcraw','-D','-4','-T','-c',sys.argv[2]],check=True,capture_output=True).stdout)).astype(float)\n"
        "B=np.floor(65535*2056/15000+0.5)\n"
        "e=np.clip(np.floor(B+(a-2056)*(65535-B)/(15000-2056)+0.5),0,65535)\n"
        "print(o.shape==e.shape and np.abs(o-e).max()==0)\n";
    std::FILE* f = std::fopen(dir.file("check.py").c_str(), "w");
    std::fputs(script.c_str(), f);
    std::fclose(f);
    // unprocessed_raw writes beside its input: hand it a copy in the scratch folder.
    std::filesystem::copy_file(input, dir.file("chart.dng"));
    const CommandResult check = runCommand("/usr/bin/python3 " + quote(dir.file("check.py")) + " " +
                                           quote(dir.file("chart.dng")) + " " + quote(out) + " " + quote(dir.path().string()));
    EXPECT_EQ(check.out, "True\n") << check.err;
}

TEST(MergeRun, AveragingLowersNoiseBySquareRootOfFrameCount)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    constexpr int frames = 8;
    std::string inputs;
    for (int i = 0; i < frames; ++i) {
        const Frame f = makeFrame(dir, "flat" + std::to_string(i), "--scene flat --level 0.3 --noise 60 --seed " +
                                                                        std::to_string(100 + i));
        inputs += " " + quote(f.dng);
    }
    const std::string out = dir.file("average.dng");
    ASSERT_EQ(zaffrel("-exposureMethod 1 -o " + quote(out) + inputs).status, 0);
    // Noise of the green sites of the flat frame (dcraw reads both files).
    auto greenNoise = [](const std::string& dng) {
        const CommandResult r = runCommand(
            "dcraw -D -4 -T -c " + quote(dng) +
            " | /usr/bin/python3 -c \"import sys,io,tifffile,numpy as np; "
            "a=tifffile.imread(io.BytesIO(sys.stdin.buffer.read())).astype(float); print(a[0::2,1::2].std())\"");
        EXPECT_EQ(r.status, 0) << r.err;
        return std::atof(r.out.c_str());
    };
    // The inputs' raw units are stretched by the linearisation onto the output's 16-bit range.
    const double black16 = std::floor(65535.0 * 512 / 16383 + 0.5);
    const double single = greenNoise(dir.file("flat0.dng")) * (65535.0 - black16) / (16383 - 512);
    const double merged = greenNoise(out);
    const double expected = single / std::sqrt((double)frames);
    EXPECT_NEAR(merged, expected, expected * 0.10) << "single " << single << " merged " << merged;
}

// Frames of equal exposure blend at full weight: the mask is kept as no image, but a selected
// debug image still shows it, 65535 in every sample at the frame's size.
TEST(MergeRun, FullWeightMaskShownAsDebugImage)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    std::string inputs;
    for (int i = 0; i < 2; ++i)
        inputs += " " + quote(makeFrame(dir, "even" + std::to_string(i), "--seed " + std::to_string(i + 1)).dng);
    const CommandResult r =
        zaffrel("-saveMask mask-final -o " + quote(dir.file("out.dng")) + inputs);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const CommandResult j = runCommand(
        "/usr/bin/python3 -c \"import sys,tifffile,numpy as np\n"
        "for f in sys.argv[1:]:\n"
        "    a=tifffile.imread(f)\n"
        "    print(a.dtype, a.shape, a.min(), a.max())\" " +
        quote(dir.file("even0-mask-final.TIFF")) + " " + quote(dir.file("even1-mask-final.TIFF")));
    ASSERT_EQ(j.status, 0) << j.err;
    const std::string one = "uint16 (" + std::to_string(kHeight) + ", " + std::to_string(kWidth) + ") 65535 65535\n";
    EXPECT_EQ(j.out, one + one);
}

// While every frame adds full weight everywhere, the weights stay one number instead of an
// image; a selected weight debug image makes the image. Both ways give the same raw samples.
TEST(MergeRun, UniformWeightsWithoutAnImageGiveTheSameSamples)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    std::string inputs;
    for (int i = 0; i < 3; ++i)
        inputs += " " + quote(makeFrame(dir, "even" + std::to_string(i), "--seed " + std::to_string(i + 4)).dng);
    auto raw = [](const std::string& file) { return runCommand("dcraw -D -4 -c " + quote(file)).out; };
    for (const std::string mode : {"", "-minimum", "-maximum", "-demosaic", "-range full"}) {
        SCOPED_TRACE(mode);
        const std::string uniform = dir.file("uniform.dng"), image = dir.file("image.dng");
        const CommandResult a = zaffrel("-timing " + mode + " -o " + quote(uniform) + inputs);
        ASSERT_EQ(a.status, 0) << a.out << a.err;
        EXPECT_NE(a.out.find("accumulate:normalize(const)"), std::string::npos) << a.out;
        const CommandResult b = zaffrel("-timing -saveMask mask-norm-before " + mode + " -o " + quote(image) + inputs);
        ASSERT_EQ(b.status, 0) << b.out << b.err;
        EXPECT_EQ(b.out.find("accumulate:normalize(const)"), std::string::npos) << b.out;
        const std::string ra = raw(uniform), rb = raw(image);
        EXPECT_GT(ra.size(), (size_t)(kWidth * kHeight));
        EXPECT_TRUE(ra == rb);
    }
}
