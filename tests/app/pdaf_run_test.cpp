// The banding repair through the whole program: loading simulates and repairs, -skipUnrepaired
// decides whether anything is written, and the written mosaics are read back by LibRaw.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

using namespace testsupport;

namespace {

CommandResult zaffrel(const std::string& arguments) { return runCommand(zaffrelCommand() + " " + arguments); }

// For each of the rows 3, 4, 5 and 6 mod 24 and each column parity, how far the row sums of the
// signal above black in DNG `test` lie from those in DNG `reference` (relative; eight numbers).
// Both are read by LibRaw's unprocessed_raw; the black level comes from exiftool.
std::string rowDeficits(const ScratchDir& dir, const std::string& reference, const std::string& test)
{
    const std::string script =
        "import subprocess,sys,shutil,numpy as np,tifffile\n"
        "def load(f, copy):\n"
        "    shutil.copy(f, copy)\n"
        "    subprocess.run(['unprocessed_raw','-T',copy],check=True,capture_output=True)\n"
        "    bl=float(subprocess.run(['exiftool','-s3','-BlackLevel',f],capture_output=True,text=True).stdout.split()[0])\n"
        "    return tifffile.imread(copy+'.tiff').astype(np.float64)-bl\n"
        "ref=load(sys.argv[1], sys.argv[3]+'/ref.dng'); a=load(sys.argv[2], sys.argv[3]+'/test.dng')\n"
        "print(' '.join('%.6f' % (a[p::24, j::2].sum() / ref[p::24, j::2].sum() - 1) for p in range(3, 7) for j in (0, 1)))\n";
    const CommandResult r = runCommand("/usr/bin/python3 -c " + quote(script) + " " + quote(reference) + " " +
                                       quote(test) + " " + quote(dir.file("")));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

std::string makeFixture(const ScratchDir& dir, const std::string& name, const std::string& options)
{
    const std::string path = dir.file(name);
    const CommandResult r = runCommand(fixtureWriter() + " " + quote(path) + " " + options);
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

} // namespace

// A bright synthetic mosaic: the simulated pattern is found whole, with its 24-row period, and
// repaired to within the noise of the row sums; the output is read by LibRaw.
TEST(PdafRun, SimulatedBandingOnASyntheticFrameIsFoundAndRepaired)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    const std::string input =
        makeFixture(dir, "in.dng", "--width 768 --height 576 --scene ramp --gain 0.9 --noise 20 --seed 5");
    const std::string plain = dir.file("plain.dng"), simulated = dir.file("sim.dng"), repaired = dir.file("rep.dng");
    ASSERT_EQ(zaffrel("-o " + quote(plain) + " " + quote(input)).status, 0);
    ASSERT_EQ(zaffrel("-irpdafsim -o " + quote(simulated) + " " + quote(input)).status, 0);
    const CommandResult r = zaffrel("-irpdafsim -irpdaf -skipUnrepaired -o " + quote(repaired) + " " + quote(input));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("IR PDAF: simulating banding (rows {3,4,5,6} mod 24)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("IR PDAF (" + input + "): repairing rows {3,4,5,6} mod 24, worst deficit "), std::string::npos)
        << r.out;
    ASSERT_TRUE(std::filesystem::exists(repaired));

    const std::vector<double> before = numbers(rowDeficits(dir, plain, simulated));
    const std::vector<double> after = numbers(rowDeficits(dir, plain, repaired));
    ASSERT_EQ(before.size(), 8u);
    ASSERT_EQ(after.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        std::printf("[   info   ] rows %zu mod 24, %s columns: %+.5f simulated, %+.5f repaired\n", 3 + i / 2,
                    i % 2 ? "odd" : "even", before[i], after[i]);
        EXPECT_LT(before[i], -0.002);
        EXPECT_LT(std::abs(after[i]), 0.0008);
    }
}

// Dim frames, black at 5, 20 and 50 % of the range and the signal a fraction of it, as converted
// infrared cameras take them: clean, nothing is flagged; simulated, every banded row phase is
// found and repaired to within the noise, each phase and column parity on its own.
TEST(PdafRun, DimSyntheticFramesAreLeftAloneOrRepairedPhaseByPhase)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    for (const int black : {819, 3277, 8192}) {
        SCOPED_TRACE("black " + std::to_string(black) + " of 16383");
        // Another input each time: the outputs of the one before are not its to replace.
        for (const char* f : {"clean.dng", "plain.dng", "rep.dng"}) std::filesystem::remove(std::filesystem::u8path(dir.file(f)));
        const std::string input = makeFixture(dir, "dim" + std::to_string(black) + ".dng",
                                              "--width 768 --height 576 --black " + std::to_string(black) +
                                                  " --scene ramp --gain 0.3 --noise 8 --seed 5");
        const CommandResult clean = zaffrel("-irpdaf -o " + quote(dir.file("clean.dng")) + " " + quote(input));
        ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
        EXPECT_NE(clean.out.find("IR PDAF (" + input + "): no banding detected\n"), std::string::npos) << clean.out;

        const std::string plain = dir.file("plain.dng"), repaired = dir.file("rep.dng");
        ASSERT_EQ(zaffrel("-o " + quote(plain) + " " + quote(input)).status, 0);
        const CommandResult r = zaffrel("-irpdafsim -irpdaf -o " + quote(repaired) + " " + quote(input));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("IR PDAF (" + input + "): repairing rows {3,4,5,6} mod 24, worst deficit "),
                  std::string::npos)
            << r.out;
        const std::vector<double> after = numbers(rowDeficits(dir, plain, repaired));
        ASSERT_EQ(after.size(), 8u);
        for (size_t i = 0; i < 8; ++i) EXPECT_LT(std::abs(after[i]), 0.0005) << "rows " << 3 + i / 2 << " mod 24";
    }
}

