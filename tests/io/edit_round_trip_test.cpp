// The editor round trip through the program: export, a stand-in editor, import; judged by
// LibRaw's unprocessed_raw and tifffile. The exported picture's white balance and exposure.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/real_headers.h"
#include "support/run_folder.h"
#include "support/run_program.h"
#include "support/series.h"

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

bool haveTools()
{
    return runCommand("command -v unprocessed_raw && /usr/bin/python3 -c 'import tifffile, numpy'").status == 0;
}

// Samples whose difference exceeds 4 levels inside and outside the top-left patch, and the
// largest difference outside it, of two DNGs as LibRaw reads them. The export stores the curved
// picture in 16-bit steps; where the curve is flat (the bright end, and channels that white
// balance lifts) one stored step spans a few linear levels.
struct Difference {
    long changedInside = -1;
    long changedOutside = -1;
    long maxOutside = -1;
};

Difference compareRaw(const fs::path& dir, const fs::path& a, const fs::path& b, int patch)
{
    const std::string script =
        "import subprocess, sys, tifffile, numpy as np\n"
        "d, a, b, n = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])\n"
        "for f in (a, b): subprocess.run(['unprocessed_raw', '-T', f], check=True, capture_output=True, cwd=d)\n"
        "x = tifffile.imread(a + '.tiff').astype(int); y = tifffile.imread(b + '.tiff').astype(int)\n"
        "diff = np.abs(x - y); inside = np.zeros(diff.shape, bool); inside[:n, :n] = True\n"
        "print((diff[inside] > 4).sum(), (diff[~inside] > 4).sum(), diff[~inside].max())\n";
    {
        std::ofstream(dir / "compare.py") << script;
    }
    const CommandResult r = runCommand("/usr/bin/python3 " + quote((dir / "compare.py").string()) + " " +
                                       quote(dir.string()) + " " + quote(a.string()) + " " + quote(b.string()) + " " +
                                       std::to_string(patch));
    Difference d;
    std::istringstream(r.out) >> d.changedInside >> d.changedOutside >> d.maxOutside;
    EXPECT_EQ(r.status, 0) << r.err;
    return d;
}

class EditRoundTrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveTools()) GTEST_SKIP() << "unprocessed_raw or python3 tifffile not installed";
        for (int i = 0; i < 2; ++i) {
            const fs::path f = dir.path() / ("frame" + std::to_string(i) + ".dng");
            const CommandResult r = runCommand(fixtureWriter() + " " + quote(f.string()) +
                                               " --width 64 --height 48 --scene patches --noise 30 --seed " +
                                               std::to_string(i + 1));
            ASSERT_EQ(r.status, 0) << r.err;
            frames += " " + quote(f.string());
        }
        baseline = dir.path() / "baseline.dng";
        const CommandResult r = zaffrel("-remosaicOut -out " + quote(baseline.string()));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    CommandResult zaffrel(const std::string& options)
    {
        return runCommand(zaffrelCommand() + " " + options + frames);
    }

    // An editor that inverts the top-left 16 x 16 patch and saves in place at once: however
    // quick, its save is noticed.
    fs::path writeEditor()
    {
        const fs::path editor = dir.path() / "editor.sh";
        {
            std::ofstream s(editor);
            s << "#!/bin/sh\nexec /usr/bin/python3 - \"$1\" <<'PY'\n"
                 "import sys, tifffile, numpy as np\n"
                 "a = tifffile.imread(sys.argv[1])\n"
                 "a[:16, :16, :] = np.iinfo(a.dtype).max - a[:16, :16, :]\n"
                 "tifffile.imwrite(sys.argv[1], a, photometric='rgb')\n"
                 "PY\n";
        }
        fs::permissions(editor, fs::perms::owner_all);
        return editor;
    }

    ScratchDir dir;
    std::string frames;
    fs::path baseline;
};

} // namespace

