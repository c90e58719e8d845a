// Metadata of the reference input that every kind of run keeps, as exiftool reads it: the
// capture tags and the description of IFD0, the user crop, and a MakerNote that the input holds
// in its EXIF.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/real_headers.h"
#include "support/run_program.h"

using namespace testsupport;

namespace {

struct RunKind {
    const char* options;
    bool twoInputs;
};
// A filter run, an average, a demosaiced average and an upscaled aligned one.
const RunKind kRuns[] = {{"", false}, {"", true}, {"-demosaic", true}, {"-super -align", true}};

std::string runName(const RunKind& r) { return std::string(r.twoInputs ? "average " : "filter run ") + r.options; }

CommandResult exiftool(const std::string& args, const std::string& files)
{
    return runCommand("exiftool -m " + args + " " + files);
}

// exiftool's answer for several files, one block of lines per file (without its header).
std::vector<std::string> perFile(const std::string& out)
{
    std::vector<std::string> blocks;
    size_t pos = 0;
    while ((pos = out.find("======== ", pos)) != std::string::npos) {
        const size_t start = out.find('\n', pos) + 1;
        size_t end = out.find("======== ", start);
        const size_t summary = out.find("image files read", start);
        if (end == std::string::npos) end = summary == std::string::npos ? out.size() : out.rfind('\n', summary) + 1;
        blocks.push_back(out.substr(start, end - start));
        pos = end;
    }
    return blocks;
}

// The reference frame and a second frame of the same scene; every kind of run merges them
// into its own output.
struct Inputs {
    ScratchDir dir;
    std::string reference = dir.file("tagged.dng");
    std::string second = dir.file("second.dng");
    Inputs()
    {
        EXPECT_EQ(runCommand(fixtureWriter() + " " + quote(reference) + " --noise 20 --crop 2 2 60 44 --tiff-ep-id").status, 0);
        EXPECT_EQ(runCommand(fixtureWriter() + " " + quote(second) + " --noise 20 --crop 2 2 60 44 --seed 2").status, 0);
    }
    // The outputs' names, quoted and separated by blanks.
    std::string mergeAll()
    {
        std::string outs;
        int k = 0;
        for (const RunKind& r : kRuns) {
            const std::string out = dir.file("out" + std::to_string(k++) + ".dng");
            const CommandResult c = runCommand(zaffrelCommand() + " " + r.options + " -o " + quote(out) + " " +
                                               quote(reference) + (r.twoInputs ? " " + quote(second) : std::string()));
            EXPECT_EQ(c.status, 0) << runName(r) << c.out << c.err;
            outs += " " + quote(out);
        }
        return outs;
    }
};

} // namespace

TEST(KeptMetadata, CaptureTagsAndUserCropSurviveEveryKindOfRun)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    Inputs in;
    const CommandResult w = exiftool("-overwrite_original -CameraSerialNumber=012345678 '-DNGLensInfo=18 55 3.5 5.6' "
                                     "'-IFD0:DefaultUserCrop=0.1 0.2 0.9 0.8' -IFD0:ImageNumber=24 "
                                     "-ExifIFD:ImageNumber=24 -ShadowScale=1.5 -XResolution=180 -YResolution=240 "
                                     "-ResolutionUnit=cm '-IFD0:ImageDescription=Harbour at dawn, tripod, 8 frames'",
                                     quote(in.reference));
    ASSERT_EQ(w.status, 0) << w.out << w.err;
    const std::string outputs = in.mergeAll();
    // One exiftool call for the input and every output; -validate adds its error, warning and
    // minor-warning counts.
    const std::vector<std::string> blocks =
        perFile(exiftool("-validate -warning -a -s -n -XResolution -YResolution -ResolutionUnit -ImageNumber -ImageDescription "
                         "-TIFF-EPStandardID -CameraSerialNumber -DNGLensInfo -ShadowScale -DefaultUserCrop",
                         quote(in.reference) + outputs)
                    .out);
    ASSERT_EQ(blocks.size(), 1 + std::size(kRuns));
    const std::string& want = blocks[0];
    for (const char* t : {"Validate                        : 0 0 0", "ImageDescription", "XResolution", "YResolution", "ResolutionUnit",
                          "TIFF-EPStandardID", "CameraSerialNumber", "DNGLensInfo", "ShadowScale", "DefaultUserCrop"})
        ASSERT_NE(want.find(t), std::string::npos) << t << " missing from the input:\n" << want;
    ASSERT_NE(want.find("ImageNumber"), want.rfind("ImageNumber")) << "in IFD0 and in EXIF:\n" << want;
    // With -super the default crop doubles and the user crop, stated as fractions of it, stays.
    for (size_t k = 0; k < std::size(kRuns); ++k) EXPECT_EQ(blocks[k + 1], want) << runName(kRuns[k]);
}

