// Pixel-shift sequences from the series writer, merged by the program and judged by dcraw and
// numpy against the full-colour truth the writer knows: every merged pixel holds all three
// colours of the scene within the noise, and the half-pixel sequences give the two-times image
// that carries a grating finer than one sample per sensor pixel can.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/series.h"

using namespace testsupport;

namespace {

const std::string kJudge = "/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/tools/series_judge.py";

struct Box {
    int top = 0, left = 0, bottom = 0, right = 0;
    double period = 0;
};

struct Sequence {
    std::string dir, merged, report;
    int scale = 1, width = 0;
    double noiseScale = 0, noiseOffset = 0;
    std::vector<Box> gratings;                     // finest first
    Box movingPatch;                               // where the patch that moved in one frame stands in any
    std::vector<std::pair<double, double>> shifts; // per frame: content right and down of frame 1's, sensor pixels
};

// Writes an N-frame sequence of a 256 x 192 sensor (with the series writer's further options)
// and merges it with -pixelshift and the given options.
Sequence makeAndMerge(const ScratchDir& scratch, int frames, const std::string& mergeOptions = "",
                      const std::string& seriesOptions = "")
{
    Sequence s;
    static int count = 0;
    s.dir = scratch.file("ps" + std::to_string(frames) + "-" + std::to_string(++count));
    const Series w = writeSeries(s.dir, "--pixelshift " + std::to_string(frames) + " --width 256 --height 192 --seed 7 " +
                                            seriesOptions);
    auto box = [](const std::vector<std::string>& record) {
        return Box{(int)truthValue(record, "top"), (int)truthValue(record, "left"), (int)truthValue(record, "bottom"),
                   (int)truthValue(record, "right")};
    };
    for (const auto& r : w.truth("noise_profile")) {
        s.noiseScale = std::stod(r.at(0));
        s.noiseOffset = std::stod(r.at(1));
    }
    for (const auto& r : w.truth("pixelshift")) s.scale = (int)truthValue(r, "scale");
    for (const auto& r : w.truth("truth_image")) s.width = (int)truthValue(r, "width");
    for (const auto& r : w.truth("grating")) {
        s.gratings.push_back(box(r));
        s.gratings.back().period = truthValue(r, "period");
    }
    for (const auto& r : w.truth("moving_patch")) s.movingPatch = box(r);
    for (const auto& r : w.truth("frame")) s.shifts.emplace_back(truthValue(r, "shift_x"), truthValue(r, "shift_y"));
    s.merged = s.dir + "/merged.dng";
    const CommandResult r =
        runCommand(zaffrelCommand() + " -pixelshift " + mergeOptions + " -o " + quote(s.merged) + arguments(w.frames));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Using " + std::to_string(frames) + " shot pixelshift mode"), std::string::npos) << r.out;
    s.report = r.out;
    return s;
}

// Every frame's "Align: h, v" states the move that brings it onto the first: the opposite of
// where its content lies, in merged pixels, exactly.
void expectAlignLines(const Sequence& s)
{
    for (size_t i = 0; i < s.shifts.size(); ++i) {
        char expected[96];
        std::snprintf(expected, sizeof expected, "Image %zu: ", i);
        const size_t at = s.report.find(expected);
        ASSERT_NE(at, std::string::npos) << s.report;
        const std::string line = s.report.substr(at, s.report.find('\n', at) - at);
        const double h = -s.shifts[i].first * s.scale + 0.0, v = -s.shifts[i].second * s.scale + 0.0;
        std::snprintf(expected, sizeof expected, "Align: %.2f, %.2f @ 0.00 deg", h, v);
        EXPECT_NE(line.find(expected), std::string::npos) << line << "\nexpected " << expected;
    }
}

std::vector<double> judge(const std::string& request)
{
    const CommandResult r = runCommand(kJudge + " " + request);
    EXPECT_EQ(r.status, 0) << request << "\n" << r.err;
    std::vector<double> v;
    std::istringstream in(r.out);
    for (double x; in >> x;) v.push_back(x);
    return v;
}

std::string boxArgs(const Box& b, int step)
{
    return std::to_string(b.top) + " " + std::to_string(b.left) + " " + std::to_string(b.bottom) + " " +
           std::to_string(b.right) + " " + std::to_string(step);
}

// Residual against the truth in units of the noise left by the merged samples of each colour:
// a sequence of 4 (or 16) frames sees red and blue once and green twice at every merged pixel,
// 8 and 32 frames twice that. The measured exposure of a frame, taken on mosaics whose colours
// stand at other sites (and half a pixel apart for half steps), shifts the level by about a tenth
// of that noise; a wrong position, colour or placement would leave residuals many times the noise.
// A residual request of the judge: the merged file, the truth, the width of the band, the
// frames' noise profile and the samples each merged pixel holds of every colour.
std::string residualRequest(const char* mode, const Sequence& s, int frames, int band)
{
    const std::string counts = frames == 8 || frames == 32 ? " 2 4 2" : " 1 2 1";
    std::ostringstream noise;
    noise.precision(9);
    noise << s.noiseScale << " " << s.noiseOffset;
    return std::string(mode) + " " + quote(s.merged) + " " + quote(s.dir + "/truth.f32") + " " + std::to_string(band) +
           " " + noise.str() + counts;
}

void expectSceneInFullColour(const Sequence& s, int frames)
{
    const std::string counts = frames == 8 || frames == 32 ? " 2 4 2" : " 1 2 1";
    const std::vector<double> z = judge(residualRequest("truth", s, frames, 8 * s.scale));
    ASSERT_EQ(z.size(), 6u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(z[2 * k], 0.0, 0.3) << "bias of plane " << k;
        EXPECT_NEAR(z[2 * k + 1], 1.0, 0.03) << "noise of plane " << k;
    }
    // The file's NoiseProfile states that same noise: one function per plane, the frames'
    // profile divided by the number of samples each merged pixel holds of that colour.
    std::istringstream profile(runCommand("exiftool -s3 -n -SubIFD:NoiseProfile " + quote(s.merged)).out);
    std::vector<double> p;
    for (double x; profile >> x;) p.push_back(x);
    ASSERT_EQ(p.size(), 6u);
    std::istringstream perPlane(counts);
    for (int k = 0; k < 3; ++k) {
        double n = 0;
        perPlane >> n;
        EXPECT_NEAR(p[2 * k], s.noiseScale / n, 0.02 * s.noiseScale / n) << "plane " << k;
        EXPECT_NEAR(p[2 * k + 1], s.noiseOffset / n, 0.02 * s.noiseOffset / n) << "plane " << k;
    }
}

// The outermost rows and columns, which the moved frames do not all reach, hold the scene from
// the nearest merged samples further in, not the white of a region every frame clipped.
void expectBorderHoldsTheScene(const Sequence& s, int frames)
{
    const std::vector<double> z = judge(residualRequest("border", s, frames, s.scale));
    ASSERT_EQ(z.size(), 6u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(z[2 * k], 0.0, 1.0) << "bias of plane " << k << " along the border";
        EXPECT_LT(z[2 * k + 1], 40.0) << "largest residual of plane " << k << " along the border";
    }
}

// A camera that moves an odd number of rows or columns half way through the sequence repeats the
// first frames' colour phases: red and blue go unseen at some pixels. Those colours are
// interpolated from the pixels that hold them (as a demosaic would: edges leave residuals of a
// demosaic's size), never made of the other colours' samples; green stays within the noise.
void expectUnseenColoursInterpolated(const Sequence& s, int frames)
{
    const std::vector<double> z = judge(residualRequest("truth", s, frames, 8 * s.scale));
    ASSERT_EQ(z.size(), 6u);
    EXPECT_NEAR(z[2], 0.0, 0.3) << "bias of green";
    EXPECT_NEAR(z[3], 1.0, 0.03) << "noise of green";
    for (const int k : {0, 2}) {
        EXPECT_NEAR(z[2 * k], 0.0, 3.0) << "bias of plane " << k;
        EXPECT_LT(z[2 * k + 1], 16.0) << "spread of plane " << k;
    }
}

} // namespace

