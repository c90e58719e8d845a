// Lossless JPEG (SOF3) encoder: predictor 1, one Huffman table per component built from the
// tile's own statistics (two passes over the samples).
#include <algorithm>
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

// Appends entropy-coded bytes (with 0xFF stuffing) to a buffer that is grown without clearing.
struct BitWriter {
    std::unique_ptr<uint8[]> buf;
    size_t cap = 0;
    size_t pos = 0;
    uint64 acc = 0;
    int32 n = 0;

    void reserve(size_t more)
    {
        if (cap - pos >= more) return;
        const size_t next = std::max(pos + more, 2 * cap);
        std::unique_ptr<uint8[]> grown(new uint8[next]);
        if (pos) std::memcpy(grown.get(), buf.get(), pos);
        buf = std::move(grown);
        cap = next;
    }
    inline void emitByte(uint8 b)
    {
        buf[pos++] = b;
        if (b == 0xFF) buf[pos++] = 0;
    }
    inline void put(uint32 bits, int32 len)
    {
        acc = (acc << len) | bits;
        n += len;
        if (n >= 32) {
            n -= 32;
            const uint32 w = (uint32)(acc >> n);
            emitByte((uint8)(w >> 24));
            emitByte((uint8)(w >> 16));
            emitByte((uint8)(w >> 8));
            emitByte((uint8)w);
        }
    }
    // Pads the last byte with ones.
    void flush()
    {
        reserve(16);
        while (n >= 8) {
            n -= 8;
            emitByte((uint8)(acc >> n));
        }
        if (n > 0) emitByte((uint8)(((acc << (8 - n)) | ((1u << (8 - n)) - 1)) & 0xFF));
        n = 0;
    }
    void marker(uint8 m)
    {
        reserve(2);
        buf[pos++] = 0xFF;
        buf[pos++] = m;
    }
};

inline int32 wrapDiff(int32 d)
{
    if (d > 32767) d -= 65536;
    else if (d < -32768) d += 65536;
    return d;
}

void put16(std::vector<uint8>& v, uint32 x)
{
    v.push_back((uint8)(x >> 8));
    v.push_back((uint8)x);
}

// Category counts per component, and the OR of all samples (to check the precision).
template <uint32 NC>
uint32 histogram(const uint16* samples, uint32 width, uint32 height, uint32 precision, int32 rowStep, uint64 (*freq)[17])
{
    const int32 initial = 1 << (precision - 1);
    uint32 any = 0;
    for (uint32 row = 0; row < height; ++row) {
        const uint16* r = samples + (ptrdiff_t)row * rowStep;
        const uint16* up = r - rowStep;
        for (uint32 k = 0; k < NC; ++k) {
            ++freq[k][category(wrapDiff((int32)r[k] - (row ? (int32)up[k] : initial)))];
            any |= r[k];
        }
        for (uint32 col = 1; col < width; ++col) {
            const uint16* p = r + (size_t)col * NC;
            for (uint32 k = 0; k < NC; ++k) {
                ++freq[k][category(wrapDiff((int32)p[k] - (int32)p[(int32)k - (int32)NC]))];
                any |= p[k];
            }
        }
    }
    return any;
}

template <uint32 NC>
void encodeRows(BitWriter& bw, const HuffCode* codes, const uint16* samples, uint32 width, uint32 height,
                uint32 precision, int32 rowStep)
{
    uint32 code[NC][17], size[NC][17];
    for (uint32 k = 0; k < NC; ++k)
        for (uint32 s = 0; s < 17; ++s) {
            code[k][s] = codes[k].code[s];
            size[k][s] = codes[k].size[s];
        }
    const int32 initial = 1 << (precision - 1);
    auto emit = [&](uint32 k, int32 d) {
        const uint32 s = category(d);
        if (s == 0 || s == 16) {
            bw.put(code[k][s], (int32)size[k][s]);
        } else {
            const uint32 extra = (uint32)(d < 0 ? d - 1 : d) & ((1u << s) - 1);
            bw.put((code[k][s] << s) | extra, (int32)(size[k][s] + s));
        }
    };
    for (uint32 row = 0; row < height; ++row) {
        bw.reserve((size_t)width * NC * 8 + 16);
        const uint16* r = samples + (ptrdiff_t)row * rowStep;
        const uint16* up = r - rowStep;
        for (uint32 k = 0; k < NC; ++k) emit(k, wrapDiff((int32)r[k] - (row ? (int32)up[k] : initial)));
        for (uint32 col = 1; col < width; ++col) {
            const uint16* p = r + (size_t)col * NC;
            for (uint32 k = 0; k < NC; ++k) emit(k, wrapDiff((int32)p[k] - (int32)p[(int32)k - (int32)NC]));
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

    std::vector<uint8> out;
    out.reserve(1024);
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

    BitWriter bw;
    bw.reserve((size_t)width * height * components + 64);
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
    out.insert(out.end(), bw.buf.get(), bw.buf.get() + bw.pos);
    out.push_back(0xFF);
    out.push_back(kEOI);
    return out;
}

} // namespace codec
