// Lossless JPEG (process 14, SOF3) decoder for DNG tiles and strips.
//
// Speed matters here: every raw frame of a merge passes through this loop. The Huffman
// decoder resolves a code together with its extra bits from one 12-bit table look-up in the
// common case; only codes longer than 12 bits take a short search.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "sdk/codec/codecs.h"
#include "sdk/codec/ljpeg_common.h"
#include "sdk/core/errors.h"
#include "sdk/io/byte_reader.h"

namespace codec {
namespace {

using namespace ljpeg;

// Codes of up to 12 bits resolve from one table entry, so the table has 4096 entries; when a code
// and its extra bits together fit in 12 bits, that entry also carries the finished difference.
constexpr uint32 kLookupBits = 12;

// Look-up entry layout: bits 0-4 length, 5-6 kind, 8-15 symbol, 16-31 difference (int16).
enum EntryKind : uint32 { kInvalid = 0, kFull = 1, kSymbol = 2, kLong = 3 };

// Decoding tables for one Huffman table index. `lookup` is indexed by the next 12 bits of the
// stream. `maxcode` and `valoffset` (indexed by code length 1 to 16) serve the canonical search
// for longer codes. `values` is a copy of the symbols. `defined` is set by buildTable and checked
// by parseSOS before a scan may use the table.
struct HuffTable {
    bool defined = false;
    uint32 lookup[1u << kLookupBits];
    int32 maxcode[17];
    int32 valoffset[17];
    uint32 count = 0;
    uint8 values[256];
};

// JPEG's EXTEND: s extra bits v (s from 1 to 15) stand for a negative difference when v is below
// 2^(s-1). Example: s=3, v=2 gives 2-8+1 = -5, while v=5 stays 5. Callers handle s=0 and 16 before
// reaching here.
inline int32 extendDiff(uint32 v, uint32 s)
{
    return v < (1u << (s - 1)) ? (int32)v - (int32)(1u << s) + 1 : (int32)v;
}

[[noreturn]] void badHuffman()
{
    ThrowReadFile("lossless JPEG Huffman table does not decode");
}

// Assigns canonical codes: the codes of one length are consecutive, and the next length starts at
// double the code after the last one. Example: counts of 0 then 2 give the 2-bit codes 00 and 01,
// each filling 1024 look-up entries. Rebuilding replaces every entry, so a later DHT for the same
// index overwrites the earlier table.
void buildTable(HuffTable& t, const uint8 counts[16], const uint8* values, uint32 total)
{
    std::memset(t.lookup, 0, sizeof t.lookup);
    std::memcpy(t.values, values, total);
    t.count = total;
    uint32 code = 0;
    uint32 k = 0;
    for (uint32 len = 1; len <= 16; ++len) {
        const uint32 n = counts[len - 1];
        // The index into values of a code of this length is valoffset[len] + code.
        t.valoffset[len] = (int32)k - (int32)code;
        // No code is negative, so -1 makes a length without codes match nothing in the long
        // search.
        t.maxcode[len] = n ? (int32)(code + n - 1) : -1;
        for (uint32 i = 0; i < n; ++i, ++code, ++k) {
            // More codes than this length can hold, so the counts do not form a prefix code.
            if (code >= (1u << len)) badHuffman();
            const uint32 sym = values[k];
            if (len <= kLookupBits) {
                const uint32 shift = kLookupBits - len;
                const uint32 base = code << shift;
                for (uint32 j = 0; j < (1u << shift); ++j) {
                    uint32 e;
                    // The low bits of j, below the code, are what follows the code in the stream.
                    // When sym extra bits also fit, they are the top sym of those bits. Example:
                    // len 3, sym 2 gives shift 9, so the extra bits are (j >> 7) & 3. Category 16
                    // takes the symbol path because it has no extra bits.
                    if (sym < 16 && len + sym <= kLookupBits) {
                        const int32 diff = sym ? extendDiff((j >> (shift - sym)) & ((1u << sym) - 1), sym) : 0;
                        // len+sym is at most 12, so it fits the 5 length bits, and |diff| below
                        // 32768 fits int16.
                        e = (len + sym) | (kFull << 5) | ((uint32)(uint16)(int16)diff << 16);
                    } else {
                        e = len | (kSymbol << 5) | (sym << 8);
                    }
                    t.lookup[base + j] = e;
                }
            } else {
                // Any 12-bit prefix of a code longer than 12 bits is marked long. Entries no code
                // reaches stay 0 (kInvalid), and decodeDiff rejects them.
                t.lookup[code >> (len - kLookupBits)] = kLong << 5;
            }
        }
        // Moves to the first code of the next length.
        code <<= 1;
    }
    t.defined = true;
}

// MSB-first bit reader over entropy-coded data. Past the data (or at a marker) it feeds zero
// bits and counts them, so that running out can be told from a valid end.
struct BitReader {
    // Points at the next unread byte. At a marker it stays on the 0xFF, so processRestart can find
    // the marker there.
    const uint8* p;
    const uint8* end;
    // Unread bits are left-aligned at bit 63, and `bits` counts how many are valid. `pad` counts
    // the zero bits fed in place of data.
    uint64 buf = 0;
    int32 bits = 0;
    int64 pad = 0;
    bool atMarker = false;

