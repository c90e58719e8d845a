#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "io/EditorWait.h"
#include "platform/file_time.h"
#include "support/portable.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Short steps; the timeout is only a guard, since the file changes happen between the wait's
// own looks (see actAt), not at moments a loaded machine may miss.
EditorWaitSettings quick()
{
    EditorWaitSettings s;
    s.poll = 20ms;
    s.settle = 60ms;
    s.timeout = 60s;
    return s;
}

class EditorWait : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = fs::temp_directory_path() /
               ("zf-wait-" + std::to_string(testsupport::processId()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name() + ".tiff");
        std::ofstream(path, std::ios::binary) << "exported";
    }
    void TearDown() override { fs::remove(path); }

    // What happens to the file in the wait's step k (0 is the first poll): the step sleeps as
    // the wait's own would, then the action runs before the wait looks again.
    void actAt(size_t step, std::function<void()> action)
    {
        if (actions.size() <= step) actions.resize(step + 1);
        actions[step] = std::move(action);
    }

    EditorWaitResult wait(const std::function<std::optional<bool>()>& running, EditorWaitSettings settings = quick(),
                          const std::function<void()>& startEditor = nullptr)
    {
        settings.pause = [this](std::chrono::milliseconds d) {
            std::this_thread::sleep_for(d);
            if (steps < actions.size() && actions[steps]) actions[steps]();
            ++steps;
        };
        testing::internal::CaptureStdout();
        const EditorWaitResult r = waitForEditor(testsupport::utf8(path), settings, running, startEditor);
        printed = testing::internal::GetCapturedStdout();
        return r;
    }

    // Rewrites the file until its time differs from the export's, however coarse the file
    // system's clock: the wait tells a save by the time alone.
    void rewriteUntilTheTimeMoves(const std::string& content)
    {
        const std::optional<std::int64_t> exported = platform::lastWriteTime(testsupport::utf8(path));
        for (int i = 0; i < 1000; ++i) {
            std::ofstream(path, std::ios::binary) << content;
            if (platform::lastWriteTime(testsupport::utf8(path)) != exported) return;
            std::this_thread::sleep_for(5ms);
        }
    }

    fs::path path;
    std::string printed;
    std::vector<std::function<void()>> actions;
    size_t steps = 0;
};

std::function<std::optional<bool>()> sequence(std::vector<std::optional<bool>> answers)
{
    auto i = std::make_shared<size_t>(0);
    return [answers, i]() { return answers[std::min((*i)++, answers.size() - 1)]; };
}

} // namespace

TEST_F(EditorWait, MissingFileSkipsTheWait)
{
    fs::remove(path);
    EXPECT_EQ(wait([] { return false; }).end, EditorWaitEnd::NoFile);
    EXPECT_EQ(steps, 0u) << "not one poll or settle step";
    EXPECT_EQ(printed, "");
}

TEST_F(EditorWait, SaveEndsTheWaitOnlyAfterWritingStopped)
{
    // A slow save: five pieces, one in each step from the first poll on, so that every look
    // after the first finds the file grown again.
    const size_t pieces = 5;
    const std::string piece(1000, 'x');
    actAt(0, [this, piece] { rewriteUntilTheTimeMoves("exported" + piece); });
    for (size_t k = 1; k < pieces; ++k) actAt(k, [this, piece] { std::ofstream(path, std::ios::app) << piece; });
    const EditorWaitResult r = wait([] { return true; });
    EXPECT_EQ(r.end, EditorWaitEnd::Saved);
    EXPECT_EQ(printed, "File modified - user saved!\n");
    EXPECT_EQ(fs::file_size(path), 8u + pieces * 1000) << "returned while the file was still being written";
    EXPECT_EQ(steps, pieces + 1) << "one more look finds the file holding still";
}

// An editor that saves before the wait's first poll (a script, or a machine that stalls the
// program between the start and the wait) still ends the wait as a save: the file's state
// before the edit is taken before the editor starts. A missing file starts the editor all the
// same and skips the wait.
TEST_F(EditorWait, SaveBeforeTheFirstPollCounts)
{
    int started = 0;
    const EditorWaitResult r = wait([] { return true; }, quick(), [&] {
        ++started;
        rewriteUntilTheTimeMoves("edited, saved at once");
    });
    EXPECT_EQ(started, 1);
    EXPECT_EQ(r.end, EditorWaitEnd::Saved);
    EXPECT_EQ(printed, "File modified - user saved!\n");

    fs::remove(path);
    started = 0;
    EXPECT_EQ(wait([] { return true; }, quick(), [&] { ++started; }).end, EditorWaitEnd::NoFile);
    EXPECT_EQ(started, 1);
}

// A save of the same size soon after the export, within the same second: only the file time
// at full resolution tells it from the export.
TEST_F(EditorWait, QuickSaveOfTheSameSizeIsNoticed)
{
    actAt(0, [this] { rewriteUntilTheTimeMoves("edited!!"); });
    const EditorWaitResult r = wait([] { return true; });
    EXPECT_EQ(r.end, EditorWaitEnd::Saved);
    EXPECT_EQ(printed, "File modified - user saved!\n");
}

TEST_F(EditorWait, EditorSeenThenGoneEndsTheWait)
{
    const EditorWaitResult r = wait(sequence({true, true, false}));
    EXPECT_EQ(r.end, EditorWaitEnd::EditorQuit);
    EXPECT_TRUE(r.editorSeen);
    EXPECT_FALSE(r.listFailed);
    EXPECT_EQ(printed, "Photoshop quit - stopping wait.\n");
}

// The program the wait starts is the editor (outside Windows): it ran from the start, so its end
// at the first look, before any poll saw it run, ends the wait as a quit, named after it.
TEST_F(EditorWait, StartedProgramThatEndsAtOnceEndsTheWait)
{
    EditorWaitSettings settings = quick();
    settings.editorName = "gimp";
    settings.editorIsTheProgramStarted = true;
    const EditorWaitResult r = wait(sequence({false}), settings);
    EXPECT_EQ(r.end, EditorWaitEnd::EditorQuit);
    EXPECT_TRUE(r.editorSeen) << "the edit file is the run's to remove";
    EXPECT_EQ(steps, 1u) << "one poll";
    EXPECT_EQ(printed, "gimp quit - stopping wait.\n");
}

TEST_F(EditorWait, UnreadableListCountsAsSeenButIsReported)
{
    const EditorWaitResult r = wait(sequence({std::nullopt, false}));
    EXPECT_EQ(r.end, EditorWaitEnd::EditorQuit);
    EXPECT_FALSE(r.editorSeen);
    EXPECT_TRUE(r.listFailed);
}

TEST_F(EditorWait, EditorNeverSeenRunsIntoTheTimeout)
{
    EditorWaitSettings settings = quick();
    settings.timeout = 400ms;
    const auto start = std::chrono::steady_clock::now();
    const EditorWaitResult r = wait([] { return false; }, settings);
    EXPECT_EQ(r.end, EditorWaitEnd::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
    EXPECT_EQ(printed, "Timeout reached - stopping wait.\n");
}

TEST_F(EditorWait, VanishedFileStopsSilently)
{
    actAt(2, [this] { fs::remove(path); });
    const EditorWaitResult r = wait([] { return true; });
    EXPECT_EQ(r.end, EditorWaitEnd::Unreadable);
    EXPECT_EQ(printed, "");
}
