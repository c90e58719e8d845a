#pragma once
// Ending an interrupted run cleanly: Ctrl-C, a termination request or a hang-up ends the child
// being waited for (a converter, platform/process.h) and waits for it, then removes every listed
// temporary file (platform/temporary_files.h) and ends the process with the status 128 + the
// signal number (130, 143, 129). Once the run's result is in place (moved there as such) the
// run is complete: a signal that comes later ends it with status 0, its other temporary files
// removed all the same, so that 128 + the signal always means that an earlier output is as it
// was.
namespace platform {

// Call first in main, before any thread is started: the signals are blocked in every thread
// and taken by one watcher thread, which does the removal outside any signal handler. Child
// processes start with the signals unblocked. On Windows a console control handler does the
// same for Ctrl-C and Ctrl-Break (130), closing the console (129), log-off and shut-down (143).
void removeTemporariesOnInterrupt();

// Call first in main too: a write past the file-size limit (ulimit -f) then fails as a write
// error that the run reports and cleans up after, and a write to a pipe nobody reads any more
// (`zaffrel ... | head`) fails quietly while the merge goes on, where the system would otherwise
// end the process, with its temporary files left behind or its finished output reported as a
// failure. Child processes start with the default for both.
void failWritesRatherThanEndTheRun();

// True once an interrupt is being handled. The run's threads go on meanwhile, and the errors
// they meet then come from the removal of their own files: they are not reported.
bool interruptInProgress();

// While an interrupt is being handled, waits for its handler to end the process, so that
// returning from main cannot end it first with the run's own status and files left behind.
void awaitInterruptExit();

} // namespace platform
