#include "sdk/dng/opcode_list.h"

namespace {

uint32 bigEndian32(const uint8* p)
{
    return ((uint32)p[0] << 24) | ((uint32)p[1] << 16) | ((uint32)p[2] << 8) | (uint32)p[3];
}

} // namespace

bool OpcodeListIsWellFormed(const uint8* data, size_t size)
{
    constexpr size_t kHeader = 16; // id, version, flags, parameter size
    if (size < 4) return false;
    const uint32 count = bigEndian32(data);
    size_t at = 4;
    for (uint32 i = 0; i < count; ++i) {
        if (size - at < kHeader) return false;
        const uint32 parameters = bigEndian32(data + at + 12);
        at += kHeader;
        if (size - at < parameters) return false;
        at += parameters;
    }
    return true;
}
