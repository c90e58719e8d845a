#include "sdk/core/md5.h"

#include <algorithm>
#include <cstring>

namespace {

// The 64 steps written out, each with its own constant, word and rotation: a loop that looks
// them up runs at about half the speed, and the raw data's digest is on the writer's path.
// Each step adds the parts that do not wait for the previous step's result (the word, the
// constant, a, and in G the half that reads only c and d) before the part that does, so that
// only the last addition and the rotation lie on the chain from step to step. The sums are
// the same in any order.
inline uint32 rotl(uint32 x, uint32 n) { return (x << n) | (x >> (32 - n)); }

inline void stepF(uint32& a, uint32 b, uint32 c, uint32 d, uint32 m, uint32 t, uint32 s)
{
    // (b & c) | (~b & d), with one operation fewer after b is known.
    a = b + rotl((a + (m + t)) + (d ^ (b & (c ^ d))), s);
}

inline void stepG(uint32& a, uint32 b, uint32 c, uint32 d, uint32 m, uint32 t, uint32 s)
{
    // (d & b) | (~d & c): the two halves share no bit, so their sum is the same; the half
    // without b is added early.
    a = b + rotl(((a + (m + t)) + (~d & c)) + (d & b), s);
}

inline void stepH(uint32& a, uint32 b, uint32 c, uint32 d, uint32 m, uint32 t, uint32 s)
{
    a = b + rotl((a + (m + t)) + (b ^ (c ^ d)), s);
}

inline void stepI(uint32& a, uint32 b, uint32 c, uint32 d, uint32 m, uint32 t, uint32 s)
{
    a = b + rotl((a + (m + t)) + (c ^ (b | ~d)), s);
}

} // namespace

MD5::MD5() : state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, bytes(0), buffer{} {}