    BitReader(const uint8* begin, const uint8* stop) : p(begin), end(stop) {}

    // Appends bytes until more than 56 bits are held. Each byte lands just below the bits already
    // held, which keeps the order MSB-first. A 0xFF followed by 0 is a stuffed 0xFF data byte. Any
    // other 0xFF, or a 0xFF as the last byte, stops reading.
    void fill()
    {
        while (bits <= 56) {
            uint32 byte = 0;
            if (!atMarker && p < end) {
                byte = *p;
                if (byte != 0xFF) {
                    ++p;
                } else if (p + 1 < end && p[1] == 0) {
                    p += 2;
                } else {
                    atMarker = true;
                    byte = 0;
                    pad += 8;
                }
            } else {
                pad += 8;
            }
            buf |= (uint64)byte << (56 - bits);
            bits += 8;
        }
    }
    // One decodeDiff consumes at most 16 code bits plus 15 extra bits, so 32 buffered bits are
    // enough for each sample.
    void ensure32()
    {
        if (bits < 32) fill();
    }
    // Returns the next n bits without consuming them; callers pass n from 1 to 16.
    uint32 peek(uint32 n) const { return (uint32)(buf >> (64 - n)); }
    void skip(uint32 n)
    {
        buf <<= n;
        bits -= (int32)n;
    }
    // The padding bits are the newest bits in buf. If fewer bits remain than were padded, some
    // padding has already been consumed as data. Example: pad 8 and bits 5 means 3 padded bits
    // were decoded.
    bool overrun() const { return bits < pad; }
};

// Needs 31 bits in the buffer (ensure32 supplies them). A kFull entry finishes in one step. A
// kSymbol entry gives the code length and the category, and the extra bits are read next. A kLong
// entry falls back to a search over lengths 13 to 16.
inline int32 decodeDiff(BitReader& br, const HuffTable& t)
{
    const uint32 e = t.lookup[br.peek(kLookupBits)];
    const uint32 kind = (e >> 5) & 3;
    if (kind == kFull) [[likely]] {
        br.skip(e & 31);
        return (int32)(int16)(e >> 16);
    }
    uint32 len;
    uint32 sym;
    if (kind == kSymbol) {
        len = e & 31;
        sym = (e >> 8) & 0xFF;
    } else {
        if (kind != kLong) badHuffman();
        len = 0;
        sym = 0;
        // For canonical codes, the first length whose leading bits do not exceed maxcode is the
        // code's true length.
        for (uint32 l = kLookupBits + 1; l <= 16; ++l) {
            const int32 code = (int32)br.peek(l);
            if (code <= t.maxcode[l]) {
                const int32 idx = t.valoffset[l] + code;
                // Guards the values array against counts that exceed the symbols actually stored.
                if (idx < 0 || (uint32)idx >= t.count) badHuffman();
                sym = t.values[idx];
                len = l;
                break;
            }
        }
        if (!len) badHuffman();
    }
    br.skip(len);
    if (sym == 0) return 0;
    if (sym > 16) badHuffman();
    if (sym == 16) return 32768; // no extra bits follow category 16
    const uint32 v = br.peek(sym);
    br.skip(sym);
    return extendDiff(v, sym);
}

// ids holds the component identifiers in frame order; parseSOS matches the scan's identifiers
// against them.
struct Frame {
    LJpegInfo info;
    uint8 ids[4] = {};
};

// The four tables live on the heap (each holds a 4096-entry look-up). data to end is the
// entropy-coded part after the scan header.
struct Scan {
    uint32 tableOf[4] = {}; // per interleaved component, in scan order
    uint32 predictor = 1;
    uint32 pointTransform = 0;
    uint32 restartInterval = 0;
    const uint8* data = nullptr;
    const uint8* end = nullptr;
    std::unique_ptr<HuffTable[]> tables;
};

// Each marker segment is read through a block of its own bytes (after the length field), so
// no read can stray past the segment, whatever its fields claim.
uint32 byteAt(const ByteReader& seg, size_t off, const char* what)
{
    uint8 v;
    if (!seg.U8(off, v)) ThrowReadFile(what);
    return v;
}

uint32 wordAt(const ByteReader& seg, size_t off, const char* what)
{
    uint16 v;
    if (!seg.U16(off, v)) ThrowReadFile(what);
    return v;
}

// Layout: precision, height, width, component count, then 3 bytes per component, of which only the
// identifier is read.
void parseSOF(const ByteReader& seg, Frame& frame)
{
    constexpr const char* kBad = "lossless JPEG frame header";
    if (seg.Size() < 6) ThrowReadFile(kBad);
    LJpegInfo& info = frame.info;
    info.precision = byteAt(seg, 0, kBad);
    info.height = wordAt(seg, 1, kBad);
    info.width = wordAt(seg, 3, kBad);
    info.components = byteAt(seg, 5, kBad);
    if (info.precision < 2 || info.precision > 16) ThrowReadFile("lossless JPEG precision");
    if (info.components < 1 || info.components > 4) ThrowReadFile("lossless JPEG component count");
    if (seg.Size() != 6 + 3 * info.components) ThrowReadFile(kBad);
    if (info.width == 0) ThrowReadFile("lossless JPEG frame width is zero");
    // A height of zero means a later DNL marker would give it.
    if (info.height == 0) ThrowUnsupportedDNG("lossless JPEG frame height given by a DNL marker");
    for (uint32 c = 0; c < info.components; ++c) frame.ids[c] = (uint8)byteAt(seg, 6 + 3 * c, kBad);
}

// One segment may define several tables.
void parseDHT(const ByteReader& seg, HuffTable* tables)
{
    constexpr const char* kBad = "lossless JPEG Huffman table segment";
    size_t q = 0;
    while (q < seg.Size()) {
        const uint8* counts = seg.Bytes(q + 1, 16);
        if (!counts) ThrowReadFile(kBad);
        const uint32 index = byteAt(seg, q, kBad) & 0x0F;
        if (index > 3) ThrowReadFile("lossless JPEG Huffman table index");
        uint32 total = 0;
        for (uint32 i = 0; i < 16; ++i) total += counts[i];
        const uint8* values = seg.Bytes(q + 17, total);
        if (total > 256 || !values) ThrowReadFile(kBad);
        buildTable(tables[index], counts, values, total);
        q += 17 + total;
    }
}

uint32 parseDRI(const ByteReader& seg)
{
    return wordAt(seg, 0, "lossless JPEG restart interval segment");
}

// Accepts only one interleaved scan that holds every component. tableOf is filled in scan order,
// and the decoder uses that order for the samples within a pixel. Only tables defined by DHT
// segments before the scan count.
void parseSOS(const ByteReader& seg, const Frame& frame, Scan& scan)
{
    constexpr const char* kBad = "lossless JPEG scan header";
    const LJpegInfo& info = frame.info;
    const uint32 ns = byteAt(seg, 0, kBad);
    if (ns < 1 || ns > 4 || seg.Size() != 4 + 2 * ns) ThrowReadFile(kBad);
    if (ns != info.components) ThrowUnsupportedDNG("lossless JPEG with one scan per component");
    bool used[4] = {};
    for (uint32 j = 0; j < ns; ++j) {
        const uint32 id = byteAt(seg, 1 + 2 * j, kBad);
        uint32 c = 0;
        while (c < info.components && frame.ids[c] != id) ++c;
        if (c == info.components || used[c]) ThrowReadFile("lossless JPEG scan component");
        used[c] = true;
        // The high nibble of the second byte selects the Huffman table.
        const uint32 td = byteAt(seg, 2 + 2 * j, kBad) >> 4;
        if (td > 3 || !scan.tables[td].defined) ThrowReadFile("lossless JPEG Huffman table missing");
        scan.tableOf[j] = td;
    }
    scan.predictor = byteAt(seg, 1 + 2 * ns, kBad);
    scan.pointTransform = byteAt(seg, 3 + 2 * ns, kBad) & 0x0F;
    if (scan.predictor > 7) ThrowReadFile("lossless JPEG predictor");
    // Keeping the point transform below the precision keeps the shift for the initial prediction
    // non-negative.
    if (scan.pointTransform >= info.precision) ThrowReadFile("lossless JPEG point transform");
}

// The frame markers other than SOF3 (DHT, JPG and DAC share their range).
bool otherFrame(uint8 marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != kSOF3 && marker != kDHT && marker != 0xC8 && marker != 0xCC;
}

// Walks the markers up to the frame header (scan == nullptr) or up to the scan.
Frame parseHeaders(const uint8* data, size_t size, Scan* scan)
{
    // A null data pointer gets size 0, so the SOI check below fails.
    const ByteReader stream(data, data ? size : 0, true);
    uint8 b0 = 0;
    uint8 b1 = 0;
    if (!stream.U8(0, b0) || !stream.U8(1, b1) || b0 != 0xFF || b1 != kSOI) ThrowReadFile("not a lossless JPEG stream");
    constexpr const char* kNoScan = "lossless JPEG stream ends before its scan";
    constexpr const char* kCutShort = "lossless JPEG marker segment cut short";
    Frame frame;
    bool haveFrame = false;
    uint32 restart = 0;
    size_t pos = 2;
    for (;;) {
        uint8 marker;
        if (!stream.U8(pos, marker)) ThrowEndOfFile(kNoScan);
        if (marker != 0xFF) ThrowReadFile("lossless JPEG marker expected");
        // Fill bytes 0xFF before a marker code are skipped.
        while (marker == 0xFF)
            if (!stream.U8(++pos, marker)) ThrowEndOfFile(kNoScan);
        ++pos;
        // TEM and RSTn have no length field.
        if (marker == 0x01 || (marker >= kRST0 && marker <= kRST7)) continue;
        if (marker == kSOI || marker == kEOI) ThrowReadFile("lossless JPEG stream has no scan");
        uint16 len;
        if (!stream.U16(pos, len)) ThrowEndOfFile(kCutShort);
        // The length counts its own two bytes, so the segment body is len - 2 bytes from pos + 2.
        if (len < 2) ThrowReadFile("lossless JPEG marker segment length");
        if (!stream.Has(pos, len)) ThrowEndOfFile(kCutShort);
        const ByteReader seg = stream.Sub(pos + 2, len - 2);
        pos += len;

        if (marker == kSOF3) {
            if (haveFrame) ThrowReadFile("lossless JPEG stream has two frames");
            parseSOF(seg, frame);
            haveFrame = true;
            // An info-only walk stops at the frame header, before any table or scan is checked.
            if (!scan) return frame;
        } else if (otherFrame(marker)) {
            ThrowReadFile("not a lossless JPEG (SOF3) frame");
        } else if (marker == kDHT) {
            if (scan) parseDHT(seg, scan->tables.get());
        } else if (marker == kDRI) {
            // Only the last DRI before the scan takes effect.
            restart = parseDRI(seg);
        } else if (marker == kDNL) {
            ThrowUnsupportedDNG("lossless JPEG DNL marker");
        } else if (marker == kSOS) {
            if (!haveFrame) ThrowReadFile("lossless JPEG scan before its frame");
            if (!scan) continue;
            parseSOS(seg, frame, *scan);
            scan->restartInterval = restart;
            // The entropy data is taken to run to the end of the buffer; BitReader stops at the
            // first marker in it.
            scan->data = data + pos;
            scan->end = data + size;
            return frame;
        }
    }
}

// Pixels [c0, c1) of a row, none of them in the first column or on a first line.
template <int PSV, int NC>
void decodeSpan(BitReader& br, const HuffTable* const* tabs, uint16* cur, const uint16* prev, uint32 c0, uint32 c1)
{
    // Local copies of the table pointers for the inner loop.
    const HuffTable* t[NC];
    for (int k = 0; k < NC; ++k) t[k] = tabs[k];
    // c0 is at least 1, so o[k - NC] (left) and up[k - NC] (above-left) are within the row.
    for (uint32 col = c0; col < c1; ++col) {
        uint16* o = cur + (size_t)col * NC;
        const uint16* up = prev + (size_t)col * NC;
        for (int k = 0; k < NC; ++k) {
            br.ensure32();
            const int32 diff = decodeDiff(br, *t[k]);
            int32 pred;
            if constexpr (PSV == 1)
                pred = o[k - NC];
            else
                pred = predict(PSV, o[k - NC], up[k], up[k - NC]);
            // Adding modulo 2^16: prediction 65535 plus difference 1 gives 0. Category 16's 32768
            // turns any value into its opposite half.
            o[k] = (uint16)(pred + diff);
        }
    }
}

using SpanFn = void (*)(BitReader&, const HuffTable* const*, uint16*, const uint16*, uint32, uint32);

// parseSOS limits psv to 7, so the default case serves only 7.
template <int NC>
SpanFn spanFor(uint32 psv)
{
    switch (psv) {
    case 0: return decodeSpan<0, NC>;
    case 1: return decodeSpan<1, NC>;
    case 2: return decodeSpan<2, NC>;
    case 3: return decodeSpan<3, NC>;
    case 4: return decodeSpan<4, NC>;
    case 5: return decodeSpan<5, NC>;
    case 6: return decodeSpan<6, NC>;
    default: return decodeSpan<7, NC>;
    }
}

// parseSOF limits nc to 1 to 4.
SpanFn spanFor(uint32 nc, uint32 psv)
{
    switch (nc) {
    case 1: return spanFor<1>(psv);
    case 2: return spanFor<2>(psv);
    case 3: return spanFor<3>(psv);
    default: return spanFor<4>(psv);
    }
}

// One pixel predicted from a fixed value (start of a restart interval) or from the pixel above.
void decodePixel(BitReader& br, const HuffTable* const* tabs, uint32 nc, uint16* o, const uint16* above, int32 fixed)
{
    for (uint32 k = 0; k < nc; ++k) {
        br.ensure32();
        const int32 diff = decodeDiff(br, *tabs[k]);
        const int32 pred = above ? above[k] : fixed;
        o[k] = (uint16)(pred + diff);
    }
}

// Runs when the restart counter reaches zero. Overrun is checked first, because the reset below
// would clear `pad`. Bits still buffered are discarded. Any of RST0 to RST7 is accepted, and their
// order is not checked.
void processRestart(BitReader& br)
{
    if (br.overrun()) ThrowEndOfFile("lossless JPEG data ends early");
    br.fill();
    const uint8* p = br.p;
    // If fill stopped before any marker, p points at bytes not yet read, and the search starts
    // from there.
    if (!br.atMarker) {
        // Extra data before the marker: resynchronise on the next restart marker.
        while (p + 1 < br.end && !(p[0] == 0xFF && p[1] >= kRST0 && p[1] <= kRST7)) ++p;
    }
    while (p < br.end && *p == 0xFF) ++p;
    if (p >= br.end) ThrowEndOfFile("lossless JPEG data ends early");
    if (*p < kRST0 || *p > kRST7) ThrowEndOfFile("lossless JPEG data ends early");
    // Decoding restarts on the byte after the marker with an empty buffer.
    br.p = p + 1;
    br.buf = 0;
    br.bits = 0;
    br.pad = 0;
    br.atMarker = false;
}

} // namespace

// Reads the stream only up to the SOF3 header.
LJpegInfo ReadLosslessJPEGInfo(const uint8* data, size_t size)
{
    return parseHeaders(data, size, nullptr).info;
}

// Writes info.height rows, each outRowSamples samples apart, into out. The frame may be smaller
// than the tile, and samples past a row's width stay untouched.
void DecodeLosslessJPEG(const uint8* data, size_t size, uint16* out, uint32 outRowSamples, uint32 outRows)
{
    Scan scan;
    scan.tables.reset(new HuffTable[4]);
    const Frame frame = parseHeaders(data, size, &scan);
    const LJpegInfo& info = frame.info;
    const uint32 nc = info.components;
    const uint32 width = info.width;
    const size_t rowSamples = (size_t)width * nc;
    if (rowSamples > outRowSamples || info.height > outRows)
        ThrowReadFile("lossless JPEG frame larger than its tile");
    if (!out) ThrowProgramError("no output for lossless JPEG");

    const HuffTable* tabs[4];
    for (uint32 k = 0; k < nc; ++k) tabs[k] = &scan.tables[scan.tableOf[k]];
    const uint32 pt = scan.pointTransform;
    // Example: precision 14 with no point transform gives 8192, the prediction for the first pixel
    // and for each pixel after a restart.
    const int32 initial = 1 << (info.precision - pt - 1);
    // left (predictor 1) serves the first line of the image and the line after each restart; body
    // serves all later lines.
    const SpanFn body = spanFor(nc, scan.predictor);
    const SpanFn left = spanFor(nc, 1);

    // The current and the previous row, unshifted (predictions work before the point transform).
    std::vector<uint16> rowsBuf(2 * rowSamples);
    BitReader br(scan.data, scan.end);
    const uint32 interval = scan.restartInterval;
    // Counts pixels left before the next restart marker; a pixel holds one sample of each
    // component.
    uint32 mcusLeft = interval;
    bool firstLine = true;
    // When set, the next pixel is predicted from `initial`. This happens at the image start and
    // after each restart.
    bool resetNext = true;

    for (uint32 row = 0; row < info.height; ++row) {
        // The two halves of rowsBuf alternate by row parity, so the previous row is still in
        // place.
        uint16* cur = rowsBuf.data() + (row & 1) * rowSamples;
        const uint16* prev = rowsBuf.data() + ((row & 1) ^ 1) * rowSamples;
        uint32 col = 0;
        // A row is split at restart points. Example: width 100 and interval 30 give spans ending
        // at 30, 60, 90 and 100 on row 0, which leaves 20, so row 1 restarts at column 20.
        while (col < width) {
            uint32 stop = width;
            if (interval) {
                if (mcusLeft == 0) {
                    processRestart(br);
                    mcusLeft = interval;
                    firstLine = true;
                    resetNext = true;
                }
                stop = std::min<uint32>(width, col + mcusLeft);
            }
            const uint32 start = col;
            if (resetNext) {
                decodePixel(br, tabs, nc, cur + (size_t)col * nc, nullptr, initial);
                resetNext = false;
                ++col;
            } else if (col == 0 && !firstLine) {
                decodePixel(br, tabs, nc, cur, prev, 0);
                ++col;
            }
            if (col < stop) (firstLine ? left : body)(br, tabs, cur, prev, col, stop);
            // Subtracts the span's pixels, including any single pixel decoded above.
            if (interval) mcusLeft -= stop - start;
            col = stop;
        }
        firstLine = false;
        // Checked once per row, after the row.
        if (br.overrun()) ThrowEndOfFile("lossless JPEG data ends early");
        uint16* dst = out + (size_t)row * outRowSamples;
        if (pt == 0) {
            std::memcpy(dst, cur, rowSamples * sizeof(uint16));
        } else {
            // Shifting left by the point transform restores the samples to their coded precision.
            for (size_t i = 0; i < rowSamples; ++i) dst[i] = (uint16)(cur[i] << pt);
        }
    }
}

} // namespace codec
