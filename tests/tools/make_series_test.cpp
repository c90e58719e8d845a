// The synthetic series writer, judged by outside readers: exiftool, LibRaw and numpy.
#include <gtest/gtest.h>

#include "support/portable.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/series.h"

namespace fs = std::filesystem;

namespace {

// The judge reads requests from standard input, one per line, and judge() below counts one output
// line per request.
const std::string kTool = testsupport::buildProgram("make_series");
const std::string kJudge = "/usr/bin/python3 " + std::string(ZAFFREL_SOURCE_DIR) + "/tests/tools/series_judge.py";

// truth.txt: one record per line, the first word its key (frames and dark frames keyed by file).
std::map<std::string, std::vector<std::string>> readTruth(const fs::path& dir)
{
    // Frame and dark records are keyed by their file name, the second word, and every other record
    // by its first word; a later line with the same key replaces the earlier one, and the stored
    // list keeps the key, so index 1 is the first value after it.
    std::map<std::string, std::vector<std::string>> t;
    std::ifstream in(dir / "truth.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        std::vector<std::string> w;
        for (std::string s; ls >> s;) w.push_back(s);
        if ((w[0] == "frame" || w[0] == "dark") && w.size() > 1) t[w[1]] = w;
        else t[w[0]] = w;
    }
    return t;
}

// The value after a word in a truth record.
double field(const std::vector<std::string>& rec, const std::string& name)
{
    // A missing word adds a failure but does not stop the test; the NaN it returns makes any later
    // comparison fail.
    for (size_t i = 0; i + 1 < rec.size(); ++i)
        if (rec[i] == name) return std::stod(rec[i + 1]);
    ADD_FAILURE() << "no " << name << " in truth record";
    return NAN;
}

// exiftool's numeric values of the tags, by tag name.
std::map<std::string, std::string> exif(const fs::path& file, const std::vector<std::string>& tags)
{
    // -s prints tag names instead of descriptions and -n prints raw numbers, which is why the
    // tests compare, for example, Compression with "7".
    std::string cmd = "exiftool -s -n";
    for (const auto& t : tags) cmd += " -" + t;
    std::map<std::string, std::string> v;
    std::istringstream in(testsupport::runMerged(cmd + " " + file.string()));
    for (std::string line; std::getline(in, line);) {
        // Only lines of the form "Name   : value" count; the name is padded with spaces before the
        // separator, hence the trim.
        const size_t colon = line.find(" : ");
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        // Everything after the separator is kept as one string, so a tag with several numbers,
        // such as ColorMatrix1, is split later by numbers().
        v[name] = line.substr(colon + 3);
    }
    return v;
}

// Runs the judge once over many requests; one list of numbers per request.
std::vector<std::vector<double>> judge(const std::vector<std::string>& requests, const fs::path& scratch)
{
    const fs::path list = scratch / "requests.txt";
    {
        std::ofstream f(list);
        for (const auto& r : requests) f << r << "\n";
    }
    std::vector<std::vector<double>> answers;
    std::istringstream in(testsupport::runMerged(kJudge + " < " + list.string()));
    for (std::string line; std::getline(in, line);) answers.push_back(testsupport::numbers(line));
    // A count mismatch fails the test, and the resize pads with empty lists or drops extras, so
    // callers can index by request position and their own size checks fail instead of reading out
    // of range.
    EXPECT_EQ(answers.size(), requests.size());
    answers.resize(requests.size());
    return answers;
}

struct Box {
    int top, left, bottom, right;
};

// Row and column choose the site within each 2 x 2 cell: 0 0 is red, 0 1 and 1 0 are green, and 1
// 1 is blue in the RGGB pattern.
std::string boxArgs(const Box& b, int row, int col)
{
    return std::to_string(b.top) + " " + std::to_string(b.left) + " " + std::to_string(b.bottom) + " " +
           std::to_string(b.right) + " " + std::to_string(row) + " " + std::to_string(col);
}

// Two small series written once: three shifted frames of equal exposure with two dark frames,
// and a three-frame bracket of 2 EV steps.
class MakeSeries : public ::testing::Test {
protected:
    // These are shared by every test in the suite and written once in SetUpTestSuite; ready stays
    // false if either series failed to write.
    static fs::path root, shifted, bracket;
    static bool ready;

