/*
 * Identifies input files across runs and keeps, in each output, the record of which inputs made
 * it. An input's identity is its nonzero RawDataUniqueID, else an MD5 over its main IFD's tile
 * ranges, else an MD5 of the whole file. The record is written as two XMP strings, a decimal count
 * and blank-separated hexadecimal identities. Reading tries the XMP first, then an older block in
 * private data that begins "Adobe\0"; adobeBlocks splits that data both for reading the block and
 * for taking it out.
 */
#include "io/OutputRecord.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include "platform/file_open.h"
#include "sdk/core/md5.h"
#include "sdk/dng/info.h"
#include "sdk/dng/xmp.h"
#include "sdk/host/host.h"
#include "sdk/io/stream.h"
#include "sdk/tiff/tags.h"

namespace {

constexpr uint8 kAdobe[6] = {'A', 'd', 'o', 'b', 'e', 0};
// An earlier version's record block.
constexpr char kBlockName[4] = {'Z', 'a', 'f', 'r'};
constexpr uint8 kRecordVersion = 1;
// Version byte, spare byte, 4-byte big-endian input count, 16-byte identity: 22 bytes of block
// data.
constexpr uint32 kRecordLength = 1 + 1 + 4 + 16;

uint32 be32(const uint8* p) { return ((uint32)p[0] << 24) | ((uint32)p[1] << 16) | ((uint32)p[2] << 8) | p[3]; }

// A block is a 4-byte name and a 4-byte big-endian length, followed by that many bytes of data; it
// is ours when its name is kBlockName.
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
        // A trailing piece too short for a header fails the whole parse rather than being ignored.
        if (p.size() - pos < 8) return false;
        const uint32 length = be32(&p[pos + 4]);
        // Compared against what remains, so pos + 8 + length cannot overflow: with 20 bytes and
        // pos 6, 14 remain and length may be at most 6.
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
        // A failed seek ends the hashing, but the digest of the ranges read so far is still
        // returned.
        if (!platform::seekFile(f, offsets[i])) break;
        for (uint64 left = counts[i]; left > 0;) {
            const size_t n = std::fread(buffer.get(), 1, (size_t)std::min<uint64>(left, kPiece), f);
            // A read of nothing at the end of the file ends the range; this is how a count of ~0
            // stops at the file's size. Only a stream error makes the result empty.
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

// The XMP properties, in a namespace of the program's own: the number of inputs, and their
// identities as hexadecimal digits in the run's order, separated by blanks.
constexpr const char* kRunNamespace = "http://ns.zaffrel.invalid/run/1.0/";
constexpr const char* kRunPrefix = "zaffrel";
constexpr const char* kInputCount = "Inputs";
constexpr const char* kInputIdentities = "InputIdentities";

std::string hex(const InputIdentity& id)
{
    // Writes lowercase only; hexValue accepts either case on reading.
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8 b : id) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<InputIdentity> parseIdentity(const std::string& s)
{
    InputIdentity id{};
    // Exactly 32 digits for 16 bytes; no separators are allowed.
    if (s.size() != 2 * id.size()) return std::nullopt;
    for (size_t i = 0; i < id.size(); ++i) {
        const int hi = hexValue(s[2 * i]), lo = hexValue(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        id[i] = (uint8)(hi << 4 | lo);
    }
    return id;
}

// A record that does not add up (edited by hand, or cut) is none.
std::optional<RunRecord> recordInXmp(const dng_xmp& xmp)
{
    const std::optional<std::string> count = xmp.GetString(kRunNamespace, kInputCount);
    const std::optional<std::string> ids = xmp.GetString(kRunNamespace, kInputIdentities);
    // At most 9 digits, so std::stoul's result fits in uint32: 999999999 is below 4294967295.
    if (!count || !ids || count->empty() || count->size() > 9 || count->find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    RunRecord r;
    r.inputCount = (uint32)std::stoul(*count);
    std::istringstream words(*ids);
    for (std::string w; words >> w;) {
        const std::optional<InputIdentity> id = parseIdentity(w);
        // A word beyond the stated count rejects the record as soon as it is read.
        if (!id || r.inputs.size() == r.inputCount) return std::nullopt;
        r.inputs.push_back(*id);
    }
    // A zero count, or fewer identities than the count, is rejected too.
    if (r.inputCount == 0 || r.inputs.size() != r.inputCount) return std::nullopt;
    return r;
}

// An earlier version's block: its version, a spare byte, the input count and, with one input,
// that input's identity.
std::optional<RunRecord> recordInPrivateData(const std::vector<uint8>& privateData)
{
    std::vector<Block> blocks;
    if (!adobeBlocks(privateData, blocks)) return std::nullopt;
    for (const Block& b : blocks) {
        const uint8* data = privateData.data() + b.start + 8;
        // Skips foreign blocks, blocks with fewer than 22 data bytes and other versions; the first
        // block that qualifies decides the result.
        if (!b.ours || b.end - b.start - 8 < kRecordLength || data[0] != kRecordVersion) continue;
        RunRecord r;
        // Offset 2 passes the version and spare bytes.
        r.inputCount = be32(data + 2);
        InputIdentity single;
        std::memcpy(single.data(), data + 6, 16);
        // Only a one-input record names its input, and only when the identity is nonzero;
        // otherwise inputs stays empty.
        if (r.inputCount == 1 && single != InputIdentity{}) r.inputs.push_back(single);
        return r;
    }
    return std::nullopt;
}

} // namespace

std::optional<InputIdentity> identifyInput(const std::string& path)
{
    // Any exception while parsing gives no identity, without falling back to the whole-file
    // digest.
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
                    // An all-zero identifier is treated as absent, and the tile digest is used
                    // instead.
                    if (id != InputIdentity{}) return id;
                }
            }
            // Without one, its raw data as stored: what its metadata says may change.
            return digestOf(path, info.MainIFD()->fTileOffsets, info.MainIFD()->fTileByteCounts);
        }
    } catch (...) {
        return std::nullopt;
    }
    // Reached only when the file parsed but is not a valid DNG with a main IFD.
    return digestOf(path, {0}, {~(uint64)0});
}

