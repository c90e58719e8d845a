#pragma once
// The PhotometricInterpretation of a DNG file's main image, read from its IFDs alone.
#include "sdk/core/string.h"
#include "sdk/core/types.h"

// Raises 100009 with the path when the file is not a DNG or has no main image.
uint32 dngMainPhotometric(const SdkString& path);

constexpr uint32 kPhotometricLinearRaw = 34892;
