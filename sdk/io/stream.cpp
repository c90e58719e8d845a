/*
 * Implements a byte stream with a logical position and byte order, plus file and memory back ends
 * for it. dng_stream keeps the position and byte order. Get and Put check and advance the position
 * and pass the raw transfer to DoRead or DoWrite at that offset. The typed Get_ and Put_ methods
 * build values from bytes in the chosen order on top of them. dng_file_stream remembers where its
 * FILE is positioned (fFilePos) so that it can skip needless seeks, and keeps fLength as the file
 * size or the furthest byte written. It may run a prefill thread, which every write, flush and
 * destruction stops first. dng_memory_stream keeps its bytes in a vector that writes grow.
 */
#include "sdk/io/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/file_open.h"

void dng_stream::Get(void* data, uint64 count)
{
    if (count == 0) return;
    const uint64 len = Length();
    // The test is written as count > len - fPosition so that a huge count cannot wrap the sum. A
    // position already past the end, which Skip or SetReadPosition can leave, fails the first
    // test. For example, with length 10, position 8 and count 3, 3 > 2 throws.
    if (fPosition > len || count > len - fPosition) ThrowEndOfFile();
    DoRead(data, count, fPosition);
    fPosition += count;
}

void dng_stream::Put(const void* data, uint64 count)
{
    if (count == 0) return;
    DoWrite(data, count, fPosition);
    fPosition += count;
}

uint8 dng_stream::Get_uint8()
{
    uint8 v;
    Get(&v, 1);
    return v;
}
uint16 dng_stream::Get_uint16()
{
    uint8 b[2];
    Get(b, 2);
    return fBigEndian ? (uint16)((b[0] << 8) | b[1]) : (uint16)((b[1] << 8) | b[0]);
}
uint32 dng_stream::Get_uint32()
{
    uint8 b[4];
    Get(b, 4);
    return fBigEndian ? ((uint32)b[0] << 24) | ((uint32)b[1] << 16) | ((uint32)b[2] << 8) | b[3]
                      : ((uint32)b[3] << 24) | ((uint32)b[2] << 16) | ((uint32)b[1] << 8) | b[0];
}
// Each half is read in stream order, so in big-endian order the first word read is the high one.
uint64 dng_stream::Get_uint64()
{
    const uint64 a = Get_uint32();
    const uint64 b = Get_uint32();
    return fBigEndian ? (a << 32) | b : (b << 32) | a;
}
real32 dng_stream::Get_real32()
{
    const uint32 u = Get_uint32();
    real32 f;
    std::memcpy(&f, &u, 4);
    return f;
}
real64 dng_stream::Get_real64()
{
    const uint64 u = Get_uint64();
    real64 f;
    std::memcpy(&f, &u, 8);
    return f;
}
void dng_stream::Put_uint16(uint16 v)
{
    uint8 b[2];
    if (fBigEndian) { b[0] = v >> 8; b[1] = (uint8)v; }
    else { b[0] = (uint8)v; b[1] = v >> 8; }
    Put(b, 2);
}
void dng_stream::Put_uint32(uint32 v)
{
    uint8 b[4];
    // Byte i of the value (least significant first) lands at index i, or at 3 - i when big-endian:
    // 0x11223344 is written as 11 22 33 44 in big-endian order and 44 33 22 11 in little-endian
    // order.
    for (int i = 0; i < 4; ++i) b[fBigEndian ? 3 - i : i] = (uint8)(v >> (8 * i));
    Put(b, 4);
}
void dng_stream::Put_uint64(uint64 v)
{
    uint8 b[8];
    for (int i = 0; i < 8; ++i) b[fBigEndian ? 7 - i : i] = (uint8)(v >> (8 * i));
    Put(b, 8);
}
void dng_stream::Put_real32(real32 f)
{
    uint32 u;
    std::memcpy(&u, &f, 4);
    Put_uint32(u);
}
void dng_stream::Put_real64(real64 f)
{
    uint64 u;
    std::memcpy(&u, &f, 8);
    Put_uint64(u);
}

void ReportUnableToOpen(const char* path, int error)
{
    // Only these errno values add the system's message. EDQUOT is guarded because not every
    // platform defines it.
    const bool systemCause = error == EMFILE || error == ENFILE || error == ENOSPC || error == EROFS ||
                             error == ENAMETOOLONG
#ifdef EDQUOT
                             || error == EDQUOT
#endif
        ;
    if (!systemCause) return ReportError("Unable to open file", path);
    const std::string detail = std::string(path) + ": " + std::generic_category().message(error);
    ReportError("Unable to open file", detail.c_str());
}

dng_file_stream::dng_file_stream(const char* path, bool forWrite, uint32 bufferSize, const char* nameInMessages)
    : fName(nameInMessages ? nameInMessages : path), fForWrite(forWrite)
{
    // Only regular files are read: a named pipe or a device would block or never end.
    fFile = forWrite ? platform::openFile(path, "wb") : platform::openRegularFile(path);
    if (!fFile) {
        ReportUnableToOpen(path, errno);
        ThrowSilentError();
    }
    // A nonzero buffer size is raised to at least 64 KiB; zero leaves stdio's default buffering.
    if (bufferSize) std::setvbuf(fFile, nullptr, _IOFBF, bufferSize < 65536 ? 65536 : bufferSize);
    if (!forWrite) {
        if (std::fseek(fFile, 0, SEEK_END) != 0) ThrowFileError(false, errno);
        const long long end = platform::tellFile(fFile);
        if (end < 0) ThrowFileError(false, errno);
        fLength = (uint64)end;
        // The FILE is now at the end, so its position is marked unknown, and the first DoRead
        // seeks to its own offset.
        fFilePos = (uint64)-1;
    }
}

