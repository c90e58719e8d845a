/*
 * Defines the verbose switch, which stays off until the program sets it.
 */
#include "sdk/core/flags.h"

bool gVerbose = false;