// With -align a steady camera keeps the table's positions exactly and merges as well as without.
TEST(PixelShiftJudge, EveryMergedPixelHoldsTheSceneInFullColour)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir scratch;
    struct Case {
        int frames;
        const char* options;
    };
    for (const Case& c : {Case{4, ""}, Case{8, ""}, Case{16, ""}, Case{32, ""}, Case{4, "-align"}, Case{16, "-align"},
                          Case{32, "-align"}}) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames " + c.options);
        const Sequence s = makeAndMerge(scratch, c.frames, c.options);
        expectAlignLines(s);
        expectSceneInFullColour(s, c.frames);
        expectBorderHoldsTheScene(s, c.frames);
    }
}

// One row down after two of four frames: every other row is never seen in red, the others never
// in blue.
TEST(PixelShiftJudge, ColoursAnOddCameraMoveLeftUnseenAreInterpolated)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir scratch;
    const Sequence s = makeAndMerge(scratch, 4, "-align", "--camera-move 1 0");
    expectAlignLines(s);
    expectUnseenColoursInterpolated(s, 4);
}

// -align finds the camera's move on top of the sensor's steps, in whole sensor pixels, whether
// the move keeps the colour phases (even) or not (odd), and the merge holds the scene as if the
// camera had stood still. The move was once measured on demosaics, whose colours change with an
// odd move, by a correlation that let the tiles inside the gratings outvote the edges: odd moves
// came out one or three pixels off, a frame of 32 four, and moves of three pixels were out of
// reach. (One row down on four frames is the test above.)
TEST(PixelShiftJudge, AlignmentFindsOddAndEvenCameraMoves)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir scratch;
    struct Case {
        int frames, down, right;
    };
    for (const Case& c : {Case{4, 0, 1}, Case{4, 3, 0}, Case{4, 0, 3}, Case{4, 1, 1}, Case{4, 2, 0},
                          Case{4, -1, -2}, Case{16, 0, 3}, Case{32, -3, 1}}) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames, camera move " + std::to_string(c.down) + " down " +
                     std::to_string(c.right) + " right");
        const Sequence s = makeAndMerge(scratch, c.frames, "-align",
                                        "--camera-move " + std::to_string(c.down) + " " + std::to_string(c.right));
        expectAlignLines(s);
        if ((c.down | c.right) & 1) expectUnseenColoursInterpolated(s, c.frames);
        else expectSceneInFullColour(s, c.frames);
    }
}

