#pragma once
// Byte streams with 64-bit positions and an endian setting: files and memory.
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "sdk/core/errors.h"
#include "sdk/core/string.h"

class dng_stream {
public:
    virtual ~dng_stream() = default;

    uint64 Position() const { return fPosition; }
    virtual uint64 Length() = 0;
    void SetReadPosition(uint64 pos) { fPosition = pos; }
    void SetWritePosition(uint64 pos) { fPosition = pos; }
    void Skip(uint64 n) { fPosition += n; }

    // Reads exactly count bytes; past the end raises 100011.
    void Get(void* data, uint64 count);
    void Put(const void* data, uint64 count);
    virtual void Flush() {}

    void SetBigEndian(bool big = true) { fBigEndian = big; }
    void SetLittleEndian() { fBigEndian = false; }
    bool BigEndian() const { return fBigEndian; }

    uint8 Get_uint8();
    uint16 Get_uint16();
    uint32 Get_uint32();
    uint64 Get_uint64();
    int32 Get_int32() { return (int32)Get_uint32(); }
    real32 Get_real32();
    real64 Get_real64();
    void Put_uint8(uint8 v) { Put(&v, 1); }
    void Put_uint16(uint16 v);
    void Put_uint32(uint32 v);
    void Put_uint64(uint64 v);
    void Put_real32(real32 v);
    void Put_real64(real64 v);

protected:
    virtual void DoRead(void* data, uint64 count, uint64 offset) = 0;
    virtual void DoWrite(const void* data, uint64 count, uint64 offset) = 0;

private:
    uint64 fPosition = 0;
    bool fBigEndian = false;
};

// A regular file opened for reading, or created (replaced) for writing. An open failure (a
// folder, pipe or device given for reading included) reports "Unable to open file" with the
// path and raises the silent 100002; when the system is out of file descriptors, space or
// write access, the reason follows the path. Read and write errors name the file (nameInMessages
// when given, else the path) and the system's reason.
class dng_file_stream final : public dng_stream {
public:
    dng_file_stream(const char* path, bool forWrite = false, uint32 bufferSize = 8192,
                    const char* nameInMessages = nullptr);
    ~dng_file_stream() override;
    uint64 Length() override;
    // Cuts a prefilled file back to the bytes written.
    void Flush() override;
    // Flushes and closes the file; a write the system reports only now (some network and
    // removable file systems do) fails here as any other. The stream is unusable afterwards.
    void Close();

    // Writes zeros over the first bytes of a new file on a thread of its own, while the caller
    // still prepares the data: the data then lands in page-cache pages already made, which on
    // some systems is many times faster than making fresh ones on the writing thread. The
    // first write waits for the thread, which stops between chunks. Only before any write.
    void Prefill(uint64 bytes);

protected:
    void DoRead(void* data, uint64 count, uint64 offset) override;
    void DoWrite(const void* data, uint64 count, uint64 offset) override;

private:
    void StopPrefill();
    [[noreturn]] void ThrowFileError(bool writing, int error) const;

    std::string fName;
    std::FILE* fFile = nullptr;
    bool fForWrite = false;
    uint64 fLength = 0;
    uint64 fFilePos = (uint64)-1;
    std::thread fPrefill;
    std::atomic<bool> fStopPrefill{false};
    std::atomic<uint64> fPrefilledEnd{0};
};

// Reports "Unable to open file" with the path, followed by the system's reason when the file
// could not be made or opened for want of file descriptors, space or write access: the
// name itself is then not the cause.
void ReportUnableToOpen(const char* path, int error);

class dng_memory_stream final : public dng_stream {
public:
    dng_memory_stream() = default;
    explicit dng_memory_stream(std::vector<uint8> data) : fData(std::move(data)) {}
    dng_memory_stream(const void* data, uint64 size);
    uint64 Length() override { return fData.size(); }
    const std::vector<uint8>& Data() const { return fData; }
    std::vector<uint8>& Data() { return fData; }

protected:
    void DoRead(void* data, uint64 count, uint64 offset) override;
    void DoWrite(const void* data, uint64 count, uint64 offset) override;

private:
    std::vector<uint8> fData;
};
