// Hostile files, careless commands and interrupted runs, through the whole program.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory.h"
#include "tests/support/child_process.h"
#include "tests/support/hostile_dng.h"
#include "tests/support/run_folder.h"
#include "tests/support/run_program.h"
#include "tests/support/series.h"

namespace fs = std::filesystem;
using testsupport::quote;
using testsupport::snapshot;
#ifndef _WIN32
using testsupport::folderDigests;
using testsupport::hasEntryStartingWith;
using testsupport::makeFifo;
using testsupport::ProgressHold;
using testsupport::waitFor;
#endif

namespace {

const std::string kProgram = testsupport::zaffrelBinary();

// The program's arguments from the program on: a run of the program under test, which may be
// the Windows program under wine (child_process.h).
std::vector<std::string> program(std::initializer_list<std::string> args)
{
    std::vector<std::string> v = testsupport::zaffrelArgs();
    v.insert(v.end(), args);
    return v;
}

// Under wine a Windows child's processor time and memory are unknown (-1); the same test run
// from the build machine against the Windows program measures them there.
bool measured(double figure) { return !testsupport::kWindows || figure >= 0; }

void makeDng(const std::string& path, const std::string& options = "")
{
    const auto r = testsupport::runCommand(testsupport::fixtureWriter() + " " + quote(path) + " " + options);
    ASSERT_EQ(r.status, 0) << r.err;
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

#ifndef _WIN32
// The interruptions a run is tested with. Under wine a Windows program takes SIGINT as Ctrl-C,
// the only one of them that Windows has.
std::vector<int> interruptions()
{
    if (testsupport::programIsWindows()) return {SIGINT};
    return {SIGINT, SIGTERM, SIGHUP};
}
#endif

// The reader's refusals (oversized tiles, tiles sharing their data or lying in one block), files
// whose entries share one large value, and one that only the memory budget stops: refused with the reader's or the budget's error, in
// well under a second of processor time and 200 MB of memory.
TEST(HostileRun, CraftedFilesAreRefusedQuicklyAndCheaply)
{
    testsupport::ScratchDir dir;
    struct Case {
        hostile::File file;
        std::vector<std::string> options;
        int status;
        std::vector<std::string> messages;
    };
    std::vector<Case> cases;
    for (hostile::File& f : hostile::readerRefusals()) {
        const bool bomb = f.name == "shared-tile-bomb" || f.name.rfind("overlapping-raw-tiles", 0) == 0;
        cases.push_back({std::move(f), {}, 109,
                         {bomb ? "Image size is not justified by its stored data" : "File read error ("}});
    }
    // 2 GB of EXIF values and 800 MB of strip offsets, each entry pointing at the same bytes.
    for (auto [where, copies] : {std::pair{hostile::SharedValueIn::exif, 8000u}, {hostile::SharedValueIn::ifdChain, 400u}})
        cases.push_back({hostile::sharedValueBomb(where, copies, 256u << 10), {}, 109, {"bytes of values, more than its"}});
    cases.push_back({hostile::deflateTiles(8000), {"-memoryLimit", "64"}, 105,
                     {"An image of 8000 x 8000 pixels in 1 plane (123 MiB) for \"", "memory budget of 64 MiB"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.name);
        const std::string path = dir.file(c.file.name + ".dng");
        writeBytes(path, c.file.bytes);
        std::vector<std::string> args = program({});
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-o", dir.file("out.dng"), path});
        const testsupport::ChildRun r = testsupport::runChild(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string& m : c.messages) EXPECT_NE(r.err.find(m), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(path), std::string::npos) << "the message names the file: " << r.err;
        if (measured(r.cpuSeconds)) {
            EXPECT_LT(r.cpuSeconds, 1.0);
        }
        // The emulator's own code and translation buffers count in the child's peak memory there.
        if (measured(r.maxRssMiB) && !testsupport::underEmulator()) {
            EXPECT_LT(r.maxRssMiB, 200);
        }
        EXPECT_FALSE(fs::exists(dir.file("out.dng")));
    }
}

// Without -memoryLimit the budget is three quarters of the physical memory: an image larger
// than that is refused before it is allocated, not left to the kernel's out-of-memory killer.
TEST(HostileRun, DefaultMemoryBudgetStopsAnImageLargerThanMemory)
{
    const double physical = (double)platform::physicalMemoryBytes();
    const uint32_t side = (uint32_t)(std::sqrt(physical * 0.9 / 2.0) / 256.0 + 1.0) * 256;
    if (physical == 0 || side > (1u << 18)) GTEST_SKIP() << "memory size unknown or beyond the reader's image limit";
    testsupport::ScratchDir dir;
    const std::string path = dir.file("big.dng");
    writeBytes(path, hostile::deflateTiles(side).bytes);
    const std::vector<std::string> args = program({"-o", dir.file("out.dng"), path});
    testsupport::ChildRun r = testsupport::runChild(args);
    // Once, in a parallel run under wine on a busy machine, the child died during its start
    // (wine then tells the start failed): a second run tells the machine's doing from ours,
    // since a program that cannot start, or took the memory itself, fails again.
    if (!r.started || r.signalled) {
        std::cerr << "the program " << (r.started ? "was ended by a signal" : "could not be started")
                  << "; running it again\n";
        r = testsupport::runChild(args);
    }
    EXPECT_FALSE(r.signalled);
    EXPECT_EQ(r.status, 105) << r.err;
    EXPECT_NE(r.err.find("would pass the memory budget"), std::string::npos) << r.err;
    // The emulator's own code and translation buffers count in the child's peak memory there.
    if (measured(r.maxRssMiB) && !testsupport::underEmulator()) {
        EXPECT_LT(r.maxRssMiB, 200);
    }
}

#ifndef _WIN32
// Under an address-space limit (as prlimit or a container sets it) the default budget is three
// quarters of what the limit leaves: an honest file whose image is larger is refused with its
// name and size by the budget. With the budget set above the limit, the allocator's refusal
// names them too.
TEST(HostileRun, MemoryRefusalsUnderAnAddressSpaceLimitNameTheFileAndSize)
{
    if (testsupport::programIsWindows() || !testsupport::haveTool("prlimit"))
        GTEST_SKIP() << "address-space limits are the build machine's (prlimit)";
    SKIP_UNDER_EMULATOR("the emulator's own mappings count in the limit");
    testsupport::ScratchDir dir;
    const std::string path = dir.file("tall.dng");
    writeBytes(path, hostile::deflateTiles(24000).bytes);
    const std::string image = "An image of 24000 x 24000 pixels in 1 plane (1099 MiB) for \"" + path + "\"";
    struct Case {
        std::vector<std::string> options;
        std::string refusal;
    } cases[] = {
        {{}, image + " would pass the memory budget of "},
        {{"-memoryLimit", "100000"}, image + " could not be allocated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        std::vector<std::string> args = {"/usr/bin/prlimit", "--as=" + std::to_string(1ll << 30), kProgram};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-o", dir.file("out.dng"), path});
        const testsupport::ChildRun r = testsupport::runChild(args);
        EXPECT_FALSE(r.signalled);
        EXPECT_EQ(r.status, 105) << r.err;
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
        EXPECT_LT(r.cpuSeconds, 1.0);
        EXPECT_LT(r.maxRssMiB, 200);
        EXPECT_FALSE(fs::exists(dir.file("out.dng")));
    }
}
#endif

// An edited TIFF of another size than the exported picture is refused from what its directory
// states, before its samples are decoded: here 20000 x 20000 in RGB, 2.4 GB once decoded.
TEST(HostileRun, ImportOfAnotherSizeIsRefusedBeforeItIsDecoded)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    testsupport::ScratchDir dir;
    makeDng(dir.file("frame.dng"), "--width 64 --height 48");
    const std::string edited = dir.file("edited.tif");
    writeBytes(edited, hostile::deflateRgbTiff(20000).bytes);
    const testsupport::ChildRun r =
        testsupport::runChild(program({"-import", edited, "-o", dir.file("out.dng"), dir.file("frame.dng")}));
    EXPECT_EQ(r.status, 100) << r.err;
    EXPECT_NE(r.err.find("Imported TIFF " + edited + " is 20000x20000 with 3 planes of type 3; expected 64x48 with 3 planes"),
              std::string::npos)
        << r.err;
    if (measured(r.cpuSeconds)) {
        EXPECT_LT(r.cpuSeconds, 1.0);
    }
    if (measured(r.maxRssMiB) && !testsupport::underEmulator()) {
        EXPECT_LT(r.maxRssMiB, 200);
    }
    EXPECT_FALSE(fs::exists(dir.file("out.dng")));
}

// A colour matrix that gives no colours (singular, or a camera white that is not positive) fails
// where the colours are needed, with a line naming the file they are taken from: the reference.
// A later frame's matrices are not used.
TEST(HostileRun, UnusableColourMatricesNameTheirFile)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    testsupport::ScratchDir dir;
    makeDng(dir.file("good.dng"), "--width 32 --height 24");
    makeDng(dir.file("singular.dng"), "--width 32 --height 24 --color-matrix 1 0 0 0 1 0 0 0 0");
    makeDng(dir.file("negative.dng"), "--width 32 --height 24 --color-matrix -1 0 0 0 -1 0 0 0 -1");
    struct Case {
        std::vector<std::string> options;
        std::string first, second;
        int status;
        std::string cause; // of the reference, when refused
    } cases[] = {
        {{}, "singular.dng", "good.dng", 107, "Matrix is singular"},
        {{}, "negative.dng", "good.dng", 107, "Camera white is not positive"},
        {{"-export", dir.file("x.tif")}, "singular.dng", "good.dng", 107, "Matrix is singular"},
        {{"-wb", "5000", "0"}, "negative.dng", "good.dng", 107, "Camera white is not positive"},
        {{}, "good.dng", "singular.dng", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + " " + c.second + (c.options.empty() ? "" : " " + c.options[0]));
        std::vector<std::string> args = program({});
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-o", dir.file("out.dng"), dir.file(c.first), dir.file(c.second)});
        const testsupport::ChildRun r = testsupport::runChild(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status != 0) {
            EXPECT_NE(r.err.find("*** Error: Matrix math error (" + c.cause + ") ***\n*** Error: Unusable colour matrices "
                                 "in the file (" + dir.file(c.first) + ") ***\n"),
                      std::string::npos)
                << r.err;
            EXPECT_FALSE(fs::exists(dir.file("out.dng")));
        }
        fs::remove(dir.file("out.dng"));
    }
}

