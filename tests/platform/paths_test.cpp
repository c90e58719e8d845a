#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/directory_list.h"
#include "platform/natural_order.h"
#include "platform/paths.h"

namespace {

TEST(NaturalOrder, Pairs)
{
    struct Row {
        const char* a;
        const char* b;
    };
    // Each a sorts strictly before its b.
    const std::vector<Row> rows = {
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
        {"B", "a"},
        {"z", "\xc3\xa9"},  // code point order: 'z' before U+00E9
    };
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
    const fs::path dir = fs::temp_directory_path() / ("zaffrel_list_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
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

TEST(WeaklyCanonical, ResolvesDotsBeyondTheExistingPart)
{
    namespace fs = std::filesystem;
    const std::string cwd = fs::current_path().string();
    EXPECT_EQ(platform::weaklyCanonical("no_such_dir/../x/./y"), cwd + "/x/y");
    EXPECT_EQ(platform::weaklyCanonical("/no_such_root_dir/a/../b"), "/no_such_root_dir/b");
}

} // namespace
