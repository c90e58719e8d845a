#include <gtest/gtest.h>

#include <string>

#include "support/run_program.h"

namespace {

using testsupport::CommandResult;

// Runs the built program through the shell after the shell commands in before.
CommandResult runProgram(const std::string& arguments, const std::string& before = "")
{
    return testsupport::runCommand(before + testsupport::quote(testsupport::zaffrelBinary()) + " " + arguments);
}

TEST(ProgramRun, NoArgumentsPrintsUsageAndFails)
{
    const CommandResult r = runProgram("");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Zaffrel Version 0.8.0\n\nUsage:  zaffrel <options> input0 input1 [-dark] <dark1> <dark2>...\n", 0), 0u);
    EXPECT_NE(r.err.find("    -irpdafsim            Apply synthetic PDAF banding (for testing -irpdaf)\n\n"), std::string::npos);
}

TEST(ProgramRun, HelpAndVersionSucceed)
{
    const CommandResult help = runProgram("-h");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.err.find("Debugging Options:"), std::string::npos);
    const CommandResult version = runProgram("--Version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "Zaffrel Version 0.8.0\n");
}

TEST(ProgramRun, CommandLineErrorsEndWithStatusOne)
{
    for (const char* args : {"-align", "-bogus a.dng", "-threads 0 a.dng", "-jxl_distance nan a.dng",
                             "-medianInMemory a.dng"}) {
        const CommandResult r = runProgram(args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.err.rfind("*** ", 0), 0u) << args << ": " << r.err;
    }
}

TEST(ProgramRun, PathThatCannotBeMadeAbsoluteEndsTheRunUnsuccessfully)
{
    // With the current folder removed a relative name has no absolute form.
    const std::string dir = (std::filesystem::temp_directory_path() / ("zaffrel_gone_" + std::to_string(::getpid()))).string();
    const CommandResult r = runProgram("rel.dng", "mkdir -p '" + dir + "' && cd '" + dir + "' && rmdir '" + dir + "' && ");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.status, 1);
    EXPECT_NE(r.err.find("weakly_canonical"), std::string::npos) << r.err;
}

} // namespace
