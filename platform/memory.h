#pragma once
// The machine's memory, for the default memory budget of a run.
#include <cstdint>

namespace platform {
// Physical memory in bytes; 0 when the system does not say.
std::uint64_t physicalMemoryBytes();
} // namespace platform
