/*
 * Checks which debug images the save and test patterns select, by building a one-frame run for
 * each pattern pair and asking its IO object; an unselected image must save without throwing.
 */
#include <gtest/gtest.h>

#include "io/ZaffrelIO.h"
#include "support/synthetic_images.h"

using namespace testimg;

TEST(DebugImageSelection, StarOrCaseInsensitiveSubstringOfEitherPattern)
{
    struct Case {
        const char* save;
        const char* test;
        const char* name;
        bool selected;
    };
    // Either pattern may select. Empty patterns select nothing. "**" is not a star, and
    // "mask-range-final-x" is not a substring of "mask-range-final", so neither selects.
    const Case cases[] = {
        {"", "", "exp-image-samples", false},       {"*", "", "anything", true},
        {"", "*", "anything", true},                {"IMAGE", "", "exp-image-samples", true},
        {"", "Inlier", "exp-inlier-mask", true},    {"exp-target", "", "exp-image-samples", false},
        {"mask-range-final-x", "", "mask-range-final", false}, {"**", "", "exp-image-samples", false},
    };
    for (const Case& c : cases) {
        auto z = makeRun(1, [&](ZaffrelCtx& o) {
            o.saveMaskPattern = c.save;
            o.testMaskPattern = c.test;
        });
        EXPECT_EQ(z->io->isMaskSelected(c.name), c.selected) << c.save << "|" << c.test << "|" << c.name;
    }
}

TEST(DebugImageSelection, UnselectedImagesAreIgnored)
{
    // "align" is not a substring of "exp-image-samples", so that image stays unselected.
    auto z = makeRun(1, [](ZaffrelCtx& o) { o.saveMaskPattern = "align"; });
    AutoPtr<dng_image> img = makeImage(*z, 2, 2, 1, ttFloat);
    EXPECT_NO_THROW(z->io->saveMask("frame.dng", "exp-image-samples", *img));
}