// Options end at the first file name; a later option is reported as such before any work, an
// existing file whose name starts with a dash is still a file.
TEST(HostileRun, OptionAfterTheInputFiles)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    testsupport::ScratchDir dir;
    const fs::path d = fs::canonical(dir.path());
    for (const char* f : {"a.dng", "b.dng", "d.dng", "-x.dng"}) makeDng((d / f).string(), "--width 32 --height 24");
    auto late = [](const std::string& option) {
        return "*** Option \"" + option + "\" comes after the input files; options go before them\n";
    };
    struct Case {
        std::string args;
        int status;
        std::string err;
        const char* output; // written by a successful run
    } cases[] = {
        {"a.dng b.dng -median", 1, late("-median"), nullptr},
        {"a.dng -o out.dng b.dng", 1, late("-o"), nullptr},
        {"a.dng b.dng -o out.dng", 1, late("-o"), nullptr},
        {"-o out.dng a.dng -dark d.dng", 0, "Found 1 dark frame(s) and 1 input image(s)\n", "out.dng"},
        {"-o out.dng a.dng ./-x.dng", 0, "", "out.dng"},
        {"-o out.dng a.dng -x.dng", 0, "", "out.dng"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto before = snapshot(d);
        const auto r = testsupport::runCommand("cd " + quote(d.string()) + " && " + quote(kProgram) + " " + c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
        if (c.output) {
            EXPECT_TRUE(fs::exists(d / c.output));
            fs::remove(d / c.output);
        }
        EXPECT_EQ(snapshot(d), before) << "a refused command writes nothing";
    }
}

#ifndef _WIN32
// Written for the build machine's shell, links and named pipes.
// Nothing is written over an input, whatever the spelling, and the checks run before any work.
TEST(HostileRun, CarelessCommandsAreRefusedBeforeAnyWork)
{
    testsupport::ScratchDir dir;
    const fs::path d = fs::canonical(dir.path());
    const std::string p = d.string() + "/";
    // Frames of other noise each, told apart by their data.
    int seed = 0;
    for (const char* f : {"frame_1.dng", "frame_2.dng", "frame_3.dng", "dark.dng", "flat.dng"})
        makeDng(p + f, "--width 32 --height 24 --noise 20 --seed " + std::to_string(++seed));
    fs::create_symlink(p + "frame_1.dng", p + "link.dng");
    fs::create_hard_link(p + "frame_2.dng", p + "hard.dng");
    fs::create_directory(p + "sub");
    fs::create_directory(p + "folder.dng");
    ASSERT_TRUE(makeFifo(p + "pipe.dng"));
    ASSERT_TRUE(makeFifo(p + "fifo"));
    std::ofstream(p + "empty.dng").close();
    std::ofstream(p + "edited.tif") << "an edited picture";
    std::ofstream(p + "notes.dng") << "frames 1 to 3: tripod, 1/100 s";
    // A camera's raw file of the TIFF kind (as NEF, ARW and PEF files are): a frame without DNGVersion.
    const std::string nef = "cp frame_3.dng camera.nef && exiftool -q -overwrite_original -DNGVersion= camera.nef";
    ASSERT_EQ(testsupport::runCommand("cd " + quote(p) + " && " + nef).status, 0);
    auto is = [&](const char* what, const std::string& written, const char* role, const std::string& read) {
        return std::string("*** The ") + what + " file \"" + written + "\" is the " + role + " \"" + read +
               "\"; choose another name\n";
    };
    struct Case {
        std::string args;
        std::string err;
    } cases[] = {
        // The shell makes the first frame the output.
        {"-o frame_*.dng",
         "*** The output file \"" + p + "frame_1.dng\" is a DNG that zaffrel did not write; it stays as it is: choose "
         "another name\n"},
        {"-o frame_2.dng frame_*.dng", is("output", p + "frame_2.dng", "input", p + "frame_2.dng")},
        {"-o sub/../frame_3.dng frame_1.dng frame_3.dng", is("output", p + "frame_3.dng", "input", p + "frame_3.dng")},
        {"-o link.dng frame_1.dng frame_2.dng", is("output", p + "frame_1.dng", "input", p + "frame_1.dng")},
        {"-o hard.dng frame_1.dng frame_2.dng", is("output", p + "hard.dng", "input", p + "frame_2.dng")},
        {"-export frame_1.dng frame_1.dng frame_2.dng", is("export", "frame_1.dng", "input", p + "frame_1.dng")},
        {"-export ./link.dng frame_1.dng frame_2.dng", is("export", "./link.dng", "input", p + "frame_1.dng")},
        {"-progress frame_1.dng frame_1.dng frame_2.dng", is("progress", "frame_1.dng", "input", p + "frame_1.dng")},
        {"-o dark.dng frame_1.dng -dark dark.dng",
         "Found 1 dark frame(s) and 1 input image(s)\n" + is("output", p + "dark.dng", "dark frame", p + "dark.dng")},
        {"-flatfield flat.dng -o flat.dng frame_1.dng frame_2.dng", is("output", p + "flat.dng", "flat field", "flat.dng")},
        // Two files written under one name: the progress text would replace the finished DNG.
        {"-o out.dng -progress out.dng frame_1.dng frame_2.dng",
         "*** The progress file \"out.dng\" is the output file \"" + p + "out.dng\"; choose another name\n"},
        {"-o out.dng -export sub/../out.dng frame_1.dng frame_2.dng",
         "*** The export file \"sub/../out.dng\" is the output file \"" + p + "out.dng\"; choose another name\n"},
        {"-export x.tif -progress ./x.tif frame_1.dng frame_2.dng",
         "*** The progress file \"./x.tif\" is the export file \"x.tif\"; choose another name\n"},
        // The edited TIFF to import is the user's.
        {"-import edited.tif -progress ./edited.tif frame_1.dng frame_2.dng",
         "*** The progress file \"./edited.tif\" is the import \"edited.tif\"; choose another name\n"},
        {"-o sub/ frame_1.dng frame_2.dng", "*** The output name \"" + p + "sub/.DNG\" has no file name before \".DNG\"\n"},
        {"-o sub/.dNg frame_1.dng frame_2.dng", "*** The output name \"" + p + "sub/.dNg\" has no file name before \".DNG\"\n"},
        {"-o . frame_1.dng frame_2.dng", "*** The output name \"" + p + "..DNG\" has no file name before \".DNG\"\n"},
        {"-o sub/.. frame_1.dng frame_2.dng", "*** The output name \"" + p + "sub/...DNG\" has no file name before \".DNG\"\n"},
        // A device or a pipe named without ".dng": the run would write "null.DNG" beside it.
        {"-o /dev/null frame_1.dng frame_2.dng", "*** The output \"/dev/null\" is not a regular file; choose another name\n"},
        {"-o fifo frame_1.dng frame_2.dng", "*** The output \"fifo\" is not a regular file; choose another name\n"},
        // Files of another kind than the option writes, under the name it was given.
        {"-o notes.dng frame_1.dng frame_2.dng",
         "*** The output file \"" + p + "notes.dng\" is a text file, not a DNG; it stays as it is: choose another name\n"},
        {"-export notes.dng frame_1.dng frame_2.dng",
         "*** The export file \"notes.dng\" is a text file, not the TIFF picture -export writes; it stays as it is: choose "
         "another name\n"},
        {"-export camera.nef frame_1.dng frame_2.dng",
         "*** The export file \"camera.nef\" is a camera's raw file, not the TIFF picture -export writes; it stays as it "
         "is: choose another name\n"},
        {"-progress notes.dng frame_1.dng frame_2.dng",
         "*** The progress file \"notes.dng\" is a text file, not a progress file; it stays as it is: choose another name\n"},
        {"-progress camera.nef frame_1.dng frame_2.dng",
         "*** The progress file \"camera.nef\" is a camera's raw file, not a progress file; it stays as it is: choose another "
         "name\n"},
        {"frame_1.dng pipe.dng", "*** The input \"" + p + "pipe.dng\" is not a regular file\n"},
        // A folder among the files, named like a DNG or not.
        {"frame_1.dng folder.dng", "*** The input \"" + p + "folder.dng\" is not a regular file\n"},
        {"frame_1.dng frame_2.dng -dark sub",
         "Found 1 dark frame(s) and 2 input image(s)\n*** The dark frame \"" + p + "sub\" is not a regular file\n"},
        {"-flatfield sub frame_1.dng frame_2.dng", "*** The flat field \"sub\" is not a regular file\n"},
        // Renaming the output over a pipe or a device would replace it by a file.
        {"-o folder.dng frame_1.dng frame_2.dng",
         "*** The output \"" + p + "folder.dng\" is not a regular file; choose another name\n"},
        {"-o pipe.dng frame_1.dng frame_2.dng", "*** The output \"" + p + "pipe.dng\" is not a regular file; choose another name\n"},
        {"-export sub frame_1.dng frame_2.dng", "*** The export \"sub\" is not a regular file; choose another name\n"},
        // A copy that failed.
        {"frame_1.dng empty.dng", "*** The input \"" + p + "empty.dng\" is an empty file\n"},
        {"frame_1.dng frame_2.dng -dark empty.dng",
         "Found 1 dark frame(s) and 2 input image(s)\n*** The dark frame \"" + p + "empty.dng\" is an empty file\n"},
        {"-flatfield empty.dng frame_1.dng frame_2.dng", "*** The flat field \"empty.dng\" is an empty file\n"},
        // A frame taken from itself, or weighed twice (a wildcard that also matches the dark frames).
        {"frame_1.dng frame_2.dng -dark frame_1.dng", "Found 1 dark frame(s) and 2 input image(s)\n*** The dark frame \"" +
                                                          p + "frame_1.dng\" is the same file as the input \"" + p +
                                                          "frame_1.dng\"; give each file once\n"},
        {"frame_1.dng link.dng", "*** The input \"" + p + "frame_1.dng\" is given twice; give each file once\n"},
        {"frame_2.dng frame_1.dng hard.dng", "*** The input \"" + p + "hard.dng\" is the same file as the input \"" + p +
                                                 "frame_2.dng\"; give each file once\n"},
        {"-flatfield frame_2.dng frame_*.dng", "*** The flat field \"frame_2.dng\" is the same file as the input \"" + p +
                                                   "frame_2.dng\"; give each file once\n"},
        {"-flatfield ./link.dng frame_1.dng frame_3.dng", "*** The flat field \"./link.dng\" is the same file as the input \"" +
                                                              p + "frame_1.dng\"; give each file once\n"},
        {"-flatfield dark.dng frame_1.dng frame_2.dng -dark dark.dng",
         "Found 1 dark frame(s) and 2 input image(s)\n*** The flat field \"dark.dng\" is the same file as the dark frame \"" +
             p + "dark.dng\"; give each file once\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto before = folderDigests(d);
        // A run that waited on the pipe would be stopped here and fail the test.
        const auto r = testsupport::runCommand("cd " + quote(d.string()) + " && timeout 60 " + quote(kProgram) + " " + c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(folderDigests(d), before);
    }

    // A run may replace its own earlier output.
    for (int k = 0; k < 2; ++k) {
        const auto r = testsupport::runCommand("cd " + quote(d.string()) + " && " + quote(kProgram) +
                                               " -o out.dng frame_1.dng frame_2.dng");
        EXPECT_EQ(r.status, 0) << r.err;
    }

    // An earlier export (a TIFF picture, whoever wrote it) and progress file are written over.
    const std::string tiff = "/usr/bin/python3 -c \"import numpy, tifffile; "
                             "tifffile.imwrite('picture.tif', numpy.zeros((24, 32, 3), numpy.uint16))\"";
    ASSERT_EQ(testsupport::runCommand("cd " + quote(p) + " && " + tiff).status, 0);
    std::ofstream(p + "progress.txt") << "45";
    const std::string picture = testsupport::readFile(p + "picture.tif");
    const auto exported = testsupport::runCommand("cd " + quote(p) + " && " + quote(kProgram) +
                                                  " -export picture.tif -progress progress.txt -o out.dng frame_1.dng "
                                                  "frame_2.dng");
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(testsupport::readFile(p + "progress.txt"), "100");
    EXPECT_NE(testsupport::readFile(p + "picture.tif"), picture);

    // That output picked up again beside its frames is merged, with a warning, and so is
    // anything else that counts frames twice (a copy of the merge beside it, a merge of the series
    // writer's frames beside them, a filter run's output beside its one input). A merge alone or
    // beside a merge of other frames, and a filter run's output beside other frames, are merged
    // quietly.
    fs::copy_file(p + "out.dng", p + "out_copy.dng");
    ASSERT_EQ(testsupport::writeSeries(p + "series", "--frames 2 --width 64 --height 64").frames.size(), 2u);
    const auto series = testsupport::runCommand("cd " + quote(p + "series") + " && " + quote(kProgram) +
                                                " -o out.dng frame_1.dng frame_2.dng");
    ASSERT_EQ(series.status, 0) << series.err;
    const auto others = testsupport::runCommand("cd " + quote(p) + " && " + quote(kProgram) +
                                                " -irpdaf -o pdaf.dng frame_1.dng && " + quote(kProgram) +
                                                " -o other.dng frame_3.dng flat.dng");
    ASSERT_EQ(others.status, 0) << others.err;
    auto countsTwice = [&](const std::string& merge) {
        return "*** Warning: the input \"" + p + merge + "\" is a merge written by zaffrel; merged beside its own frames "
               "they count twice\n";
    };
    struct Again {
        std::string inputs;
        std::string err;
    } again[] = {
        {"out.dng frame_1.dng frame_2.dng", countsTwice("out.dng")},
        {"series/out.dng series/frame_1.dng series/frame_2.dng", countsTwice("series/out.dng")},
        {"out.dng out_copy.dng", "*** Warning: the inputs \"" + p + "out.dng\" and \"" + p +
                                     "out_copy.dng\" are outputs of zaffrel from some of the same frames; merged together "
                                     "those frames count twice\n"},
        {"pdaf.dng frame_1.dng", "*** Warning: the input \"" + p + "pdaf.dng\" is zaffrel's output of the input \"" + p +
                                     "frame_1.dng\"; merged beside it, that frame counts twice\n"},
        {"out.dng", ""},
        {"out.dng other.dng", ""},
        {"pdaf.dng frame_2.dng", ""},
        {"pdaf.dng frame_2.dng other.dng", ""},
        {"other.dng frame_3.dng", countsTwice("other.dng")},
    };
    for (const Again& a : again) {
        SCOPED_TRACE(a.inputs);
        // Each a new output: an output of other inputs is not another run's to replace.
        fs::remove(p + "again.dng");
        const auto r = testsupport::runCommand("cd " + quote(d.string()) + " && " + quote(kProgram) + " -o again.dng " +
                                               a.inputs);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, a.err);
    }
}

// The shell turns "-export IMG_*.dng" into "-export IMG_0001.dng IMG_0002.dng ...": the first
// frame, no input now, is named as the file to write. Whatever the frames are (a camera's DNGs,
// frames of the series writer, frames repaired one by one with -irpdaf, merges), every such
// command is refused before any work and the frames stay as they were.
void expectWildcardsRefused(const fs::path& d, const std::string& outputIs)
{
    const std::string first = "IMG_0001.dng";
    auto refused = [&](const std::string& role, const std::string& name, const std::string& is) {
        return "*** The " + role + " file \"" + name + "\" is " + is + "; it stays as it is: choose another name\n";
    };
    const std::string exportIs = "a DNG, not the TIFF picture -export writes", progressIs = "a DNG, not a progress file";
    const std::string out = (d / first).string();
    struct Case {
        std::string args;
        std::string err;
    } cases[] = {
        {"-export IMG_*.dng", refused("export", first, exportIs)},
        {"-progress IMG_*.dng", refused("progress", first, progressIs)},
        {"-median -export IMG_*.dng", refused("export", first, exportIs)},
        {"-o out.dng -progress IMG_*.dng", refused("progress", first, progressIs)},
        {"-o IMG_*.dng", refused("output", out, outputIs)},
        {"-median -o IMG_*.dng", refused("output", out, outputIs)},
        {"-irpdaf -o IMG_0001.dng IMG_0002.dng", refused("output", out, outputIs)},
    };
    const auto before = folderDigests(d);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = testsupport::runCommand("cd " + quote(d.string()) + " && timeout 120 " + quote(kProgram) + " " + c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out.substr(0, 200), "");
        EXPECT_EQ(folderDigests(d), before) << "a frame changed, or a file was written";
    }
}

TEST(HostileRun, WildcardsOverSyntheticFramesAreRefused)
{
    testsupport::ScratchDir cameraDir, seriesDir, repairedDir, mergedDir;
    const fs::path camera = fs::canonical(cameraDir.path()), series = fs::canonical(seriesDir.path()),
                   repaired = fs::canonical(repairedDir.path()), merged = fs::canonical(mergedDir.path());
    for (int k = 1; k <= 3; ++k)
        makeDng((camera / ("IMG_000" + std::to_string(k) + ".dng")).string(), "--noise 100 --seed " + std::to_string(k));
    const testsupport::Series written = testsupport::writeSeries((series / "s").string(), "--frames 3 --width 64 --height 64");
    ASSERT_EQ(written.frames.size(), 3u);
    for (int k = 1; k <= 3; ++k) {
        const std::string name = "IMG_000" + std::to_string(k) + ".dng";
        fs::rename(written.frames[k - 1], series / name);
        // A folder of frames repaired one by one, kept as the raws to work on.
        const auto r = testsupport::runCommand(quote(kProgram) + " -irpdaf -o " + quote((repaired / name).string()) + " " +
                                               quote((camera / name).string()));
        ASSERT_EQ(r.status, 0) << r.err;
        // A folder of merges ("hdr_*.dng"), each of two of the camera's frames.
        const std::string pair = quote((camera / ("IMG_000" + std::to_string(k) + ".dng")).string()) + " " +
                                 quote((camera / ("IMG_000" + std::to_string(k % 3 + 1) + ".dng")).string());
        const auto m = testsupport::runCommand(quote(kProgram) + " -o " + quote((merged / name).string()) + " " + pair);
        ASSERT_EQ(m.status, 0) << m.err;
    }
    fs::remove_all(series / "s");
    {
        SCOPED_TRACE("a camera's DNGs");
        expectWildcardsRefused(camera, "a DNG that zaffrel did not write");
    }
    {
        SCOPED_TRACE("frames of the series writer");
        expectWildcardsRefused(series, "a DNG from zaffrel without the record of the run that wrote it (an earlier "
                                       "version's output, a frame make_series wrote, or an output another program has "
                                       "rewritten; delete it to write there)");
    }
    {
        SCOPED_TRACE("repaired frames");
        expectWildcardsRefused(repaired, "zaffrel's output of one other input (a filter run such as -irpdaf)");
    }
    {
        SCOPED_TRACE("merges");
        expectWildcardsRefused(merged, "zaffrel's merge of 2 frames other than this run's");
    }
}

TEST(HostileRun, WildcardsOverCopiesOfACameraFileAreRefused)
{
    const std::string real = testsupport::realTestData("tinydng-colorchart-Canon550D-ML.dng");
    if (real.empty()) GTEST_SKIP() << testsupport::realTestDataMissing("tinydng-colorchart-Canon550D-ML.dng");
    testsupport::ScratchDir dir;
    const fs::path d = fs::canonical(dir.path());
    for (const char* name : {"IMG_0001.dng", "IMG_0002.dng", "IMG_0003.dng"}) fs::copy_file(real, d / name);
    expectWildcardsRefused(d, "a DNG that zaffrel did not write");
}

// A later run replaces an output only where that is the point of running it again: over its own
// output of the same inputs (in any order, under any name of them, or copies of them; with other
// options, dark frames or flat field). Every other earlier file stays as it was, refused with the
// reason: the output of another input, a merge of other frames, and a merge that an earlier
// version wrote, whose record does not name its frames.
TEST(HostileRun, OutputsAreReplacedOnlyByRunsThatMayReplaceThem)
{
    testsupport::ScratchDir dir;
    const fs::path d = fs::canonical(dir.path());
    const std::string p = d.string() + "/";
    for (int k = 1; k <= 3; ++k) makeDng(p + "f" + std::to_string(k) + ".dng", "--noise 100 --seed " + std::to_string(k));
    fs::copy_file(p + "f1.dng", p + "copy.dng");
    fs::create_symlink(p + "f1.dng", p + "link.dng");
    const std::string single = "zaffrel's output of one other input (a filter run such as -irpdaf)";
    auto merge = [](int frames) { return "zaffrel's merge of " + std::to_string(frames) + " frames other than this run's"; };
    struct Case {
        std::string first, second; // each writes out.dng
        std::string refusal;       // empty: the second run replaces the output
    } cases[] = {
        {"f1.dng f2.dng", "f1.dng f2.dng", ""},
        {"f1.dng f2.dng -dark f3.dng", "-median -uncompressed f2.dng link.dng", ""},
        {"-median f1.dng f2.dng f3.dng", "f3.dng copy.dng f2.dng", ""},
        {"f1.dng f2.dng", "f1.dng f2.dng f3.dng", merge(2)},
        {"f1.dng f2.dng", "f1.dng f3.dng", merge(2)},
        {"f1.dng copy.dng", "f1.dng f2.dng", merge(2)},
        {"-median f1.dng f2.dng f3.dng", "f3.dng", merge(3)},
        {"-irpdaf f1.dng", "-irpdaf -uncompressed f1.dng", ""},
        {"-irpdaf f1.dng", "-uncompressed link.dng", ""},
        {"-irpdaf f1.dng", "-irpdaf -uncompressed copy.dng", ""},
        {"-irpdaf f1.dng -dark f3.dng", "-uncompressed f1.dng", ""},
        {"-irpdaf f1.dng", "-irpdaf f2.dng", single},
        {"-irpdaf f1.dng", "f2.dng f3.dng", single},
        {"-irpdaf f1.dng", "-median f1.dng f2.dng f3.dng", single},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + " then " + c.second);
        fs::remove(p + "out.dng");
        const auto first = testsupport::runCommand("cd " + quote(p) + " && " + quote(kProgram) + " -o out.dng " + c.first);
        ASSERT_EQ(first.status, 0) << first.err;
        // A file moved over the output is another file (the two existed together), though the
        // same run again may write the same bytes.
        struct stat earlier {};
        ASSERT_EQ(::stat((p + "out.dng").c_str(), &earlier), 0);
        const auto before = folderDigests(d);
        const auto second = testsupport::runCommand("cd " + quote(p) + " && " + quote(kProgram) + " -o out.dng " + c.second);
        if (c.refusal.empty()) {
            EXPECT_EQ(second.status, 0) << second.err;
            struct stat later {};
            EXPECT_EQ(::stat((p + "out.dng").c_str(), &later), 0);
            EXPECT_NE(later.st_ino, earlier.st_ino) << "the output is replaced";
        } else {
            EXPECT_EQ(second.status, 1);
            EXPECT_EQ(second.err, "*** The output file \"" + p + "out.dng\" is " + c.refusal +
                                      "; it stays as it is: choose another name\n");
            EXPECT_EQ(second.out, "");
            EXPECT_EQ(folderDigests(d), before) << "the earlier output changed, or a file was written";
        }
    }
}

