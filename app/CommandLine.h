#pragma once
// The command line: banner, usage text and the parser that fills the option record.
#include "app/ZaffrelCtx.h"

void printUsage();
// Parses argv into ctx. Returns an exit status when the program is to end now (0 after -h or
// -v, 1 for no arguments or a command-line error), or -1 when the merge is to run.
int parseCommandLine(ZaffrelCtx& ctx, int argc, char** argv);
