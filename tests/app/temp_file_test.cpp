/*
 * Checks that a TempFile holder deletes the file it names when it is reset, reassigned, moved over
 * or destroyed, and keeps the file when released. It also checks that the I/O object's list of
 * converted files and its single conversion delete their files on a resize, on destroyTempFiles
 * and when the object itself is destroyed. Lastly, absoluteDirectory must give the folder of a
 * bare, relative or absolute path. Each fixture test gets a fresh folder, removed in TearDown, in
 * which make() creates files and missing() only names them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/TempFile.h"
#include "io/ZaffrelIO.h"
#include "support/portable.h"
#include "support/synthetic_images.h"

namespace fs = std::filesystem;

namespace {

class TempFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A folder of this process alone: another run of the suite may be at the same test.
        dir = testsupport::freshTempDir("zaffrel_tempfile_");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes a one-character file so that exists() can tell whether a holder deleted it, and
    // returns its path as the holder's string type.
    SdkString make(const char* name)
    {
        const fs::path p = dir / name;
        std::ofstream(p) << "x";
        return SdkString(p.string());
    }
    // Names a file in the folder without creating it, for holders whose file is already gone.
    SdkString missing(const char* name) const { return SdkString((dir / name).string()); }
    static bool exists(const SdkString& s) { return fs::exists(s.str()); }

    fs::path dir;
};

TEST_F(TempFileTest, ResetAssignAndDestroyDeleteTheNamedFile)
{
    const SdkString a = make("a"), b = make("b"), c = make("c");
    {
        TempFile t;
        t.assign(a);
        EXPECT_TRUE(exists(a));
        t.assign(b); // the old file goes, the new one stays
        EXPECT_FALSE(exists(a));
        EXPECT_TRUE(exists(b));
        EXPECT_EQ(t.get(), b);
        t.reset();
        EXPECT_FALSE(exists(b));
        EXPECT_TRUE(t.empty());
        // Left held so that leaving the scope shows the destructor deleting it.
        t.assign(c);
    }
    EXPECT_FALSE(exists(c));
}

TEST_F(TempFileTest, EmptyHoldersAndMissingFilesAreHarmless)
{
    const SdkString keep = make("keep");
    {
        TempFile t;
        t.reset();
        t.assign(keep); // assigning to an empty holder deletes nothing
        EXPECT_TRUE(exists(keep));
        // release hands back the name and empties the holder, so the file outlives the holder's
        // destruction below.
        EXPECT_EQ(t.release(), keep);
        EXPECT_TRUE(t.empty());
    }
    EXPECT_TRUE(exists(keep));

    TempFile gone;
    gone.assign(missing("never"));
    // Replacing a holder whose file never existed must not throw, and neither must the reset that
    // follows.
    EXPECT_NO_THROW(gone.assign(missing("never2")));
    gone.reset();
    EXPECT_TRUE(gone.empty());
    EXPECT_TRUE(exists(keep));
}

TEST_F(TempFileTest, MoveAssignmentDeletesTheTargetsFile)
{
    const SdkString a = make("a"), b = make("b");
    TempFile src, dst;
    src.assign(a);
    dst.assign(b);
    // The target's own file b is deleted before it takes over a; the source is left empty and a
    // survives.
    dst = std::move(src);
    EXPECT_TRUE(src.empty());
    EXPECT_EQ(dst.get(), a);
    EXPECT_TRUE(exists(a));
    EXPECT_FALSE(exists(b));
}

TEST_F(TempFileTest, ConvertedFileListDeletesItsFiles)
{
    auto z = testimg::makeRun(1);
    ZaffrelIO& io = *z->io;
    // Zero entries still creates the list, so convertedFiles is set but empty.
    io.resetTempFiles(0);
    ASSERT_TRUE(io.convertedFiles);
    EXPECT_TRUE(io.convertedFiles->empty());

    io.resetTempFiles(3);
    ASSERT_EQ(io.convertedFiles->size(), 3u);
    const SdkString a = make("a"), b = make("b");
    (*io.convertedFiles)[0].assign(a);
    (*io.convertedFiles)[2].assign(missing("none"));
    // Resetting to two entries clears every holder rather than keeping the first two: a is
    // deleted, the missing file is passed over, and entry 0 comes back empty.
    io.resetTempFiles(2);
    EXPECT_FALSE(exists(a));
    ASSERT_EQ(io.convertedFiles->size(), 2u);
    EXPECT_TRUE((*io.convertedFiles)[0].empty());

    (*io.convertedFiles)[1].assign(b);
    // Deletes b and drops the list itself; a second call on the absent list does nothing.
    io.destroyTempFiles();
    EXPECT_FALSE(exists(b));
    EXPECT_FALSE(io.convertedFiles);
    EXPECT_NO_THROW(io.destroyTempFiles());

    // The I/O object's own destruction deletes what is left.
    const SdkString c = make("c");
    io.resetTempFiles(1);
    (*io.convertedFiles)[0].assign(c);
    io.singleConversion.assign(make("d"));
    // Destroying the run takes the I/O object with it, and that destruction deletes both c and d.
    z.reset();
    EXPECT_FALSE(exists(c));
    EXPECT_FALSE(fs::exists(dir / "d"));
}

TEST(AbsoluteDirectory, OfBareRelativeAndAbsolutePaths)
{
    const fs::path cwd = fs::current_path();
    struct {
        const char* in;
        fs::path want;
    } cases[] = {
        {"name.dng", cwd},
        {"sub/dir/name.dng", cwd / "sub/dir"},
        {"/abs/folder/name.dng", fs::absolute("/abs/folder")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // The result is the path's parent made absolute, so a bare file name gives the current
        // folder.
        EXPECT_EQ(fs::path(absoluteDirectory(SdkString(c.in)).str()), c.want);
    }
}

} // namespace
