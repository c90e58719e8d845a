/*
 * Runs the built program through the shell and checks its exit status, stderr and stdout on the
 * command-line paths: no arguments, help and version, bad options, non-ASCII names, and a current
 * folder that no longer exists. runProgram can put shell commands ahead of the program so a test
 * can set up the process first. Status 1 marks command-line refusals, which print a line starting
 * with "*** ".
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_program.h"
#include "support/series.h"

namespace {

using testsupport::CommandResult;
using testsupport::quote;

// Runs the program under test through the shell after the shell commands in before.
CommandResult runProgram(const std::string& arguments, const std::string& before = "")
{
    // The before text is joined directly to the program's name, so it must end in a separator such
    // as "&& ". When it is empty, the program runs alone.
    return testsupport::runCommand(before + testsupport::zaffrelCommand() + " " + arguments);
}

TEST(ProgramRun, NoArgumentsPrintsUsageAndFails)
{
    const CommandResult r = runProgram("");
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 checks that stderr begins with the banner and usage line, not merely
    // that it contains them.
    EXPECT_EQ(r.err.rfind("Zaffrel Version 0.8.0\n\nUsage:  zaffrel <options> input0 input1 [-dark] <dark1> <dark2>...\n", 0), 0u);
    // Finding the last option line and its blank line shows the usage text is printed to its end.
    EXPECT_NE(r.err.find("    -irpdafsim            Apply synthetic PDAF banding (for testing -irpdaf)\n\n"), std::string::npos);
}

TEST(ProgramRun, HelpAndVersionSucceed)
{
    const CommandResult help = runProgram("-h");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.err.find("Debugging Options:"), std::string::npos);
    const CommandResult version = runProgram("--Version");
    EXPECT_EQ(version.status, 0);
    // The whole of stderr is compared: a version request prints only the version line and
    // succeeds.
    EXPECT_EQ(version.err, "Zaffrel Version 0.8.0\n");
}

TEST(ProgramRun, CommandLineErrorsEndWithStatusOne)
{
    // a.dng need not exist. Each list must fail on its options with status 1, not on a missing
    // file.
    for (const char* args : {"-align", "-bogus a.dng", "-threads 0 a.dng", "-jxl_distance nan a.dng",
                             "-medianInMemory a.dng"}) {
        const CommandResult r = runProgram(args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.err.rfind("*** ", 0), 0u) << args << ": " << r.err;
    }
}

// Names that no narrow code page holds: the series folder, the wildcard the program expands and
// the output name arrive whole and name the files.
TEST(ProgramRun, NamesInAnyScriptReachTheFiles)
{
    testsupport::ScratchDir dir;
    // The folder name is written as UTF-8 bytes in the source.
    const std::string folder = dir.file("\xe5\x86\x99\xe7\x9c\x9f \xce\xbb"); // 写真 λ
    ASSERT_EQ(testsupport::writeSeries(folder, "--frames 2 --width 128 --height 96 --seed 3").frames.size(), 2u);
    // u8path reads the bytes as UTF-8 and utf8 turns the path back into a UTF-8 string for the
    // command line.
    const std::string output = testsupport::utf8(std::filesystem::u8path(folder) / std::filesystem::u8path("m\xc3\xa9rged \xce\xbb.dng"));
    // Quoting keeps the shell from expanding the wildcard, so the program must expand it itself.
    const std::string pattern = testsupport::utf8(std::filesystem::u8path(folder) / "frame_*.dng");
    const testsupport::CommandResult r =
        testsupport::runCommand(testsupport::zaffrelCommand() + " -o " + quote(output) + " " + quote(pattern));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(output))) << r.out << r.err;
    // stdout echoes the output name followed by a quote and dots, which shows the non-ASCII name
    // came through intact.
    EXPECT_NE(r.out.find("m\xc3\xa9rged \xce\xbb.dng\"..."), std::string::npos) << r.out;
}

TEST(ProgramRun, PathThatCannotBeMadeAbsoluteEndsTheRunUnsuccessfully)
{
    // With the current folder removed a relative name has no absolute form.
    if (testsupport::programIsWindows()) GTEST_SKIP() << "Windows cannot remove a process's current folder";
    const std::string dir = testsupport::utf8(std::filesystem::temp_directory_path() /
                                              ("zaffrel_gone_" + std::to_string(testsupport::processId())));
    // The shell creates the folder, enters it and removes it, so the program starts in a current
    // folder that is gone.
    const CommandResult r = runProgram("rel.dng", "mkdir -p " + quote(dir) + " && cd " + quote(dir) + " && rmdir " + quote(dir) + " && ");
    EXPECT_NE(r.status, 0);
    // The run fails, but not with status 1: this is not a command-line refusal.
    EXPECT_NE(r.status, 1);
    EXPECT_NE(r.err.find("weakly_canonical"), std::string::npos) << r.err;
}

} // namespace
