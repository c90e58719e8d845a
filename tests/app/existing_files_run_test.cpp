// Files already there under a name the run writes: what the run may write over, through the
// whole program. Every refusal leaves the folder as it was, file by file (sha256).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "tests/support/mini_tiff.h"
#include "tests/support/real_headers.h"
#include "tests/support/run_folder.h"
#include "tests/support/run_program.h"

#ifndef _WIN32
namespace fs = std::filesystem;
using testsupport::folderDigests;
using testsupport::quote;

namespace {

const std::string kProgram = testsupport::zaffrelBinary();

void makeDng(const std::string& path, const std::string& options = "")
{
    const auto r = testsupport::runCommand(testsupport::fixtureWriter() + " " + quote(path) + " " + options);
    ASSERT_EQ(r.status, 0) << r.err;
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
}

std::string asString(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

testsupport::CommandResult runIn(const fs::path& d, const std::string& args)
{
    return testsupport::runCommand("cd " + quote(d.string()) + " && timeout 60 " + quote(kProgram) + " " + args);
}

// An 8-bit RGB picture of w x h in one strip, such as a raw file's thumbnail.
mini::IFD rgbPicture(uint32_t w, uint32_t h)
{
    mini::IFD d;
    d.longs(256, {w}).longs(257, {h}).shorts(258, {8, 8, 8}).shorts(259, {1}).shorts(262, {2});
    d.shorts(277, {3}).longs(278, {h}).shorts(284, {1});
    d.blobs.push_back(std::vector<uint8_t>((size_t)w * h * 3, 90));
    return d;
}

// A 16-bit RGGB mosaic of 32 x 24 in one strip under the given photometric.
mini::IFD mosaic(uint64_t photometric)
{
    mini::IFD d;
    d.longs(254, {0}).longs(256, {32}).longs(257, {24}).shorts(258, {16}).shorts(259, {1}).shorts(262, {photometric});
    d.shorts(277, {1}).longs(278, {24}).shorts(284, {1});
    d.shorts(33421, {2, 2}).bytes(33422, {0, 1, 1, 2}, 1);
    d.blobs.push_back(std::vector<uint8_t>(32 * 24 * 2, 7));
    return d;
}

struct Crafted {
    const char* name;
    std::string bytes;
    const char* is; // what the refusal says it is
};

// Raw files that a look at their IFD 0 alone takes for pictures.
std::vector<Crafted> craftedRawFiles()
{
    std::vector<Crafted> files;
    {
        // The thumbnail of a DNG whose raw SubIFD lies past the end (a copy cut short).
        mini::IFD d = rgbPicture(16, 12);
        d.longs(254, {1}).bytes(50706, {1, 4, 0, 0}, 1).ascii(50708, "Cut Camera").longs(330, {1u << 24});
        files.push_back({"a DNG whose raw directory lies past its end", asString(mini::write(d, false)),
                         "a DNG that cannot be read (no main raw image)"});
    }
    {
        // A picture in IFD 0, the mosaic in a directory that only the EXIF directory points at.
        mini::IFD d = rgbPicture(16, 12);
        d.ascii(271, "Camera Maker");
        mini::IFD exif;
        exif.rationals(33434, {{1, 100}});
        exif.subIFDs.push_back(mosaic(32803));
        d.exif.push_back(exif);
        files.push_back({"a raw TIFF whose mosaic only the EXIF directory reaches", asString(mini::write(d, false)),
                         "a camera's raw file"});
    }
    {
        // The mosaic stored as a grey picture, its colour filter beside it.
        mini::IFD d = mosaic(1);
        d.ascii(271, "Camera Maker");
        files.push_back({"a raw TIFF whose mosaic is stored as grey", asString(mini::write(d, true)),
                         "a camera's raw file"});
    }
    return files;
}

// "-export IMG_*.dng" over a folder whose first file is the given one: refused before any work,
// the folder as it was. The message says what the file is: `is`, or a phrase that begins so.
void expectExportRefused(const fs::path& d, const std::string& first, const std::string& is, bool isPrefix)
{
    writeBytes((d / "IMG_0001.dng").string(), first);
    const auto before = folderDigests(d);
    const auto r = runIn(d, "-export IMG_*.dng");
    const std::string head = "*** The export file \"IMG_0001.dng\" is " + is;
    const std::string tail = ", not the TIFF picture -export writes; it stays as it is: choose another name\n";
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    if (isPrefix) {
        EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
        EXPECT_TRUE(r.err.size() >= tail.size() && r.err.compare(r.err.size() - tail.size(), tail.size(), tail) == 0)
            << r.err;
    } else {
        EXPECT_EQ(r.err, head + tail);
    }
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(folderDigests(d), before);
}

// An output of an earlier version: a small DNG that names this program and holds that version's
// record in its private data ("Adobe", then a "Zafr" block: the record's version 1, a spare
// byte, the input count and, of one input, its identity).
std::string earlierOutput(uint32_t inputs, const std::vector<uint8_t>& identity)
{
    const mini::CfaOptions o;
    mini::IFD d = mini::cfaDng(std::vector<uint16_t>((size_t)o.width * o.height, 1000), o);
    d.ascii(305, "Zaffrel 0.7");
    std::vector<uint8_t> data = {'A', 'd', 'o', 'b', 'e', 0, 'Z', 'a', 'f', 'r', 0, 0, 0, 22, 1, 0};
    for (int shift = 24; shift >= 0; shift -= 8) data.push_back((uint8_t)(inputs >> shift));
    data.insert(data.end(), identity.begin(), identity.end());
    d.bytes(50740, data, 1);
    return asString(mini::write(d, false));
}

// A run of `args` over the output `name`, which it may not replace: refused with `is`, the folder
// as it was.
void expectOutputKept(const fs::path& d, const std::string& name, const std::string& args, const std::string& is)
{
    const auto before = folderDigests(d);
    const auto r = runIn(d, "-o " + name + " " + args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "*** The output file \"" + (d / name).string() + "\" is " + is +
                         "; it stays as it is: choose another name\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(folderDigests(d), before);
}

// A run of `args` replaces the output `name`: another file takes its place.
void expectOutputReplaced(const fs::path& d, const std::string& name, const std::string& args)
{
    struct stat earlier {};
    ASSERT_EQ(::stat((d / name).c_str(), &earlier), 0);
    const auto r = runIn(d, "-o " + name + " " + args);
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat later {};
    EXPECT_EQ(::stat((d / name).c_str(), &later), 0);
    EXPECT_NE(later.st_ino, earlier.st_ino) << "the output is replaced";
}

} // namespace

// A file that claims to be a DNG or a camera's raw file is no export to replace, whether or not
// it can be read: the first frames of a card, cut short by a failed copy, named as the export
// by a wildcard, stay; so do raw files that hide their mosaic from IFD 0.
TEST(ExistingFiles, ExportIsNotWrittenOverACutShortOrHiddenRawFile)
{
    testsupport::ScratchDir dir;
    const fs::path d = fs::canonical(dir.path());
    makeDng((d / "IMG_0002.dng").string(), "--noise 20");
    for (const Crafted& c : craftedRawFiles()) {
        SCOPED_TRACE(c.name);
        expectExportRefused(d, c.bytes, c.is, false);
    }
    // An earlier merge cut short.
    makeDng((d / "f1.dng").string(), "--noise 20 --seed 1");
    makeDng((d / "f2.dng").string(), "--noise 20 --seed 2");
    ASSERT_EQ(runIn(d, "-o merge.dng f1.dng f2.dng").status, 0);
    const std::string merge = testsupport::readFile(d / "merge.dng");
    fs::remove(d / "merge.dng");
    for (int percent : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "a merge cut to " << percent << " %");
        expectExportRefused(d, merge.substr(0, merge.size() * percent / 100), "a DNG", true);
    }
}

TEST(ExistingFiles, ExportIsNotWrittenOverACutShortCameraFile)
{
    const std::string card = testsupport::realTestData("exiftool-DNG-Canon350D-stripped.dng");
    const std::string phone = testsupport::realTestData("exiv2-IMG_1361-iPhone12Pro-stripped.dng");
    if (card.empty() || phone.empty()) GTEST_SKIP() << testsupport::realTestDataMissing("the 350D and iPhone headers");
    testsupport::ScratchDir dir;
    const fs::path d = fs::canonical(dir.path());
    makeDng((d / "IMG_0002.dng").string(), "--noise 20");
    const std::string cardBytes = testsupport::readFile(card), phoneBytes = testsupport::readFile(phone);
    // The header as it is (its image was cut away), and cut at 17 lengths.
    for (int k = 1; k <= 18; ++k) {
        SCOPED_TRACE(testing::Message() << "the 350D header cut to " << k << "/18");
        expectExportRefused(d, cardBytes.substr(0, cardBytes.size() * k / 18), "a DNG that cannot be read (", true);
    }
    for (int percent = 1; percent <= 5; ++percent) {
        SCOPED_TRACE(testing::Message() << "the iPhone header cut to " << percent << " %");
        expectExportRefused(d, phoneBytes.substr(0, phoneBytes.size() * percent / 100), "a DNG that cannot be read (", true);
    }
}

// An ordinary picture, whoever wrote it, and the run's own earlier export are written over; the
// rest of the folder stays.
TEST(ExistingFiles, ExportIsWrittenOverAPicture)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    testsupport::ScratchDir dir;
    const fs::path d = fs::canonical(dir.path());
    makeDng((d / "frame.dng").string(), "--noise 20");
    const std::string tiffs = "/usr/bin/python3 -c \"import numpy, tifffile; "
                              "tifffile.imwrite('rgb.tif', numpy.zeros((24, 32, 3), numpy.uint16)); "
                              "tifffile.imwrite('grey.tif', numpy.full((24, 32), 9, numpy.uint8))\"";
    ASSERT_EQ(testsupport::runCommand("cd " + quote(d.string()) + " && " + tiffs).status, 0);
    ASSERT_EQ(runIn(d, "-export ours.tif -o out.dng frame.dng").status, 0);
    for (const char* name : {"rgb.tif", "grey.tif", "ours.tif"}) {
        SCOPED_TRACE(name);
        auto before = folderDigests(d);
        const auto r = runIn(d, std::string("-exposure 1 -export ") + name + " -o out.dng frame.dng");
        EXPECT_EQ(r.status, 0) << r.err;
        auto after = folderDigests(d);
        EXPECT_NE(after[name], before[name]);
        // The output is replaced too (by a file that may be the same).
        for (const char* written : {name, "out.dng"}) {
            after.erase(written);
            before.erase(written);
        }
        EXPECT_EQ(after, before);
    }
}