void putRunRecord(dng_xmp& xmp, const RunRecord& record)
{
    std::string ids;
    // Single blanks between identities, which recordInXmp splits on whitespace.
    for (const InputIdentity& id : record.inputs) ids += (ids.empty() ? "" : " ") + hex(id);
    // The count is written as given; when it differs from the number of identities, recordInXmp
    // will not read the record back.
    xmp.SetString(kRunNamespace, kInputCount, std::to_string(record.inputCount).c_str(), kRunPrefix);
    xmp.SetString(kRunNamespace, kInputIdentities, ids.c_str(), kRunPrefix);
}

std::vector<uint8> withoutRunRecord(const std::vector<uint8>& privateData)
{
    std::vector<Block> blocks;
    const auto ours = [](const Block& b) { return b.ours; };
    // Data it cannot parse, or that holds none of our blocks, is returned unchanged.
    if (!adobeBlocks(privateData, blocks) || std::none_of(blocks.begin(), blocks.end(), ours)) return privateData;
    std::vector<uint8> out(kAdobe, kAdobe + sizeof kAdobe);
    for (const Block& b : blocks)
        if (!b.ours) out.insert(out.end(), privateData.begin() + (ptrdiff_t)b.start, privateData.begin() + (ptrdiff_t)b.end);
    // When only the "Adobe\0" header would remain, nothing is carried over.
    if (out.size() == sizeof kAdobe) out.clear();
    return out;
}

std::optional<RunRecord> runRecordIn(const dng_xmp& xmp, const std::vector<uint8>& privateData)
{
    // A record in the XMP takes precedence over any block in the private data.
    if (std::optional<RunRecord> r = recordInXmp(xmp)) return r;
    return recordInPrivateData(privateData);
}
