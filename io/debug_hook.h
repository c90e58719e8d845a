#pragma once
// The debug-image hook as the operations see it: they hand it intermediate images by name and
// know nothing else of the I/O object.
class ZaffrelCtx;
class dng_image;

bool isMaskSelected(const ZaffrelCtx& ctx, const char* maskName);
void saveMask(const ZaffrelCtx& ctx, const char* imageFile, const char* maskName, const dng_image& image);
