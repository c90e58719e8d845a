// A moving object through the whole program: with -deghost the object that only a later frame
// shows stays out of the merge; without it, it is averaged in.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/run_program.h"

using namespace testsupport;

TEST(DeghostRun, AnObjectInOneLaterFrameStaysOut)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    const std::string common = " --width 256 --height 192 --scene flat --level 0.2 --noise 20 --noise-profile 0.0001 0.000001";
    std::string inputs;
    for (int i = 0; i < 3; ++i) {
        const std::string f = dir.file("f" + std::to_string(i) + ".dng");
        const std::string object = i == 2 ? " --object 96 64 64 0.8" : "";
        ASSERT_EQ(runCommand(fixtureWriter() + " " + quote(f) + common + " --seed " + std::to_string(i + 1) + object).status, 0);
        inputs += " " + quote(f);
    }
    // Mean of a patch inside the object's square and of one far from it, as dcraw reads the output.
    auto means = [&](const std::string& options) {
        const std::string out = dir.file("out.dng");
        const CommandResult r = runCommand(zaffrelCommand() + " -exposureMethod 1 " + options + " -o " + quote(out) + inputs);
        EXPECT_EQ(r.status, 0) << options << r.err;
        const CommandResult m = runCommand("dcraw -D -4 -T -c " + quote(out) +
                                           " | /usr/bin/python3 -c \"import sys,io,tifffile; "
                                           "a=tifffile.imread(io.BytesIO(sys.stdin.buffer.read())).astype(float); "
                                           "print(a[80:112,112:144].mean(), a[10:40,10:40].mean())\"");
        double inside = 0, outside = 0;
        std::sscanf(m.out.c_str(), "%lf %lf", &inside, &outside);
        return std::make_pair(inside, outside);
    };
    const auto [ghostFree, background] = means("-deghost");
    EXPECT_NEAR(ghostFree, background, background * 0.01);
    const auto [averaged, background2] = means("-demosaic");
    EXPECT_GT(averaged, background2 * 1.5) << "without deghosting the object is averaged in";
}

// A NoiseProfile of zeros or of a negative scale states no noise a reader could use: such frames,
// like frames without one, are deghosted with the noise measured from them (of a flat scene: one
// level, the noise taken as the signal's own), and the object stays out.
TEST(DeghostRun, NoiseProfilesOfZerosOrNegativeValuesCountAsMissing)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    for (const char* stated : {" --noise-profile 0 0", " --noise-profile -0.0001 0.000001"}) {
        SCOPED_TRACE(stated);
        ScratchDir dir;
        std::string inputs;
        for (int i = 0; i < 3; ++i) {
            const std::string f = dir.file("f" + std::to_string(i) + ".dng");
            const std::string object = i == 2 ? " --object 96 64 64 0.8" : "";
            ASSERT_EQ(runCommand(fixtureWriter() + " " + quote(f) + " --width 256 --height 192 --scene flat --level 0.2 --noise 20" +
                                 stated + " --seed " + std::to_string(i + 1) + object)
                          .status,
                      0);
            inputs += " " + quote(f);
        }
        const std::string out = dir.file("out.dng");
        const CommandResult r = runCommand(zaffrelCommand() + " -deghost -uncompressed -o " + quote(out) + inputs);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        static const std::regex measured(R"(Deghosting \(.*f\d\.dng\): no noise profile; measured from its samples)");
        EXPECT_EQ(std::distance(std::sregex_iterator(r.out.begin(), r.out.end(), measured), std::sregex_iterator()), 3)
            << r.out;
        // The object's square against the scene beside it, per plane, as tifffile reads the output.
        const CommandResult m = runCommand(
            "/usr/bin/python3 -c \"import sys,tifffile,numpy as np; t=tifffile.TiffFile(sys.argv[1]); "
            "a=[p for p in [t.pages[0]]+list(t.pages[0].pages) if p.subfiletype==0][0].asarray().astype(float); "
            "print(np.abs(a[72:120,104:152].mean(axis=(0,1))-a[72:120,168:216].mean(axis=(0,1))).max() / "
            "a[72:120,168:216].mean())\" " +
            quote(out));
        ASSERT_EQ(m.status, 0) << m.err;
        double difference = 1;
        ASSERT_EQ(std::sscanf(m.out.c_str(), "%lf", &difference), 1) << m.out;
        EXPECT_LT(difference, 0.01) << "the object's square against the scene beside it";
    }
}

