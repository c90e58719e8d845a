#pragma once
// The structure of a ProfileGainTableMap, big-endian whatever the file's byte order: the map's
// points down and across (two 32-bit counts), their spacing and origin in the image's relative
// coordinates (four doubles), the number of table points per map point (a 32-bit count), five
// input weights (floats), then one float gain per table point of every map point.
#include <cstddef>
#include <string>

#include "sdk/core/types.h"

// True when the counts are at least 1 and the data holds exactly the gains they promise, the
// spacing is positive and every number is finite. Otherwise *why (when given) says what is
// wrong. A reader that trusted such a map would index its gains past their end or divide by
// its spacing.
bool GainTableMapIsWellFormed(const uint8* data, size_t size, std::string* why = nullptr);
