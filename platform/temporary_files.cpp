#include "platform/temporary_files.h"

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/file_identity.h"
#include "platform/file_open.h"
#include "platform/file_replace.h"

namespace platform {

namespace {

struct Listing {
    std::mutex lock;
    std::map<std::string, unsigned> names;
    bool resultInPlace = false;
};

// Never destroyed: an interruption may come while static objects are being torn down.
Listing& listing()
{
    static Listing* l = new Listing;
    return *l;
}

void unlistLocked(Listing& l, const std::string& path)
{
    const auto it = l.names.find(path);
    if (it == l.names.end()) return;
    if (--it->second == 0) l.names.erase(it);
}

} // namespace

void listTemporary(const std::string& path)
{
    if (path.empty()) return;
    Listing& l = listing();
    std::lock_guard<std::mutex> g(l.lock);
    ++l.names[path];
}

void unlistTemporary(const std::string& path)
{
    Listing& l = listing();
    std::lock_guard<std::mutex> g(l.lock);
    unlistLocked(l, path);
}

void removeTemporary(const std::string& path)
{
    if (path.empty()) return;
    Listing& l = listing();
    std::lock_guard<std::mutex> g(l.lock);
    removeFile(path.c_str());
    unlistLocked(l, path);
}

namespace {

// Lists a file just made, the list locked; the file goes again when it cannot be listed.
void listMade(Listing& l, std::FILE* f, const std::string& made)
{
    try {
        ++l.names[made];
    } catch (...) {
        std::fclose(f);
        removeFile(made.c_str());
        throw;
    }
}

} // namespace

std::FILE* createTemporary(const std::string& prefix, std::string& outPath, std::size_t keepTail)
{
    Listing& l = listing();
    std::lock_guard<std::mutex> g(l.lock);
    std::string made;
    std::FILE* f = createUniqueFile(prefix, made, keepTail);
    if (!f) return nullptr;
    listMade(l, f, made);
    outPath = made;
    return f;
}

std::FILE* createListedFile(const std::string& path)
{
    Listing& l = listing();
    std::lock_guard<std::mutex> g(l.lock);
    std::FILE* f = createNewFile(path.c_str());
    if (f) listMade(l, f, path);
    return f;
}

namespace {

// The first `count` moves taken back, the last first: each target gets its earlier file back,
// or, where it had none, the new file goes back under its temporary name, which the run removes.
// What cannot be put back stays where it is, the earlier file under its kept name: never lost,
// and told in leftAside.
void takeBackMoves(const std::vector<std::pair<std::string, std::string>>& moves, const std::vector<KeptAside>& kept,
                   std::size_t count, FileMove move, std::vector<LeftAside>& leftAside)
{
    for (std::size_t i = count; i-- > 0;) {
        const std::string& target = moves[i].second;
        const bool back = !kept[i].path.empty() ? move(kept[i].path.c_str(), target.c_str())
                                                : move(target.c_str(), moves[i].first.c_str());
        if (!back) leftAside.push_back({target, kept[i].path, true, errno});
    }
}

} // namespace

std::size_t moveTemporariesIntoPlace(const std::vector<std::pair<std::string, std::string>>& moves, bool result,
                                     std::vector<LeftAside>* leftAside, FileMove move)
{
    if (!move) move = replaceFile;
    Listing& l = listing();
    std::lock_guard<std::mutex> g(l.lock);
    // The files commit as one: every target but the last keeps its earlier file under a second
    // name until the last move is made, so that a move that fails (a folder or a file made
    // read-only or immutable meanwhile) puts back every earlier file instead of leaving one new
    // file beside another's earlier one.
    std::vector<KeptAside> kept(moves.size());
    for (std::size_t i = 0; i < moves.size(); ++i) {
        const std::string& target = moves[i].second;
        const bool keep = i + 1 < moves.size() && entryExists(target);
        if ((keep && !keepAside(target, kept[i])) || !move(moves[i].first.c_str(), target.c_str())) {
            const int error = errno;
            std::vector<LeftAside> notBack;
            // An earlier file moved aside (no second name on this file system) that cannot move
            // back leaves its target empty; a second name that cannot go is one more name of a
            // file still in place.
            if (!kept[i].path.empty() && !undoKeepAside(kept[i], target) && !kept[i].linked)
                notBack.push_back({target, kept[i].path, false, errno});
            takeBackMoves(moves, kept, i, move, notBack);
            if (leftAside) leftAside->insert(leftAside->end(), notBack.begin(), notBack.end());
            errno = error;
            return i;
        }
    }
    for (std::size_t i = 0; i < moves.size(); ++i) {
        unlistLocked(l, moves[i].first);
        if (!kept[i].path.empty()) removeFile(kept[i].path.c_str());
    }
    if (result) l.resultInPlace = true;
    return moves.size();
}

bool holdTemporariesForExit()
{
    Listing& l = listing();
    l.lock.lock(); // left locked on purpose: the process ends next
    return l.resultInPlace;
}

void removeHeldTemporariesForExit()
{
    for (const auto& entry : listing().names) removeFile(entry.first.c_str());
}

std::size_t temporaryCount()
{
    Listing& l = listing();
    std::lock_guard<std::mutex> g(l.lock);
    return l.names.size();
}

} // namespace platform