    static void SetUpTestSuite()
    {
        // On Windows nothing is written and root stays empty, so TearDownTestSuite removes
        // nothing.
        if (testsupport::kWindows) return;
        // The process id in the name keeps runs that happen at the same time apart, and remove_all
        // clears anything left over from an earlier run.
        root = fs::temp_directory_path() / ("zaffrel-series-" + std::to_string(testsupport::processId()));
        fs::remove_all(root);
        shifted = root / "shifted";
        bracket = root / "bracket";
        // The trailing space matters, because the rest of each option string is appended directly.
        const std::string size = "--frames 3 --width 480 --height 320 ";
        // The && short-circuits, so the bracket series is not written if the shifted one failed.
        ready = testsupport::writeSeries(shifted.string(), size + "--shift --dark 2 --seed 5").status == 0 &&
                testsupport::writeSeries(bracket.string(), size + "--bracket 2 --seed 6").status == 0;
        // Each DNG is converted from inside its own folder so that its TIFF ends up beside it
        // under the name tiff() builds, which is the file the judge reads.
        for (const fs::path& dir : {shifted, bracket})
            for (const auto& e : fs::directory_iterator(dir))
                if (e.path().extension() == ".dng") testsupport::runMerged("cd " + dir.string() + " && unprocessed_raw -T " + e.path().filename().string());
    }
    static void TearDownTestSuite()
    {
        // Setting ZAFFREL_KEEP_TEST_FILES keeps the series for inspection after the run.
        if (!root.empty() && !std::getenv("ZAFFREL_KEEP_TEST_FILES")) fs::remove_all(root);
    }
    void SetUp() override
    {
        SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
        ASSERT_TRUE(ready) << "make_series failed to write the series";
    }

