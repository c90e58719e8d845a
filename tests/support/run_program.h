#pragma once
// Runs a command line through the shell (sh, or cmd on Windows) and captures its exit status,
// standard output and standard error; names the program under test; reads files and numbers;
// finds the shared real test data; makes scratch folders.
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/portable.h"

namespace testsupport {

struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The file's bytes with the preview's date, the one value that changes from run to run, blanked:
// two runs a second apart write otherwise the same file.
inline std::string readFileWithoutDates(const std::filesystem::path& p)
{
    static const std::regex date(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))");
    return std::regex_replace(readFile(p), date, "0000-00-00T00:00:00Z");
}

inline std::vector<uint8_t> readBytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The numbers of a text, in order, up to the first word that is none.
inline std::vector<double> numbers(const std::string& text)
{
    std::vector<double> v;
    std::istringstream in(text);
    for (double x; in >> x;) v.push_back(x);
    return v;
}

// One argument for the shell. cmd keeps a quoted argument together; Windows file names hold no
// double quote.
inline std::string quote(const std::string& s)
{
    if (kWindows) return "\"" + s + "\"";
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

// The Windows program ends its lines with CR LF (text mode); the tests compare LF lines.
inline std::string withLfLineEnds(std::string s)
{
    size_t w = 0;
    for (size_t r = 0; r < s.size(); ++r)
        if (!(s[r] == '\r' && r + 1 < s.size() && s[r + 1] == '\n')) s[w++] = s[r];
    s.resize(w);
    return s;
}

// The first line of an output that wine printed itself because its client and its server
// parted ("wine client error:0: recvmsg: Connection reset by peer") or never met (its loader's
// fatal errors about the server): the program under test was cut off or never ran. Empty when
// there is none; a crash of the program itself ("wine: Unhandled page fault") is no such line.
inline std::string wineOwnError(const std::string& output)
{
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string lower = line;
        for (char& c : lower) c = (char)std::tolower((unsigned char)c);
        if (lower.rfind("wine client error:", 0) == 0 || lower.rfind("wineserver: ", 0) == 0 ||
            (lower.rfind("wine: ", 0) == 0 && lower.find("server") != std::string::npos))
            return line;
    }
    return std::string();
}

// Such a line is said in the test's output and kept as the test's property "wine_own_error",
// by which scripts/test-parts runs the test again instead of counting its failure as ours.
inline void noteWineOwnError(const std::string& output)
{
    const std::string line = wineOwnError(output);
    if (line.empty()) return;
    std::fprintf(stderr, "wine's own error, not the program's: %s\n", line.c_str());
    ::testing::Test::RecordProperty("wine_own_error", line);
}

// The program under test drives through the ZAFFREL_PROGRAM command when that is set: the
// Windows program run by wine from the build machine, for example.
inline bool testingAnotherProgram()
{
    const char* p = std::getenv("ZAFFREL_PROGRAM");
    return p && *p;
}

// ZAFFREL_PROGRAM_DRIVE names the drive under which a Windows program run from the build
// machine (by wine) sees the build machine's root folder, "Z:" for wine.
inline const char* programDrive()
{
    const char* d = std::getenv("ZAFFREL_PROGRAM_DRIVE");
    return d && *d ? d : nullptr;
}
inline bool programIsWindows() { return kWindows || programDrive(); }

// An absolute path of the build machine as the program under test writes it when it makes the
// path absolute itself.
inline std::string asProgramSeesIt(const std::string& path)
{
    if (!programDrive() || path.empty() || path[0] != '/') return path;
    std::string p = programDrive() + path;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

// Whether a command line runs the program under test given by ZAFFREL_PROGRAM. Only that
// program's output has its line ends changed: the outputs of other programs (dcraw's images,
// for one) are kept byte for byte.
inline bool runsProgramUnderTest(const std::string& command)
{
    const char* p = std::getenv("ZAFFREL_PROGRAM");
    return p && *p && command.find(p) != std::string::npos;
}

inline bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// Our program says why whenever it fails; under wine it now and then ends with a failing status
// and not one line, having never run (a loaded machine, seen in a pixel-shift merge that passes
// alone). Kept as the emulator's own error, so that scripts/test-parts runs the test again
// alone: a failure of ours fails again.
inline void noteSilentEndUnderWine(const std::string& command, const CommandResult& r)
{
    if (!runsProgramUnderTest(command) || r.status == 0 || !blank(r.out) || !blank(r.err)) return;
    const std::string line = "the program under test ended with status " + std::to_string(r.status) + " and printed nothing";
    std::fprintf(stderr, "wine's own error, not the program's: %s\n", line.c_str());
    ::testing::Test::RecordProperty("wine_own_error", line);
}

// Whether a command line begins with the quoted path of a file that is there.
inline bool startsWithAProgramFile(const std::string& command)
{
    if (command.empty() || command[0] != '"') return false;
    const size_t end = command.find('"', 1);
    if (end == std::string::npos) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::u8path(command.substr(1, end - 1)), ec);
}

