// Lossless JPEG (SOF3) encoder: predictor 1, one Huffman table per component built from the
// tile's own statistics (two passes over the samples).
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "sdk/codec/codecs.h"
#include "sdk/codec/ljpeg_common.h"
#include "sdk/core/errors.h"

namespace codec {
namespace {

using namespace ljpeg;

struct HuffCode {
    uint8 bits[17] = {}; // bits[l] = number of codes of length l
    uint8 values[17] = {};
    uint32 nvalues = 0;
    uint32 code[17] = {};
    uint32 size[17] = {};
};

// Length-limited optimal code (the procedure of the JPEG standard's annex K.2), with one
// reserved code point so that no code consists of ones only.
void buildOptimal(const uint64 freqIn[17], HuffCode& h)
{
    constexpr int kSyms = 18; // 17 categories and the reserved point
    uint64 freq[kSyms];
    int codesize[kSyms] = {};
    int others[kSyms];
    for (int i = 0; i < 17; ++i) freq[i] = freqIn[i];
    freq[17] = 1;
    for (int i = 0; i < kSyms; ++i) others[i] = -1;
    for (;;) {
        int c1 = -1, c2 = -1;
        uint64 v = ~uint64(0);
        for (int i = 0; i < kSyms; ++i)
            if (freq[i] && freq[i] <= v) {
                v = freq[i];
                c1 = i;
            }
        v = ~uint64(0);
        for (int i = 0; i < kSyms; ++i)
            if (freq[i] && freq[i] <= v && i != c1) {
                v = freq[i];
                c2 = i;
            }
        if (c2 < 0) break;
        freq[c1] += freq[c2];
        freq[c2] = 0;
        ++codesize[c1];
        while (others[c1] >= 0) {
            c1 = others[c1];
            ++codesize[c1];
        }
        others[c1] = c2;
        ++codesize[c2];
        while (others[c2] >= 0) {
            c2 = others[c2];
            ++codesize[c2];
        }
    }
    int bits[kSyms + 1] = {};
    for (int i = 0; i < kSyms; ++i)
        if (codesize[i]) ++bits[codesize[i]];
    for (int i = kSyms; i > 16; --i) {
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0) --j;
            bits[i] -= 2;
            bits[i - 1] += 1;
            bits[j + 1] += 2;
            bits[j] -= 1;
        }
    }
    int top = 16;
    while (bits[top] == 0) --top;
    bits[top] -= 1; // drop the reserved point
    for (int l = 1; l <= 16; ++l) h.bits[l] = (uint8)bits[l];

    // Symbols in order of code length; the reserved point (which has the longest code) is left out.
    // Symbols whose lengths were shortened keep their order of original length.
    h.nvalues = 0;
    for (int l = 1; l <= 32; ++l)
        for (int s = 0; s < 17; ++s)
            if (codesize[s] == l) h.values[h.nvalues++] = (uint8)s;

    uint32 code = 0;
    uint32 k = 0;
    for (int l = 1; l <= 16; ++l) {
        for (int i = 0; i < h.bits[l]; ++i, ++k) {
            h.code[h.values[k]] = code++;
            h.size[h.values[k]] = (uint32)l;
        }
        code <<= 1;
    }
}

// Entropy-coded bytes (with 0xFF stuffing) written straight into the output vector. Bits
// gather in a 64-bit word that goes out whole when none of its bytes is 0xFF, which is
// nearly always; the vector only grows when stuffing exceeds the room set aside for it.
struct BitWriter {
    std::vector<uint8>& out;
    size_t pos;
    uint64 acc = 0;
    int32 free = 64; // bits of acc not yet holding code bits

    // Room for the expected bytes, a little stuffing and one row's worst case.
    static size_t room(size_t expectedBytes, size_t rowSamples)
    {
        return expectedBytes + expectedBytes / 64 + worstRow(rowSamples);
    }
    // At most 32 bits and their stuffing per sample, a word in flight and the end's padding.
    static size_t worstRow(size_t rowSamples) { return rowSamples * 8 + 32; }

