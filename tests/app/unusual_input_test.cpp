// Legal but unusual DNG files, as real cameras write them, through the whole program: every case
// either merges to what the photographer expects of the frames (each sample's signal above its own
// black, a fraction of the range up to white, read back by dcraw and exiftool) or is refused with
// a clear message before the merge. The frames come from the independent fixture writer, which
// also writes each frame's expected signal.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

using namespace testsupport;

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 64;

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(std::filesystem::u8path(path), std::ios::binary) << text;
}

struct Written {
    std::vector<std::string> dngs, signals;
};

// Frame i of a list is written with the list's options, a seed of its own and a little noise; all
// in one run of the writer.
Written writeFrames(const ScratchDir& dir, const std::string& prefix, const std::vector<std::string>& options)
{
    Written w;
    if (options.empty()) return w;
    std::string batch;
    for (size_t i = 0; i < options.size(); ++i) {
        const std::string name = prefix + std::to_string(i + 1);
        w.dngs.push_back(dir.file(name + ".dng"));
        w.signals.push_back(dir.file(name + ".sig"));
        batch += quote(w.dngs.back()) + " --width " + std::to_string(kWidth) + " --height " + std::to_string(kHeight) +
                 " --noise 20 --seed " + std::to_string(i + 3) + " --signal " + quote(w.signals.back()) + " " +
                 options[i] + "\n";
    }
    const std::string list = dir.file(prefix + "-batch.txt");
    writeFile(list, batch);
    const CommandResult r = runCommand(fixtureWriter() + " --batch " + quote(list));
    EXPECT_EQ(r.status, 0) << batch << r.err;
    return w;
}

struct Merge {
    CommandResult run;
    std::string out;
    Written frames, darks;
};

Merge merge(const ScratchDir& dir, const std::string& options, const std::vector<std::string>& frames,
            const std::vector<std::string>& darks = {})
{
    static int counter = 0;
    Merge m;
    m.out = dir.file("out" + std::to_string(++counter) + ".dng");
    m.frames = writeFrames(dir, "frame", frames);
    m.darks = writeFrames(dir, "dark", darks);
    std::string args = options + " -o " + quote(m.out);
    for (const std::string& f : m.frames.dngs) args += " " + quote(f);
    if (!darks.empty()) args += " -dark";
    for (const std::string& d : m.darks.dngs) args += " " + quote(d);
    m.run = runCommand(zaffrelCommand() + " " + args);
    return m;
}

// Largest and mean absolute difference between the output's signal and the expected one.
std::pair<double, double> judgeSignal(const Merge& m, const std::string& mode, int planes = 1)
{
    std::string cmd = std::string("/usr/bin/python3 ") + ZAFFREL_SOURCE_DIR "/tests/fixtures/signal_judge.py " +
                      quote(m.out) + " " + mode + " " + std::to_string(kHeight) + " " + std::to_string(kWidth) + " " +
                      std::to_string(planes);
    for (const std::string& s : m.frames.signals) cmd += " " + quote(s);
    if (!m.darks.signals.empty()) cmd += " --dark";
    for (const std::string& s : m.darks.signals) cmd += " " + quote(s);
    const CommandResult r = runCommand(cmd);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    double largest = 1e9, mean = 1e9;
    std::sscanf(r.out.c_str(), "%lf %lf", &largest, &mean);
    return {largest, mean};
}

// The mean signal of each plane of a three-plane output over its central half.
std::vector<double> planeMeans(const Merge& m)
{
    const CommandResult r = runCommand(std::string("/usr/bin/python3 ") + ZAFFREL_SOURCE_DIR
                                       "/tests/fixtures/signal_judge.py " + quote(m.out) + " means");
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::vector<double> v;
    for (double x; in >> x;) v.push_back(x);
    return v;
}

std::string exifTag(const std::string& path, const std::string& tag)
{
    std::string v = runCommand("exiftool -s3 -n -" + tag + " " + quote(path)).out;
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
}

std::vector<std::string> times(int n, const std::string& options) { return std::vector<std::string>(n, options); }

