// The NoiseProfile a merge writes, against the noise measured in the file it describes: the
// series writer's frames follow their own profile, so the merged file must follow its own.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/series.h"

using namespace testsupport;

namespace {

// NoiseProfile, BlackLevel and WhiteLevel of the raw image of each file, read by one exiftool run.
std::map<std::string, std::map<std::string, std::vector<double>>> levels(const std::vector<std::string>& files)
{
    std::string args;
    for (const std::string& f : files) args += " " + quote(f);
    const CommandResult r = runCommand("exiftool -s -n -SubIFD:NoiseProfile -SubIFD:BlackLevel -SubIFD:WhiteLevel" + args);
    std::map<std::string, std::map<std::string, std::vector<double>>> out;
    std::istringstream in(r.out);
    std::string file = files.size() == 1 ? files[0] : std::string();
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("======== ", 0) == 0) {
            file = line.substr(9);
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        key.erase(key.find_last_not_of(' ') + 1);
        out[file][key] = numbers(line.substr(colon + 1));
    }
    return out;
}

struct Box {
    int top = 0, left = 0, bottom = 0, right = 0;
    std::string args(int row, int col) const
    {
        return std::to_string(top) + " " + std::to_string(left) + " " + std::to_string(bottom) + " " +
               std::to_string(right) + " " + std::to_string(row) + " " + std::to_string(col);
    }
};

// The series' flat grey patch of a scene level (0.18 is the central one), 4 pixels in from its
// edges.
Box greyPatch(const std::string& series, double level)
{
    Box b;
    std::ifstream truth(series + "/truth.txt");
    for (std::string line; std::getline(truth, line);) {
        std::istringstream in(line);
        std::string key, t, l, bo, r, lv;
        double v = -1;
        in >> key;
        if (key != "grey_patch") continue;
        Box p;
        in >> t >> p.top >> l >> p.left >> bo >> p.bottom >> r >> p.right >> lv >> v;
        if (std::fabs(v - level) < 1e-9) b = p;
    }
    EXPECT_GT(b.bottom, b.top) << "no grey patch of level " << level;
    b.top += 4;
    b.left += 4;
    b.bottom -= 4;
    b.right -= 4;
    return b;
}

struct Case {
    const char* name;
    const char* options;
    std::string inputs;
    bool bound = false; // the profile bounds the noise (it may state more than there is)
    bool isFloat = false;
    std::vector<double> levels = {0.18}; // scene levels of the grey patches judged
    bool linear = false;                 // three planes, each judged on its own
};

// An 8-frame series with 8 dark frames and a 3-frame bracket of 2 EV steps, written once.
class MergedNoiseProfile : public ::testing::Test {
protected:
    static ScratchDir* dir;
    static std::string series, bracket;
    static bool ready;

    static void SetUpTestSuite()
    {
        dir = new ScratchDir;
        const Series plain = writeSeries(dir->file("series"), "--frames 8 --dark 8 --width 640 --height 448 --seed 4");
        const Series exposures =
            writeSeries(dir->file("bracket"), "--frames 3 --bracket 2 --width 640 --height 448 --seed 6");
        series = plain.dir;
        bracket = exposures.dir;
        ready = plain.status == 0 && exposures.status == 0;
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(ready) << "make_series failed to write the series"; }

    static std::string files(const std::string& folder, const char* stem, int n)
    {
        std::string s;
        for (int i = 1; i <= n; ++i) s += " " + quote(folder + "/" + stem + std::to_string(i) + ".dng");
        return s;
    }
    static std::string frames() { return files(series, "frame_", 8); }

