// Opcode lists 1 and 2 of mosaic inputs address the mosaic's sites: a linear output has them
// applied to every frame before the demosaic, as a raw developer applies them to the mosaic, and
// carries only list 3; a mosaic output carries all three as the input had them. The judge is the
// same frames with the opcodes applied by the fixture writer's own model, merged alike.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/opcode_bytes.h"
#include "support/run_program.h"

using namespace testsupport;

namespace {

// The largest absolute difference of two DNGs' raw samples as dcraw reads them (a large number
// when their sizes differ or either cannot be read).
double largestDifference(const std::string& a, const std::string& b)
{
    const CommandResult r = runCommand(
        "/usr/bin/python3 -c \"import sys,io,subprocess,tifffile,numpy as np\n"
        "r=[tifffile.imread(io.BytesIO(subprocess.run(['dcraw','-D','-4','-T','-c',f],capture_output=True,check=True).stdout))"
        ".astype(float) for f in sys.argv[1:]]\n"
        "print(np.abs(r[0]-r[1]).max() if r[0].shape==r[1].shape else 1e9)\" " +
        quote(a) + " " + quote(b));
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<double> v = numbers(r.out);
    return v.empty() ? 1e9 : v[0];
}

// The bytes of an opcode list of a file as exiftool reads them, in hex; empty when it has none.
std::string listHex(const std::string& dng, int list)
{
    const CommandResult r = runCommand("exiftool -b -OpcodeList" + std::to_string(list) + " " + quote(dng));
    Bytes b;
    b.b.assign(r.out.begin(), r.out.end());
    return b.hex();
}

const char* const kAppliedNote = "Note: opcode lists 1 and 2 applied to the frames' mosaics; left out of the linear output\n";

} // namespace

