#pragma once
// The machine's memory, for the default memory budget of a run, and how the heap keeps it.
#include <cstdint>

namespace platform {
// Physical memory in bytes; 0 when the system does not say.
std::uint64_t physicalMemoryBytes();
// Keeps freed buffers of up to tens of MiB in the heap for the next ones instead of handing
// them back to the system at once: a run makes and frees buffers of the same sizes over and
// over (each tile's stream, a preview's rows), and memory the system gives anew is faulted in
// page by page, which costs far more than the work on it on some machines. Call before any
// thread starts.
void keepFreedHeapMemory();
} // namespace platform