// The report's worst deficit is that of every flagged phase, also those past the period it
// names; numpy measures them on the mosaic the repair saw (its "pdaf-before" image). In both
// seeds the repeat of the set 24 rows on holds a deeper deficit than the set itself.
TEST(PdafRun, ReportedWorstDeficitCoversEveryFlaggedPhase)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    for (const int seed : {1, 6}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string name = "seed" + std::to_string(seed);
        const std::string input = makeFixture(dir, name + ".dng",
                                              "--width 768 --height 576 --scene ramp --gain 0.9 --noise 20 --seed " +
                                                  std::to_string(seed));
        const std::string out = dir.file(name + "-out.dng");
        const CommandResult r = zaffrel("-irpdafsim -irpdaf -saveMask pdaf-before -o " + quote(out) + " " + quote(input));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string head = "IR PDAF (" + input + "): repairing rows {3,4,5,6} mod 24, worst deficit ";
        const size_t at = r.out.find(head);
        ASSERT_NE(at, std::string::npos) << r.out;
        const std::string printed = r.out.substr(at + head.size(), r.out.find('%', at) - at - head.size());

        const std::string black = runCommand("exiftool -s3 -BlackLevel " + quote(out)).out;
        const CommandResult j = runCommand("/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/fixtures/pdaf_judge.py " +
                                           quote(dir.file(name + "-pdaf-before.TIFF")) + " " + black.substr(0, black.find('\n')) +
                                           " 24 3,4,5,6");
        ASSERT_EQ(j.status, 0) << j.err;
        const std::vector<double> worst = numbers(j.out);
        ASSERT_EQ(worst.size(), 2u);
        char expected[32], setOnly[32];
        std::snprintf(expected, sizeof expected, "%.2f", worst[0]);
        std::snprintf(setOnly, sizeof setOnly, "%.2f", worst[1]);
        // Away from a rounding edge, so that numpy's and the program's last bits cannot differ in it.
        EXPECT_GT(std::abs(std::fmod(std::abs(worst[0]) * 100.0, 1.0) - 0.5), 0.05) << worst[0];
        EXPECT_EQ(printed, expected) << r.out;
        EXPECT_STRNE(expected, setOnly) << "the seed no longer tells the two apart";
    }
}

