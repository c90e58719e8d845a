// Files named carelessly, through the whole program: a flat field that a wildcard meant for the
// inputs supplied, a raw file that is not there, an edited TIFF that cannot be read. Each is
// told naming the file, with the status of its kind, and the folder stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/run_folder.h"
#include "tests/support/run_program.h"
#include "tests/support/series.h"

namespace fs = std::filesystem;
using testsupport::quote;
using testsupport::snapshot;

namespace {

testsupport::CommandResult runIn(const fs::path& d, const std::string& args)
{
    return testsupport::runCommand("cd " + quote(d.string()) + " && " + testsupport::zaffrelCommand() + " " + args);
}

} // namespace

// "-flatfield series/frame_*.dng" reaches the program as the flat field series/frame_1.dng
// followed by the other frames as inputs: refused, saying what to type. A flat field named like
// the frames is taken when it is spelt otherwise than the inputs, or when an option stands
// between it and them, as no wildcard puts it.
TEST(CarelessFilesRun, FlatFieldNamedLikeTheInputsAfterItIsRefused)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    testsupport::ScratchDir dir;
    const fs::path d = fs::canonical(dir.path());
    ASSERT_EQ(testsupport::writeSeries((d / "series").string(), "--frames 3 --width 64 --height 64").frames.size(), 3u);
    const auto before = snapshot(d), framesBefore = snapshot(d / "series");
    const struct Refused {
        std::string args;
        std::string flat, input, pattern, respelt;
    } refused[] = {
        {"-flatfield series/frame_1.dng series/frame_2.dng series/frame_3.dng", "series/frame_1.dng",
         "series/frame_2.dng", "series/frame_*.dng", "series/./frame_1.dng"},
        {"-o out.dng -demosaic -flatfield series/frame_1.dng series/frame_2.dng", "series/frame_1.dng", "series/frame_2.dng", "series/frame_*.dng", "series/./frame_1.dng"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.args);
        const testsupport::CommandResult r = runIn(d, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("*** The flat field \"" + c.flat + "\" is named like the input \"" + c.input +
                             "\" after it, as when a wildcard follows -flatfield; give the flat field alone (-flatfield "
                             "FLAT.dng " + c.pattern + "), or as \"" + c.respelt + "\" if this file is the flat field\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(snapshot(d) == before && snapshot(d / "series") == framesBefore) << "a file was written or changed";
    }
    // A flat field that is one of the inputs is told as that.
    const testsupport::CommandResult same = runIn(d, "-flatfield series/frame_2.dng series/frame_2.dng series/frame_3.dng");
    EXPECT_EQ(same.status, 1);
    EXPECT_NE(same.err.find("is the same file as the input"), std::string::npos) << same.err;

    for (const char* args : {"-o taken1.dng -flatfield series/./frame_1.dng series/frame_2.dng series/frame_3.dng",
                             "-o taken2.dng -flatfield series/frame_3.dng -demosaic series/frame_1.dng series/frame_2.dng"}) {
        SCOPED_TRACE(args);
        const testsupport::CommandResult r = runIn(d, args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("named like"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(snapshot(d / "series") == framesBefore) << "a frame changed";
}

// A raw file to convert that is not there is the missing-file error (102) that a missing DNG
// gives, before any converter is asked or run; a file that is there but no DNG still says what
// to do.
TEST(CarelessFilesRun, MissingRawFileIsTheMissingFileError)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    testsupport::ScratchDir dir;
    const fs::path d = fs::canonical(dir.path());
    ASSERT_EQ(testsupport::writeSeries((d / "series").string(), "--frames 2 --width 64 --height 64").frames.size(), 2u);
    const fs::path converter = d / "converter.sh";
    std::ofstream(converter) << "#!/bin/sh\ntouch " << quote((d / "ran").string()) << "\n";
    fs::permissions(converter, fs::perms::owner_all);
    const auto before = snapshot(d);
    const std::string missing =
        "*** Error: Unable to open file (" + testsupport::asProgramSeesIt((d / "nope.cr2").string()) + ") ***\n";
    const struct Case {
        std::string args;
        std::string err;
    } cases[] = {
        {"-o out.dng nope.cr2 series/frame_1.dng", missing},
        {"-o out.dng -dngconverter ./converter.sh nope.cr2 series/frame_1.dng", missing},
        {"-o out.dng series/frame_1.dng series/frame_2.dng -dark nope.cr2",
         "Found 1 dark frame(s) and 2 input image(s)\n" + missing},
        // Converted beside the merge, a raw flat field is looked for before it (named as typed).
        {"-o out.dng -dngconverter ./converter.sh -flatfield nope.nef series/frame_1.dng series/frame_2.dng",
         "*** Error: Unable to open file (nope.nef) ***\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const testsupport::CommandResult r = runIn(d, c.args);
        EXPECT_EQ(r.status, 102);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out.find("Running command"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Image 0:"), std::string::npos) << r.out;
        EXPECT_TRUE(snapshot(d) == before) << "a file was written, or the converter ran";
    }
}

// An edited TIFF that the reader refuses (a PlanarConfiguration of no meaning, strip data cut
// off) is refused naming the file after the reader's own message, with the reader's status; the
// folder is left as it was.
TEST(CarelessFilesRun, DamagedImportIsRefusedNamingIt)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    testsupport::ScratchDir dir;
    const fs::path d = fs::canonical(dir.path());
    ASSERT_EQ(testsupport::writeSeries((d / "series").string(), "--frames 2 --width 64 --height 64").frames.size(), 2u);
    // The picture an editor saves (tifffile's), then damaged in two ways.
    const std::string damage =
        "/usr/bin/python3 -c \"import struct, numpy, tifffile\n"
        "tifffile.imwrite('edited.tif', numpy.zeros((64, 64, 3), numpy.uint16), photometric='rgb')\n"
        "b = bytearray(open('edited.tif', 'rb').read())\n"
        "t = tifffile.TiffFile('edited.tif').pages[0].tags\n"
        "at = t['PlanarConfiguration'].offset + 8\n"
        "planar = bytearray(b); planar[at:at + 2] = struct.pack('<H', 7); open('planar.tif', 'wb').write(planar)\n"
        "end = t['StripOffsets'].value[-1] + t['StripByteCounts'].value[-1]\n"
        "open('cut.tif', 'wb').write(b[:end - 4096])\"";
    ASSERT_EQ(testsupport::runCommand("cd " + quote(d.string()) + " && " + damage).status, 0);
    const auto before = snapshot(d);
    const struct Case {
        const char* file;
        int status;
        std::string readerSays;
    } cases[] = {
        {"planar.tif", 109, "*** Error: File read error (Bad PlanarConfiguration) ***\n"},
        {"cut.tif", 111, "*** Error: Unexpected end-of-file (Strip data lies past the end of the file) ***\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const testsupport::CommandResult r =
            runIn(d, std::string("-import ") + c.file + " -o out.dng series/frame_1.dng series/frame_2.dng");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.readerSays + "*** Error: Failed to read (" + c.file + ") ***\n");
        EXPECT_TRUE(snapshot(d) == before) << "a file was written or changed";
    }
}
