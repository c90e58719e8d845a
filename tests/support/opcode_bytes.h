#pragma once
// Big-endian bytes of opcode lists for test fixtures, built value by value.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

struct Bytes {
    std::vector<uint8_t> b;
    Bytes& u16(uint32_t v)
    {
        b.push_back((uint8_t)(v >> 8));
        b.push_back((uint8_t)v);
        return *this;
    }
    Bytes& u32(uint32_t v)
    {
        for (int i = 3; i >= 0; --i) b.push_back((uint8_t)(v >> (8 * i)));
        return *this;
    }
    Bytes& f32(float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return u32(bits);
    }
    Bytes& f64(double v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        return u32((uint32_t)(bits >> 32)).u32((uint32_t)bits);
    }
    Bytes& repeat(uint32_t v, size_t n)
    {
        for (size_t i = 0; i < n; ++i) u32(v);
        return *this;
    }
    Bytes& bytes(size_t n)
    {
        b.resize(b.size() + n, 0);
        return *this;
    }
    std::string hex() const
    {
        std::string out;
        char digits[3];
        for (uint8_t v : b) {
            std::snprintf(digits, sizeof digits, "%02x", v);
            out += digits;
        }
        return out;
    }
};

// The first 32 bytes of the per-area opcodes: rectangle, plane, planes, row and column pitch.
inline Bytes areaHeader(uint32_t t, uint32_t l, uint32_t b, uint32_t r, uint32_t rowPitch = 1, uint32_t colPitch = 1)
{
    return Bytes().u32(t).u32(l).u32(b).u32(r).u32(0).u32(1).u32(rowPitch).u32(colPitch);
}

struct Opcode {
    uint32_t id;
    Bytes parameters;
    uint32_t flags = 0; // 1: optional
};

// A list of the opcodes, each at version 1.3.0.0 with its parameters' true size.
inline std::vector<uint8_t> opcodeList(const std::vector<Opcode>& opcodes)
{
    Bytes l;
    l.u32((uint32_t)opcodes.size());
    for (const Opcode& o : opcodes) {
        l.u32(o.id).u32(0x01030000).u32(o.flags).u32((uint32_t)o.parameters.b.size());
        l.b.insert(l.b.end(), o.parameters.b.begin(), o.parameters.b.end());
    }
    return l.b;
}

} // namespace testsupport
