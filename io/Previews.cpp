#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/Zaffrel.h"
#include "io/ZaffrelIO.h"
#include "sdk/render/render.h"
#include "sdk/write/image_writer.h"
#include "sdk/write/preview.h"

namespace {

dng_urational side(int32 lo, int32 hi, const char* overflow)
{
    int32 d;
    if (__builtin_sub_overflow(hi, lo, &d)) ThrowProgramError(overflow);
    return dng_urational(d > 0 ? (uint32)d : 0u, 1);
}

void setCrop(dng_negative& negative, int32 t, int32 l, int32 b, int32 r)
{
    const dng_urational w = side(l, r, "Overflow computing rectangle width");
    const dng_urational h = side(t, b, "Overflow computing rectangle height");
    negative.SetDefaultCropOrigin(dng_urational((uint32)l, 1), dng_urational((uint32)t, 1));
    negative.SetDefaultCropSize(w, h);
}

using Renders = std::vector<std::unique_ptr<dng_render>>;

// The thumbnail's render and the preview's, with everything they read from the negative taken
// now: the resampling and encoding read only the half-size image.
std::shared_ptr<Renders> prepareRenders(dng_host& host, const dng_negative& negative)
{
    auto renders = std::make_shared<Renders>();
    for (int k = 0; k < 2; ++k) {
        const bool thumbnail = k == 0;
        auto render = std::make_unique<dng_render>(host, negative);
        if (negative.ColorChannels() == 1) render->SetFinalSpace(dng_space_GrayGamma22::Get());
        else render->SetFinalSpace(dng_space_sRGB::Get());
        render->SetFinalPixelType(ttByte);
        render->SetMaximumSize(thumbnail ? 256 : 1440);
        render->Prepare();
        renders->push_back(std::move(render));
    }
    return renders;
}

// The rendered picture as a preview: JPEG-encoded, but for the thumbnail of a file that is not
// JPEG XL, which is kept as its pixels.
AutoPtr<dng_preview> makePreview(dng_host& host, dng_image_writer& writer, AutoPtr<dng_image>& rendered,
                                 const dng_string& when, bool thumbnail, bool lossyJxl)
{
    dng_preview_info info;
    info.fApplicationName.Set("Zaffrel");
    info.fSettingsName.Set("Default");
    info.fColorSpace = rendered->Planes() == 1 ? previewColorSpace_GrayGamma22 : previewColorSpace_sRGB;
    info.fDateTime = when;

    AutoPtr<dng_preview> preview;
    if (!thumbnail || lossyJxl) {
        auto* jpeg = new dng_jpeg_preview();
        preview.Reset(jpeg);
        jpeg->fInfo = info;
        writer.EncodeJPEGPreview(host, *rendered, *jpeg, thumbnail ? 8 : 5);
        rendered.Reset();
    } else {
        auto* plain = new dng_image_preview();
        preview.Reset(plain);
        plain->fInfo = info;
        plain->SetImage(host, rendered.Release());
    }
    return preview;
}

} // namespace

std::future<void> ZaffrelIO::makePreviews(dng_negative& negative, dng_preview_list& previews, dng_image_writer& writer,
                                          AutoPtr<dng_image>& halfSize, std::function<void()> makeHalfSize)
{
    Zaffrel& z = *owner;
    dng_host& host = *z.host;
    AutoPtr<dng_image> ownStage3(negative.TakeStage3Image());
    negative.SetStage3Image(halfSize);

    // The half-size image holds the output's black level (0 after an integer rescale).
    const uint16 savedBlack = negative.Stage3BlackLevel();
    negative.SetStage3BlackLevel(z.blackLevel);

    const dng_rect& c = referenceCropOutput;
    setCrop(negative, c.t / 2, c.l / 2, c.b / 2, c.r / 2);
    const dng_string when = CurrentDateTimeISO8601();
    const std::shared_ptr<Renders> renders = prepareRenders(host, negative);

    halfSize.Reset(negative.TakeStage3Image());
    negative.SetStage3Image(ownStage3);
    negative.SetStage3BlackLevel(savedBlack);
    setCrop(negative, c.t, c.l, c.b, c.r);

    const bool lossyJxl = z.lossyJxl;
    auto work = [renders, &previews, &writer, &host, when, lossyJxl, makeHalfSize = std::move(makeHalfSize)] {
        if (makeHalfSize) makeHalfSize();
        for (int k = 0; k < 2; ++k) {
            AutoPtr<dng_image> rendered((*renders)[(size_t)k]->RenderPrepared());
            AutoPtr<dng_preview> preview = makePreview(host, writer, rendered, when, k == 0, lossyJxl);
            previews.Append(preview);
        }
    };
    // On a thread of its own whose area tasks go to the I/O pool, idle by now, while the main
    // pool encodes the raw image.
    return std::async(std::launch::async, [work] {
        markPreloadThread();
        work();
    });
}