TEST_F(EditRoundTrip, EditorChangeReachesTheOutputAndTheEditFileIsRemoved)
{
    const fs::path out = dir.path() / "edited.dng";
    const CommandResult r = zaffrel("-edit " + quote(writeEditor().string()) + " -out " + quote(out.string()));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string editFile = (dir.path() / "editedTmp.TIFF").string();
    EXPECT_NE(r.out.find("Exporting \"" + editFile + "\"...\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(programIsWindows() ? "Running Photoshop and waiting...\n" : "Running editor and waiting...\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("File modified - user saved!\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Importing \"" + editFile + "\"...\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(editFile));

    const Difference d = compareRaw(dir.path(), out, baseline, 16);
    EXPECT_EQ(d.changedInside, 256) << "every sample of the inverted patch changes";
    EXPECT_EQ(d.changedOutside, 0);
    EXPECT_LE(d.maxOutside, 4) << "outside the patch only 16-bit steps and the curve inversion remain";
}

// The editor's file takes a name no file has: a note of the user's named <stem>Tmp.TIFF and a
// picture named <stem>Tmp2.TIFF beside the output stay as they were, and the round trip goes
// through <stem>Tmp3.TIFF, which it removes. An editor that quits without saving ends the wait
// as it ends (the wait ran on for an hour before; `timeout` bounds it here), and the output is
// that of the unchanged export.
TEST_F(EditRoundTrip, FilesOfTheEditorsNameStayAndAnEditorThatQuitsEndsTheWait)
{
    if (programIsWindows()) GTEST_SKIP() << "on Windows the wait watches for Photoshop by name; the editors here are scripts";
    const fs::path quitter = dir.path() / "quitter.sh";
    {
        std::ofstream(quitter) << "#!/bin/sh\nexit 0\n";
    }
    fs::permissions(quitter, fs::perms::owner_all);
    {
        std::ofstream(dir.path() / "editedTmp.TIFF") << "notes of mine\n";
    }
    const CommandResult picture = runCommand("/usr/bin/python3 -c \"import sys, tifffile, numpy as np; "
                                             "tifffile.imwrite(sys.argv[1], np.full((48, 64, 3), 7, np.uint16), "
                                             "photometric='rgb')\" " +
                                             quote((dir.path() / "editedTmp2.TIFF").string()));
    ASSERT_EQ(picture.status, 0) << picture.err;
    struct Case {
        const char* what;
        fs::path editor;
        const char* running;
        const char* waitEnd;
        long changedInside;
    };
    const Case cases[] = {
        {"an editor that saves", writeEditor(), "Running editor and waiting...\n", "File modified - user saved!\n", 256},
        {"an editor that quits without saving", quitter, "Running quitter and waiting...\n",
         "quitter quit - stopping wait.\n", 0},
    };
    const fs::path out = dir.path() / "edited.dng";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(out);
        const auto before = digests(dir.path());
        const CommandResult r =
            runCommand("timeout 120 " + zaffrelCommand() + " -edit " + quote(c.editor.string()) + " -out " +
                       quote(out.string()) + frames);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string editFile = (dir.path() / "editedTmp3.TIFF").string();
        EXPECT_NE(r.out.find("Exporting \"" + editFile + "\"...\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.running), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.waitEnd), std::string::npos) << r.out;
        auto after = digests(dir.path());
        EXPECT_EQ(after.erase("edited.dng"), 1u);
        EXPECT_EQ(after, before) << "a file beside the output changed, or the editor's file was left";

        const Difference d = compareRaw(dir.path(), out, baseline, 16);
        EXPECT_EQ(d.changedInside, c.changedInside);
        EXPECT_EQ(d.changedOutside, 0);
        EXPECT_LE(d.maxOutside, 4);
        for (const char* made : {"compare.py", "edited.dng.tiff", "baseline.dng.tiff"}) fs::remove(dir.path() / made);
    }
}

TEST_F(EditRoundTrip, ExportThenImportOfTheSameFileKeepsTheImage)
{
    const fs::path tiff = dir.path() / "picture.tiff";
    const fs::path out = dir.path() / "same.dng";
    const CommandResult r = zaffrel("-export " + quote(tiff.string()) + " -import " + quote(tiff.string()) + " -out " +
                                    quote(out.string()));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(fs::exists(tiff)) << "an exported file is the user's";
    const CommandResult info = runCommand("/usr/bin/python3 -c \"import tifffile; a = tifffile.imread('" +
                                          tiff.string() + "'); print(a.shape, a.dtype)\"");
    EXPECT_EQ(info.out, "(48, 64, 3) uint16\n") << info.err;
    const Difference d = compareRaw(dir.path(), out, baseline, 0);
    EXPECT_EQ(d.changedOutside, 0);
    EXPECT_LE(d.maxOutside, 4);
}

TEST_F(EditRoundTrip, FloatExportHasNoCurveAndNoExportLine)
{
    const fs::path tiff = dir.path() / "float.tiff";
    const CommandResult r =
        zaffrel("-float32 -export " + quote(tiff.string()) + " -out " + quote((dir.path() / "f.dng").string()));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Exporting"), std::string::npos);
    // Linear levels with the input's white at 1 in green: the highlights, clipped in every channel,
    // are white at 2, which the balance's red neutral 0.5 makes of it.
    const CommandResult info = runCommand("/usr/bin/python3 -c \"import tifffile; a = tifffile.imread('" +
                                          tiff.string() + "'); print(a.shape, a.dtype, round(float(a.max()), 2))\"");
    EXPECT_EQ(info.out, "(48, 64, 3) float32 2.0\n") << info.err;
}

// The exported TIFF stands as the DNG does: it carries the output's orientation (-orientation,
// else the input's) over the pixels as the DNG stores them. An editor that saves the picture
// upright in its pixels (the tag reset) has it turned back on import, so that the DNG's
// orientation turns it once: the output equals that of importing the export unchanged.
TEST_F(EditRoundTrip, ExportCarriesTheOrientationAndAnUprightImportIsTurnedBack)
{
    std::string turnedFrames;
    for (int i = 0; i < 2; ++i) {
        const fs::path f = dir.path() / ("turned" + std::to_string(i) + ".dng");
        ASSERT_EQ(runCommand(fixtureWriter() + " " + quote(f.string()) +
                             " --width 64 --height 48 --scene patches --noise 30 --orientation 8 --seed " +
                             std::to_string(i + 1))
                      .status,
                  0);
        turnedFrames += " " + quote(f.string());
    }
    struct Case {
        const char* options;
        std::string inputs;
        int orientation;
        const char* upright; // numpy: the picture as orientation `orientation` shows it
    };
    const Case cases[] = {
        {"-orientation 6", frames, 6, "np.rot90(a, -1)"},
        {"-orientation 8", frames, 8, "np.rot90(a, 1)"},
        {"-orientation 3", frames, 3, "a[::-1, ::-1]"},
        {"-orientation 2", frames, 2, "a[:, ::-1]"},
        {"-orientation 4", frames, 4, "a[::-1, :]"},
        {"-orientation 5", frames, 5, "a.transpose(1, 0, 2)"},
        {"-orientation 7", frames, 7, "a.transpose(1, 0, 2)[::-1, ::-1]"},
        {"", turnedFrames, 8, "np.rot90(a, 1)"},
        {"-float32 -orientation 6", frames, 6, "np.rot90(a, -1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + (c.inputs == frames ? "" : " (inputs at orientation 8)"));
        const fs::path exported = dir.path() / "exported.tiff";
        const fs::path upright = dir.path() / "upright.tiff";
        const fs::path viaExport = dir.path() / "via-export.dng";
        const fs::path viaUpright = dir.path() / "via-upright.dng";
        auto run = [&](const std::string& options) {
            const CommandResult r = runCommand(zaffrelCommand() + " " + c.options + " " + options + c.inputs);
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            return r;
        };
        run("-export " + quote(exported.string()) + " -out " + quote((dir.path() / "x.dng").string()));
        EXPECT_EQ(runCommand("exiftool -s3 -n -IFD0:Orientation " + quote(exported.string())).out,
                  c.orientation == 1 ? std::string() : std::to_string(c.orientation) + "\n");
        const CommandResult turn = runCommand(
            "/usr/bin/python3 -c \"import tifffile, numpy as np; a = tifffile.imread('" + exported.string() +
            "'); print(a.shape); b = np.ascontiguousarray(" + c.upright + "); tifffile.imwrite('" +
            upright.string() + "', b, photometric='rgb'); print(b.shape)\"");
        ASSERT_EQ(turn.status, 0) << turn.err;
        EXPECT_EQ(turn.out.substr(0, turn.out.find('\n')), "(48, 64, 3)") << "stored as the DNG stores it";

        const CommandResult back = run("-import " + quote(upright.string()) + " -out " + quote(viaUpright.string()));
        EXPECT_NE(back.out.find("from orientation 1 back to the output's " + std::to_string(c.orientation)),
                  std::string::npos)
            << back.out;
        const CommandResult same = run("-import " + quote(exported.string()) + " -out " + quote(viaExport.string()));
        EXPECT_EQ(same.out.find("Turning"), std::string::npos) << same.out;
        const std::string a = readFileWithoutDates(viaExport), b = readFileWithoutDates(viaUpright);
        EXPECT_FALSE(a.empty());
        EXPECT_TRUE(a == b) << "the upright import comes back as the unchanged export";
        EXPECT_EQ(runCommand("exiftool -s3 -n -IFD0:Orientation " + quote(viaUpright.string())).out,
                  std::to_string(c.orientation) + "\n");
    }
}

TEST_F(EditRoundTrip, ImportOfAnotherPictureIsRefused)
{
    struct Case {
        const char* name;
        const char* python; // writes sys.argv[1]
    };
    const Case cases[] = {
        {"smaller", "tifffile.imwrite(p, np.zeros((40, 64, 3), np.uint16), photometric='rgb')"},
        {"grey", "tifffile.imwrite(p, np.zeros((48, 64), np.uint16))"},
        {"no image", "open(p, 'wb').write(b'II*\\x00\\x00\\x00\\x00\\x00')"},
    };
    for (const Case& c : cases) {
        const fs::path tiff = dir.path() / "other.tiff";
        const CommandResult w = runCommand("/usr/bin/python3 -c \"import sys, tifffile, numpy as np; p = sys.argv[1]; " +
                                           std::string(c.python) + "\" " + quote(tiff.string()));
        ASSERT_EQ(w.status, 0) << w.err;
        const fs::path out = dir.path() / "refused.dng";
        const CommandResult r = zaffrel("-import " + quote(tiff.string()) + " -out " + quote(out.string()));
        EXPECT_NE(r.status, 0) << c.name;
        EXPECT_NE(r.err.find("*** Error:"), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(fs::exists(out)) << c.name;
        EXPECT_TRUE(fs::exists(tiff)) << "the import file is never ours to delete";
        fs::remove(tiff);
    }
}

// -rescale takes the black level out of an integer image: the curve's black point must follow,
// or every shadow darker than the old black level leaves as 0 and comes back as one value.
TEST_F(EditRoundTrip, RescaledShadowsSurviveExportAndImport)
{
    // The series writer's scene has shadows that noise takes below the black level.
    const std::string inputs = arguments(writeSeries(dir.file("series"), "--frames 2 --width 128 --height 96").frames);
    const fs::path rescaled = dir.path() / "rescaled.dng";
    ASSERT_EQ(runCommand(zaffrelCommand() + " -rescale -remosaicOut -out " + quote(rescaled.string()) + inputs).status, 0);
    const fs::path tiff = dir.path() / "rescaled.tiff";
    const fs::path out = dir.path() / "round.dng";
    const CommandResult r = runCommand(zaffrelCommand() + " -rescale -export " + quote(tiff.string()) + " -import " +
                                       quote(tiff.string()) + " -out " + quote(out.string()) + inputs);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // LibRaw's samples of both files: the largest difference among the shadows (below 1/16 of the
    // range) and anywhere; the stretched bright end holds a few more levels per 16-bit step.
    const std::string script =
        "import subprocess, sys, tifffile, numpy as np\n"
        "for f in sys.argv[2:]: subprocess.run(['unprocessed_raw', '-T', f], check=True, capture_output=True, cwd=sys.argv[1])\n"
        "x = tifffile.imread(sys.argv[2] + '.tiff').astype(int); y = tifffile.imread(sys.argv[3] + '.tiff').astype(int)\n"
        "d = np.abs(x - y); print(d[y < 4096].max(), d.max())\n";
    {
        std::ofstream(dir.path() / "shadows.py") << script;
    }
    const CommandResult c = runCommand("/usr/bin/python3 " + quote((dir.path() / "shadows.py").string()) + " " +
                                       quote(dir.path().string()) + " " + quote(out.string()) + " " +
                                       quote(rescaled.string()));
    ASSERT_EQ(c.status, 0) << c.err;
    long shadows = -1, anywhere = -1;
    std::istringstream(c.out) >> shadows >> anywhere;
    EXPECT_LE(shadows, 4) << "the shadows come back as they left";
    EXPECT_LE(anywhere, 16);
}

// The exported picture's grey central patch, from a series whose camera neutral is the colour
// matrix's D65: neutral with the camera's white balance and with -wb set to D65 (6504 K, tint +3);
// a 3000 K balance on this daylight scene turns it blue, 8000 K with a magenta tint turns it warm
// and takes green down. -exposure moves its level and keeps it neutral.
TEST(ExportJudge, WhiteBalanceAndExposureOfTheExportedGreyPatch)
{
    if (!haveTools()) GTEST_SKIP() << "unprocessed_raw or python3 tifffile not installed";
    ScratchDir dir;
    const Series series = writeSeries(dir.file("series"), "--frames 2 --width 240 --height 160 --seed 2");
    const std::string frames = arguments(series.frames);
    struct Grey {
        double level, red, blue; // green level; red and blue over green
    };
    auto exported = [&](const std::string& options) {
        const std::string tiff = dir.file("export.tiff");
        const CommandResult r = runCommand(zaffrelCommand() + " " + options + " -export " + quote(tiff) + " -o " +
                                           quote(dir.file("out.dng")) + frames);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const CommandResult m = runCommand("/usr/bin/python3 -c \"import sys, tifffile; "
                                           "p = tifffile.imread(sys.argv[1]).astype(float)[68:92, 100:140].reshape(-1, 3)"
                                           ".mean(axis=0); print(p[1], p[0] / p[1], p[2] / p[1])\" " +
                                           quote(tiff));
        EXPECT_EQ(m.status, 0) << m.err;
        Grey g{};
        std::istringstream(m.out) >> g.level >> g.red >> g.blue;
        return g;
    };
    struct Case {
        const char* options;
        double redLow, redHigh, blueLow, blueHigh;
    };
    for (const Case& c : {Case{"", 0.98, 1.02, 0.98, 1.02}, Case{"-wb 6504 3", 0.985, 1.015, 0.985, 1.015},
                          Case{"-wb 3000 0", 0.0, 0.85, 1.3, 9.0}, Case{"-wb 8000 20", 1.03, 9.0, 0.0, 0.97}}) {
        SCOPED_TRACE(c.options);
        const Grey g = exported(c.options);
        EXPECT_GE(g.red, c.redLow);
        EXPECT_LE(g.red, c.redHigh);
        EXPECT_GE(g.blue, c.blueLow);
        EXPECT_LE(g.blue, c.blueHigh);
    }
    const Grey plain = exported(""), darker = exported("-exposure -1"), brighter = exported("-exposure 1");
    EXPECT_LT(darker.level, 0.8 * plain.level);
    EXPECT_GT(brighter.level, 1.1 * plain.level);
    for (const Grey& g : {darker, brighter}) {
        EXPECT_NEAR(g.red, 1.0, 0.02);
        EXPECT_NEAR(g.blue, 1.0, 0.02);
    }
}

// A highlight clipped in the DNG exports white: clipped after the white balance, at the level
// where the channel the balance raises least reaches the raw's white, as raw developers clip. The
// series' highlight patch is grey at three times white: clipped in every site of a single frame,
// and in a bracket's merge (0 EV reference) held above white by the darker frame, which the 16-bit
// DNG clips, and in a demosaiced (linear) output. The grey central patch stays neutral beside it.
TEST(ExportJudge, ClippedHighlightsExportWhite)
{
    if (!haveTools()) GTEST_SKIP() << "unprocessed_raw or python3 tifffile not installed";
    ScratchDir dir;
    const Series single = writeSeries(dir.file("single"), "--frames 1 --width 320 --height 224 --seed 5");
    const Series bracket = writeSeries(dir.file("bracket"), "--frames 3 --bracket 2 --width 320 --height 224 --seed 5");
    auto box = [](const std::string& series, const char* key) {
        const std::vector<std::string> patch = truthRecords(series, key).at(0);
        auto edge = [&](const char* side, int inward) { return std::to_string((int)truthValue(patch, side) + inward); };
        // 4 pixels in from the edges, which the demosaic blurs.
        return edge("top", 4) + ":" + edge("bottom", -4) + ", " + edge("left", 4) + ":" + edge("right", -4);
    };
    struct Case {
        const char* name;
        const char* options;
        std::string series, inputs;
        double white; // the clipped patch's level in the TIFF, 0 when not fixed
    };
    const Case cases[] = {
        {"16-bit", "", single.dir, arguments(single.frames), 65535.0},
        {"16-bit rescaled", "-rescale", single.dir, arguments(single.frames), 65535.0},
        {"float", "-float32", single.dir, arguments(single.frames), 0.0},
        {"16-bit bracket", "", bracket.dir, arguments(bracket.frames), 65535.0},
        // A linear output exports its three planes as they are, through no demosaic of its own.
        {"16-bit demosaiced", "-demosaic", single.dir, arguments(single.frames), 65535.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tiff = dir.file("export.tiff");
        // The single frame's output is not the bracket's to replace.
        std::filesystem::remove(std::filesystem::u8path(dir.file("out.dng")));
        const CommandResult r = runCommand(zaffrelCommand() + " " + c.options + " -export " + quote(tiff) + " -o " +
                                           quote(dir.file("out.dng")) + c.inputs);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const CommandResult m = runCommand(
            "/usr/bin/python3 -c \"import sys, tifffile; a = tifffile.imread(sys.argv[1]).astype(float); "
            "h = a[" + box(c.series, "highlight_patch") + "].reshape(-1, 3).mean(axis=0); "
            "g = a[" + box(c.series, "central_patch") + "].reshape(-1, 3).mean(axis=0); "
            "print(*h, *g)\" " + quote(tiff));
        ASSERT_EQ(m.status, 0) << m.err;
        const std::vector<double> v = numbers(m.out);
        ASSERT_EQ(v.size(), 6u) << m.out;
        for (int k : {0, 2}) {
            EXPECT_NEAR(v[k] / v[1], 1.0, 0.02) << "highlight " << v[0] << " " << v[1] << " " << v[2];
            EXPECT_NEAR(v[3 + k] / v[4], 1.0, 0.02) << "grey " << v[3] << " " << v[4] << " " << v[5];
        }
        if (c.white > 0.0) {
            EXPECT_GT(v[1], 0.99 * c.white);
        }
        EXPECT_GT(v[1], v[4]) << "the highlight stands above the grey";
    }
}

// The exported TIFF says what it is: 300 pixels per inch, and an ICC profile of the space its
// samples are encoded in, the camera's colours white-balanced. Little CMS takes the float export
// of the real camera file through that profile to sRGB: the colours of a 24 x 16 grid of patches
// are then dcraw's colours of the 16-bit DNG of the same run (linear sRGB, camera white balance;
// dcraw reads no float DNG), which the same numbers read as sRGB are not.
TEST(ExportJudge, TheTiffStatesItsResolutionAndColourSpace)
{
    if (!haveTools() || !haveTool("tiffinfo") || !haveTool("exiftool")) GTEST_SKIP() << "tiffinfo or exiftool not installed";
    ScratchDir dir;
    const std::string camera = realTestData("tinydng-colorchart-Canon550D-ML.dng");
    if (camera.empty()) GTEST_SKIP() << "real test data (../shared) absent";
    for (const char* depth : {"", "-float32"}) {
        SCOPED_TRACE(depth);
        const std::string tiff = dir.file(std::string("export") + depth + ".tiff");
        const std::string out = dir.file(std::string("out") + depth + ".dng");
        const CommandResult r = runCommand(zaffrelCommand() + " " + depth + " -export " + quote(tiff) + " -o " + quote(out) +
                                           " " + quote(camera));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string info = runCommand("tiffinfo " + quote(tiff)).out;
        EXPECT_NE(info.find("Resolution: 300, 300 pixels/inch"), std::string::npos) << info;
        EXPECT_NE(info.find("ICC Profile: <present>"), std::string::npos) << info;
        const CommandResult e = runCommand("exiftool -s3 -ColorSpaceData -ProfileConnectionSpace -ProfileClass -Validate " + quote(tiff));
        EXPECT_EQ(e.out, "RGB\nXYZ\nDisplay Device Profile\nOK\n");

        if (!*depth || !haveTool("tificc") || !haveTool("dcraw")) continue;
        const std::string srgb = dir.file("srgb.tiff"), developed = dir.file("dcraw.tiff");
        ASSERT_EQ(runCommand("tificc -t1 -w32 " + quote(tiff) + " " + quote(srgb)).status, 0);
        ASSERT_EQ(runCommand("dcraw -c -w -T -4 -o 1 " + quote(dir.file("out.dng")) + " > " + quote(developed)).status, 0);
        const std::string judge = dir.file("colours.py");
        std::ofstream(judge) << "import sys, tifffile, numpy as np\n"
                                "s = tifffile.imread(sys.argv[1]).astype(float)\n"
                                "viaProfile = np.where(s <= 0.04045, s / 12.92, ((np.clip(s, 0, None) + 0.055) / 1.055) ** 2.4)\n"
                                "asSRGB = tifffile.imread(sys.argv[2]).astype(float)\n"
                                "d = tifffile.imread(sys.argv[3]).astype(float)\n"
                                "H, W = min(d.shape[0], s.shape[0]), min(d.shape[1], s.shape[1])\n"
                                "def grid(a):\n"
                                "    t, l = (a.shape[0] - H) // 2, (a.shape[1] - W) // 2\n"
                                "    a = a[t:t + H, l:l + W]\n"
                                "    return np.array([[a[r * H // 16:(r + 1) * H // 16, c * W // 24:(c + 1) * W // 24]"
                                ".reshape(-1, 3).mean(0) for c in range(24)] for r in range(16)]).reshape(-1, 3)\n"
                                "gd = grid(d)\n"
                                "lit = gd.sum(1) > np.percentile(gd.sum(1), 30)\n"
                                "chroma = lambda g: (g / g.sum(1, keepdims=True))[lit]\n"
                                "print(*(np.abs(chroma(grid(a)) - chroma(gd)).mean() for a in (viaProfile, asSRGB)))\n";
        const CommandResult j =
            runCommand("/usr/bin/python3 " + quote(judge) + " " + quote(srgb) + " " + quote(tiff) + " " + quote(developed));
        ASSERT_EQ(j.status, 0) << j.err;
        const std::vector<double> err = numbers(j.out);
        ASSERT_EQ(err.size(), 2u) << j.out;
        EXPECT_LT(err[0], 0.012) << "through the profile";
        EXPECT_GT(err[1], 3.0 * err[0]) << "read as sRGB";
    }
}

// The exported TIFFs as a colour-managed editor shows them: Little CMS takes each through its own
// profile to sRGB, and its patches must have the chromaticity of RawTherapee's neutral render of
// the DNG of the same run. The float export has the developer's levels; the 16-bit one opens as
// bright as it where its brightest white-balanced sample stays at or below the DNG's white, else
// darker by that sample's level: the 350D scene's brightest blue (0.6 of white balanced by 1/0.502)
// and the series' highlight, clipped and lifted to white by the balance's red 1/0.47.
struct ProfileCase {
    const char* name;
    enum { Camera550D, Converter350D, ClippedSeries } inputs;
    double sixteenOverFloat;
};

class ExportThroughProfile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ExportThroughProfile, ShowsTheDevelopersColours)
{
    const ProfileCase& c = GetParam();
    if (!haveTools() || !haveTool("tificc") || !haveTool("rawtherapee-cli"))
        GTEST_SKIP() << "tificc or rawtherapee-cli not installed";
    ScratchDir dir;
    std::string inputs;
    if (c.inputs == ProfileCase::Camera550D) {
        const std::string camera = realTestData("tinydng-colorchart-Canon550D-ML.dng");
        if (camera.empty()) GTEST_SKIP() << realTestDataMissing("tinydng-colorchart-Canon550D-ML.dng");
        inputs = " " + quote(camera);
    } else if (c.inputs == ProfileCase::Converter350D) {
        const std::string frame = refilledRealFile(kConverterHeader, dir.file("350d.dng"));
        if (frame.empty()) GTEST_SKIP() << realTestDataMissing(kConverterHeader.file);
        std::filesystem::copy_file(std::filesystem::u8path(frame), std::filesystem::u8path(dir.file("350d-copy.dng")));
        inputs = " " + quote(frame) + " " + quote(dir.file("350d-copy.dng"));
    } else {
        inputs = arguments(writeSeries(dir.file("series"), "--frames 1 --width 384 --height 256 --seed 5").frames);
    }
    const std::string sixteen = dir.file("export.tiff"), floating = dir.file("export-float.tiff");
    const std::string out = dir.file("out.dng");
    ASSERT_EQ(runCommand(zaffrelCommand() + " -export " + quote(sixteen) + " -o " + quote(out) + inputs).status, 0);
    ASSERT_EQ(runCommand(zaffrelCommand() + " -float -export " + quote(floating) + " -o " + quote(dir.file("float.dng")) +
                         inputs).status,
              0);
    const CommandResult j = runCommand("/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/fixtures/export_judge.py rawtherapee " +
                                       quote(out) + " " + quote(sixteen) + " " + quote(floating));
    ASSERT_EQ(j.status, 0) << j.out << j.err;
    std::istringstream lines(j.out);
    std::string name16, nameFloat;
    double chroma16 = 1, bright16 = 0, chromaFloat = 1, brightFloat = 0;
    lines >> name16 >> chroma16 >> bright16 >> nameFloat >> chromaFloat >> brightFloat;
    std::printf("%s: 16-bit chromaticity %.4f brightness %.3f, float %.4f %.3f\n", c.name, chroma16, bright16, chromaFloat,
                brightFloat);
    EXPECT_LT(chroma16, 0.02) << j.out;
    EXPECT_LT(chromaFloat, 0.02) << j.out;
    EXPECT_NEAR(brightFloat, 1.0, 0.1) << j.out;
    EXPECT_NEAR(bright16 / brightFloat, c.sixteenOverFloat, 0.03 * c.sixteenOverFloat) << j.out;
}

const ProfileCase kProfileCases[] = {
    {"Camera550D", ProfileCase::Camera550D, 1.0},
    {"Converter350DMerge", ProfileCase::Converter350D, 0.502 / 0.6},
    {"ClippedHighlights", ProfileCase::ClippedSeries, 0.47},
};

INSTANTIATE_TEST_SUITE_P(ExportJudge, ExportThroughProfile, ::testing::ValuesIn(kProfileCases),
                         [](const auto& info) { return std::string(info.param.name); });
