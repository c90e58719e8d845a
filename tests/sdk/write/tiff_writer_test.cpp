/*
 * Writes pattern images through dng_image_writer::WriteTIFF into a dng_replace_file. It then reads
 * them back with two outside programs, tiffinfo and Python's tifffile, and compares the decoded
 * samples byte for byte with the image's own buffer. Further tests check three cases: a
 * compression value other than none is refused; dng_replace_file reports a missing folder; and a
 * failed write keeps the old file and leaves no temporary beside it, while a folder at the target
 * path cannot be opened.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "sdk/io/replace_file.h"
#include "support/dng_errors.h"
#include "write_fixtures.h"

using namespace wtest;

namespace {

// One parameter set: the sample type to write, the plane count, and the dtype name tifffile must
// print for it. The dtype and plane count also make up the test name.
struct TiffCase {
    uint32 type;
    uint32 planes;
    const char* dtype;
};

class WriteTiff : public ::testing::TestWithParam<TiffCase> {};

TEST_P(WriteTiff, TifffileAndLibtiffReadTheSamples)
{
    // Both outside programs are needed, so the test is skipped rather than failed when either is
    // missing.
    if (!haveTool("/usr/bin/python3") || !haveTool("tiffinfo")) GTEST_SKIP() << "python3 with tifffile or tiffinfo missing";
    const TiffCase tc = GetParam();
    auto dir = scratchDir("tiff");
    // patternImage takes height before width, so this is 37 rows by 53 columns. The expected byte
    // count below repeats both numbers.
    AutoPtr<dng_image> img = patternImage(37, 53, tc.planes, tc.type);
    const std::string path = (dir / "img.tif").string();
    dng_host host;
    {
        dng_replace_file out(path.c_str());
        // The last argument is 2 for three or more planes and 1 otherwise. The tiffinfo check
        // below expects RGB in the first case and min-is-black in the second.
        dng_image_writer().WriteTIFF(host, out.Stream(), *img, tc.planes >= 3 ? 2 : 1);
        // Commit comes inside the scope, before anything reads the path. The replace tests below
        // show that without it the target keeps its old content.
        out.Commit();
    }
    int rc = 0;
    const std::string info = runMerged("tiffinfo " + path, &rc);
    EXPECT_EQ(rc, 0) << info;
    // A warning from tiffinfo fails the test even when tiffinfo exits with 0.
    EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
    EXPECT_NE(info.find(tc.planes >= 3 ? "RGB" : "min-is-black"), std::string::npos) << info;
    const std::string dump = (dir / "img.bin").string();
    // The Python one-liner reads the file, converts the samples to little-endian order and dumps
    // them raw to img.bin. It prints dtype and shape so the dtype can be matched. The memcmp below
    // compares the dump directly with the in-memory buffer.
    const std::string out = runMerged("/usr/bin/python3 -c \"import tifffile,sys; a=tifffile.imread(sys.argv[1]); "
                                "open(sys.argv[2],'wb').write(a.astype(a.dtype.newbyteorder('<')).tobytes()); "
                                "print(a.dtype, a.shape)\" " + path + " " + dump, &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find(tc.dtype), std::string::npos) << out;
    const std::vector<uint8> bytes = readBytes(dump);
    // For example, three 16-bit planes give 37 * 53 * 3 * 2 = 11766 bytes. tifffile's row, column,
    // plane order must match the buffer's layout for the memcmp to pass.
    const size_t expected = (size_t)37 * 53 * tc.planes * img->PixelSize();
    ASSERT_EQ(bytes.size(), expected);
    EXPECT_EQ(std::memcmp(bytes.data(), img->Buffer().fData, expected), 0);
    cleanup(dir);
}

// Seven cases: bytes and shorts with one and three planes, shorts with four, and floats with one
// and three. The name lambda turns each case into a name such as uint16_4planes.
INSTANTIATE_TEST_SUITE_P(Types, WriteTiff,
                         ::testing::Values(TiffCase{ttByte, 1, "uint8"}, TiffCase{ttByte, 3, "uint8"},
                                           TiffCase{ttShort, 1, "uint16"}, TiffCase{ttShort, 3, "uint16"},
                                           TiffCase{ttShort, 4, "uint16"}, TiffCase{ttFloat, 1, "float32"},
                                           TiffCase{ttFloat, 3, "float32"}),
                         [](const ::testing::TestParamInfo<TiffCase>& info) {
                             return std::string(info.param.dtype) + "_" + std::to_string(info.param.planes) + "planes";
                         });

// Passing 8 as the compression argument must raise dng_error_not_yet_implemented. Only a memory
// stream is involved, so no file is touched.
TEST(WriteTiffErrors, CompressionOtherThanNoneIsRefused)
{
    AutoPtr<dng_image> img = patternImage(4, 4, 1, ttShort);
    dng_memory_stream s;
    dng_host host;
    EXPECT_EQ(testsupport::errorCodeOf([&] { dng_image_writer().WriteTIFF(host, s, *img, 1, 8); }),
              dng_error_not_yet_implemented);
}

// The silent error code is thrown, yet one message is still printed. It names the target and, as
// the missing part, only its parent folder.
TEST(ReplaceFile, MissingFolderIsTheSilentOpenErrorNamingTheTarget)
{
    const std::string target = "/nonexistent-folder-zaffrel/out.dng";
    std::string err;
    EXPECT_EQ(testsupport::errorOf([&] { dng_replace_file f(target.c_str()); }, &err), dng_error_silent);
    // The missing folder is named: the file's own name is not at fault.
    EXPECT_EQ(err, "*** Error: Unable to open file (" + target + ": the folder \"/nonexistent-folder-zaffrel\" does not exist) ***\n");
}

TEST(ReplaceFile, FailedWriteKeepsTheOldFileAndLeavesNoTemporary)
{
    auto dir = scratchDir("replace");
    const auto target = dir / "out.dng";
    { std::ofstream(target) << "old content"; }
    try {
        dng_replace_file f(target.string().c_str());
        f.Stream().Put("partial", 7);
        // Throwing after part of the data is in the stream, and before Commit, stands for a write
        // that fails midway.
        ThrowWriteFile();
    } catch (const dng_exception&) {
    }
    EXPECT_EQ(readBytes(target), std::vector<uint8>({'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'}));
    // Exactly one directory entry, the target itself. A temporary file left behind by the failed
    // write would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
    {
        dng_replace_file f(target.string().c_str());
        f.Stream().Put("new", 3);
        f.Commit();
    }
    EXPECT_EQ(readBytes(target), std::vector<uint8>({'n', 'e', 'w'}));
    // A committed replace also leaves the target as the only entry, with no temporary beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
    cleanup(dir);
}

TEST(ReplaceFile, AFolderAtTheTargetCannotBeOpened)
{
    auto dir = scratchDir("replace-dir");
    // A directory sitting at the target path must make the constructor throw and print an open
    // error on stderr.
    std::filesystem::create_directories(dir / "out.dng");
    testing::internal::CaptureStderr();
    EXPECT_THROW(dng_replace_file f((dir / "out.dng").string().c_str()), dng_exception);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to open file"), std::string::npos);
    cleanup(dir);
}

} // namespace