TEST(KeptMetadata, ExifMakerNoteTravelsInThePrivateData)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    const std::string source = realTestData("exiftool-DNG-Canon350D-stripped.dng");
    if (source.empty()) GTEST_SKIP() << realTestDataMissing("exiftool-DNG-Canon350D-stripped.dng");
    Inputs in;
    // exiftool copies a Canon maker note only into a Canon file; it lands in the EXIF directory.
    ASSERT_EQ(exiftool("-overwrite_original -Make=Canon", quote(in.reference)).status, 0);
    ASSERT_EQ(exiftool("-overwrite_original -tagsFromFile " + quote(source) + " -MakerNotes", quote(in.reference)).status, 0);
    const std::string outputs = in.mergeAll();

    const std::vector<std::string> notes = perFile(exiftool("-a -s -n -MakerNotes:all", quote(in.reference) + outputs).out);
    ASSERT_EQ(notes.size(), 1 + std::size(kRuns));
    ASSERT_GT(std::count(notes[0].begin(), notes[0].end(), '\n'), 100) << notes[0];
    for (size_t k = 0; k < std::size(kRuns); ++k) EXPECT_EQ(notes[k + 1], notes[0]) << runName(kRuns[k]);

    // Kept as a DNG converter keeps it: in DNGPrivateData's Adobe "MakN" block, whose original
    // offset lets readers find the note's values, and not in the EXIF directory.
    const std::vector<std::string> where = perFile(exiftool("-a -s -G1 -MakerNoteCanon", quote(in.reference) + outputs).out);
    ASSERT_EQ(where.size(), 1 + std::size(kRuns));
    EXPECT_EQ(where[0].rfind("[ExifIFD]", 0), 0u) << where[0];
    for (size_t k = 0; k < std::size(kRuns); ++k) {
        EXPECT_EQ(where[k + 1].rfind("[AdobeDNG]", 0), 0u) << runName(kRuns[k]) << where[k + 1];
        EXPECT_EQ(where[k + 1].find("[ExifIFD]"), std::string::npos) << runName(kRuns[k]) << where[k + 1];
    }
}

// A phone's ProRAW file: its DNG 1.6 profile gain table map (which Adobe's readers apply as a
// local tone map), the noise reduction the phone applied, and its tone curve, illuminants and turn
// come out of a merge as they went in.
TEST(KeptMetadata, ProfileTagsOfARealPhoneFileSurviveEveryKindOfRun)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    const std::string phone = refilledRealFile(kPhoneHeader, dir.file("phone.dng"));
    if (phone.empty()) GTEST_SKIP() << realTestDataMissing(kPhoneHeader.file);
    std::filesystem::copy_file(phone, dir.file("second.dng"));
    const char* const runs[] = {"", "-median", "-super", "-float"};
    std::string outs;
    // The gain table map's bytes (exiftool -b prints them), file by file.
    std::vector<std::string> maps{exiftool("-b -ProfileGainTableMap", quote(phone)).out};
    for (size_t k = 0; k < std::size(runs); ++k) {
        const std::string out = dir.file("out" + std::to_string(k) + ".dng");
        const CommandResult c = runCommand(zaffrelCommand() + " " + runs[k] + " -o " + quote(out) + " " + quote(phone) + " " +
                                           quote(dir.file("second.dng")));
        ASSERT_EQ(c.status, 0) << runs[k] << c.out << c.err;
        outs += " " + quote(out);
        maps.push_back(exiftool("-b -ProfileGainTableMap", quote(out)).out);
    }
    const std::vector<std::string> tags =
        perFile(exiftool("-a -s -n -NoiseReductionApplied -ProfileToneCurve -ProfileName "
                         "-CalibrationIlluminant1 -CalibrationIlluminant2 -DefaultBlackRender -IFD0:Orientation "
                         "-BaselineSharpness",
                         quote(phone) + outs)
                    .out);
    ASSERT_EQ(tags.size(), 1 + std::size(runs));
    ASSERT_EQ(maps[0].size(), 49408u) << "the phone file's gain table map";
    for (const char* t : {"NoiseReductionApplied", "ProfileToneCurve", "DefaultBlackRender", "Orientation"})
        ASSERT_NE(tags[0].find(t), std::string::npos) << t << " missing from the input:\n" << tags[0];
    for (size_t k = 0; k < std::size(runs); ++k) {
        EXPECT_TRUE(maps[k + 1] == maps[0]) << runs[k] << ": the gain table map differs or is lost";
        EXPECT_EQ(tags[k + 1], tags[0]) << runs[k];
    }
}

