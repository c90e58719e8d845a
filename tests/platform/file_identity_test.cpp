#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/file_identity.h"
#include "platform/file_open.h"
#include "tests/support/run_program.h"

namespace fs = std::filesystem;

namespace {

TEST(FileIdentity, SeesThroughSpellingsAndLinks)
{
    testsupport::ScratchDir dir;
    const std::string a = dir.file("a.dng"), b = dir.file("b.dng");
    std::ofstream(a) << "a";
    std::ofstream(b) << "a";
    fs::create_directory(dir.file("sub"));
    fs::create_symlink(a, dir.file("soft.dng"));
    fs::create_hard_link(a, dir.file("hard.dng"));
    struct Case {
        std::string other;
        bool same;
    } cases[] = {
        {a, true},
        {dir.file("sub/../a.dng"), true},
        {dir.file("./a.dng"), true},
        {dir.file("soft.dng"), true},
        {dir.file("hard.dng"), true},
        {b, false},                       // equal content is not identity
        {dir.file("missing.dng"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::sameFile(a, c.other), c.same) << c.other;
    EXPECT_FALSE(platform::sameFile(dir.file("missing.dng"), dir.file("missing.dng")));
}

TEST(FileIdentity, NonRegularFilesAreNotOpenedForReading)
{
    testsupport::ScratchDir dir;
    const std::string regular = dir.file("r.dng"), fifo = dir.file("pipe.dng");
    std::ofstream(regular) << "r";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(platform::existsButNotRegular(regular));
    EXPECT_TRUE(platform::existsButNotRegular(fifo));
    EXPECT_TRUE(platform::existsButNotRegular(dir.path().string()));
    EXPECT_FALSE(platform::existsButNotRegular(dir.file("missing")));
    EXPECT_TRUE(platform::entryExists(fifo));
    EXPECT_FALSE(platform::entryExists(dir.file("missing")));

    std::FILE* f = platform::openRegularFile(regular.c_str());
    ASSERT_TRUE(f);
    EXPECT_EQ(std::fgetc(f), 'r');
    std::fclose(f);
    // Would block for good on a pipe without a writer; here it returns at once.
    for (const std::string& p : {fifo, dir.path().string(), std::string("/dev/zero")}) {
        errno = 0;
        EXPECT_EQ(platform::openRegularFile(p.c_str()), nullptr) << p;
        EXPECT_EQ(errno, EINVAL) << p;
    }
}

} // namespace
