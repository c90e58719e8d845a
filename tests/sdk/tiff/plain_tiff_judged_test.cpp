// Plain TIFFs written by outside tools (tifffile, then libtiff's tiffcp for LZW, PackBits,
// Deflate with predictors, and tiles) read back to the samples that were written.
#include <gtest/gtest.h>

#include <cstring>

#include "sdk/dng/reader_test_util.h"
#include "sdk/tiff/plain_tiff.h"

TEST(PlainTiffJudged, LzwPackBitsDeflateStripsAndTilesFromLibtiff)
{
    REQUIRE_TOOL("tiffcp");
    if (codectest::run(codectest::systemPython() + " -c 'import tifffile, numpy'") != 0)
        GTEST_SKIP() << "python3 with tifffile and numpy not installed; skipped";
    codectest::TempDir dir;
    // The script writes four 37 by 45 images from a generator seeded with 7, three-plane RGB for
    // u8 and f32. Beside each it writes the raw samples in numpy's row-major, plane-interleaved,
    // native byte order, which the reader's buffer must match.
    const std::string script = R"(
import sys, numpy as np, tifffile
d = sys.argv[1]
rng = np.random.default_rng(7)
for name, dtype, planes in [('u8', np.uint8, 3), ('u16', np.uint16, 1), ('u32', np.uint32, 1), ('f32', np.float32, 3)]:
    shape = (37, 45, planes) if planes > 1 else (37, 45)
    if dtype == np.float32:
        a = rng.standard_normal(shape).astype(np.float32)
    else:
        a = rng.integers(0, np.iinfo(dtype).max, size=shape, dtype=dtype)
    tifffile.imwrite(f'{d}/{name}.tif', a, photometric='rgb' if planes == 3 else 'minisblack')
    a.tofile(f'{d}/{name}.bin')
)";
    codectest::writeFile(dir / "make.py", std::vector<uint8>(script.begin(), script.end()));
    ASSERT_EQ(codectest::run(codectest::systemPython() + " " + (dir / "make.py").string() + " " + dir.path.string()), 0);
    struct Kind {
        const char* name;
        uint32 pixelType, planes, size;
    };
    const Kind kinds[] = {{"u8", ttByte, 3, 1}, {"u16", ttShort, 1, 2}, {"u32", ttLong, 1, 4}, {"f32", ttFloat, 3, 4}};
    dng_host host;
    for (const Kind& k : kinds) {
        const auto want = testsupport::readBytes(dir / (std::string(k.name) + ".bin"));
        // Each option re-encodes the same source with tiffcp: LZW, PackBits, LZW with horizontal
        // differencing, Deflate, 16 by 16 Deflate tiles with horizontal differencing, and
        // big-endian LZW strips of five rows.
        std::vector<std::string> options = {"-c lzw", "-c packbits", "-c lzw:2", "-c zip", "-t -w 16 -l 16 -c zip:2",
                                            "-r 5 -c lzw -B"};
        // The floating-point predictor, zip:3, is added only for the float image.
        if (k.pixelType == ttFloat) options.push_back("-c zip:3");
        for (const std::string& opt : options) {
            SCOPED_TRACE(std::string(k.name) + " " + opt);
            // Every option overwrites the same output file, so each pass reads only what tiffcp
            // has just written.
            const std::string out = (dir / (std::string(k.name) + "_x.tif")).string();
            if (codectest::run("tiffcp " + opt + " " + (dir / (std::string(k.name) + ".tif")).string() + " " + out) != 0) {
                ADD_FAILURE() << "tiffcp failed";
                // A failed conversion is recorded and the remaining options still run.
                continue;
            }
            dng_file_stream s(out.c_str());
            AutoPtr<dng_image> im;
            ASSERT_TRUE(ReadTIFFImage(host, s, im));
            ASSERT_EQ(im->PixelType(), k.pixelType);
            ASSERT_EQ(im->Planes(), k.planes);
            ASSERT_EQ(im->Bounds(), dng_rect(37u, 45u));
            // For u8 this is 37 * 45 * 3 * 1 = 4995 bytes. A mismatch means the sample file and
            // the kind table disagree, so the byte comparison is not attempted.
            ASSERT_EQ(want.size(), (size_t)37 * 45 * k.planes * k.size);
            // Byte equality holds only if the reader undoes compression, predictor and byte order
            // and returns samples interleaved with no row padding.
            EXPECT_EQ(std::memcmp(im->Buffer().fData, want.data(), want.size()), 0);
        }
    }
}
