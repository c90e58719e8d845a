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

struct MergeSpec {
    std::string options;
    std::vector<std::string> frames, darks;
};

struct Merge {
    CommandResult run;
    std::string out;
    Written frames, darks;
};

// Frame i of a list is written with the list's options, a seed of its own and a little noise.
// Every frame of every merge is written in one run of the writer, then the merges run.
std::vector<Merge> mergeAll(const ScratchDir& dir, const std::vector<MergeSpec>& specs)
{
    static int counter = 0;
    std::vector<Merge> merges(specs.size());
    std::string batch;
    auto add = [&](Written& w, const std::string& prefix, const std::vector<std::string>& options) {
        for (size_t i = 0; i < options.size(); ++i) {
            const std::string name = prefix + std::to_string(i + 1);
            w.dngs.push_back(dir.file(name + ".dng"));
            w.signals.push_back(dir.file(name + ".sig"));
            batch += quote(w.dngs.back()) + " --width " + std::to_string(kWidth) + " --height " +
                     std::to_string(kHeight) + " --noise 20 --seed " + std::to_string(i + 3) + " --signal " +
                     quote(w.signals.back()) + " " + options[i] + "\n";
        }
    };
    for (size_t k = 0; k < specs.size(); ++k) {
        const std::string stem = "m" + std::to_string(++counter);
        merges[k].out = dir.file(stem + ".dng");
        add(merges[k].frames, stem + "_frame", specs[k].frames);
        add(merges[k].darks, stem + "_dark", specs[k].darks);
    }
    const std::string list = dir.file("batch" + std::to_string(counter) + ".txt");
    writeFile(list, batch);
    const CommandResult r = runCommand(fixtureWriter() + " --batch " + quote(list));
    EXPECT_EQ(r.status, 0) << batch << r.err;
    for (size_t k = 0; k < specs.size(); ++k) {
        Merge& m = merges[k];
        std::string args = specs[k].options + " -o " + quote(m.out);
        for (const std::string& f : m.frames.dngs) args += " " + quote(f);
        if (!m.darks.dngs.empty()) args += " -dark";
        for (const std::string& d : m.darks.dngs) args += " " + quote(d);
        m.run = runCommand(zaffrelCommand() + " " + args);
    }
    return merges;
}

// One run of the signal judge over all lines; the numbers of each result line.
std::vector<std::vector<double>> judgeAll(const ScratchDir& dir, const std::vector<std::string>& lines)
{
    std::string batch;
    for (const std::string& l : lines) batch += l + "\n";
    const std::string list = dir.file("judge.txt");
    writeFile(list, batch);
    const CommandResult r = runCommand(std::string("/usr/bin/python3 ") + ZAFFREL_SOURCE_DIR
                                       "/tests/fixtures/signal_judge.py --batch " + quote(list));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::vector<double>> results;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<double> v;
        for (double x; words >> x;) v.push_back(x);
        results.push_back(v);
    }
    results.resize(lines.size());
    return results;
}

// The largest and the mean absolute difference between the output's signal and the expected one.
std::string signalLine(const Merge& m, const std::string& mode, int planes)
{
    std::string line = quote(m.out) + " " + mode + " " + std::to_string(kHeight) + " " + std::to_string(kWidth) + " " +
                       std::to_string(planes);
    for (const std::string& s : m.frames.signals) line += " " + quote(s);
    if (!m.darks.signals.empty()) line += " --dark";
    for (const std::string& s : m.darks.signals) line += " " + quote(s);
    return line;
}

// The mean signal of each plane of a three-plane output over its central half.
std::string meansLine(const Merge& m) { return quote(m.out) + " means"; }

// The tags of a file as exiftool prints them, one "name: values" text each.
std::string exifTags(const std::string& path, const std::string& tags)
{
    return runCommand("exiftool -s -n " + tags + " " + quote(path)).out;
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
    std::vector<MergeSpec> specs;
    for (const SignalCase& c : cases) specs.push_back({c.options, c.frames, c.darks});
    const std::vector<Merge> merges = mergeAll(dir, specs);
    std::vector<std::string> lines;
    for (size_t k = 0; k < cases.size(); ++k) {
        ASSERT_EQ(merges[k].run.status, 0) << cases[k].name << "\n" << merges[k].run.out << merges[k].run.err;
        lines.push_back(signalLine(merges[k], cases[k].mode, cases[k].planes));
    }
    const auto results = judgeAll(dir, lines);
    for (size_t k = 0; k < cases.size(); ++k) {
        ASSERT_EQ(results[k].size(), 2u) << cases[k].name;
        // What is left is rounding to 16 bits and the exposure measured on noisy frames; a black
        // taken from the wrong file leaves 3e-4 and more.
        EXPECT_LT(results[k][1], 1.2e-4) << cases[k].name;
        EXPECT_LT(results[k][0], 6e-4) << cases[k].name;
    }
}