// Cameras that measure black per file write another black into every frame: a static scene on
// blacks 33 and 73 levels apart holds no ghost. The frames' own noise, low here, is what marks a
// difference as one, so a black taken from the wrong file shows at once.
TEST(DeghostRun, StaticFramesOnBlackLevelsOfTheirOwnHoldNoGhost)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    std::string inputs;
    const int blacks[] = {2047, 2080, 2120};
    for (int i = 0; i < 3; ++i) {
        const std::string f = dir.file("f" + std::to_string(i) + ".dng");
        ASSERT_EQ(runCommand(fixtureWriter() + " " + quote(f) + " --width 96 --height 64 --scene ramp --noise 4"
                             " --noise-profile 2e-6 2e-8 --black " + std::to_string(blacks[i]) +
                             " --seed " + std::to_string(i + 4))
                      .status,
                  0);
        inputs += " " + quote(f);
    }
    const CommandResult r =
        runCommand(zaffrelCommand() + " -deghost -saveMask mask-deghost -o " + quote(dir.file("out.dng")) + inputs);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (int i = 1; i < 3; ++i) {
        const std::string mask = dir.file("f" + std::to_string(i) + "-mask-deghost.TIFF");
        const CommandResult m = runCommand("/usr/bin/python3 -c \"import sys, tifffile; "
                                           "print((tifffile.imread(sys.argv[1]) < 0.5).mean())\" " + quote(mask));
        ASSERT_EQ(m.status, 0) << m.err;
        double ghosts = 1;
        ASSERT_EQ(std::sscanf(m.out.c_str(), "%lf", &ghosts), 1) << m.out;
        EXPECT_LT(ghosts, 0.005) << "frame " << i << " on black " << blacks[i] << " against " << blacks[0];
    }
}

// Five frames made from a real camera's mosaic, each with its own Poisson-Gaussian noise, a bright
// square in the third alone; judged by numpy on the uncompressed outputs. Whether or not the files
// state their noise, the square leaves less than 5 % of its share in the merge and every 64 x 64
// block away from it is the plain average's. Files without a NoiseProfile (the camera's own
// file, many converters') once merged with the square at its full share (+1394 levels, "DNG is
// missing noise profile. Disabling deghosting."); their noise is now measured from each frame
// and said, close to the noise the frames were given. The scene keeps 1/25 of the real frame's
// own noise, which adds about 4 % to the scale.
TEST(DeghostRun, FramesOfARealCameraDeghostWithOrWithoutANoiseProfile)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    const std::string chart = realTestData("tinydng-colorchart-Canon550D-ML.dng");
    if (chart.empty()) GTEST_SKIP() << realTestDataMissing("tinydng-colorchart-Canon550D-ML.dng");
    ScratchDir dir;
    const std::string mosaic = dir.file("chart.tiff");
    ASSERT_EQ(runCommand("dcraw -D -4 -T -c " + quote(chart) + " > " + quote(mosaic)).status, 0);
    const std::string judge = "/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/fixtures/deghost_judge.py";
    for (const bool stated : {false, true}) {
        SCOPED_TRACE(stated ? "frames with a NoiseProfile" : "frames without a NoiseProfile");
        const std::string folder = dir.file(stated ? "stated" : "unstated");
        std::filesystem::create_directories(std::filesystem::u8path(folder));
        const CommandResult w = runCommand(judge + " write " + quote(mosaic) + " " + quote(folder) +
                                           (stated ? " --noise-profile" : ""));
        ASSERT_EQ(w.status, 0) << w.err;
        const std::vector<double> truth = numbers(w.out);
        ASSERT_EQ(truth.size(), 2u) << w.out;
        std::string all, clean;
        for (int i = 1; i <= 5; ++i) {
            const std::string f = " " + quote(folder + "/frame_" + std::to_string(i) + ".dng");
            all += f;
            if (i != 3) clean += f;
        }
        const std::string deghosted = folder + "/deghosted.dng", averaged = folder + "/all.dng",
                          reference = folder + "/clean.dng";
        const CommandResult r = runCommand(zaffrelCommand() + " -deghost -uncompressed -o " + quote(deghosted) + all);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_EQ(runCommand(zaffrelCommand() + " -demosaic -uncompressed -o " + quote(averaged) + all).status, 0);
        ASSERT_EQ(runCommand(zaffrelCommand() + " -demosaic -uncompressed -o " + quote(reference) + clean).status, 0);

        EXPECT_EQ(r.out.find("missing noise profile"), std::string::npos) << r.out;
        static const std::regex measured(
            R"(Deghosting \((.*frame_\d\.dng)\): no noise profile; measured from its samples: NoiseProfile (\S+) (\S+)\n)");
        int lines = 0;
        for (std::sregex_iterator m(r.out.begin(), r.out.end(), measured), end; m != end; ++m, ++lines) {
            const double scale = std::stod((*m)[2]), offset = std::stod((*m)[3]);
            std::printf("[ figures  ] %s: NoiseProfile %.3e %.3e measured, %.3e %.3e given\n", (*m)[1].str().c_str(),
                        scale, offset, truth[0], truth[1]);
            EXPECT_NEAR(scale, truth[0], 0.2 * truth[0]) << (*m)[1];
            EXPECT_NEAR(offset, truth[1], 0.2 * truth[1]) << (*m)[1];
        }
        EXPECT_EQ(lines, stated ? 0 : 5) << r.out;

        const CommandResult j = runCommand(judge + " judge " + quote(deghosted) + " " + quote(averaged) + " " +
                                           quote(reference));
        ASSERT_EQ(j.status, 0) << j.out << j.err;
        const std::vector<double> v = numbers(j.out);
        ASSERT_EQ(v.size(), 2u) << j.out;
        std::printf("[ figures  ] ghost's share left %.4f, largest static block difference %.4f levels\n", v[0], v[1]);
        EXPECT_LT(std::abs(v[0]), 0.05);
        EXPECT_LT(v[1], 0.5);
    }
}
