#pragma once
// A name holder that deletes the named file when it is reset, renamed or destroyed.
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
    // Forgets the name without touching its file, which is then no longer ours to delete.
    SdkString release()
    {
        SdkString kept = std::move(name);
        name.Clear();
        return kept;
    }
    const SdkString& get() const { return name; }
    bool empty() const { return name.IsEmpty(); }

private:
    SdkString name;
};

// The absolute folder of a path; the current directory for a bare file name.
SdkString absoluteDirectory(const SdkString& path);
