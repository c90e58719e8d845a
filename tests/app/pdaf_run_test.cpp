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

CommandResult zaffrel(const std::string& arguments) { return runCommand(quote(zaffrelBinary()) + " " + arguments); }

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

// The real camera frame has no banding: with -skipUnrepaired nothing is written. With the
// simulation the repaired frame is written; the debug images show the frame before and after.
// On this dim frame (signal about a fifth of the sample, the rest black) the weakest simulated
// rows, 3 mod 24, fall below the flagging threshold, which is taken relative to the whole sample.
TEST(PdafRun, RealFrameIsLeftAloneUnlessBanded)
{
    const std::string chart = realTestData("tinydng-colorchart-Canon550D-ML.dng");
    if (chart.empty()) GTEST_SKIP() << "shared test data not found (../shared/testdata/real)";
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
    EXPECT_NE(r.out.find("IR PDAF (" + chart + "): repairing rows {4,5,6,28,29,30} mod 48"), std::string::npos) << r.out;
    ASSERT_TRUE(std::filesystem::exists(repaired));

    const std::vector<double> before = numbers(rowDeficits(dir, plain, simulated));
    const std::vector<double> after = numbers(rowDeficits(dir, plain, repaired));
    ASSERT_EQ(before.size(), 8u);
    ASSERT_EQ(after.size(), 8u);
    for (size_t i = 0; i < 8; ++i)
        std::printf("[   info   ] rows %zu mod 24, %s columns: %+.5f simulated, %+.5f repaired\n", 3 + i / 2,
                    i % 2 ? "odd" : "even", before[i], after[i]);
    for (size_t i = 2; i < 8; ++i) EXPECT_LT(std::abs(after[i]), 0.35 * std::abs(before[i])) << i;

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

// Inputs the repair cannot work on are skipped with a line, and the run goes on.
TEST(PdafRun, LinearInputIsSkippedNotRefused)
{
    ScratchDir dir;
    const std::string input = makeFixture(dir, "linear.dng", "--width 256 --height 192 --linear --scene ramp");
    const std::string out = dir.file("out.dng");
    const CommandResult r = zaffrel("-irpdaf -demosaic -o " + quote(out) + " " + quote(input));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("*** Skipping IR PDAF repair for \"" + input + "\" (no bayer mosaic data)\n"), std::string::npos)
        << r.out;
    EXPECT_TRUE(std::filesystem::exists(out));
}
