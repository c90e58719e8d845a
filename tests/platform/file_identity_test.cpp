#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_identity.h"
#include "platform/file_open.h"
#include "tests/support/run_program.h"

namespace fs = std::filesystem;

namespace {

// A pipe with no writer, under a name that opening would block on (a named pipe of the system).
class Pipe {
public:
    explicit Pipe([[maybe_unused]] const testsupport::ScratchDir& dir)
    {
#ifdef _WIN32
        name_ = "\\\\.\\pipe\\zaffrel_test_" + std::to_string(testsupport::processId());
        handle_ = CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0, nullptr);
        ok_ = handle_ != INVALID_HANDLE_VALUE;
#else
        name_ = dir.file("pipe.dng");
        ok_ = ::mkfifo(name_.c_str(), 0600) == 0;
#endif
    }
    ~Pipe()
    {
#ifdef _WIN32
        if (ok_) CloseHandle(handle_);
#endif
    }
    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    bool ok_ = false;
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#endif
};

TEST(FileIdentity, SeesThroughSpellingsAndLinks)
{
    testsupport::ScratchDir dir;
    const std::string a = dir.file("a.dng"), b = dir.file("b.dng");
    std::ofstream(a) << "a";
    std::ofstream(b) << "a";
    fs::create_directory(dir.file("sub"));
    // Windows lets only some users make links; there the case goes when the link cannot be made.
    std::error_code linkError;
    fs::create_symlink(a, dir.file("soft.dng"), linkError);
    if (!testsupport::kWindows) {
        ASSERT_FALSE(linkError) << linkError.message();
    }
    fs::create_hard_link(a, dir.file("hard.dng"));
    struct Case {
        std::string other;
        bool same;
    } cases[] = {
        {a, true},
        {dir.file("sub/../a.dng"), true},
        {dir.file("./a.dng"), true},
        {dir.file("soft.dng"), true},
        {dir.file("hard.dng"), true},
        {b, false},                       // equal content is not identity
        {dir.file("missing.dng"), false},
    };
    for (const Case& c : cases) {
        if (linkError && c.other == dir.file("soft.dng")) continue;
        EXPECT_EQ(platform::sameFile(a, c.other), c.same) << c.other;
    }
    EXPECT_FALSE(platform::sameFile(dir.file("missing.dng"), dir.file("missing.dng")));
}

TEST(FileIdentity, NonRegularFilesAreNotOpenedForReading)
{
    testsupport::ScratchDir dir;
    const std::string regular = dir.file("r.dng");
    std::ofstream(regular) << "r";
    const Pipe pipe(dir);
    ASSERT_TRUE(pipe.ok());
    const std::string& fifo = pipe.name();
    EXPECT_FALSE(platform::existsButNotRegular(regular));
    EXPECT_TRUE(platform::existsButNotRegular(fifo));
    EXPECT_TRUE(platform::existsButNotRegular(testsupport::utf8(dir.path())));
    EXPECT_FALSE(platform::existsButNotRegular(dir.file("missing")));
    EXPECT_TRUE(platform::entryExists(fifo));
    EXPECT_FALSE(platform::entryExists(dir.file("missing")));

    std::FILE* f = platform::openRegularFile(regular.c_str());
    ASSERT_TRUE(f);
    EXPECT_EQ(std::fgetc(f), 'r');
    std::fclose(f);
    // Would block for good on a pipe without a writer; here it returns at once.
    for (const std::string& p : {fifo, testsupport::utf8(dir.path()), std::string(testsupport::kWindows ? "NUL" : "/dev/zero")}) {
        errno = 0;
        EXPECT_EQ(platform::openRegularFile(p.c_str()), nullptr) << p;
        EXPECT_EQ(errno, EINVAL) << p;
    }
}

// Only a disk, a partition or a volume is a storage device: files, folders, pipes and character
// devices are not, however they are spelt (on Windows every file opens as a disk too).
TEST(FileIdentity, StorageDevicesAreDisksNotTheFilesOnThem)
{
    testsupport::ScratchDir dir;
    const std::string regular = dir.file("progress.txt");
    std::ofstream(regular) << "50";
    const Pipe pipe(dir);
    ASSERT_TRUE(pipe.ok());
    std::vector<std::string> notDevices = {regular, testsupport::utf8(dir.path()), pipe.name(), dir.file("missing")};
#ifdef _WIN32
    const std::string absolute = testsupport::utf8(fs::absolute(fs::u8path(regular)));
    notDevices.insert(notDevices.end(), {"NUL", "\\\\?\\" + absolute, "\\\\.\\" + absolute, regular + "."});
    // The volume the folder lies on, where the system lets it be opened (wine does not).
    const std::string volume = "\\\\.\\" + absolute.substr(0, 2);
    const HANDLE h = CreateFileA(volume.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        EXPECT_TRUE(platform::isStorageDevice(volume)) << volume;
    }
#else
    notDevices.push_back("/dev/null");
    for (const char* disk : {"/dev/loop0", "/dev/vda", "/dev/sda"})
        if (fs::is_block_file(disk)) {
            EXPECT_TRUE(platform::isStorageDevice(disk)) << disk;
        }
#endif
    for (const std::string& p : notDevices) EXPECT_FALSE(platform::isStorageDevice(p)) << p;
}

// Windows will not let a file be replaced while another program holds it open without sharing
// its deletion (an editor, a viewer); nothing locks files so elsewhere.
TEST(FileIdentity, FileHeldOpenWithoutSharingItsDeletion)
{
    if (!testsupport::kWindows) GTEST_SKIP() << "files are locked against replacing on Windows only";
#ifdef _WIN32
    testsupport::ScratchDir dir;
    const std::string held = dir.file("held.dng");
    std::ofstream(held) << "h";
    EXPECT_FALSE(platform::heldOpenByAnotherProgram(held));
    EXPECT_FALSE(platform::heldOpenByAnotherProgram(dir.file("missing.dng")));
    struct Case {
        DWORD share;
        bool held;
    } cases[] = {
        {FILE_SHARE_READ, true},
        {0, true},
        {FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        {FILE_SHARE_READ | FILE_SHARE_DELETE, false},
    };
    for (const Case& c : cases) {
        const HANDLE h = CreateFileA(held.c_str(), GENERIC_READ, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_EQ(platform::heldOpenByAnotherProgram(held), c.held) << "share mode " << c.share;
        CloseHandle(h);
    }
    EXPECT_FALSE(platform::heldOpenByAnotherProgram(held));
#endif
}

} // namespace
