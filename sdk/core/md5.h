/*
 * Incremental MD5: construct, feed bytes through Update, then call Final to write the 16-byte
 * digest.
 */
#pragma once
// MD5 message digest.
#include <cstddef>

#include "sdk/core/types.h"

class MD5 {
public:
    MD5();
    void Update(const void* data, size_t size);
    void Final(uint8 digest[16]);

private:
    uint32 state[4];
    uint64 bytes;
    uint8 buffer[64];
    void Block(const uint8* block);
};
