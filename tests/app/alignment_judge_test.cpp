// Alignment through the whole program, judged against the ground truth of a synthetic series:
// the measured offset and angle of every frame, the sharpness of the aligned average and the
// fine detail of super resolution, the last two read from the output by dcraw and numpy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/series.h"

using namespace testsupport;

namespace {

const std::string kJudge = "/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/fixtures/linear_judge.py";
constexpr double kPi = 3.14159265358979323846;

struct Truth {
    std::string file;
    double x = 0, y = 0, degrees = 0;
};

std::vector<Truth> readTruth(const std::string& dir)
{
    std::vector<Truth> frames;
    for (const auto& r : truthRecords(dir, "frame"))
        frames.push_back({r.at(0), truthValue(r, "shift_x"), truthValue(r, "shift_y"), truthValue(r, "angle")});
    return frames;
}

// The "Align: h, v @ a deg" part of each frame's report line, by frame index. The line states
// the move that brings the frame back onto the reference, the opposite of the truth's move.
std::map<int, std::vector<double>> alignLines(const std::string& out)
{
    std::map<int, std::vector<double>> r;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        int i = 0;
        double h = 0, v = 0, a = 0;
        const size_t at = line.find("Align: ");
        if (std::sscanf(line.c_str(), "Image %d:", &i) == 1 && at != std::string::npos &&
            std::sscanf(line.c_str() + at, "Align: %lf, %lf @ %lf deg", &h, &v, &a) == 3)
            r[i] = {h, v, a};
    }
    return r;
}

std::string inputsOf(const std::string& dir, const std::vector<Truth>& frames)
{
    std::string s;
    for (const Truth& t : frames) s += " " + quote(dir + "/" + t.file);
    return s;
}

std::vector<double> judge(const std::string& args)
{
    const CommandResult r = runCommand(kJudge + " " + args);
    EXPECT_EQ(r.status, 0) << args << r.err;
    std::vector<double> v;
    std::istringstream in(r.out);
    for (double x; in >> x;) v.push_back(x);
    return v;
}

class AlignmentJudge : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (kWindows) return;
        dir = new ScratchDir;
        // Four textured frames, moved up to 4 pixels and turned up to half a degree.
        turned = dir->file("turned");
        writeSeries(turned, "--frames 4 --width 600 --height 400 --shift --rotate 0.5 --texture --seed 7");
        // Four frames a little over a pixel apart, whose offsets fall on both halves of a pixel in
        // each direction, for super resolution.
        subPixel = dir->file("subpixel");
        writeSeries(subPixel, "--frames 4 --width 600 --height 400 --shift --max-shift 1.5 --seed 27");
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override { SKIP_WITHOUT_BUILD_MACHINE_TOOLS(); }

    static ScratchDir* dir;
    static std::string turned, subPixel;
};

ScratchDir* AlignmentJudge::dir = nullptr;
std::string AlignmentJudge::turned, AlignmentJudge::subPixel;

class AlignmentJudgeMethod : public AlignmentJudge, public testing::WithParamInterface<int> {};

// Methods 1, 2, 3 and 5 measure; method 4 takes fixed pixel-shift offsets and is judged elsewhere.
TEST_P(AlignmentJudgeMethod, RecoversOffsetAndAngleOfEveryFrame)
{
    const std::vector<Truth> truth = readTruth(turned);
    ASSERT_EQ(truth.size(), 4u);
    const CommandResult r = runCommand(zaffrelCommand() + " -alignRotate -alignMethod " + std::to_string(GetParam()) +
                                       " -o " + quote(dir->file("m.dng")) + inputsOf(turned, truth));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto measured = alignLines(r.out);
    // The search scores whole-pixel tile displacements: the best one lies within half a pixel,
    // and the half-step candidates that round to it score alike, so the pick among them can add
    // up to another half step. The finest angle step turns the corner tile's centre (281.5
    // pixels out) by half a pixel.
    const double finestDegrees = std::atan(1.0 / 281.5) / 2.0 * 180.0 / kPi;
    double sum = 0;
    for (size_t i = 1; i < truth.size(); ++i) {
        ASSERT_EQ(measured.count((int)i), 1u) << r.out;
        const std::vector<double>& m = measured.at((int)i);
        const double ex = m[0] + truth[i].x, ey = m[1] + truth[i].y, ea = m[2] + truth[i].degrees;
        std::printf("[ figures  ] method %d frame %zu: offset error %+.3f, %+.3f px, angle error %+.3f deg\n",
                    GetParam(), i + 1, ex, ey, ea);
        EXPECT_GT(std::fabs(truth[i].degrees), 0.0);
        EXPECT_LT(std::fabs(ex), 1.0) << truth[i].file;
        EXPECT_LT(std::fabs(ey), 1.0) << truth[i].file;
        EXPECT_LE(std::fabs(ea), 2.0 * finestDegrees + 0.01) << truth[i].file;
        sum += std::fabs(ex) + std::fabs(ey);
    }
    EXPECT_LT(sum / 6.0, 0.35) << "mean offset error";
}

