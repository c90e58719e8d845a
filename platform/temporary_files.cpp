#include "platform/temporary_files.h"

#include <map>
#include <mutex>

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

std::FILE* createTemporary(const std::string& prefix, std::string& outPath, std::size_t keepTail)
{
    Listing& l = listing();
    std::lock_guard<std::mutex> g(l.lock);
    std::string made;
    std::FILE* f = createUniqueFile(prefix, made, keepTail);
    if (!f) return nullptr;
    try {
        ++l.names[made];
    } catch (...) {
        std::fclose(f);
        removeFile(made.c_str());
        throw;
    }
    outPath = made;
    return f;
}

std::size_t moveTemporariesIntoPlace(const std::vector<std::pair<std::string, std::string>>& moves, bool result)
{
    Listing& l = listing();
    std::lock_guard<std::mutex> g(l.lock);
    for (std::size_t i = 0; i < moves.size(); ++i) {
        if (!replaceFile(moves[i].first.c_str(), moves[i].second.c_str())) return i;
        unlistLocked(l, moves[i].first);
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
