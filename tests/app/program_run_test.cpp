#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct ProgramResult {
    int status = -1;
    std::string err;
};

// Runs the built program through the shell with its standard error sent to a file.
ProgramResult runProgram(const std::string& arguments, const std::string& before = "")
{
    const std::filesystem::path errFile =
        std::filesystem::temp_directory_path() / ("zaffrel_run_" + std::to_string(::getpid()) + ".err");
    const std::string command =
        before + "'" ZAFFREL_BINARY_DIR "/zaffrel' " + arguments + " 2>'" + errFile.string() + "' </dev/null";
    const int raw = std::system(command.c_str());
    ProgramResult r;
    if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    std::ifstream in(errFile);
    std::stringstream ss;
    ss << in.rdbuf();
    r.err = ss.str();
    std::filesystem::remove(errFile);
    return r;
}

TEST(ProgramRun, NoArgumentsPrintsUsageAndFails)
{
    const ProgramResult r = runProgram("");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Zaffrel Version 0.8.0\n\nUsage:  zaffrel <options> input0 input1 [-dark] <dark1> <dark2>...\n", 0), 0u);
    EXPECT_NE(r.err.find("    -irpdafsim            Apply synthetic PDAF banding (for testing -irpdaf)\n\n"), std::string::npos);
}

TEST(ProgramRun, HelpAndVersionSucceed)
{
    const ProgramResult help = runProgram("-h");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.err.find("Debugging Options:"), std::string::npos);
    const ProgramResult version = runProgram("--Version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "Zaffrel Version 0.8.0\n");
}

TEST(ProgramRun, CommandLineErrorsEndWithStatusOne)
{
    for (const char* args : {"-align", "-bogus a.dng", "-threads 0 a.dng", "-jxl_distance nan a.dng",
                             "-medianInMemory a.dng"}) {
        const ProgramResult r = runProgram(args);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(r.err.rfind("*** ", 0), 0u) << args << ": " << r.err;
    }
}

TEST(ProgramRun, PathThatCannotBeMadeAbsoluteEndsTheRunUnsuccessfully)
{
    // With the current folder removed a relative name has no absolute form.
    const std::string dir = (std::filesystem::temp_directory_path() / ("zaffrel_gone_" + std::to_string(::getpid()))).string();
    const ProgramResult r = runProgram("rel.dng", "mkdir -p '" + dir + "' && cd '" + dir + "' && rmdir '" + dir + "' && ");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.status, 1);
    EXPECT_NE(r.err.find("weakly_canonical"), std::string::npos) << r.err;
}

} // namespace
