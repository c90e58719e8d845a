#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/utf16.h"
#endif

#include "platform/directory_list.h"
#include "platform/file_open.h"
#include "platform/file_replace.h"
#include "platform/file_time.h"
#include "platform/natural_order.h"
#include "platform/paths.h"
#include "support/portable.h"

namespace {

TEST(NaturalOrder, Pairs)
{
    struct Row {
        const char* a;
        const char* b;
    };
    // Each a sorts strictly before its b.
    std::vector<Row> rows = {
        {"IMG_9.NEF", "IMG_10.NEF"},
        {"", "a"},
        {"", "0"},
        {"a2b", "a10a"},
        {"abc", "abd"},
        {"IMG_9", "IMG_010"},
        {"x999", "x1234567890123456789012345"},
        {"x1234567890123456789012344", "x1234567890123456789012345"},
        {"a", "a0"},
        {"/p/9/z", "/p/10/a"},
        {"IMG_9\xef\xbc\x8e", "IMG_10\xef\xbc\x8e"},  // with a full-width full stop
    };
    if (testsupport::kWindows) {
        // The system's linguistic order: letters before case, accents beside their letter;
        // width ignored.
        rows.push_back({"a", "B"});
        rows.push_back({"\xc3\xa9", "z"});
        rows.push_back({"IMG_\xef\xbc\x99", "IMG_10"}); // full-width 9
    } else {
        rows.push_back({"B", "a"});
        rows.push_back({"z", "\xc3\xa9"}); // code point order: 'z' before U+00E9
    }
    for (const Row& row : rows) {
        EXPECT_LT(platform::naturalCompare(row.a, row.b), 0) << row.a << " < " << row.b;
        EXPECT_GT(platform::naturalCompare(row.b, row.a), 0) << row.b << " > " << row.a;
    }
    EXPECT_EQ(platform::naturalCompare("", ""), 0);
    EXPECT_EQ(platform::naturalCompare("IMG_10", "IMG_10"), 0);
    // Equal values with different zero padding still get a fixed, antisymmetric order.
    const int c = platform::naturalCompare("IMG_07", "IMG_7");
    EXPECT_NE(c, 0);
    EXPECT_EQ(platform::naturalCompare("IMG_7", "IMG_07"), -c);
}

TEST(NaturalOrder, SortsAFileList)
{
    std::vector<std::string> names{"DSC_100.NEF", "DSC_2.NEF", "", "DSC_10.NEF", "DSC_1.NEF"};
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return platform::naturalLess(a, b);
    });
    EXPECT_EQ(names, (std::vector<std::string>{"", "DSC_1.NEF", "DSC_2.NEF", "DSC_10.NEF", "DSC_100.NEF"}));
}

TEST(JoinPath, UsesThePlatformSeparatorOnce)
{
    const std::string sep(1, platform::kPathSeparator);
    EXPECT_EQ(platform::joinPath("/a", "b.tmp"), "/a" + sep + "b.tmp");
    EXPECT_EQ(platform::joinPath("/a" + sep, "b.tmp"), "/a" + sep + "b.tmp");
    EXPECT_EQ(platform::joinPath("", "b.tmp"), "b.tmp");
#ifndef _WIN32
    EXPECT_EQ(platform::joinPath("/", "b.tmp"), "/b.tmp");
    EXPECT_EQ(platform::kPathSeparator, '/');
#endif
}

TEST(PathStem, FileNameWithoutItsLastExtension)
{
    const std::pair<const char*, const char*> rows[] = {
        {"IMG_0001.DNG", "IMG_0001"},
        {"/a/b.c/a.b.DNG", "a.b"},
        {"dir/noext", "noext"},
        {".hidden", ".hidden"},
        {"/out/", ""},
        {"", ""},
        {"/x/\xc3\xa9t\xc3\xa9.nef", "\xc3\xa9t\xc3\xa9"},  // UTF-8 passes through unchanged
    };
    for (const auto& [path, stem] : rows) EXPECT_EQ(platform::pathStem(path), stem) << path;
}

