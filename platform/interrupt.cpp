#include "platform/interrupt.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/process.h"
#include "platform/temporary_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <pthread.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

const char kInterrupted[] = "*** Interrupted: temporary files removed\n";

std::atomic<bool> interrupted{false};

// Once the run's result is in place the run is complete, and a signal ends it as such: 128 +
// the signal always means that an earlier output is as it was. What the run printed is kept
// where no other thread is printing just then (which could hold the flush up for good).
[[noreturn]] void endCompleteRun()
{
#ifdef _WIN32
    ExitProcess(0);
#else
    if (ftrylockfile(stdout) == 0) {
        std::fflush(stdout);
        funlockfile(stdout);
    }
    std::_Exit(0);
#endif
}

#ifdef _WIN32

BOOL WINAPI onConsoleEvent(DWORD event)
{
    int status = 128 + 15;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) status = 128 + 2;
    else if (event == CTRL_CLOSE_EVENT) status = 128 + 1;
    // The system runs this handler on a thread of its own, so it may take locks and allocate.
    const bool complete = holdTemporariesForExit();
    interrupted.store(true);
    // A converter still running would write its files after they were removed.
    endWaitedChildrenForExit();
    removeHeldTemporariesForExit();
    if (complete) endCompleteRun();
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), kInterrupted, (DWORD)(sizeof kInterrupted - 1), &written, nullptr);
    ExitProcess((UINT)status);
    return TRUE;
}

#endif

} // namespace

void removeTemporariesOnInterrupt()
{
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    // Threads started later inherit the mask, so only the watcher ever takes these signals.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int signal = 0;
        while (sigwait(&set, &signal) != 0) {
        }
        const bool complete = holdTemporariesForExit();
        interrupted.store(true);
        // A converter still running would write its files after they were removed.
        endWaitedChildrenForExit();
        removeHeldTemporariesForExit();
        if (complete) endCompleteRun();
        const ssize_t ignored = ::write(2, kInterrupted, sizeof kInterrupted - 1);
        (void)ignored;
        std::_Exit(128 + signal);
    }).detach();
#endif
}

void failWritesRatherThanEndTheRun()
{
#ifndef _WIN32
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

bool interruptInProgress() { return interrupted.load(); }

void awaitInterruptExit()
{
    while (interrupted.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

} // namespace platform