    BitWriter(std::vector<uint8>& o, size_t expectedBytes, size_t rowSamples) : out(o), pos(o.size())
    {
        out.resize(pos + room(expectedBytes, rowSamples));
    }
    // Room for another `more` bytes.
    void reserve(size_t more)
    {
        if (out.size() - pos >= more) return;
        out.resize(std::max(pos + more, out.size() + out.size() / 2));
    }
    static bool hasFF(uint64 w)
    {
        const uint64 t = ~w;
        return ((t - 0x0101010101010101ull) & ~t & 0x8080808080808080ull) != 0;
    }
    inline void stuffed(uint8 b)
    {
        out[pos++] = b;
        if (b == 0xFF) out[pos++] = 0;
    }
    // Writes the 64 bits of w (needs 16 bytes of room).
    inline void word(uint64 w)
    {
        if (!hasFF(w)) [[likely]] {
            uint8* d = out.data() + pos;
            for (int32 i = 0; i < 8; ++i) d[i] = (uint8)(w >> (56 - 8 * i));
            pos += 8;
        } else {
            for (int32 i = 0; i < 8; ++i) stuffed((uint8)(w >> (56 - 8 * i)));
        }
    }
    // Appends the len (1 to 32) low bits of bits, which has no higher bit set.
    inline void put(uint32 bits, int32 len)
    {
        if (len < free) {
            acc = (acc << len) | bits;
            free -= len;
            return;
        }
        const int32 over = len - free;
        word((acc << free) | ((uint64)bits >> over));
        acc = bits;
        free = 64 - over;
    }
    // Pads the last byte with ones.
    void flush()
    {
        reserve(16);
        int32 n = 64 - free;
        while (n >= 8) {
            n -= 8;
            stuffed((uint8)(acc >> n));
        }
        if (n > 0) stuffed((uint8)(((acc << (8 - n)) | ((1u << (8 - n)) - 1)) & 0xFF));
        acc = 0;
        free = 64;
    }
    void marker(uint8 m)
    {
        reserve(2);
        out[pos++] = 0xFF;
        out[pos++] = m;
    }
    void finish() { out.resize(pos); }
};

inline int32 wrapDiff(int32 d)
{
    if (d > 32767) d -= 65536;
    else if (d < -32768) d += 65536;
    return d;
}

// SOI, frame header, four Huffman tables, restart interval and scan header.
constexpr size_t kMaxHeaderBytes = 256;

void put16(std::vector<uint8>& v, uint32 x)
{
    v.push_back((uint8)(x >> 8));
    v.push_back((uint8)x);
}

// Predictor 1 differences of a block of samples, wrapped to 16 bits as the decoder adds them
// modulo 2^16, and their categories (from the exponent of the magnitude as a float). Loops of
// a fixed length without branches, which compilers vectorise.
constexpr uint32 kBlock = 32;

inline uint8 categoryOf(int16 d)
{
    const int32 mag = d < 0 ? -(int32)d : (int32)d;
    const uint32 e = std::bit_cast<uint32>((float)mag) >> 23;
    return (uint8)(e ? e - 126 : 0);
}

inline void blockDiffs(const uint16* __restrict r, const uint16* __restrict left, int16* __restrict diff,
                       uint8* __restrict cat)
{
    for (uint32 i = 0; i < kBlock; ++i) diff[i] = (int16)(uint16)(r[i] - left[i]);
    for (uint32 i = 0; i < kBlock; ++i) cat[i] = categoryOf(diff[i]);
}

// The differences and categories of one row of n samples.
template <uint32 NC>
void rowDiffs(const uint16* r, const uint16* firstPrediction, uint32 n, int16* diff, uint8* cat)
{
    for (uint32 k = 0; k < NC && k < n; ++k) {
        diff[k] = (int16)(uint16)(r[k] - firstPrediction[k]);
        cat[k] = categoryOf(diff[k]);
    }
    uint32 i = NC;
    for (; i + kBlock <= n; i += kBlock) blockDiffs(r + i, r + i - NC, diff + i, cat + i);
    for (; i < n; ++i) {
        diff[i] = (int16)(uint16)(r[i] - r[i - NC]);
        cat[i] = categoryOf(diff[i]);
    }
}

// What the first pixel of a row is predicted from: a fixed value on the first row, else the
// pixel above.
inline const uint16* firstPrediction(const uint16* r, uint32 row, int32 rowStep, const uint16* initial)
{
    return row ? r - rowStep : initial;
}

// Category counts per component, and the OR of all samples (to check the precision).
template <uint32 NC>
uint32 histogram(const uint16* samples, uint32 width, uint32 height, uint32 precision, int32 rowStep, uint64 (*freq)[17])
{
    uint16 initial[NC];
    for (uint32 k = 0; k < NC; ++k) initial[k] = (uint16)(1u << (precision - 1));
    const uint32 n = width * NC;
    std::unique_ptr<int16[]> diff(new int16[n]);
    std::unique_ptr<uint8[]> cat(new uint8[n]);
    // Two sets of counts for alternate pixels, so that runs of one category do not wait on
    // the count they have just raised.
    uint32 counts[2][NC][17] = {};
    uint32 any = 0;
    for (uint32 row = 0; row < height; ++row) {
        const uint16* r = samples + (ptrdiff_t)row * rowStep;
        rowDiffs<NC>(r, firstPrediction(r, row, rowStep, initial), n, diff.get(), cat.get());
        uint32 rowAny = 0;
        for (uint32 i = 0; i < n; ++i) rowAny |= r[i];
        any |= rowAny;
        const uint8* c = cat.get();
        uint32 col = 0;
        for (; col + 1 < width; col += 2, c += 2 * NC)
            for (uint32 k = 0; k < NC; ++k) {
                ++counts[0][k][c[k]];
                ++counts[1][k][c[NC + k]];
            }
        if (col < width)
            for (uint32 k = 0; k < NC; ++k) ++counts[0][k][c[k]];
    }
    for (uint32 k = 0; k < NC; ++k)
        for (uint32 s = 0; s < 17; ++s) freq[k][s] += (uint64)counts[0][k][s] + counts[1][k][s];
    return any;
}

