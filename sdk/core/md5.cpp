#include "sdk/core/md5.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32 kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr uint32 kS[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9,  14, 20, 5, 9,
                           14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                           4, 11, 16, 23, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

inline uint32 rotl(uint32 x, uint32 n) { return (x << n) | (x >> (32 - n)); }

} // namespace

MD5::MD5() : state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, bytes(0), buffer{} {}

void MD5::Block(const uint8* block)
{
    uint32 m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = (uint32)block[4 * i] | ((uint32)block[4 * i + 1] << 8) | ((uint32)block[4 * i + 2] << 16) |
               ((uint32)block[4 * i + 3] << 24);
    uint32 a = state[0], b = state[1], c = state[2], d = state[3];
    for (uint32 i = 0; i < 64; ++i) {
        uint32 f, g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        const uint32 t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kT[i] + m[g], kS[i]);
        a = t;
    }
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

