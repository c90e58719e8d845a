#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <iterator>
#include <thread>
#include <vector>

#include "sdk/io/replace_file.h"
#include "support/run_program.h"

namespace {

std::vector<uint8> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8> pattern(size_t n, uint8 seed)
{
    std::vector<uint8> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (uint8)(seed + i * 7 + (i >> 9));
    return v;
}

struct PrefillCase {
    const char* name;
    uint64 prefill;
    uint64 firstBytes; // written at 0
    uint64 gap;        // skipped after them (reads as zeros)
    uint64 lastBytes;  // written after the gap
    bool writeAtOnce;  // else once the zeros are all there
};

// Waits until the temporary file has grown to bytes; false when it has not within a minute, a
// guard only: on a loaded machine the zeros may take a while, and writing before they are all
// there would be the other case.
bool waitForSize(const std::string& path, uint64 bytes)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        std::error_code ec;
        if (std::filesystem::file_size(path, ec) >= bytes && !ec) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class PrefilledFile : public ::testing::TestWithParam<PrefillCase> {};

// The zeros written ahead must never stand in the file: not past its end, not over its data.
TEST_P(PrefilledFile, HoldsExactlyTheBytesWritten)
{
    const PrefillCase c = GetParam();
#ifdef _WIN32
    // The Windows build writes no zeros ahead: only the cases that write at once apply there.
    if (!c.writeAtOnce) GTEST_SKIP() << "no zeros are written ahead on Windows";
#endif
    testsupport::ScratchDir dir;
    const std::string target = dir.file("out.dng");
    const std::vector<uint8> first = pattern((size_t)c.firstBytes, 3);
    const std::vector<uint8> last = pattern((size_t)c.lastBytes, 91);
    {
        dng_replace_file f(target.c_str());
        f.Prefill(c.prefill);
        if (!c.writeAtOnce) { ASSERT_TRUE(waitForSize(f.TempPath(), c.prefill)) << "the zeros never all arrived"; }
        f.Stream().Put(first.data(), first.size());
        f.Stream().SetWritePosition(c.firstBytes + c.gap);
        f.Stream().Put(last.data(), last.size());
        f.Commit();
    }
    std::vector<uint8> expected = first;
    expected.resize((size_t)(c.firstBytes + c.gap), 0);
    expected.insert(expected.end(), last.begin(), last.end());
    const std::vector<uint8> got = fileBytes(target);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrefilledFile,
    ::testing::Values(PrefillCase{"LargerThanTheData", 8u << 20, 300000, 0, 1001, false},
                      PrefillCase{"SmallerThanTheData", 4096, 700001, 0, 5, false},
                      PrefillCase{"WithAGapInTheData", 1u << 20, 1000, 200000, 333, false},
                      PrefillCase{"EndingInsideAGap", 100000, 1000, 500000, 77, false},
                      // Far more than can be written before the data comes: the first write
                      // must stop the zeros before they run over it.
                      PrefillCase{"StillRunningAtTheFirstWrite", 256u << 20, 2u << 20, 0, 1, true},
                      PrefillCase{"None", 0, 12345, 0, 0, true}),
    [](const ::testing::TestParamInfo<PrefillCase>& info) { return std::string(info.param.name); });

TEST(PrefilledFileFailure, LeavesNoTemporaryAndKeepsTheOldFile)
{
    testsupport::ScratchDir dir;
    const std::string target = dir.file("out.dng");
    { std::ofstream(target, std::ios::binary) << "old"; }
    try {
        dng_replace_file f(target.c_str());
        f.Prefill(64u << 20);
        ThrowWriteFile();
    } catch (const dng_exception&) {
    }
    EXPECT_EQ(fileBytes(target), std::vector<uint8>({'o', 'l', 'd'}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

} // namespace
