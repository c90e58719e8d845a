// End-to-end runs of -flatfield and -rescale on fixture DNGs written by the independent
// writer; the merged samples are read back by dcraw.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/run_program.h"

using namespace testsupport;

namespace {

std::string makeDng(const ScratchDir& dir, const std::string& name, const std::string& options)
{
    const std::string path = dir.file(name + ".dng");
    const CommandResult r = runCommand(fixtureWriter() + " " + quote(path) + " " + options);
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

CommandResult zaffrel(const std::string& arguments) { return runCommand(quote(zaffrelBinary()) + " " + arguments); }

// dcraw's raw samples of a DNG, minus its black level, summarised by a Python expression over
// the array a (and the black level bl).
std::string measure(const std::string& dng, const std::string& expression)
{
    const std::string script = "import subprocess,io,sys,numpy as np,tifffile\n"
                               "t=subprocess.run(['dcraw','-D','-4','-T','-c',sys.argv[1]],check=True,capture_output=True).stdout\n"
                               "bl=float(subprocess.run(['exiftool','-s3','-BlackLevel',sys.argv[1]],capture_output=True,text=True).stdout.split()[0])\n"
                               "a=tifffile.imread(io.BytesIO(t)).astype(np.float64)\n"
                               "print(" + expression + ")\n";
    const CommandResult r = runCommand("/usr/bin/python3 -c " + quote(script) + " " + quote(dng));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

} // namespace

TEST(RescaleRun, DimSeriesReachesJustBelowFullScale)
{
    ScratchDir dir;
    std::string inputs;
    for (int i = 1; i <= 2; ++i)
        inputs += " " + quote(makeDng(dir, "dim" + std::to_string(i),
                                      "--width 256 --height 192 --scene ramp --gain 0.3 --noise 10 --seed " + std::to_string(i)));
    {
        const std::string out = dir.file("clip0.dng");
        const CommandResult r = zaffrel("-rescale -clipPercent 0 -o " + quote(out) + inputs);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        double top = 0, black = -1;
        std::sscanf(measure(out, "'%g %g' % (a.max(), bl)").c_str(), "%lf %lf", &top, &black);
        EXPECT_EQ(black, 0.0) << "no black level is added back to a rescaled image";
        EXPECT_NEAR(top, 65520, 1);
    }
    {
        const std::string out = dir.file("clip01.dng");
        const CommandResult r = zaffrel("-ettr -clip 0.1 -o " + quote(out) + inputs);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        double clipped = 0;
        std::sscanf(measure(out, "(a >= 65519.5).mean() * 100").c_str(), "%lf", &clipped);
        EXPECT_NEAR(clipped, 0.1, 0.02) << "percent of samples at or above the target";
    }
}

// A series and a flat field with the same lens fall-off (corners at about 60 %). The residual
// left after the correction is mostly geometric: a block's mean stands at the block's top-left
// pixel, and the last block row and column are flat. It shrinks with the frame's size in blocks
// (about 5.8 % here at 12 x 8 blocks, 2.7 % at 24 x 16).
TEST(FlatFieldRun, SeriesWithTheFlatsVignetteComesOutFlatter)
{
    ScratchDir dir;
    const std::string size = "--width 768 --height 512 --scene flat --vignette 0.3 --noise 30 ";
    const std::string inputs = quote(makeDng(dir, "v1", size + "--level 0.4 --seed 1")) + " " +
                               quote(makeDng(dir, "v2", size + "--level 0.4 --seed 2"));
    const std::string flat = makeDng(dir, "flat", size + "--level 0.7 --seed 7");
    const std::string plain = dir.file("plain.dng"), corrected = dir.file("corrected.dng");
    ASSERT_EQ(zaffrel("-o " + quote(plain) + " " + inputs).status, 0);
    const CommandResult r = zaffrel("-flatfield " + quote(flat) + " -o " + quote(corrected) + " " + inputs);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string sd = "'%g' % max((a[y::2, x::2] - bl).std() / (a[y::2, x::2] - bl).mean() for y in (0, 1) for x in (0, 1))";
    double before = 0, after = 1;
    std::sscanf(measure(plain, sd).c_str(), "%lf", &before);
    std::sscanf(measure(corrected, sd).c_str(), "%lf", &after);
    std::printf("relative sd per colour site: %.4f uncorrected, %.4f corrected\n", before, after);
    EXPECT_GT(before, 0.11);
    EXPECT_LT(after, 0.065);
}

TEST(FlatFieldRun, BlackFlatFieldIsRefused)
{
    ScratchDir dir;
    const std::string input = makeDng(dir, "in", "--width 128 --height 96 --scene flat --level 0.3");
    const std::string flat = makeDng(dir, "black", "--width 128 --height 96 --scene flat --level 0");
    const CommandResult r = zaffrel("-flatfield " + quote(flat) + " -o " + quote(dir.file("out.dng")) + " " + quote(input));
    EXPECT_EQ(r.status, 100);
    EXPECT_NE(r.err.find("Flat field has no signal above the black level"), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.dng")));
}
