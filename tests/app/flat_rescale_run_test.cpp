// End-to-end runs of -flatfield and -rescale on fixture DNGs written by the independent
// writer; the merged samples are read back by LibRaw.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

using namespace testsupport;

namespace {

std::string makeDng(const ScratchDir& dir, const std::string& name, const std::string& options)
{
    const std::string path = dir.file(name + ".dng");
    const CommandResult r = runCommand(fixtureWriter() + " " + quote(path) + " " + options);
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

CommandResult zaffrel(const std::string& arguments) { return runCommand(zaffrelCommand() + " " + arguments); }

// LibRaw's raw samples of a DNG (unprocessed_raw, on a copy, since it writes beside its input),
// minus its black level, summarised by a Python expression over the array a (and the black
// level bl).
std::string measure(const std::string& dng, const std::string& expression)
{
    const std::string script = "import subprocess,sys,shutil,tempfile,os,numpy as np,tifffile\n"
                               "d=tempfile.mkdtemp(); c=os.path.join(d,'x.dng'); shutil.copy(sys.argv[1],c)\n"
                               "subprocess.run(['unprocessed_raw','-T',c],check=True,capture_output=True)\n"
                               "bl=float(subprocess.run(['exiftool','-s3','-BlackLevel',sys.argv[1]],capture_output=True,text=True).stdout.split()[0])\n"
                               "a=tifffile.imread(c+'.tiff').astype(np.float64); shutil.rmtree(d)\n"
                               "print(" + expression + ")\n";
    const CommandResult r = runCommand("/usr/bin/python3 -c " + quote(script) + " " + quote(dng));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

} // namespace

TEST(RescaleRun, DimSeriesReachesJustBelowFullScale)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    std::string inputs;
    for (int i = 1; i <= 2; ++i)
        inputs += " " + quote(makeDng(dir, "dim" + std::to_string(i),
                                      "--width 256 --height 192 --scene ramp --gain 0.3 --noise 10 --seed " + std::to_string(i)));
    {
        const std::string out = dir.file("clip0.dng");
        const CommandResult r = zaffrel("-rescale -clipPercent 0 -o " + quote(out) + inputs);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        double top = 0, black = -1;
        std::sscanf(measure(out, "'%g %g' % (a.max(), bl)").c_str(), "%lf %lf", &top, &black);
        EXPECT_EQ(black, 0.0) << "no black level is added back to a rescaled image";
        EXPECT_NEAR(top, 65520, 1);
    }
    {
        const std::string out = dir.file("clip01.dng");
        const CommandResult r = zaffrel("-ettr -clip 0.1 -o " + quote(out) + inputs);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        double clipped = 0;
        std::sscanf(measure(out, "(a >= 65519.5).mean() * 100").c_str(), "%lf", &clipped);
        EXPECT_NEAR(clipped, 0.1, 0.02) << "percent of samples at or above the target";
    }
}

// A series and a flat field with the same lens fall-off (corners at about 60 %). Away from the
// frame's edges the corrected output is flat within its own pixel noise (measured from the
// differences of neighbouring samples of one colour), and the means of 8 x 8 blocks over the
// whole frame, its rim and corners included, lie within 1 % of each other.
TEST(FlatFieldRun, SeriesWithTheFlatsVignetteComesOutFlatWithinTheNoise)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    const std::string size = "--width 2048 --height 1536 --scene flat --vignette 0.3 --noise 30 ";
    const std::string inputs = quote(makeDng(dir, "v1", size + "--level 0.4 --seed 1")) + " " +
                               quote(makeDng(dir, "v2", size + "--level 0.4 --seed 2"));
    const std::string flat = makeDng(dir, "flat", size + "--level 0.7 --seed 7");
    const std::string plain = dir.file("plain.dng"), corrected = dir.file("corrected.dng");
    ASSERT_EQ(zaffrel("-o " + quote(plain) + " " + inputs).status, 0);
    const CommandResult r = zaffrel("-flatfield " + quote(flat) + " -o " + quote(corrected) + " " + inputs);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Per colour site: relative spread over the whole frame, over the frame without its outer
    // 128 pixels (two blocks), and the pixel noise.
    const std::string spread =
        "' '.join('%g' % max(v) for v in zip(*[(s.std() / s.mean(), s[64:-64, 64:-64].std() / s[64:-64, 64:-64].mean(),"
        " np.diff(s, axis=1).std() / np.sqrt(2) / s.mean()) for s in (a[y::2, x::2] - bl for y in (0, 1) for x in (0, 1))]))";
    double before = 0, beforeInner = 0, noise = 0, after = 1, afterInner = 1, afterNoise = 0;
    std::sscanf(measure(plain, spread).c_str(), "%lf %lf %lf", &before, &beforeInner, &noise);
    std::sscanf(measure(corrected, spread).c_str(), "%lf %lf %lf", &after, &afterInner, &afterNoise);
    std::printf("relative sd per colour site: uncorrected %.4f (inner %.4f), corrected %.4f (inner %.4f); noise %.4f\n",
                before, beforeInner, after, afterInner, afterNoise);
    EXPECT_GT(beforeInner, 0.08);
    EXPECT_GT(afterNoise, 0.003);
    EXPECT_LT(afterInner, 1.2 * afterNoise);
    EXPECT_LT(after, 0.02);