// The camera moves two sensor pixels half way through the sequence: -align finds the move on top
// of the sensor's steps, and the merge holds the scene as if the camera had stood still (its
// border, which the moved frames no longer cover, is left out of the judge). The moved frames'
// exposure was once measured on scene points up to a sensor pixel apart, which the move placed
// elsewhere against the blocks' borders: 32 frames came out a third of the noise too dark in green.
TEST(PixelShiftJudge, AlignmentFindsTheCameraMoveBeyondTheSensorSteps)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir scratch;
    for (const int frames : {4, 16, 32}) {
        SCOPED_TRACE(std::to_string(frames) + " frames");
        const Sequence s = makeAndMerge(scratch, frames, "-align", "--camera-move 0 2");
        ASSERT_EQ(s.shifts.size(), (size_t)frames);
        EXPECT_EQ(s.shifts.back().first, -2.0) << "the writer moved the camera";
        expectAlignLines(s);
        expectSceneInFullColour(s, frames);
    }
}

TEST(PixelShiftJudge, HalfPixelStepsResolveAGratingThatWholeStepsCannot)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir scratch;
    const Sequence four = makeAndMerge(scratch, 4), sixteen = makeAndMerge(scratch, 16);
    const CommandResult size = runCommand("exiftool -s3 -n -ImageWidth -ImageHeight " + quote(sixteen.merged));
    EXPECT_EQ(size.out, "512\n384\n") << "the two-times image of a 256 x 192 sensor";
    ASSERT_EQ(four.gratings.size(), 2u);
    ASSERT_EQ(sixteen.gratings.size(), 2u);
    ASSERT_LT(four.gratings[0].period, 2.0) << "the fine grating lies beyond one sample per pixel";

    for (size_t g = 0; g < 2; ++g) {
        const double period = four.gratings[g].period;
        SCOPED_TRACE("grating of period " + std::to_string(period));
        const std::vector<double> f4 = judge("grating " + quote(four.merged) + " " + boxArgs(four.gratings[g], 1));
        const std::vector<double> f16 =
            judge("grating " + quote(sixteen.merged) + " " + boxArgs(sixteen.gratings[g], 2));
        const std::vector<double> t16 = judge("grating " + quote(sixteen.dir + "/truth.f32") + " " +
                                              boxArgs(sixteen.gratings[g], 2) + " " + std::to_string(sixteen.width));
        ASSERT_EQ(f4.size(), 2u);
        ASSERT_EQ(f16.size(), 2u);
        ASSERT_EQ(t16.size(), 2u);
        EXPECT_NEAR(f16[0], period, 0.02);
        EXPECT_NEAR(f16[1], t16[1], 0.05 * t16[1]) << "modulation against the scene's";
        if (period < 2.0) {
            // Whole-pixel steps sample once per sensor pixel: the grating comes out at its alias.
            EXPECT_NEAR(f4[0], period / (period - 1.0), 0.05);
        } else {
            EXPECT_NEAR(f4[0], period, 0.05);
            EXPECT_NEAR(f4[1], t16[1], 0.05 * t16[1]);
        }
    }
}