#endif

// Through the whole Windows program: verbatim paths serve for inputs, output and the scratch
// files beside it; an output held open by another program is refused before the merge and
// stays as it was.
TEST(HostileRun, WindowsOutputSpeltVerbatimOrHeldOpen)
{
    if (!testsupport::kWindows) GTEST_SKIP() << "verbatim paths and files held open are Windows' own";
#ifdef _WIN32
    testsupport::ScratchDir dir;
    const fs::path d = fs::canonical(dir.path());
    ASSERT_EQ(testsupport::writeSeries(testsupport::utf8(d), "--frames 2 --width 64 --height 64").frames.size(), 2u);
    const std::string verbatim = "\\\\?\\" + testsupport::utf8(d) + "\\";
    const std::string out = verbatim + "out.dng";
    const auto frames = snapshot(d);
    const testsupport::ChildRun median =
        testsupport::runChild(program({"-median", "-o", out, verbatim + "frame_1.dng", verbatim + "frame_2.dng"}));
    ASSERT_EQ(median.status, 0) << median.err;
    auto after = snapshot(d);
    ASSERT_EQ(after.count("out.dng"), 1u);
    after.erase("out.dng");
    EXPECT_EQ(after, frames) << "no scratch file is left beside the output";

    const auto before = snapshot(d);
    const HANDLE h = CreateFileW(platform::wideFromUtf8(testsupport::utf8(d / "out.dng")).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const testsupport::ChildRun held =
        testsupport::runChild(program({"-o", out, verbatim + "frame_2.dng", verbatim + "frame_1.dng"}));
    CloseHandle(h);
    EXPECT_EQ(held.status, 1);
    EXPECT_EQ(held.err,
              "*** The output file \"" + out + "\" is held open by another program; close it there or choose another name\n");
    EXPECT_EQ(held.out, "");
    EXPECT_EQ(snapshot(d), before);
#endif
}

// An output or export folder that takes no new file is found before the merge, not after it;
// a folder that is not there, or is a file, is named as the cause.
TEST(HostileRun, UnwritableOutputFolderIsFoundFirst)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    testsupport::ScratchDir dir;
    makeDng(dir.file("a.dng"));
    makeDng(dir.file("b.dng"), "--seed 2");
    const std::string missing = dir.file("no such folder"), file = dir.file("a.dng");
    struct Case {
        std::vector<std::string> options;
        std::string err;
    } cases[] = {
        {{"-o", "/proc/zaffrel-unwritable.dng"}, "*** Error: Unable to open file (/proc/zaffrel-unwritable.dng) ***\n"},
        {{"-o", missing + "/out.dng"},
         "*** Error: Unable to open file (" + missing + "/out.dng: the folder \"" + missing + "\" does not exist) ***\n"},
        {{"-o", missing + "/deeper/out.dng"}, "*** Error: Unable to open file (" + missing + "/deeper/out.dng: the folder \"" +
                                                  missing + "/deeper\" does not exist) ***\n"},
        {{"-o", file + "/out.dng"},
         "*** Error: Unable to open file (" + file + "/out.dng: \"" + file + "\" is a file, not a folder) ***\n"},
        {{"-o", dir.file("out.dng"), "-export", missing + "/out.tif"},
         "*** Error: Unable to open file (" + missing + "/out.tif: the folder \"" + missing + "\" does not exist) ***\n"},
    };
    const auto before = snapshot(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[1]);
        std::vector<std::string> args = {kProgram};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {dir.file("a.dng"), dir.file("b.dng")});
        const testsupport::ChildRun r = testsupport::runChild(args);
        EXPECT_EQ(r.status, 102);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out.find("Image 1:"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Black Level"), std::string::npos) << r.out;
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// Off Windows no converter runs unless -dngconverter names one: a file in the current folder
// named like the Windows default is never started. The message tells a raw file to convert
// from a DNG misnamed and from a picture that no converter makes raw.
TEST(HostileRun, NoConverterRunsByDefault)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    testsupport::ScratchDir dir;
    const fs::path d = fs::canonical(dir.path());
    makeDng((d / "a.dng").string());
    fs::copy_file(d / "a.dng", d / "b.NEF");
    fs::copy_file(d / "a.dng", d / "c.dng.bak");
    ASSERT_EQ(testsupport::runCommand("exiftool -q -overwrite_original -DNGVersion= " + quote((d / "b.NEF").string())).status, 0);
    ASSERT_EQ(testsupport::runCommand("/usr/bin/python3 -c \"import sys; sys.stdout.buffer.write(b'P5 8 8 255\\n' + bytes(64))\" | cjpeg > " +
                                      quote((d / "d.jpg").string()))
                  .status,
              0);
    std::ofstream(d / "e.txt") << "IMG_0001.NEF\n";
    const fs::path trap = d / "C:\\Program Files\\Adobe\\Adobe DNG Converter\\Adobe DNG Converter.exe";
    std::ofstream(trap) << "#!/bin/sh\ntouch " << quote((d / "ran").string()) << "\n";
    fs::permissions(trap, fs::perms::owner_all);
    auto path = [&](const char* f) { return "\"" + (d / f).string() + "\""; };
    struct Case {
        const char* file;
        std::string detail;
    } cases[] = {
        {"b.NEF", "No DNG converter: " + path("b.NEF") + " is not a DNG file; name a converter program with -dngconverter"},
        {"c.dng.bak", "No DNG converter: " + path("c.dng.bak") +
                          " is a DNG whose name does not end in \".DNG\"; rename it, or name a converter program with "
                          "-dngconverter"},
        {"d.jpg", path("d.jpg") + " is a JPEG image, not a raw file; zaffrel merges raw photographs"},
        {"e.txt", path("e.txt") + " is a text file, not a raw file; zaffrel merges raw photographs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto r = testsupport::runCommand("cd " + quote(d.string()) + " && " + quote(kProgram) + " a.dng " + c.file);
        EXPECT_EQ(r.status, 100);
        EXPECT_EQ(r.err, "*** Error: Unknown error (" + c.detail + ") ***\n");
        EXPECT_FALSE(fs::exists(d / "ran"));
        EXPECT_EQ(r.out.find("Running command"), std::string::npos);
    }
}

// A frame or dark frame whose colour filter pattern (or its phase) differs from the
// reference's is refused, naming both files.
TEST(HostileRun, FramesOfAnotherPatternAreRefused)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    testsupport::ScratchDir dir;
    const std::string p = fs::canonical(dir.path()).string() + "/";
    makeDng(p + "rggb.dng");
    makeDng(p + "rggb2.dng", "--seed 2");
    makeDng(p + "grbg.dng", "--cfa 1021 --seed 3");
    makeDng(p + "bggr.dng", "--cfa 2110 --seed 4");
    struct Case {
        std::vector<std::string> files;
        std::string err;
    } cases[] = {
        {{"rggb.dng", "grbg.dng"},
         "\"" + p + "grbg.dng\" (GRBG colour filter pattern, 1 plane) cannot be merged with \"" + p +
             "rggb.dng\" (RGGB colour filter pattern, 1 plane)"},
        {{"rggb.dng", "rggb2.dng", "bggr.dng"},
         "\"" + p + "bggr.dng\" (BGGR colour filter pattern, 1 plane) cannot be merged with \"" + p + "rggb.dng\""},
        {{"rggb.dng", "-dark", "rggb2.dng", "grbg.dng"}, "\"" + p + "grbg.dng\" (GRBG"},
        {{"grbg.dng", "-dark", "rggb2.dng"}, "\"" + p + "grbg.dng\" (GRBG"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{kProgram, "-target", "0", "-o", p + "out.dng"};
        for (const std::string& f : c.files) args.push_back(f == "-dark" ? f : p + f);
        SCOPED_TRACE(c.files[1]);
        const testsupport::ChildRun r = testsupport::runChild(args);
        EXPECT_EQ(r.status, 100);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(p + "out.dng"));
    }
    const testsupport::ChildRun same = testsupport::runChild({kProgram, "-o", p + "out.dng", p + "rggb.dng", p + "rggb2.dng"});
    EXPECT_EQ(same.status, 0) << same.err;
}