inline CommandResult runCommand(const std::string& command)
{
    static int counter = 0;
    const auto base = std::filesystem::temp_directory_path() /
                      ("zaffrel_cmd_" + std::to_string(processId()) + "_" + std::to_string(++counter));
    const std::string outFile = utf8(base) + ".out";
    const std::string errFile = utf8(base) + ".err";
#ifdef _WIN32
    // cmd /c drops the first and the last quote of a line that begins with one; the wide call
    // keeps every character of the names.
    const std::string line = "\"" + command + " >" + quote(outFile) + " 2>" + quote(errFile) + " <NUL\"";
    int raw = _wsystem(std::filesystem::u8path(line).c_str());
    // Under wine on a loaded machine cmd now and then fails to start a program that is there
    // ("Can't recognize '...' as an internal or external command"); the program never ran, so
    // starting it again is no second run.
    for (int attempt = 0; attempt < 3 && raw != 0 && startsWithAProgramFile(command) && readFile(std::filesystem::u8path(errFile)).rfind("Can't recognize '", 0) == 0;
         ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        raw = _wsystem(std::filesystem::u8path(line).c_str());
    }
#else
    // The shell also leaves the command's status in a file, renamed into place as its last act:
    // under qemu's user mode the wait for the shell can return while the command still writes.
    const std::string statusFile = utf8(base) + ".status";
    const int raw = std::system(("( " + command + " )" + " >" + quote(outFile) + " 2>" + quote(errFile) +
                                 " </dev/null; echo $? >" + quote(statusFile + ".part") + "; mv " +
                                 quote(statusFile + ".part") + " " + quote(statusFile))
                                    .c_str());
    int waited = exitStatus(raw);
    for (int i = 0; i < 60000 && !std::filesystem::exists(statusFile); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (std::filesystem::exists(statusFile)) {
        std::istringstream(readFile(statusFile)) >> waited;
        std::filesystem::remove(statusFile);
    }
#endif
    CommandResult r;
#ifdef _WIN32
    r.status = exitStatus(raw);
#else
    r.status = waited;
#endif
    r.out = readFile(std::filesystem::u8path(outFile));
    r.err = readFile(std::filesystem::u8path(errFile));
    if (kWindows || runsProgramUnderTest(command)) {
        r.out = withLfLineEnds(r.out);
        r.err = withLfLineEnds(r.err);
    }
    std::filesystem::remove(std::filesystem::u8path(outFile));
    std::filesystem::remove(std::filesystem::u8path(errFile));
    noteWineOwnError(r.err);
    noteSilentEndUnderWine(command, r);
    return r;
}

// Standard output and error of a command line as one text, in the order they were written;
// status receives the exit status (-1 when it did not exit).
inline std::string runMerged(const std::string& command, int* status = nullptr)
{
    std::string out;
    std::FILE* f = openPipe(command + " 2>&1");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    const int rc = closePipe(f);
    if (status) *status = exitStatus(rc);
    noteWineOwnError(out);
    return out;
}

// Whether the build machine's shell finds an outside program; a Windows test run has none of them.
inline bool haveTool(const std::string& name) { return !kWindows && runCommand("command -v " + name).status == 0; }

inline std::string zaffrelBinary() { return buildProgram("zaffrel"); }
// The program under test as the start of a command line.
inline std::string zaffrelCommand()
{
    if (testingAnotherProgram()) return std::getenv("ZAFFREL_PROGRAM");
    return quote(zaffrelBinary());
}
inline std::string fixtureWriter() { return std::string("/usr/bin/python3 ") + ZAFFREL_SOURCE_DIR "/tests/fixtures/make_dng.py"; }

// The folder of the real sample files: testdata/real in ../shared beside the project, or in
// ZAFFREL_SHARED_DIR when that is set.
inline std::filesystem::path realTestDataDir()
{
    const char* env = std::getenv("ZAFFREL_SHARED_DIR");
    const std::filesystem::path shared =
        env && *env ? std::filesystem::path(env) : std::filesystem::path(ZAFFREL_SOURCE_DIR) / ".." / "shared";
    return shared / "testdata" / "real";
}

// One of the real sample files; empty when it is absent, as in a user's clone.
inline std::string realTestData(const std::string& name)
{
    const std::filesystem::path p = realTestDataDir() / name;
    return std::filesystem::exists(p) ? utf8(p.lexically_normal()) : std::string();
}

// Why a test of a real sample file skips. Where the whole folder is missing (a user's clone)
// every such test gives the same words, which the run's summary counts as one reason.
inline std::string realTestDataMissing(const std::string& what)
{
    const char* env = std::getenv("ZAFFREL_SHARED_DIR");
    const std::string folder = env && *env ? utf8(realTestDataDir()) : std::string("../shared/testdata/real");
    if (!std::filesystem::exists(realTestDataDir()))
        return folder + " not found (ZAFFREL_SHARED_DIR names the folder that holds testdata/real)";
    return what + " not found in " + folder;
}

// A fresh folder removed with the object.
class ScratchDir {
public:
    ScratchDir()
    {
        static int counter = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("zaffrel_test_" + std::to_string(processId()) + "_" + std::to_string(++counter));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return utf8(path_ / std::filesystem::u8path(name)); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace testsupport
