// Spilling one frame of a median stack to its scratch file: the raw rows, no header.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/TempFile.h"
#include "app/ZaffrelCtx.h"
#include "platform/paths.h"
#include "platform/temporary_files.h"
#include "platform/utf8_path.h"
#include "sdk/io/stream.h"
#include "stacking/accumulation.h"

namespace accumulation {

namespace {
// The stream's write takes pieces of at most this many bytes.
constexpr uint64 kWritePiece = 256ull << 20;

// The scratch file's name up to its unique part: the output's folder and stem, then
// "_medianScratch_" and the frame's index (the tail, which a name too long keeps).
std::string scratchPrefixFor(const SdkString& outputPath, uint32 index, size_t& tail)
{
    namespace fs = std::filesystem;
    char suffix[40];
    tail = (size_t)std::snprintf(suffix, sizeof suffix, "_medianScratch_%u", index);
    const fs::path path = platform::pathFromUtf8(absoluteDirectory(outputPath).str()) /
                          platform::pathFromUtf8(platform::pathStem(outputPath.str()) + suffix);
    return platform::utf8FromPath(path);
}
} // namespace

void writeMedianScratch(const ZaffrelCtx& ctx, CachedImage& entry, const dng_image& image, uint32 index)
{
    const dng_pixel_buffer& buf = image.Buffer();
    entry.pixelType = buf.fPixelType;
    entry.rowStep = buf.fRowStep;

    // Created exclusively under a name of its own, so that two runs writing outputs of one
    // stem in one folder never read each other's frames.
    size_t tail = 0;
    const std::string prefix = scratchPrefixFor(ctx.outputPath, index, tail);
    std::string made;
    std::FILE* created = platform::createTemporary(prefix, made, tail);
    if (!created) {
        ReportUnableToOpen((prefix + ".tmp").c_str(), errno);
        ThrowSilentError();
    }
    std::fclose(created);
    const SdkString path(made);
    entry.scratchGuard.adopt(path);
    entry.scratchPath = path;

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
    stream.Close();
}

} // namespace accumulation
