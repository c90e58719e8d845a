// A file cut short after it was opened: the read that meets its new end names the file and
// says what happened, rather than a bare "File read error". Resizing an open file is the build
// machine's.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sdk/io/stream.h"
#include "tests/support/dng_errors.h"
#include "tests/support/run_program.h"

namespace {

TEST(FileStreamErrors, ReadOfAFileCutShortAfterItWasOpened)
{
    testsupport::ScratchDir dir;
    const std::string path = dir.file("in.dng");
    { std::ofstream(path, std::ios::binary) << std::string(300000, 'x'); }
    dng_file_stream stream(path.c_str());
    std::filesystem::resize_file(path, 1000);
    std::vector<uint8> bytes(200000);
    std::string printed;
    EXPECT_EQ(testsupport::errorOf([&] { stream.Get(bytes.data(), bytes.size()); }, &printed), dng_error_read_file);
    EXPECT_EQ(printed, "*** Error: File read error (" + path + ": the file ended early; was it changed during the run?) ***\n");
}

} // namespace
#endif
