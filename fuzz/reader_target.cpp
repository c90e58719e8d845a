// One input through the whole reader: directory walk, validity test, metadata, stage 1,
// stage 2, stage 3, and the plain-TIFF path. Any DNG error is a clean refusal; anything
// else (a crash, a sanitizer report, a hang) is a bug.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/dng/info.h"
#include "sdk/dng/negative.h"
#include "sdk/host/host.h"
#include "sdk/io/stream.h"
#include "sdk/tiff/plain_tiff.h"

// Memory is bounded as in the program: images within a budget, and an input that still makes
// the process grow past the RSS or single-allocation limit is a finding. The limits are added
// unless the command line sets them.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static std::vector<char*> args;
    static std::string rss = "-rss_limit_mb=2048", malloc = "-malloc_limit_mb=2048";
    bool hasRss = false, hasMalloc = false;
    for (int i = 0; i < *argc; ++i) {
        hasRss = hasRss || std::strncmp((*argv)[i], "-rss_limit_mb=", 14) == 0;
        hasMalloc = hasMalloc || std::strncmp((*argv)[i], "-malloc_limit_mb=", 17) == 0;
    }
    args.assign(*argv, *argv + *argc);
    if (!hasRss) args.push_back(rss.data());
    if (!hasMalloc) args.push_back(malloc.data());
    args.push_back(nullptr);
    *argc = (int)args.size() - 1;
    *argv = args.data();
    return 0;
}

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
