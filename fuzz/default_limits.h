#pragma once
// The fuzzers' bounds on memory and time, added to libFuzzer's command line unless it sets them:
// an input that makes the process grow past them, or run past them, is a finding.
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

inline void addDefaultLimits(int* argc, char*** argv, std::initializer_list<const char*> limits)
{
    static std::vector<std::string> added;
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    for (const char* limit : limits) {
        const size_t nameLength = std::strchr(limit, '=') - limit + 1;
        bool given = false;
        for (int i = 0; i < *argc; ++i) given = given || std::strncmp((*argv)[i], limit, nameLength) == 0;
        if (!given) added.push_back(limit);
    }
    for (std::string& a : added) args.push_back(a.data());
    args.push_back(nullptr);
    *argc = (int)args.size() - 1;
    *argv = args.data();
}
