#pragma once
// Refusals of a careless command, before any work: nothing may be written over an input, and
// every file to read must be a regular file.
#include <string>

#include "app/ZaffrelCtx.h"

// Prints the message of the first problem to standard error and returns false:
// - an input, dark frame or flat field that exists but is not a regular file (a named pipe
//   would block the run for good), or that is empty;
// - an input given twice, or also given as a dark frame (by file identity): the frame would be
//   weighed twice or taken from itself;
// - an output name without a stem ("dir/" becomes "dir/.DNG", "." becomes "..DNG");
// - an output, export or progress path that is the same file as an input, dark frame or flat
//   field (by file identity, whatever the spelling or link);
// - on Windows, an output, export or progress name that names a stream inside a file
//   ("a.dng:x"), an output or export that is a device name ("NUL", "aux.dng") or a file another
//   program holds open so that it cannot be replaced;
// - an existing output that this run may not replace: anything but this program's output of
//   this run's inputs (the same files, or copies, in any order), so that a wildcard ("-o *.dng"
//   becomes the first input as the output) costs neither a camera's frame, a frame that a filter
//   run repaired, nor a merge of other frames;
// - an existing export that is not positively a picture (a DNG or a camera's raw file, readable
//   or not, or a file that cannot be read through), and an existing progress file that holds
//   anything but a percentage.
// Warns, without refusing, of inputs that are outputs of this program beside their own frames.
bool checkCommandPaths(const ZaffrelCtx& ctx);

// The output name as typed, before ".DNG" is added: a device or a pipe ("-o /dev/null") names no
// file to write, and the run would put "null.DNG" beside it. Prints the message and returns
// false for such a name.
bool checkOutputNameToComplete(const std::string& typed);