INSTANTIATE_TEST_SUITE_P(Methods, AlignmentJudgeMethod, testing::Values(1, 2, 3, 5));

TEST_F(AlignmentJudge, AlignedAverageIsSharperThanTheUnalignedOne)
{
    const std::string inputs = inputsOf(turned, readTruth(turned));
    const std::string aligned = dir->file("aligned.dng"), plain = dir->file("plain.dng");
    const CommandResult a = runCommand(zaffrelCommand() + " -alignRotate -o " + quote(aligned) + inputs);
    ASSERT_EQ(a.status, 0) << a.err;
    const CommandResult b = runCommand(zaffrelCommand() + " -demosaic -o " + quote(plain) + inputs);
    ASSERT_EQ(b.status, 0) << b.err;
    const std::vector<double> wa = judge("edge " + quote(aligned)), wp = judge("edge " + quote(plain));
    ASSERT_EQ(wa.size(), 1u);
    ASSERT_EQ(wp.size(), 1u);
    std::printf("[ figures  ] edge width 10-90%%: aligned %.2f px, unaligned %.2f px\n", wa[0], wp[0]);
    EXPECT_LT(wa[0], 2.2);
    EXPECT_GT(wp[0], wa[0] + 1.5);
}

// Each frame is doubled before the merge, so no frame can carry more of the grating's own
// frequency than one doubled frame does; what the sub-pixel offsets bring is that the false
// pattern the doubling mirrors about the old pixel pitch cancels between the frames.
TEST_F(AlignmentJudge, SuperResolutionDoublesTheSizeAndResolvesAFineGrating)
{
    const std::vector<Truth> truth = readTruth(subPixel);
    const std::string merged = dir->file("super.dng"), single = dir->file("single.dng");
    const CommandResult a = runCommand(zaffrelCommand() + " -super -align -o " + quote(merged) + inputsOf(subPixel, truth));
    ASSERT_EQ(a.status, 0) << a.err;
    const CommandResult b = runCommand(zaffrelCommand() + " -super -o " + quote(single) + " " +
                                       quote(subPixel + "/" + truth[0].file));
    ASSERT_EQ(b.status, 0) << b.err;
    const CommandResult size = runCommand("exiftool -s3 -n -ImageWidth -ImageHeight " + quote(merged));
    EXPECT_EQ(size.out, "1200\n800\n");
    const std::vector<double> m = judge("grating " + quote(merged) + " 2.5"), s = judge("grating " + quote(single) + " 2.5");
    ASSERT_EQ(m.size(), 2u);
    ASSERT_EQ(s.size(), 2u);
    std::printf("[ figures  ] grating modulation (own, mirrored): 4 frames %.3f, %.3f; one frame %.3f, %.3f\n", m[0],
                m[1], s[0], s[1]);
    EXPECT_GT(m[0] / m[1], 3.0 * s[0] / s[1]) << "grating against false pattern";
    EXPECT_GT(m[0], 0.85 * s[0]);
}

// -alignMethod alone aligns a mosaic merge, by whole colour cells. Aligned to the merge so far
// (-updateAlignmentTarget), each frame is compared with a demosaic of it: such a run failed with
// "Not yet implemented" (status 101) and now merges demosaiced frames, written as a mosaic again.
TEST_F(AlignmentJudge, MosaicMergeAlignsToTheMergeSoFar)
{
    const std::vector<Truth> truth = readTruth(subPixel);
    ASSERT_EQ(truth.size(), 4u);
    for (int method : {1, 2, 3, 5}) {
        SCOPED_TRACE(testing::Message() << "-alignMethod " << method);
        const std::string out = dir->file("to-merge.dng");
        const CommandResult r = runCommand(zaffrelCommand() + " -alignMethod " + std::to_string(method) +
                                           " -updateAlignmentTarget -o " + quote(out) + inputsOf(subPixel, truth));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Aligning to the merge so far: merging demosaiced frames, remosaiced for the output\n"),
                  std::string::npos)
            << r.out;
        const auto measured = alignLines(r.out);
        for (size_t i = 1; i < truth.size(); ++i) {
            ASSERT_EQ(measured.count((int)i), 1u) << r.out;
            EXPECT_LT(std::fabs(measured.at((int)i)[0] + truth[i].x), 1.0) << truth[i].file;
            EXPECT_LT(std::fabs(measured.at((int)i)[1] + truth[i].y), 1.0) << truth[i].file;
        }
        const CommandResult kind = runCommand("exiftool -a -s3 -n -PhotometricInterpretation " + quote(out));
        EXPECT_NE(kind.out.find("32803\n"), std::string::npos) << "a mosaic (colour filter array): " << kind.out;
    }
}

} // namespace

