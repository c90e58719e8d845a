// Operations whose modules have not landed yet. Each refuses with 100001 naming the option
// that needs it, so a run never silently skips a step; a module that lands removes its part.
#include "app/services.h"
#include "io/ZaffrelIO.h"

alignment::TileLayout::TileLayout(const ZaffrelCtx&, uint32, uint32) {}
int32 alignment::buildGrayPyramid(const ZaffrelCtx&, std::unique_ptr<ImagePyramid>&, const char*, const dng_image&,
                                  const dng_image*)
{
    ThrowNotYetImplemented("-align is not available yet");
}
int32 alignment::buildReferenceMTBPyramid(const ZaffrelCtx&, TileLayout&, std::unique_ptr<ImagePyramid>&, const char*,
                                          const dng_image&, const dng_noise_profile&, const dng_image*,
                                          std::vector<uint16>&)
{
    ThrowNotYetImplemented("-align is not available yet");
}
dng_point_real64 alignment::computeAlignment(const ZaffrelCtx&, const char*, const ImagePyramid&,
                                             const std::vector<uint16>&, const ImagePyramid&, float, float&,
                                             const dng_noise_profile&)
{
    ThrowNotYetImplemented("-align is not available yet");
}
void image::fastDoubleImage(const ZaffrelCtx&, AutoPtr<dng_image>&, const dng_image&, int)
{
    ThrowNotYetImplemented("-super is not available yet");
}
bool image::rotateImage(const ZaffrelCtx&, image::RotateMethod, AutoPtr<dng_image>&, const dng_image&, const dng_rect&,
                        float, const dng_point_real64&)
{
    ThrowNotYetImplemented("-alignRotate and -testalignment are not available yet");
}
void image::testRotation(const ZaffrelCtx&, const char*, dng_negative&)
{
    ThrowNotYetImplemented("-testrotation is not available yet");
}

void ZaffrelIO::editImage(AutoPtr<dng_image>&)
{
    const Zaffrel& z = *owner;
    if (z.exportPath.NotEmpty() || z.importPath.NotEmpty() || z.editApplication.NotEmpty())
        ThrowNotYetImplemented("-export, -import and -edit are not available yet");
}
namespace color {
void applyGamma(const ZaffrelCtx&, dng_image&, float, float, float, float, float, const float*)
{
    ThrowNotYetImplemented("three-plane debug images are not available yet");
}
void applyWhiteBalance(const ZaffrelCtx&, dng_image&)
{
    ThrowNotYetImplemented("three-plane debug images are not available yet");
}
std::array<double, 3> getWhiteBalance(const ZaffrelCtx& ctx, const dng_negative& n)
{
    if (ctx.wbTemperature != 0.0f) ThrowNotYetImplemented("-wb is not available yet");
    if (n.HasCameraNeutral() && n.CameraNeutral().Count() >= 3)
        return {n.CameraNeutral()[0], n.CameraNeutral()[1], n.CameraNeutral()[2]};
    return {0.5, 1.0, 0.5};
}
} // namespace color
void image::shrinkImage(const ZaffrelCtx&, AutoPtr<dng_image>&, const dng_image&, uint32, uint32)
{
    ThrowNotYetImplemented("linear output and -deghost are not available yet");
}

void exposure::computeFlatField(const ZaffrelCtx&, AutoPtr<dng_image>&, const dng_negative&)
{
    ThrowNotYetImplemented("-flatfield is not available yet");
}
void exposure::rescaleToFullRange(const ZaffrelCtx&, AutoPtr<dng_image>&)
{
    ThrowNotYetImplemented("-rescale is not available yet");
}

void masking::deghostMask(const ZaffrelCtx&, AutoPtr<dng_image>&, const char*, const dng_negative&, const dng_image&,
                          const dng_negative&, const dng_image&, float, const dng_point&)
{
    ThrowNotYetImplemented("-deghost is not available yet");
}
void masking::deghostMaskShifted(const ZaffrelCtx&, AutoPtr<dng_image>&, const char*, const dng_image&,
                                 const dng_image&, const dng_image&, float, const dng_point&)
{
    ThrowNotYetImplemented("-deghost is not available yet");
}

bool pdaf::repairBanding(const ZaffrelCtx&, const char*, dng_image&, uint16)
{
    ThrowNotYetImplemented("-irpdaf is not available yet");
}
void pdaf::simulateBanding(const ZaffrelCtx&, dng_image&, uint16)
{
    ThrowNotYetImplemented("-irpdafsim is not available yet");
}
