/*
 * Gives the program's arguments as UTF-8 strings, re-splitting the wide command line on Windows;
 * when that split fails, argv is returned as given.
 */
#include "platform/command_line.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "platform/utf16.h"
#endif

namespace platform {

std::vector<std::string> utf8Arguments(int argc, char** argv)
{
#ifdef _WIN32
    int n = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (wide) {
        std::vector<std::string> args;
        args.reserve((size_t)n);
        for (int i = 0; i < n; ++i) args.push_back(utf8FromWide(wide[i]));
        // Freed only after every string has been copied out.
        LocalFree(wide);
        return args;
    }
#endif
    return std::vector<std::string>(argv, argv + argc);
}

} // namespace platform