dng_file_stream::~dng_file_stream()
{
    StopPrefill();
    if (fFile) std::fclose(fFile);
}

void dng_file_stream::ThrowFileError(bool writing, int error) const
{
    std::string detail = fName;
    // With no errno, a read that came up short means the file ended early. A write failure with no
    // errno gives just the name.
    if (error != 0) detail += ": " + std::generic_category().message(error);
    // A read that ends early without an error is a file cut short since it was opened.
    else if (!writing) detail += ": the file ended early; was it changed during the run?";
    if (writing) ThrowWriteFile(detail.c_str());
    ThrowReadFile(detail.c_str());
}

uint64 dng_file_stream::Length() { return fLength; }

void dng_file_stream::Flush()
{
    if (!fForWrite || !fFile) return;
    StopPrefill();
    errno = 0;
    if (std::fflush(fFile) != 0) ThrowFileError(true, errno);
    // The prefill thread may have written zeros past the last real byte. Cutting the file back to
    // fLength leaves exactly the bytes written, and the updated mark stops a later Flush from
    // truncating again.
    if (fPrefilledEnd.load() > fLength) {
        if (!platform::truncateFile(fFile, fLength)) ThrowFileError(true, errno);
        fPrefilledEnd.store(fLength);
    }
}

void dng_file_stream::Close()
{
    if (!fFile) return;
    Flush();
    // The handle is cleared before fclose, so a throw from fclose cannot lead the destructor to
    // close it a second time. An fclose failure on a read stream is ignored.
    std::FILE* f = fFile;
    fFile = nullptr;
    errno = 0;
    if (std::fclose(f) != 0 && fForWrite) ThrowFileError(true, errno);
}

void dng_file_stream::Prefill(uint64 bytes)
{
    // Does nothing unless this is a write stream with nothing written yet, no prefill thread is
    // running, and the size is nonzero.
    if (!fForWrite || fLength != 0 || fPrefill.joinable() || bytes == 0) return;
    fStopPrefill.store(false);
    auto prefill = [this, bytes] {
        // Small chunks, so that a write that comes early waits little.
        constexpr uint64 kChunk = 256 * 1024;
        // The stop flag is checked between chunks. 600 KiB is written as 256, 256 and 88 KiB, and
        // fPrefilledEnd grows after each chunk so that Flush knows how far the zeros reach.
        for (uint64 at = 0; at < bytes && !fStopPrefill.load(std::memory_order_relaxed); at += kChunk) {
            const uint64 n = std::min(kChunk, bytes - at);
            // A failure (a full disk) only ends the prefill: the real write reports it.
            if (!platform::writeZerosAt(fFile, at, n)) break;
            fPrefilledEnd.store(at + n);
        }
    };
    // Only a head start: without a thread of its own the write makes its pages itself.
    try {
        // If the thread cannot be started, the exception is swallowed and the file is simply
        // written without a prefill.
        fPrefill = std::thread(prefill);
    } catch (const std::system_error&) {
    }
}

void dng_file_stream::StopPrefill()
{
    // Safe to call repeatedly: once the thread has been joined, it is no longer joinable.
    if (!fPrefill.joinable()) return;
    fStopPrefill.store(true);
    fPrefill.join();
}

void dng_file_stream::DoRead(void* data, uint64 count, uint64 offset)
{
    if (!fFile) ThrowReadFile(fName.c_str());
    // Consecutive reads find the FILE already at their offset and skip the seek.
    if (fFilePos != offset) {
        if (!platform::seekFile(fFile, offset)) ThrowFileError(false, errno);
    }
    errno = 0;
    // After a short read the FILE position is uncertain, so it is marked unknown. ferror separates
    // an I/O error (with errno) from an early end of file (0).
    if (std::fread(data, 1, (size_t)count, fFile) != count) {
        fFilePos = (uint64)-1;
        ThrowFileError(false, std::ferror(fFile) ? errno : 0);
    }
    fFilePos = offset + count;
}

void dng_file_stream::DoWrite(const void* data, uint64 count, uint64 offset)
{
    // Joining the prefill thread first keeps its zero writes from interleaving on the same FILE
    // with real data.
    StopPrefill();
    if (!fFile) ThrowWriteFile(fName.c_str());
    if (fFilePos != offset) {
        if (!platform::seekFile(fFile, offset)) ThrowFileError(true, errno);
    }
    errno = 0;
    if (std::fwrite(data, 1, (size_t)count, fFile) != count) {
        fFilePos = (uint64)-1;
        ThrowFileError(true, errno);
    }
    fFilePos = offset + count;
    // The length only grows, so rewriting earlier bytes leaves it unchanged.
    if (fFilePos > fLength) fLength = fFilePos;
}

dng_memory_stream::dng_memory_stream(const void* data, uint64 size)
    : fData(static_cast<const uint8*>(data), static_cast<const uint8*>(data) + size)
{
}

void dng_memory_stream::DoRead(void* data, uint64 count, uint64 offset)
{
    // No bounds check here: Get has already verified that offset + count lies within the vector.
    std::memcpy(data, fData.data() + offset, (size_t)count);
}

void dng_memory_stream::DoWrite(const void* data, uint64 count, uint64 offset)
{
    // Writing past the end grows the vector and zero-fills any gap: with 4 bytes held, writing 2
    // bytes at offset 6 gives 8 bytes, with bytes 4 and 5 set to zero.
    if (offset + count > fData.size()) fData.resize((size_t)(offset + count));
    std::memcpy(fData.data() + offset, data, (size_t)count);
}
