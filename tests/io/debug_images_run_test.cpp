// -saveMask and -testMask through whole runs: the saved TIFFs are read by tifffile, a second
// run with the same inputs passes, and a run whose result changed fails and leaves a -FAIL file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/run_folder.h"
#include "support/run_program.h"

using namespace testsupport;

namespace {

std::string makeFrame(const ScratchDir& dir, const std::string& name, const std::string& options)
{
    const std::string path = dir.file(name);
    EXPECT_EQ(runCommand(fixtureWriter() + " " + quote(path) + " " + options).status, 0);
    return path;
}

} // namespace

TEST(DebugImagesRun, SavesThenTestsSelectedImages)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    const std::string a = makeFrame(dir, "a.dng", "--noise 20 --seed 1");
    const std::string b = makeFrame(dir, "b.dng", "--noise 20 --seed 2");
    const std::string out = dir.file("merged.dng");
    const std::string base = zaffrelCommand() + " -exposureMethod 1 -o " + quote(out) + " ";

    const CommandResult saved = runCommand(base + "-saveMask ACCUM " + quote(a) + " " + quote(b));
    ASSERT_EQ(saved.status, 0) << saved.err;
    for (const char* name : {"merged-accumulation-0.TIFF", "merged-accumulation-1.TIFF", "merged-mask-accumulation-1.TIFF"}) {
        const std::string tiff = dir.file(name);
        ASSERT_TRUE(std::filesystem::exists(tiff)) << name << "\n" << saved.out;
        // The folder is made absolute by the program, then joined with "/" on every system.
        const std::string shown = asProgramSeesIt(utf8(dir.path())) + "/" + name;
        EXPECT_NE(saved.out.find("Writing \"" + shown + "\"...\n"), std::string::npos) << saved.out;
        const CommandResult info = runCommand("/usr/bin/python3 -c \"import sys,tifffile; a=tifffile.imread(sys.argv[1]); "
                                              "print(a.dtype, a.shape)\" " + quote(tiff));
        EXPECT_EQ(info.out, "float32 (48, 64)\n") << name << info.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("merged-final-image.TIFF")));

    const CommandResult same = runCommand(base + "-testMask accumulation-1 " + quote(a) + " " + quote(b));
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_NE(same.out.find("Testing \"" + asProgramSeesIt(utf8(dir.path())) + "/merged-accumulation-1.TIFF\"...\n"),
              std::string::npos);
    EXPECT_NE(same.out.find("  \033[1;32mPASS\033[0m: All pixels match (3072 pixels checked)\n"), std::string::npos)
        << same.out;
    EXPECT_EQ(same.out.find("FAIL"), std::string::npos) << same.out;

    const std::string c = makeFrame(dir, "c.dng", "--noise 20 --seed 3");
    // The output of other frames next: the earlier merge is not its to replace.
    std::filesystem::remove(out);
    const CommandResult changed = runCommand(base + "-testMask accumulation-1 " + quote(a) + " " + quote(c));
    EXPECT_EQ(changed.status, 0) << "a failed comparison does not change the exit status";
    EXPECT_NE(changed.out.find("  \033[1;31mFAIL\033[0m: Cnt: "), std::string::npos) << changed.out;
    EXPECT_TRUE(std::filesystem::exists(dir.file("merged-accumulation-1-FAIL.TIFF")));

    std::filesystem::remove(out);
    const CommandResult missing = runCommand(base + "-testMask final-image " + quote(a) + " " + quote(b));
    EXPECT_EQ(missing.status, 0);
    EXPECT_NE(missing.out.find("  ERROR: Failed to load saved TIFF for comparison (error 100002)\n"
                               "    Make sure you run with --saveMask first to generate the reference files\n"),
              std::string::npos)
        << missing.out;
    EXPECT_NE(missing.err.find("Unable to open file"), std::string::npos) << missing.err;
}

// A debug image replaces only a TIFF that zaffrel wrote, an earlier run's debug image as
// -testMask reads it: a note of the user's and a camera frame (a DNG) that bear debug images'
// names stay as they were, each named in a warning, while the run writes the rest as usual.
TEST(DebugImagesRun, FilesOfTheUsersAreNotReplaced)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    const std::string a = makeFrame(dir, "a.dng", "--noise 20 --seed 1");
    const std::string b = makeFrame(dir, "b.dng", "--noise 20 --seed 2");
    const std::string c = makeFrame(dir, "c.dng", "--noise 20 --seed 3");
    const std::string base = zaffrelCommand() + " -exposureMethod 1 -o " + quote(dir.file("merged.dng")) + " -saveMask ACCUM ";
    ASSERT_EQ(runCommand(base + quote(a) + " " + quote(b)).status, 0);
    std::filesystem::remove(std::filesystem::u8path(dir.file("merged.dng")));
    {
        std::ofstream(std::filesystem::u8path(dir.file("merged-accumulation-0.TIFF"))) << "notes of mine\n";
    }
    std::filesystem::copy_file(std::filesystem::u8path(b), std::filesystem::u8path(dir.file("merged-mask-accumulation-1.TIFF")),
                               std::filesystem::copy_options::overwrite_existing);
    const auto before = digests(dir.path());

    // Other frames: the debug image that stays an earlier run's changes.
    const CommandResult r = runCommand(base + quote(a) + " " + quote(c));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* kept : {"merged-accumulation-0.TIFF", "merged-mask-accumulation-1.TIFF"}) {
        const std::string shown = asProgramSeesIt(utf8(dir.path())) + "/" + kept;
        EXPECT_NE(r.err.find("*** Warning: \"" + shown + "\" is no debug image of zaffrel's; it stays as it is, and "
                             "this debug image is not written\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out.find("Writing \"" + shown + "\""), std::string::npos) << r.out;
    }
    auto after = digests(dir.path());
    EXPECT_EQ(after.erase("merged.dng"), 1u);
    EXPECT_NE(after.at("merged-accumulation-1.TIFF"), before.at("merged-accumulation-1.TIFF"))
        << "the earlier run's debug image is written over";
    after.erase("merged-accumulation-1.TIFF");
    auto expected = before;
    expected.erase("merged-accumulation-1.TIFF");
    EXPECT_EQ(after, expected) << "a file of the user's, an input or another file changed";
}
