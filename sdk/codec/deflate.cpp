// zlib streams of Deflate-compressed tiles and strips.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "sdk/codec/codecs.h"
#include "sdk/core/errors.h"

namespace codec {

std::vector<uint8> Inflate(const uint8* data, size_t size, size_t expectedSize)
{
    std::vector<uint8> out(expectedSize);
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) ThrowMemoryFull("zlib");
    zs.next_in = const_cast<Bytef*>(data);
    zs.next_out = out.data();
    // A null data pointer counts as no input, whatever size says.
    size_t inLeft = data ? size : 0;
    size_t outLeft = expectedSize;
    int rc = Z_OK;
    // zlib counts in uInt: feed and drain in pieces so that sizes above 4 GiB work too.
    while (outLeft > 0) {
        if (zs.avail_in == 0 && inLeft > 0) {
            // Input above UINT_MAX goes in pieces of at most UINT_MAX bytes, and the next piece
            // goes in only once zlib has used up the last.
            zs.avail_in = (uInt)std::min<size_t>(inLeft, UINT_MAX);
            inLeft -= zs.avail_in;
        }
        zs.avail_out = (uInt)std::min<size_t>(outLeft, UINT_MAX);
        const uInt before = zs.avail_out;
        rc = inflate(&zs, Z_NO_FLUSH);
        outLeft -= before - zs.avail_out;
        if (rc == Z_STREAM_END) break;
        // Z_BUF_ERROR with all input given means no more progress is possible. The loop ends, and
        // the length check below reports the data as ended early.
        if (rc == Z_BUF_ERROR && zs.avail_in == 0 && inLeft == 0) break; // input exhausted
        if (rc != Z_OK) {
            inflateEnd(&zs);
            if (rc == Z_MEM_ERROR) ThrowMemoryFull("zlib");
            ThrowReadFile("Deflate data does not decode");
        }
    }
    inflateEnd(&zs);
    // Decoding stops once expectedSize bytes are out, so a longer stream is cut at that size
    // without an error, while a shorter one throws.
    if (outLeft > 0) ThrowEndOfFile("Deflate data ends early");
    return out;
}

std::vector<uint8> Deflate(const uint8* data, size_t size, int level)
{
    z_stream zs{};
    if (deflateInit(&zs, level) != Z_OK) ThrowProgramError("zlib compression level");
    // deflateBound gives the worst-case size, so one Z_FINISH call can complete the stream in out.
    std::vector<uint8> out(deflateBound(&zs, (uLong)size));
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = (uInt)size;
    zs.next_out = out.data();
    zs.avail_out = (uInt)out.size();
    if (size > UINT_MAX || deflate(&zs, Z_FINISH) != Z_STREAM_END) {
        deflateEnd(&zs);
        ThrowProgramError("Deflate compression failed");
    }
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

} // namespace codec
