// Files named carelessly, through the whole program: an edited TIFF that cannot be read. It is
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
