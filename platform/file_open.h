#pragma once
// Opening files by UTF-8 path, with 64-bit positions. On Windows the wide API takes the path.
#include <cstdint>
#include <cstdio>

namespace platform {
std::FILE* openFile(const char* utf8Path, const char* mode);
// Creates a file that does not exist yet and opens it for writing ("wb"); null with errno
// EEXIST when the name is taken. On Windows what we write can be removed while it is open.
std::FILE* createNewFile(const char* utf8Path);
// Opens a regular file for reading ("rb"); null for anything else (a folder, a named pipe, a
// device), without blocking on it, with errno set to EINVAL.
std::FILE* openRegularFile(const char* utf8Path);
// Opens a file to be written in place ("w"), created or emptied, as the progress file is. A named
// pipe that nobody reads is not waited for: null, as for a file that cannot be opened.
std::FILE* openInPlaceForWriting(const char* utf8Path);
bool seekFile(std::FILE* f, std::uint64_t offset);
long long tellFile(std::FILE* f);
// Writes count zero bytes at offset through the file's descriptor, leaving the stream's own
// position and buffer alone; false where that is not possible.
bool writeZerosAt(std::FILE* f, std::uint64_t offset, std::uint64_t count);
// Cuts the file to length bytes; its stream must have been flushed.
bool truncateFile(std::FILE* f, std::uint64_t length);
} // namespace platform