    // Merges each case and compares, in each colour of the central flat patch, the variance
    // measured in the file with the one its NoiseProfile states for the patch's level.
    void check(const std::vector<Case>& cases, const std::string& prefix)
    {
        std::vector<std::string> outputs;
        for (const Case& c : cases) {
            outputs.push_back(dir->file(prefix + std::to_string(outputs.size()) + ".dng"));
            const CommandResult r =
                runCommand(zaffrelCommand() + " " + c.options + " -o " + quote(outputs.back()) + c.inputs);
            ASSERT_EQ(r.status, 0) << c.name << r.out << r.err;
        }
        auto tags = levels(outputs);

        // Mean and standard deviation of each colour site in each judged flat patch: LibRaw and the
        // series judge (one run for all files) for integer files, the float decoder for the float one.
        const int sites[3][2] = {{0, 0}, {0, 1}, {1, 1}}; // red, green, blue
        std::string requests;
        for (size_t k = 0; k < cases.size(); ++k) {
            if (cases[k].isFloat) continue;
            if (cases[k].linear) {
                for (double level : cases[k].levels) {
                    const Box b = greyPatch(series, level);
                    for (int p = 0; p < 3; ++p)
                        requests += "plane " + outputs[k] + " " + std::to_string(b.top) + " " + std::to_string(b.left) + " " +
                                    std::to_string(b.bottom) + " " + std::to_string(b.right) + " " + std::to_string(p) + "\n";
                }
                continue;
            }
            ASSERT_EQ(runCommand("unprocessed_raw -T " + quote(outputs[k])).status, 0);
            for (double level : cases[k].levels)
                for (const auto& site : sites)
                    requests += "stats " + outputs[k] + ".tiff " + greyPatch(series, level).args(site[0], site[1]) + "\n";
        }
        const std::string list = dir->file("requests.txt");
        std::ofstream(list) << requests;
        const CommandResult j = runCommand("/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/tools/series_judge.py < " + quote(list));
        ASSERT_EQ(j.status, 0) << j.err;
        std::istringstream answers(j.out);

        for (size_t k = 0; k < cases.size(); ++k) {
            const Case& c = cases[k];
            SCOPED_TRACE(c.name);
            const std::string& out = outputs[k];
            const std::vector<double> profile = tags[out]["NoiseProfile"];
            ASSERT_GE(profile.size(), 2u) << "no NoiseProfile";
            // Float samples run from 0 to the white level 32768; integer ones from black to white.
            const double black = c.isFloat ? 0.0 : tags[out]["BlackLevel"].at(0);
            const double white = tags[out]["WhiteLevel"].at(0);
            for (double level : c.levels) {
                const Box patch = greyPatch(series, level);
                for (int s = 0; s < 3; ++s) {
                    SCOPED_TRACE("site " + std::to_string(sites[s][0]) + "," + std::to_string(sites[s][1]) + " of the grey " +
                                 std::to_string(level));
                    std::vector<double> v;
                    if (c.isFloat) {
                        // The float scaling is the same for every plane: the green site stands for all.
                        if (s != 1) continue;
                        const CommandResult f = runCommand("/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/fixtures/float_raw_mean.py " +
                                                           quote(out) + " " + patch.args(sites[s][0], sites[s][1]));
                        ASSERT_EQ(f.status, 0) << f.err;
                        v = numbers(f.out.substr(2));
                    } else {
                        std::string line;
                        ASSERT_TRUE(std::getline(answers, line)) << j.out;
                        v = numbers(line);
                    }
                    ASSERT_GE(v.size(), 2u);
                    // The plane judge speaks in units of white minus black already.
                    const double unit = c.linear ? 1.0 : white - black;
                    const double x = std::max(0.0, (v[0] - (c.linear ? 0.0 : black)) / unit);
                    const double measured = (v[1] / unit) * (v[1] / unit);
                    const size_t f = profile.size() >= 6 ? 2 * (size_t)s : 0;
                    const double stated = profile[f] * x + profile[f + 1];
                    if (c.bound) EXPECT_LT(measured, stated * 1.15) << "measured " << measured << " stated " << stated;
                    else EXPECT_NEAR(measured / stated, 1.0, 0.15) << "measured " << measured << " stated " << stated;
                }
            }
        }
    }
};
ScratchDir* MergedNoiseProfile::dir = nullptr;
std::string MergedNoiseProfile::series, MergedNoiseProfile::bracket;
bool MergedNoiseProfile::ready = false;

} // namespace

TEST_F(MergedNoiseProfile, AveragesStateTheMeasuredNoise)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    check({{"average", "", frames()},
           {"rescaled average", "-rescale -clipPercent 5", frames()},
           {"float average", "-float32", frames(), false, true},
           {"average of dark frames", "", files(series, "dark_", 8)},
           // Range masks drop the clipped parts of the brighter frames: the profile is the one
           // of the range where all three take part, which the shadows and mid-tones are, up
           // to where the +2 EV frame clips (a quarter of the 0 EV reference's white).
           {"bracket", "", files(bracket, "frame_", 3), false, false, {0.005, 0.03, 0.09, 0.18}}},
          "average");
}

// A demosaic mixes the colours: each plane states its own noise, that of its own samples where it
// keeps them and of the neighbours it interpolates from elsewhere, green's among them.
TEST_F(MergedNoiseProfile, DemosaicedPlanesStateTheirOwnNoise)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    Case demosaic{"demosaic", "-demosaic", frames()};
    demosaic.linear = true;
    demosaic.levels = {0.09, 0.18};
    Case align = demosaic;
    align.name = "align";
    align.options = "-align";
    check({demosaic, align}, "demosaiced");
}

TEST_F(MergedNoiseProfile, MediansAndExtremesStateTheMeasuredNoise)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    check({{"median", "-median", frames()}, {"maximum", "-maximum", frames()}, {"minimum", "-minimum", frames()}},
          "ranked");
}