struct SignalCase {
    const char* name;
    std::vector<std::string> frames;
    std::vector<std::string> darks;
    const char* options;
    const char* mode;
    int planes;
};

void expectSignals(const std::vector<SignalCase>& cases)
{
    ScratchDir dir;
    for (const SignalCase& c : cases) {
        const Merge m = merge(dir, c.options, c.frames, c.darks);
        ASSERT_EQ(m.run.status, 0) << c.name << "\n" << m.run.out << m.run.err;
        const auto [largest, mean] = judgeSignal(m, c.mode, c.planes);
        // What is left is rounding to 16 bits and the exposure measured on noisy frames; a black
        // taken from the wrong file leaves 3e-4 and more.
        EXPECT_LT(mean, 1.2e-4) << c.name;
        EXPECT_LT(largest, 6e-4) << c.name;
    }
}

struct RefusalCase {
    const char* name;
    const char* options;
    std::vector<std::string> frames;
    int status;
    const char* message;
};

// The run ends with the status and an error line holding the message, and writes no output.
void expectRefusals(const std::vector<RefusalCase>& cases)
{
    ScratchDir dir;
    for (const RefusalCase& c : cases) {
        const Merge m = merge(dir, c.options, c.frames);
        EXPECT_EQ(m.run.status, c.status) << c.name << "\n" << m.run.out << m.run.err;
        EXPECT_NE(m.run.err.find(std::string("*** Error: ")), std::string::npos) << c.name << "\n" << m.run.err;
        EXPECT_NE(m.run.err.find(c.message), std::string::npos) << c.name << "\n" << m.run.err;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(m.out))) << c.name;
    }
}

const char* kDark = "--scene flat --level 0.004";

} // namespace

// Cameras that measure black per file from the masked area write a slightly different level into
// every frame and every dark frame.
TEST(UnusualInputs, EachFileCountsAboveItsOwnBlackLevel)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    expectSignals({
        {"frames of three blacks", {"--black 2047", "--black 2049", "--black 2060"}, {}, "", "average", 1},
        {"frames of three blacks, median", {"--black 2047", "--black 2049", "--black 2060"}, {}, "-median", "median", 1},
        // Minimum and maximum take no measured exposure: each file's range from its black to
        // white counts as full scale, so blacks far apart differ by their share of that range.
        {"frames of three blacks, minimum", {"--black 2048", "--black 2049", "--black 2047"}, {}, "-min", "min", 1},
        {"darks above the frames' black", times(2, "--black 2047 --gain 0.5"),
         {std::string("--black 2049 ") + kDark, std::string("--black 2060 ") + kDark}, "", "average", 1},
        {"darks below the frames' black", times(2, "--black 2060 --gain 0.5"),
         {std::string("--black 2040 ") + kDark, std::string("--black 2052 ") + kDark}, "", "average", 1},
        {"darks and frames all different, median", {"--black 2047", "--black 2053", "--black 2049"},
         {std::string("--black 2058 ") + kDark, std::string("--black 2044 ") + kDark}, "-median", "median", 1},
    });
}

TEST(UnusualInputs, LevelsAndLinearisationAsEachFileStatesThem)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    const std::string sites = "--black-sites 2040 2056 2061 2077";
    expectSignals({
        {"black per site of a 2 x 2 cell", times(3, sites), {}, "", "average", 1},
        {"black per site, median", times(3, sites), {}, "-median", "median", 1},
        {"black per site against a plain dark", times(2, sites), {std::string("--black 2050 ") + kDark}, "", "average", 1},
        {"row and column black deltas", times(3, "--black-delta 6"), {}, "", "average", 1},
        {"a linearisation table", times(3, "--linearize 1024"), {}, "", "average", 1},
        {"white levels that differ", {"--white 16383", "--white 15000", "--white 12000"}, {}, "", "average", 1},
        {"samples above the stated white", times(3, "--white-tag 15000 --gain 1.2"), {}, "", "average", 1},
        {"12-, 14- and 16-bit containers in one series",
         {"--bits 12 --white 4095 --black 256", "--bits 14 --white 16383 --black 1024", "--bits 16 --white 65535 --black 4096"},
         {}, "", "average", 1},
    });
}

