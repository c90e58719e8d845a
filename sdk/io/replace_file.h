#pragma once
// An output file written beside its target under a temporary name and moved over the target
// only when Commit() is reached, so a failed write leaves an existing file as it was and no
// partial output behind.
#include <memory>
#include <string>

#include "sdk/io/stream.h"

class dng_replace_file {
public:
    // A target that cannot be written (missing folder, no permission, a folder of that name)
    // reports "Unable to open file" with the target path and raises the silent 100002.
    explicit dng_replace_file(const char* targetPath, uint32 bufferSize = 8192);
    ~dng_replace_file();
    dng_replace_file(const dng_replace_file&) = delete;
    dng_replace_file& operator=(const dng_replace_file&) = delete;

    dng_stream& Stream() { return *fStream; }
    // See dng_file_stream::Prefill: for a file of about that many bytes, before it is written.
    void Prefill(uint64 bytes) { fStream->Prefill(bytes); }
    const std::string& TempPath() const { return fTempPath; }
    // Flushes, closes and moves the file over the target; a failure raises 100010.
    void Commit();

private:
    std::string fTarget;
    std::string fTempPath;
    std::unique_ptr<dng_file_stream> fStream;
    bool fCommitted = false;
};
