#pragma once
// Process-wide switches of the DNG layer.

// Verbose diagnostic output of the DNG layer (set once, before any work starts).
extern bool gVerbose;