TEST(MosaicOpcodes, LinearOutputsApplyListsOneAndTwoToEveryFrameAsAReaderDoes)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    // List 2 holds, after the fixture's four gain maps (one per colour site), a warp a mosaic
    // cannot take and a maker's opcode marked optional; list 3 an identity warp, for the output.
    const Bytes warp = Bytes().u32(1).f64(1).f64(0).f64(0).f64(0).f64(0).f64(0).f64(0.5).f64(0.5);
    Bytes list2, list3;
    list2.b = opcodeList({{1, warp}, {0xC800, Bytes().bytes(6), 1}});
    list3.b = opcodeList({{1, warp}});
    // Frames with opcodes (bad pixels reading 0 and FixBadPixelsConstant in list 1, gain maps in
    // list 2) and the same frames as a reader sees them, noise and all. Their 16-bit range is
    // linearised as it stands, so the model's samples are the program's, to the last level.
    std::string withOpcodes, applied;
    std::vector<std::string> frames;
    for (int i = 1; i <= 4; ++i) {
        const std::string common = " --width 96 --height 64 --black 2048 --white 65535 --noise 120 --gain-maps "
                                   "--bad-pixels 6 --seed " + std::to_string(i) + " --opcode-list 3 " + list3.hex();
        frames.push_back(dir.file("frame" + std::to_string(i) + ".dng"));
        const std::string model = dir.file("model" + std::to_string(i) + ".dng");
        ASSERT_EQ(runCommand(fixtureWriter() + " " + quote(frames.back()) + common + " --opcode-list 2 " + list2.hex()).status, 0);
        ASSERT_EQ(runCommand(fixtureWriter() + " " + quote(model) + common + " --bake-opcodes").status, 0);
        withOpcodes += " " + quote(frames.back());
        applied += " " + quote(model);
    }
    // Dark frames get their lists applied as the frames do: their difference is then the
    // difference of what a reader sees.
    std::string darksWithOpcodes = " -dark", darksApplied = " -dark";
    for (int i = 1; i <= 2; ++i) {
        const std::string common = " --width 96 --height 64 --black 2048 --white 65535 --scene flat --level 0.02 "
                                   "--noise 40 --gain-maps --bad-pixels 6 --seed " + std::to_string(10 + i);
        const std::string dark = dir.file("dark" + std::to_string(i) + ".dng"), model = dir.file("darkmodel" + std::to_string(i) + ".dng");
        ASSERT_EQ(runCommand(fixtureWriter() + " " + quote(dark) + common).status, 0);
        ASSERT_EQ(runCommand(fixtureWriter() + " " + quote(model) + common + " --bake-opcodes").status, 0);
        darksWithOpcodes += " " + quote(dark);
        darksApplied += " " + quote(model);
    }
    const std::string inputList1 = listHex(frames[0], 1), inputList2 = listHex(frames[0], 2);
    ASSERT_FALSE(inputList1.empty());
    ASSERT_FALSE(inputList2.empty());
    struct Case {
        const char* options;
        bool linear;
        bool darks = false;
    };
    for (const Case& c : {Case{"-demosaic", true}, Case{"-align", true}, Case{"-alignRotate", true},
                          Case{"-deghost", true}, Case{"-super", true}, Case{"-pixelshift", true},
                          Case{"-demosaic", true, true}, Case{"", false}, Case{"-remosaic", false}}) {
        const std::string out = dir.file("out.dng"), judge = dir.file("judge.dng");
        const CommandResult r = runCommand(zaffrelCommand() + " " + c.options + " -o " + quote(out) + withOpcodes +
                                           (c.darks ? darksWithOpcodes : std::string()));
        ASSERT_EQ(r.status, 0) << c.options << "\n" << r.out << r.err;
        EXPECT_EQ(r.out.find("opcode 51200"), std::string::npos) << c.options << "\n" << r.out;
        EXPECT_EQ(listHex(out, 3), list3.hex()) << c.options;
        if (!c.linear) {
            // Byte for byte, and nothing applied.
            EXPECT_EQ(listHex(out, 1), inputList1) << c.options;
            EXPECT_EQ(listHex(out, 2), inputList2) << c.options;
            EXPECT_EQ(r.out.find(kAppliedNote), std::string::npos) << c.options << "\n" << r.out;
            EXPECT_EQ(r.out.find("cannot be applied"), std::string::npos) << c.options << "\n" << r.out;
            continue;
        }
        EXPECT_EQ(listHex(out, 1), "") << c.options;
        EXPECT_EQ(listHex(out, 2), "") << c.options;
        EXPECT_NE(r.out.find(kAppliedNote), std::string::npos) << c.options << "\n" << r.out;
        for (const std::string& f : frames) {
            const std::string name = std::filesystem::canonical(std::filesystem::u8path(f)).string();
            EXPECT_NE(r.out.find("*** WarpRectilinear in opcode list 2 of \"" + name +
                                 "\" cannot be applied to a mosaic; left out\n"),
                      std::string::npos)
                << c.options << "\n" << r.out;
        }
        const CommandResult j = runCommand(zaffrelCommand() + " " + c.options + " -o " + quote(judge) + applied +
                                           (c.darks ? darksApplied : std::string()));
        ASSERT_EQ(j.status, 0) << c.options << "\n" << j.out << j.err;
        // A gain map on the wrong sites, or on the black level too, or left out, is off by
        // hundreds to thousands of levels.
        const double difference = largestDifference(out, judge);
        std::printf("[ figures  ] %s%s: largest difference from the model %.0f of 65535\n", c.options,
                    c.darks ? " with dark frames" : "", difference);
        EXPECT_LE(difference, 1.0) << c.options;
    }
}

