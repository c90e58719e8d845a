#pragma once
// Whether a process with a given executable file name is running.
#include <optional>
#include <string>

namespace platform {

// true when some process's executable file name (without folder) equals name, ASCII letters
// compared without regard to case; empty when the process list cannot be read. On Linux a
// process counts by the file its exe link names or by its command name (which is what a script
// started by its own path shows).
std::optional<bool> isProcessRunning(const std::string& name);

// Whether the editor round trip looks for its editor by name in the process list: on Windows,
// where the program started may hand the file to a copy of the editor that runs already and end
// at once. Elsewhere no such editor runs, and the round trip waits for the program it started.
constexpr bool kEditorFoundByName =
#ifdef _WIN32
    true;
#else
    false;
#endif

} // namespace platform