// Exporting the merge for an editor takes the full-colour image as it stands. The export once
// turned the run into a merge of demosaiced frames, whose colours at every merged pixel were the
// demosaic's guesses: green came out a third of the noise too dark.
TEST(PixelShiftJudge, ExportingTheMergeLeavesItAsThePlainMerge)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir scratch;
    for (const int frames : {4, 16}) {
        SCOPED_TRACE(std::to_string(frames) + " frames");
        const std::string tiff = scratch.file("export-" + std::to_string(frames) + ".tiff");
        const Sequence plain = makeAndMerge(scratch, frames);
        const Sequence exported = makeAndMerge(scratch, frames, "-export " + quote(tiff));
        expectSceneInFullColour(exported, frames);
        EXPECT_EQ(judge(residualRequest("truth", exported, frames, 8 * exported.scale)),
                  judge(residualRequest("truth", plain, frames, 8 * plain.scale)))
            << "the same samples as without the export";
        const std::string info = runCommand("tiffinfo " + quote(tiff)).out;
        const std::string size = "Image Width: " + std::to_string(256 * plain.scale) +
                                 " Image Length: " + std::to_string(192 * plain.scale);
        EXPECT_NE(info.find(size), std::string::npos) << info;
        EXPECT_NE(info.find("Samples/Pixel: 3"), std::string::npos) << info;
    }
}

// -orientation on a pixel-shift merge only tags it: the DNG and its exported TIFF both stand at
// the given orientation over the same samples as the plain merge, stored unturned.
TEST(PixelShiftJudge, OrientationTagsTheMergeAndItsExportAlike)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir scratch;
    for (const int frames : {4, 16}) {
        for (const int orientation : {6, 3}) {
            SCOPED_TRACE(std::to_string(frames) + " frames, orientation " + std::to_string(orientation));
            const std::string tiff = scratch.file("turned.tiff");
            const Sequence plain = makeAndMerge(scratch, frames);
            const Sequence turned =
                makeAndMerge(scratch, frames, "-orientation " + std::to_string(orientation) + " -export " + quote(tiff));
            // dcraw, unturned (-t 0) and as the file stands: the same samples as the plain merge,
            // and the picture turned as the orientation says.
            auto decoded = [&](const std::string& dng, const char* flip) {
                const CommandResult d = runCommand(
                    "dcraw -4 -D -T " + std::string(flip) + " -c " + quote(dng) +
                    " | /usr/bin/python3 -c \"import sys, io, hashlib, tifffile, numpy as np; "
                    "a = tifffile.imread(io.BytesIO(sys.stdin.buffer.read())); "
                    "k = {6: -1, 3: 2}.get(" + std::to_string(orientation) + ", 0) if '" + flip + "' == '' and "
                    "'" + dng + "' == '" + plain.merged + "' else 0; "
                    "b = np.rot90(a, k); print(b.shape, hashlib.md5(np.ascontiguousarray(b).tobytes()).hexdigest())\"");
                EXPECT_EQ(d.status, 0) << d.err;
                return d.out;
            };
            EXPECT_EQ(decoded(turned.merged, "-t 0"), decoded(plain.merged, "-t 0")) << "stored as the plain merge";
            EXPECT_EQ(decoded(turned.merged, ""), decoded(plain.merged, "")) << "shown turned";
            const std::string expected = std::to_string(orientation) + "\n";
            EXPECT_EQ(runCommand("exiftool -s3 -n -IFD0:Orientation " + quote(turned.merged)).out, expected);
            EXPECT_EQ(runCommand("exiftool -s3 -n -IFD0:Orientation " + quote(tiff)).out, expected);
            const std::string info = runCommand("tiffinfo " + quote(tiff)).out;
            const std::string size = "Image Width: " + std::to_string(256 * plain.scale) +
                                     " Image Length: " + std::to_string(192 * plain.scale);
            EXPECT_NE(info.find(size), std::string::npos) << info;
        }
    }
}