TEST(UnusualInputs, ActiveAreaAndCropsKeepTheSensorSites)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    expectSignals({
        {"odd active area offsets", times(3, "--margins 1 1 0 0"), {}, "", "average", 1},
        {"masked border on every side", times(3, "--margins 3 5 2 4"), {}, "-median", "median", 1},
        {"frames whose active areas differ", {"--margins 3 5 2 4", "--margins 1 1 0 0", "--margins 0 2 1 0"}, {}, "",
         "average", 1},
        {"dark with another active area", times(2, "--margins 1 1 0 0"), {std::string("--margins 2 2 2 2 ") + kDark}, "",
         "average", 1},
        {"a default crop", times(3, "--crop 4 2 80 56"), {}, "", "average", 1},
    });
    ScratchDir dir;
    // The reference's crop stands for the output; the colours follow the sites of the active area.
    const std::string scene = " --scene flat --level 0.3 --colour-gains 1.5 1 0.6";
    for (const char* options : {"-demosaic", "-align"}) {
        const Merge m = merge(dir, options, {"--margins 1 1 0 0 --crop 4 2 80 56" + scene, "--margins 0 1 1 0" + scene});
        ASSERT_EQ(m.run.status, 0) << options << m.run.out << m.run.err;
        const std::vector<double> v = planeMeans(m);
        ASSERT_EQ(v.size(), 3u) << options;
        EXPECT_NEAR(v[0], 0.45, 0.004) << options;
        EXPECT_NEAR(v[1], 0.30, 0.004) << options;
        EXPECT_NEAR(v[2], 0.18, 0.004) << options;
        EXPECT_EQ(exifTag(m.out, "DefaultCropOrigin"), "4 2") << options;
        EXPECT_EQ(exifTag(m.out, "DefaultCropSize"), "80 56") << options;
    }
    expectRefusals({
        {"frames of another size", "", {"--margins 1 1 0 0", "--margins 1 1 0 0 --width 94"}, 100,
         "Accumulating different sized images"},
    });
}