// A flat scene whose red, green and blue sites hold 0.45, 0.30 and 0.18 of the range: every merge
// gives a three-plane output of those colours in that order. Returns the merges.
const char* kColourScene = " --scene flat --level 0.3 --colour-gains 1.5 1 0.6";

std::vector<Merge> expectColours(const ScratchDir& dir, const std::vector<MergeSpec>& specs)
{
    const std::vector<Merge> merges = mergeAll(dir, specs);
    std::vector<std::string> lines;
    for (size_t k = 0; k < specs.size(); ++k) {
        EXPECT_EQ(merges[k].run.status, 0) << specs[k].options << " " << specs[k].frames[0] << "\n"
                                          << merges[k].run.out << merges[k].run.err;
        lines.push_back(meansLine(merges[k]));
    }
    const auto results = judgeAll(dir, lines);
    for (size_t k = 0; k < specs.size(); ++k) {
        const std::string what = specs[k].options + " " + specs[k].frames[0];
        EXPECT_EQ(results[k].size(), 3u) << what;
        if (merges[k].run.status != 0 || results[k].size() != 3) continue;
        EXPECT_NEAR(results[k][0], 0.45, 0.004) << what << ": red";
        EXPECT_NEAR(results[k][1], 0.30, 0.004) << what << ": green";
        EXPECT_NEAR(results[k][2], 0.18, 0.004) << what << ": blue";
    }
    return merges;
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
    std::vector<MergeSpec> specs;
    for (const RefusalCase& c : cases) specs.push_back({c.options, c.frames, {}});
    const std::vector<Merge> merges = mergeAll(dir, specs);
    for (size_t k = 0; k < cases.size(); ++k) {
        const RefusalCase& c = cases[k];
        const Merge& m = merges[k];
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
        // Minimum, maximum and the EXIF exposure measure nothing that would hide a frame's
        // signal held on another range.
        {"frames of three blacks, minimum", {"--black 2060", "--black 2049", "--black 2047"}, {}, "-min", "min", 1},
        {"frames of three blacks, EXIF exposure", {"--black 2047", "--black 2049", "--black 2060"}, {},
         "-exposureMethod 1", "average", 1},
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
        {"white levels that differ, maximum", {"--white 16383", "--white 15000", "--white 12000"}, {}, "-max", "max", 1},
        {"white levels that differ, EXIF median", {"--white 16383", "--white 15000", "--white 12000"}, {},
         "-median -exposureMethod 1", "median", 1},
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
        // Black cells, deltas and the colour pattern count from the active area's corner.
        {"per-site black and deltas in an odd active area",
         times(3, "--black-sites 2040 2056 2061 2077 --black-delta 4 --bits 14 --margins 1 1 0 0"), {}, "", "average", 1},
        {"a linearisation table in an odd active area", times(3, "--linearize 1024 --cfa 1021 --margins 1 0 0 0"), {},
         "-median", "median", 1},
    });
    // The reference's crop stands for the output; the colours follow the sites of the active area.
    ScratchDir dir;
    const std::vector<std::string> frames = {std::string("--margins 1 1 0 0 --crop 4 2 80 56") + kColourScene,
                                             std::string("--margins 0 1 1 0") + kColourScene};
    for (const Merge& m : expectColours(dir, {{"-demosaic", frames, {}}, {"-align", frames, {}}})) {
        const std::string tags = exifTags(m.out, "-DefaultCropOrigin -DefaultCropSize");
        EXPECT_NE(tags.find("DefaultCropOrigin               : 4 2"), std::string::npos) << tags;
        EXPECT_NE(tags.find("DefaultCropSize                 : 80 56"), std::string::npos) << tags;
    }
    expectRefusals({
        {"frames of another size", "", {"--margins 1 1 0 0", "--margins 1 1 0 0 --width 94"}, 100,
         "Accumulating different sized images"},
    });
}