    // Per colour site: the spread (largest less smallest over their median) of the 8 x 8 block means.
    const std::string blocks =
        "' '.join('%.5f' % (lambda m: (m.max() - m.min()) / np.median(m))(np.array([[s[i * s.shape[0] // 8:(i + 1) * "
        "s.shape[0] // 8, j * s.shape[1] // 8:(j + 1) * s.shape[1] // 8].mean() for j in range(8)] for i in range(8)])) "
        "for s in (a[y::2, x::2] - bl for y in (0, 1) for x in (0, 1)))";
    std::istringstream spreads(measure(corrected, blocks));
    int sites = 0;
    for (double v; spreads >> v; ++sites) {
        std::printf("8 x 8 block spread, colour site %d: %.4f\n", sites, v);
        EXPECT_LT(v, 0.01) << "colour site " << sites;
    }
    EXPECT_EQ(sites, 4);
}

// Series and flat field with the same fall-off, of two shapes and corners from 45 to 59 %, on
// frames from 400 x 300 to 2048 x 1536 pixels (7 x 5 to 32 x 24 blocks of 64): the scene is even,
// so the corrected output must be too. Per colour site, the means of 8 x 8 blocks over the whole
// frame, corners included, lie within 1 % of each other; smoothing the block means over fixed
// numbers of blocks once left the rim of small frames up to 29 % dark.
TEST(FlatFieldRun, FallOffIsCorrectedWhateverTheFrameSize)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    struct Case {
        int width, height;
        const char* shape;
        double strength, corner;
    };
    const Case cases[] = {
        {400, 300, "quadratic", 0.55, 0.45},       {400, 300, "inverse-square", 0.3484, 0.55},
        {640, 480, "quadratic", 0.45, 0.55},       {640, 480, "inverse-square", 0.4907, 0.45},
        {1024, 768, "inverse-square", 0.3, 0.59},  {1024, 768, "quadratic", 0.5, 0.5},
        {2048, 1536, "inverse-square", 0.4907, 0.45},
    };
    ScratchDir dir;
    std::string batch, outputs;
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.width) + "-" + c.shape + "-" + std::to_string((int)(100 * c.corner));
        const std::string options = " --width " + std::to_string(c.width) + " --height " + std::to_string(c.height) +
                                    " --scene flat --noise 30 --vignette " + std::to_string(c.strength) +
                                    " --vignette-shape " + c.shape;
        batch += quote(dir.file(name + "-in.dng")) + options + " --level 0.4 --seed 1\n";
        batch += quote(dir.file(name + "-flat.dng")) + options + " --level 0.7 --seed 7\n";
    }
    {
        std::ofstream(dir.file("batch")) << batch;
        const CommandResult r = runCommand(fixtureWriter() + " --batch " + quote(dir.file("batch")));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.width) + "-" + c.shape + "-" + std::to_string((int)(100 * c.corner));
        const CommandResult r = zaffrel("-flatfield " + quote(dir.file(name + "-flat.dng")) + " -o " +
                                        quote(dir.file(name + "-out.dng")) + " " + quote(dir.file(name + "-in.dng")));
        ASSERT_EQ(r.status, 0) << name << r.out << r.err;
        outputs += " " + quote(dir.file(name + "-in.dng")) + " " + quote(dir.file(name + "-out.dng"));
    }
    // Per file, the four colour sites' 8 x 8 block spreads (largest less smallest over their median).
    const std::string script =
        "import subprocess,sys,shutil,tempfile,os,numpy as np,tifffile\n"
        "d=tempfile.mkdtemp()\n"
        "for f in sys.argv[1:]:\n"
        "    c=os.path.join(d,'x.dng'); shutil.copy(f,c)\n"
        "    subprocess.run(['unprocessed_raw','-T',c],check=True,capture_output=True)\n"
        "    bl=float(subprocess.run(['exiftool','-s3','-BlackLevel',f],capture_output=True,text=True).stdout.split()[0])\n"
        "    a=tifffile.imread(c+'.tiff').astype(np.float64)-bl\n"
        "    for s in (a[y::2,x::2] for y in (0,1) for x in (0,1)):\n"
        "        h,w=s.shape; m=np.array([[s[i*h//8:(i+1)*h//8,j*w//8:(j+1)*w//8].mean() for j in range(8)] for i in range(8)])\n"
        "        print('%.5f' % ((m.max()-m.min())/np.median(m)), end=' ')\n"
        "    print()\n"
        "shutil.rmtree(d)\n";
    const CommandResult j = runCommand("/usr/bin/python3 -c " + quote(script) + outputs);
    ASSERT_EQ(j.status, 0) << j.err;
    std::istringstream lines(j.out);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", " << c.shape << ", corners at " << c.corner);
        std::string in, out;
        ASSERT_TRUE(std::getline(lines, in) && std::getline(lines, out)) << j.out;
        const std::vector<double> before = numbers(in), after = numbers(out);
        ASSERT_EQ(before.size(), 4u);
        ASSERT_EQ(after.size(), 4u);
        std::printf("[   info   ] %d x %d, %s fall-off, corners at %.0f %%: 8 x 8 block spread %.4f uncorrected, "
                    "%.4f %.4f %.4f %.4f corrected\n",
                    c.width, c.height, c.shape, 100 * c.corner, before[0], after[0], after[1], after[2], after[3]);
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_GT(before[k], 0.5 * (1 - c.corner)) << "colour site " << k;
            EXPECT_LT(after[k], 0.01) << "colour site " << k;
        }
    }
}

