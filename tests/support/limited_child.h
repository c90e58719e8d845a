#pragma once
// Runs a program as a child under system limits: the largest file it may write (RLIMIT_FSIZE)
// and the number of files it may hold open (RLIMIT_NOFILE). Its standard output and error come
// back through pipes, which no file-size limit reaches. POSIX only.
#ifndef _WIN32
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace testsupport {

struct Limits {
    long long fileSize = -1;  // bytes; -1: unlimited
    long long openFiles = -1; // descriptors, standard input, output and error included; -1: as now
};

inline ChildRun runLimited(const std::vector<std::string>& args, const Limits& limits)
{
    ChildRun result;
    int out[2], err[2];
    if (::pipe(out) != 0) return result;
    if (::pipe(err) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) ::dup2(devNull, 0);
        // Nothing of the test process stays open, so the descriptor limit is the child's alone.
        for (int fd = 3; fd < 4096; ++fd) ::close(fd);
        if (limits.fileSize >= 0) {
            const struct rlimit r{(rlim_t)limits.fileSize, (rlim_t)limits.fileSize};
            ::setrlimit(RLIMIT_FSIZE, &r);
        }
        if (limits.openFiles >= 0) {
            const struct rlimit r{(rlim_t)limits.openFiles, (rlim_t)limits.openFiles};
            ::setrlimit(RLIMIT_NOFILE, &r);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return result;
    }
    result.started = true;
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                texts[k]->append(buf, (size_t)n);
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[k].fd);
                fds[k].fd = -1;
                --open;
            }
        }
    }
    for (const auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) {
        result.status = 128 + WTERMSIG(status);
        result.signalled = true;
    }
    return result;
}

} // namespace testsupport
#endif