    static std::string tiff(const fs::path& dng) { return dng.string() + ".tiff"; }
    // The margin shrinks the patch on every side. Bottom and right are exclusive ends: a patch
    // with top 26 and bottom 100 and a margin of 8 covers rows 34 to 91.
    static Box central(const fs::path& dir, int margin)
    {
        auto t = readTruth(dir);
        const auto& r = t["central_patch"];
        return {(int)field(r, "top") + margin, (int)field(r, "left") + margin, (int)field(r, "bottom") - margin,
                (int)field(r, "right") - margin};
    }
};
fs::path MakeSeries::root, MakeSeries::shifted, MakeSeries::bracket;
bool MakeSeries::ready = false;

TEST_F(MakeSeries, OutsideReadersAcceptEveryFile)
{
    for (const fs::path& dir : {shifted, bracket})
        for (const auto& e : fs::directory_iterator(dir)) {
            if (e.path().extension() != ".dng") continue;
            SCOPED_TRACE(e.path().string());
            // exiftool errors and warnings; SubIFDs stored with the TIFF IFD type are legal but
            // get a format remark, which is not about the content.
            std::istringstream v(testsupport::runMerged("exiftool -validate -warning -error -a " + e.path().string()));
            for (std::string line; std::getline(v, line);) {
                // rfind with position 0 tests whether the line starts with "Error"; the same idiom
                // is used for "Warning" below.
                EXPECT_NE(line.rfind("Error", 0), 0u) << line;
                // A warning fails the test unless it is the SubIFD format remark named above.
                if (line.rfind("Warning", 0) == 0 && line.find("Non-standard format (ifd) for IFD0 0x014a") == std::string::npos)
                    ADD_FAILURE() << line;
            }
            const std::string id = testsupport::runMerged("raw-identify -v " + e.path().string());
            // Every file of both series is expected to be a 480 x 320 RGGB frame with black level
            // 512 at ISO 400, as written by SetUpTestSuite.
            EXPECT_NE(id.find("Filter pattern: RGGBRGGB"), std::string::npos) << id;
            EXPECT_NE(id.find("Image size:   480 x 320"), std::string::npos) << id;
            EXPECT_NE(id.find("black: 512"), std::string::npos) << id;
            EXPECT_NE(id.find("ISO speed: 400"), std::string::npos) << id;
            EXPECT_TRUE(fs::exists(tiff(e.path())));
            auto x = exif(e.path(), {"Compression", "CFAPattern2"});
            EXPECT_EQ(x["Compression"], "7") << "lossless JPEG";
            EXPECT_EQ(x["CFAPattern2"], "0 1 1 2");
        }
}

TEST_F(MakeSeries, MetadataStatesExposureColourAndNoise)
{
    auto truth = readTruth(bracket);
    // Each step multiplies the exposure time by 4, that is 2 EV, matching the bias values: 0.0025
    // * 4 = 0.01 and 0.01 * 4 = 0.04.
    const char* times[3] = {"0.0025", "0.01", "0.04"};
    const char* bias[3] = {"-2", "0", "2"};
    for (int i = 0; i < 3; ++i) {
        const fs::path f = bracket / ("frame_" + std::to_string(i + 1) + ".dng");
        SCOPED_TRACE(f.string());
        auto x = exif(f, {"ExposureTime", "ExposureCompensation", "ISO", "FNumber", "BlackLevel", "WhiteLevel",
                          "CalibrationIlluminant1", "AsShotNeutral", "ColorMatrix1", "NoiseProfile"});
        EXPECT_EQ(x["ExposureTime"], times[i]);
        EXPECT_EQ(x["ExposureCompensation"], bias[i]);
        EXPECT_EQ(x["ISO"], "400");
        EXPECT_EQ(x["FNumber"], "8");
        EXPECT_EQ(x["BlackLevel"], "512");
        EXPECT_EQ(x["WhiteLevel"], "16383");
        EXPECT_EQ(x["CalibrationIlluminant1"], "21");
        EXPECT_EQ(x["AsShotNeutral"], "0.47 1 0.68");
        EXPECT_EQ(testsupport::numbers(x["ColorMatrix1"]).size(), 9u);
        // NoiseProfile holds six numbers, a scale and offset pair for each of the three colours;
        // only the first pair is checked against the truth.
        const std::vector<double> np = testsupport::numbers(x["NoiseProfile"]);
        ASSERT_EQ(np.size(), 6u);
        EXPECT_DOUBLE_EQ(np[0], std::stod(truth["noise_profile"][1]));
        EXPECT_DOUBLE_EQ(np[1], std::stod(truth["noise_profile"][2]));
    }
}

// The noise LibRaw finds in the central flat patch, in each colour, within one frame and
// between frames, is what the NoiseProfile states for the patch's mean; dark frames hold the
// black level and the profile's offset alone.
TEST_F(MakeSeries, FlatPatchNoiseFollowsNoiseProfile)
{
    auto truth = readTruth(shifted);
    // These are the words after the noise_profile key: the scale and the offset.
    const double S = std::stod(truth["noise_profile"][1]), O = std::stod(truth["noise_profile"][2]);
    // Raw values are turned into fractions of the range above black: 16383 - 512 = 15871.
    const double black = 512, range = 16383 - 512;
    const Box box = central(shifted, 8);
    const int sites[3][2] = {{0, 0}, {0, 1}, {1, 1}}; // red, green, blue
    const char* light[3] = {"frame_1.dng", "frame_2.dng", "frame_3.dng"};
    const char* dark[2] = {"dark_1.dng", "dark_2.dng"};
    // For each colour the requests go in the order three stats, one diff, two stats; the loop
    // below reads the answers back in that same order through next.
    std::vector<std::string> requests;
    for (const auto& site : sites) {
        const std::string where = " " + boxArgs(box, site[0], site[1]);
        for (const char* name : light) requests.push_back("stats " + tiff(shifted / name) + where);
        requests.push_back("diff " + tiff(shifted / light[0]) + " " + tiff(shifted / light[2]) + where);
        for (const char* name : dark) requests.push_back("stats " + tiff(shifted / name) + where);
    }
    const auto answers = judge(requests, root);
    size_t next = 0;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE("colour " + std::to_string(k));
        const double signal = std::stod(truth["central_patch_signal_0ev"][1 + k]);
        // Variance is S * signal + O in fractions of the range, scaled back to raw units; for
        // example, with S = 1e-4, O = 1e-6 and a signal of 0.25, the result is sqrt(2.6e-5) *
        // 15871, about 81.
        const double expected = std::sqrt(S * signal + O) * range;
        for (const char* name : light) {
            SCOPED_TRACE(name);
            const std::vector<double>& s = answers[next++];
            ASSERT_EQ(s.size(), 5u);
            // s[0] is the mean and s[1] the standard deviation; the mean must be within 1% of the
            // recorded signal once black is removed.
            EXPECT_NEAR((s[0] - black) / range, signal, 0.01 * signal);
            EXPECT_NEAR(s[1], expected, 0.1 * expected);
        }
        // The single number from the diff request is held to the same expected noise, within 10%.
        const std::vector<double>& d = answers[next++];
        ASSERT_EQ(d.size(), 1u);
        EXPECT_NEAR(d[0], expected, 0.1 * expected) << "between frames";
        const double darkNoise = std::sqrt(O) * range;
        for (const char* name : dark) {
            SCOPED_TRACE(name);
            const std::vector<double>& s = answers[next++];
            ASSERT_EQ(s.size(), 5u);
            // Dark frames carry no signal, so their mean must sit within 0.3 of the black level.
            EXPECT_NEAR(s[0], black, 0.3);
            EXPECT_NEAR(s[1], darkNoise, 0.1 * darkNoise);
        }
    }
}

