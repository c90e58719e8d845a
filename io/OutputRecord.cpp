#include "io/OutputRecord.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/file_open.h"
#include "sdk/core/md5.h"
#include "sdk/dng/info.h"
#include "sdk/host/host.h"
#include "sdk/io/stream.h"
#include "sdk/tiff/tags.h"

namespace {

constexpr uint8 kAdobe[6] = {'A', 'd', 'o', 'b', 'e', 0};
constexpr char kBlockName[4] = {'Z', 'a', 'f', 'r'};
constexpr uint8 kRecordVersion = 1;
// Version, a spare byte, the input count and the identity: an even length, which readers that
// pad odd blocks read the same way.
constexpr uint32 kRecordLength = 1 + 1 + 4 + 16;

uint32 be32(const uint8* p) { return ((uint32)p[0] << 24) | ((uint32)p[1] << 16) | ((uint32)p[2] << 8) | p[3]; }

void putBE32(std::vector<uint8>& out, uint32 v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back((uint8)(v >> shift));
}

struct Block {
    size_t start = 0; // of its name
    size_t end = 0;   // past its data
    bool ours = false;
};

// The blocks after "Adobe\0"; false when the data is of another kind or a block does not fit.
bool adobeBlocks(const std::vector<uint8>& p, std::vector<Block>& blocks)
{
    if (p.size() < sizeof kAdobe || std::memcmp(p.data(), kAdobe, sizeof kAdobe) != 0) return false;
    for (size_t pos = sizeof kAdobe; pos < p.size();) {
        if (p.size() - pos < 8) return false;
        const uint32 length = be32(&p[pos + 4]);
        if (length > p.size() - pos - 8) return false;
        blocks.push_back({pos, pos + 8 + length, std::memcmp(&p[pos], kBlockName, 4) == 0});
        pos += 8 + length;
    }
    return true;
}

// MD5 of the given byte ranges of the file (all of it for one range from 0 of ~0 bytes), cut
// where the file ends.
std::optional<InputIdentity> digestOf(const std::string& path, const std::vector<uint64>& offsets,
                                      const std::vector<uint64>& counts)
{
    std::FILE* f = platform::openRegularFile(path.c_str());
    if (!f) return std::nullopt;
    MD5 md5;
    constexpr size_t kPiece = 1 << 20;
    std::unique_ptr<uint8[]> buffer(new uint8[kPiece]);
    bool failed = false;
    for (size_t i = 0; i < offsets.size() && i < counts.size() && !failed; ++i) {
        if (!platform::seekFile(f, offsets[i])) break;
        for (uint64 left = counts[i]; left > 0;) {
            const size_t n = std::fread(buffer.get(), 1, (size_t)std::min<uint64>(left, kPiece), f);
            if (n == 0) {
                failed = std::ferror(f) != 0;
                break;
            }
            md5.Update(buffer.get(), n);
            left -= n;
        }
    }
    std::fclose(f);
    if (failed) return std::nullopt;
    InputIdentity id;
    md5.Final(id.data());
    return id;
}

} // namespace

std::optional<InputIdentity> identifyInput(const std::string& path)
{
    try {
        dng_host host;
        dng_file_stream stream(path.c_str(), false, 8192);
        dng_info info;
        info.Parse(host, stream);
        info.PostParse(host);
        if (info.IsValidDNG() && info.MainIFD()) {
            if (const tiff::Entry* e = info.IFD(0).fDirectory.Find(tiff_tag::RawDataUniqueID)) {
                std::vector<uint8> bytes;
                InputIdentity id{};
                if (info.Container().Bytes(stream, *e, bytes, 16) && bytes.size() == 16) {
                    std::memcpy(id.data(), bytes.data(), 16);
                    if (id != InputIdentity{}) return id;
                }
            }
            // Without one, its raw data as stored: what its metadata says may change.
            return digestOf(path, info.MainIFD()->fTileOffsets, info.MainIFD()->fTileByteCounts);
        }
    } catch (...) {
        return std::nullopt;
    }
    return digestOf(path, {0}, {~(uint64)0});
}

std::vector<uint8> withRunRecord(const std::vector<uint8>& privateData, const RunRecord& record)
{
    std::vector<Block> blocks;
    if (!privateData.empty() && !adobeBlocks(privateData, blocks)) return privateData;
    std::vector<uint8> out(kAdobe, kAdobe + sizeof kAdobe);
    out.insert(out.end(), kBlockName, kBlockName + 4);
    putBE32(out, kRecordLength);
    out.push_back(kRecordVersion);
    out.push_back(0);
    putBE32(out, record.inputCount);
    out.insert(out.end(), record.singleInput.begin(), record.singleInput.end());
    for (const Block& b : blocks)
        if (!b.ours) out.insert(out.end(), privateData.begin() + (ptrdiff_t)b.start, privateData.begin() + (ptrdiff_t)b.end);
    return out;
}

std::optional<RunRecord> runRecordIn(const std::vector<uint8>& privateData)
{
    std::vector<Block> blocks;
    if (!adobeBlocks(privateData, blocks)) return std::nullopt;
    for (const Block& b : blocks) {
        const uint8* data = privateData.data() + b.start + 8;
        if (!b.ours || b.end - b.start - 8 < kRecordLength || data[0] != kRecordVersion) continue;
        RunRecord r;
        r.inputCount = be32(data + 2);
        std::memcpy(r.singleInput.data(), data + 6, 16);
        return r;
    }
    return std::nullopt;
}
