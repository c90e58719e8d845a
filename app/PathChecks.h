#pragma once
// Refusals of a careless command, before any work: nothing may be written over an input, and
// every file to read must be a regular file.
#include "app/ZaffrelCtx.h"

// Prints the message of the first problem to standard error and returns false:
// - an input, dark frame or flat field that exists but is not a regular file (a named pipe
//   would block the run for good), or that is empty;
// - an input given twice, or also given as a dark frame (by file identity): the frame would be
//   weighed twice or taken from itself;
// - an output name without a stem ("dir/" becomes "dir/.DNG");
// - an output, export or progress path that is the same file as an input, dark frame or flat
//   field (by file identity, whatever the spelling or link);
// - on Windows, an output, export or progress name that names a stream inside a file
//   ("a.dng:x"), an output or export that is a device name ("NUL", "aux.dng") or a file another
//   program holds open so that it cannot be replaced;
// - an existing output that is a DNG this program did not write (a camera's raw file, as when
//   the shell expands "-o *.dng" and the first input becomes the output).
bool checkCommandPaths(const ZaffrelCtx& ctx);
