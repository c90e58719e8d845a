#pragma once
// How much of each colour's sample noise the demosaic puts into each of its planes.
#include "stacking/merge_noise.h"

class ZaffrelCtx;

namespace bayer {

// Per plane p of the context's demosaic and mosaic colour c: the variance of plane p per unit of
// variance in the samples of colour c, measured on a small flat mosaic whose colour-c samples
// alone carry independent noise. A method left to the converter counts as keeping each colour.
accumulation::DemosaicNoiseGains demosaicNoiseGains(const ZaffrelCtx& ctx);

} // namespace bayer
