/*
 * Tests converting camera raw inputs to DNG through an external converter, along with the process
 * launching and Windows argument quoting beneath it. The Conversion fixture builds a fresh
 * temporary tree whose folder names hold spaces, quotes and apostrophes. It copies the test
 * converter under a name with a space and points FAKE_CONVERTER_LOG at a file where the converter
 * writes its arguments, each ended by a NUL. FAKE_CONVERTER_MODE picks the behaviour: unset, each
 * output is a copy of its input; "fail" exits with 3, "nothing" writes nothing, and "await" waits
 * for a file before writing a marker. Tests compare the logged arguments with expectedArgs, check
 * the temporary names derived from the output path, and check which files are deleted and what the
 * errors say.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "app/Zaffrel.h"
#include "io/ZaffrelIO.h"
#include "platform/process.h"
#include "sdk/tiff/tags.h"
#include "support/dng_errors.h"
#include "support/mini_tiff.h"
#include "support/run_program.h"

namespace fs = std::filesystem;
using testsupport::kWindows;
using testsupport::setEnvironment;

namespace {

// The stand-in converter (tests/programs): it logs its arguments and writes the files.
fs::path fakeConverter() { return fs::u8path(testsupport::buildProgram("tests/fake_dng_converter")); }

std::string u8(const fs::path& p)
{
    // u8string returns std::u8string under C++20 and std::string before it. Copying the bytes
    // through iterators compiles either way and keeps the UTF-8 as it is.
    const auto s = p.u8string();
    return std::string(s.begin(), s.end());
}

void writeFile(const fs::path& p, const std::string& content)
{
    // Binary mode writes the content byte for byte, with no newline translation on Windows.
    std::ofstream out(p, std::ios::binary);
    out << content;
}

// A small DNG: IFD0 an RGB preview, its one sub-IFD the main image with the given
// PhotometricInterpretation (CFA or LinearRaw).
std::string tinyDng(uint16 photometric)
{
    // LinearRaw gets three 16-bit planes. Any other photometric value gets one plane plus the two
    // CFA tags.
    const bool linear = photometric == piLinearRaw;
    const uint64_t planes = linear ? 3 : 1;
    mini::IFD main;
    main.longs(254, {0}).longs(256, {4}).longs(257, {2}).shorts(259, {1}).shorts(262, {photometric});
    main.shorts(258, std::vector<uint64_t>(planes, 16)).shorts(277, {planes}).longs(278, {2});
    if (!linear) main.shorts(33421, {2, 2}).bytes(33422, {0, 1, 1, 2}, 1);
    // One zero-filled strip at two bytes a sample: 16 bytes for one plane, 48 for three.
    main.blobs = {std::vector<uint8_t>(4 * 2 * planes * 2, 0)};
    mini::IFD preview;
    preview.longs(254, {1}).longs(256, {2}).longs(257, {2}).shorts(258, {8, 8, 8}).shorts(259, {1});
    preview.shorts(262, {2}).shorts(277, {3}).longs(278, {2});
    preview.bytes(50706, {1, 4, 0, 0}, 1).ascii(50708, "Test Camera");
    preview.blobs = {std::vector<uint8_t>(12, 0)};
    // The main image is stored as IFD0's only sub-IFD.
    preview.subIFDs = {main};
    const std::vector<uint8_t> bytes = mini::write(preview, false);
    return std::string(bytes.begin(), bytes.end());
}

class Conversion : public testing::Test {
protected:
    void SetUp() override
    {
        std::random_device rd;
        // Two random_device values make the root name unlikely to clash with the tree of another
        // run. TearDown removes the whole tree.
        root = fs::temp_directory_path() / ("zaffrel-conv-" + std::to_string(rd()) + std::to_string(rd()));
        // Windows file names cannot hold a double quote.
        rawDir = root / u8path(kWindows ? "raw's files" : "raw's \"files\"");
        outDir = root / u8path("out dir");
        binDir = root / u8path("conv bin");
        for (const auto& d : {rawDir, outDir, binDir}) fs::create_directories(d);
        // The copy's name has a space, so the program path has to reach the launch as one
        // argument.
        converter = binDir / (kWindows ? "fake converter.exe" : "fake converter");
        fs::copy_file(fakeConverter(), converter);
        logFile = root / "argv.log";
        setEnvironment("FAKE_CONVERTER_LOG", u8(logFile).c_str());
        // Clearing the mode gives the converter's default behaviour unless a test sets one.
        setEnvironment("FAKE_CONVERTER_MODE", nullptr);
    }
    void TearDown() override
    {
        // Both variables are cleared so that no later test inherits a mode or a log path.
        setEnvironment("FAKE_CONVERTER_MODE", nullptr);
        setEnvironment("FAKE_CONVERTER_LOG", nullptr);
        std::error_code ec;
        // The error_code overload reports a failure instead of throwing from TearDown.
        fs::remove_all(root, ec);
    }
    static fs::path u8path(const std::string& s) { return fs::u8path(s); }

    ZaffrelCtx options()
    {
        ZaffrelCtx o;
        o.threads = 1;
        // Converted names come from this path: the stem x gives x_input.DNG, x_input_1.DNG and so
        // on in outDir.
        o.converterPath = SdkString(u8(converter));
        o.outputPath = SdkString(u8(outDir / "x.DNG"));
        return o;
    }
    fs::path raw(const std::string& name, const std::string& content = "")
    {
        const fs::path p = rawDir / u8path(name);
        // Without content, the file holds "raw:" plus its name, so each converted copy shows which
        // input it came from.
        writeFile(p, content.empty() ? "raw:" + name : content);
        return p;
    }
    std::vector<std::string> receivedArgs()
    {
        std::vector<std::string> v;
        const std::string s = testsupport::readFile(logFile);
        size_t at = 0;
        // Each logged argument ends with a NUL, and the loop steps past that byte to the next
        // argument.
        while (at < s.size()) {
            const size_t end = s.find('\0', at);
            v.push_back(s.substr(at, end - at));
            at = end + 1;
        }
        return v;
    }
    std::vector<std::string> expectedArgs(const std::string& outName, const std::vector<fs::path>& files,
                                          bool demosaic = false)
    {
        // The order the converter must receive: its own path, "-l" only when demosaicing, the
        // flags -u, -mp, -p0 and -d, the output folder, "-o" with the name, and then the inputs.
        std::vector<std::string> v{u8(converter)};
        if (demosaic) v.push_back("-l");
        for (const char* a : {"-u", "-mp", "-p0", "-d"}) v.push_back(a);
        v.push_back(u8(outDir));
        v.push_back("-o");
        v.push_back(outName);
        for (const auto& f : files) v.push_back(u8(f));
        return v;
    }

    fs::path root, rawDir, outDir, binDir, converter, logFile;
};

} // namespace

// Names with blanks, quotes or a trailing backslash (where the system allows them) or shell
// characters, non-ASCII letters and a leading dash reach the converter as single arguments; DNG
// inputs stay; dark frames continue the numbering.
TEST_F(Conversion, OneRunWithTheArgumentVectorAndConvertedNames)
{
    // Windows names cannot hold quotes or a trailing backslash, so shell characters and non-Latin
    // letters take their place there.
    const std::vector<fs::path> inputs{raw("a b.CR2"), raw(kWindows ? "semi;colon & %amp%.NEF" : "q\"uote.NEF"),
                                       raw(kWindows ? "写真 λ.NEF" : "end\\"), raw("ünï€.ARW"), raw("-dash.CR2")};
    const fs::path keep = raw("keep.dng");
    const fs::path dark = raw("dark 1.RAF");
    ZaffrelCtx o = options();
    // The DNG sits third among the inputs, so the numbering of converted names must pass over it.
    for (const auto& p : {inputs[0], inputs[1], keep, inputs[2], inputs[3], inputs[4]})
        o.inputPaths.push_back(SdkString(u8(p)));
    // Both lists start equal, and only inputPaths is rewritten by the conversion.
    o.inputNames = o.inputPaths;
    o.darkPaths.push_back(SdkString(u8(dark)));
    Zaffrel z(o);

    testing::internal::CaptureStdout();
    z.io->convertInputs();
    const std::string out = testing::internal::GetCapturedStdout();

    std::vector<fs::path> all = inputs;
    all.push_back(dark);
    // A single converter run gets all five raw inputs and then the dark frame, with the DNG left
    // out.
    EXPECT_EQ(receivedArgs(), expectedArgs("x_input.DNG", all));
    std::string line = "Running command:";
    // The printed line wraps each argument, the converter path too, in plain double quotes with no
    // escaping.
    for (const auto& a : expectedArgs("x_input.DNG", all)) line += " \"" + a + "\"";
    EXPECT_EQ(out, line + "\n");

    const std::vector<std::string> names{"x_input.DNG", "x_input_1.DNG", "x_input_2.DNG", "x_input_3.DNG",
                                         "x_input_4.DNG"};
    // Names follow the order of the raw inputs. inputPaths[4] is the fourth raw file, so it holds
    // "raw:ünï€.ARW", and the dark frame takes _5.
    ASSERT_EQ(z.inputPaths.size(), 6u);
    EXPECT_EQ(z.inputPaths[0].str(), u8(outDir / names[0]));
    EXPECT_EQ(z.inputPaths[1].str(), u8(outDir / names[1]));
    EXPECT_EQ(z.inputPaths[2].str(), u8(keep));
    EXPECT_EQ(z.inputPaths[3].str(), u8(outDir / names[2]));
    EXPECT_EQ(z.darkPaths[0].str(), u8(outDir / "x_input_5.DNG"));
    EXPECT_EQ(z.inputNames[0].str(), u8(inputs[0]));
    EXPECT_EQ(testsupport::readFile(z.inputPaths[4].str()), "raw:ünï€.ARW");
    EXPECT_EQ(testsupport::readFile(z.darkPaths[0].str()), "raw:dark 1.RAF");
    // Five converted inputs plus one dark frame.
    ASSERT_EQ(z.io->convertedFiles->size(), 6u);

    // Finishing deletes the converted files before the output is written; the inputs stay.
    z.io->resetTempFiles(0);
    // Every numbered name is gone, including the dark frame's.
    for (const auto& n : names) EXPECT_FALSE(fs::exists(outDir / n));
    EXPECT_FALSE(fs::exists(outDir / "x_input_5.DNG"));
    for (const auto& p : inputs) EXPECT_TRUE(fs::exists(p));
}

TEST_F(Conversion, OnlyDngInputsStartNoConverter)
{
    ZaffrelCtx o = options();
    o.inputPaths = {SdkString(u8(raw("a.DNG"))), SdkString(u8(raw("b.dng")))};
    o.darkPaths = {SdkString(u8(raw("d.Dng")))};
    Zaffrel z(o);
    testing::internal::CaptureStdout();
    z.io->convertInputs();
    // Extensions match whatever their case, as a.DNG, b.dng and d.Dng show. No line is printed and
    // no log appears, so the converter never ran.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(fs::exists(logFile));
    EXPECT_EQ(z.inputPaths[1].str(), u8(rawDir / "b.dng"));
}

// Only dark frames to convert: the first takes the unnumbered name.
TEST_F(Conversion, OnlyDarkFrames)
{
    ZaffrelCtx o = options();
    o.inputPaths = {SdkString(u8(raw("a.DNG")))};
    o.darkPaths = {SdkString(u8(raw("d1.NEF"))), SdkString(u8(raw("d2.NEF")))};
    Zaffrel z(o);
    testing::internal::CaptureStdout();
    z.io->convertInputs();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(z.darkPaths[0].str(), u8(outDir / "x_input.DNG"));
    EXPECT_EQ(z.darkPaths[1].str(), u8(outDir / "x_input_1.DNG"));
}

// A file that already has a temporary name is neither overwritten nor deleted: the next free
// name is taken.
TEST_F(Conversion, ExistingFileOfTheTemporaryNameIsLeftAlone)
{
    // With x_input_1.DNG taken, the x_input series cannot be used whole, so both files move to the
    // next stem, x_input2.
    writeFile(outDir / "x_input_1.DNG", "mine");
    ZaffrelCtx o = options();
    o.inputPaths = {SdkString(u8(raw("a.CR2"))), SdkString(u8(raw("b.CR2")))};
    {
        Zaffrel z(o);
        testing::internal::CaptureStdout();
        z.io->convertInputs();
        testing::internal::GetCapturedStdout();
        // Index 7 is the name after "-o": the converter path, the four flags, the folder and "-o"
        // come before it.
        EXPECT_EQ(receivedArgs()[7], "x_input2.DNG");
        EXPECT_EQ(z.inputPaths[0].str(), u8(outDir / "x_input2.DNG"));
        EXPECT_EQ(z.inputPaths[1].str(), u8(outDir / "x_input2_1.DNG"));
        EXPECT_EQ(testsupport::readFile(outDir / "x_input2_1.DNG"), "raw:b.CR2");
    }
    // Leaving the block destroyed z, which deleted its own converted files but left the file that
    // held the taken name.
    EXPECT_FALSE(fs::exists(outDir / "x_input2.DNG"));
    EXPECT_EQ(testsupport::readFile(outDir / "x_input_1.DNG"), "mine");
}

TEST_F(Conversion, MissingConverter)
{
    ZaffrelCtx o = options();
    o.converterPath = SdkString(u8(binDir / "no such converter"));
    o.inputPaths = {SdkString(u8(raw("a.CR2")))};
    Zaffrel z(o);
    std::string err;
    testing::internal::CaptureStdout();
    // errorOf runs the call, returns the error code and stores the message in err. The empty
    // output shows that no command line was printed before the failure.
    EXPECT_EQ(testsupport::errorOf([&] { z.io->convertInputs(); }, &err), 100000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(err.find("*** Error: Unknown error (Cannot find program at path " + u8(binDir / "no such converter") +
                       ") ***"),
              std::string::npos)
        << err;
    // The message also names the input that was to be converted.
    EXPECT_NE(err.find(u8(rawDir / "a.CR2")), std::string::npos) << err;
}

// The converter exits non-zero, or exits 0 without writing: a clear error naming the converter
// and the input; no file but the ones of our free names is touched.
TEST_F(Conversion, FailingConverters)
{
    struct Case {
        const char* mode;
        std::string expected;
    };
    const Case cases[] = {
        {"fail", "*** Error: Unknown error (Command exited with code 3\nCommand: " + u8(converter) + ") ***"},
        {"nothing", "*** Error: Unknown error (Converter " + u8(converter) + " wrote no file for " +
                        u8(rawDir / "a b.CR2") + " (expected " + u8(outDir / "x_input.DNG") + ")) ***"},
    };
    // An earlier file under the final output name must come through both failures untouched.
    writeFile(outDir / "x.DNG", "previous output");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        setEnvironment("FAKE_CONVERTER_MODE", c.mode);
        ZaffrelCtx o = options();
        o.inputPaths = {SdkString(u8(raw("a b.CR2")))};
        {
            // The inner block destroys z before the directory checks, so its deletions have run by
            // then.
            Zaffrel z(o);
            std::string err;
            testing::internal::CaptureStdout();
            EXPECT_EQ(testsupport::errorOf([&] { z.io->convertInputs(); }, &err), 100000);
            testing::internal::GetCapturedStdout();
            EXPECT_NE(err.find(c.expected), std::string::npos) << err;
            if (std::string(c.mode) == "fail") {
                EXPECT_NE(err.find("Conversion failed (\"" + u8(rawDir / "a b.CR2") + "\" with \"" + u8(converter)),
                          std::string::npos)
                    << err;
            }
        }
        EXPECT_TRUE(fs::exists(rawDir / "a b.CR2"));
        EXPECT_EQ(testsupport::readFile(outDir / "x.DNG"), "previous output");
        // Only x.DNG remains in outDir, so a failed run leaves no converted or partial file
        // behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(outDir), fs::directory_iterator()), 1);
    }
}

// A file that is no program: a file without execute permission, on Windows one that is not an
// executable image.
TEST_F(Conversion, ProgramThatCannotBeStarted)
{
    SKIP_UNDER_EMULATOR("a child that cannot be started is told by its exit status 127 alone");
    const fs::path notExecutable = binDir / (kWindows ? "plain file.exe" : "plain file");
    writeFile(notExecutable, kWindows ? "not a program\n" : "#!/bin/sh\n");
    // The file keeps only read and write permission for its owner, so launching it fails with
    // errno 13.
    if (!kWindows) fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    ZaffrelCtx o = options();
    Zaffrel z(o);
    std::string err;
    testing::internal::CaptureStdout();
    // The second argument makes runCommand wait for the child.
    EXPECT_EQ(testsupport::errorOf([&] { z.io->runCommand({SdkString(u8(notExecutable)), SdkString("x")}, true); }, &err), 100000);
    // The command line is printed before the launch is tried, so it appears even though the launch
    // fails.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Running command: \"" + u8(notExecutable) + "\" \"x\"\n");
    const std::string reason = kWindows ? "Errno: 193 (" : "Errno: 13 (Permission denied)";
    EXPECT_NE(err.find("Error launching command. " + reason), std::string::npos) << err;
    EXPECT_NE(err.find("\nCommand: " + u8(notExecutable)), std::string::npos) << err;
}

// Without waiting the call returns while the child still runs: the child waits for a file that
// the test creates only afterwards.
TEST_F(Conversion, RunCommandWithoutWaiting)
{
    setEnvironment("FAKE_CONVERTER_MODE", "await");
    const fs::path go = root / "go", marker = root / "marker";
    ZaffrelCtx o = options();
    Zaffrel z(o);
    testing::internal::CaptureStdout();
    // Passing false returns without waiting, while the child runs in "await" mode on the go and
    // marker paths.
    z.io->runCommand({SdkString(u8(converter)), SdkString(u8(go)), SdkString(u8(marker))}, false);
    testing::internal::GetCapturedStdout();
    // go is created only after runCommand has returned, so the call must have returned while the
    // child was still waiting. The marker then shows that the child saw go.
    writeFile(go, "");
    // Polls every 50 ms for up to 400 tries, 20 seconds in all.
    for (int i = 0; i < 400 && testsupport::readFile(marker) != "seen\n"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(testsupport::readFile(marker), "seen\n");
}

TEST_F(Conversion, FlatFieldConversion)
{
    const fs::path flat = raw("flat field.NEF");
    for (int method : {2, 7}) {
        SCOPED_TRACE(method);
        ZaffrelCtx o = options();
        o.demosaicMethod = method;
        Zaffrel z(o);
        testing::internal::CaptureStdout();
        const SdkString result = z.io->convertImage(SdkString(u8(flat)), "flatfield", true);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.substr(0, out.find('\n') + 1),
                  "Converting Image \"" + u8(flat) + "\" to DNG \"x_flatfield.DNG\"...\n");
        // Method 2 adds "-l" to the converter's arguments, and method 7 does not.
        EXPECT_EQ(receivedArgs(), expectedArgs("x_flatfield.DNG", {flat}, method == 2));
        EXPECT_EQ(result.str(), u8(outDir / "x_flatfield.DNG"));
        // singleConversion keeps the path of this one converted file.
        EXPECT_EQ(z.io->singleConversion.get(), result);
        EXPECT_EQ(testsupport::readFile(result.str()), "raw:flat field.NEF");
    }
    // The second iteration could take x_flatfield.DNG only because the first Zaffrel had deleted
    // it on leaving scope. This check covers the second iteration.
    EXPECT_FALSE(fs::exists(outDir / "x_flatfield.DNG"));
}

// With the converter demosaicing, DNG inputs are converted too, unless already linear; a ".DNG"
// that is no DNG fails before the converter runs.
TEST_F(Conversion, ConverterDemosaicsNonLinearDngs)
{
    // A photometric value other than LinearRaw makes tinyDng build a CFA main image.
    const fs::path cfa = raw("cfa.DNG", tinyDng(32803));
    const fs::path linear = raw("linear.DNG", tinyDng(piLinearRaw));
    const fs::path other = raw("o.CR2");
    ZaffrelCtx o = options();
    o.demosaicedProcessing = true;
    o.demosaicMethod = 2;
    o.inputPaths = {SdkString(u8(linear)), SdkString(u8(cfa)), SdkString(u8(other))};
    {
        Zaffrel z(o);
        testing::internal::CaptureStdout();
        z.io->convertInputs();
        testing::internal::GetCapturedStdout();
        // The LinearRaw DNG is kept as it is, while the CFA DNG and the raw file go to the
        // converter with "-l".
        EXPECT_EQ(receivedArgs(), expectedArgs("x_input.DNG", {cfa, other}, true));
        EXPECT_EQ(z.inputPaths[0].str(), u8(linear));
    }
    fs::remove(logFile);
    // The literal becomes a std::string only up to its embedded NUL, so the file holds just the
    // three bytes "II*".
    const fs::path bad = raw("bad.DNG", "II*\0garbage");
    o.inputPaths = {SdkString(u8(bad))};
    Zaffrel z(o);
    std::string err;
    // The file is refused with a read error before anything is launched, so no log exists
    // afterwards.
    EXPECT_EQ(testsupport::errorOf([&] { z.io->convertInputs(); }, &err), 100009);
    EXPECT_EQ(err, "*** Error: File read error (" + u8(bad) + ": a text file, not a DNG) ***\n");
    EXPECT_FALSE(fs::exists(logFile));
}

// Each argument is quoted so that the rules CommandLineToArgvW applies give it back unchanged.
TEST(WindowsCommandLine, QuotedArgumentsSurviveTheParse)
{
    // The documented parse of the arguments after the program name.
    auto parse = [](const std::string& line) {
        // Outside quotes, blanks and tabs separate arguments. A quote switches quoting on or off,
        // and backslashes are literal unless a quote follows them.
        std::vector<std::string> out;
        size_t i = 0;
        // Program name: up to the closing quote.
        EXPECT_EQ(line[0], '"');
        // The program name ends at the next quote with no escape rules, so it cannot hold a quote
        // itself.
        i = line.find('"', 1);
        out.push_back(line.substr(1, i - 1));
        ++i;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            if (i >= line.size()) break;
            std::string arg;
            bool quoted = false;
            while (i < line.size()) {
                const char c = line[i];
                if ((c == ' ' || c == '\t') && !quoted) break;
                if (c == '\\') {
                    size_t n = 0;
                    while (i < line.size() && line[i] == '\\') ++n, ++i;
                    if (i < line.size() && line[i] == '"') {
                        arg.append(n / 2, '\\');
                        if (n % 2) arg += '"', ++i;
                    } else {
                        arg.append(n, '\\');
                    }
                } else if (c == '"') {
                    // Inside quotes, a doubled quote gives one literal quote and quoting stays on.
                    if (quoted && i + 1 < line.size() && line[i + 1] == '"') arg += '"', i += 2;
                    else quoted = !quoted, ++i;
                } else {
                    arg += c, ++i;
                }
            }
            out.push_back(arg);
        }
        return out;
    };
    const std::vector<std::string> args{"C:\\Program Files\\Conv\\conv.exe", "plain", "a b", "q\"uote",
                                        "tail\\", "C:\\dir with space\\", "a\\\\b", "a\\\"b", "\\\\\"", "",
                                        "-dash", "ünï", "two  blanks\t"};
    // The full round trip: each argument, the empty one and the one ending in a tab included, must
    // parse back unchanged.
    EXPECT_EQ(parse(platform::windowsCommandLine(args)), args);
    EXPECT_EQ(platform::quoteWindowsArgument("tail\\"), "\"tail\\\\\"");
    // An embedded quote gets one backslash, which the parse turns into a literal quote.
    EXPECT_EQ(platform::quoteWindowsArgument("q\"uote"), "\"q\\\"uote\"");
}

TEST(Process, ExitCodeAndArgumentsAsGiven)
{
    // The process id keeps this log name apart from those of other test processes running at the
    // same time.
    const fs::path log = fs::temp_directory_path() / ("zaffrel-args-" + std::to_string(testsupport::processId()));
    setEnvironment("FAKE_CONVERTER_LOG", u8(log).c_str());
    setEnvironment("FAKE_CONVERTER_MODE", "fail");
    // Every argument comes back as it was given: blanks, quotes, backslashes before quotes and at
    // the end, an empty one, shell characters, non-ASCII letters.
    const std::vector<std::string> args{u8(fakeConverter()), "plain", "a b", "q\"uote", "tail\\", "C:\\dir with space\\",
                                        "a\\\\b", "a\\\"b", "\\\\\"", "", "-dash", "ünï 写真", "two  blanks\t", "%PATH% & $HOME;|"};
    // The first entry is the program itself, and the log holds every entry including that one, so
    // received must equal args in full.
    const auto r = platform::runProcess(args, true);
    // Cleared before the checks, so that no failing expectation leaves them set for later tests.
    setEnvironment("FAKE_CONVERTER_MODE", nullptr);
    setEnvironment("FAKE_CONVERTER_LOG", nullptr);
    EXPECT_TRUE(r.started);
    // Mode "fail" makes the program exit with 3, and runProcess reports that code as given.
    EXPECT_EQ(r.exitCode, 3);
    std::vector<std::string> received;
    const std::string logged = testsupport::readFile(log);
    for (size_t at = 0, end; at < logged.size(); at = end + 1) {
        end = logged.find('\0', at);
        received.push_back(logged.substr(at, end - at));
    }
    fs::remove(log);
    EXPECT_EQ(received, args);

    // The skip comes after the first part, so that part still runs under an emulator.
    SKIP_UNDER_EMULATOR("a child that cannot be started is told by its exit status 127 alone");
    // A path to no file: started is false, and errorNumber carries the system error.
    const auto missing = platform::runProcess({u8(testsupport::kBuildDir / "no such program")}, true);
    EXPECT_FALSE(missing.started);
    // ERROR_FILE_NOT_FOUND on Windows
    EXPECT_EQ(missing.errorNumber, kWindows ? 2 : ENOENT);
}
