#pragma once
// Runs a program without a shell and measures it: exit status (128 + the signal when one ended
// it), processor time and peak resident memory of that one child, standard output and error.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

extern char** environ;

namespace testsupport {

struct ChildRun {
    int status = -1;
    bool signalled = false;
    double cpuSeconds = 0;
    long maxRssMiB = 0;
    std::string out;
    std::string err;
};

class Child {
public:
    // Starts args[0] with the arguments; stdin is /dev/null.
    explicit Child(const std::vector<std::string>& args)
    {
        static int counter = 0;
        const auto base = std::filesystem::temp_directory_path() /
                          ("zaffrel_child_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
        outPath_ = base.string() + ".out";
        errPath_ = base.string() + ".err";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, args[0].c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Child()
    {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        std::error_code ec;
        std::filesystem::remove(outPath_, ec);
        std::filesystem::remove(errPath_, ec);
    }
    pid_t pid() const { return pid_; }
    // True once the child has ended (without waiting).
    bool ended()
    {
        if (done_ || pid_ <= 0) return true;
        int status = 0;
        struct rusage ru {};
        if (::wait4(pid_, &status, WNOHANG, &ru) == pid_) finish(status, ru);
        return done_;
    }
    const ChildRun& wait()
    {
        if (!done_ && pid_ > 0) {
            int status = 0;
            struct rusage ru {};
            while (::wait4(pid_, &status, 0, &ru) < 0 && errno == EINTR) {
            }
            finish(status, ru);
        }
        return result_;
    }
    std::string errSoFar() const { return readFile(errPath_); }

private:
    void finish(int status, const struct rusage& ru)
    {
        done_ = true;
        if (WIFEXITED(status)) result_.status = WEXITSTATUS(status);
        else if (WIFSIGNALED(status)) {
            result_.status = 128 + WTERMSIG(status);
            result_.signalled = true;
        }
        result_.cpuSeconds = (double)ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + (double)ru.ru_stime.tv_sec +
                             ru.ru_stime.tv_usec * 1e-6;
        result_.maxRssMiB = ru.ru_maxrss / 1024;
        result_.out = readFile(outPath_);
        result_.err = readFile(errPath_);
    }
    pid_t pid_ = -1;
    bool done_ = false;
    std::string outPath_, errPath_;
    ChildRun result_;
};

inline ChildRun runChild(const std::vector<std::string>& args)
{
    Child c(args);
    return c.wait();
}

} // namespace testsupport
