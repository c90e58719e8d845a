#pragma once
// Telling files apart by what they are, not by how their paths are spelt.
#include <string>

namespace platform {

// True when both UTF-8 paths name one existing file (the same volume and file number), so
// that other spellings, symbolic links and hard links are seen through.
bool sameFile(const std::string& a, const std::string& b);

// What tells one file from another: its volume and its file number there.
struct FileIdentity {
    unsigned long long volume = 0, index = 0;
    bool operator<(const FileIdentity& o) const { return volume != o.volume ? volume < o.volume : index < o.index; }
};
// False when the path names no file that can be identified.
bool identifyFile(const std::string& path, FileIdentity& identity);
// True when the path names something that exists but is not a regular file (a folder, a named
// pipe, a device), following links.
bool existsButNotRegular(const std::string& path);
// True when the path names a device that stores data (a disk, a partition, a loop device: a
// block device; on Windows a volume or a physical drive), following links: what is written
// into it lands on the medium, over what it holds.
bool isStorageDevice(const std::string& path);
// True when the path names an existing folder, following links.
bool isFolder(const std::string& path);
// True when another program holds the file open without letting it be deleted (Windows' sharing
// rules), so that it cannot be replaced; always false where files are not locked so.
bool heldOpenByAnotherProgram(const std::string& path);
// True when the path names an existing entry of any kind (a dangling link counts).
bool entryExists(const std::string& path);

} // namespace platform