// A frame, dark frame or flat field of another size than the others is refused with a message
// that names the files and their sizes, whichever step would meet it first.
TEST(HostileRun, FilesOfAnotherSizeAreRefusedNamingThem)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    testsupport::ScratchDir dir;
    const std::string p = fs::canonical(dir.path()).string() + "/";
    const std::string profile = " --noise-profile 1e-5 1e-7";
    makeDng(p + "a.dng", "--width 64 --height 48" + profile);
    makeDng(p + "b.dng", "--width 64 --height 48 --seed 2" + profile);
    makeDng(p + "c.dng", "--width 64 --height 48 --seed 3" + profile);
    makeDng(p + "small.dng", "--width 32 --height 24 --seed 4" + profile);
    makeDng(p + "dark.dng", "--width 64 --height 48 --scene flat --level 0");
    makeDng(p + "darksmall.dng", "--width 32 --height 24 --scene flat --level 0");
    makeDng(p + "flatsmall.dng", "--width 32 --height 24 --scene flat --level 0.5");
    const std::string sizes = "Accumulating different sized images: \"" + p + "small.dng\" (32 x 24) and \"" + p +
                              "a.dng\" (64 x 48)";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"a.dng", "small.dng"}, sizes},
        {{"-median", "a.dng", "small.dng"}, sizes},
        // Alignment and deghosting met the frame first, with messages of their own.
        {{"-align", "a.dng", "small.dng"}, sizes},
        {{"-deghost", "a.dng", "small.dng"}, sizes},
        {{"-pixelshift", "-deghost", "a.dng", "b.dng", "c.dng", "small.dng"}, sizes},
        {{"-super", "a.dng", "small.dng"},
         "Accumulating different sized images: \"" + p + "small.dng\" (64 x 48) and \"" + p + "a.dng\" (128 x 96)"},
        {{"a.dng", "b.dng", "-dark", "darksmall.dng"},
         "Dark frame size does not match the image: \"" + p + "a.dng\" (64 x 48, 1 plane) and \"" + p +
             "darksmall.dng\" (32 x 24, 1 plane)"},
        {{"-demosaic", "a.dng", "small.dng", "-dark", "dark.dng"},
         "Dark frame size does not match the image: \"" + p + "small.dng\" (32 x 24, 1 plane) and \"" + p +
             "dark.dng\" (64 x 48, 1 plane)"},
        {{"a.dng", "b.dng", "-dark", "dark.dng", "darksmall.dng"},
         "Dark frames differ in size or layout: \"" + p + "darksmall.dng\" (32 x 24, 1 plane) and \"" + p +
             "dark.dng\" (64 x 48, 1 plane)"},
        {{"-flatfield", "flatsmall.dng", "a.dng", "b.dng"},
         "Accumulating different sized images: \"" + p + "flatsmall.dng\" (32 x 24) and \"" + p + "a.dng\" (64 x 48)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{kProgram, "-target", "0", "-o", p + "out.dng"};
        for (const std::string& a : c.args)
            args.push_back(a.size() > 4 && a.compare(a.size() - 4, 4, ".dng") == 0 ? p + a : a);
        std::string trace;
        for (const std::string& a : c.args) trace += a + " ";
        SCOPED_TRACE(trace);
        const testsupport::ChildRun r = testsupport::runChild(args);
        EXPECT_EQ(r.status, 100);
        EXPECT_NE(r.err.find("*** Error: Unknown error (" + c.err + ") ***\n"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(p + "out.dng"));
    }
}

