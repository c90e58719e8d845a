// A deghosting mask made and added a band of rows at a time must give the weights and the sums
// that the whole frame-sized mask gives, over several bands and for frames moved either way.
#include <gtest/gtest.h>

#include "analysis/deghost.h"
#include "stacking/accumulation.h"
#include "support/synthetic_images.h"

using namespace testimg;

TEST(AddWithMaskInBands, GivesTheWeightsAndSumsOfTheWholeMask)
{
    auto z = makeRun(3);
    constexpr uint32 H = 700, W = 48;
    AutoPtr<dng_image> frame = makeImage(*z, H, W, 3, ttShort);
    fill<uint16>(*frame, [](uint32 r, uint32 c, uint32 p) { return 600 + (r * 37 + c * 101 + p * 7919) % 60000; });
    // Beyond 0 and 1 here and there, as a bicubic resampling overshoots: the clamp must hold.
    AutoPtr<dng_image> small = makeImage(*z, H / 4, W / 4, 1, ttFloat);
    Lcg random(5);
    fill<float>(*small, [&](uint32, uint32, uint32) { return (float)(random.next() % 1400) / 1000.0f - 0.2f; });
    for (const dng_point offset : {dng_point(0, 0), dng_point(3, -2), dng_point(-5, 4)}) {
        SCOPED_TRACE(testing::Message() << "offset " << offset.v << ", " << offset.h);
        AutoPtr<dng_image> wholeSums = makeImage(*z, H, W, 3, ttFloat);
        AutoPtr<dng_image> wholeWeights = makeImage(*z, H, W, 1, ttFloat);
        fill<float>(*wholeSums, [](uint32 r, uint32 c, uint32 p) { return 0.001f * (float)(r + c + p); });
        wholeWeights->SetConstant_real32(0.25f);
        AutoPtr<dng_image> bandSums(wholeSums->Clone());
        AutoPtr<dng_image> bandWeights(wholeWeights->Clone());

        AutoPtr<dng_image> mask = makeImage(*z, H, W, 1, ttFloat);
        masking::expandDeghostMask(*z, *mask, *small, frame->Bounds());
        accumulation::addScaled(*z, *wholeWeights, *mask, 0.3f, nullptr, offset, 0);
        accumulation::addScaled(*z, *wholeSums, *frame, 0.7f, mask.Get(), offset, 512);

        accumulation::addWithMaskInBands(
            *z, *bandSums, *bandWeights, *frame, 0.7f, 0.3f,
            [&](dng_image& band) { masking::expandDeghostMask(*z, band, *small, frame->Bounds()); }, offset, 512);
        EXPECT_TRUE(sameSamples(*wholeWeights, *bandWeights));
        EXPECT_TRUE(sameSamples(*wholeSums, *bandSums));
    }
}