// Where a wildcard argument's folder ends: after its last slash of either kind, and on Windows
// after a bare drive, whose current folder "C:*.dng" lists.
TEST(FolderPartLength, EndsAfterTheLastSeparatorOrABareDrive)
{
    const std::pair<const char*, size_t> rows[] = {
        {"frame_*.dng", 0},
        {"", 0},
        {"/x", 1},
        {"a/b/*.dng", 4},
        {"a\\b\\*.dng", 4},
        {"a\\b/c*.dng", 4},
        {"C:\\raw\\*.dng", 7},
        {"C:*.dng", testsupport::kWindows ? 2u : 0u},
        {"x:", testsupport::kWindows ? 2u : 0u},
    };
    for (const auto& [path, length] : rows) EXPECT_EQ(platform::folderPartLength(path), length) << path;
}

TEST(AsciiCase, OnlyLettersAToZFold)
{
    EXPECT_TRUE(platform::equalsIgnoringAsciiCase("PerChannel", "perchannel"));
    EXPECT_FALSE(platform::equalsIgnoringAsciiCase("full", "ful"));
    // Bytes outside A-Z, UTF-8 included, compare as they are: '[' is not '{' lowered.
    EXPECT_FALSE(platform::equalsIgnoringAsciiCase("[", "{"));
    EXPECT_FALSE(platform::equalsIgnoringAsciiCase("\xc3\x89", "\xc3\xa9"));

    EXPECT_TRUE(platform::endsWithIgnoringAsciiCase("a.dng", ".DNG"));
    EXPECT_TRUE(platform::endsWithIgnoringAsciiCase(".Dng", ".DNG"));
    EXPECT_FALSE(platform::endsWithIgnoringAsciiCase("dng", ".DNG"));
    EXPECT_FALSE(platform::endsWithIgnoringAsciiCase("a.dng.tmp", ".DNG"));

    EXPECT_TRUE(platform::containsIgnoringAsciiCase("out-Mask-Final", "mask"));
    EXPECT_TRUE(platform::containsIgnoringAsciiCase("mask", "MASK"));
    EXPECT_FALSE(platform::containsIgnoringAsciiCase("mas", "mask"));
    EXPECT_FALSE(platform::containsIgnoringAsciiCase("anything", ""));
}

