#include "sdk/dng/xmp.h"

void dng_xmp_Initialize() {}
void dng_xmp_Terminate() {}
