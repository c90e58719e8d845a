#pragma once
// A file's last-write time at the full resolution the file system keeps (100 ns on Windows,
// nanoseconds elsewhere), so that two saves within one second are told apart. The values are
// only compared with each other.
#include <cstdint>
#include <optional>
#include <string>

namespace platform {
// Empty when the file's attributes cannot be read (it does not exist, for example).
std::optional<std::int64_t> lastWriteTime(const std::string& utf8Path);
} // namespace platform
