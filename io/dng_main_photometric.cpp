/*
 * Finds a DNG's main-image PhotometricInterpretation by reading the TIFF header and walking IFD0's
 * chain and sub-IFDs depth first, returning the value from the first IFD with NewSubFileType 0
 * that has one. TiffFile makes every read bounded and turns any read past the end, bad header or
 * broken limit into the path's read error. readIfd pulls out only the tags the walk needs.
 */
#include "io/dng_main_photometric.h"

#include <cstdio>
#include <set>
#include <vector>

#include "platform/file_open.h"
#include "sdk/core/errors.h"

namespace {

// Limits on IFDs visited, entries per IFD and SubIFD offsets per entry, so that a malformed file
// costs bounded work.
constexpr uint32 kMaxIfds = 64;
constexpr uint32 kMaxEntries = 4096;
constexpr uint32 kMaxSubIfds = 64;

// Bounded reads from an untrusted file: anything outside the file is the path's read error.
class TiffFile {
public:
    explicit TiffFile(const SdkString& p) : path(p)
    {
        f = platform::openFile(p.Get(), "rb");
        if (!f) fail();
        if (std::fseek(f, 0, SEEK_END) != 0) fail();
        const long long end = platform::tellFile(f);
        if (end < 0) fail();
        length = (uint64)end;
    }
    ~TiffFile()
    {
        if (f) std::fclose(f);
    }
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    [[noreturn]] void fail() const { ThrowReadFile(path.Get()); }

    void read(uint64 at, void* out, uint32 n)
    {
        // Tested as n > length - at so that at + n cannot overflow: with length 100, at 98 and n
        // 4, the read fails.
        if (at > length || n > length - at) fail();
        if (!platform::seekFile(f, at) || std::fread(out, 1, n, f) != n) fail();
    }
    uint16 u16(uint64 at)
    {
        uint8 b[2];
        read(at, b, 2);
        return big ? (uint16)((b[0] << 8) | b[1]) : (uint16)((b[1] << 8) | b[0]);
    }
    uint32 u32(uint64 at)
    {
        uint8 b[4];
        read(at, b, 4);
        return big ? ((uint32)b[0] << 24) | ((uint32)b[1] << 16) | ((uint32)b[2] << 8) | b[3]
                   : ((uint32)b[3] << 24) | ((uint32)b[2] << 16) | ((uint32)b[1] << 8) | b[0];
    }

    SdkString path;
    std::FILE* f = nullptr;
    uint64 length = 0;
    bool big = false;
};

struct Ifd {
    bool hasDngVersion = false;
    uint32 subfileType = 0;
    uint32 photometric = 0;
    bool hasPhotometric = false;
    std::vector<uint32> subIfds;
    uint32 next = 0;
};

// A SHORT or LONG value held in the entry itself.
uint32 inlineValue(TiffFile& t, uint64 entry, uint16 type)
{
    // Type 3 (SHORT) is read from the first two bytes of the entry's value field at offset 8;
    // every other type is read as a LONG.
    return type == 3 ? t.u16(entry + 8) : t.u32(entry + 8);
}

Ifd readIfd(TiffFile& t, uint32 offset)
{
    Ifd ifd;
    const uint16 count = t.u16(offset);
    if (count == 0 || count > kMaxEntries) t.fail();
    for (uint32 i = 0; i < count; ++i) {
        // Entries are 12 bytes each after the 2-byte count: tag, type, count, then the value or
        // its offset.
        const uint64 e = (uint64)offset + 2 + 12ull * i;
        const uint16 tag = t.u16(e), type = t.u16(e + 2);
        const uint32 n = t.u32(e + 4);
        switch (tag) {
        case 254: ifd.subfileType = inlineValue(t, e, type); break;
        case 262:
            ifd.photometric = inlineValue(t, e, type);
            ifd.hasPhotometric = true;
            break;
        case 330: {
            // A SubIFDs count of 0 or above the limit is skipped rather than failed; one offset
            // sits in the entry itself, more are an offset to an array.
            if (n == 0 || n > kMaxSubIfds) break;
            const uint64 at = n == 1 ? e + 8 : t.u32(e + 8);
            for (uint32 k = 0; k < n; ++k) ifd.subIfds.push_back(t.u32(at + 4ull * k));
            break;
        }
        case 50706: ifd.hasDngVersion = true; break;
        default: break;
        }
    }
    ifd.next = t.u32((uint64)offset + 2 + 12ull * count);
    return ifd;
}

} // namespace

uint32 dngMainPhotometric(const SdkString& path)
{
    TiffFile t(path);
    uint8 header[4];
    t.read(0, header, 4);
    if (header[0] == 'I' && header[1] == 'I') t.big = false;
    else if (header[0] == 'M' && header[1] == 'M') t.big = true;
    else t.fail();
    if (t.u16(2) != 42) t.fail();

    // IFD0 and its chain, each followed by its sub-IFDs; the first with NewSubFileType 0 is the
    // main image.
    std::vector<uint32> pending{t.u32(4)};
    std::set<uint32> seen;
    bool first = true;
    while (!pending.empty()) {
        const uint32 offset = pending.front();
        pending.erase(pending.begin());
        // Skipping offsets already seen ends a chain that loops back on itself; offset 0 marks a
        // chain's end.
        if (offset == 0 || !seen.insert(offset).second) continue;
        if (seen.size() > kMaxIfds) t.fail();
        const Ifd ifd = readIfd(t, offset);
        if (first && !ifd.hasDngVersion) t.fail();
        first = false;
        if (ifd.subfileType == 0 && ifd.hasPhotometric) return ifd.photometric;
        // Sub-IFDs go to the front and the next IFD to the back, so a directory's sub-IFDs are
        // searched before its successors.
        pending.insert(pending.begin(), ifd.subIfds.begin(), ifd.subIfds.end());
        pending.push_back(ifd.next);
    }
    t.fail();
}
