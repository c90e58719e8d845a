// An interrupted run removes every temporary file it holds and ends with 128 + the signal.
// Each case runs in a forked child, which installs the watcher as main does.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <utility>

#include "app/TempFile.h"
#include "platform/file_open.h"
#include "platform/file_replace.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "platform/temporary_files.h"
#include "sdk/io/replace_file.h"
#include "tests/support/run_program.h"

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
// Signals sent within the machine. A Windows program has no console to send Ctrl-C to under
// wine; it is interrupted from the build machine instead (HostileRun, with SIGINT).
size_t entries(const fs::path& dir)
{
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.path().filename() != "ready" ? 1 : 0;
    return n;
}

TEST(Interrupt, RemovesEveryTemporaryFileAndEndsWith128PlusTheSignal)
{
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        testsupport::ScratchDir dir;
        const std::string kept = dir.file("kept.dng");
        std::ofstream(kept) << "an earlier output";
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            platform::removeTemporariesOnInterrupt();
            // A converted input (named before it exists, then written), a scratch file, a
            // partial output beside an existing one, and a name the run gave away.
            TempFile converted;
            converted.assign(SdkString(dir.file("x_input.DNG")));
            std::ofstream(dir.file("x_input.DNG")) << "converted";
            std::string scratch;
            std::fclose(platform::createTemporary(dir.file("x_medianScratch_0"), scratch));
            dng_replace_file partial(kept.c_str());
            partial.Stream().Put("partial", 7);
            partial.Stream().Flush();
            TempFile given;
            given.assign(SdkString(dir.file("edited.TIFF")));
            std::ofstream(dir.file("edited.TIFF")) << "the user's now";
            given.release();
            std::ofstream(dir.file("ready")) << "1";
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(dir.file("ready")) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(entries(dir.path()), 5u); // kept, converted, scratch, partial, edited
        ::kill(pid, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << sig << " ended the child unhandled";
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"edited.TIFF", "kept.dng", "ready"})) << "signal " << sig;
        EXPECT_EQ(testsupport::readFile(kept), "an earlier output");
    }
}

// Once the run's result is in place the run is complete: a signal then ends it with status 0,
// the result kept, its other temporary files removed and what it printed written out, so that
// 128 + the signal always means an earlier output as it was. A file moved into place that is no
// result (a debug image) leaves the run interruptible.
TEST(Interrupt, SignalAfterTheResultIsInPlaceEndsTheRunAsComplete)
{
    for (const bool result : {true, false}) {
        SCOPED_TRACE(result ? "result in place" : "a debug image in place");
        testsupport::ScratchDir dir;
        const std::string out = dir.file("out.dng"), printed = dir.file("printed");
        std::ofstream(out) << "an earlier output";
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            platform::removeTemporariesOnInterrupt();
            if (!std::freopen(printed.c_str(), "w", stdout)) std::_Exit(99);
            std::printf("Writing \"%s\"...\n", out.c_str());
            TempFile converted;
            converted.assign(SdkString(dir.file("x_input.DNG")));
            std::ofstream(dir.file("x_input.DNG")) << "converted";
            dng_replace_file file(out.c_str());
            file.Stream().Put("new", 3);
            if (result) dng_replace_file::CommitResult({&file});
            else file.Commit();
            std::ofstream(dir.file("ready")) << "1";
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!fs::exists(dir.file("ready")) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::kill(pid, SIGTERM);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), result ? 0 : 128 + SIGTERM);
        EXPECT_EQ(testsupport::readFile(out), "new") << "the file moved into place stays";
        EXPECT_FALSE(fs::exists(dir.file("x_input.DNG")));
        if (result) {
            EXPECT_EQ(testsupport::readFile(printed), "Writing \"" + out + "\"...\n");
        }
    }
}

