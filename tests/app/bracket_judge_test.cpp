// An exposure bracket from the series writer, merged to float output: where the 0 EV reference
// clips, the merged highlight follows the darker frame and matches the scene's true level.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/run_program.h"

using namespace testsupport;

TEST(BracketJudge, ClippedHighlightsFollowTheDarkerFrames)
{
    ScratchDir dir;
    const std::string series = dir.file("series");
    ASSERT_EQ(runCommand(std::string(ZAFFREL_BINARY_DIR) + "/make_series --out " + quote(series) +
                         " --frames 3 --width 600 --height 400 --bracket 2 --seed 5")
                  .status,
              0);
    // The highlight patch's rectangle and true level (in units of the 0 EV frame's full scale).
    int top = 0, left = 0, bottom = 0, right = 0;
    double level = 0.0;
    {
        std::ifstream truth(series + "/truth.txt");
        for (std::string line; std::getline(truth, line);) {
            std::istringstream in(line);
            std::string key, t, l, b, r, lv;
            in >> key;
            if (key == "highlight_patch") in >> t >> top >> l >> left >> b >> bottom >> r >> right >> lv >> level;
        }
    }
    ASSERT_GT(level, 1.0) << "the highlight clips at 0 EV";

    const std::string out = dir.file("merged.dng");
    const CommandResult r = runCommand(quote(zaffrelBinary()) + " -float32 -o " + quote(out) + " " +
                                       quote(series + "/frame_1.dng") + " " + quote(series + "/frame_2.dng") + " " +
                                       quote(series + "/frame_3.dng"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("*** Exposure bracking detected."), std::string::npos);

    // Green sites inside the patch (away from its edges), decoded by the independent float reader.
    const CommandResult m = runCommand("/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/fixtures/float_raw_mean.py " +
                                       quote(out) + " " + std::to_string(top + 4) + " " + std::to_string(left + 4) +
                                       " " + std::to_string(bottom - 4) + " " + std::to_string(right - 4) + " 0 1");
    ASSERT_EQ(m.status, 0) << m.err;
    const double merged = std::atof(m.out.c_str() + 2);
    // Float output puts the reference's white (level 1 above black) at 2048.
    const double expected = level * 2048.0;
    EXPECT_NEAR(merged, expected, expected * 0.01) << m.out;
}

TEST(BracketJudge, EveryFileIsReadOnceWhenTheTargetMovesToTheFront)
{
    // The metered frame (frame_2) or the chosen one moves to the front; each file's tiles are read
    // once all the same, dark frames included.
    ScratchDir dir;
    const std::string series = dir.file("series");
    ASSERT_EQ(runCommand(std::string(ZAFFREL_BINARY_DIR) + "/make_series --out " + quote(series) +
                         " --frames 3 --width 200 --height 160 --bracket 2 --dark 2 --seed 6")
                  .status,
              0);
    const std::string frames = quote(series + "/frame_1.dng") + " " + quote(series + "/frame_2.dng") + " " +
                               quote(series + "/frame_3.dng");
    const std::string darks = " -dark " + quote(series + "/dark_1.dng") + " " + quote(series + "/dark_2.dng");
    struct Case {
        const char* name;
        std::string args;
        size_t files;
    };
    const Case cases[] = {
        {"metered frame first", frames, 3},
        {"chosen target", "-target 2 " + frames, 3},
        {"with dark frames", frames + darks, 5},
    };
    for (const Case& c : cases) {
        const CommandResult r =
            runCommand(quote(zaffrelBinary()) + " -timing -o " + quote(dir.file("out.dng")) + " " + c.args);
        ASSERT_EQ(r.status, 0) << c.name << r.out << r.err;
        size_t reads = 0;
        for (size_t at = r.out.find("dng_read_tiles_task"); at != std::string::npos;
             at = r.out.find("dng_read_tiles_task", at + 1))
            ++reads;
        EXPECT_EQ(reads, c.files) << c.name << "\n" << r.out;
    }
}
