#pragma once
// The command line: banner, usage text and the parser that fills the option record.
#include <string_view>

#include "app/ZaffrelCtx.h"

// Writes the version banner line and the usage text to standard error.
void printUsage();

// Fills ctx from the arguments after argv[0]. Returns 0 to run, 1 after a command-line error
// (its message printed), -1 after -h or -v (stop successfully). Every message goes to standard
// error. A path that cannot be made canonical, or a folder listing that fails midway, throws.
int parseOptions(ZaffrelCtx& ctx, int argc, char** argv);

// Makes a path absolute and canonical (as far as it exists) in place; leading blanks are
// dropped, and an empty path or one that starts with '/' is kept as it is.
void canonicalizePath(SdkString& path);

// Whole-name match of a file name against a pattern with '*' and '?', ignoring ASCII case.
bool wildcardMatch(std::string_view pattern, std::string_view name);
