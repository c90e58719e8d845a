#include <gtest/gtest.h>

#include "support/portable.h"


#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "io/EditorWait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

EditorWaitSettings quick()
{
    EditorWaitSettings s;
    s.poll = 20ms;
    s.settle = 60ms;
    s.timeout = 400ms;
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

    EditorWaitResult wait(const std::function<std::optional<bool>()>& running, const EditorWaitSettings& settings = quick())
    {
        testing::internal::CaptureStdout();
        const EditorWaitResult r = waitForEditor(testsupport::utf8(path), settings, running);
        printed = testing::internal::GetCapturedStdout();
        return r;
    }

    fs::path path;
    std::string printed;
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
    // Steps so long that one poll or settle would show, whatever the machine's load.
    EditorWaitSettings slow;
    slow.poll = 10s;
    slow.settle = 10s;
    slow.timeout = 60s;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wait([] { return false; }, slow).end, EditorWaitEnd::NoFile);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(printed, "");
}

TEST_F(EditorWait, SaveEndsTheWaitOnlyAfterWritingStopped)
{
    std::thread writer([this] {
        std::this_thread::sleep_for(50ms);
        // A slow save: five pieces, 30 ms apart.
        for (int i = 0; i < 5; ++i) {
            std::ofstream(path, std::ios::app) << std::string(1000, 'x');
            std::this_thread::sleep_for(30ms);
        }
    });
    const EditorWaitResult r = wait([] { return true; });
    const uintmax_t sizeAtEnd = fs::file_size(path);
    writer.join();
    EXPECT_EQ(r.end, EditorWaitEnd::Saved);
    EXPECT_EQ(printed, "File modified - user saved!\n");
    EXPECT_EQ(sizeAtEnd, fs::file_size(path)) << "returned while the file was still being written";
}

// A save of the same size soon after the export, within the same second: only the file time
// at full resolution tells it from the export.
TEST_F(EditorWait, QuickSaveOfTheSameSizeIsNoticed)
{
    std::thread editor([this] {
        std::this_thread::sleep_for(30ms);
        std::ofstream(path, std::ios::binary) << "edited!!";
    });
    const EditorWaitResult r = wait([] { return true; });
    editor.join();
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

TEST_F(EditorWait, UnreadableListCountsAsSeenButIsReported)
{
    const EditorWaitResult r = wait(sequence({std::nullopt, false}));
    EXPECT_EQ(r.end, EditorWaitEnd::EditorQuit);
    EXPECT_FALSE(r.editorSeen);
    EXPECT_TRUE(r.listFailed);
}

TEST_F(EditorWait, EditorNeverSeenRunsIntoTheTimeout)
{
    const auto start = std::chrono::steady_clock::now();
    const EditorWaitResult r = wait([] { return false; });
    EXPECT_EQ(r.end, EditorWaitEnd::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
    EXPECT_EQ(printed, "Timeout reached - stopping wait.\n");
}

TEST_F(EditorWait, VanishedFileStopsSilently)
{
    std::thread remover([this] {
        std::this_thread::sleep_for(60ms);
        fs::remove(path);
    });
    const EditorWaitResult r = wait([] { return true; });
    remover.join();
    EXPECT_EQ(r.end, EditorWaitEnd::Unreadable);
    EXPECT_EQ(printed, "");
}