TEST_F(MakeSeries, BracketSignalFollowsExposureTimes)
{
    auto truth = readTruth(bracket);
    const Box box = central(bracket, 8);
    const auto& h = truth["highlight_patch"];
    // The highlight patch is shrunk by only 2 on each side, against 8 for the central patch.
    const Box hb{(int)field(h, "top") + 2, (int)field(h, "left") + 2, (int)field(h, "bottom") - 2, (int)field(h, "right") - 2};
    const auto a = judge({"stats " + tiff(bracket / "frame_1.dng") + " " + boxArgs(box, 0, 1),
                          "stats " + tiff(bracket / "frame_2.dng") + " " + boxArgs(box, 0, 1),
                          "stats " + tiff(bracket / "frame_3.dng") + " " + boxArgs(box, 0, 1),
                          "stats " + tiff(bracket / "frame_2.dng") + " " + boxArgs(hb, 0, 1),
                          "stats " + tiff(bracket / "frame_1.dng") + " " + boxArgs(hb, 0, 1)},
                         root);
    for (const auto& v : a) ASSERT_EQ(v.size(), 5u);
    // frame_2 is the 0 EV frame; the ratios of the other means above black follow the exposure
    // times, 0.0025 / 0.01 = 0.25 and 0.04 / 0.01 = 4.
    const double m0 = a[1][0] - 512;
    EXPECT_NEAR((a[0][0] - 512) / m0, 0.25, 0.005);
    EXPECT_NEAR((a[2][0] - 512) / m0, 4.0, 0.04);
    // The writer records a scale of 4 for the brightest frame.
    EXPECT_DOUBLE_EQ(field(truth["frame_3.dng"], "scale"), 4.0);
    // The highlight is clipped at 0 EV and kept at -2 EV.
    const std::vector<double>&clipped = a[3], &kept = a[4];
    // The 0 EV highlight must have 16383 as its fourth figure, and the -2 EV one must stay below
    // 16383 in its fifth.
    EXPECT_EQ(clipped[3], 16383);
    EXPECT_LT(kept[4], 16383);
    // At a quarter of the exposure, the kept highlight's normalised mean is the patch's level
    // times 0.25.
    EXPECT_NEAR((kept[0] - 512) / (16383 - 512), field(h, "level") * 0.25, 0.02);
}

TEST_F(MakeSeries, ShiftsMatchTheGroundTruth)
{
    auto truth = readTruth(shifted);
    // frame_1 is the reference, with no shift.
    EXPECT_EQ(field(truth["frame_1.dng"], "shift_x"), 0.0);
    for (const char* name : {"frame_2.dng", "frame_3.dng"}) {
        SCOPED_TRACE(name);
        const double tx = field(truth[name], "shift_x"), ty = field(truth[name], "shift_y");
        // The shift must total at least 0.1 pixel, or agreeing with the estimate would prove
        // little.
        EXPECT_GT(std::fabs(tx) + std::fabs(ty), 0.1);
        const std::vector<double> est =
            judge({"shift " + tiff(shifted / "frame_1.dng") + " " + tiff(shifted / name) + " 512"}, root)[0];
        ASSERT_EQ(est.size(), 2u);
        // The judge's two estimates are the x and y shifts against frame_1, and each must be
        // within 0.2 pixel of the truth.
        EXPECT_NEAR(est[0], tx, 0.2);
        EXPECT_NEAR(est[1], ty, 0.2);
    }
}

