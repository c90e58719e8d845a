#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Zaffrel.h"
#include "platform/command_line.h"
#include "platform/interrupt.h"
#include "platform/memory.h"

namespace {

// Status for an error that escapes parsing or the building of the merge object: such errors
// end the run before anything is converted or written.
int escapedErrorStatus(int32 code) { return code - 99900; }

int runMerge(const ZaffrelCtx& parsed)
{
    Zaffrel merge(parsed);
    const int32 status = merge.run();
    return status == 0 ? 0 : status - 99900;
}

int runProgram(int argc, char** argv)
{
    try {
        // Paths are UTF-8 throughout, whatever code page the system hands the arguments in.
        std::vector<std::string> args = platform::utf8Arguments(argc, argv);
        std::vector<char*> utf8Argv;
        for (std::string& a : args) utf8Argv.push_back(a.data());
        utf8Argv.push_back(nullptr);
        const int count = (int)args.size();

        ZaffrelCtx ctx;
        if (count < 2) {
            printUsage();
            return 1;
        }
        const int parsed = parseOptions(ctx, count, utf8Argv.data());
        if (parsed == 1) return 1;
        if (parsed == -1) return 0;
        return runMerge(ctx);
    } catch (const dng_exception& e) {
        return escapedErrorStatus(e.ErrorCode());
    } catch (const std::bad_alloc&) {
        ReportError(ErrorCodeMessage(dng_error_memory));
        return escapedErrorStatus(dng_error_memory);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "*** Error: %s ***\n", e.what());
        return escapedErrorStatus(dng_error_unknown);
    } catch (...) {
        std::fprintf(stderr, "*** Error: Unknown exception caught ***\n");
        return escapedErrorStatus(dng_error_unknown);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread starts: an interrupted run removes its temporary files.
    platform::removeTemporariesOnInterrupt();
    platform::failWritesRatherThanEndTheRun();
    platform::keepFreedHeapMemory();
    const int status = runProgram(argc, argv);
    // A run that failed because an interrupt was removing its files ends as the interrupt says.
    platform::awaitInterruptExit();
    return status;
}