// The four phases of a 2 x 2 red, green and blue mosaic, through every step that reads colours
// from it (demosaic, alignment, deghosting, the pixel-shift colour sites); patterns that these
// steps cannot read are refused, and sample-by-sample merges take any pattern.
TEST(UnusualInputs, ColourFilterLayouts)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    std::vector<MergeSpec> colourRuns;
    struct ColourRun {
        const char* cfa;
        const char* options;
        int frames;
    };
    for (const ColourRun& r : std::vector<ColourRun>{{"0112", "-demosaic", 2},
                                                     {"1021", "-demosaic", 2},
                                                     {"1201", "-demosaic", 2},
                                                     {"2110", "-demosaic", 2},
                                                     {"1021", "-align", 2},
                                                     {"2110", "-deghost", 2},
                                                     {"1201", "-demosaic -median", 2},
                                                     {"2110", "-pixelshift", 4},
                                                     {"1201", "-pixelshift -median", 4}})
        colourRuns.push_back({r.options, times(r.frames, std::string("--cfa ") + r.cfa + kColourScene), {}});
    expectColours(dir, colourRuns);
    const std::string sixBySix = "--cfa-dim 6 6 --cfa 110112001221110112221001221110221001";
    const std::string twoByFour = "--cfa-dim 2 4 --cfa 01121021";
    // R G / G B written out as a 4 x 4 repeat is the same filter as the 2 x 2 cell. (dcraw, the
    // judge of the raw samples, misreads a 4 x 4 pattern: the references of those merges are
    // cells.)
    const std::string fourByFour = "--cfa-dim 4 4 --cfa 0101121201011212";
    expectColours(dir, {{"-demosaic", {fourByFour + kColourScene, std::string("--cfa 0112") + kColourScene}, {}}});
    expectSignals({
        {"R G / G B", times(3, "--cfa 0112"), {}, "", "average", 1},
        {"the cell and R G / G B as a 4 x 4 repeat", {"--cfa 0112", fourByFour, fourByFour}, {}, "", "average", 1},
        {"the cell and R G / G B as a 4 x 4 repeat, median", {"--cfa 0112", fourByFour, "--cfa 0112"}, {}, "-median",
         "median", 1},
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
        const Merge m = mergeAll(dir, {{"-align -export " + quote(exported), times(2, "--mono --scene flat --level 0.3"), {}}})[0];
        ASSERT_EQ(m.run.status, 0) << m.run.out << m.run.err;
        EXPECT_EQ(m.run.out.find("inf"), std::string::npos) << m.run.out;
        const std::vector<double> v = judgeAll(dir, {meansLine(m)})[0];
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
    const char* demosaicOnly = "only a 2 x 2 red, green and blue mosaic can be demosaiced, aligned, deghosted or merged from pixel shifts";
    expectRefusals({
        {"a 6 x 6 pattern demosaiced", "-demosaic", times(2, sixBySix), 100, demosaicOnly},
        {"a 6 x 6 pattern aligned", "-align", times(2, sixBySix), 100, demosaicOnly},
        {"a 2 x 4 pattern deghosted", "-deghost", times(2, twoByFour), 100, demosaicOnly},
        {"a 2 x 4 pattern from pixel shifts", "-pixelshift", times(4, twoByFour), 100, demosaicOnly},
        {"a four-colour pattern", "", times(2, "--cfa 0132 --plane-color 0123"), 100,
         "only mosaics of red, green and blue filters can be merged"},
        {"a four-colour pattern demosaiced", "-demosaic", times(2, "--cfa 0132 --plane-color 0123"), 100, demosaicOnly},
    });
}

// A flat field measures the gain of each sensor site: one whose filter sits on other sites than
// the frames' (G R / B G under R G / G B frames) is refused naming both files; one of the same
// filter, however its pattern is written, corrects the frames.
TEST(UnusualInputs, FlatFieldOfOtherSensorSitesIsRefused)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    struct Case {
        const char* flat;
        int status;
    } cases[] = {
        {"--cfa 0112", 0},
        {"--cfa-dim 4 4 --cfa 0101121201011212", 0},
        {"--cfa 1021", 100},
        {"--cfa 2110", 100},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flat);
        const std::string flat = dir.file("flat" + std::to_string(++n) + ".dng");
        const CommandResult w = runCommand(fixtureWriter() + " " + quote(flat) + " --width " + std::to_string(kWidth) +
                                           " --height " + std::to_string(kHeight) + " --scene flat --level 0.6 " + c.flat);
        ASSERT_EQ(w.status, 0) << w.err;
        const Merge m = mergeAll(dir, {{"-flatfield " + quote(flat), times(2, "--cfa 0112 --scene flat --level 0.3"), {}}})[0];
        EXPECT_EQ(m.run.status, c.status) << m.run.out << m.run.err;
        if (c.status != 0) {
            EXPECT_NE(m.run.err.find("*** Error: Unknown error (The flat field \"" + flat + "\" ("), std::string::npos)
                << m.run.err;
            EXPECT_NE(m.run.err.find("colour filter pattern, 1 plane) does not fit the sensor sites of \"" +
                                     m.frames.dngs[0] + "\" (RGGB colour filter pattern, 1 plane)) ***\n"),
                      std::string::npos)
                << m.run.err;
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(m.out)));
        }
    }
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
    for (const Merge& m : mergeAll(dir, {{"", frames, {}}, {"-demosaic", frames, {}}})) {
        ASSERT_EQ(m.run.status, 0) << m.run.out << m.run.err;
        const std::string tags = exifTags(m.out, "-Orientation -DefaultScale -BaselineExposure -AsShotNeutral");
        for (const char* expected : {"Orientation                     : 1\n", "DefaultScale                    : 1 1\n",
                                     "BaselineExposure                : 0.25\n", "AsShotNeutral                   : 0.5 1 0.7\n"})
            EXPECT_NE(tags.find(expected), std::string::npos) << expected << " in\n" << tags;
    }
}
