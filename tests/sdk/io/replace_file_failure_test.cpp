// An output whose folder goes away or becomes read-only before it is moved over its target:
// the move fails as a write error naming the target and the reason, and an earlier file of
// that name stays as it was. Removing the folder of an open file and users are the build
// machine's.
#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "platform/temporary_files.h"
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

// The system's move, but for the moves an instant's change of the folders would stop: the
// output's, and the one that takes the export back (the earlier export put back, or the new one
// returned to its temporary name).
bool moveStoppedAtTheOutput(const char* from, const char* to)
{
    const std::string f = from, t = to;
    auto endsWith = [](const std::string& s, const std::string& tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (endsWith(t, "/out.dng") || endsWith(f, "/exp.tif") || testsupport::readFile(f) == "earlier export") {
        errno = EPERM;
        return false;
    }
    return std::rename(from, to) == 0;
}

// An export and an output that commit as one, where the output cannot take its place and the
// export cannot be taken back either: the export's folder holds the earlier export under its
// second name, which the run leaves and names, beside this run's export, or this run's export
// alone where there was none; the run ends with the output's write error.
TEST(ReplaceFileFailure, AnExportThatCannotBeTakenBackIsNamed)
{
    for (const bool earlier : {true, false}) {
        SCOPED_TRACE(earlier ? "an earlier export" : "no earlier export");
        testsupport::ScratchDir dir;
        const std::string exported = dir.file("exp.tif"), output = dir.file("out.dng");
        if (earlier) std::ofstream(exported, std::ios::binary) << "earlier export";
        const std::size_t listed = platform::temporaryCount();
        std::string printed, exportTemporary;
        const int32 code = testsupport::errorOf(
            [&] {
                dng_replace_file e(exported.c_str()), o(output.c_str());
                exportTemporary = e.TempPath();
                e.Stream().Put("new export", 10);
                o.Stream().Put("new output", 10);
                dng_replace_file::CommitTogether({&e, &o}, moveStoppedAtTheOutput);
            },
            &printed);
        EXPECT_EQ(code, dng_error_write_file);
        // The export's temporary name stays listed for the run to remove (no file has it now);
        // the earlier export's second name is not the run's to remove.
        EXPECT_FALSE(fs::exists(exportTemporary));
        platform::removeTemporary(exportTemporary);
        EXPECT_EQ(platform::temporaryCount(), listed);
        std::map<std::string, std::string> left;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            left[testsupport::utf8(entry.path())] = testsupport::readFile(testsupport::utf8(entry.path()));
        const std::string error = "*** Error: File write error (" + output + ": Operation not permitted) ***\n";
        if (!earlier) {
            EXPECT_EQ(left, (std::map<std::string, std::string>{{exported, "new export"}}));
            EXPECT_EQ(printed, "*** \"" + exported + "\" holds this run's new file: taking it back failed (Operation "
                               "not permitted)\n" + error);
            continue;
        }
        ASSERT_EQ(left.size(), 2u);
        EXPECT_EQ(left[exported], "new export");
        const auto kept = std::find_if(left.begin(), left.end(), [&](const auto& e) { return e.first != exported; });
        EXPECT_EQ(kept->second, "earlier export");
        EXPECT_EQ(printed, "*** The earlier \"" + exported + "\" could not be put back (Operation not permitted): it is "
                           "now \"" + kept->first + "\", and \"" + exported + "\" holds this run's new file\n" + error);
    }
}

} // namespace
#endif
