// Merges of copies of one frame give that frame back: the average, median, minimum and maximum
// of equal samples, deghosting and alignment of frames that do not move, with the frame's crop
// and colour tags, judged by dcraw and exiftool.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/portable.h"
#include "support/run_program.h"
#include "support/series.h"

using namespace testsupport;

namespace {

struct Run {
    std::string options;
    double bound; // in output levels, for samples above the frame's black
};

// Merges three copies of the frame with each run's options and judges every output.
void judgeCopies(const std::string& frame, const std::vector<Run>& runs)
{
    ScratchDir dir;
    std::string copies;
    for (const char* name : {"a.dng", "b.dng", "c.dng"}) {
        std::filesystem::copy_file(frame, dir.file(name));
        copies += " " + quote(dir.file(name));
    }
    std::string outputs;
    for (size_t i = 0; i < runs.size(); ++i) {
        const std::string out = dir.file("out" + std::to_string(i) + ".dng");
        const CommandResult r = runCommand(zaffrelCommand() + " " + runs[i].options + " -o " + quote(out) + copies);
        ASSERT_EQ(r.status, 0) << runs[i].options << r.out << r.err;
        outputs += " " + quote(out);
    }
    const CommandResult j = runCommand("/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/fixtures/identity_judge.py " +
                                       quote(dir.file("a.dng")) + outputs);
    ASSERT_EQ(j.status, 0) << j.out << j.err;
    const std::vector<double> v = numbers(j.out);
    ASSERT_EQ(v.size(), 5 * runs.size()) << j.out;
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs[i].options);
        const double* r = &v[5 * i];
        EXPECT_LE(r[0], runs[i].bound) << "largest difference above black";
        // Integer mosaic output keeps the samples below black as well.
        if (runs[i].bound == 0.5) { EXPECT_LE(r[1], 0.5) << "largest difference anywhere"; }
        EXPECT_EQ(r[3], 1) << "default crop";
        EXPECT_EQ(r[4], 1) << "AsShotNeutral and ColorMatrix1";
    }
}

} // namespace

TEST(IdentityMerge, CopiesOfARealCameraFrameMergeToItsOwnSamples)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    const std::string real = realTestData("tinydng-colorchart-Canon550D-ML.dng");
    if (real.empty()) GTEST_SKIP() << realTestDataMissing("tinydng-colorchart-Canon550D-ML.dng");
    // A mosaic output keeps every sample to its rounding on the 16-bit scale; the demosaiced
    // output rounds twice (and holds no sample below black, its black being 0).
    judgeCopies(real, {{"", 0.5}, {"-median", 0.5}, {"-align", 1.1}});
}

TEST(IdentityMerge, CopiesOfASeriesFrameMergeToItsOwnSamplesInEveryMode)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    const Series series = writeSeries(dir.file("series"), "--frames 1 --width 160 --height 120 --texture --seed 4");
    ASSERT_EQ(series.frames.size(), 1u);
    judgeCopies(series.frames[0], {{"-minimum", 0.5},
                                   {"-maximum", 0.5},
                                   {"-median -medianInMemory", 0.5},
                                   {"-alignRotate -remosaic", 0.5},
                                   {"-deghost", 1.1},
                                   {"-align -median", 1.1}});
}
