#pragma once
// Creating a fresh file beside a target, moving it over the target, removing files, and the
// local time with its zone offset.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace platform {
// Creates a new file (never an existing one) named prefix + a unique suffix, opened "wb".
// Returns null when no file can be created; the name is stored in outPath.
std::FILE* createUniqueFile(const std::string& prefix, std::string& outPath);
// Moves from over to, replacing an existing file atomically where the system allows it.
bool replaceFile(const char* from, const char* to);
bool removeFile(const char* path);
bool isWritableOrAbsent(const char* path);
// The folder a file path names, when that folder is missing or is a file: a file cannot be made
// there, whatever the system's error says. Empty when the folder is there (or the path names
// none). *isFile tells the two cases apart.
std::string absentFolderOf(const char* path, bool* isFile);
// Broken-down local time and its offset east of UTC in seconds.
void localTime(std::time_t t, std::tm& out, std::int32_t& offsetSeconds);
} // namespace platform
