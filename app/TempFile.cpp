/*
 * Keeps a temporary file's name in step with the run's list of temporaries. assign lists a name
 * before holding it, and adopt holds a name that is already listed. release unlists the name and
 * hands it back, while reset deletes the file and forgets the name. absoluteDirectory finds the
 * absolute folder that holds a path.
 */
#include "app/TempFile.h"

#include <filesystem>

#include "platform/paths.h"
#include "platform/temporary_files.h"
#include "platform/utf8_path.h"

void TempFile::reset() noexcept
{
    // An empty name holds nothing, so moved-from and released holders delete nothing.
    if (name.IsEmpty()) return;
    // Failures are swallowed because reset is noexcept and runs from the destructor.
    try {
        platform::removeTemporary(name.str());
    } catch (...) {
    }
    name.Clear();
}

void TempFile::assign(const SdkString& newName)
{
    reset();
    // Listed before it is held, so that an interrupted run removes it too.
    platform::listTemporary(newName.str());
    name = newName;
}

void TempFile::adopt(const SdkString& listedName)
{
    reset();
    name = listedName;
}

SdkString TempFile::release()
{
    // Once unlisted, an interrupted run no longer removes the file the caller now keeps.
    platform::unlistTemporary(name.str());
    SdkString kept = std::move(name);
    name.Clear();
    return kept;
}

SdkString absoluteDirectory(const SdkString& path)
{
    namespace fs = std::filesystem;
    const fs::path parent = platform::pathFromUtf8(path.str()).parent_path();
    // A bare file name has an empty parent path.
    if (parent.empty()) return SdkString(platform::utf8FromPath(fs::current_path()));
    return SdkString(platform::absolutePath(platform::utf8FromPath(parent)));
}
