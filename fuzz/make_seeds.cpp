// Writes seed inputs for the fuzz targets from our own encoders: make_seeds <corpus root>.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sdk/codec/codecs.h"

namespace fs = std::filesystem;

static void save(const fs::path& dir, const std::string& name, const std::vector<uint8>& bytes)
{
    // The target's subfolder is created on each save, so the corpus root needs no set-up.
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

static std::vector<uint16> picture(uint32 n, uint32 maxv)
{
    std::vector<uint16> v(n);
    // Values wrap at maxv + 1 to stay within the precision; for 12 bits, i = 20 gives (740 + 11) %
    // 4096 = 751.
    for (uint32 i = 0; i < n; ++i) v[i] = (uint16)((i * 37 + (i / 16) * 11) % (maxv + 1));
    return v;
}

// A small TIFF-style LZW encoder, enough for seeds.
static std::vector<uint8> lzw(const std::vector<uint8>& in)
{
    std::vector<uint8> out;
    // Codes are packed most significant bit first; acc keeps the bits not yet written, and 256 and
    // 257 serve as the clear and end codes.
    uint32 acc = 0, bits = 0, width = 9, next = 258;
    auto put = [&](uint32 code) {
        acc = (acc << width) | code;
        bits += width;
        while (bits >= 8) {
            bits -= 8;
            out.push_back((uint8)(acc >> bits));
        }
    };
    put(256);
    for (uint8 b : in) {
        put(b);
        // Each byte goes out as its literal code, but next still counts a table entry per code, so
        // the width grows as a decoder expects: after 253 bytes next is 511 and codes become 10
        // bits.
        if (++next + 1 >= (1u << width) && width < 12) ++width;
        // A clear code restarts the table at 9 bits before it could outgrow 12-bit codes.
        if (next >= 4000) {
            put(256);
            width = 9;
            next = 258;
        }
    }
    put(257);
    // The last partial byte is padded with zero bits on the right.
    if (bits) out.push_back((uint8)(acc << (8 - bits)));
    return out;
}

int main(int argc, char** argv)
{
    if (argc < 2) return 1;
    const fs::path root = argv[1];
    int k = 0;
    for (uint32 nc = 1; nc <= 4; ++nc)
        for (uint32 psv : {1u, 4u, 7u}) {
            const uint32 w = 9, h = 7, prec = nc == 3 ? 12 : 16;
            const auto img = picture(w * h * nc, (1u << prec) - 1);
            // This yields twelve seeds: one to four components, each with predictors 1, 4 and 7.
            save(root / "ljpeg", "seed" + std::to_string(k++),
                 codec::EncodeLosslessJPEGWith(img.data(), w, h, nc, prec, (int32)(w * nc), psv, psv == 4 ? 9 : 0));
        }
    std::vector<uint8> raw(64 * 4 * 2 * 2);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = (uint8)(i * 13);
    for (uint8 pred = 0; pred < 7; ++pred) {
        // In the target, data[1] = 0x05 gives spp 1 + (5 & 3) and bps 1 + ((5 >> 2) & 3), and 63
        // and 3 add one each, matching raw's 64 * 4 * 2 * 2 bytes; pred picks entries 0 to 6 of
        // the target's predictor table.
        std::vector<uint8> seed = {pred, 0x05, 63, 3}; // spp 2, 2 bytes, width 64, 4 rows
        const auto z = codec::Deflate(raw.data(), raw.size());
        seed.insert(seed.end(), z.begin(), z.end());
        save(root / "deflate", "seed" + std::to_string(pred), seed);
    }
    std::vector<uint8> text(400);
    for (size_t i = 0; i < text.size(); ++i) text[i] = (uint8)("abcabcabd"[i % 9]);
    std::vector<uint8> s = {0, 0, 99};
    auto l = lzw(text);
    s.insert(s.end(), l.begin(), l.end());
    save(root / "tiff_plain", "lzw", s);
    save(root / "tiff_plain", "packbits", {1, 0, 5, 0xFE, 0xAA, 0x02, 0x80, 0x00, 0x2A, 0xFD, 0xAA, 0x7F});
    // Byte 2 picks bit unpacking; 0x2B gives 1 + 11 = 12 bits and 1 + 2 = 3 rows, and 5 gives 6
    // values per row.
    save(root / "tiff_plain", "bits12", {2, 0x2B, 5, 0xAB, 0xCD, 0xEF, 0x12, 0x30, 0x44, 0x55, 0x66, 0x77});
    std::vector<uint8> rgb(24 * 16 * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = (uint8)(i * 5);
    save(root / "jpeg", "rgb", codec::EncodeJPEG(rgb.data(), 24, 16, 3, 80));
    save(root / "jpeg", "grey", codec::EncodeJPEG(rgb.data(), 24, 16, 1, 50));
    const auto img16 = picture(16 * 8 * 3, 65535);
    codec::JxlEncodeOptions lossless;
    lossless.lossless = true;
    lossless.effort = 2;
    auto j = codec::EncodeJXL_uint16(img16.data(), 16, 8, 3, lossless);
    // The target reads 15 and 7 as a 16 by 8 tile, and 2 as three channels with bit 4 clear, so
    // the uint16 decoder.
    j.insert(j.begin(), {15, 7, 2});
    save(root / "jxl", "u16", j);
    std::vector<float> f(16 * 8);
    for (size_t i = 0; i < f.size(); ++i) f[i] = (float)i * 0.37f;
    j = codec::EncodeJXL_float(f.data(), 16, 8, 1, 16, lossless);
    // Here 4 gives one channel with bit 4 set, which selects the float decoder.
    j.insert(j.begin(), {15, 7, 4});
    save(root / "jxl", "f16", j);
    codec::JxlEncodeOptions lossy;
    lossy.effort = 2;
    j = codec::EncodeJXL_uint16(img16.data(), 16, 8, 3, lossy);
    j.insert(j.begin(), {15, 7, 2});
    save(root / "jxl", "lossy", j);
    return 0;
}
