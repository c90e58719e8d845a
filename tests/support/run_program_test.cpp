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
