// The command runner the tests read other programs' output with.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/run_program.h"

namespace {

// Sets ZAFFREL_PROGRAM for one test and puts back what the run had (the emulated runs set it).
class ProgramUnderTest {
public:
    explicit ProgramUnderTest(const char* command)
    {
        if (const char* p = std::getenv("ZAFFREL_PROGRAM")) saved_ = p;
        testsupport::setEnvironment("ZAFFREL_PROGRAM", command);
    }
    ~ProgramUnderTest() { testsupport::setEnvironment("ZAFFREL_PROGRAM", saved_ ? saved_->c_str() : nullptr); }

private:
    std::optional<std::string> saved_;
};

} // namespace

// Only the program under test (the Windows program under wine) has its CR LF line ends made
// LF; another program's output is binary data to the tests (dcraw's images) and arrives byte
// for byte, CR LF pairs and all.
TEST(RunCommand, KeepsOtherProgramsOutputByteForByte)
{
    if (testsupport::kWindows) GTEST_SKIP() << "uses the build machine's shell";
    const std::string bytes("P5\r\n\x01\r\n\x00\r\r\n", 11);
    const std::string printed = "printf 'P5\\r\\n\\001\\r\\n\\000\\r\\r\\n'";
    {
        const ProgramUnderTest other("printf 'zaffrel\\r\\n'; true");
        const testsupport::CommandResult tool = testsupport::runCommand(printed);
        EXPECT_EQ(tool.status, 0);
        EXPECT_EQ(tool.out, bytes);
        const testsupport::CommandResult program = testsupport::runCommand(testsupport::zaffrelCommand() + " -version");
        EXPECT_EQ(program.out, "zaffrel\n");
    }
    const ProgramUnderTest none(nullptr);
    EXPECT_EQ(testsupport::runCommand(printed).out, bytes);
}

// Wine's own lines about its client and server tell a hiccup of the emulator; a crash of the
// program and the program's own errors do not.
TEST(RunCommand, TellsWineOwnErrorsFromTheProgramsFailures)
{
    struct Case {
        const char* output;
        const char* own;
    };
    const Case cases[] = {
        {"wine client error:0: recvmsg: Connection reset by peer\n", "wine client error:0: recvmsg: Connection reset by peer"},
        {"Black Level 2048 -> (0.07, 0.03, 0.05)\r\nwine client error:4c: write: Bad file descriptor\r\n",
         "wine client error:4c: write: Bad file descriptor"},
        {"wine: a wine server seems to be running, but I cannot connect to it.\n",
         "wine: a wine server seems to be running, but I cannot connect to it."},
        {"wineserver: could not save registry branch\n", "wineserver: could not save registry branch"},
        {"wine: Unhandled page fault on read access to 0000000000000000 at address 0000000140001234\n", ""},
        {"*** Error: Unable to open file (/photos/server/a.dng: No such file or directory) ***\n", ""},
        {"  wine client error: quoted in a line of ours\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(testsupport::wineOwnError(c.output), c.own) << c.output;
}