// Two featureless frames score every candidate alike under the absolute-difference metric: the
// search must then stay where it is rather than walk to the window's corner at every level.
TEST(AlignmentFeatureless, FlatFramesStayInPlace)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir scratch;
    std::string inputs;
    for (int i = 1; i <= 2; ++i) {
        const std::string path = scratch.file("flat" + std::to_string(i) + ".dng");
        const CommandResult w = runCommand(fixtureWriter() + " " + quote(path) + " --width 512 --height 384 --scene flat --level 0.3");
        ASSERT_EQ(w.status, 0) << w.err;
        inputs += " " + quote(path);
    }
    const CommandResult r = runCommand(zaffrelCommand() + " -align -alignMethod 1 -o " + quote(scratch.file("out.dng")) + inputs);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto measured = alignLines(r.out);
    ASSERT_EQ(measured.count(1), 1u) << r.out;
    EXPECT_EQ(measured.at(1), (std::vector<double>{0.0, 0.0, 0.0})) << r.out;
}

// Dim frames whose black level is large beside their signal (an indoor or infrared shot), the
// reference's scene moved by a known whole-pixel step. Bracketed frames are compared after scaling by the exposure ratio,
// and a reference made from the running merge holds no black: every metric must still find the
// step exactly, also where the merge stands at another exposure than the reference (float).
TEST(AlignmentDimFrames, EveryMethodFindsTheStepOfABracketAndOfTheRunningMerge)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir scratch;
    struct Frame {
        const char* name;
        double gain;
        const char* exposureTime;
    };
    // The reference is the darkest frame (so the target); the other is 0, 1 or 3 EV brighter.
    const Frame reference{"ref", 0.025, "1/800"};
    const Frame others[] = {{"same", 0.025, "1/800"}, {"plus1", 0.05, "1/400"}, {"plus3", 0.2, "1/100"}};
    auto write = [&](const Frame& f, const char* shift) {
        const std::string path = scratch.file(std::string(f.name) + ".dng");
        const CommandResult w = runCommand(fixtureWriter() + " " + quote(path) +
                                           " --scene blocks --width 512 --height 384 --black 2056 --white 15000 --noise 8"
                                           " --gain " + std::to_string(f.gain) + " --exposure-time " + f.exposureTime +
                                           " --shift " + shift + " --seed " + std::to_string(path.size()));
        EXPECT_EQ(w.status, 0) << w.err;
        return path;
    };
    const std::string ref = write(reference, "3 -2");
    std::vector<std::string> still;
    for (const Frame& f : others) still.push_back(write(f, "0 0"));
    struct Case {
        const char* options;
        int other;
    };
    const Case cases[] = {{"-align", 1}, {"-align", 2}, {"-align -updateAlignmentTarget", 0},
                          {"-align -updateAlignmentTarget", 1}, {"-float -align -updateAlignmentTarget", 2}};
    for (const Case& c : cases) {
        // The bitmaps of method 2 and the correlation of method 5 take no notice of gain and offset.
        for (int method : {1, 3}) {
            const std::string what = std::string(c.options) + " -alignMethod " + std::to_string(method) + " with " +
                                     others[c.other].name;
            // A merge of other frames is not this case's to replace.
            std::filesystem::remove(scratch.file("out.dng"));
            const CommandResult r = runCommand(zaffrelCommand() + " " + c.options + " -alignMethod " +
                                               std::to_string(method) + " -o " + quote(scratch.file("out.dng")) + " " +
                                               quote(ref) + " " + quote(still[c.other]));
            ASSERT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
            const auto measured = alignLines(r.out);
            ASSERT_EQ(measured.count(1), 1u) << what << "\n" << r.out;
            // The line states the move that brings the frame onto the reference's moved scene.
            EXPECT_EQ(measured.at(1), (std::vector<double>{3.0, -2.0, 0.0})) << what << "\n" << r.out;
        }
    }
}
