// Lossy JPEG XL output of a mosaic merge: every colour site keeps its mean, the file is much
// smaller than the lossless one, and djxl decodes each tile to what our reader reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/series.h"

using namespace testsupport;

namespace {

const std::string kPython = "/usr/bin/python3 " ZAFFREL_SOURCE_DIR;

// Raw samples as LibRaw reads them, as a 16-bit TIFF beside the file.
std::string unprocessed(const std::string& dng)
{
    const CommandResult r = runCommand("unprocessed_raw -T " + quote(dng));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return dng + ".tiff";
}

// Mean of the samples at (row, col) of every 2 x 2 cell of the whole image.
double siteMean(const std::string& tiff, int row, int col)
{
    const CommandResult r = runCommand(kPython + "/tests/tools/series_judge.py stats " + quote(tiff) +
                                       " 0 0 100000 100000 " + std::to_string(row) + " " + std::to_string(col));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<double> v = numbers(r.out);
    return v.empty() ? 0.0 : v[0];
}

} // namespace

TEST(LossyJpegXl, MosaicKeepsEveryColourSiteMean)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    const Series series = writeSeries(dir.file("series"), "--frames 5 --width 320 --height 224 --seed 3");
    const std::string inputs = arguments(series.frames);
    const std::string lossless = dir.file("lossless.dng"), lossy = dir.file("lossy.dng"), back = dir.file("back.dng");
    ASSERT_EQ(runCommand(zaffrelCommand() + " -o " + quote(lossless) + inputs).status, 0);
    const CommandResult r = runCommand(zaffrelCommand() + " -lossy -o " + quote(lossy) + inputs);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Writing lossy JXL DNG...\n"), std::string::npos);
    // Our reader undoes the interleave; the rewritten copy is read by LibRaw.
    ASSERT_EQ(runCommand(zaffrelCommand() + " -uncompressed -o " + quote(back) + " " + quote(lossy)).status, 0);

    EXPECT_LT(std::filesystem::file_size(lossy), std::filesystem::file_size(lossless) / 2);
    // Its samples are not the lossless file's, and neither is its RawDataUniqueID.
    std::istringstream ids(runCommand("exiftool -T -RawDataUniqueID " + quote(lossless) + " " + quote(lossy)).out);
    std::string losslessId, lossyId;
    std::getline(ids, losslessId);
    std::getline(ids, lossyId);
    EXPECT_EQ(losslessId.size(), 32u) << losslessId;
    EXPECT_EQ(lossyId.size(), 32u) << lossyId;
    EXPECT_NE(losslessId, lossyId);

    const std::string plain = unprocessed(back);
    const std::string reference = unprocessed(lossless);
    const double black = 2048.0; // the series' black 512 of 16383 on the 16-bit scale
    const int sites[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (const auto& s : sites) {
        SCOPED_TRACE("site " + std::to_string(s[0]) + "," + std::to_string(s[1]));
        const double want = siteMean(reference, s[0], s[1]) - black;
        const double got = siteMean(plain, s[0], s[1]) - black;
        ASSERT_GT(want, 1000.0);
        EXPECT_NEAR(got / want, 1.0, 0.002);
    }

    // Every tile decoded by djxl and put back by the interleave tags gives the samples our
    // reader read (both decoders are exact for the same codestream).
    const CommandResult j =
        runCommand(kPython + "/tests/fixtures/jxl_mosaic_judge.py " + quote(lossy) + " " + quote(plain));
    ASSERT_EQ(j.status, 0) << j.out << j.err;
    const std::vector<double> v = numbers(j.out);
    ASSERT_EQ(v.size(), 4u) << j.out;
    EXPECT_EQ(v[0], 2) << "RowInterleaveFactor";
    EXPECT_EQ(v[1], 2) << "ColumnInterleaveFactor";
    EXPECT_GT(v[2], 1) << "tiles";
    EXPECT_LE(v[3], 1.0) << "largest difference between djxl and our reader";
}
