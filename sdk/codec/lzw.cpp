// TIFF LZW (MSB-first codes of 9 to 12 bits, widths growing one code early).
#include <cstring>

#include "sdk/codec/codecs.h"
#include "sdk/core/errors.h"

namespace codec {
namespace {

constexpr uint32 kClear = 256;
constexpr uint32 kEnd = 257;
constexpr uint32 kFirst = 258;
constexpr uint32 kTableSize = 4096;

// Each string is stored as its prefix code plus its last byte. first is cached so that a new entry
// can take the first byte of the next string without walking its chain.
struct Entry {
    uint16 prefix; // code of the string without its last byte
    uint16 length;
    uint8 last;
    uint8 first;
};

} // namespace

std::vector<uint8> DecodeLZW(const uint8* data, size_t size, size_t expectedSize)
{
    // out is sized and zero-filled up front, so any part the codes never reach stays 0 until the
    // length check at the end rejects the short result.
    if (size >= 2 && data[0] == 0 && (data[1] & 1))
        ThrowUnsupportedDNG("LZW data in the old bit order");
    std::vector<uint8> out(expectedSize);
    Entry table[kTableSize];
    for (uint32 i = 0; i < 256; ++i) table[i] = {0, 1, (uint8)i, (uint8)i};

    size_t o = 0;
    size_t pos = 0;
    uint32 acc = 0, bits = 0;
    uint32 width = 9;
    uint32 next = kFirst;
    int32 prev = -1;
    // Pulls whole bytes into acc, most significant bit first, until width bits are ready, and
    // returns false when the input runs out. Example: width 9 and bytes 0x80 0x40 give acc 0x8040
    // with 16 bits, and (0x8040 >> 7) & 0x1FF is 256, the clear code.
    auto readCode = [&](uint32& code) {
        while (bits < width) {
            if (pos >= size) return false;
            acc = (acc << 8) | data[pos++];
            bits += 8;
        }
        bits -= width;
        code = (acc >> bits) & ((1u << width) - 1);
        return true;
    };
    // Writes the string of code at o, dropping what does not fit.
    auto emit = [&](uint32 code) {
        const uint32 len = table[code].length;
        uint32 c = code;
        // Walks the prefix chain from the last byte backward, filling o+len-1 down to o. o still
        // advances by the full len, so the loop's o < expectedSize test ends decoding once the
        // output is full.
        for (size_t k = len; k-- > 0;) {
            if (o + k < expectedSize) out[o + k] = table[c].last;
            c = table[c].prefix;
        }
        o += len;
    };

    uint32 code;
    while (o < expectedSize && readCode(code)) {
        if (code == kEnd) break;
        // Entries above 257 stay in the table after a clear, but they cannot be reached again
        // until they are rebuilt, because any code above next is rejected.
        if (code == kClear) {
            width = 9;
            next = kFirst;
            prev = -1;
            continue;
        }
        // The first code after the start or a clear must be a literal, and no entry is added for
        // it.
        if (prev < 0) {
            if (code >= 256) ThrowReadFile("LZW data does not decode");
            emit(code);
            prev = (int32)code;
            continue;
        }
        if (code > next || (code >= 256 && code < kFirst)) ThrowReadFile("LZW data does not decode");
        if (next < kTableSize) {
            Entry& e = table[next];
            e.prefix = (uint16)prev;
            e.length = (uint16)(table[prev].length + 1);
            e.first = table[prev].first;
            // When code equals next, the string is the one being defined (prev plus its own first
            // byte). Example: prev "ab" and code == next give "aba".
            e.last = code == next ? table[prev].first : table[code].first;
        } else if (code == next) {
            ThrowReadFile("LZW data does not decode");
        }
        emit(code);
        if (next < kTableSize) ++next;
        // Width grows one code early: after entry 510 is added, next is 511, 511 + 1 >= 512, and
        // the following codes are read with 10 bits.
        if (next + 1 >= (1u << width) && width < 12) ++width;
        prev = (int32)code;
    }
    if (o < expectedSize) ThrowEndOfFile("LZW data ends early");
    return out;
}

} // namespace codec
