#pragma once
// The program's arguments as UTF-8 strings.
//
// On Windows the arguments are taken from the wide command line (as CommandLineToArgvW splits
// it) and converted to UTF-8: the narrow argv holds them in the system's code page, which
// cannot carry every file name. Elsewhere they are argv as given.
#include <string>
#include <vector>

namespace platform {
std::vector<std::string> utf8Arguments(int argc, char** argv);
} // namespace platform