// What the run records of itself leaves the maker's data as the frame has it: LibRaw finds the
// camera and lens in a converter's maker note (it looks for that note first in the private
// data), exiftool reads the same maker-note tags, and exiv2, which reads any private data of a
// Canon file as Canon's own note, has nothing to complain of in a merge of a frame it reads
// cleanly (the 550D file has no private data of its own).
TEST(KeptMetadata, OutsideReadersFindTheMakersDataOfAMergeAsInItsFrame)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    for (const char* tool : {"raw-identify", "exiv2", "exiftool"})
        if (!haveTool(tool)) GTEST_SKIP() << tool << " not installed";
    ScratchDir dir;
    const std::string converted = refilledRealFile(kConverterHeader, dir.file("a350.dng"));
    const std::string ml = realTestData("tinydng-colorchart-Canon550D-ML.dng");
    if (converted.empty() || ml.empty()) GTEST_SKIP() << realTestDataMissing("the 350D header and the 550D file");
    std::filesystem::copy_file(converted, dir.file("b350.dng"));
    std::filesystem::copy_file(ml, dir.file("a550.dng"));
    std::filesystem::copy_file(ml, dir.file("b550.dng"));
    for (const std::string camera : {"350", "550"}) {
        const CommandResult c = runCommand(zaffrelCommand() + " -o " + quote(dir.file("m" + camera + ".dng")) + " " +
                                           quote(dir.file("a" + camera + ".dng")) + " " + quote(dir.file("b" + camera + ".dng")));
        ASSERT_EQ(c.status, 0) << c.out << c.err;
    }
    auto cameraLines = [](const std::string& file) {
        std::istringstream in(runCommand("raw-identify -v " + quote(file)).out);
        std::string kept;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("Camera:", 0) == 0 || line.find("CameraMount:") != std::string::npos ||
                line.find("LensMount:") != std::string::npos || line.find("MaxFocal:") != std::string::npos)
                kept += line + "\n";
        return kept;
    };
    const std::string frame = cameraLines(converted);
    ASSERT_NE(frame.find("Camera: Canon EOS 350D ID: 0x80000189"), std::string::npos) << frame;
    ASSERT_NE(frame.find("CameraMount: 5, Canon EF"), std::string::npos) << frame;
    EXPECT_EQ(cameraLines(dir.file("m350.dng")), frame);

    const std::vector<std::string> notes =
        perFile(exiftool("-a -s -n -MakerNotes:all", quote(converted) + " " + quote(dir.file("m350.dng"))).out);
    ASSERT_EQ(notes.size(), 2u);
    ASSERT_GT(std::count(notes[0].begin(), notes[0].end(), '\n'), 100) << notes[0];
    EXPECT_EQ(notes[1], notes[0]);

    ASSERT_EQ(runCommand("exiv2 -pa " + quote(ml) + " >/dev/null").err, "") << "the frame reads cleanly";
    EXPECT_EQ(runCommand("exiv2 -pa " + quote(dir.file("m550.dng")) + " >/dev/null").err, "");
}
