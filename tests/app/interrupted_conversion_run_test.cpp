// Through the program: a converter still at work when the run is interrupted is ended, with what
// it started, before the run removes its files, so that nothing it writes comes after; and it
// starts with no signal ignored, whatever the run was started with.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/run_folder.h"
#include "tests/support/run_program.h"

namespace fs = std::filesystem;
using testsupport::quote;

namespace {

#ifndef _WIN32
// Signals and shell scripts are the build machine's; a Windows program runs neither.

// The settings of the stand-in converter (tests/programs/fake_dng_converter.cpp) for one test.
class ConverterSettings {
public:
    ConverterSettings(std::initializer_list<std::pair<const char*, std::string>> values)
    {
        for (const auto& [name, value] : values) {
            testsupport::setEnvironment(name, value.c_str());
            names_.push_back(name);
        }
    }
    ~ConverterSettings()
    {
        for (const char* name : names_) testsupport::setEnvironment(name, nullptr);
    }

private:
    std::vector<const char*> names_;
};

// Whether the process still runs: a zombie that nobody has reaped yet has ended.
bool running(pid_t pid)
{
    if (::kill(pid, 0) != 0) return false;
    const std::string stat = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t name = stat.rfind(')');
    return name == std::string::npos || name + 2 >= stat.size() || stat[name + 2] != 'Z';
}

// Raw files for the converter: copies of a DNG under a raw file's name.
std::vector<std::string> rawFiles(const fs::path& folder, int count)
{
    const std::string dng = (folder / "made.dng").string();
    const auto r = testsupport::runCommand(testsupport::fixtureWriter() + " " + quote(dng) + " --width 32 --height 24");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> raws;
    for (int k = 0; k < count; ++k) {
        raws.push_back((folder / ("IMG_" + std::to_string(k) + ".NEF")).string());
        fs::copy_file(dng, raws.back());
    }
    fs::remove(dng);
    return raws;
}

std::vector<std::string> program(const std::vector<std::string>& args)
{
    std::vector<std::string> v = testsupport::zaffrelArgs();
    v.insert(v.end(), args.begin(), args.end());
    return v;
}

// The converter writes its first file, then holds until told to go on. Interrupted then, the run
// ends it and what it started (here a shell script and the converter under it), waits for it and
// removes what it wrote; a converter that lived on would write its other files afterwards.
TEST(InterruptedConversion, ConverterIsEndedBeforeItsFilesAreRemoved)
{
    if (testsupport::programIsWindows()) GTEST_SKIP() << "signals and a shell-script converter are the build machine's";
    const std::string fake = testsupport::buildProgram("tests/fake_dng_converter");
    for (const bool script : {false, true})
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(script ? "a shell script running the converter" : "the converter") +
                         ", signal " + std::to_string(sig));
            testsupport::ScratchDir dir;
            const fs::path raw = dir.path() / "raw", out = dir.path() / "out", control = dir.path() / "control";
            for (const fs::path& f : {raw, out, control}) fs::create_directory(f);
            const std::vector<std::string> raws = rawFiles(raw, 3);
            const auto rawBefore = testsupport::snapshot(raw);
            std::string converter = fake;
            if (script) {
                converter = (control / "convert.sh").string();
                // The command after it keeps the shell from making way for the converter.
                std::ofstream(converter) << "#!/bin/sh\n"
                                         << quote(fake) << " \"$@\"\nexit $?\n";
                ::chmod(converter.c_str(), 0755);
            }
            const std::string ready = (control / "ready").string(), go = (control / "go").string();
            const ConverterSettings settings{
                {"FAKE_CONVERTER_MODE", "hold"}, {"FAKE_CONVERTER_READY", ready}, {"FAKE_CONVERTER_GO", go}};
            std::vector<std::string> args{"-dngconverter", converter, "-o", (out / "merged.dng").string()};
            args.insert(args.end(), raws.begin(), raws.end());
            testsupport::Child run(program(args));
            ASSERT_TRUE(testsupport::waitFor([&] { return fs::exists(ready) || run.ended(); }));
            ASSERT_FALSE(run.ended()) << run.wait().err;
            const pid_t converterPid = (pid_t)std::stol(testsupport::readFile(ready));
            EXPECT_TRUE(fs::exists(out / "merged_input.DNG")) << "the converter has written its first file";

            ::kill(run.pid(), sig);
            const testsupport::ChildRun& r = run.wait();
            EXPECT_FALSE(r.signalled);
            EXPECT_EQ(r.status, 128 + sig);
            EXPECT_EQ(r.err, "*** Interrupted: temporary files removed\n");
            // The run waited for its own child; a process under it was told to end.
            if (!script) {
                EXPECT_FALSE(running(converterPid)) << "the converter outlived the run";
            }
            std::ofstream(go).close();
            EXPECT_TRUE(testsupport::waitFor([&] { return !running(converterPid); }));
            std::string left;
            for (const auto& entry : testsupport::snapshot(out)) left += entry.first + " ";
            EXPECT_EQ(left, "") << "files left in the output's folder";
            EXPECT_EQ(testsupport::snapshot(raw), rawBefore);
        }
}

// A shell starts a background job with Ctrl-C (and its quit key) ignored; the converter starts
// with every signal at its default all the same.
TEST(InterruptedConversion, ConverterStartsWithNoSignalIgnored)
{
    if (testsupport::programIsWindows()) GTEST_SKIP() << "signal dispositions are the build machine's";
    testsupport::ScratchDir dir;
    const std::vector<std::string> raws = rawFiles(dir.path(), 2);
    const std::string ignored = dir.file("ignored");
    const ConverterSettings settings{{"FAKE_CONVERTER_IGNORED", ignored}};
    std::vector<std::string> args{"/bin/sh", "-c", "trap '' INT QUIT; exec \"$@\"", "sh"};
    for (const std::string& a : program({"-dngconverter", testsupport::buildProgram("tests/fake_dng_converter"), "-o",
                                         dir.file("merged.dng"), raws[0], raws[1]}))
        args.push_back(a);
    const testsupport::ChildRun r = testsupport::runChild(args);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fs::exists(ignored)) << "the converter did not run";
    EXPECT_EQ(testsupport::readFile(ignored), "") << "the converter started with these signals ignored";
    EXPECT_TRUE(fs::exists(dir.file("merged.dng")));
}

#endif

} // namespace