// An output whose record does not say which frames it merged is not replaced by a merge: an
// earlier version's merge (whose record gives their number only) and one whose record another
// program took out. An earlier version's output of one input is replaced by a run of that input,
// as before.
TEST(ExistingFiles, OutputWithoutTheRecordOfItsFramesStays)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    if (!testsupport::haveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
    testsupport::ScratchDir dir;
    const fs::path d = fs::canonical(dir.path());
    makeDng((d / "f1.dng").string(), "--noise 20 --seed 1");
    makeDng((d / "f2.dng").string(), "--noise 20 --seed 2");
    const std::vector<uint8_t> id = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                     0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    const std::string setId = "exiftool -m -q -overwrite_original -RawDataUniqueID=00112233445566778899aabbccddeeff ";
    ASSERT_EQ(testsupport::runCommand(setId + quote((d / "f1.dng").string())).status, 0);
    writeBytes((d / "old.dng").string(), earlierOutput(2, std::vector<uint8_t>(16, 0)));
    expectOutputKept(d, "old.dng", "f1.dng f2.dng",
                     "a merge of 2 frames from an earlier version of zaffrel, whose record does not name them (delete "
                     "it to write there)");
    ASSERT_EQ(runIn(d, "-o merge.dng f1.dng f2.dng").status, 0);
    ASSERT_EQ(testsupport::runCommand("exiftool -m -q -overwrite_original -XMP-zaffrel:all= " +
                                      quote((d / "merge.dng").string()))
                  .status,
              0);
    expectOutputKept(d, "merge.dng", "f1.dng f2.dng",
                     "a DNG from zaffrel without the record of the run that wrote it (an earlier version's output, a "
                     "frame make_series wrote, or an output another program has rewritten; delete it to write there)");
    writeBytes((d / "old1.dng").string(), earlierOutput(1, id));
    expectOutputReplaced(d, "old1.dng", "f1.dng");
}

