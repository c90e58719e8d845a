#pragma once
// The steps of ZaffrelIO::writeOutputDNG that shape the merged image and state its levels, each
// in the order the writing takes them.
#include <functional>

#include "sdk/dng.h"

class Zaffrel;
class ZaffrelIO;

// Whether the output's three planes are a demosaic this run made of the inputs' mosaics (of the
// frames as they were loaded, or of the merge at the output): each plane then mixes the noise of
// every colour's samples. Asked before the final layout, which may drop the mosaic's description.
bool demosaicedForOutput(const Zaffrel& z, const dng_negative& negative);

// The image as the file stores it: remosaiced, demosaiced for a linear output, in the output's
// sample type.
void giveFinalLayout(ZaffrelIO& io, const Zaffrel& z, const char* path, dng_negative& negative,
                     AutoPtr<dng_image>& image);

// The output's samples per unit of the reference frame's, as the previews take it: 1 unless a
// float output stands at another level.
double previewLevel(const Zaffrel& z);

// Makes the half-size image the previews are rendered from, or returns the work that makes it
// when it is to be done in the background beside the raw tiles' encoding.
std::function<void()> prepareHalfSize(const Zaffrel& z, const dng_negative& negative, const dng_image& raw,
                                      AutoPtr<dng_image>& halfSize, double level);

// The factor that brings the merged samples to the stored float scale.
real32 floatSampleScale(const Zaffrel& z, const dng_negative& negative);

// Float samples scaled and rounded to the stored depth, with the white level and baseline
// exposure that make the file render as the integer one; an integer output rescaled to full
// range gets its type's white.
void storeSamples(const Zaffrel& z, dng_negative& negative, dng_image& raw, real32 floatScale, double level);

// The noise profile of the merge, in the levels the file states.
void stateMergeNoise(const Zaffrel& z, dng_negative& negative, const dng_image& raw, real32 floatScale,
                     bool demosaicedHere);