// The real camera's mosaic (its samples, black and white) with the same per-site gain maps: the
// demosaiced output is the model's within one level of the file, in every sample. The model rounds
// the gains' result in the file's levels, the program in 16-bit ones; the bilinear demosaic
// keeps that difference as it is (an edge-directed one may take another direction for it).
TEST(MosaicOpcodes, GainMapsOnARealCamerasMosaicApplyAsTheModelSays)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    const std::string real = realTestData("tinydng-colorchart-Canon550D-ML.dng");
    if (real.empty()) GTEST_SKIP() << "shared test data not found (../shared/testdata/real); skipped";
    ScratchDir dir;
    const std::string samples = dir.file("chart.raw");
    ASSERT_EQ(runCommand("dcraw -D -4 -T -c " + quote(real) +
                         " | /usr/bin/python3 -c \"import sys,io,tifffile,numpy as np; a=tifffile.imread(io.BytesIO("
                         "sys.stdin.buffer.read())); assert a.shape==(1156,1734); a.astype('<u2').tofile(sys.argv[1])\" " +
                         quote(samples))
                  .status,
              0);
    const std::string common =
        " --samples " + quote(samples) + " --width 1734 --height 1156 --black 2056 --white 15000 --gain-maps";
    const std::string frame = dir.file("chart.dng"), model = dir.file("model.dng");
    ASSERT_EQ(runCommand(fixtureWriter() + " " + quote(frame) + common).status, 0);
    ASSERT_EQ(runCommand(fixtureWriter() + " " + quote(model) + common + " --bake-opcodes").status, 0);
    const std::string out = dir.file("out.dng"), judge = dir.file("judge.dng");
    const CommandResult r = runCommand(zaffrelCommand() + " -demosaic -demosaicMethod 1 -o " + quote(out) + " " + quote(frame));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(kAppliedNote), std::string::npos) << r.out;
    ASSERT_EQ(runCommand(zaffrelCommand() + " -demosaic -demosaicMethod 1 -o " + quote(judge) + " " + quote(model)).status, 0);
    EXPECT_EQ(listHex(out, 2), "");
    const double difference = largestDifference(out, judge);
    std::printf("[ figures  ] real mosaic: largest difference from the model %.0f of 65535\n", difference);
    EXPECT_LE(difference, 65535.0 / (15000 - 2056));
}

// darktable applies the gain maps of a mosaic's list 2 and nothing of a linear file's: it shows
// the linear output as it shows the input only when the output has the maps applied (copied
// instead, the output opened with the colour shading left in, 6 levels off over the patch grid).
TEST(MosaicOpcodes, ARawDeveloperThatAppliesGainMapsShowsTheLinearOutputAsItsInput)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    if (!haveTool("darktable-cli")) GTEST_SKIP() << "darktable-cli not installed: render judge skipped";
    ScratchDir dir;
    const std::string frame = dir.file("shaded.dng"), out = dir.file("out.dng");
    ASSERT_EQ(runCommand(fixtureWriter() + " " + quote(frame) + " --width 600 --height 400 --scene flat --level 0.3 --gain-maps").status, 0);
    const CommandResult r = runCommand(zaffrelCommand() + " -demosaic -o " + quote(out) + " " + quote(frame));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const CommandResult judge = runCommand("/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/fixtures/render_judge.py darktable " +
                                           quote(frame) + " " + quote(out));
    ASSERT_EQ(judge.status, 0) << judge.out << judge.err;
    const std::vector<double> v = numbers(judge.out.substr(judge.out.find(' ')));
    ASSERT_EQ(v.size(), 3u) << judge.out;
    std::printf("[ figures  ] darktable: brightness %.4f, grid %.3f levels\n", v[0], v[1]);
    EXPECT_NEAR(v[0], 1.0, 0.005);
    EXPECT_LT(v[1], 1.0);
}