// A fall-off off the frame's centre (at 0.58 of the width, 0.42 of the height) and of its own
// strength in each colour (red 48 %, green 60 %, blue 55 % in the far corner), in the real
// camera's levels: the even scene divided by its flat field is flat in every corner's 32 x 32
// pixels against the centre, colour by colour. A surface of degree 6 left the far corner's red
// 0.4 % bright on the real frame's size; frames too small for the higher terms (1024 x 768)
// keep up to about that.
TEST(FlatFieldRun, OffCentreFallOffOfEachColourIsFlatInEveryCorner)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    struct Case {
        int width, height;
        double within; // percent
    };
    const Case cases[] = {{1734, 1156, 0.15}, {1024, 768, 0.5}};
    const std::string script = "/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/fixtures/off_centre_flat.py ";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        ScratchDir dir;
        const CommandResult made = runCommand(script + "make " + quote(dir.file("")) + " " + std::to_string(c.width) + " " +
                                              std::to_string(c.height));
        ASSERT_EQ(made.status, 0) << made.err;
        const std::string out = dir.file("out.dng");
        const CommandResult r = zaffrel("-flatfield " + quote(dir.file("flat.dng")) + " -uncompressed -o " + quote(out) +
                                        " " + quote(dir.file("in.dng")));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const CommandResult j = runCommand(script + "judge " + quote(out));
        ASSERT_EQ(j.status, 0) << j.err;
        const std::vector<double> v = numbers(j.out);
        ASSERT_EQ(v.size(), 16u) << j.out;
        const char* corner[4] = {"top left", "top right", "bottom left", "bottom right"};
        for (size_t site = 0; site < 4; ++site) {
            std::printf("[   info   ] %d x %d, colour site %zu: corners %+.3f %+.3f %+.3f %+.3f %% off the centre\n",
                        c.width, c.height, site, v[4 * site], v[4 * site + 1], v[4 * site + 2], v[4 * site + 3]);
            for (size_t k = 0; k < 4; ++k)
                EXPECT_LE(std::abs(v[4 * site + k]), c.within) << "colour site " << site << ", " << corner[k];
        }
    }
}

TEST(FlatFieldRun, BlackFlatFieldIsRefused)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    const std::string input = makeDng(dir, "in", "--width 128 --height 96 --scene flat --level 0.3");
    const std::string flat = makeDng(dir, "black", "--width 128 --height 96 --scene flat --level 0");
    const CommandResult r = zaffrel("-flatfield " + quote(flat) + " -o " + quote(dir.file("out.dng")) + " " + quote(input));
    EXPECT_EQ(r.status, 100);
    EXPECT_NE(r.err.find("Flat field has no signal above the black level"), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.dng")));
}

