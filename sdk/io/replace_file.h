#pragma once
// An output file written beside its target under a temporary name and moved over the target
// only when Commit() is reached, so a failed write leaves an existing file as it was and no
// partial output behind.
#include <initializer_list>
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
    const std::string& Target() const { return fTarget; }
    // Flushes and closes the file under its temporary name, where it can be read back; a write
    // error raises 100010 naming the target. Commit does it when it has not been done.
    void Finish();
    // Finishes the file and moves it over the target; a failure raises 100010.
    void Commit();
    // Finishes every file, then moves them all over their targets in one step that an
    // interruption cannot split: a write error leaves every target as it was. Where a target
    // cannot be put back as it was, a line says where its earlier file is. A test gives the
    // move (platform::FileMove) that fails where it wants; null: the system's.
    static void CommitTogether(std::initializer_list<dng_replace_file*> files,
                               bool (*move)(const char* from, const char* to) = nullptr);
    // CommitTogether for the files that are the run's result: once they are all in place the
    // run is complete, and an interruption that comes later ends it as such (platform/interrupt.h).
    static void CommitResult(std::initializer_list<dng_replace_file*> files);

private:
    static void CommitFiles(std::initializer_list<dng_replace_file*> files, bool result,
                            bool (*move)(const char* from, const char* to) = nullptr);

    std::string fTarget;
    std::string fTempPath;
    std::unique_ptr<dng_file_stream> fStream;
    bool fCommitted = false;
};