#ifndef _WIN32
// Ctrl-C, a termination request or a hang-up in the middle of a median run leaves nothing of
// the run behind. The run is held after its first frame by its progress file, a full named
// pipe that nobody reads. Named pipes and signals are the build machine's; a Windows program is
// tested from there, under wine.
TEST(HostileRun, InterruptedMedianRunLeavesNothingBehind)
{
    for (const int sig : interruptions()) {
        SCOPED_TRACE(sig);
        testsupport::ScratchDir dir;
        const fs::path d = dir.path();
        for (int k = 0; k < 3; ++k) makeDng(dir.file("f" + std::to_string(k) + ".dng"), "--seed " + std::to_string(k + 1));
        ProgressHold hold(dir.file("progress"));
        ASSERT_TRUE(hold.ready());
        const auto before = snapshot(d);
        testsupport::Child run(program({"-median", "-progress", dir.file("progress"), "-o", dir.file("med.dng"),
                                        dir.file("f0.dng"), dir.file("f1.dng"), dir.file("f2.dng")}));
        ASSERT_TRUE(waitFor([&] { return hasEntryStartingWith(d, "med_medianScratch_0") || run.ended(); }));
        ASSERT_FALSE(run.ended()) << run.wait().err;
        ::kill(run.pid(), sig);
        const testsupport::ChildRun& r = run.wait();
        EXPECT_FALSE(r.signalled);
        EXPECT_EQ(r.status, 128 + sig);
        EXPECT_EQ(r.err, "*** Interrupted: temporary files removed\n");
        EXPECT_EQ(snapshot(d), before);
    }
}

