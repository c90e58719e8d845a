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

} // namespace platform
