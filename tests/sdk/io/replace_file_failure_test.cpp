// An output whose folder goes away or becomes read-only before it is moved over its target:
// the move fails as a write error naming the target and the reason, and an earlier file of
// that name stays as it was. Removing the folder of an open file and users are the build
// machine's.
#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "sdk/io/replace_file.h"
#include "tests/support/dng_errors.h"
#include "tests/support/run_program.h"

namespace fs = std::filesystem;

namespace {

// Writes a few bytes to the target's temporary file, spoils the folder, then commits.
int32 commitAfter(const std::string& target, const std::function<void()>& spoil, std::string* printed)
{
    return testsupport::errorOf(
        [&] {
            dng_replace_file f(target.c_str());
            f.Stream().Put("new", 3);
            spoil();
            f.Commit();
        },
        printed);
}

TEST(ReplaceFileFailure, FolderRemovedBeforeTheMove)
{
    testsupport::ScratchDir dir;
    const std::string folder = dir.file("sub"), target = folder + "/out.dng";
    fs::create_directory(folder);
    std::string printed;
    EXPECT_EQ(commitAfter(target, [&] { fs::remove_all(folder); }, &printed), dng_error_write_file);
    EXPECT_EQ(printed, "*** Error: File write error (" + target + ": No such file or directory) ***\n");
    EXPECT_FALSE(fs::exists(folder));
}

// Write access to the folder taken away: in a child, which as root first becomes a user
// that permissions hold for. Its status: 0 as expected, 1 a fault, 2 when it cannot change user.
TEST(ReplaceFileFailure, FolderMadeReadOnlyBeforeTheMove)
{
    testsupport::ScratchDir dir;
    const std::string folder = dir.file("sub"), target = folder + "/out.dng";
    fs::create_directory(folder);
    { std::ofstream(target, std::ios::binary) << "old"; }
    constexpr uid_t kNobody = 65534;
    const bool root = ::geteuid() == 0;
    if (root && (::chown(folder.c_str(), kNobody, kNobody) != 0 || ::chown(target.c_str(), kNobody, kNobody) != 0))
        GTEST_SKIP() << "cannot hand the folder to another user";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) std::_Exit(2);
        std::string printed;
        const int32 code = commitAfter(target, [&] { fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec); },
                                       &printed);
        const bool expected = code == dng_error_write_file &&
                              printed == "*** Error: File write error (" + target + ": Permission denied) ***\n" &&
                              testsupport::readFile(target) == "old";
        if (!expected) std::fprintf(stderr, "code %d, printed: %s", (int)code, printed.c_str());
        std::_Exit(expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    fs::permissions(folder, fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot run as another user";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
#endif
