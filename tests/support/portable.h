#pragma once
// What the tests need of the system, on Linux and on Windows alike: the process id, the exit
// status of a shell command, environment variables, pipes, and the skip for tests whose judges
// are outside programs of the build machine (python, LibRaw, exiftool, ...), which a Windows
// test run does not have; those tests drive the Windows program from the build machine instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testsupport {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

inline int processId()
{
#ifdef _WIN32
    return _getpid();
#else
    return (int)::getpid();
#endif
}

// The exit status of a command from what std::system or pclose returned; -1 when it did not
// end normally.
inline int exitStatus(int raw)
{
    if (raw == -1) return -1;
#ifdef _WIN32
    return raw;
#else
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
}

// Sets a variable of this process's environment, or removes it when value is null.
inline void setEnvironment(const char* name, const char* value)
{
#ifdef _WIN32
    _putenv_s(name, value ? value : "");
#else
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
#endif
}

inline std::FILE* openPipe(const std::string& command)
{
#ifdef _WIN32
    return ::_popen(command.c_str(), "rb");
#else
    return ::popen(command.c_str(), "r");
#endif
}

inline int closePipe(std::FILE* f)
{
#ifdef _WIN32
    return ::_pclose(f);
#else
    return ::pclose(f);
#endif
}

// A path as UTF-8, whatever the system's narrow encoding is.
inline std::string utf8(const std::filesystem::path& p)
{
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// The build folder, absolute and with the system's separators. Taken when the tests start (on
// Windows against the starting folder, whose drive holds the build), before any test changes
// the current folder.
inline const std::filesystem::path kBuildDir = std::filesystem::absolute(ZAFFREL_BINARY_DIR).make_preferred();

// A program of the build ("make_series", "tests/fake_dng_converter"), with the system's
// suffix for programs. ZAFFREL_TEST_PROGRAMS names another build's folder to take them from,
// when the tests run under an emulator whose system cannot start this build's programs.
inline std::string buildProgram(const std::string& relative)
{
    const char* other = std::getenv("ZAFFREL_TEST_PROGRAMS");
    const std::filesystem::path dir = other && *other ? std::filesystem::u8path(other) : kBuildDir;
    return utf8((dir / std::filesystem::u8path(relative + (kWindows ? ".exe" : ""))).make_preferred());
}

// Whether the tests run under an emulator (qemu's user mode), which ZAFFREL_TEST_PROGRAMS tells.
inline bool underEmulator()
{
    const char* other = std::getenv("ZAFFREL_TEST_PROGRAMS");
    return other && *other;
}

// A unique folder below the system's temporary folder, created empty.
inline std::filesystem::path freshTempDir(const std::string& prefix)
{
    static int counter = 0;
    std::filesystem::path p = std::filesystem::temp_directory_path() /
                              (prefix + std::to_string(processId()) + "_" + std::to_string(++counter));
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p;
}

} // namespace testsupport

// For a test judged by the build machine's outside programs or written for its shell.
#define SKIP_WITHOUT_BUILD_MACHINE_TOOLS()                                                                  \
    do {                                                                                                    \
        if (testsupport::kWindows)                                                                          \
            GTEST_SKIP() << "needs the build machine's outside programs; run against the Windows program " \
                            "from the build machine";                                                       \
    } while (0)

// For a test of what the emulator does differently from the system: it reports no failed start of
// a child and counts its own memory in the child's.
#define SKIP_UNDER_EMULATOR(why)                                                                 \
    do {                                                                                         \
        if (testsupport::underEmulator()) GTEST_SKIP() << "under qemu's user mode " << why;      \
    } while (0)
