#include <gtest/gtest.h>

#include "support/portable.h"

#ifdef _WIN32
#include "platform/utf16.h"
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "parse_helper.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir()
    {
        path_ = fs::temp_directory_path() / ("zaffrel_cli_" + std::to_string(testsupport::processId()) + "_" + std::to_string(counter()++));
        fs::remove_all(path_);
        fs::create_directories(path_);
        path_ = fs::canonical(path_);
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    std::string str() const { return testsupport::utf8(path_); }
    void touch(const std::string& name) const { std::ofstream(path_ / fs::u8path(name)) << "x"; }

private:
    static int& counter()
    {
        static int n = 0;
        return n;
    }
    fs::path path_;
};

// Runs a block with the current folder changed, restoring it afterwards.
class InFolder {
public:
    explicit InFolder(const fs::path& p) : saved_(fs::current_path()) { fs::current_path(p); }
    ~InFolder() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

// The names the parser makes: folders joined with the system's separator.
const std::string sep(1, platform::kPathSeparator);

std::vector<std::string> strings(const std::vector<SdkString>& list)
{
    std::vector<std::string> out;
    for (const SdkString& s : list) out.push_back(s.str());
    return out;
}

// Options end at the first file. A later argument with a dash is still a file when a file of
// that name exists; otherwise it is a slip, refused before any work.
TEST(FileArguments, OptionAfterTheFiles)
{
    TempDir dir;
    InFolder in(dir.path());
    dir.touch("-x.dng");
    const std::string d = dir.str();
    auto late = [](const std::string& option) {
        return "*** Option \"" + option + "\" comes after the input files; options go before them\n";
    };
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
        std::vector<std::string> inputs;
        std::vector<std::string> darks;
    };
    const Case cases[] = {
        {{"a.dng", "b.dng", "-median"}, 1, late("-median"), {}, {}},
        {{"a.dng", "-o", "out.dng", "b.dng"}, 1, late("-o"), {}, {}},
        {{"in1.NEF", "-align", "in2.NEF"}, 1, late("-align"), {}, {}},
        {{"/p/in1", "-DARK", "/p/d1"}, 1, late("-DARK"), {}, {}},
        {{"a.dng", "b.dng", "-"}, 1, late("-"), {}, {}},
        {{"a.dng", "-dark", "d.dng"}, 0, "Found 1 dark frame(s) and 1 input image(s)\n", {d + sep + "a.dng"}, {d + sep + "d.dng"}},
        {{"a.dng", "-x.dng", "b.dng"}, 0, "", {d + sep + "a.dng", d + sep + "-x.dng", d + sep + "b.dng"}, {}},
    };
    for (const Case& c : cases) {
        const ParseRun r = parseArgs(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
        if (c.status != 0) continue;
        EXPECT_EQ(strings(r.ctx.inputPaths), c.inputs);
        EXPECT_EQ(strings(r.ctx.inputNames), c.inputs);
        EXPECT_EQ(strings(r.ctx.darkPaths), c.darks);
        EXPECT_FALSE(r.ctx.align);
    }
}

TEST(FileArguments, DarkFrames)
{
    const ParseRun r = parseArgs({"/p/in1", "-dark", "/p/d1", "-dark", "/p/d2"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(strings(r.ctx.inputPaths), (std::vector<std::string>{"/p/in1"}));
    EXPECT_EQ(strings(r.ctx.inputNames), (std::vector<std::string>{"/p/in1"}));
    EXPECT_EQ(strings(r.ctx.darkPaths), (std::vector<std::string>{"/p/d1", "/p/d2"}));
    EXPECT_EQ(r.err, "Found 2 dark frame(s) and 1 input image(s)\n");

    // Only the exact marker switches to dark frames; another spelling is a file when one of
    // that name exists (a late option otherwise, see OptionAfterTheFiles).
    TempDir dir;
    InFolder in(dir.path());
    dir.touch("-DARK");
    const ParseRun upper = parseArgs({"/p/in1", "-DARK", "/p/d1"});
    ASSERT_EQ(upper.status, 0) << upper.err;
    EXPECT_EQ(strings(upper.ctx.inputPaths), (std::vector<std::string>{"/p/in1", dir.str() + sep + "-DARK", "/p/d1"}));
    EXPECT_TRUE(upper.ctx.darkPaths.empty());
    EXPECT_EQ(upper.err, "");
}

TEST(FileArguments, WildcardsExpandInByteOrder)
{
    TempDir dir;
    for (const char* name : {"b.nef", "A.NEF", "c.jpg", "_x.Nef", "ab.nef.bak"}) dir.touch(name);
    fs::create_directory(dir.path() / "folder.nef");
    const std::string d = dir.str();

    const ParseRun r = parseArgs({d + "/*.nef"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(strings(r.ctx.inputPaths), (std::vector<std::string>{d + sep + "A.NEF", d + sep + "_x.Nef", d + sep + "b.nef"}));

    const ParseRun q = parseArgs({d + "/?.NEF", d + "/c.*"});
    ASSERT_EQ(q.status, 0);
    EXPECT_EQ(strings(q.ctx.inputPaths), (std::vector<std::string>{d + sep + "A.NEF", d + sep + "b.nef", d + sep + "c.jpg"}));

    // Without a folder part the current folder is listed and the names stay relative until made absolute.
    InFolder in(dir.path());
    // (A file that is both an input and a dark frame is refused, so the patterns do not overlap.)
    const ParseRun rel = parseArgs({"*.JPG", "-dark", "?.*eF"});
    ASSERT_EQ(rel.status, 0) << rel.err;
    EXPECT_EQ(strings(rel.ctx.inputPaths), (std::vector<std::string>{d + sep + "c.jpg"}));
    EXPECT_EQ(strings(rel.ctx.darkPaths), (std::vector<std::string>{d + sep + "A.NEF", d + sep + "b.nef"}));
}

TEST(FileArguments, UnmatchedOrUnexpandedPatternsStayAsTyped)
{
    TempDir dir;
    dir.touch("x.NEF");
    fs::create_directory(dir.path() / "dir1");
    dir.touch("dir1/x.NEF");
    const std::string d = dir.str();
    const ParseRun r = parseArgs({d + "/*.CR3", d + "/dir*/x.NEF", d + "/missing/*.NEF"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(strings(r.ctx.inputPaths),
              (std::vector<std::string>{d + sep + "*.CR3", d + sep + "dir*" + sep + "x.NEF", d + sep + "missing" + sep + "*.NEF"}));
}

TEST(FileArguments, WildcardMatching)
{
    struct Row {
        const char* pattern;
        const char* name;
        bool match;
    };
    const std::vector<Row> rows = {
        {"*.nef", "A.NEF", true},       {"*.nef", "a.nef.jpg", false}, {"a?c", "abc", true},
        {"a?c", "ac", false},           {"*", "", true},               {"**", "x", true},
        {"?", "", false},               {"a*", "a", true},             {"*a*b", "xaxab", true},
        {"a*b*c", "abXbYc", true},      {"a*b*c", "abXbY", false},     {"*.*", "noext", false},
        {"IMG_*.DNG", "img_0001.dng", true}, {"x", "xx", false},       {"ab*", "a", false},
        {"a?c", "a\xc3\xa9" "c", true},  {"a??c", "a\xc3\xa9" "c", false},  {"*\xc3\xa9", "x\xc3\xa9", true},
    };
    for (const Row& row : rows) EXPECT_EQ(wildcardMatch(row.pattern, row.name), row.match) << row.pattern << " " << row.name;
}

TEST(CanonicalizePath, Rules)
{
    TempDir dir;
    fs::create_directory(dir.path() / "real");
    // Windows makes links only with a privilege a test run need not have.
    std::error_code noLink;
    fs::create_directory_symlink(dir.path() / "real", dir.path() / "link", noLink);
    InFolder in(dir.path());
    const std::string d = dir.str();
    struct Row {
        std::string in;
        std::string out;
    };
    std::vector<Row> rows = {
        {"", ""},
        {"   ", ""},
        {"  /abs/x", "/abs/x"},
        {"/abs/../x", "/abs/../x"},
        {"a.dng", d + sep + "a.dng"},
        {"  a.dng", d + sep + "a.dng"},
        {"./sub/./b/../c.dng", d + sep + "sub" + sep + "c.dng"},
        {"../" + testsupport::utf8(dir.path().filename()) + "/z", d + sep + "z"},
        {"\xce\xbb \xe5\x86\x99.dng", d + sep + "\xce\xbb \xe5\x86\x99.dng"},
    };
    if (!noLink) rows.push_back({"link/f.dng", d + sep + "real" + sep + "f.dng"});
    if (testsupport::kWindows) {
        const std::string drive = d.substr(0, 2);
        rows.push_back({drive + "\\x\\..\\y.dng", drive + "\\y.dng"});
        rows.push_back({"sub\\.\\q.dng", d + "\\sub\\q.dng"});
        // Taken as it stands, as the system takes it.
        rows.push_back({"\\\\?\\" + d + "\\sub\\..\\v.dng", "\\\\?\\" + d + "\\sub\\..\\v.dng"});
        // A device name stays as typed, in its folder, so that its refusal shows it.
        rows.push_back({"nul.dng", d + "\\nul.dng"});
        rows.push_back({"sub/../COM1", d + "\\COM1"});
        rows.push_back({drive + "aux.dng", d + "\\aux.dng"});
    }
    for (const Row& row : rows) {
        SdkString p(row.in);
        canonicalizePath(p);
        EXPECT_EQ(p.str(), row.out) << "'" << row.in << "'";
    }
}

TEST(OutputName, Completion)
{
    TempDir dir;
    InFolder in(dir.path());
    const std::string d = dir.str();
    struct Row {
        std::vector<std::string> args;
        std::string output;
    };
    const std::vector<Row> rows = {
        {{"-out", "result", "/p/a.NEF"}, d + sep + "result.DNG"},
        {{"-out", "result.dng", "/p/a.NEF"}, d + sep + "result.dng"},
        {{"-out", "x.tif", "/p/a.NEF"}, d + sep + "x.tif.DNG"},
        {{"-o", "/o/../o/y.Dng", "/p/a.NEF"}, "/o/../o/y.Dng"},
        {{"/photos/IMG_0001.CR2"}, "/photos/IMG_0001-zaffreled.DNG"},
        {{"/my.photos/IMG"}, "/my-zaffreled.DNG"},
        {{"/photos/IMG", "/photos/b.NEF"}, "/photos/IMG-zaffreled.DNG"},
        {{"/photos/noext/IMG"}, "/photos/noext/IMG-zaffreled.DNG"},
        {{"rel.NEF"}, d + sep + "rel-zaffreled.DNG"},
    };
    for (const Row& row : rows) {
        const ParseRun r = parseArgs(row.args);
        ASSERT_EQ(r.status, 0) << row.args[0];
        EXPECT_EQ(r.ctx.outputPath.str(), row.output) << row.args[0];
    }
}

// What a photographer on Windows may type: names the system reads otherwise than they are
// spelt, and an output another program holds. Each is refused before any work, or works.
TEST(FileArguments, WindowsSpellingsOfTheFilesWritten)
{
    if (!testsupport::kWindows) GTEST_SKIP() << "names that only Windows reads so";
#ifdef _WIN32
    TempDir dir;
    InFolder in(dir.path());
    for (const char* f : {"frame_1.dng", "frame_2.dng", "a long frame name.dng"}) dir.touch(f);
    // Empty, so that nothing but its being held open keeps it from being replaced.
    std::ofstream(dir.path() / "held.dng").close();
    const std::string d = dir.str();
    const std::string drive = d.substr(0, 2);
    const std::string verbatim = "\\\\?\\" + d + "\\";
    auto device = [](const std::string& role, const std::string& name) {
        return "*** The " + role + " \"" + name + "\" is a device name on Windows, not a file; choose another name\n";
    };
    auto stream = [](const std::string& role, const std::string& name) {
        return "*** The " + role + " \"" + name + "\" names a stream inside a file (a ':' after the drive); choose another name\n";
    };
    auto isInput = [&](const std::string& role, const std::string& name, const std::string& input) {
        return "*** The " + role + " file \"" + name + "\" is the input \"" + d + "\\" + input + "\"; choose another name\n";
    };
    struct Case {
        std::vector<std::string> options;
        std::string err; // empty: accepted
    };
    std::vector<Case> cases = {
        {{"-o", "NUL"}, device("output", d + "\\NUL.DNG")},
        {{"-o", "aux.dng"}, device("output", d + "\\aux.dng")},
        {{"-o", "COM1"}, device("output", d + "\\COM1.DNG")},
        {{"-o", drive + "nul .dng"}, device("output", d + "\\nul .dng")},
        {{"-o", "CON"}, device("output", d + "\\CON.DNG")},
        {{"-export", "prn.tif"}, device("export", "prn.tif")},
        // A device serves as the progress file: NUL discards it.
        {{"-progress", "NUL"}, ""},
        // On NTFS these would write into a stream of the input.
        {{"-o", "frame_1.dng:x"}, stream("output", d + "\\frame_1.dng:x.DNG")},
        {{"-export", "frame_1.dng:x.tif"}, stream("export", "frame_1.dng:x.tif")},
        {{"-progress", "frame_1.dng:p"}, stream("progress", "frame_1.dng:p")},
        {{"-progress", drive + "progress.txt"}, ""},
        // Another letter case, trailing dots and spaces, other separators: the same file.
        {{"-o", "FRAME_1.DNG"}, isInput("output", d + "\\FRAME_1.DNG", "frame_1.dng")},
        {{"-progress", "frame_1.dng."}, isInput("progress", "frame_1.dng.", "frame_1.dng")},
        {{"-export", "frame_2.dng "}, isInput("export", "frame_2.dng ", "frame_2.dng")},
        {{"-o", drive + "frame_2.dng"}, isInput("output", d + "\\frame_2.dng", "frame_2.dng")},
        {{"-o", "sub/..\\frame_2.dng"}, isInput("output", d + "\\frame_2.dng", "frame_2.dng")},
        {{"-o", verbatim + "frame_1.dng"}, isInput("output", verbatim + "frame_1.dng", "frame_1.dng")},
        {{"-o", verbatim + "out.dng"}, ""},
    };
    // The short name of a long one, where the volume has short names.
    wchar_t shortName[MAX_PATH];
    const std::wstring longName = platform::wideFromUtf8(d + "\\a long frame name.dng");
    const DWORD n = GetShortPathNameW(longName.c_str(), shortName, MAX_PATH);
    if (n > 0 && n < MAX_PATH && shortName != longName) {
        const std::string name = fs::path(shortName).filename().string();
        cases.push_back({{"-o", name, "a long frame name.dng"},
                         isInput("output", d + "\\" + name, "a long frame name.dng")});
    }
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        if (args.size() == 2) args.insert(args.end(), {"frame_1.dng", "frame_2.dng"});
        const ParseRun r = parseArgs(args);
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << args[1];
        EXPECT_EQ(r.err, c.err) << args[1];
    }

    // Verbatim inputs are taken as typed, a wildcard among them expanded.
    const ParseRun v = parseArgs({"-o", "out.dng", verbatim + "frame_*.dng"});
    ASSERT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(strings(v.ctx.inputPaths), (std::vector<std::string>{verbatim + "frame_1.dng", verbatim + "frame_2.dng"}));
    // So is a pattern on a drive's current folder.
    const ParseRun onDrive = parseArgs({"-o", "out.dng", drive + "FRAME_?.DNG"});
    ASSERT_EQ(onDrive.status, 0) << onDrive.err;
    EXPECT_EQ(strings(onDrive.ctx.inputPaths), (std::vector<std::string>{d + "\\frame_1.dng", d + "\\frame_2.dng"}));

    // An output held open by a program that does not share its deletion cannot be replaced.
    const HANDLE h = CreateFileW(platform::wideFromUtf8(d + "\\held.dng").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const ParseRun held = parseArgs({"-o", "held.dng", "frame_1.dng", "frame_2.dng"});
    CloseHandle(h);
    EXPECT_EQ(held.status, 1);
    EXPECT_EQ(held.err, "*** The output file \"" + d + "\\held.dng\" is held open by another program; close it there or "
                        "choose another name\n");
    EXPECT_EQ(parseArgs({"-o", "held.dng", "frame_1.dng", "frame_2.dng"}).status, 0);
#endif
}

} // namespace
