#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/process_list.h"
#include "support/portable.h"

namespace fs = std::filesystem;
using testsupport::kWindows;
using testsupport::utf8;

namespace {

// Waits (a minute at most, a guard against a start that never comes) until a file is there.
bool waitForFile(const fs::path& file)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Waits, as long as the stand-ins themselves may wait, while a program is listed as running.
std::optional<bool> runningOnceItCouldEnd(const std::string& name)
{
    for (int i = 0; i < 400 && platform::isProcessRunning(name) == std::optional<bool>(true); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return platform::isProcessRunning(name);
}

// Starts a copy of the stand-in converter under the given file name; it runs until the test
// ends it by creating the file it waits for. It is listed under that name once it has made its
// "running" file: the program itself runs by then, not the start that leads to it.
class Waiter {
public:
    Waiter(const fs::path& program, const fs::path& dir)
        : go_(dir / "go")
    {
        testsupport::setEnvironment("FAKE_CONVERTER_MODE", "await");
        started_ = platform::runProcess({utf8(program), utf8(go_), utf8(dir / "seen"), utf8(dir / "running")}, false).started;
        testsupport::setEnvironment("FAKE_CONVERTER_MODE", nullptr);
        running_ = started_ && waitForFile(dir / "running");
    }
    ~Waiter() { std::ofstream(go_) << "go"; }
    bool started() const { return started_; }
    bool running() const { return running_; }

private:
    fs::path go_;
    bool started_ = false;
    bool running_ = false;
};

} // namespace

TEST(ProcessList, FindsAProgramByItsFileNameIgnoringCase)
{
    const fs::path dir = testsupport::freshTempDir("zf-proc-");
    const std::string name = "ZfEditor" + std::to_string(testsupport::processId()) + ".exe";
    fs::copy_file(fs::u8path(testsupport::buildProgram("tests/fake_dng_converter")), dir / name);
    EXPECT_EQ(platform::isProcessRunning(name), std::optional<bool>(false));
    {
        Waiter editor(dir / name, dir);
        ASSERT_TRUE(editor.started());
        ASSERT_TRUE(editor.running());
        std::string upper = name;
        for (char& c : upper) c = (char)std::toupper((unsigned char)c);
        EXPECT_EQ(platform::isProcessRunning(upper), std::optional<bool>(true));
        EXPECT_EQ(platform::isProcessRunning(name + "x"), std::optional<bool>(false));
    }
    // A loaded machine can be slow to end it.
    EXPECT_EQ(runningOnceItCouldEnd(name), std::optional<bool>(false)) << "the editor ended";
    fs::remove_all(dir);
}

TEST(ProcessList, FindsAScriptStartedByItsPath)
{
    if (kWindows) GTEST_SKIP() << "scripts started by their path are a Linux matter";
    const fs::path dir = testsupport::freshTempDir("zf-proc-s-");
    // Short enough for the kernel's command name (15 characters).
    const std::string name = "zs" + std::to_string(testsupport::processId() % 100000) + ".exe";
    {
        std::ofstream s(dir / name);
        s << "#!/bin/sh\n: >\"$2\"\ni=0\nwhile [ ! -e \"$1\" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n";
    }
    fs::permissions(dir / name, fs::perms::owner_all);
    {
        const fs::path go = dir / "go";
        ASSERT_TRUE(platform::runProcess({utf8(dir / name), utf8(go), utf8(dir / "running")}, false).started);
        const bool running = waitForFile(dir / "running");
        EXPECT_TRUE(running) << "the script never ran";
        if (running) { EXPECT_EQ(platform::isProcessRunning(name), std::optional<bool>(true)); }
        std::ofstream(go) << "go";
    }
    EXPECT_EQ(runningOnceItCouldEnd(name), std::optional<bool>(false)) << "the script ended";
    fs::remove_all(dir);
}

TEST(ProcessList, AChildThatEndedIsNotRunningBeforeItIsWaitedFor)
{
    // The editor is started without waiting, so once it quits it lingers in the process table
    // (under its name, when that fits the kernel's 15 characters) until the run ends.
    const fs::path dir = testsupport::freshTempDir("zf-proc-z-");
    const std::string name = "zz" + std::to_string(testsupport::processId() % 100000) + ".exe";
    fs::copy_file(fs::u8path(testsupport::buildProgram("tests/fake_dng_converter")), dir / name);
    testsupport::setEnvironment("FAKE_CONVERTER_MODE", "nothing");
    const bool started = platform::runProcess({utf8(dir / name)}, false).started;
    testsupport::setEnvironment("FAKE_CONVERTER_MODE", nullptr);
    ASSERT_TRUE(started);
    EXPECT_EQ(runningOnceItCouldEnd(name), std::optional<bool>(false));
    fs::remove_all(dir);
}

// The editor round trip outside Windows waits for the program it started: a child started
// without waiting runs until it ends, and is found ended from then on (reaped once, it is not
// mistaken for a process that takes its ID later).
TEST(ProcessList, ChildStartedWithoutWaitingIsWatchedToItsEnd)
{
    const fs::path dir = testsupport::freshTempDir("zf-proc-w-");
    testsupport::setEnvironment("FAKE_CONVERTER_MODE", "await");
    const platform::ProcessStart child = platform::runProcess(
        {testsupport::buildProgram("tests/fake_dng_converter"), utf8(dir / "go"), utf8(dir / "seen"), utf8(dir / "running")},
        false);
    testsupport::setEnvironment("FAKE_CONVERTER_MODE", nullptr);
    ASSERT_TRUE(child.started);
    ASSERT_TRUE(waitForFile(dir / "running"));
    EXPECT_EQ(platform::childRunning(child), std::optional<bool>(true));
    std::ofstream(dir / "go") << "go";
    for (int i = 0; i < 400 && platform::childRunning(child) == std::optional<bool>(true); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(platform::childRunning(child), std::optional<bool>(false));
    EXPECT_EQ(platform::childRunning(child), std::optional<bool>(false));
    EXPECT_EQ(platform::childRunning(platform::ProcessStart{}), std::nullopt) << "no child started";
    fs::remove_all(dir);
}