// A merge whose metadata another program rewrote keeps the record of its frames (exiftool
// rewrites the maker note of a converter's file, and drops blocks of the private data it does not
// know): the same merge run again replaces it.
TEST(ExistingFiles, MergeEditedByAnotherProgramIsReplacedByItsOwnRunAgain)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    if (!testsupport::haveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
    testsupport::ScratchDir dir;
    const fs::path d = fs::canonical(dir.path());
    const std::string a = testsupport::refilledRealFile(testsupport::kConverterHeader, (d / "a.dng").string());
    if (a.empty()) GTEST_SKIP() << testsupport::realTestDataMissing(testsupport::kConverterHeader.file);
    fs::copy_file(a, d / "b.dng");
    ASSERT_EQ(runIn(d, "-o merge.dng a.dng b.dng").status, 0);
    const auto edited =
        testsupport::runCommand("exiftool -m -q -overwrite_original -Artist=me " + quote((d / "merge.dng").string()));
    ASSERT_EQ(edited.status, 0) << edited.err;
    expectOutputReplaced(d, "merge.dng", "b.dng a.dng");
}

// Frames whose XMP packet holds no rdf:Description (an editor emptied it) give the output one for
// the run's record: the same merge run again replaces it, where it once stood as an output without
// a record.
TEST(ExistingFiles, MergeOfFramesWithAnEmptyXmpPacketIsReplacedByItsOwnRunAgain)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    if (!testsupport::haveTool("exiftool")) GTEST_SKIP() << "exiftool not installed";
    testsupport::ScratchDir dir;
    const fs::path d = fs::canonical(dir.path());
    writeBytes((d / "empty.xmp").string(),
               "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
               " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n </rdf:RDF>\n</x:xmpmeta>\n"
               "<?xpacket end=\"w\"?>");
    for (const char* f : {"f1.dng", "f2.dng"}) {
        makeDng((d / f).string(), std::string("--noise 20 --seed ") + (f[1] == '1' ? "1" : "2"));
        const auto set = testsupport::runCommand("exiftool -m -q -overwrite_original \"-XMP<=" +
                                                 (d / "empty.xmp").string() + "\" " + quote((d / f).string()));
        ASSERT_EQ(set.status, 0) << set.err;
    }
    const auto merged = runIn(d, "-o merge.dng f1.dng f2.dng");
    ASSERT_EQ(merged.status, 0) << merged.err;
    const auto inputs = testsupport::runCommand("exiftool -s3 -XMP-zaffrel:Inputs " + quote((d / "merge.dng").string()));
    EXPECT_EQ(inputs.out, "2\n");
    expectOutputReplaced(d, "merge.dng", "f2.dng f1.dng");
}
#endif
