// Runs that meet a full disk, a file-size limit, too few file descriptors, an output folder that
// goes away or an input that changes under them: each ends with an error status and a message
// naming the file, and leaves the folder as it was (an earlier output and export untouched, no
// partial or temporary file). System limits, named pipes and mounts are the build machine's.
#include <gtest/gtest.h>

#ifdef __linux__
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/limited_child.h"
#include "tests/support/run_folder.h"
#include "tests/support/run_program.h"

namespace fs = std::filesystem;
using testsupport::quote;
using testsupport::snapshot;

namespace {

constexpr int kWidth = 128, kHeight = 96;
// One frame's raw rows, as a median scratch file holds them.
constexpr long long kScratchBytes = (long long)kWidth * kHeight * 2;

std::vector<std::string> program(const std::vector<std::string>& args)
{
    std::vector<std::string> v = testsupport::zaffrelArgs();
    v.insert(v.end(), args.begin(), args.end());
    return v;
}

std::vector<std::string> makeFrames(const testsupport::ScratchDir& dir, int count, const std::string& options = "")
{
    std::vector<std::string> frames;
    for (int k = 0; k < count; ++k) {
        frames.push_back(dir.file("f" + std::to_string(k) + ".dng"));
        const auto r = testsupport::runCommand(testsupport::fixtureWriter() + " " + quote(frames.back()) + " --width " +
                                               std::to_string(kWidth) + " --height " + std::to_string(kHeight) +
                                               " --seed " + std::to_string(k + 1) + " " + options);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    return frames;
}

// The program's arguments for an average ("") or a median ("-median") of the frames into out.
std::vector<std::string> merge(const std::string& mode, std::vector<std::string> options, const std::string& out,
                               const std::vector<std::string>& frames)
{
    if (!mode.empty()) options.insert(options.begin(), mode);
    options.insert(options.end(), {"-o", out});
    options.insert(options.end(), frames.begin(), frames.end());
    return program(options);
}

bool skipForeignProgram()
{
    // A Windows program under wine meets the limits in wine's own files first.
    return testsupport::programIsWindows();
}

// One kind of run and the files it writes, in the order it writes them: a limit below a file's
// size stops the run at the first such file.
struct Mode {
    const char* what;
    std::vector<std::string> options; // "@" stands for the run's folder
    std::vector<std::string> written; // names in the folder; a name ending in '.' is a prefix
};

std::vector<Mode> modes()
{
    return {
        {"average", {}, {"out.dng"}},
        {"median, stopped at a scratch file", {"-median"}, {"out_medianScratch_0.", "out.dng"}},
        // Uncompressed, the output is larger than a scratch file.
        {"median, stopped at the output", {"-median", "-uncompressed"}, {"out_medianScratch_0.", "out.dng"}},
        {"export", {"-export", "@exp.tif"}, {"exp.tif", "out.dng"}},
        // A progress file that cannot be written is passed over; the output then fails.
        {"progress", {"-progress", "@progress.txt"}, {"out.dng"}},
    };
}

std::vector<std::string> argsFor(const Mode& m, const std::string& folder, const std::vector<std::string>& frames)
{
    std::vector<std::string> args;
    for (const std::string& o : m.options) args.push_back(o[0] == '@' ? folder + "/" + o.substr(1) : o);
    args.insert(args.end(), {"-o", folder + "/out.dng"});
    args.insert(args.end(), frames.begin(), frames.end());
    return program(args);
}

long long sizeOf(const std::string& folder, const std::string& name)
{
    return name.back() == '.' ? kScratchBytes : (long long)fs::file_size(folder + "/" + name);
}

// The run's folder without its progress file, which the run writes in place as it goes.
std::map<std::string, std::string> kept(const fs::path& dir)
{
    auto s = snapshot(dir);
    s.erase("progress.txt");
    return s;
}

// A write past the file-size limit fails as a write error; the system's signal for it does not
// end the run. Limits of nothing, a few kB, half a file and one byte short of it (which the
// system meets as a short write).
TEST(ExhaustedResources, FileSizeLimitEndsTheRunWithAWriteErrorAndLeavesNothing)
{
    if (skipForeignProgram()) GTEST_SKIP() << "limits are tested on the build machine's program";
    testsupport::ScratchDir dir;
    const std::string d = fs::canonical(dir.path()).string();
    testsupport::ScratchDir inputsDir;
    const std::vector<std::string> frames = makeFrames(inputsDir, 3);
    const auto inputsBefore = snapshot(inputsDir.path());
    for (const Mode& m : modes()) {
        SCOPED_TRACE(m.what);
        for (const auto& e : fs::directory_iterator(d)) fs::remove_all(e.path());
        const std::vector<std::string> args = argsFor(m, d, frames);
        // The earlier output (and export) that a failed run must leave as they are.
        const testsupport::ChildRun first = testsupport::runLimited(args, {});
        ASSERT_EQ(first.status, 0) << first.err;
        const auto before = kept(d);
        std::vector<long long> sizes;
        for (const std::string& name : m.written) sizes.push_back(sizeOf(d, name));
        const long long largest = *std::max_element(sizes.begin(), sizes.end());
        for (const long long limit : {0LL, 4096LL, largest / 2, largest - 1}) {
            SCOPED_TRACE(limit);
            size_t stop = 0;
            while (stop < sizes.size() && sizes[stop] <= limit) ++stop;
            ASSERT_LT(stop, sizes.size());
            const testsupport::ChildRun r = testsupport::runLimited(args, {limit, -1});
            EXPECT_FALSE(r.signalled) << r.status;
            EXPECT_EQ(r.status, 110) << r.err;
            const std::string named = "*** Error: File write error (" + d + "/" + m.written[stop];
            EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(": File too large) ***\n"), std::string::npos) << r.err;
            EXPECT_EQ(kept(d), before);
        }
        // Room for the largest file is room enough.
        const testsupport::ChildRun fits = testsupport::runLimited(args, {largest, -1});
        EXPECT_EQ(fits.status, 0) << fits.err;
    }
    EXPECT_EQ(snapshot(inputsDir.path()), inputsBefore);
}

// The -export file and the output take their places together, once both are complete: a run
// whose output cannot be written (here past the file-size limit, which the output alone meets:
// demosaiced and uncompressed it is larger than the export) leaves the earlier export as it
// was, beside the earlier output.
TEST(ExhaustedResources, FailedOutputLeavesTheEarlierExportAsItWas)
{
    if (skipForeignProgram()) GTEST_SKIP() << "limits are tested on the build machine's program";
    testsupport::ScratchDir framesDir, dir, aloneDir;
    const std::vector<std::string> later = makeFrames(framesDir, 3, "--noise 200");
    const std::string d = fs::canonical(dir.path()).string(), alone = fs::canonical(aloneDir.path()).string();
    const Mode m{"export before a larger output", {"-demosaic", "-uncompressed", "-export", "@exp.tif"}, {}};
    // The earlier run merged the same frames (a run replaces only its own output) at another
    // exposure, which the export shows.
    const Mode brighter{"the earlier run", {"-demosaic", "-uncompressed", "-exposure", "1", "-export", "@exp.tif"}, {}};
    ASSERT_EQ(testsupport::runLimited(argsFor(brighter, d, later), {}).status, 0);
    // The later run's files, written where nothing limits them.
    ASSERT_EQ(testsupport::runLimited(argsFor(m, alone, later), {}).status, 0);
    const long long exportBytes = (long long)fs::file_size(alone + "/exp.tif");
    const long long outputBytes = (long long)fs::file_size(alone + "/out.dng");
    ASSERT_LT(exportBytes, outputBytes);
    const auto before = snapshot(d);
    ASSERT_TRUE(before.at("exp.tif") != testsupport::readFile(alone + "/exp.tif")) << "the two exports are alike";

    const testsupport::ChildRun r = testsupport::runLimited(argsFor(m, d, later), {exportBytes, -1});
    EXPECT_EQ(r.status, 110) << r.err;
    EXPECT_NE(r.err.find("*** Error: File write error (" + d + "/out.dng: File too large) ***\n"), std::string::npos) << r.err;
    EXPECT_TRUE(snapshot(d) == before) << "the earlier export or output changed, or a file was left";

    // Room for both: both are the later run's.
    const testsupport::ChildRun fits = testsupport::runLimited(argsFor(m, d, later), {outputBytes, -1});
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_TRUE(testsupport::readFile(d + "/exp.tif") == testsupport::readFile(alone + "/exp.tif")) << "the export";
}

bool canMountSmallDisks() { return ::geteuid() == 0 && testsupport::runCommand("unshare -m true").status == 0; }

// The arguments that run the program in a mount namespace of its own on a file system of the
// given room at mnt, which first gets the files of disk; what is left there is copied to after.
std::vector<std::string> onSmallDisk(long long room, const std::string& disk, const std::string& mnt,
                                     const std::string& after, const std::vector<std::string>& run)
{
    const std::string script = "mount -t tmpfs -o size=\"$1\" tmpfs \"$2\" || exit 125; cp -a \"$3\"/. \"$2\"/; "
                               "shift 3; \"$@\" > /dev/null; status=$?; cp -a " + quote(mnt) + "/. " + quote(after) +
                               "/; exit $status";
    std::vector<std::string> args{"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, "sh", std::to_string(room), mnt, disk};
    args.insert(args.end(), run.begin(), run.end());
    return args;
}

// The room that files take on the small file system, in whole pages.
long long pagesOf(long long bytes) { return (bytes + 4095) / 4096 * 4096; }

// A real full disk: a small file system mounted in a mount namespace of the run's own, so that
// it goes away with the run whatever happens.
TEST(ExhaustedResources, FullDiskEndsTheRunWithAWriteErrorAndLeavesNothing)
{
    if (skipForeignProgram()) GTEST_SKIP() << "limits are tested on the build machine's program";
    if (!canMountSmallDisks()) GTEST_SKIP() << "mounting a small file system needs root and unshare";
    testsupport::ScratchDir inputsDir, dir;
    const std::vector<std::string> frames = makeFrames(inputsDir, 3);
    const std::string d = fs::canonical(dir.path()).string();
    const std::string disk = d + "/disk", mnt = d + "/mnt", after = d + "/after";
    for (const Mode& m : modes()) {
        SCOPED_TRACE(m.what);
        for (const std::string& f : {disk, mnt, after}) {
            fs::remove_all(f);
            fs::create_directory(f);
        }
        ASSERT_EQ(testsupport::runLimited(argsFor(m, disk, frames), {}).status, 0);
        long long used = 0, smallest = -1;
        for (const auto& e : fs::directory_iterator(disk)) used += pagesOf((long long)fs::file_size(e.path()));
        for (const std::string& name : m.written) {
            const long long s = name.back() == '.' ? kScratchBytes : (long long)fs::file_size(disk + "/" + name);
            smallest = smallest < 0 ? s : std::min(smallest, s);
        }
        // Room for the earlier files and part of the first file the run writes.
        const long long room = used + std::max(4096LL, smallest / 2 / 4096 * 4096);
        const testsupport::ChildRun r = testsupport::runLimited(onSmallDisk(room, disk, mnt, after, argsFor(m, mnt, frames)), {});
        if (r.status == 125) GTEST_SKIP() << "no small file system could be mounted: " << r.err;
        EXPECT_EQ(r.status, 110) << r.err;
        EXPECT_NE(r.err.find("*** Error: File write error (" + mnt + "/"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(": No space left on device) ***\n"), std::string::npos) << r.err;
        EXPECT_EQ(kept(after), kept(disk));
    }
}

// The -export picture complete and the output meeting a full disk: the earlier export stays as
// it was beside the earlier output, as under a file-size limit. The room left holds the new
// export and a page more; demosaiced and uncompressed the output is larger than an export, so
// it fails also where the earlier export has made room by going first.
TEST(ExhaustedResources, FullDiskUnderTheOutputLeavesTheEarlierExportAsItWas)
{
    if (skipForeignProgram()) GTEST_SKIP() << "limits are tested on the build machine's program";
    if (!canMountSmallDisks()) GTEST_SKIP() << "mounting a small file system needs root and unshare";
    testsupport::ScratchDir framesDir, dir;
    const std::vector<std::string> later = makeFrames(framesDir, 3, "--noise 200");
    const std::string d = fs::canonical(dir.path()).string();
    const std::string disk = d + "/disk", mnt = d + "/mnt", after = d + "/after", alone = d + "/alone";
    for (const std::string& f : {disk, mnt, after, alone}) fs::create_directory(f);
    const Mode m{"export before the output", {"-demosaic", "-uncompressed", "-export", "@exp.tif"}, {}};
    // The earlier run merged the same frames (a run replaces only its own output) at another
    // exposure, which the export shows.
    const Mode brighter{"the earlier run", {"-demosaic", "-uncompressed", "-exposure", "1", "-export", "@exp.tif"}, {}};
    ASSERT_EQ(testsupport::runLimited(argsFor(brighter, disk, later), {}).status, 0);
    // The later run's files, written where nothing limits them.
    ASSERT_EQ(testsupport::runLimited(argsFor(m, alone, later), {}).status, 0);
    const auto before = snapshot(disk);
    ASSERT_TRUE(before.at("exp.tif") != testsupport::readFile(alone + "/exp.tif")) << "the two exports are alike";
    long long used = 0;
    for (const auto& e : fs::directory_iterator(disk)) used += pagesOf((long long)fs::file_size(e.path()));
    const long long room = used + pagesOf((long long)fs::file_size(alone + "/exp.tif")) + 4096;
    ASSERT_GT(pagesOf((long long)fs::file_size(alone + "/out.dng")), pagesOf((long long)before.at("exp.tif").size()) + 4096);
    const testsupport::ChildRun r = testsupport::runLimited(onSmallDisk(room, disk, mnt, after, argsFor(m, mnt, later)), {});
    if (r.status == 125) GTEST_SKIP() << "no small file system could be mounted: " << r.err;
    EXPECT_EQ(r.status, 110) << r.err;
    EXPECT_NE(r.err.find("*** Error: File write error (" + mnt + "/out.dng: No space left on device) ***\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(snapshot(after) == before) << "the earlier export or output changed, or a file was left";
}

// The immutable attribute, which stops a move over a file or in a folder even for root (whom a
// read-only folder does not stop), set for the life of the object.
class Immutable {
public:
    explicit Immutable(const std::string& path) : path_(path)
    {
        set_ = testsupport::runCommand("chattr +i " + quote(path_)).status == 0;
    }
    ~Immutable()
    {
        if (set_) testsupport::runCommand("chattr -i " + quote(path_));
    }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool set() const { return set_; }

private:
    std::string path_;
    bool set_ = false;
};

bool canMakeImmutable(const std::string& folder)
{
    const std::string probe = folder + "/probe";
    std::ofstream(probe) << "probe";
    const bool can = Immutable(probe).set();
    fs::remove(probe);
    return can;
}

// The output's temporary file in the folder once the output is being written (its pages are
// made at once, zeros); empty before. The empty file that tries the folder before the merge is
// not it.
std::string outputTemporary(const std::string& folder)
{
    std::error_code e;
    for (const auto& entry : fs::directory_iterator(folder, e)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("out.dng.", 0) == 0 && name.size() > 12 && name.compare(name.size() - 4, 4, ".tmp") == 0 &&
            fs::file_size(entry.path(), e) > 0 && !e)
            return name;
    }
    return {};
}

bool stoppedBySignal(int pid)
{
    const std::string stat = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'T' || stat[close + 2] == 't');
}

// The -export file and the output commit as one: when the output cannot take its place after the
// export has (the output made immutable, or its folder, while the run writes the output's
// temporary file), the earlier export is put back, beside the output or in a folder of its own,
// and the run ends with status 110. The run is stopped once its temporary file is there, spoilt,
// and let go on; a run that has its output in place before it could be stopped is run again.
TEST(ExhaustedResources, OutputThatCannotTakeItsPlaceLeavesTheEarlierExportAsItWas)
{
    if (skipForeignProgram()) GTEST_SKIP() << "the immutable attribute is the build machine's";
    testsupport::ScratchDir framesDir, outDir, exportDir;
    const std::string d = fs::canonical(outDir.path()).string(), e = fs::canonical(exportDir.path()).string();
    if (!canMakeImmutable(d)) GTEST_SKIP() << "chattr +i is refused here (no root, or a file system without it)";
    const std::string size = "--width 1600 --height 1200 --noise 100";
    // The later run merges the same frames another way: an output of other frames is not replaced.
    const std::vector<std::string> frames = makeFrames(framesDir, 2, size);
    struct Case {
        const char* what;
        std::string exportFolder;
        std::string spoilt; // made immutable
        bool temporaryLeft; // the output's temporary, which an immutable folder keeps
    };
    const Case cases[] = {
        {"output made immutable, the export beside it", d, d + "/out.dng", false},
        {"output's folder made immutable, the export in another folder", e, d, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& f : {d, e})
            for (const auto& entry : fs::directory_iterator(f)) fs::remove_all(entry.path());
        auto run = [&](const char* blend) {
            return program({"-demosaic", "-uncompressed", blend, "-export", c.exportFolder + "/exp.tif", "-o",
                            d + "/out.dng", frames[0], frames[1]});
        };
        const char* const earlier = "-minimum";
        const char* const later = "-maximum";
        ASSERT_EQ(testsupport::runLimited(run(earlier), {}).status, 0);
        const auto outBefore = testsupport::digests(d), exportBefore = testsupport::digests(e);
        testsupport::ChildRun r;
        std::string temporary;
        for (int attempt = 0; attempt < 5 && temporary.empty(); ++attempt) {
            testsupport::Child child(run(later));
            ASSERT_TRUE(testsupport::waitFor([&] { return !outputTemporary(d).empty() || child.ended(); }));
            ::kill(child.pid(), SIGSTOP);
            ASSERT_TRUE(testsupport::waitFor([&] { return stoppedBySignal(child.pid()) || child.ended(); }));
            temporary = child.ended() ? std::string() : outputTemporary(d);
            std::unique_ptr<Immutable> spoilt;
            if (!temporary.empty()) spoilt = std::make_unique<Immutable>(c.spoilt);
            ::kill(child.pid(), SIGCONT);
            r = child.wait();
            if (temporary.empty()) {
                // Done before it could be stopped: the earlier files come back for another try.
                ASSERT_EQ(r.status, 0) << r.err;
                ASSERT_EQ(testsupport::runLimited(run(earlier), {}).status, 0);
            } else {
                ASSERT_TRUE(spoilt->set());
            }
        }
        ASSERT_FALSE(temporary.empty()) << "every run had its output in place before it could be stopped";
        EXPECT_EQ(r.status, 110) << r.err;
        EXPECT_NE(r.err.find("*** Error: File write error (" + d + "/out.dng: Operation not permitted) ***\n"),
                  std::string::npos)
            << r.err;
        auto outAfter = testsupport::digests(d);
        if (c.temporaryLeft) {
            EXPECT_EQ(outAfter.erase(temporary), 1u) << "a folder that takes no changes keeps the partial output";
        }
        EXPECT_EQ(outAfter, outBefore) << "the earlier output changed, or a file was left";
        EXPECT_EQ(testsupport::digests(e), exportBefore) << "the earlier export changed, or a file was left";
    }
}

// Out of file descriptors, a run either succeeds or stops at the file it could not open, with
// the reason; it never leaves files behind. Twenty frames, averaged and spilled for a median.
TEST(ExhaustedResources, TooFewFileDescriptorsStopTheRunCleanly)
{
    if (skipForeignProgram()) GTEST_SKIP() << "limits are tested on the build machine's program";
    if (testsupport::underEmulator()) GTEST_SKIP() << "the emulator holds descriptors of its own";
    testsupport::ScratchDir inputsDir, dir;
    const std::vector<std::string> frames = makeFrames(inputsDir, 20);
    const std::string d = fs::canonical(dir.path()).string();
    const auto inputsBefore = snapshot(inputsDir.path());
    bool refused = false;
    for (const char* mode : {"", "-median"}) {
        for (const long long files : {4LL, 5LL, 6LL, 8LL, 16LL}) {
            SCOPED_TRACE(std::string(mode) + " with " + std::to_string(files) + " descriptors");
            const testsupport::ChildRun r = testsupport::runLimited(merge(mode, {}, d + "/out.dng", frames), {-1, files});
            EXPECT_FALSE(r.signalled);
            if (r.status == 0) {
                EXPECT_TRUE(fs::exists(d + "/out.dng"));
                fs::remove(d + "/out.dng");
            } else {
                refused = true;
                EXPECT_EQ(r.status, 102) << r.err;
                EXPECT_NE(r.err.find("*** Error: Unable to open file ("), std::string::npos) << r.err;
                EXPECT_NE(r.err.find(": Too many open files) ***\n"), std::string::npos) << r.err;
            }
            EXPECT_TRUE(fs::is_empty(d)) << "files left behind";
        }
    }
    EXPECT_TRUE(refused) << "no limit was met";
    EXPECT_EQ(snapshot(inputsDir.path()), inputsBefore);
}

// The run is held at its progress file (a full pipe that nobody reads yet) after its first
// frame; meanwhile its folder or an input is spoilt; then the run goes on.
testsupport::ChildRun spoilWhileHeld(const std::vector<std::string>& args, testsupport::ProgressHold& hold,
                                     const std::function<void()>& spoil)
{
    EXPECT_TRUE(hold.ready());
    hold.arm();
    testsupport::Child run(args);
    EXPECT_TRUE(testsupport::waitFor([&] { return testsupport::waitsToWriteIntoPipe(run.pid()) || run.ended(); }));
    EXPECT_FALSE(run.ended()) << run.wait().err;
    spoil();
    EXPECT_TRUE(hold.release(run));
    return run.wait();
}

bool skipWithoutHold()
{
    return !fs::exists("/proc/self/wchan");
}

// The output folder removed in the middle of the run: the scratch files or the output cannot
// be made there any more, and the run says which.
TEST(ExhaustedResources, OutputFolderRemovedDuringTheRun)
{
    if (skipForeignProgram() || skipWithoutHold()) GTEST_SKIP() << "holding a run needs the build machine's pipes and /proc";
    testsupport::ScratchDir inputsDir, dir;
    const std::vector<std::string> frames = makeFrames(inputsDir, 3);
    const auto inputsBefore = snapshot(inputsDir.path());
    const std::string d = fs::canonical(dir.path()).string();
    const std::string fifo = d + "/progress", out = d + "/sub";
    testsupport::ProgressHold hold(fifo);
    ASSERT_TRUE(hold.ready());
    struct Case {
        const char* mode;  // "" for an average
        std::string named; // the file the run could not open
    } cases[] = {
        {"", out + "/out.dng"},
        {"-median", out + "/out_medianScratch_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        fs::create_directory(out);
        const testsupport::ChildRun r = spoilWhileHeld(merge(c.mode, {"-progress", fifo}, out + "/out.dng", frames), hold,
                                                       [&] { fs::remove_all(out); });
        EXPECT_FALSE(r.signalled);
        EXPECT_EQ(r.status, 102) << r.err;
        EXPECT_NE(r.err.find("*** Error: Unable to open file (" + c.named), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
    EXPECT_EQ(snapshot(inputsDir.path()), inputsBefore);
}

// An input cut short or rewritten while the run goes on, before the run reads its image: the
// run stops with a message naming it.
TEST(ExhaustedResources, InputChangedDuringTheRun)
{
    if (skipForeignProgram() || skipWithoutHold()) GTEST_SKIP() << "holding a run needs the build machine's pipes and /proc";
    testsupport::ScratchDir inputsDir, dir;
    const std::vector<std::string> frames = makeFrames(inputsDir, 5);
    const std::string last = frames.back();
    const std::string original = testsupport::readFile(last);
    const std::string other = inputsDir.file("other.dng");
    ASSERT_EQ(testsupport::runCommand(testsupport::fixtureWriter() + " " + quote(other) + " --width 64 --height 48").status, 0);
    const std::string d = fs::canonical(dir.path()).string();
    const std::string fifo = d + "/progress";
    testsupport::ProgressHold hold(fifo);
    ASSERT_TRUE(hold.ready());
    struct Case {
        const char* what;
        std::string content;
        int status;
        std::string message;
    } cases[] = {
        {"cut to half", original.substr(0, original.size() / 2), 111, "*** Error: Failed to read (" + last + ") ***\n"},
        {"emptied", "", 109, "(" + last},
        {"overwritten with zeros", std::string(original.size(), '\0'), 109, "(" + last},
        {"replaced by a smaller frame", testsupport::readFile(other), 100,
         "Accumulating different sized images: \"" + last + "\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(last, std::ios::binary) << original;
        for (const char* mode : {"", "-median"}) {
            SCOPED_TRACE(mode);
            const testsupport::ChildRun r =
                spoilWhileHeld(merge(mode, {"-progress", fifo}, d + "/out.dng", frames), hold,
                               [&] { std::ofstream(last, std::ios::binary | std::ios::trunc) << c.content; });
            EXPECT_FALSE(r.signalled);
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_EQ(snapshot(d), (std::map<std::string, std::string>{{"progress", "<other>"}}));
            std::ofstream(last, std::ios::binary) << original;
        }
    }
}

// Runs the program with its standard output and error on a pipe that nobody reads any more, as
// `zaffrel ... 2>&1 | head -1` leaves it once head has ended: every line it prints fails.
struct Ended {
    bool signalled = false;
    int status = -1;
};

Ended runIntoAClosedPipe(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[0]);
    ::close(fds[1]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return {};
    if (WIFSIGNALED(status)) return {true, 128 + WTERMSIG(status)};
    return {false, WEXITSTATUS(status)};
}

// The merge does not depend on anyone reading what it prints: it ends as it would have, output
// and all, and its temporary files go as usual.
TEST(ExhaustedResources, NobodyReadingTheConsoleChangesNothing)
{
    if (skipForeignProgram()) GTEST_SKIP() << "the build machine's pipes";
    testsupport::ScratchDir inputsDir;
    const std::vector<std::string> frames = makeFrames(inputsDir, 3);
    testsupport::ScratchDir dir;
    const std::string d = fs::canonical(dir.path()).string();
    for (const char* mode : {"", "-median"}) {
        SCOPED_TRACE(mode);
        for (const auto& e : fs::directory_iterator(d)) fs::remove_all(e.path());
        const testsupport::ChildRun read = testsupport::runLimited(merge(mode, {}, d + "/read.dng", frames), {});
        ASSERT_EQ(read.status, 0) << read.err;
        const Ended unread = runIntoAClosedPipe(merge(mode, {}, d + "/unread.dng", frames));
        EXPECT_FALSE(unread.signalled) << unread.status;
        EXPECT_EQ(unread.status, 0);
        ASSERT_EQ(snapshot(d).size(), 2u);
        EXPECT_TRUE(testsupport::readFileWithoutDates(d + "/unread.dng") ==
                    testsupport::readFileWithoutDates(d + "/read.dng"))
            << "the two outputs differ";
    }
    // A run that fails still says so by its status.
    const Ended failed = runIntoAClosedPipe(merge("", {}, d + "/missing.dng", {frames[0], d + "/none.dng"}));
    EXPECT_FALSE(failed.signalled);
    EXPECT_EQ(failed.status, 102);
    EXPECT_FALSE(fs::exists(d + "/missing.dng"));
}

// Output names up to the longest the file system takes are written, by every kind of run: the
// names of the run's own files beside the output (the output's own temporary name, the median's
// scratch files), which add to the output's, are shortened where they would pass the limit, and
// none is left behind. A name past the limit is refused with the system's reason.
TEST(ExhaustedResources, LongOutputNamesAreWritten)
{
    if (skipForeignProgram()) GTEST_SKIP() << "names are measured in the build machine's file system";
    testsupport::ScratchDir inputsDir, dir;
    const std::vector<std::string> frames = makeFrames(inputsDir, 3);
    const std::string d = fs::canonical(dir.path()).string();
    const long limit = ::pathconf(d.c_str(), _PC_NAME_MAX);
    if (limit < 64 || limit > 4096) GTEST_SKIP() << "the file system gives no usable name limit (" << limit << ")";
    // Names of one-byte and of two-byte characters ("é"), 10 bytes, 1 byte and nothing short of the limit.
    for (const std::string unit : {"a", "\xC3\xA9"}) {
        for (const long length : {limit - 10, limit - 1, limit}) {
            std::string name;
            while ((long)(name.size() + unit.size() + 4) <= length) name += unit;
            name += ".dng";
            SCOPED_TRACE(std::to_string(name.size()) + " bytes of " + (unit.size() == 1 ? "a" : "e acute"));
            for (const std::vector<std::string>& options :
                 {std::vector<std::string>{}, {"-median"}, {"-export", d + "/e.tif"}}) {
                SCOPED_TRACE(options.empty() ? "average" : options[0]);
                for (const auto& e : fs::directory_iterator(d)) fs::remove_all(e.path());
                const testsupport::ChildRun r = testsupport::runLimited(merge("", options, d + "/" + name, frames), {});
                EXPECT_EQ(r.status, 0) << r.err;
                std::set<std::string> left, expected{name};
                for (const auto& [entry, content] : snapshot(d)) left.insert(entry);
                if (options.size() == 2) expected.insert("e.tif");
                EXPECT_EQ(left, expected);
            }
        }
    }
    // Camera raw files go through the converter, whose files are named after the output too.
    std::vector<std::string> raws;
    for (size_t k = 0; k < frames.size(); ++k) {
        raws.push_back(inputsDir.file("IMG_" + std::to_string(k) + ".NEF"));
        fs::copy_file(frames[k], raws.back());
    }
    const std::string converter = testsupport::buildProgram("tests/fake_dng_converter");
    for (const long length : {limit - 1, limit}) {
        const std::string name = std::string((size_t)length - 4, 'a') + ".dng";
        SCOPED_TRACE(std::to_string(name.size()) + " bytes, converted inputs");
        for (const auto& e : fs::directory_iterator(d)) fs::remove_all(e.path());
        const testsupport::ChildRun r =
            testsupport::runLimited(merge("", {"-dngconverter", converter}, d + "/" + name, raws), {});
        EXPECT_EQ(r.status, 0) << r.err;
        std::set<std::string> left;
        for (const auto& [entry, content] : snapshot(d)) left.insert(entry);
        EXPECT_EQ(left, std::set<std::string>{name});
    }

    const std::string tooLong = d + "/" + std::string((size_t)limit - 3, 'a') + ".tif";
    for (const auto& e : fs::directory_iterator(d)) fs::remove_all(e.path());
    const testsupport::ChildRun r = testsupport::runLimited(merge("", {"-export", tooLong}, d + "/out.dng", frames), {});
    EXPECT_EQ(r.status, 102);
    EXPECT_EQ(r.err, "*** Error: Unable to open file (" + tooLong + ": File name too long) ***\n");
    EXPECT_TRUE(snapshot(d).empty());

    // An output name past the limit, typed relative to the current folder (with ".DNG" added or
    // not), is refused the same way: its folder is looked up, the name itself cannot be.
    for (const std::string& typed : {std::string((size_t)limit - 3, 'a') + ".dng", std::string((size_t)limit - 3, 'b')}) {
        SCOPED_TRACE(std::to_string(typed.size()) + " bytes typed as the output");
        const std::string named = d + "/" + typed + (typed[0] == 'b' ? ".DNG" : "");
        std::string command = "cd " + quote(d) + " &&";
        for (const std::string& a : merge("", {}, typed, frames)) command += " " + quote(a);
        const auto typedRun = testsupport::runCommand(command);
        EXPECT_EQ(typedRun.status, 102);
        EXPECT_EQ(typedRun.err, "*** Error: Unable to open file (" + named + ": File name too long) ***\n");
        EXPECT_TRUE(snapshot(d).empty());
    }
}

} // namespace
#endif
