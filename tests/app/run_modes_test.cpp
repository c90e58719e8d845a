// Every processing mode runs to the end on a small series, and LibRaw reads what it wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_program.h"

using namespace testsupport;

TEST(RunModes, EveryModeWritesAFileThatLibRawReads)
{
    // The fixture writer and raw-identify come from the build machine's tools, so the test skips
    // without them.
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    std::string inputs;
    for (int i = 1; i <= 4; ++i) {
        const std::string f = dir.file("f" + std::to_string(i) + ".dng");
        // Each frame gets its own seed, so the four inputs differ and the merge modes have
        // distinct frames to combine.
        ASSERT_EQ(runCommand(fixtureWriter() + " " + quote(f) + " --width 128 --height 96 --noise 30 --seed " +
                             std::to_string(i) + " --noise-profile 0.0001 0.000001")
                      .status,
                  0);
        inputs += " " + quote(f);
    }
    // "-export " ends in a space so the loop can recognise it by exact match and append the TIFF
    // path.
    const char* modes[] = {"-demosaic", "-remosaic", "-super", "-align", "-alignRotate", "-align -alignMethod 1",
                           "-align -alignMethod 2", "-align -alignMethod 5", "-pixelshift", "-pixelshift -align", "-pixelshift -median",
                           "-pixelshift -align -deghost", "-deghost", "-deghost -demosaic", "-median -super",
                           "-median -medianInMemory -super", "-median -remosaic", "-max -demosaic",
                           "-testalignment -align", "-remosaic -float16", "-demosaic -lossy", "-wb 5000 10",
                           "-demosaicMethod 1 -demosaic", "-demosaicMethod 3 -demosaic", "-demosaicMethod 4 -demosaic",
                           "-demosaicMethod 5 -demosaic", "-demosaicMethod 6 -demosaic", "-resizeMethod 4 -super",
                           "-export " /* followed by a path below */};
    for (const char* mode : modes) {
        std::string options = mode;
        if (options == "-export ") options += quote(dir.file("edit.tiff"));
        const std::string out = dir.file("out.dng");
        // Removing the previous mode's output stops a stale file from passing the checks for a
        // mode that wrote nothing.
        std::filesystem::remove(out);
        const CommandResult r = runCommand(zaffrelCommand() + " " + options + " -o " + quote(out) + inputs);
        EXPECT_EQ(r.status, 0) << mode << "\n" << r.out << r.err;
        // Lossy outputs are checked by exiftool's SubIFD compression value, since raw-identify is
        // not used for them.
        if (options.find("-lossy") != std::string::npos) {
            // This LibRaw predates JPEG XL in DNG; exiftool at least sees the file and its codec.
            EXPECT_EQ(runCommand("exiftool -n -s3 -SubIFD:Compression " + quote(out)).out, "52546\n") << mode;
            continue;
        }
        const CommandResult id = runCommand("raw-identify -v " + quote(out));
        // raw-identify prints "Image size:" only when LibRaw has parsed the file.
        EXPECT_NE(id.out.find("Image size:"), std::string::npos) << mode << "\n" << id.out << id.err;
    }
    // This is checked after the loop: the -export run must also have written its TIFF.
    EXPECT_TRUE(std::filesystem::exists(dir.file("edit.tiff")));
}

// Combinations that no merge can make are refused before anything is read, with what to do
// (status 1): they failed in the merge, after every frame was read, as "Unknown error" (100).
TEST(RunModes, CombinationsNoMergeCanMakeAreRefusedOnTheCommandLine)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    std::string inputs;
    // Three frames is a count that no pixel-shift sequence accepts.
    for (int i = 1; i <= 3; ++i) {
        const std::string f = dir.file("f" + std::to_string(i) + ".dng");
        ASSERT_EQ(runCommand(fixtureWriter() + " " + quote(f) + " --width 64 --height 48 --seed " + std::to_string(i)).status, 0);
        inputs += " " + quote(f);
    }
    struct Case {
        const char* options;
        const char* err;
    };
    // Each case names the options and the exact stderr expected, including the frame count given
    // and what to do instead.
    for (const Case& c : {Case{"-pixelshift", "*** -pixelshift takes a sequence of 4, 8, 16 or 32 frames (3 given)\n"},
                          Case{"-alignMethod 4",
                               "*** -alignMethod 4 places the frames at the offsets of a pixel-shift sequence of 4, 8, 16 "
                               "or 32 frames (3 given); choose another -alignMethod\n"}}) {
        const std::string out = dir.file("out.dng");
        const CommandResult r = runCommand(zaffrelCommand() + " " + c.options + " -o " + quote(out) + inputs);
        EXPECT_EQ(r.status, 1) << c.options;
        // The whole of stderr is compared, so any extra output fails the test.
        EXPECT_EQ(r.err, c.err) << c.options;
        // Empty stdout and no output file show the refusal came before any frame was read or
        // anything was written.
        EXPECT_EQ(r.out, "") << c.options;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.options;
    }
}
