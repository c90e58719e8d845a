#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process_list.h"

namespace fs = std::filesystem;

namespace {

// Starts a program in the background and ends it (by its own id) when the test is done.
class Background {
public:
    explicit Background(const std::string& command)
    {
        const fs::path pidFile = fs::temp_directory_path() / ("zf-pid-" + std::to_string(getpid()));
        const std::string line = command + " >/dev/null 2>&1 & echo $! > '" + pidFile.string() + "'";
        EXPECT_EQ(std::system(line.c_str()), 0);
        std::ifstream in(pidFile);
        in >> pid;
        fs::remove(pidFile);
        // Give exec a moment to replace the shell's image.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ~Background()
    {
        if (pid > 0) kill(pid, SIGKILL);
    }
    pid_t pid = 0;
};

} // namespace

TEST(ProcessList, FindsAProgramByItsFileNameIgnoringCase)
{
    const fs::path dir = fs::temp_directory_path() / ("zf-proc-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string name = "ZfEditor" + std::to_string(getpid()) + ".exe";
    fs::copy_file("/bin/sleep", dir / name, fs::copy_options::overwrite_existing);
    EXPECT_EQ(platform::isProcessRunning(name), std::optional<bool>(false));
    {
        Background editor("'" + (dir / name).string() + "' 30");
        ASSERT_GT(editor.pid, 0);
        std::string upper = name;
        for (char& c : upper) c = (char)std::toupper((unsigned char)c);
        EXPECT_EQ(platform::isProcessRunning(upper), std::optional<bool>(true));
        EXPECT_EQ(platform::isProcessRunning(name + "x"), std::optional<bool>(false));
    }
    fs::remove_all(dir);
}

TEST(ProcessList, FindsAScriptStartedByItsPath)
{
    const fs::path dir = fs::temp_directory_path() / ("zf-proc-s-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Short enough for the kernel's command name (15 characters).
    const std::string name = "zs" + std::to_string(getpid() % 100000) + ".exe";
    {
        std::ofstream s(dir / name);
        s << "#!/bin/sh\nwhile :; do sleep 0.1; done\n";
    }
    fs::permissions(dir / name, fs::perms::owner_all);
    {
        Background editor("'" + (dir / name).string() + "'");
        EXPECT_EQ(platform::isProcessRunning(name), std::optional<bool>(true));
    }
    fs::remove_all(dir);
}