// Ctrl-C, a termination request or a hang-up while the output is being written, the new -export
// picture complete beside it, leaves the earlier export and output as they were: both take their
// places only together. A signal that comes as the output is finished either stops the run
// before the two take their places or finds the run complete: the status tells which.
TEST(HostileRun, InterruptedOutputLeavesTheEarlierExportAsItWas)
{
    testsupport::ScratchDir dir;
    const fs::path d = fs::canonical(dir.path());
    const std::string p = d.string() + "/";
    // The same two frames each time (a run replaces only its own output); the earlier run
    // at another exposure, so that a complete later run changes both files.
    for (int k = 1; k <= 2; ++k)
        makeDng(p + "f" + std::to_string(k) + ".dng", "--width 2400 --height 1600 --noise 100 --seed " + std::to_string(k));
    auto run = [&](const char* exposure) {
        return program({"-demosaic", "-uncompressed", "-exposure", exposure, "-export", p + "exp.tif", "-o", p + "out.dng",
                        p + "f1.dng", p + "f2.dng"});
    };
    ASSERT_EQ(testsupport::runChild(run("1")).status, 0);
    const auto earliest = snapshot(d);
    // The first bytes of the output's temporary file; empty while there is none.
    auto outputStart = [&] {
        std::error_code e;
        for (const auto& entry : fs::directory_iterator(d, e)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("out.dng.", 0) != 0 || name.size() < 12 || name.compare(name.size() - 4, 4, ".tmp") != 0) continue;
            std::string start(4, '\0');
            std::ifstream(entry.path(), std::ios::binary).read(start.data(), 4);
            return fs::file_size(entry.path(), e) > 0 && !e ? start : std::string();
        }
        return std::string();
    };
    // Its pages are made (zeros) as soon as the export is complete; its TIFF header comes last.
    const std::function<bool()> moments[] = {
        [&] { return !outputStart().empty(); },
        [&] {
            const std::string s = outputStart();
            return s == std::string("II*\0", 4) || s == std::string("MM\0*", 4);
        },
    };
    for (size_t moment = 0; moment < 2; ++moment) {
        for (const int sig : interruptions()) {
            SCOPED_TRACE(testing::Message() << (moment ? "output finished" : "output begun") << ", signal " << sig);
            const auto before = snapshot(d);
            testsupport::Child later(run("0"));
            bool caught = false;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!later.ended() && std::chrono::steady_clock::now() < until && !(caught = moments[moment]()))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (caught) ::kill(later.pid(), sig);
            const testsupport::ChildRun& r = later.wait();
            // The header comes only just before the two take their places: a run may be done
            // before it is seen, which then stands as a run that the signal found complete.
            if (moment == 0) {
                ASSERT_TRUE(caught) << "the run ended before its output was begun: " << r.status << " " << r.err;
            }
            EXPECT_FALSE(r.signalled);
            const auto after = snapshot(d);
            if (moment == 0 || r.status != 0) {
                EXPECT_EQ(r.status, 128 + sig) << r.err;
                EXPECT_EQ(r.err, "*** Interrupted: temporary files removed\n");
                EXPECT_TRUE(after == before) << "the earlier export or output changed, or a file was left";
            } else {
                EXPECT_EQ(r.err, "");
                EXPECT_TRUE(after.size() == earliest.size() && after.at("exp.tif") != earliest.at("exp.tif") &&
                            after.at("out.dng") != earliest.at("out.dng"))
                    << "a complete run replaces both, and leaves nothing else";
            }
        }
    }
}

