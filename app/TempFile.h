#pragma once
// A name holder that deletes the named file when it is reset, renamed or destroyed. Every held
// name is listed as a temporary file of the run (platform/temporary_files.h), so that an
// interrupted run removes it too.
#include "sdk/core/string.h"

class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    TempFile(TempFile&& o) noexcept : name(std::move(o.name)) { o.name.Clear(); }
    TempFile& operator=(TempFile&& o) noexcept
    {
        if (this != &o) {
            reset();
            name = std::move(o.name);
            o.name.Clear();
        }
        return *this;
    }
    ~TempFile() { reset(); }

    // Removes the named file (ignoring every failure) and forgets the name.
    void reset() noexcept;
    // Deletes the previously named file, then holds the new name (its file is not touched).
    void assign(const SdkString& newName);
    // As assign, for a name that platform::createTemporary has listed already.
    void adopt(const SdkString& listedName);
    // Forgets the name without touching its file, which is then no longer ours to delete.
    SdkString release();
    const SdkString& get() const { return name; }
    bool empty() const { return name.IsEmpty(); }

private:
    SdkString name;
};

// The absolute folder of a path; the current directory for a bare file name.
SdkString absoluteDirectory(const SdkString& path);
