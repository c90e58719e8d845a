/*
 * Gives the byte size of one value of each TIFF field type, or 0 for an unknown type, whose
 * entries directory reading then skips.
 */
#include "sdk/tiff/tiff_entry.h"

uint32 TiffTypeSize(uint16 type)
{
    switch (type) {
    case ttTagByte: case ttTagAscii: case ttTagSByte: case ttTagUndefined: return 1;
    case ttTagShort: case ttTagSShort: return 2;
    case ttTagLong: case ttTagSLong: case ttTagFloat: case ttTagIfd: return 4;
    case ttTagRational: case ttTagSRational: case ttTagDouble: case ttTagLong8: case ttTagSLong8: case ttTagIfd8: return 8;
    default: return 0;
    }
}