// A named pipe as the progress file that nobody reads (a progress display not yet started, or
// gone) is passed over: the run does not wait for a reader, and writes its output as usual.
TEST(HostileRun, ProgressPipeThatNobodyReadsIsPassedOver)
{
    testsupport::ScratchDir dir;
    makeDng(dir.file("a.dng"));
    makeDng(dir.file("b.dng"), "--seed 2");
    ASSERT_TRUE(makeFifo(dir.file("progress")));
    for (const char* mode : {"", "-median", "-irpdaf"}) {
        SCOPED_TRACE(mode);
        const std::string out = dir.file("out.dng");
        const std::string files = std::string(mode) == "-irpdaf" ? quote(dir.file("a.dng"))
                                                                 : quote(dir.file("a.dng")) + " " + quote(dir.file("b.dng"));
        // A run that waited would be stopped here, with status 124.
        const auto r = testsupport::runCommand("timeout 60 " + quote(kProgram) + " " + mode + " -progress " +
                                               quote(dir.file("progress")) + " -o " + quote(out) + " " + files);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(fs::exists(out));
        fs::remove(out);
    }
}

#ifdef __linux__
// A loop device over a file of the test's own, detached again when the object goes.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& medium)
    {
        const testsupport::CommandResult r = testsupport::runCommand("losetup -f --show " + quote(medium));
        if (r.status == 0 && !r.out.empty()) device_ = r.out.substr(0, r.out.find('\n'));
        else why_ = r.err;
    }
    ~LoopDevice()
    {
        if (!device_.empty()) testsupport::runCommand("losetup -d " + quote(device_));
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& device() const { return device_; }
    const std::string& why() const { return why_; }

private:
    std::string device_, why_;
};

// A storage device as the progress file (a disk, a partition, here a loop device, named or
// through a link) would have the percentages written over what its medium holds: refused before
// any work, the medium and the folder as they were. A character device takes them.
TEST(HostileRun, ProgressIntoAStorageDeviceIsRefused)
{
    if (testsupport::programIsWindows()) GTEST_SKIP() << "block devices are the build machine's";
    testsupport::ScratchDir dir;
    const std::string p = fs::canonical(dir.path()).string() + "/";
    makeDng(p + "a.dng");
    makeDng(p + "b.dng", "--seed 2");
    {
        std::ofstream(p + "medium.img", std::ios::binary) << std::string(1 << 16, 'm');
    }
    const LoopDevice loop(p + "medium.img");
    if (loop.device().empty()) GTEST_SKIP() << "no loop device can be attached here (root and losetup): " << loop.why();
    fs::create_symlink(loop.device(), p + "progress");
    const auto before = testsupport::digests(p);
    auto run = [&](const std::string& progress) {
        return testsupport::runCommand(quote(kProgram) + " -progress " + quote(progress) + " -o " + quote(p + "out.dng") +
                                       " " + quote(p + "a.dng") + " " + quote(p + "b.dng"));
    };
    for (const std::string& progress : {loop.device(), p + "progress"}) {
        SCOPED_TRACE(progress);
        const testsupport::CommandResult r = run(progress);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, "*** The progress file \"" + progress +
                             "\" is a storage device (a disk, a partition); only a regular file, a pipe or a character "
                             "device such as /dev/null takes the progress\n");
        EXPECT_EQ(testsupport::digests(p), before) << "the medium behind the device changed, or a file was written";
    }
    const testsupport::CommandResult discarded = run("/dev/null");
    EXPECT_EQ(discarded.status, 0) << discarded.err;
    EXPECT_TRUE(fs::exists(p + "out.dng"));
}
#endif

// Two median runs whose outputs share a folder and a stem (med.dng and med.DNG) overlap in
// time; each gives what it gives alone.
TEST(HostileRun, ConcurrentMedianRunsKeepTheirScratchFiles)
{
    testsupport::ScratchDir dir;
    const fs::path d = dir.path();
    std::vector<std::string> a, b;
    for (int k = 0; k < 3; ++k) {
        a.push_back(dir.file("a" + std::to_string(k) + ".dng"));
        b.push_back(dir.file("b" + std::to_string(k) + ".dng"));
        makeDng(a.back(), "--seed " + std::to_string(k + 1) + " --noise 200");
        makeDng(b.back(), "--seed " + std::to_string(k + 11) + " --noise 200 --level 0.5");
    }
    auto args = [&](const std::vector<std::string>& frames, const std::string& out, const std::string& progress) {
        std::vector<std::string> v{kProgram, "-median"};
        if (!progress.empty()) v.insert(v.end(), {"-progress", progress});
        v.insert(v.end(), {"-o", out});
        v.insert(v.end(), frames.begin(), frames.end());
        return v;
    };
    auto raw = [](const std::string& file) { return testsupport::runCommand("dcraw -D -4 -c " + quote(file)).out; };
    fs::create_directory(d / "alone");
    ASSERT_EQ(testsupport::runChild(args(a, dir.file("alone/med.dng"), "")).status, 0);
    ASSERT_EQ(testsupport::runChild(args(b, dir.file("alone/med.DNG"), "")).status, 0);
    const std::string aloneA = raw(dir.file("alone/med.dng")), aloneB = raw(dir.file("alone/med.DNG"));
    ASSERT_GT(aloneA.size(), 1000u);
    ASSERT_NE(aloneA, aloneB);

    // Run A stops after spilling its first frame; run B runs whole meanwhile; then A goes on.
    ProgressHold hold(dir.file("progress"));
    ASSERT_TRUE(hold.ready());
    testsupport::Child runA(args(a, dir.file("med.dng"), dir.file("progress")));
    ASSERT_TRUE(waitFor([&] { return hasEntryStartingWith(d, "med_medianScratch_0") || runA.ended(); }));
    const testsupport::ChildRun runB = testsupport::runChild(args(b, dir.file("med.DNG"), ""));
    ASSERT_TRUE(hold.release(runA));
    const testsupport::ChildRun& ra = runA.wait();
    EXPECT_EQ(ra.status, 0) << ra.err;
    EXPECT_EQ(runB.status, 0) << runB.err;
    EXPECT_EQ(raw(dir.file("med.dng")), aloneA);
    EXPECT_EQ(raw(dir.file("med.DNG")), aloneB);
    EXPECT_FALSE(hasEntryStartingWith(d, "med_medianScratch"));
}

