#pragma once
// Creating a fresh file beside a target, moving it over the target, removing files, and the
// local time with its zone offset.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace platform {
// Creates a new file (never an existing one) named prefix + a unique suffix, opened "wb".
// Returns null when no file can be created; the name is stored in outPath. Where the file name
// would pass the folder's limit, the name part of prefix is shortened before its last keepTail
// bytes (fitFileName).
std::FILE* createUniqueFile(const std::string& prefix, std::string& outPath, std::size_t keepTail = 0);
// The longest file name the folder's file system takes, in the units it counts (bytes; UTF-16
// units on Windows); 255 where the system does not say.
std::size_t fileNameLimit(const std::string& folder);
// prefix + suffix, the file name within the folder's limit: characters are taken out of the name
// part of prefix just before its last keepTail bytes until it fits (the suffix and that tail
// stay whole). Unchanged when it fits already, or when no cut would make it fit.
std::string fitFileName(const std::string& prefix, const std::string& suffix, std::size_t keepTail = 0);
// Moves from over to, replacing an existing file atomically where the system allows it.
bool replaceFile(const char* from, const char* to);
// A file kept under a second name beside its own while a move over it may still be undone.
struct KeptAside {
    std::string path;
    bool linked = false; // a second name of the file, which still has its own; else moved there
};
// Gives the existing file at path a second name, made as the temporaries' (path + a unique
// suffix ending ".tmp"): a hard link, or where the file system makes none, the file moved there.
// A move over path then leaves the earlier file under kept.path, to be put back over path
// (replaceFile) or removed. False with errno set, the file as it was, when neither can be done.
bool keepAside(const std::string& path, KeptAside& kept);
// Undoes keepAside while nothing has been moved over path yet.
bool undoKeepAside(const KeptAside& kept, const std::string& path);
bool removeFile(const char* path);
bool isWritableOrAbsent(const char* path);
// The folder a file path names, when that folder is missing or is a file: a file cannot be made
// there, whatever the system's error says. Empty when the folder is there (or the path names
// none). *isFile tells the two cases apart.
std::string absentFolderOf(const char* path, bool* isFile);
// Broken-down local time and its offset east of UTC in seconds.
void localTime(std::time_t t, std::tm& out, std::int32_t& offsetSeconds);
} // namespace platform