// The four phases of a 2 x 2 red, green and blue mosaic, through every step that reads colours
// from it; patterns that no step of the merge can read are refused.
TEST(UnusualInputs, ColourFilterLayouts)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    const std::string scene = " --scene flat --level 0.3 --colour-gains 1.5 1 0.6";
    const std::vector<std::pair<const char*, const char*>> runs = {
        {"0112", "-demosaic"}, {"1021", "-demosaic"}, {"1201", "-demosaic"}, {"2110", "-demosaic"},
        {"1021", "-align"}, {"2110", "-deghost"}, {"1201", "-demosaic -median"}};
    for (const auto& [cfa, options] : runs) {
        {
            const std::string frame = std::string("--cfa ") + cfa + scene;
            const Merge m = merge(dir, options, {frame, frame});
            ASSERT_EQ(m.run.status, 0) << cfa << " " << options << m.run.out << m.run.err;
            const std::vector<double> v = planeMeans(m);
            ASSERT_EQ(v.size(), 3u) << cfa << " " << options;
            EXPECT_NEAR(v[0], 0.45, 0.004) << cfa << " " << options << ": red";
            EXPECT_NEAR(v[1], 0.30, 0.004) << cfa << " " << options << ": green";
            EXPECT_NEAR(v[2], 0.18, 0.004) << cfa << " " << options << ": blue";
        }
    }
    const std::string sixBySix = "--cfa-dim 6 6 --cfa 110112001221110112221001221110221001";
    const std::string twoByFour = "--cfa-dim 2 4 --cfa 01121021";
    expectSignals({
        {"R G / G B", times(3, "--cfa 0112"), {}, "", "average", 1},
        {"B G / G R", times(3, "--cfa 2110"), {}, "-median", "median", 1},
        {"a 6 x 6 pattern", times(3, sixBySix), {}, "", "average", 1},
        {"a 6 x 6 pattern, median", times(3, sixBySix), {}, "-median", "median", 1},
        {"a 2 x 4 pattern", times(3, twoByFour), {}, "", "average", 1},
        {"three-plane linear frames", times(3, "--linear"), {}, "", "average", 3},
        {"three-plane linear frames, median", times(3, "--linear"), {}, "-median", "median", 3},
        {"monochrome linear frames", times(3, "--mono"), {}, "", "average", 1},
    });
    {
        // A monochrome camera's one neutral value balances no colour: the editor's image holds the
        // grey scene in all three planes, not zeros from a neutral of (n, 0, 0).
        const std::string exported = dir.file("mono.tif");
        const Merge m = merge(dir, "-align -export " + quote(exported), times(2, "--mono --scene flat --level 0.3"));
        ASSERT_EQ(m.run.status, 0) << m.run.out << m.run.err;
        EXPECT_EQ(m.run.out.find("inf"), std::string::npos) << m.run.out;
        const std::vector<double> v = planeMeans(m);
        ASSERT_EQ(v.size(), 3u);
        for (double x : v) EXPECT_NEAR(x, 0.3, 0.002);
        const CommandResult t = runCommand("/usr/bin/python3 -c \"import sys, tifffile; a = tifffile.imread(sys.argv[1]); "
                                           "print(a.shape[2], a.min(), int(abs(a[..., 0].astype(int) - a[..., 2]).max()))\" " +
                                           quote(exported));
        int planes = 0, lowest = 0, spread = -1;
        ASSERT_EQ(std::sscanf(t.out.c_str(), "%d %d %d", &planes, &lowest, &spread), 3) << t.out << t.err;
        EXPECT_EQ(planes, 3);
        EXPECT_GT(lowest, 1000) << "the exported grey scene is black";
        EXPECT_EQ(spread, 0) << "a grey scene exported in colour";
    }
    const char* demosaicOnly = "only a 2 x 2 red, green and blue mosaic can be demosaiced, aligned or deghosted";
    expectRefusals({
        {"a 6 x 6 pattern demosaiced", "-demosaic", times(2, sixBySix), 100, demosaicOnly},
        {"a 6 x 6 pattern aligned", "-align", times(2, sixBySix), 100, demosaicOnly},
        {"a 2 x 4 pattern deghosted", "-deghost", times(2, twoByFour), 100, demosaicOnly},
        {"a four-colour pattern", "", times(2, "--cfa 0132 --plane-color 0123"), 100,
         "only mosaics of red, green and blue filters can be merged"},
        {"a four-colour pattern demosaiced", "-demosaic", times(2, "--cfa 0132 --plane-color 0123"), 100, demosaicOnly},
    });
}

// A frame's orientation, pixel aspect, baseline exposure and white balance are the camera's
// notes on how to show it: the samples merge as they lie on the sensor, and the output carries
// the reference's notes.
TEST(UnusualInputs, FramesWithOtherRenderingNotesMergeAsTheyLie)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    const std::vector<std::string> frames = {
        "--orientation 1 --default-scale 1 1 --baseline-exposure 0.25 --neutral 0.5 1 0.7",
        "--orientation 6 --default-scale 1.5 1 --baseline-exposure 0.75 --neutral 0.4 1 0.8",
        "--orientation 8 --default-scale 1 1 --baseline-exposure -0.5 --neutral 0.6 1 0.6"};
    expectSignals({
        {"other notes", frames, {}, "", "average", 1},
        {"other notes, median", frames, {}, "-median", "median", 1},
    });
    ScratchDir dir;
    for (const char* options : {"", "-demosaic"}) {
        const Merge m = merge(dir, options, frames);
        ASSERT_EQ(m.run.status, 0) << options << m.run.out << m.run.err;
        EXPECT_EQ(exifTag(m.out, "Orientation"), "1") << options;
        EXPECT_EQ(exifTag(m.out, "DefaultScale"), "1 1") << options;
        EXPECT_EQ(exifTag(m.out, "BaselineExposure"), "0.25") << options;
        EXPECT_EQ(exifTag(m.out, "AsShotNeutral"), "0.5 1 0.7") << options;
    }
}
