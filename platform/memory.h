#pragma once
// The machine's memory, for the default memory budget of a run, and how the heap keeps it.
#include <cstdint>
#include <string>

namespace platform {
// Physical memory in bytes; 0 when the system does not say.
std::uint64_t physicalMemoryBytes();
// The memory this process can have: the least of the physical memory, the memory limit of its
// control group, and what its address-space and data-size limits (as prlimit sets them) leave
// beside what it maps already. 0 when the system says nothing of any of them.
std::uint64_t usableMemoryBytes();
// The memory limit of the control group that /proc/self/cgroup (its text given) names, under
// the folder where the groups are mounted (/sys/fs/cgroup): the least limit of the group and
// of the groups above it, of the unified hierarchy (memory.max) or of the memory controller's
// own (memory/.../memory.limit_in_bytes). 0 when none is set.
std::uint64_t controlGroupMemoryLimit(const std::string& procSelfCgroup, const std::string& mountRoot);
// Keeps freed buffers of up to tens of MiB in the heap for the next ones instead of handing
// them back to the system at once: a run makes and frees buffers of the same sizes over and
// over (each tile's stream, a preview's rows), and memory the system gives anew is faulted in
// page by page, which costs far more than the work on it on some machines. Call before any
// thread starts.
void keepFreedHeapMemory();
} // namespace platform
