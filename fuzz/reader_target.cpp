// One input through the whole reader: directory walk, validity test, metadata, stage 1,
// stage 2, stage 3, and the plain-TIFF path; then, as the program does with its reference
// frame, the metadata that was read is written out again with a small image, and what was
// written must read back as a valid DNG. Any DNG error is a clean refusal; anything else (a
// crash, a sanitizer report, a hang, an output that does not read back) is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/dng/file_kind.h"
#include "sdk/dng/gain_table_map.h"
#include "sdk/dng/info.h"
#include "sdk/dng/negative.h"
#include "sdk/dng/opcode_apply.h"
#include "sdk/dng/opcode_list.h"
#include "sdk/host/host.h"
#include "sdk/io/stream.h"
#include "sdk/tiff/plain_tiff.h"
#include "sdk/write/image_writer.h"
#include "sdk/write/preview.h"
#include "fuzz/default_limits.h"

// Memory is bounded as in the program: images within a budget, and an input that still makes
// the process grow past the RSS or single-allocation limit is a finding. The limits are added
// unless the command line sets them.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    addDefaultLimits(argc, argv, {"-rss_limit_mb=2048", "-malloc_limit_mb=2048"});
    return 0;
}

namespace {

// Writes the negative with its own stage-2 image (a mosaic) or stage-3 image, when that is
// small, and reads the result back. An output of ours that does not parse is a finding.
void writeBack(dng_host& host, dng_negative& n, bool uncompressed)
{
    const dng_image* source = n.HasMosaic() ? n.Stage2Image() : n.Stage3Image();
    if (!source || source->PixelType() != ttShort || source->Bounds().IsEmpty()) return;
    if ((uint64)source->Bounds().W() * source->Bounds().H() > 128 * 128) return;
    AutoPtr<dng_image> image(source->Clone());
    n.SetRawImageToSave(image, 0, 0);
    dng_memory_stream out;
    dng_preview_list previews;
    dng_image_writer().WriteDNG(host, out, n, n.Metadata(), &previews, DNGVersion(1, 7, 1, 0), uncompressed);
    try {
        dng_memory_stream back(out.Data().data(), out.Data().size());
        dng_info info;
        info.Parse(host, back);
        info.PostParse(host);
        if (!info.IsValidDNG()) throw dng_exception(dng_error_bad_format);
        AutoPtr<dng_negative> again(host.Make_dng_negative());
        again->Parse(host, back, info);
        again->PostParse(host, back, info);
        again->ReadStage1Image(host, back, info);
    } catch (const dng_exception& e) {
        std::fprintf(stderr, "our own output of %u bytes does not read back: error %d\n", (unsigned)out.Data().size(),
                     (int)e.ErrorCode());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    dng_host host;
    host.SetMemoryBudget(1ull << 30);
    try {
        dng_memory_stream s(data, size);
        dng_info info;
        info.Parse(host, s);
        info.PostParse(host);
        if (info.IsValidDNG()) {
            AutoPtr<dng_negative> n(host.Make_dng_negative());
            n->Parse(host, s, info);
            n->PostParse(host, s, info);
            // The loader's way: linearised as decoded where it can be, else in two steps.
            if (!n->ReadStage2Image(host, s, info)) {
                n->ReadStage1Image(host, s, info);
                n->BuildStage2Image(host);
            }
            // A linear output has lists 1 and 2 applied to the mosaic as it is loaded.
            if (n->HasMosaic() && n->Stage2Image())
                for (uint32 k = 0; k < 2; ++k)
                    if (!n->fOpcodeList[k].empty())
                        (void)ApplyMosaicOpcodeList(host, n->fOpcodeList[k], *n->Stage2Image(),
                                                    {(real64)n->Stage3BlackLevel(), 65535.0},
                                                    n->GetMosaicInfo()->IsBayer2x2());
            if (!n->HasMosaic()) n->BuildStage3Image(host);
            (void)n->DefaultCropArea();
            n->Metadata().GetXMP().Remove(xmp_ns::kCRS, "FilterList");
            // The program judges these before it copies them; the judges read what the file says.
            for (const auto& list : n->fOpcodeList)
                if (!list.empty()) (void)OpcodeListIsWellFormed(list.data(), list.size());
            for (const dng_tiff_entry& e : n->fRawIFDTags) (void)GainTableMapIsWellFormed(e.bytes.data(), e.bytes.size());
            writeBack(host, *n, size % 2 == 0);
        } else {
            // The message that refuses a file that is no DNG tells what it is from its bytes.
            (void)DescribeNonDng(s, info);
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
