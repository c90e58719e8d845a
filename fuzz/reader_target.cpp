// One input through the whole reader: directory walk, validity test, metadata, stage 1,
// stage 2, stage 3, and the plain-TIFF path. Any DNG error is a clean refusal; anything
// else (a crash, a sanitizer report, a hang) is a bug.
#include <cstddef>
#include <cstdint>

#include "sdk/dng/info.h"
#include "sdk/dng/negative.h"
#include "sdk/host/host.h"
#include "sdk/io/stream.h"
#include "sdk/tiff/plain_tiff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    dng_host host;
    try {
        dng_memory_stream s(data, size);
        dng_info info;
        info.Parse(host, s);
        info.PostParse(host);
        if (info.IsValidDNG()) {
            AutoPtr<dng_negative> n(host.Make_dng_negative());
            n->Parse(host, s, info);
            n->PostParse(host, s, info);
            n->ReadStage1Image(host, s, info);
            n->BuildStage2Image(host);
            if (!n->HasMosaic()) n->BuildStage3Image(host);
            (void)n->DefaultCropArea();
            n->Metadata().GetXMP().Remove(xmp_ns::kCRS, "FilterList");
        }
    } catch (const dng_exception&) {
    }
    try {
        dng_memory_stream s(data, size);
        AutoPtr<dng_image> image;
        ReadTIFFImage(host, s, image);
    } catch (const dng_exception&) {
    }
    return 0;
}