// A category's code with room for its extra bits, and their combined length.
struct SymbolCode {
    uint32 code[17];
    uint32 length[17];
};

// Codes of every category: the Huffman code followed by the difference's low bits (one less
// for negative differences); category 16 has no extra bits.
inline uint32 extraMask(uint32 s) { return s == 16 ? 0u : (1u << s) - 1; }

SymbolCode symbolCodes(const HuffCode& h)
{
    SymbolCode c;
    for (uint32 s = 0; s < 17; ++s) {
        const uint32 extra = s == 16 ? 0 : s;
        c.code[s] = h.code[s] << extra;
        c.length[s] = h.size[s] + extra;
    }
    return c;
}

template <uint32 NC>
void encodeRows(BitWriter& bw, const HuffCode* codes, const uint16* samples, uint32 width, uint32 height,
                uint32 precision, int32 rowStep)
{
    SymbolCode sc[NC];
    for (uint32 k = 0; k < NC; ++k) sc[k] = symbolCodes(codes[k]);
    uint32 mask[17];
    for (uint32 s = 0; s < 17; ++s) mask[s] = extraMask(s);
    uint16 initial[NC];
    for (uint32 k = 0; k < NC; ++k) initial[k] = (uint16)(1u << (precision - 1));
    const uint32 n = width * NC;
    std::unique_ptr<int16[]> diff(new int16[n]);
    std::unique_ptr<uint8[]> cat(new uint8[n]);
    for (uint32 row = 0; row < height; ++row) {
        bw.reserve(BitWriter::worstRow(n));
        const uint16* r = samples + (ptrdiff_t)row * rowStep;
        rowDiffs<NC>(r, firstPrediction(r, row, rowStep, initial), n, diff.get(), cat.get());
        const int16* d = diff.get();
        const uint8* c = cat.get();
        for (uint32 i = 0; i < n; i += NC)
            for (uint32 k = 0; k < NC; ++k) {
                const int32 v = d[i + k];
                const uint32 s = c[i + k];
                bw.put(sc[k].code[s] | ((uint32)(v + (v >> 31)) & mask[s]), (int32)sc[k].length[s]);
            }
    }
}

// Any predictor and restart interval, sample by sample: f(component, diff, restartBefore).
template <class F>
void walkGeneric(const uint16* samples, uint32 width, uint32 height, uint32 nc, uint32 precision, int32 rowStep,
                 uint32 psv, uint32 interval, F&& f)
{
    const int32 initial = 1 << (precision - 1);
    uint32 mcusLeft = interval;
    bool firstLine = true, reset = true;
    for (uint32 row = 0; row < height; ++row) {
        const uint16* r = samples + (ptrdiff_t)row * rowStep;
        const uint16* up = r - rowStep;
        for (uint32 col = 0; col < width; ++col) {
            bool restartHere = false;
            if (interval) {
                if (mcusLeft == 0) {
                    restartHere = true;
                    mcusLeft = interval;
                    firstLine = reset = true;
                }
                --mcusLeft;
            }
            for (uint32 k = 0; k < nc; ++k) {
                const size_t i = (size_t)col * nc + k;
                int32 pred;
                if (reset) pred = initial;
                else if (firstLine) pred = r[i - nc];
                else if (col == 0) pred = up[i];
                else pred = predict(psv, r[i - nc], up[i], up[i - nc]);
                f(k, wrapDiff((int32)r[i] - pred), restartHere && k == 0);
            }
            reset = false;
        }
        firstLine = false;
    }
}

} // namespace

std::vector<uint8> EncodeLosslessJPEG(const uint16* samples, uint32 width, uint32 height, uint32 components,
                                      uint32 precision, int32 rowStep)
{
    return EncodeLosslessJPEGWith(samples, width, height, components, precision, rowStep, 1, 0);
}