// The real camera frame has no banding: with -skipUnrepaired nothing is written. With the
// simulation the repaired frame is written; the debug images show the frame before and after.
// On this dim frame (signal about a fifth of the sample, the rest black) every simulated phase
// is found, the weakest (3 mod 24, 0.3 and 0.4 % of the signal) too, and each is repaired to
// within 0.15 %: what is left is about the frame's own row pattern, which the repair cannot
// tell from banding.
TEST(PdafRun, RealFrameIsLeftAloneUnlessBanded)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    const std::string chart = realTestData("tinydng-colorchart-Canon550D-ML.dng");
    if (chart.empty()) GTEST_SKIP() << realTestDataMissing("tinydng-colorchart-Canon550D-ML.dng");
    ScratchDir dir;
    const std::string skipped = dir.file("skipped.dng");
    const CommandResult clean = zaffrel("-irpdaf -skipUnrepaired -o " + quote(skipped) + " " + quote(chart));
    EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
    EXPECT_NE(clean.out.find("IR PDAF (" + chart + "): no banding detected\n"), std::string::npos) << clean.out;
    EXPECT_NE(clean.out.find("IR PDAF: no banding repaired in any input; output file not written\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(skipped));

    const std::string plain = dir.file("plain.dng"), simulated = dir.file("sim.dng"), repaired = dir.file("rep.dng");
    ASSERT_EQ(zaffrel("-o " + quote(plain) + " " + quote(chart)).status, 0);
    ASSERT_EQ(zaffrel("-irpdafsim -o " + quote(simulated) + " " + quote(chart)).status, 0);
    const CommandResult r =
        zaffrel("-irpdafsim -irpdaf -skipUnrepaired -saveMask pdaf -o " + quote(repaired) + " " + quote(chart));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("IR PDAF (" + chart + "): repairing rows {3,4,5,6} mod 24"), std::string::npos) << r.out;
    ASSERT_TRUE(std::filesystem::exists(repaired));

    const std::vector<double> before = numbers(rowDeficits(dir, plain, simulated));
    const std::vector<double> after = numbers(rowDeficits(dir, plain, repaired));
    ASSERT_EQ(before.size(), 8u);
    ASSERT_EQ(after.size(), 8u);
    for (size_t i = 0; i < 8; ++i)
        std::printf("[   info   ] rows %zu mod 24, %s columns: %+.5f simulated, %+.5f repaired\n", 3 + i / 2,
                    i % 2 ? "odd" : "even", before[i], after[i]);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_LT(before[i], -0.0025) << "rows " << 3 + i / 2 << " mod 24";
        EXPECT_LT(std::abs(after[i]), 0.0015) << "rows " << 3 + i / 2 << " mod 24";
    }

    // The debug images are the mosaic as loaded: banded before the repair, repaired after it.
    const std::string stem = dir.file(std::filesystem::path(chart).stem().string());
    const std::string script =
        "import sys,numpy as np,tifffile\n"
        "b=tifffile.imread(sys.argv[1]); a=tifffile.imread(sys.argv[2]); kind=b.dtype\n"
        "b=b.astype(np.float64); a=a.astype(np.float64)\n"
        "print(b.shape==a.shape==(1156,1734), kind, '%.6f' % (a[4::24, 0::2].sum() / b[4::24, 0::2].sum() - 1))\n";
    const CommandResult images = runCommand("/usr/bin/python3 -c " + quote(script) + " " +
                                            quote(stem + "-pdaf-before.TIFF") + " " + quote(stem + "-pdaf-after.TIFF"));
    ASSERT_EQ(images.status, 0) << images.err;
    double lifted = 0;
    ASSERT_EQ(images.out.rfind("True uint16 ", 0), 0u) << images.out;
    std::sscanf(images.out.c_str() + std::strlen("True uint16 "), "%lf", &lifted);
    EXPECT_GT(lifted, 0.0005) << "the repair lifts the banded rows";
}

// Banding written into the real frame by one run and repaired by the next, judged block by
// block against the frame as the camera wrote it (dcraw's raw samples): per banded row, column
// parity and 360-column block, the median ratio of the repaired to the clean signal. Rows that
// cross the colour chart's edges once took gains 1-3 % off, worse than the banding itself, and
// the shoulders of its patches and the background's bright blobs up to 0.5 %. What is left is
// the noise of this dim frame's own banded rows (a block's gain measured on its unbanded rows
// scatters by about 0.13 %, which drawing each block toward the trend of its row's blocks
// narrows), and no block is left worse than the banding made it.
TEST(PdafRun, RealFrameBandedInOneRunIsRepairedBlockByBlockInTheNext)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    const std::string chart = realTestData("tinydng-colorchart-Canon550D-ML.dng");
    if (chart.empty()) GTEST_SKIP() << realTestDataMissing("tinydng-colorchart-Canon550D-ML.dng");
    ScratchDir dir;
    const std::string banded = dir.file("banded.dng"), repaired = dir.file("repaired.dng");
    ASSERT_EQ(zaffrel("-irpdafsim -o " + quote(banded) + " " + quote(chart)).status, 0);
    const CommandResult r = zaffrel("-irpdaf -o " + quote(repaired) + " " + quote(banded));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("IR PDAF (" + banded + "): repairing rows {3,4,5,6} mod 24"), std::string::npos) << r.out;

    const CommandResult j = runCommand("/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/fixtures/banding_residual.py " +
                                       quote(chart) + " " + quote(banded) + " " + quote(repaired));
    ASSERT_EQ(j.status, 0) << j.err;
    const std::vector<double> v = numbers(j.out);
    ASSERT_EQ(v.size(), 9u) << j.out;
    std::printf("[   info   ] per row block, in %% of the signal: 99th percentile %.3f, worst %.3f after the repair "
                "(%.3f, %.3f before); %.0f of %.0f blocks worse than before\n",
                v[0], v[1], v[2], v[3], v[5], v[4]);
    EXPECT_GT(v[4], 1000.0) << "blocks measured";
    EXPECT_GT(v[2], 1.0) << "the simulated banding is there before the repair";
    EXPECT_LE(v[0], 0.25);
    EXPECT_LE(v[1], 0.5) << "worst at row " << v[6] << ", column parity " << v[7] << ", block " << v[8];
    EXPECT_EQ(v[5], 0.0) << "blocks worse than before the repair";
}