TEST(DirectoryList, MissingFolderOrFileIsNoListing)
{
    namespace fs = std::filesystem;
    // A folder name of this process alone, made and removed again so that it is surely missing.
    const fs::path dir = testsupport::freshTempDir("zaffrel_list_");
    fs::remove_all(dir);
    std::vector<std::string> names{"stale"};
    EXPECT_FALSE(platform::listRegularFiles(dir.string(), names));
    EXPECT_TRUE(names.empty());

    fs::create_directories(dir / "sub");
    { std::FILE* f = std::fopen((dir / "f.txt").string().c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    EXPECT_FALSE(platform::listRegularFiles((dir / "f.txt").string(), names));
    ASSERT_TRUE(platform::listRegularFiles(dir.string(), names));
    EXPECT_EQ(names, (std::vector<std::string>{"f.txt"}));
    fs::remove_all(dir);
}

// Past the old 260-character limit of Windows the listing is still of the folder named, whether
// the path is absolute, relative or spelt with '/'.
TEST(DirectoryList, FolderPastTheOldPathLimit)
{
    namespace fs = std::filesystem;
    const fs::path base = testsupport::freshTempDir("zaffrel_long_");
    std::ofstream(base / "beside.dng") << "x";
    std::string relative;
    for (int i = 0; i < 12; ++i) relative += std::string(relative.empty() ? "" : "/") + "a_folder_name_of_twenty_four_" + std::to_string(i);
    const std::string sep(1, platform::kPathSeparator);
    std::string full = testsupport::utf8(base);
    for (size_t start = 0; start < relative.size();) {
        const size_t end = std::min(relative.find('/', start), relative.size());
        full += sep + relative.substr(start, end - start);
        start = end + 1;
        // The test's own library cannot make such folders on Windows; the verbatim spelling can.
#ifdef _WIN32
        ASSERT_TRUE(CreateDirectoryW(platform::wideFromUtf8("\\\\?\\" + full).c_str(), nullptr)) << full;
#else
        ASSERT_TRUE(fs::create_directory(full)) << full;
#endif
    }
    ASSERT_GT(full.size(), 300u);
    const std::string inside = (testsupport::kWindows ? "\\\\?\\" : "") + full + sep + "inside.dng";
    std::FILE* f = platform::createNewFile(inside.c_str());
    ASSERT_NE(f, nullptr) << inside;
    std::fclose(f);

    std::string slashed = full;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const fs::path saved = fs::current_path();
    fs::current_path(base);
    for (const std::string& folder : {full, full + sep, slashed, relative, (testsupport::kWindows ? "\\\\?\\" : "") + full}) {
        std::vector<std::string> names;
        EXPECT_TRUE(platform::listRegularFiles(folder, names)) << folder;
        EXPECT_EQ(names, (std::vector<std::string>{"inside.dng"})) << folder;
    }
    fs::current_path(saved);
#ifdef _WIN32
    // What the test's library cannot remove.
    platform::removeFile(inside.c_str());
    for (std::string dir = full; dir.size() > testsupport::utf8(base).size(); dir.erase(dir.find_last_of('\\')))
        RemoveDirectoryW(platform::wideFromUtf8("\\\\?\\" + dir).c_str());
#endif
    fs::remove_all(base);
}

TEST(WeaklyCanonical, ResolvesDotsBeyondTheExistingPart)
{
    namespace fs = std::filesystem;
    const std::string cwd = testsupport::utf8(fs::current_path());
    const std::string sep(1, platform::kPathSeparator);
    EXPECT_EQ(platform::weaklyCanonical("no_such_dir/../x/./y"), cwd + sep + "x" + sep + "y");
    const std::string root = testsupport::utf8(fs::current_path().root_path());
    EXPECT_EQ(platform::weaklyCanonical("/no_such_root_dir/a/../b"), root + "no_such_root_dir" + sep + "b");
    // A name longer than any file system takes is kept as typed after its resolved folder, for
    // the open to refuse with its own reason.
    const std::string tooLong(300, 'a');
    EXPECT_EQ(platform::weaklyCanonical("no_such_dir/../" + tooLong), cwd + sep + tooLong);
    EXPECT_EQ(platform::weaklyCanonical(tooLong), cwd + sep + tooLong);
}

// Every rewrite changes the time, also several within one second.
TEST(LastWriteTime, TellsRewritesWithinOneSecondApart)
{
    namespace fs = std::filesystem;
    const fs::path dir = testsupport::freshTempDir("zaffrel_time_");
    const fs::path file = dir / fs::u8path("\xce\xbb.tiff");
    EXPECT_FALSE(platform::lastWriteTime(testsupport::utf8(file)));
    std::ofstream(file) << "0";
    std::optional<std::int64_t> before = platform::lastWriteTime(testsupport::utf8(file));
    ASSERT_TRUE(before);
    for (int i = 1; i <= 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        std::ofstream(file) << i % 10;
        const std::optional<std::int64_t> now = platform::lastWriteTime(testsupport::utf8(file));
        ASSERT_TRUE(now);
        EXPECT_GT(*now, *before) << "rewrite " << i;
        before = now;
    }
    fs::remove_all(dir);
}

// The names of a run's own files, fitted to the folder's limit: cut at the start of a character,
// just before the tail that tells them apart, the suffix whole; a name that fits is left alone.
TEST(FitFileName, CutsBeforeTheTailAtACharacterBoundary)
{
    namespace fs = std::filesystem;
    const fs::path dir = testsupport::freshTempDir("zaffrel_fit_");
    const std::string d = testsupport::utf8(dir) + "/";
    if (platform::fileNameLimit(d) != 255) GTEST_SKIP() << "the cases are written for names of at most 255";
    const std::string a(247, 'a'), e = "\xC3\xA9", scratch = "_medianScratch_3", suffix = ".1-0.tmp";
    std::string e124;
    for (int k = 0; k < 124; ++k) e124 += e;
    struct Case {
        const char* what;
        std::string name;
        size_t keepTail;
        std::string fitted;
    };
    std::vector<Case> cases = {
        {"short", "out.dng", 0, "out.dng"},
        {"exactly at the limit", a, 0, a},
        {"one byte over", a + "b", 0, a},
        {"tail kept", a + scratch, scratch.size(), std::string(255 - 8 - scratch.size(), 'a') + scratch},
        {"no cut fits", std::string(250, 'x'), 250, std::string(250, 'x')},
    };
    // Windows counts UTF-16 units, in which each of these is one.
    if (!testsupport::kWindows) cases.push_back({"two-byte characters", e124, 0, e124.substr(0, 246)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::fitFileName(d + c.name, suffix, c.keepTail), d + c.fitted + suffix);
    }
    fs::remove_all(dir);
}

} // namespace
