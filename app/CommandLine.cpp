#include "app/CommandLine.h"

#include <cstdio>

void printUsage() { std::fprintf(stderr, "usage: zaffrel <options> input0 input1 [-dark] <dark1> ...\n"); }

int parseCommandLine(ZaffrelCtx& ctx, int argc, char** argv)
{
    if (argc < 2) {
        printUsage();
        return 1;
    }
    for (int i = 1; i < argc; ++i) ctx.inputPaths.emplace_back(argv[i]);
    ctx.inputNames = ctx.inputPaths;
    return -1;
}
