#pragma once
// Two edits of an XMP packet beside the simple properties of dng_xmp: whether a property is
// there, and an ordered array set to a single item.
#include "sdk/dng/xmp.h"

// Whether the packet holds the property, as an attribute or as an element.
bool dng_xmp_Has(const dng_xmp& xmp, const char* ns, const char* name);

// Sets an ordered array property (an rdf:Seq, such as exif:ISOSpeedRatings) that the packet
// holds to the one item value; a packet without it is left unchanged.
void dng_xmp_SetSingleItemArray(dng_xmp& xmp, const char* ns, const char* name, const char* value);