// The signals are blocked in the run's threads for the watcher; a child must start without
// that mask, or Ctrl-C would no longer stop a converter.
TEST(Interrupt, ChildProcessesStartWithNoSignalBlocked)
{
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        platform::removeTemporariesOnInterrupt();
        // grep reads its own mask as it was started: all zero, no signal blocked.
        const platform::ProcessStart r =
            platform::runProcess({"/bin/grep", "-q", "^SigBlk:[[:space:]]*0*$", "/proc/self/status"}, true);
        std::_Exit(r.started ? r.exitCode : 99);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

#endif

// An interruption removes scratch files and partial outputs that another thread may still be
// writing: a file we create or open for writing can be removed while it is open (on Windows
// only when opened shared for deletion).
TEST(TemporaryFiles, FilesOpenForWritingCanBeRemoved)
{
    testsupport::ScratchDir dir;
    std::string made;
    std::FILE* created = platform::createTemporary(dir.file("scratch"), made);
    ASSERT_TRUE(created);
    const std::string written = dir.file("partial.dng");
    std::FILE* opened = platform::openFile(written.c_str(), "wb");
    ASSERT_TRUE(opened);
    for (std::FILE* f : {created, opened}) {
        EXPECT_GE(std::fputs("data", f), 0);
        EXPECT_EQ(std::fflush(f), 0);
    }
    platform::removeTemporary(made);
    EXPECT_TRUE(platform::removeFile(written.c_str()));
    std::fclose(created);
    std::fclose(opened);
    EXPECT_FALSE(fs::exists(made));
    EXPECT_FALSE(fs::exists(written));
}

TEST(TemporaryFiles, ListingIsCountedAndRemovalForgetsTheName)
{
    testsupport::ScratchDir dir;
    const size_t before = platform::temporaryCount();
    const std::string a = dir.file("a.tmp");
    std::ofstream(a) << "a";
    platform::listTemporary(a);
    platform::listTemporary(a);
    EXPECT_EQ(platform::temporaryCount(), before + 1);
    platform::unlistTemporary(a);
    EXPECT_TRUE(fs::exists(a));
    EXPECT_EQ(platform::temporaryCount(), before + 1);
    platform::removeTemporary(a);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(platform::temporaryCount(), before);
    platform::unlistTemporary(a); // not listed: nothing happens

    std::string first, second;
    std::FILE* f1 = platform::createTemporary(dir.file("s"), first);
    std::FILE* f2 = platform::createTemporary(dir.file("s"), second);
    ASSERT_TRUE(f1 && f2);
    std::fclose(f1);
    std::fclose(f2);
    EXPECT_NE(first, second);
    EXPECT_EQ(platform::temporaryCount(), before + 2);
    {
        TempFile held;
        held.adopt(SdkString(first));
    }
    EXPECT_FALSE(fs::exists(first));
    platform::removeTemporary(second);
    EXPECT_EQ(platform::temporaryCount(), before);

    // A committed output is no longer a temporary file.
    {
        dng_replace_file out(dir.file("out.dng").c_str());
        out.Stream().Put("x", 1);
        EXPECT_EQ(platform::temporaryCount(), before + 1);
        out.Commit();
    }
    EXPECT_EQ(platform::temporaryCount(), before);
    EXPECT_EQ(testsupport::readFile(dir.file("out.dng")), "x");
}

// Files moved into place together commit as one: a move that fails (here over a folder, which
// no file replaces, whoever runs the test) takes back the ones before it, each target with its
// earlier file again, or none where it had none. Nothing else is left: the earlier file's second
// name goes once it is back, or once every move is made.
TEST(TemporaryFiles, MovesThatFailPartWayAreTakenBack)
{
    for (const bool earlierExport : {true, false}) {
        for (const bool outputBlocked : {true, false}) {
            SCOPED_TRACE(testing::Message() << (earlierExport ? "an earlier export" : "no earlier export")
                                            << (outputBlocked ? ", the output's move fails" : ", both moves made"));
            testsupport::ScratchDir dir;
            const std::string exported = dir.file("exp.tif"), output = dir.file("out.dng");
            if (earlierExport) std::ofstream(exported) << "earlier export";
            if (outputBlocked) {
                fs::create_directory(output);
                std::ofstream(dir.file("out.dng/kept")) << "in the folder";
            }
            std::string newExport, newOutput;
            for (auto [made, text] : {std::pair{&newExport, "new export"}, std::pair{&newOutput, "new output"}}) {
                std::FILE* f = platform::createTemporary(text[4] == 'e' ? exported : output, *made);
                ASSERT_TRUE(f);
                std::fputs(text, f);
                std::fclose(f);
            }
            const std::size_t moved = platform::moveTemporariesIntoPlace({{newExport, exported}, {newOutput, output}});
            std::set<std::string> left;
            for (const auto& e : fs::directory_iterator(dir.path())) left.insert(testsupport::utf8(e.path()));
            if (!outputBlocked) {
                EXPECT_EQ(moved, 2u);
                EXPECT_EQ(testsupport::readFile(exported), "new export");
                EXPECT_EQ(testsupport::readFile(output), "new output");
                EXPECT_EQ(left, (std::set<std::string>{exported, output}));
                continue;
            }
            EXPECT_EQ(moved, 1u);
            std::set<std::string> expected{output, newOutput};
            if (earlierExport) {
                expected.insert(exported);
                EXPECT_EQ(testsupport::readFile(exported), "earlier export");
            } else {
                // Back under its temporary name, still listed: the run removes it.
                expected.insert(newExport);
                EXPECT_EQ(testsupport::readFile(newExport), "new export");
            }
            EXPECT_EQ(left, expected);
            EXPECT_EQ(testsupport::readFile(dir.file("out.dng/kept")), "in the folder");
            platform::removeTemporary(newExport);
            platform::removeTemporary(newOutput);
        }
    }
}

} // namespace
