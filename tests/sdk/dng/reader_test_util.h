#pragma once
// Loading a DNG or TIFF held in memory through the reader, as the program's loader does.
#include <memory>

#include "sdk/codec/codec_test_util.h"
#include "sdk/dng/info.h"
#include "sdk/dng/negative.h"
#include "sdk/host/host.h"
#include "sdk/io/stream.h"
#include "support/mini_tiff.h"

namespace readertest {

struct Loaded {
    std::unique_ptr<dng_info> info = std::make_unique<dng_info>();
    AutoPtr<dng_negative> negative;
};

// Parses, checks, reads stage 1 and builds stage 2 (and stage 3 for LinearRaw).
inline Loaded load(dng_host& host, const std::vector<uint8>& bytes, bool stage3 = true)
{
    Loaded l;
    dng_memory_stream s(bytes);
    l.info->Parse(host, s);
    l.info->PostParse(host);
    if (!l.info->IsValidDNG()) ThrowReadFile(l.info->InvalidReason().c_str());
    l.negative.Reset(host.Make_dng_negative());
    l.negative->Parse(host, s, *l.info);
    l.negative->PostParse(host, s, *l.info);
    l.negative->ReadStage1Image(host, s, *l.info);
    if (l.info->HasEnhancedImage()) ThrowUnsupportedDNG("Enhanced image");
    l.negative->BuildStage2Image(host);
    if (stage3 && !l.negative->HasMosaic()) l.negative->BuildStage3Image(host);
    return l;
}

inline uint16 at16(const dng_image& im, int32 r, int32 c, uint32 p = 0) { return *im.Buffer().ConstPixel_uint16(r, c, p); }

inline std::filesystem::path realFile(const std::string& name)
{
    return testsupport::realTestDataDir() / name;
}

} // namespace readertest
