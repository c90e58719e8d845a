// Spilling one frame of a median stack to its scratch file: the raw rows, no header.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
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
// "_medianScratch_" and the frame's index.
std::string scratchPrefixFor(const SdkString& outputPath, uint32 index)
{
    namespace fs = std::filesystem;
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, "_medianScratch_%u", index);
    const fs::path path = platform::pathFromUtf8(absoluteDirectory(outputPath).str()) /
                          platform::pathFromUtf8(platform::pathStem(outputPath.str()) + suffix);
    return platform::utf8FromPath(path);
}

uint64 bytesOf(const dng_image& image)
{
    const dng_pixel_buffer& buf = image.Buffer();
    return SafeUint64Mult(SafeUint64Mult(image.Bounds().H(), (uint64)std::max<int32>(buf.fRowStep, 0)),
                          buf.fPixelSize);
}

// Creates the entry's scratch file exclusively under a name of its own, so that two runs writing
// outputs of one stem in one folder never read each other's frames; the entry's guard holds it.
// False when it cannot be made (errno tells why).
bool createScratch(const ZaffrelCtx& ctx, CachedImage& entry, uint32 index, std::string& prefix)
{
    prefix = scratchPrefixFor(ctx.outputPath, index);
    std::string made;
    std::FILE* created = platform::createTemporary(prefix, made);
    if (!created) return false;
    std::fclose(created);
    const SdkString path(made);
    entry.scratchGuard.adopt(path);
    entry.scratchPath = path;
    return true;
}

} // namespace

void prepareMedianScratch(const ZaffrelCtx& ctx, CachedImage& entry, const dng_image& like, uint32 index)
{
    if (entry.scratchStream || !entry.scratchPath.IsEmpty()) return;
    std::string prefix;
    if (!createScratch(ctx, entry, index, prefix)) return;
    try {
        entry.scratchStream = std::make_unique<dng_file_stream>(entry.scratchPath.Get(), true, 8192);
    } catch (const dng_exception&) {
        return; // opened again, and reported, by the write
    }
    entry.scratchStream->Prefill(bytesOf(like));
}

void writeMedianScratch(const ZaffrelCtx& ctx, CachedImage& entry, const dng_image& image, uint32 index)
{
    const dng_pixel_buffer& buf = image.Buffer();
    entry.pixelType = buf.fPixelType;
    entry.rowStep = buf.fRowStep;

    std::unique_ptr<dng_file_stream> stream = std::move(entry.scratchStream);
    if (!stream) {
        std::string prefix;
        if (!createScratch(ctx, entry, index, prefix)) {
            ReportUnableToOpen((prefix + ".tmp").c_str(), errno);
            ThrowSilentError();
        }
        stream = std::make_unique<dng_file_stream>(entry.scratchPath.Get(), true, 8192);
    }

    const uint64 bytes = bytesOf(image);
    const uint8* data = static_cast<const uint8*>(buf.fData);
    for (uint64 done = 0; done < bytes;) {
        const uint64 piece = std::min(bytes - done, kWritePiece);
        stream->Put(data + done, piece);
        done += piece;
    }
    // Cuts back what a prefill for a larger frame wrote beyond these rows.
    stream->Close();
}

} // namespace accumulation
