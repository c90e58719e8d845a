// The memory a run may count on: a container's memory limit, read from the control group that
// /proc/self/cgroup names, and the address-space limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/memory.h"
#include "tests/support/run_program.h"

namespace fs = std::filesystem;

namespace {

// A folder of control groups as the kernel mounts them, with limit files where the case puts them.
void writeLimit(const fs::path& root, const std::string& file, const std::string& value)
{
    fs::create_directories((root / file).parent_path());
    std::ofstream(root / file) << value << "\n";
}

TEST(Memory, ControlGroupLimitIsTheLeastOfTheGroupAndItsParents)
{
    struct Case {
        const char* name;
        std::string cgroup;                                     // the text of /proc/self/cgroup
        std::vector<std::pair<std::string, std::string>> files; // limit files below the mount
        uint64_t limit;
    } cases[] = {
        {"unified, the group's own", "0::/user/job\n", {{"user/job/memory.max", "4294967296"}}, 4294967296},
        {"unified, a parent's lower", "0::/user/job\n", {{"user/job/memory.max", "8589934592"}, {"user/memory.max", "2147483648"}}, 2147483648},
        {"unified, no limit", "0::/user/job\n", {{"user/job/memory.max", "max"}}, 0},
        // A container sees its own group as the root of the mount.
        {"unified, inside a container", "0::/\n", {{"memory.max", "1073741824"}}, 1073741824},
        {"unified, a group the mount does not show", "0::/outside/job\n", {{"memory.max", "1073741824"}}, 1073741824},
        {"memory controller", "4:memory:/process_api/abc\n2:cpu,cpuacct:/\n0::/\n", {{"memory/process_api/abc/memory.limit_in_bytes", "3221225472"}}, 3221225472},
        {"memory controller, no limit", "4:memory:/process_api/abc\n0::/\n", {{"memory/process_api/abc/memory.limit_in_bytes", "9223372036854771712"}, {"memory/memory.limit_in_bytes", "9223372036854771712"}}, 0},
        {"memory among other controllers", "3:cpu,memory:/a\n", {{"memory/a/memory.limit_in_bytes", "536870912"}}, 536870912},
        {"no control groups", "", {}, 0},
        {"a damaged file", "garbage\n0::\n", {{"memory.max", "12ab"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDir dir;
        const fs::path root = fs::path(dir.path()) / "cgroup";
        fs::create_directories(root);
        for (const auto& [file, value] : c.files) writeLimit(root, file, value);
        EXPECT_EQ(platform::controlGroupMemoryLimit(c.cgroup, root.string()), c.limit);
    }
}

// What the process can have is never more than the machine's memory (address-space limits are
// tested through the program, under prlimit).
TEST(Memory, UsableMemoryStaysWithinTheMachine)
{
    const uint64_t usable = platform::usableMemoryBytes();
    const uint64_t physical = platform::physicalMemoryBytes();
    if (physical == 0) GTEST_SKIP() << "the system does not tell its memory";
    EXPECT_GT(usable, 0u);
    EXPECT_LE(usable, physical);
}

} // namespace
