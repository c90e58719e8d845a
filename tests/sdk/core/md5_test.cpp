/*
 * Checks the MD5 class against the RFC 1321 test strings, feeding each string once whole and once
 * in 7-byte pieces, which must give the same digest.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "sdk/core/md5.h"

namespace {

std::string md5Hex(const std::string& s, size_t chunk = 0)
{
    MD5 md5;
    if (chunk == 0) {
        md5.Update(s.data(), s.size());
    } else {
        // The last piece is shorter when the size is not a multiple of chunk, so 26 bytes in steps
        // of 7 go in as 7, 7, 7 and 5.
        for (size_t i = 0; i < s.size(); i += chunk) md5.Update(s.data() + i, std::min(chunk, s.size() - i));
    }
    uint8 d[16];
    md5.Final(d);
    char hex[33];
    // Each byte writes two hex digits plus a terminator. A size of 3 lets the last write put its
    // terminator at hex[32], which ends the string.
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

} // namespace

TEST(MD5, Rfc1321Vectors)
{
    const std::pair<const char*, const char*> v[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [in, want] : v) {
        EXPECT_EQ(md5Hex(in), want) << in;
        EXPECT_EQ(md5Hex(in, 7), want) << in; // split updates
    }
}