// Banding written into the real frame outside the program (tests/fixtures/banding_cases.py says
// how), repaired by -irpdaf and judged per row phase (mod 48), column parity and 360-column block
// against the frame before the banding. Rows the banding never touched keep their level within
// 0.05 % (strong banding once made its clean neighbours' phases look banded and lifted them by up
// to 0.3 %, a pattern of period 48 drew in its repeat, banding of one column parity changed the
// other by its gain's noise), and no banded block ends further from the clean frame than the
// banding left it.
TEST(PdafRun, BandingWrittenIntoTheRealFrameChangesOnlyTheBandedRows)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    const std::string chart = realTestData("tinydng-colorchart-Canon550D-ML.dng");
    if (chart.empty()) GTEST_SKIP() << realTestDataMissing("tinydng-colorchart-Canon550D-ML.dng");
    struct Case {
        const char* name;
        std::vector<std::string> report; // lines the run prints
        double after;                   // largest distance of a banded block from the clean frame, %
    };
    const Case cases[] = {
        {"strong", {"repairing rows {5,6} mod 24"}, 0.3},
        // One block of rows 11 has too few smooth samples and keeps its banding of 1.2 %.
        {"sparse", {"repairing rows {11,12} mod 48", "rows 11 mod 48: 1 of 8 blocks left as they are"}, 1.21},
        {"oneparity",
         {"repairing rows {2,13,14} mod 24", "rows 13 mod 24: odd columns only", "rows 14 mod 24: odd columns only"},
         0.3},
        {"beside", {"repairing rows {5,7} mod 24"}, 0.3},
        // The even columns of rows 4 are 0.3 % darker where the frame's own rows are 0.3 % brighter.
        {"weak", {"repairing rows {3,4} mod 24"}, 0.3},
        // Rows at black have no signal to lift where they serve as neighbours: rows beside them
        // once measured as no number, and the banding of rows 7 was not found at all.
        {"dead", {"repairing rows {5,7} mod 24"}, 0.3},
        {"noisy", {"no banding detected"}, 0.0},
    };
    ScratchDir dir;
    const std::string script = "/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/fixtures/banding_cases.py ";
    std::string names;
    for (const Case& c : cases) names += std::string(" ") + c.name;
    const CommandResult made = runCommand(script + "make " + quote(chart) + " " + quote(dir.file("")) + names);
    ASSERT_EQ(made.status, 0) << made.err;
    for (const Case& c : cases) {
        const std::string input = dir.file(std::string(c.name) + ".dng");
        const std::string output = dir.file(std::string(c.name) + "-out.dng");
        const CommandResult r = zaffrel("-irpdaf -uncompressed -o " + quote(output) + " " + quote(input));
        ASSERT_EQ(r.status, 0) << c.name << "\n" << r.out << r.err;
        for (const std::string& line : c.report)
            EXPECT_NE(r.out.find(line), std::string::npos) << c.name << "\n" << r.out;
    }
    const CommandResult j = runCommand(script + "judge " + quote(chart) + " " + quote(dir.file("")) + names);
    ASSERT_EQ(j.status, 0) << j.err;
    std::istringstream lines(j.out);
    for (const Case& c : cases) {
        std::string name;
        double changed = 0, worse = 0, banded = 0, after = 0, before = 0, phase = 0, parity = 0, block = 0;
        ASSERT_TRUE(lines >> name >> changed >> worse >> banded >> after >> before >> phase >> parity >> block)
            << j.out;
        ASSERT_EQ(name, c.name);
        std::printf("[   info   ] %-9s clean rows changed by up to %.4f %% (phase %.0f, parity %.0f, block %.0f); "
                    "banded blocks %.3f %% off after the repair, %.3f %% before, %.0f of %.0f worse\n",
                    c.name, changed, phase, parity, block, after, before, worse, banded);
        EXPECT_LE(changed, 0.05) << c.name << ": phase " << phase << ", parity " << parity << ", block " << block;
        EXPECT_EQ(worse, 0.0) << c.name;
        EXPECT_LE(after, c.after) << c.name;
    }
}

// Inputs the repair cannot work on are skipped with a line, and the run goes on.
TEST(PdafRun, LinearInputIsSkippedNotRefused)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    const std::string input = makeFixture(dir, "linear.dng", "--width 256 --height 192 --linear --scene ramp");
    const std::string out = dir.file("out.dng");
    const CommandResult r = zaffrel("-irpdaf -demosaic -o " + quote(out) + " " + quote(input));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("*** Skipping IR PDAF repair for \"" + input + "\" (no bayer mosaic data)\n"), std::string::npos)
        << r.out;
    EXPECT_TRUE(std::filesystem::exists(out));
}
