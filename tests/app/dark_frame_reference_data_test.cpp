// With dark frames the first file read is a dark frame, yet the picture's white balance, crop,
// colour profile and preview belong to the reference input: a dark frame's neutral is whatever
// the camera metered on black. Dark frames here state another neutral, colour matrix, crop and
// baseline exposure than the inputs and hold nothing but their black, so a run with them must
// give what the same run without them gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_program.h"

using namespace testsupport;

namespace {

bool haveTifffile() { return runCommand("/usr/bin/python3 -c 'import tifffile, numpy'").status == 0; }

// Per-plane means of an exported TIFF.
std::vector<double> tiffMeans(const std::string& path)
{
    const CommandResult r = runCommand("/usr/bin/python3 -c \"import sys, tifffile; a = tifffile.imread(sys.argv[1])"
                                       ".astype(float); print(*a.reshape(-1, a.shape[-1]).mean(axis=0))\" " +
                                       quote(path));
    EXPECT_EQ(r.status, 0) << r.err;
    return numbers(r.out);
}

} // namespace

TEST(DarkFrameReferenceData, WhiteBalanceCropAndProfileComeFromTheReferenceInput)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    if (!haveTifffile()) GTEST_SKIP() << "python3 tifffile not installed";
    ScratchDir dir;
    const std::string in1 = dir.file("in1.dng"), in2 = dir.file("in2.dng"), dark = dir.file("dark.dng");
    for (const std::string& f : {in1, in2})
        ASSERT_EQ(runCommand(fixtureWriter() + " " + quote(f) + " --width 64 --height 48 --scene patches --noise 8 "
                             "--seed " + std::to_string(f == in1 ? 1 : 2) + " --neutral 0.45 1 0.62 --crop 2 2 60 44")
                      .status,
                  0);
    ASSERT_EQ(runCommand(fixtureWriter() + " " + quote(dark) +
                         " --width 64 --height 48 --scene flat --level 0 --noise 0 --neutral 0.9 1 0.3"
                         " --crop 8 8 32 16 --baseline-exposure 1.5"
                         " --color-matrix 1.4 -0.6 0.1 -0.2 0.9 0.3 0.2 -0.1 1.1")
                  .status,
              0);

    const std::string tags = "-s -AsShotNeutral -ColorMatrix1 -CalibrationIlluminant1 -BaselineExposure "
                             "-DefaultCropOrigin -DefaultCropSize -IFD0:ImageWidth -IFD0:ImageHeight -PreviewImageLength";
    // Without -wb the camera's neutral is used; with it the reference's colour profile turns the
    // temperature into a neutral.
    for (const char* options : {"", "-wb 4000 12"}) {
        std::string outputs[2], exports[2];
        for (int withDark = 0; withDark < 2; ++withDark) {
            const std::string stem = std::string(withDark ? "with" : "without");
            outputs[withDark] = dir.file(stem + ".dng");
            exports[withDark] = dir.file(stem + ".tiff");
            const CommandResult r =
                runCommand(zaffrelCommand() + " " + options + " -export " + quote(exports[withDark]) + " -o " +
                           quote(outputs[withDark]) + " " + quote(in1) + " " + quote(in2) +
                           (withDark ? " -dark " + quote(dark) : std::string()));
            ASSERT_EQ(r.status, 0) << options << r.out << r.err;
        }
        EXPECT_EQ(runCommand("exiftool " + tags + " " + quote(outputs[1])).out,
                  runCommand("exiftool " + tags + " " + quote(outputs[0])).out)
            << "[" << options << "]";
        const std::vector<double> with = tiffMeans(exports[1]), without = tiffMeans(exports[0]);
        ASSERT_EQ(with.size(), 3u) << options;
        ASSERT_EQ(without.size(), 3u) << options;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(with[c] / without[c], 1.0, 2e-3) << "[" << options << "] exported plane " << c;
    }
}
