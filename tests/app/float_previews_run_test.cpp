// The previews and thumbnail of a floating-point output show the picture of the 16-bit output of
// the same merge: file browsers, and raw developers that match their first look to the preview,
// follow them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/run_program.h"
#include "support/series.h"

using namespace testsupport;

namespace {

const char* const kCamera = "tinydng-colorchart-Canon550D-ML.dng";

struct PreviewCase {
    const char* name;
    const char* options;
    bool bracket; // a -2/0/+2 EV bracket of the series writer, else the real camera file
};

// The camera file's black level stands at 14 % of its range; a bracket's average whose darkest
// frame is the target is stored at the inputs' mean exposure, four times the target's level.
const PreviewCase kCases[] = {
    {"CameraFilterRun", "", false},
    {"CameraDemosaic", "-demosaic", false},
    {"BracketDarkestTarget", "-target 0", true},
};

class FloatPreviews : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(FloatPreviews, ShowTheSixteenBitOutputsPicture)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    if (!haveTool("exiftool") || !haveTool("djpeg")) GTEST_SKIP() << "exiftool or djpeg not installed";
    const PreviewCase& c = GetParam();
    ScratchDir dir;
    std::string inputs;
    if (c.bracket) {
        inputs = arguments(writeSeries(dir.file("series"), "--frames 3 --bracket 2 --width 384 --height 256 --seed 3").frames);
    } else {
        const std::string camera = realTestData(kCamera);
        if (camera.empty()) GTEST_SKIP() << "real test data (../shared) absent: " << kCamera << " not found";
        inputs = " " + quote(camera);
    }
    std::string outputs;
    for (const char* depth : {"", "-float", "-float24", "-float32"}) {
        const std::string out = dir.file(std::string("out") + depth + ".dng");
        const CommandResult r = runCommand(zaffrelCommand() + " " + c.options + " " + depth + " -o " + quote(out) + inputs);
        ASSERT_EQ(r.status, 0) << depth << r.out << r.err;
        outputs += " " + quote(out);
    }

    const CommandResult j = runCommand("/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/fixtures/preview_judge.py" + outputs);
    ASSERT_EQ(j.status, 0) << j.out << j.err;
    std::istringstream lines(j.out);
    int judged = 0;
    for (std::string file, kind; lines >> file >> kind;) {
        double brightness = 0, grid = 1e9;
        lines >> brightness >> grid;
        SCOPED_TRACE(file + " " + kind);
        EXPECT_NEAR(brightness, 1.0, 0.02);
        EXPECT_LE(grid, 2.0);
        ++judged;
    }
    EXPECT_EQ(judged, 6) << j.out; // three float depths, each with a preview and a thumbnail
}

INSTANTIATE_TEST_SUITE_P(Merges, FloatPreviews, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
