// Opcode lists whose opcodes' own counts lie about their parameters are told apart from sound
// ones, so that they are not copied into an output that raw developers would then refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/dng/opcode_list.h"
#include "support/opcode_bytes.h"

using namespace testsupport;

namespace {

// An area of 0, 0, 16, 16, plane 0, one plane, pitches 1: the start of the per-area opcodes.
Bytes areaHeader() { return testsupport::areaHeader(0, 0, 16, 16); }

// Builds gain map parameters from the area header, v x h points, the same spacing in both
// directions, zero origins and the plane count, followed by gains copies of one 32-bit word. A
// well-formed map holds exactly v * h * planes gains: 2 x 3 points on 2 planes need 12.
Bytes gainMap(uint32 v, uint32 h, uint32 planes, size_t gains, double spacing = 0.5)
{
    Bytes p = areaHeader();
    p.u32(v).u32(h).f64(spacing).f64(spacing).f64(0).f64(0).u32(planes);
    return p.repeat(0x3f800000u, gains);
}

// A list of one opcode (version 1.3.0.0, optional) holding these parameters, whose size the
// header states as given (or truly).
std::vector<uint8> listOf(uint32 id, const Bytes& parameters, int64_t statedSize = -1)
{
    // Writes the list header, which is a count of 1 opcode, then the opcode's id, version, flags
    // of 1 and its parameter byte count. A statedSize of -1 writes the true size; any other value
    // lets a case claim more bytes than actually follow.
    Bytes l;
    l.u32(1).u32(id).u32(0x01030000).u32(1).u32(statedSize < 0 ? (uint32)parameters.b.size() : (uint32)statedSize);
    l.b.insert(l.b.end(), parameters.b.begin(), parameters.b.end());
    return l.b;
}

} // namespace

// Each case sets one count or field against the bytes that follow it. Exact fits must pass, while
// short, long, empty, zero-spacing or wrapping counts are refused. For example, 65536 x 65536
// points on one plane is 2^32, which a 32-bit product reads as 0 and would then match 0 gains.
TEST(OpcodeList, ParametersMustHoldWhatTheirCountsSay)
{
    struct Case {
        const char* what;
        std::vector<uint8> list;
        bool wellFormed;
    } cases[] = {
        {"gain map of 2 x 3 points and 2 planes", listOf(9, gainMap(2, 3, 2, 12)), true},
        {"gain map of one gain too few", listOf(9, gainMap(2, 3, 2, 11)), false},
        {"gain map of one gain too many", listOf(9, gainMap(2, 3, 2, 13)), false},
        {"gain map without points", listOf(9, gainMap(0, 3, 1, 0)), false},
        {"gain map without planes", listOf(9, gainMap(2, 2, 0, 0)), false},
        {"gain map of zero spacing", listOf(9, gainMap(2, 2, 1, 4, 0.0)), false},
        {"gain map whose counts wrap in 32 bits", listOf(9, gainMap(65536, 65536, 1, 0)), false},
        {"gain map whose counts wrap in 64 bits", listOf(9, gainMap(0xffffffffu, 0xffffffffu, 0xffffffffu, 3)), false},
        {"gain map header cut short", listOf(9, Bytes(areaHeader()).u32(2)), false},
        {"bad pixel list of 2 points and a rectangle", listOf(5, Bytes().u32(0).u32(2).u32(1).bytes(16 + 16)), true},
        {"bad pixel list of more points than it holds", listOf(5, Bytes().u32(0).u32(3).u32(1).bytes(16 + 16)), false},
        {"bad pixel list of counts near 2^32", listOf(5, Bytes().u32(0).u32(0xffffffffu).u32(0xffffffffu).bytes(8)), false},
        {"constant bad pixels", listOf(4, Bytes().u32(0).u32(0)), true},
        {"constant bad pixels with a word too many", listOf(4, Bytes().u32(0).u32(0).u32(0)), false},
        {"vignette of 7 numbers", listOf(3, Bytes().bytes(56)), true},
        {"vignette of 6 numbers", listOf(3, Bytes().bytes(48)), false},
        {"trim bounds", listOf(6, Bytes().bytes(16)), true},
        {"rectilinear warp of 3 planes", listOf(1, Bytes().u32(3).bytes(3 * 48 + 16)), true},
        {"rectilinear warp claiming 4 planes", listOf(1, Bytes().u32(4).bytes(3 * 48 + 16)), false},
        {"fisheye warp of 1 plane", listOf(2, Bytes().u32(1).bytes(32 + 16)), true},
        {"fisheye warp of no number", listOf(2, Bytes()), false},
        {"table of 3 entries", listOf(7, Bytes(areaHeader()).u32(3).bytes(6)), true},
        {"table claiming 4 entries", listOf(7, Bytes(areaHeader()).u32(4).bytes(6)), false},
        {"polynomial of degree 2", listOf(8, Bytes(areaHeader()).u32(2).bytes(24)), true},
        {"polynomial of degree 9", listOf(8, Bytes(areaHeader()).u32(9).bytes(80)), false},
        {"polynomial of one coefficient too few", listOf(8, Bytes(areaHeader()).u32(2).bytes(16)), false},
        {"deltas per row, 4 of them", listOf(10, Bytes(areaHeader()).u32(4).bytes(16)), true},
        {"deltas per column claiming 5", listOf(11, Bytes(areaHeader()).u32(5).bytes(16)), false},
        {"scales per row, 2 of them", listOf(12, Bytes(areaHeader()).u32(2).bytes(8)), true},
        {"scales per column cut before their count", listOf(13, Bytes().bytes(20)), false},
        {"an opcode of a later version, taken as sized", listOf(14, Bytes().bytes(5)), true},
        {"a maker's own opcode, taken as sized", listOf(0xC800, Bytes().bytes(3)), true},
        {"parameters past the end of the list", listOf(4, Bytes().u32(0).u32(0), 12), false},
    };
    // Only the verdict on the whole list is checked, not which opcode failed.
    for (const Case& c : cases) {
        EXPECT_EQ(OpcodeListIsWellFormed(c.list.data(), c.list.size()), c.wellFormed) << c.what;
    }
    // Two sound opcodes, then one whose count lies: the whole list is refused.
    std::vector<uint8> three = listOf(4, Bytes().u32(0).u32(0));
    // Each later list is appended from its byte 4 on, which drops its own count word and leaves
    // just the opcode's header and parameters. The count of the combined list is then set in byte
    // 3, the last byte of the leading count word.
    for (const std::vector<uint8>& next : {listOf(6, Bytes().bytes(16)), listOf(9, gainMap(2, 2, 1, 3))})
        three.insert(three.end(), next.begin() + 4, next.end());
    // With a count of three, the third opcode is a gain map of 2 x 2 points on one plane that
    // carries 3 gains instead of 4, so the whole list must be refused.
    three[3] = 3;
    EXPECT_FALSE(OpcodeListIsWellFormed(three.data(), three.size()));
    three[3] = 2;
    // With a count of two, the gain map's whole entry is cut off the end: its 16-byte opcode
    // header, its 76 bytes up to the gains and its 12 bytes of three gains. That leaves two sound
    // opcodes that fill the buffer exactly.
    EXPECT_TRUE(OpcodeListIsWellFormed(three.data(), three.size() - (16 + 76 + 12)));
}
