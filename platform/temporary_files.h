#pragma once
// The files a run makes for its own use (converted inputs, scratch files, partial outputs),
// listed while they exist so that an interrupted run can remove every one of them. Names are
// UTF-8; one name may be listed more than once, and each listing is undone once.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace platform {

void listTemporary(const std::string& path);
// Undoes one listing; the file is left as it is (it is no longer ours to remove).
void unlistTemporary(const std::string& path);
// Removes the file, ignoring every failure, and undoes one listing, in one step that an
// interruption cannot split.
void removeTemporary(const std::string& path);
// Creates a new file named prefix + a unique suffix ending ".tmp", exclusively (never one that
// exists), lists it and opens it for writing ("wb"), in one step. Null when no file can be
// made; the name is stored in outPath. A name too long for the folder is shortened before the
// last keepTail bytes of prefix (createUniqueFile).
std::FILE* createTemporary(const std::string& prefix, std::string& outPath, std::size_t keepTail = 0);
// Creates the file of exactly that name, exclusively (null with errno EEXIST where the name is
// taken), lists it and opens it for writing ("wb"), in one step.
std::FILE* createListedFile(const std::string& path);
// A target that a commit which failed could not leave as it found it, because the move that
// was to take it back failed as well (errno `error`): its earlier file stays under its second
// name `kept` (empty where it had none), and the target holds this run's new file, or nothing
// (`holdsNew` false: the earlier file had moved aside and the new one had not come).
struct LeftAside {
    std::string target;
    std::string kept;
    bool holdsNew = true;
    int error = 0;
};
// Moves a file over another (replaceFile); a test gives one of its own that fails where it wants.
using FileMove = bool (*)(const char* from, const char* to);
// Moves each listed temporary file over its target, in order, and unlists the ones moved, in one
// step that an interruption cannot split: it comes before the first move or after the last.
// Stops at the first move that fails and returns its index (errno says why); moves.size() when
// every one was made. With `result`, files that are the run's result: once every one is in
// place the run is complete (holdTemporariesForExit tells). The files commit as one: a move that
// fails takes the ones before it back, every target left with the file it had (none where it
// had none); where that fails too, the target is added to leftAside, if given.
std::size_t moveTemporariesIntoPlace(const std::vector<std::pair<std::string, std::string>>& moves, bool result = false,
                                     std::vector<LeftAside>* leftAside = nullptr, FileMove move = nullptr);
// Locks the list for the way out of the process, so that no thread can make, list or move
// another file, and tells whether the run's result is in place by then. The list stays locked.
bool holdTemporariesForExit();
// Removes every listed file, the list held: call it only on the way out of the process.
void removeHeldTemporariesForExit();
// The number of listed names (for tests).
std::size_t temporaryCount();

} // namespace platform
