/*
 * Builds an ICC display profile in memory as a big-endian byte vector. MatrixCurveICCProfile
 * checks its inputs, encodes each tag with the builders below, writes the 128-byte header and a
 * table of 12-byte tag entries, then appends the tag data with each start aligned to four bytes.
 * The Writer only appends, except putU32, which patches values known last: the table's offsets and
 * sizes, and the total size at byte 0.
 */
#include "sdk/color/icc_profile.h"

#include <cmath>
#include <cstring>
#include <string>

#include "sdk/color/colorimetry.h"
#include "sdk/core/errors.h"

namespace {

// Collects bytes in big-endian order; u16 and u32 split into u8 calls, and u8 keeps only the low
// byte.
class Writer {
public:
    std::vector<uint8> bytes;

    void u8(uint32 v) { bytes.push_back((uint8)v); }
    void u16(uint32 v)
    {
        u8(v >> 8);
        u8(v);
    }
    void u32(uint32 v)
    {
        u16(v >> 16);
        u16(v & 0xFFFF);
    }
    void tag(const char* sig) { bytes.insert(bytes.end(), sig, sig + 4); }
    // Rounds to 1/65536 and stores the two's complement bit pattern, so 0.5 becomes 0x00008000 and
    // -1 becomes 0xFFFF0000.
    void s15Fixed16(real64 v) { u32((uint32)(int32)std::lround(v * 65536.0)); }
    void zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
    // Adds zeros up to the next multiple of four, e.g. two at size 130 and none at 132.
    void pad() { zeros((4 - bytes.size() % 4) % 4); }
    void putU32(size_t at, uint32 v)
    {
        for (int k = 0; k < 4; ++k) bytes[at + (size_t)k] = (uint8)(v >> (24 - 8 * k));
    }
};

std::vector<uint8> xyzTag(real64 x, real64 y, real64 z)
{
    Writer w;
    w.tag("XYZ ");
    w.zeros(4);
    w.s15Fixed16(x);
    w.s15Fixed16(y);
    w.s15Fixed16(z);
    return w.bytes;
}

std::vector<uint8> curveTag(const std::vector<real32>& toLinear)
{
    Writer w;
    w.tag("curv");
    w.zeros(4);
    // No entries: the identity.
    w.u32((uint32)toLinear.size());
    // Each linear value is scaled to 0..65535, so 0.5 becomes 32768.
    for (real32 y : toLinear) w.u16((uint32)std::lround(y * 65535.0));
    return w.bytes;
}

std::vector<uint8> descriptionTag(const std::string& text)
{
    Writer w;
    w.tag("desc");
    w.zeros(4);
    w.u32((uint32)text.size() + 1);
    w.bytes.insert(w.bytes.end(), text.begin(), text.end());
    w.u8(0);
    w.zeros(4 + 4 + 2 + 1 + 67); // no Unicode or ScriptCode text
    return w.bytes;
}

std::vector<uint8> textTag(const std::string& text)
{
    Writer w;
    w.tag("text");
    w.zeros(4);
    w.bytes.insert(w.bytes.end(), text.begin(), text.end());
    w.u8(0);
    return w.bytes;
}

} // namespace

std::vector<uint8> MatrixCurveICCProfile(const dng_matrix& m, const std::vector<real32>& toLinear,
                                         const char* description)
{
    if (m.Rows() != 3 || m.Cols() != 3) ThrowProgramError("ICC profile needs a 3 x 3 matrix");
    // One entry would be read as a gamma exponent instead.
    if (toLinear.size() == 1 || toLinear.size() > 4096) ThrowProgramError("ICC profile curve needs 2 to 4096 entries");
    // The test also fails on NaN, since every comparison with NaN is false; equal neighbours pass.
    for (size_t i = 0; i < toLinear.size(); ++i)
        if (!(toLinear[i] >= 0.0f && toLinear[i] <= 1.0f) || (i > 0 && toLinear[i] < toLinear[i - 1]))
            ThrowProgramError("ICC profile curve out of range");
    // Each entry must fit the signed 15.16 fixed-point form that xyzTag writes.
    for (uint32 r = 0; r < 3; ++r)
        for (uint32 c = 0; c < 3; ++c)
            if (!std::isfinite(m[r][c]) || std::fabs(m[r][c]) >= 32767.0) ThrowProgramError("ICC profile matrix out of range");
    const std::string name(description ? description : "");
    for (char ch : name)
        if ((unsigned char)ch < 0x20 || (unsigned char)ch > 0x7E) ThrowProgramError("ICC profile name is not plain ASCII");

    const dng_vector d50 = PCStoXYZ();
    struct Tag {
        const char* sig;
        std::vector<uint8> data;
    };
    const std::vector<uint8> trc = curveTag(toLinear);
    // The matrix columns give the red, green and blue colourant tags; the white point tag is the
    // D50 white.
    const Tag tags[] = {
        {"desc", descriptionTag(name)},
        {"cprt", textTag("No copyright, use freely")},
        {"wtpt", xyzTag(d50[0], d50[1], d50[2])},
        {"rXYZ", xyzTag(m[0][0], m[1][0], m[2][0])},
        {"gXYZ", xyzTag(m[0][1], m[1][1], m[2][1])},
        {"bXYZ", xyzTag(m[0][2], m[1][2], m[2][2])},
        {"rTRC", trc},
        {"gTRC", trc},
        {"bTRC", trc},
    };
    constexpr uint32 kTags = sizeof(tags) / sizeof(tags[0]);

    Writer w;
    w.zeros(4); // size, set below
    w.zeros(4); // no preferred colour management module
    w.u32(0x02100000);
    w.tag("mntr");
    w.tag("RGB ");
    w.tag("XYZ ");
    // A fixed creation date: the same picture gives the same file.
    for (uint32 v : {2000u, 1u, 1u, 0u, 0u, 0u}) w.u16(v);
    w.tag("acsp");
    w.zeros(4 + 4 + 4 + 4 + 8); // platform, flags, manufacturer, model, attributes
    w.u32(0);                   // perceptual intent
    w.s15Fixed16(d50[0]);
    w.s15Fixed16(d50[1]);
    w.s15Fixed16(d50[2]);
    w.zeros(4 + 16 + 28); // creator, profile ID, reserved
    // The header ends at byte 128, so the count sits there and the table starts at 132; nine tags
    // span 108 bytes, so the first tag's data starts at 240.
    w.u32(kTags);
    const size_t table = w.bytes.size();
    w.zeros(12 * kTags);
    // The three curves share one copy of their data, as the format allows.
    size_t trcOffset = 0;
    for (uint32 k = 0; k < kTags; ++k) {
        // Matches rTRC, gTRC and bTRC by the three letters after the first.
        const bool curveTagK = std::strcmp(tags[k].sig + 1, "TRC") == 0;
        size_t offset;
        // trcOffset is zero only before the first curve is written, because every data offset lies
        // past the table.
        if (curveTagK && trcOffset) {
            offset = trcOffset;
        } else {
            w.pad();
            offset = w.bytes.size();
            w.bytes.insert(w.bytes.end(), tags[k].data.begin(), tags[k].data.end());
            if (curveTagK) trcOffset = offset;
        }
        std::memcpy(&w.bytes[table + 12 * k], tags[k].sig, 4);
        w.putU32(table + 12 * k + 4, (uint32)offset);
        w.putU32(table + 12 * k + 8, (uint32)tags[k].data.size());
    }
    w.pad();
    // Written last, after the final padding, so the stored size is a multiple of four.
    w.putU32(0, (uint32)w.bytes.size());
    return w.bytes;
}