void MD5::Block(const uint8* block)
{
    uint32 m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = (uint32)block[4 * i] | ((uint32)block[4 * i + 1] << 8) | ((uint32)block[4 * i + 2] << 16) |
               ((uint32)block[4 * i + 3] << 24);
    uint32 a = state[0], b = state[1], c = state[2], d = state[3];
    stepF(a, b, c, d, m[0], 0xd76aa478u, 7);
    stepF(d, a, b, c, m[1], 0xe8c7b756u, 12);
    stepF(c, d, a, b, m[2], 0x242070dbu, 17);
    stepF(b, c, d, a, m[3], 0xc1bdceeeu, 22);
    stepF(a, b, c, d, m[4], 0xf57c0fafu, 7);
    stepF(d, a, b, c, m[5], 0x4787c62au, 12);
    stepF(c, d, a, b, m[6], 0xa8304613u, 17);
    stepF(b, c, d, a, m[7], 0xfd469501u, 22);
    stepF(a, b, c, d, m[8], 0x698098d8u, 7);
    stepF(d, a, b, c, m[9], 0x8b44f7afu, 12);
    stepF(c, d, a, b, m[10], 0xffff5bb1u, 17);
    stepF(b, c, d, a, m[11], 0x895cd7beu, 22);
    stepF(a, b, c, d, m[12], 0x6b901122u, 7);
    stepF(d, a, b, c, m[13], 0xfd987193u, 12);
    stepF(c, d, a, b, m[14], 0xa679438eu, 17);
    stepF(b, c, d, a, m[15], 0x49b40821u, 22);
    stepG(a, b, c, d, m[1], 0xf61e2562u, 5);
    stepG(d, a, b, c, m[6], 0xc040b340u, 9);
    stepG(c, d, a, b, m[11], 0x265e5a51u, 14);
    stepG(b, c, d, a, m[0], 0xe9b6c7aau, 20);
    stepG(a, b, c, d, m[5], 0xd62f105du, 5);
    stepG(d, a, b, c, m[10], 0x02441453u, 9);
    stepG(c, d, a, b, m[15], 0xd8a1e681u, 14);
    stepG(b, c, d, a, m[4], 0xe7d3fbc8u, 20);
    stepG(a, b, c, d, m[9], 0x21e1cde6u, 5);
    stepG(d, a, b, c, m[14], 0xc33707d6u, 9);
    stepG(c, d, a, b, m[3], 0xf4d50d87u, 14);
    stepG(b, c, d, a, m[8], 0x455a14edu, 20);
    stepG(a, b, c, d, m[13], 0xa9e3e905u, 5);
    stepG(d, a, b, c, m[2], 0xfcefa3f8u, 9);
    stepG(c, d, a, b, m[7], 0x676f02d9u, 14);
    stepG(b, c, d, a, m[12], 0x8d2a4c8au, 20);
    stepH(a, b, c, d, m[5], 0xfffa3942u, 4);
    stepH(d, a, b, c, m[8], 0x8771f681u, 11);
    stepH(c, d, a, b, m[11], 0x6d9d6122u, 16);
    stepH(b, c, d, a, m[14], 0xfde5380cu, 23);
    stepH(a, b, c, d, m[1], 0xa4beea44u, 4);
    stepH(d, a, b, c, m[4], 0x4bdecfa9u, 11);
    stepH(c, d, a, b, m[7], 0xf6bb4b60u, 16);
    stepH(b, c, d, a, m[10], 0xbebfbc70u, 23);
    stepH(a, b, c, d, m[13], 0x289b7ec6u, 4);
    stepH(d, a, b, c, m[0], 0xeaa127fau, 11);
    stepH(c, d, a, b, m[3], 0xd4ef3085u, 16);
    stepH(b, c, d, a, m[6], 0x04881d05u, 23);
    stepH(a, b, c, d, m[9], 0xd9d4d039u, 4);
    stepH(d, a, b, c, m[12], 0xe6db99e5u, 11);
    stepH(c, d, a, b, m[15], 0x1fa27cf8u, 16);
    stepH(b, c, d, a, m[2], 0xc4ac5665u, 23);
    stepI(a, b, c, d, m[0], 0xf4292244u, 6);
    stepI(d, a, b, c, m[7], 0x432aff97u, 10);
    stepI(c, d, a, b, m[14], 0xab9423a7u, 15);
    stepI(b, c, d, a, m[5], 0xfc93a039u, 21);
    stepI(a, b, c, d, m[12], 0x655b59c3u, 6);
    stepI(d, a, b, c, m[3], 0x8f0ccc92u, 10);
    stepI(c, d, a, b, m[10], 0xffeff47du, 15);
    stepI(b, c, d, a, m[1], 0x85845dd1u, 21);
    stepI(a, b, c, d, m[8], 0x6fa87e4fu, 6);
    stepI(d, a, b, c, m[15], 0xfe2ce6e0u, 10);
    stepI(c, d, a, b, m[6], 0xa3014314u, 15);
    stepI(b, c, d, a, m[13], 0x4e0811a1u, 21);
    stepI(a, b, c, d, m[4], 0xf7537e82u, 6);
    stepI(d, a, b, c, m[11], 0xbd3af235u, 10);
    stepI(c, d, a, b, m[2], 0x2ad7d2bbu, 15);
    stepI(b, c, d, a, m[9], 0xeb86d391u, 21);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void MD5::Update(const void* data, size_t size)
{
    const uint8* p = (const uint8*)data;
    size_t have = bytes & 63;
    bytes += size;
    if (have) {
        const size_t take = std::min(size, 64 - have);
        std::memcpy(buffer + have, p, take);
        p += take;
        size -= take;
        if (have + take < 64) return;
        Block(buffer);
    }
    for (; size >= 64; p += 64, size -= 64) Block(p);
    std::memcpy(buffer, p, size);
}

void MD5::Final(uint8 digest[16])
{
    const uint64 bits = bytes * 8;
    const uint8 one = 0x80;
    Update(&one, 1);
    const uint8 zero = 0;
    while ((bytes & 63) != 56) Update(&zero, 1);
    uint8 len[8];
    for (int i = 0; i < 8; ++i) len[i] = (uint8)(bits >> (8 * i));
    Update(len, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = (uint8)(state[i] >> (8 * j));
}

