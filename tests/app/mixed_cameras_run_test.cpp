// A frame from another camera whose raw image has the size and layout of the reference merges,
// with a warning that names both files and both cameras.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/run_program.h"

namespace fs = std::filesystem;
using testsupport::quote;

namespace {

void makeDng(const std::string& path, const std::string& options)
{
    const auto r = testsupport::runCommand(testsupport::fixtureWriter() + " " + quote(path) + " " + options);
    ASSERT_EQ(r.status, 0) << r.err;
}

TEST(MixedCameras, FrameOfAnotherCameraMergesWithAWarning)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    testsupport::ScratchDir dir;
    const std::string p = fs::canonical(dir.path()).string() + "/";
    const std::string fixture = "Zaffrel Fixture Camera";
    makeDng(p + "a.dng", "");
    makeDng(p + "same.dng", "--seed 2");
    makeDng(p + "other.dng", "--seed 3 --camera " + quote("Other Camera"));
    // A name that would drive the terminal is shown without its control bytes.
    makeDng(p + "odd.dng", "--seed 4 --camera " + quote("Odd\x1b[2JCam"));
    auto warning = [&](const std::string& frame, const std::string& frameCamera, const std::string& reference,
                       const std::string& referenceCamera) {
        return "*** Warning: the input \"" + p + frame + "\" is from another camera (\"" + frameCamera + "\") than \"" +
               p + reference + "\" (\"" + referenceCamera + "\"); merged all the same\n";
    };
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"a.dng", "other.dng"}, warning("other.dng", "Other Camera", "a.dng", fixture)},
        {{"a.dng", "same.dng", "other.dng"}, warning("other.dng", "Other Camera", "a.dng", fixture)},
        {{"-median", "a.dng", "other.dng", "same.dng"}, warning("other.dng", "Other Camera", "a.dng", fixture)},
        // The reference is the target frame, wherever it stands in the list.
        {{"-target", "1", "a.dng", "other.dng"}, warning("a.dng", fixture, "other.dng", "Other Camera")},
        {{"a.dng", "odd.dng"}, warning("odd.dng", "Odd?[2JCam", "a.dng", fixture)},
        {{"a.dng", "same.dng"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{testsupport::zaffrelBinary(), "-o", p + "out.dng"};
        std::string trace;
        for (const std::string& a : c.args) {
            args.push_back(a.size() > 4 && a.compare(a.size() - 4, 4, ".dng") == 0 ? p + a : a);
            trace += a + " ";
        }
        SCOPED_TRACE(trace);
        const testsupport::ChildRun r = testsupport::runChild(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(fs::exists(p + "out.dng"));
        fs::remove(p + "out.dng");
    }
}

} // namespace
