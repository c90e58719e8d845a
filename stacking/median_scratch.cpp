// Spilling one frame of a median stack to its scratch file: the raw rows, no header.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/TempFile.h"
#include "app/ZaffrelCtx.h"
#include "platform/paths.h"
#include "platform/utf8_path.h"
#include "sdk/io/stream.h"
#include "stacking/accumulation.h"

namespace accumulation {

namespace {
// The stream's write takes pieces of at most this many bytes.
constexpr uint64 kWritePiece = 256ull << 20;

SdkString scratchPathFor(const SdkString& outputPath, uint32 index)
{
    namespace fs = std::filesystem;
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, "_medianScratch_%u.tmp", index);
    const fs::path path = platform::pathFromUtf8(absoluteDirectory(outputPath).str()) /
                          platform::pathFromUtf8(platform::pathStem(outputPath.str()) + suffix);
    return SdkString(platform::utf8FromPath(path));
}
} // namespace

void writeMedianScratch(const ZaffrelCtx& ctx, CachedImage& entry, const dng_image& image, uint32 index)
{
    const dng_pixel_buffer& buf = image.Buffer();
    entry.pixelType = buf.fPixelType;
    entry.rowStep = buf.fRowStep;

    const SdkString path = scratchPathFor(ctx.outputPath, index);
    entry.scratchPath = path;
    entry.scratchGuard.assign(path);

    const uint64 height = image.Bounds().H();
    const uint64 bytes =
        SafeUint64Mult(SafeUint64Mult(height, (uint64)std::max<int32>(buf.fRowStep, 0)), buf.fPixelSize);
    dng_file_stream stream(path.Get(), true, 8192);
    const uint8* data = static_cast<const uint8*>(buf.fData);
    for (uint64 done = 0; done < bytes;) {
        const uint64 piece = std::min(bytes - done, kWritePiece);
        stream.Put(data + done, piece);
        done += piece;
    }
    stream.Flush();
}

} // namespace accumulation