#endif

// A file named like a DNG that is none says what it is, with the status of a file that is not
// a DNG: the photographer learns whether to convert it first or whether it slipped in. The
// files are made by outside programs; none is changed and nothing is written.
TEST(HostileRun, FilesThatAreNoDngSayWhatTheyAre)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    testsupport::ScratchDir dir;
    const fs::path d = fs::canonical(dir.path());
    const std::string p = d.string() + "/";
    makeDng(p + "frame.dng", "--width 32 --height 24");
    auto run = [&](const std::string& command) {
        const auto r = testsupport::runCommand("cd " + quote(d.string()) + " && " + command);
        ASSERT_EQ(r.status, 0) << command << r.err;
    };
    // A grey ramp as a portable grey map, encoded by libjpeg's cjpeg; a PNG written with zlib; a
    // 16-bit TIFF image written by tifffile.
    run("/usr/bin/python3 -c \"import sys; sys.stdout.buffer.write(b'P5 32 24 255\\n' + bytes(range(0, 240, 10)) * 32)\""
        " | cjpeg > photo.dng");
    run("/usr/bin/python3 -c \"import zlib, struct, sys\n"
        "def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
        "rows = b''.join(b'\\0' + bytes(range(32)) for _ in range(24))\n"
        "sys.stdout.buffer.write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 32, 24, 8, 0, 0, 0, 0))"
        " + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))\" > screen.dng");
    run("/usr/bin/python3 -c \"import numpy, tifffile; tifffile.imwrite('scan.tif', numpy.arange(768, dtype=numpy.uint16).reshape(24, 32))\""
        " && mv scan.tif scan.dng");
    // A camera's raw file of the TIFF kind: the frame without its DNGVersion.
    run("cp frame.dng camera.dng && exiftool -q -overwrite_original -DNGVersion= camera.dng");
    run("exiftool -q -o sidecar.xmp frame.dng && mv sidecar.xmp sidecar.dng");
    run("printf 'IMG_0001.dng\\nIMG_0002.dng\\n' > list.dng");
    const std::string notDng = ", not a DNG";
    struct Case {
        const char* file;
        std::string detail;
    } cases[] = {
        {"photo.dng", "a JPEG image, not a raw DNG; zaffrel merges raw photographs in DNG files"},
        {"screen.dng", "a PNG image, not a raw DNG; zaffrel merges raw photographs in DNG files"},
        {"scan.dng", "a TIFF file without DNGVersion" + notDng + "; if it is a camera's raw file, convert it to DNG first"},
        {"camera.dng", "a TIFF file from \"Zaffrel Test\" without DNGVersion" + notDng +
                           "; if it is a camera's raw file, convert it to DNG first"},
        {"sidecar.dng", "an XMP sidecar (text)" + notDng},
        {"list.dng", "a text file" + notDng},
    };
    const auto before = snapshot(d);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // As the reference, as a later frame and as a dark frame.
        for (const std::string& files : {std::string(c.file) + " frame.dng", "frame.dng " + std::string(c.file),
                                         "frame.dng -dark " + std::string(c.file)}) {
            const auto r = testsupport::runCommand("cd " + quote(d.string()) + " && " + quote(kProgram) + " -o out.dng " + files);
            EXPECT_EQ(r.status, 109) << files;
            EXPECT_NE(r.err.find("*** Error: File read error (" + p + c.file + ": " + c.detail + ") ***\n"), std::string::npos)
                << files << "\n" << r.err;
            EXPECT_EQ(snapshot(d), before) << files;
        }
    }
}

// Smaller ones: the reader's errors name the file; an absurd DefaultScale does not reach the
// output, which LibRaw then reads.
TEST(HostileRun, ReaderErrorsNameTheFileAndAbsurdScalesAreDropped)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    testsupport::ScratchDir dir;
    makeDng(dir.file("short.dng"), "--truncate 3000");
    const testsupport::ChildRun cut = testsupport::runChild({kProgram, "-o", dir.file("out.dng"), dir.file("short.dng")});
    EXPECT_EQ(cut.status, 111);
    EXPECT_NE(cut.err.find("*** Error: Failed to read (" + dir.file("short.dng") + ") ***\n"), std::string::npos) << cut.err;

    makeDng(dir.file("scaled.dng"), "--default-scale 100000 1");
    const testsupport::ChildRun r = testsupport::runChild({kProgram, "-o", dir.file("out.dng"), dir.file("scaled.dng")});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto id = testsupport::runCommand("raw-identify " + quote(dir.file("out.dng")));
    EXPECT_NE(id.out.find("is a "), std::string::npos) << id.out << id.err;
}

// The reference frame's XMP goes into the output only when it is well-formed: a damaged
// packet would be damaged metadata in the output, still holding the properties the output
// must not carry.
TEST(HostileRun, DamagedXmpOfTheReferenceStaysOutOfTheOutput)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    if (!testsupport::haveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
    testsupport::ScratchDir dir;
    const std::string good = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                             "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                             "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                             "xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" xmp:Rating=\"3\" "
                             "crs:FilterList=\"1\"/></rdf:RDF></x:xmpmeta>";
    std::string damaged = good;
    damaged.replace(damaged.find("</rdf:RDF>"), 10, "</rdf2RDF>");
    for (const bool intact : {true, false}) {
        SCOPED_TRACE(intact ? "well-formed XMP" : "damaged XMP");
        const std::string& packet = intact ? good : damaged;
        mini::CfaOptions o;
        mini::IFD d = mini::cfaDng(std::vector<uint16_t>((size_t)o.width * o.height, 3000), o);
        d.bytes(700, std::vector<uint8_t>(packet.begin(), packet.end()), 1);
        writeBytes(dir.file("in.dng"), mini::write(d, false));
        const testsupport::ChildRun r = testsupport::runChild({kProgram, "-o", dir.file("out.dng"), dir.file("in.dng")});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto x = testsupport::runCommand("exiftool -validate -warning -a -s -XMP-xmp:Rating -XMP-crs:all " +
                                               quote(dir.file("out.dng")));
        EXPECT_EQ(x.out.find("XMP format error"), std::string::npos) << x.out;
        EXPECT_EQ(x.out.find("FilterList"), std::string::npos) << x.out;
        // The rest of a well-formed packet is kept.
        EXPECT_EQ(x.out.find("Rating") != std::string::npos, intact) << x.out;
        if (intact) {
            EXPECT_NE(x.out.find("Rating                          : 3\n"), std::string::npos) << x.out;
        }
        fs::remove(dir.file("out.dng"));
    }
}

// Exhausted memory ends the run with 105 wherever it happens (a standard allocation failure
// while a file is decoded included), never with the general 100. The address space is
// limited so that the limit is met at one step or another of a filter run on a large frame.
TEST(HostileRun, ExhaustedMemoryIsAlways105)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    testsupport::ScratchDir dir;
    mini::CfaOptions o;
    o.width = 6000;
    o.height = 4000;
    writeBytes(dir.file("big.dng"), mini::write(mini::cfaDng(std::vector<uint16_t>((size_t)o.width * o.height, 3000), o), false));
    std::set<int> seen;
    for (int mib : {200, 220, 240}) {
        const auto r = testsupport::runCommand("prlimit --as=" + std::to_string((long long)mib << 20) + " " +
                                               quote(kProgram) + " -threads 2 -o " + quote(dir.file("out.dng")) +
                                               " " + quote(dir.file("big.dng")));
        EXPECT_TRUE(r.status == 0 || r.status == 105) << mib << " MiB: " << r.status << "\n" << r.err;
        EXPECT_EQ(r.err.find("Standard exception"), std::string::npos) << r.err;
        seen.insert(r.status);
    }
    EXPECT_TRUE(seen.count(105)) << "no limit was met";
}

} // namespace
