#include "sdk/io/replace_file.h"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_replace.h"
#include "platform/temporary_files.h"

dng_replace_file::dng_replace_file(const char* targetPath, uint32 bufferSize) : fTarget(targetPath ? targetPath : "")
{
    std::FILE* f = nullptr;
    int error = 0;
    if (!fTarget.empty()) {
        // Why a target cannot be looked at (a name too long for the system) is said too.
        errno = 0;
        if (platform::isWritableOrAbsent(fTarget.c_str())) f = platform::createTemporary(fTarget, fTempPath);
        error = errno;
    }
    if (!f) {
        bool isFile = false;
        const std::string folder = fTarget.empty() ? std::string() : platform::absentFolderOf(fTarget.c_str(), &isFile);
        if (folder.empty()) {
            ReportUnableToOpen(fTarget.c_str(), error);
        } else {
            // A slip in the folder's name reads as a fault of the file otherwise.
            const std::string detail =
                fTarget + (isFile ? ": \"" + folder + "\" is a file, not a folder" : ": the folder \"" + folder + "\" does not exist");
            ReportError("Unable to open file", detail.c_str());
        }
        ThrowSilentError();
    }
    std::fclose(f);
    try {
        // Errors name the target: the temporary name means nothing to the user.
        fStream = std::make_unique<dng_file_stream>(fTempPath.c_str(), true, bufferSize, fTarget.c_str());
    } catch (...) {
        platform::removeTemporary(fTempPath);
        throw;
    }
}

dng_replace_file::~dng_replace_file()
{
    fStream.reset();
    if (!fCommitted && !fTempPath.empty()) platform::removeTemporary(fTempPath);
}

void dng_replace_file::Finish()
{
    if (!fStream) return;
    fStream->Close();
    fStream.reset();
}

void dng_replace_file::Commit() { CommitTogether({this}); }

void dng_replace_file::CommitTogether(std::initializer_list<dng_replace_file*> files,
                                      bool (*move)(const char* from, const char* to))
{
    CommitFiles(files, false, move);
}

void dng_replace_file::CommitResult(std::initializer_list<dng_replace_file*> files) { CommitFiles(files, true); }

void dng_replace_file::CommitFiles(std::initializer_list<dng_replace_file*> files, bool result,
                                   bool (*move)(const char* from, const char* to))
{
    std::vector<std::pair<std::string, std::string>> moves;
    for (dng_replace_file* f : files) {
        f->Finish();
        moves.emplace_back(f->fTempPath, f->fTarget);
    }
    errno = 0;
    std::vector<platform::LeftAside> leftAside;
    const size_t moved = platform::moveTemporariesIntoPlace(moves, result, &leftAside, move);
    const int error = errno;
    // Where a file could not be put back (its folder changed in that instant) the user is told
    // where the earlier file now is: it is no temporary of ours, and the run leaves it.
    for (const platform::LeftAside& a : leftAside) {
        const std::string why = std::generic_category().message(a.error);
        if (a.kept.empty())
            std::fprintf(stderr, "*** \"%s\" holds this run's new file: taking it back failed (%s)\n", a.target.c_str(),
                         why.c_str());
        else
            std::fprintf(stderr, "*** The earlier \"%s\" could not be put back (%s): it is now \"%s\"%s\n",
                         a.target.c_str(), why.c_str(), a.kept.c_str(),
                         a.holdsNew ? (", and \"" + a.target + "\" holds this run's new file").c_str() : "");
    }
    size_t k = 0;
    for (dng_replace_file* f : files) f->fCommitted = k++ < moved;
    if (moved < moves.size()) {
        // The folder went away or became read-only while the file was written.
        const std::string& target = moves[moved].second;
        const std::string detail = error != 0 ? target + ": " + std::generic_category().message(error) : target;
        ThrowWriteFile(detail.c_str());
    }
}
