#pragma once
// Runs the option parser on an argument list and keeps its status, record and messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CommandLine.h"

struct ParseRun {
    int status = 0;
    ZaffrelCtx ctx;
    std::string err;
};

inline ParseRun parseArgs(std::vector<std::string> args)
{
    std::string program = "zaffrel";
    std::vector<char*> argv{program.data()};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ParseRun run;
    testing::internal::CaptureStderr();
    run.status = parseOptions(run.ctx, (int)args.size() + 1, argv.data());
    run.err = testing::internal::GetCapturedStderr();
    return run;
}