std::vector<uint8> EncodeLosslessJPEGWith(const uint16* samples, uint32 width, uint32 height, uint32 components,
                                      uint32 precision, int32 rowStep, uint32 predictor,
                                      uint32 restartInterval)
{
    const bool generic = predictor != 1 || restartInterval != 0;
    if (predictor < 1 || predictor > 7 || restartInterval > 65535) ThrowProgramError("lossless JPEG encoder parameters");
    if (!samples || width < 1 || width > 65535 || height < 1 || height > 65535 || components < 1 ||
        components > 4 || precision < 2 || precision > 16)
        ThrowProgramError("lossless JPEG encoder parameters");

    uint64 freq[4][17] = {};
    uint32 any = 0;
    if (generic) {
        walkGeneric(samples, width, height, components, precision, rowStep, predictor, restartInterval,
                    [&](uint32 k, int32 d, bool) { ++freq[k][category(d)]; });
        for (uint32 row = 0; row < height; ++row)
            for (uint32 i = 0; i < width * components; ++i) any |= samples[(ptrdiff_t)row * rowStep + i];
    } else switch (components) {
    case 1: any = histogram<1>(samples, width, height, precision, rowStep, freq); break;
    case 2: any = histogram<2>(samples, width, height, precision, rowStep, freq); break;
    case 3: any = histogram<3>(samples, width, height, precision, rowStep, freq); break;
    default: any = histogram<4>(samples, width, height, precision, rowStep, freq); break;
    }
    if (any >> precision) ThrowProgramError("sample beyond the lossless JPEG precision");

    HuffCode codes[4];
    for (uint32 k = 0; k < components; ++k) buildOptimal(freq[k], codes[k]);

    // The exact number of code bits is known from the counts; stuffing comes on top.
    uint64 codeBits = 0;
    for (uint32 k = 0; k < components; ++k) {
        const SymbolCode c = symbolCodes(codes[k]);
        for (uint32 s = 0; s < 17; ++s) codeBits += freq[k][s] * c.length[s];
    }
    const size_t codeBytes = (size_t)((codeBits + 7) / 8);
    const size_t rowSamples = (size_t)width * components;

    std::vector<uint8> out;
    out.reserve(kMaxHeaderBytes + BitWriter::room(codeBytes, rowSamples) + 2);
    out.push_back(0xFF);
    out.push_back(kSOI);
    // Frame header
    out.push_back(0xFF);
    out.push_back(kSOF3);
    put16(out, 8 + 3 * components);
    out.push_back((uint8)precision);
    put16(out, height);
    put16(out, width);
    out.push_back((uint8)components);
    for (uint32 k = 0; k < components; ++k) {
        out.push_back((uint8)k);
        out.push_back(0x11);
        out.push_back(0);
    }
    // Huffman tables
    uint32 dhtLen = 2;
    for (uint32 k = 0; k < components; ++k) dhtLen += 17 + codes[k].nvalues;
    out.push_back(0xFF);
    out.push_back(kDHT);
    put16(out, dhtLen);
    for (uint32 k = 0; k < components; ++k) {
        out.push_back((uint8)k);
        for (int l = 1; l <= 16; ++l) out.push_back(codes[k].bits[l]);
        out.insert(out.end(), codes[k].values, codes[k].values + codes[k].nvalues);
    }
    if (restartInterval) {
        out.push_back(0xFF);
        out.push_back(kDRI);
        put16(out, 4);
        put16(out, restartInterval);
    }
    // Scan header
    out.push_back(0xFF);
    out.push_back(kSOS);
    put16(out, 6 + 2 * components);
    out.push_back((uint8)components);
    for (uint32 k = 0; k < components; ++k) {
        out.push_back((uint8)k);
        out.push_back((uint8)(k << 4));
    }
    out.push_back((uint8)predictor);
    out.push_back(0);
    out.push_back(0); // no point transform

    BitWriter bw(out, codeBytes, rowSamples);
    if (generic) {
        uint32 marker = 0;
        walkGeneric(samples, width, height, components, precision, rowStep, predictor, restartInterval,
                    [&](uint32 k, int32 d, bool restartBefore) {
                        bw.reserve(64);
                        if (restartBefore) {
                            bw.flush();
                            bw.marker((uint8)(kRST0 + (marker++ & 7)));
                        }
                        const uint32 s = category(d);
                        const HuffCode& c = codes[k];
                        if (s == 0 || s == 16) bw.put(c.code[s], (int32)c.size[s]);
                        else bw.put((c.code[s] << s) | ((uint32)(d < 0 ? d - 1 : d) & ((1u << s) - 1)), (int32)(c.size[s] + s));
                    });
    } else switch (components) {
    case 1: encodeRows<1>(bw, codes, samples, width, height, precision, rowStep); break;
    case 2: encodeRows<2>(bw, codes, samples, width, height, precision, rowStep); break;
    case 3: encodeRows<3>(bw, codes, samples, width, height, precision, rowStep); break;
    default: encodeRows<4>(bw, codes, samples, width, height, precision, rowStep); break;
    }
    bw.flush();
    bw.finish();
    out.push_back(0xFF);
    out.push_back(kEOI);
    return out;
}

} // namespace codec