// The flat field's debug images, read by tifffile: the input and the gain at the frame's size,
// the block means on the block grid (4 x 3 blocks of 64 pixels), the gain turned back into a
// mosaic for the one-plane accumulator. Only the selected names are written.
TEST(FlatFieldRun, DebugImagesShowEachStep)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    const std::string size = "--width 256 --height 192 --scene flat --vignette 0.3 --noise 10 ";
    const std::string input = makeDng(dir, "in", size + "--level 0.4 --seed 3");
    const std::string flat = makeDng(dir, "flat", size + "--level 0.7 --seed 4");
    const std::string out = dir.file("out.dng");
    const std::string shapes = "import sys,tifffile\n"
                               "for f in sys.argv[1:]:\n"
                               "    a=tifffile.imread(f)\n"
                               "    print(f.rsplit('-',1)[-1], 'x'.join(map(str,a.shape)), a.dtype, end=' ')\n"
                               "    if a.ndim==2: print('%.3f %.3f' % (a[96,128], a[0,0]), end='')\n"
                               "    print()\n";
    auto written = [&](const std::string& selection) {
        for (const char* name : {"ff-input", "ff-means", "ff-smoothed", "ff-gain", "ff-remosaiced"})
            std::filesystem::remove(dir.file(std::string("out-") + name + ".TIFF"));
        const CommandResult r = zaffrel("-flatfield " + quote(flat) + " -saveMask " + selection + " -o " + quote(out) + " " + quote(input));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        std::string files;
        for (const char* name : {"ff-input", "ff-means", "ff-smoothed", "ff-gain", "ff-remosaiced"}) {
            const std::string path = dir.file(std::string("out-") + name + ".TIFF");
            if (std::filesystem::exists(path)) files += " " + quote(path);
        }
        return files.empty() ? std::string() : runCommand("/usr/bin/python3 -c " + quote(shapes) + files).out;
    };

    const std::string all = written("ff-");
    EXPECT_NE(all.find("input.TIFF 192x256x3 uint16"), std::string::npos) << all;
    EXPECT_NE(all.find("means.TIFF 3x4x3 uint16"), std::string::npos) << all;
    EXPECT_NE(all.find("smoothed.TIFF 3x4x3 uint16"), std::string::npos) << all;
    EXPECT_NE(all.find("gain.TIFF 192x256x3 float32"), std::string::npos) << all;
    const size_t mosaic = all.find("remosaiced.TIFF 192x256 float32 ");
    ASSERT_NE(mosaic, std::string::npos) << all;
    double centre = 0, corner = 0;
    std::sscanf(all.c_str() + mosaic + std::strlen("remosaiced.TIFF 192x256 float32 "), "%lf %lf", &centre, &corner);
    EXPECT_NEAR(centre, 1.0, 0.03) << "the gain peaks in the middle of the frame";
    EXPECT_LT(corner, centre) << "and falls off with the vignette";

    const std::string one = written("ff-gain");
    EXPECT_NE(one.find("gain.TIFF"), std::string::npos) << one;
    EXPECT_EQ(one.find("means.TIFF"), std::string::npos) << one;
    EXPECT_EQ(one.find("remosaiced.TIFF"), std::string::npos) << one;
}

// The flat field is read after every input has been merged: one that is missing or no DNG is
// found before the merge, with the error its load gives, and nothing is written.
TEST(FlatFieldRun, UnreadableFlatFieldIsFoundBeforeTheMerge)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    const std::string inputs = " " + quote(makeDng(dir, "a", "--seed 1")) + " " + quote(makeDng(dir, "b", "--seed 2"));
    const std::string notDng = dir.file("notes.dng");
    std::FILE* f = std::fopen(notDng.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("not a raw file at all, but long enough to be read as one\n", f);
    std::fclose(f);
    struct Case {
        std::string flat;
        int status;
        std::string err;
    } cases[] = {
        {dir.file("missing.dng"), 102, "*** Error: Unable to open file (" + dir.file("missing.dng") + ") ***\n"},
        {notDng, 109, "*** Error: File read error (" + notDng + ": a text file, not a DNG) ***\n"},
    };
    for (const Case& c : cases) {
        const std::string out = dir.file("out.dng");
        const CommandResult r = zaffrel("-flatfield " + quote(c.flat) + " -o " + quote(out) + inputs);
        EXPECT_EQ(r.status, c.status) << c.flat << r.out << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out.find("Image 0:"), std::string::npos) << r.out;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}
