/*
 * Checks how Windows path names are classed: whether the last part of a path is a reserved device
 * name, whether a path names an alternate data stream, and whether it is in the verbatim "\\?\"
 * form. Each test walks a table of paths with the expected answers.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/windows_names.h"

namespace {

// A name is a device name whatever its extension or case, and even with trailing spaces or dots; a
// digit after COM or LPT must be a single one, so COM10 is not a device name.
TEST(WindowsNames, DeviceNamesInAnyCaseAndWithAnyExtension)
{
    struct Row {
        const char* path;
        bool device;
    } rows[] = {
        {"NUL", true},
        {"nul.dng", true},
        {"C:\\photos\\Aux.DNG", true},
        {"out/con.tar.gz", true},
        {"nul .dng", true},       // spaces before the dot are dropped
        {"NUL..", true},          // so are trailing dots
        {"C:prn", true},          // drive-relative
        {"COM1", true},
        {"com9.dng", true},
        {"LPT0.tif", true},
        {"COM\xC2\xB9.dng", true}, // superscript one
        {"lpt\xC2\xB3", true},     // superscript three
        {"CONIN$", true},
        {"conout$.txt", true},
        {"nul:x", true},
        {"null.dng", false},
        {"anul.dng", false},
        {"con_1.dng", false},
        {"COM10", false},
        {"COMx.dng", false},
        {"LPT", false},
        {"COM\xC2\xB4", false},
        {"nul\\frame.dng", false}, // only the last part counts
        {"C:\\photos\\", false},
        {"", false},
    };
    // The path is printed in quotes so that trailing spaces, dots and the empty path can be seen
    // when a row fails.
    for (const Row& r : rows) EXPECT_EQ(platform::isWindowsDeviceName(r.path), r.device) << "'" << r.path << "'";
}

// The two answers are independent: a verbatim path can still name a stream, and a drive letter's
// colon never counts as a stream.
TEST(WindowsNames, StreamsAndVerbatimPaths)
{
    struct Row {
        const char* path;
        bool stream;
        bool verbatim;
    } rows[] = {
        {"a.dng:x", true, false},
        {"C:\\d\\a.dng:x.DNG", true, false},
        {"C:a.dng:x", true, false},
        {"\\\\?\\C:\\d\\a.dng:x", true, true},
        {"C:a.dng", false, false},
        {"c:\\d\\a.dng", false, false},
        {"C:/d/a.dng", false, false},
        {"\\\\?\\C:\\d\\a.dng", false, true},
        {"\\\\?\\UNC\\server\\share\\a.dng", false, true},
        {"\\\\server\\share\\a.dng", false, false},
        {"\\\\.\\NUL", false, false},
        {"\\\\.\\C:\\d\\a.dng:x", true, false},
        {"//?/C:/a.dng", false, false},
        {"sub/a.dng", false, false},
    };
    // Paths starting "\\.\" and "//?/" are not verbatim, because only the exact backslash prefix
    // "\\?\" is.
    for (const Row& r : rows) {
        EXPECT_EQ(platform::namesAlternateStream(r.path), r.stream) << r.path;
        EXPECT_EQ(platform::isVerbatimPath(r.path), r.verbatim) << r.path;
    }
}

} // namespace