// The measurement mode reads through our reader and agrees with LibRaw's samples.
TEST_F(MakeSeries, MeasureAgreesWithLibRaw)
{
    int rc = -1;
    // The label contains a space, so it is quoted and must come back whole as the prefix of the
    // report.
    const std::string out = testsupport::runMerged(kTool + " --measure " + (bracket / "frame_3.dng").string() + " --label 'bright frame'", &rc);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(out.rfind("bright frame: central flat patch (rows", 0), 0u) << out;
    EXPECT_NE(out.find("green sites at row 0, column 1 of each 2 x 2 cell"), std::string::npos) << out;
    int top, bottom, left, right;
    double m, sd;
    const size_t at = out.find("(rows ");
    // The tool prints inclusive row and column ranges, so its last row and column are bottom - 1
    // and right - 1 of the box.
    ASSERT_EQ(std::sscanf(out.c_str() + at, "(rows %d-%d, columns %d-%d)", &top, &bottom, &left, &right), 4) << out;
    const size_t mat = out.find("mean ");
    ASSERT_EQ(std::sscanf(out.c_str() + mat, "mean %lf, standard deviation %lf", &m, &sd), 2) << out;
    const Box box = central(bracket, 8);
    EXPECT_EQ(top, box.top);
    EXPECT_EQ(bottom, box.bottom - 1);
    EXPECT_EQ(left, box.left);
    EXPECT_EQ(right, box.right - 1);
    const std::vector<double> s = judge({"stats " + tiff(bracket / "frame_3.dng") + " " + boxArgs(box, 0, 1)}, root)[0];
    ASSERT_EQ(s.size(), 5u);
    // The tool's mean is already above black while the judge's is raw, hence the 512.
    EXPECT_NEAR(m, s[0] - 512, 0.05);
    EXPECT_NEAR(sd, s[1], 0.01 * s[1]);
}

// A 16-bit merge is put on the 14-bit frame's scale: two copies of a frame merge into the frame
// itself, so on one scale their figures agree and the noise ratio is 1, not the 4 that the two
// files' own ranges would make of it.
TEST_F(MakeSeries, MeasurePutsLaterFilesOnTheFirstFilesScale)
{
    const fs::path frame = bracket / "frame_3.dng", copy = root / "copy.dng", merged = root / "two-copies.dng";
    fs::copy_file(frame, copy, fs::copy_options::overwrite_existing);
    int rc = -1;
    // The frame is merged with its byte-for-byte copy into one 16-bit file.
    std::string out = testsupport::runMerged(testsupport::zaffrelCommand() + " -o " + merged.string() + " " +
                                                 frame.string() + " " + copy.string(),
                                             &rc);
    ASSERT_EQ(rc, 0) << out;
    // --frames 2 tells the tool that the second file averages two frames, which sets the 0.707 it
    // quotes.
    out = testsupport::runMerged(kTool + " --measure " + frame.string() + " --label frame --measure " + merged.string() +
                                     " --label copies --frames 2",
                                 &rc);
    ASSERT_EQ(rc, 0) << out;
    double m[2], sd[2];
    size_t at = 0;
    for (int i = 0; i < 2; ++i) {
        at = out.find("mean ", at);
        ASSERT_NE(at, std::string::npos) << out;
        ASSERT_EQ(std::sscanf(out.c_str() + at, "mean %lf, standard deviation %lf", &m[i], &sd[i]), 2) << out;
        // Stepping past the match makes the next search find the second file's figures.
        ++at;
    }
    EXPECT_NEAR(m[1], m[0], 0.01);
    EXPECT_NEAR(sd[1], sd[0], 0.01);
    EXPECT_NE(out.find("put on the first file's 512 to 16383"), std::string::npos) << out;
    EXPECT_NE(out.find("copies: noise 1.000 of the first file's (averaging 2 frames gives 1/sqrt(2) = 0.707)"),
              std::string::npos)
        << out;
    fs::remove(merged);
    fs::remove(copy);
}

