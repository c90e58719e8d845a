#pragma once
// Starting a child process from an argument vector, waiting for it or not.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct ProcessStart {
    bool started = false;
    int errorNumber = 0;   // why the start failed (errno, or the system's error code)
    std::string errorText; // its text
    int exitCode = 0;      // with waiting: the child's exit code (128 + signal when killed)
    // Without waiting: the child, for childRunning (its process ID, and on Windows its handle).
    long long processId = 0;
    std::shared_ptr<void> process;
};

// args[0] is the program's path (UTF-8), used as it is; the rest are its arguments, each of
// which reaches the child as exactly one argument. The child inherits the environment and the
// standard streams, and starts with every signal at its default and none blocked. A child that
// is waited for runs in a process group of its own (on Windows a job object), with whatever it
// starts, so that an interrupted run can end them all (endWaitedChildrenForExit).
ProcessStart runProcess(const std::vector<std::string>& args, bool wait);

// Whether a child that runProcess started without waiting still runs; empty when the system does
// not tell. A child found ended is reaped, and stays ended for later calls.
std::optional<bool> childRunning(const ProcessStart& child);

// Ends every child that runProcess is waiting for, with the processes it started, and waits
// until the child has ended, so that nothing it writes comes after the run's clean-up. A child
// is asked to end first (SIGTERM) and then made to (SIGKILL; on Windows the job is ended at
// once). No child starts afterwards: call it only on the way out of the process.
void endWaitedChildrenForExit();

// Where Adobe DNG Converter is installed on this system; empty where it does not exist (every
// system but Windows), so that nothing is run unless -dngconverter names a program.
const char* defaultConverterPath();

// One argument quoted so that CommandLineToArgvW gives it back unchanged.
std::string quoteWindowsArgument(const std::string& arg);
// The command line of a Windows child: the program in quotes, then every argument quoted.
std::string windowsCommandLine(const std::vector<std::string>& args);

} // namespace platform
