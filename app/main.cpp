#include "app/CommandLine.h"
#include "app/Zaffrel.h"

int main(int argc, char** argv)
{
    ZaffrelCtx ctx;
    const int parsed = parseCommandLine(ctx, argc, argv);
    if (parsed >= 0) return parsed;
    Zaffrel merge(ctx);
    const int32 status = merge.run();
    return status == 0 ? 0 : status - 99900;
}
