#pragma once
// Listing the regular files of one folder (not recursively), for wildcard arguments.
//
// Returns false when the folder does not exist, is not a folder or cannot be opened; the
// names are then left empty. Entries that are not regular files (after following links) are
// left out. An error while stepping from one entry to the next is not swallowed: it throws
// std::filesystem::filesystem_error. Names are UTF-8, in the order the system lists them.
#include <string>
#include <vector>

namespace platform {
bool listRegularFiles(const std::string& utf8Folder, std::vector<std::string>& names);
} // namespace platform