TEST(MakeSeriesRuns, SameSeedGivesTheSameFilesWhateverTheThreads)
{
    const fs::path dir = fs::temp_directory_path() / ("zaffrel-series-seed-" + std::to_string(testsupport::processId()));
    fs::remove_all(dir);
    const std::string common = "--frames 2 --width 128 --height 96 --shift --dark 1";
    // Runs a and b differ only in thread count and must match byte for byte; run c differs only in
    // its seed and must differ in every file.
    ASSERT_EQ(testsupport::writeSeries((dir / "a").string(), common + " --seed 3 --threads 1").status, 0);
    ASSERT_EQ(testsupport::writeSeries((dir / "b").string(), common + " --seed 3 --threads 4").status, 0);
    ASSERT_EQ(testsupport::writeSeries((dir / "c").string(), common + " --seed 4").status, 0);
    auto bytes = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    for (const char* f : {"frame_1.dng", "frame_2.dng", "dark_1.dng", "truth.txt"}) {
        // The empty check keeps two missing or empty files from passing as equal.
        ASSERT_FALSE(bytes(dir / "a" / f).empty()) << f;
        EXPECT_EQ(bytes(dir / "a" / f), bytes(dir / "b" / f)) << f;
        EXPECT_NE(bytes(dir / "a" / f), bytes(dir / "c" / f)) << f;
    }
    fs::remove_all(dir);
}

TEST(MakeSeriesRuns, RefusesBadOptionsAndFiles)
{
    const fs::path dir = fs::temp_directory_path() / ("zaffrel-series-bad-" + std::to_string(testsupport::processId()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    struct Case {
        std::string args, message;
    };
    const std::vector<Case> cases = {
        {"--out " + dir.string() + " --width 63", "--width needs a whole number from 64"},
        {"--out " + dir.string() + " --width 101", "must be even"},
        {"--out " + dir.string() + " --frames 0", "--frames needs a whole number from 1"},
        {"--out " + dir.string() + " --bracket x", "--bracket needs a number"},
        {"--out " + dir.string() + " --rotate 12", "--rotate needs a number from 0"},
        {"--out " + dir.string() + " --frobnicate", "unknown option '--frobnicate'"},
        {"--out " + dir.string() + " --pixelshift 6", "--pixelshift needs 4, 8, 16 or 32 frames"},
        {"--out " + dir.string() + " --pixelshift 4 --dark 1", "--pixelshift takes no"},
        {"--out " + dir.string() + " --camera-move 0 2", "--camera-move needs --pixelshift"},
        {"--out " + dir.string() + " --pixelshift 4 --camera-move 0 9", "--camera-move needs a whole number from -8"},
        {"--frames 3", "--out DIR or --measure FILE is needed"},
        {"--measure " + (dir / "missing.dng").string(), "cannot open"},
        {"--label first", "--label follows the --measure FILE it names"},
    };
    for (const Case& c : cases) {
        int rc = 0;
        // Each case must exit nonzero and print its message, matched as a substring.
        const std::string out = testsupport::runMerged(kTool + " " + c.args, &rc);
        EXPECT_NE(rc, 0) << c.args;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
    }
    // None of the refused runs may have written anything into the folder.
    EXPECT_TRUE(fs::is_empty(dir));

    // Not a DNG, and a DNG cut short: refused with a message, no crash.
    std::ofstream(dir / "text.dng") << "not a raw file\n";
    int rc = 0;
    std::string out = testsupport::runMerged(kTool + " --measure " + (dir / "text.dng").string(), &rc);
    // A file that is not a DNG gives exit status 2.
    EXPECT_EQ(rc, 2) << out;
    EXPECT_NE(out.find("is not a DNG we can read"), std::string::npos) << out;
    ASSERT_EQ(testsupport::writeSeries((dir / "s").string(), "--frames 1 --width 128 --height 96").status, 0);
    const fs::path whole = dir / "s" / "frame_1.dng", cut = dir / "cut.dng";
    fs::copy_file(whole, cut);
    // Cutting the file to half its size can fail in either of two ways, so both exit statuses and
    // both messages are accepted.
    fs::resize_file(cut, fs::file_size(whole) / 2);
    out = testsupport::runMerged(kTool + " --measure " + cut.string(), &rc);
    EXPECT_TRUE(rc == 1 || rc == 2) << out;
    EXPECT_TRUE(out.find("*** Error") != std::string::npos || out.find("is not a DNG we can read") != std::string::npos)
        << out;
    fs::remove_all(dir);
}

} // namespace