// The 4 and 8 shot positions step whole sensor pixels: on frames doubled for -super they cover a
// quarter of the output's pixels, and the rest came out white. Such a run is refused up front.
TEST(PixelShiftJudge, SuperResolutionOfWholePixelStepsIsRefused)
{
    ScratchDir scratch;
    const Series w = writeSeries(scratch.file("ps4"), "--pixelshift 4 --width 96 --height 64 --seed 7");
    ASSERT_EQ(w.frames.size(), 4u);
    const std::string out = scratch.file("super.dng");
    const CommandResult r = runCommand(zaffrelCommand() + " -pixelshift -super -o " + quote(out) + arguments(w.frames));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("*** -super with -pixelshift needs a 16 or 32 shot sequence\n"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
}

// -updateEXIF counts the frames each red or blue sample gathers, not the whole sequence: one of
// the 4 and 16 shot sequences (the frame's own 1/100 s at ISO 400), two of the 8 and 32 shot
// ones. Counting all frames claimed up to 32 times the light and an ISO of 13. Read by exiftool.
TEST(PixelShiftJudge, UpdatedExposureCountsTheFramesASampleGathers)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir scratch;
    struct Case {
        int frames;
        const char* options;
        const char* time;
        const char* iso;
    };
    for (const Case& c : {Case{4, "", "1/100", "400"}, Case{8, "", "1/50", "200"}, Case{16, "-super", "1/100", "400"},
                          Case{32, "-super", "1/50", "200"}}) {
        SCOPED_TRACE(c.frames);
        const Series w = writeSeries(scratch.file("ps" + std::to_string(c.frames)),
                                     "--pixelshift " + std::to_string(c.frames) + " --width 64 --height 64 --seed 7");
        ASSERT_EQ(w.frames.size(), (size_t)c.frames);
        EXPECT_EQ(runCommand("exiftool -s3 -ExposureTime -ISO " + quote(w.frames[0])).out, "1/100\n400\n");
        const std::string out = scratch.file("exif" + std::to_string(c.frames) + ".dng");
        const CommandResult r = runCommand(zaffrelCommand() + " -pixelshift -updateEXIF " + c.options + " -o " +
                                           quote(out) + arguments(w.frames));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(runCommand("exiftool -s3 -ExposureTime -ISO " + quote(out)).out,
                  std::string(c.time) + "\n" + c.iso + "\n");
    }
}

// Deghosting compares frames that saw the scene at other sensor positions: where nothing moved,
// the merge keeps every frame's samples and holds the scene as the plain merge does, with the
// threshold's own options (a -median turns into deghosting) and with -align alike.
TEST(PixelShiftJudge, DeghostingLeavesAStaticSceneAsThePlainMergeDoes)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir scratch;
    struct Case {
        int frames;
        const char* options;
    };
    for (const Case& c : {Case{4, "-deghost"}, Case{4, "-median"}, Case{4, "-deghost -align"}, Case{8, "-deghost"},
                          Case{16, "-deghost"}, Case{16, "-median -align"}, Case{32, "-deghost"}}) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames " + c.options);
        const Sequence s = makeAndMerge(scratch, c.frames, c.options);
        expectAlignLines(s);
        expectSceneInFullColour(s, c.frames);
    }
}

// A colour patch stands elsewhere in one frame of the sequence. Merged plainly, that frame's
// samples leave a ghost of it; deghosted, the box round both places holds the scene of the
// first frame in every colour.
TEST(PixelShiftJudge, DeghostingRemovesAPatchThatMovedInOneFrame)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir scratch;
    struct Case {
        int frames, moved;
    };
    for (const Case& c : {Case{4, 2}, Case{4, 4}, Case{8, 7}, Case{16, 6}, Case{32, 21}}) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames, frame " + std::to_string(c.moved) + " moved");
        const std::string series = "--moving-patch " + std::to_string(c.moved);
        const Sequence plain = makeAndMerge(scratch, c.frames, "", series);
        const Sequence deghosted = makeAndMerge(scratch, c.frames, "-deghost", series);
        const Box& b = deghosted.movingPatch;
        ASSERT_GT(b.bottom, b.top);
        const auto request = [&](const Sequence& s) {
            const std::string counts = c.frames == 8 || c.frames == 32 ? " 2 4 2" : " 1 2 1";
            std::ostringstream r;
            r.precision(9);
            r << "box " << quote(s.merged) << " " << quote(s.dir + "/truth.f32") << " " << b.top << " " << b.left
              << " " << b.bottom << " " << b.right << " " << s.noiseScale << " " << s.noiseOffset << counts;
            return r.str();
        };
        const std::vector<double> ghost = judge(request(plain));
        const std::vector<double> z = judge(request(deghosted));
        ASSERT_EQ(ghost.size(), 6u);
        ASSERT_EQ(z.size(), 6u);
        double ghostSpread = 0;
        for (int k = 0; k < 3; ++k) ghostSpread = std::max(ghostSpread, ghost[2 * k + 1]);
        EXPECT_GT(ghostSpread, 6.0) << "the plain merge shows the moved patch";
        // Where the frame is left out the first frame's demosaic stands in, whose colours at the
        // patch's sharp edges miss by several noise units; the ghost's miss by tens.
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(z[2 * k], 0.0, 0.5) << "bias of plane " << k;
            EXPECT_LT(z[2 * k + 1], 4.0) << "spread of plane " << k;
        }
    }
}