// A list that asks for work without bound (here 20000 full-frame gain maps in list 2 and 20000
// vignettes in list 3, 1.9 and 1.4 MB) is left out whole, with a note naming the file: not
// applied to a mosaic, frame or flat field, and not copied into the output, where a raw
// developer would apply it at every opening. Each opcode of the list applied over the whole
// mosaic took a 640 x 480 -demosaic run 25 s on eight threads (0.09 s without the lists); the
// run now ends within 2 s of the same run without them, and its samples are that run's.
TEST(MosaicOpcodes, ListsAskingForWorkWithoutBoundAreLeftOutNamingTheFile)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    constexpr uint32_t kCount = 20000, kHeight = 480, kWidth = 640;
    // Each map raises every sample by 0.1 %: applied, the lists would clip the frame.
    std::vector<Opcode> gainMaps(kCount, Opcode{9, areaHeader(0, 0, kHeight, kWidth)
                                                       .u32(1).u32(1).f64(1).f64(1).f64(0).f64(0).u32(1).f32(1.001f)});
    std::vector<Opcode> vignettes(kCount, Opcode{3, Bytes().f64(0).f64(0).f64(0).f64(0).f64(0).f64(0.5).f64(0.5)});
    const std::string list2 = dir.file("list2.bin"), list3 = dir.file("list3.bin");
    for (const auto& [file, list] : {std::pair{list2, opcodeList(gainMaps)}, std::pair{list3, opcodeList(vignettes)}})
        std::ofstream(file, std::ios::binary).write((const char*)list.data(), (std::streamsize)list.size());
    auto frame = [&](const std::string& name, int seed, const std::string& extra) {
        const std::string path = dir.file(name);
        EXPECT_EQ(runCommand(fixtureWriter() + " " + quote(path) + " --width 640 --height 480 --noise 60 --seed " +
                             std::to_string(seed) + extra)
                      .status,
                  0);
        return std::filesystem::canonical(std::filesystem::u8path(path)).string();
    };
    const std::string crafted =
        frame("crafted.dng", 1, " --opcode-list-file 2 " + quote(list2) + " --opcode-list-file 3 " + quote(list3));
    const std::string plain = frame("plain.dng", 1, ""), second = frame("second.dng", 2, "");
    const std::string third = frame("third.dng", 3, "");
    auto note = [](int list, const std::string& file, const char* what) {
        return "*** Opcode list " + std::to_string(list) + " of \"" + file +
               "\" asks for more work than any camera's (20000 opcodes over 20000 times the image); " + what + "\n";
    };
    const char* const kNotApplied = "not applied to its mosaic";
    const char* const kLeftOut = "left out of the output";
    struct Case {
        const char* label;
        std::string options; // the crafted file, or its plain twin, stands at {}
        std::string inputs;
        std::vector<std::string> notes;
    } cases[] = {
        {"linear output", "-demosaic", "{} " + quote(second),
         {note(2, crafted, kNotApplied), note(3, crafted, kLeftOut)}},
        {"mosaic output", "", "{} " + quote(second), {note(2, crafted, kLeftOut), note(3, crafted, kLeftOut)}},
        {"flat field", "-demosaic -flatfield {}", quote(second) + " " + quote(third), {note(2, crafted, kNotApplied)}},
    };
    auto with = [](std::string text, const std::string& file) {
        for (size_t at; (at = text.find("{}")) != std::string::npos;) text.replace(at, 2, quote(file));
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A merge of other frames is not written over: each case its own names.
        const std::string out = dir.file(std::string(c.label) + ".dng"), judge = dir.file(std::string(c.label) + "-judge.dng");
        auto timed = [&](const std::string& file, const std::string& output, CommandResult& r) {
            const auto start = std::chrono::steady_clock::now();
            r = runCommand(zaffrelCommand() + " " + with(c.options, file) + " -o " + quote(output) + " " +
                           with(c.inputs, file));
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        CommandResult r, j;
        const double without = timed(plain, judge, j), seconds = timed(crafted, out, r);
        ASSERT_EQ(j.status, 0) << j.out << j.err;
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::printf("[ figures  ] %s: %.2f s with the lists, %.2f s without\n", c.label, seconds, without);
        EXPECT_LT(seconds, without + 2.0);
        for (const std::string& n : c.notes) EXPECT_NE(r.out.find(n), std::string::npos) << n << r.out;
        // Nothing of the lists was applied, and the run does not say otherwise.
        EXPECT_EQ(r.out.find("opcode lists 1 and 2 applied"), std::string::npos) << r.out;
        // Their sizes only: the lists are megabytes.
        EXPECT_EQ(listHex(out, 2).size(), 0u);
        EXPECT_EQ(listHex(out, 3).size(), 0u);
        EXPECT_EQ(largestDifference(out, judge), 0.0);
    }
}
