#include "app/PathChecks.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/file_identity.h"
#include "platform/file_open.h"
#include "platform/paths.h"
#include "sdk/dng/info.h"
#include "sdk/host/host.h"
#include "sdk/io/stream.h"
#include "sdk/tiff/tags.h"

namespace {

struct Named {
    const char* role;
    std::string path;
};

std::vector<Named> filesRead(const ZaffrelCtx& ctx)
{
    std::vector<Named> files;
    for (const SdkString& p : ctx.inputPaths) files.push_back({"input", p.str()});
    for (const SdkString& p : ctx.darkPaths) files.push_back({"dark frame", p.str()});
    if (ctx.flatField && ctx.flatFieldPath.NotEmpty()) files.push_back({"flat field", ctx.flatFieldPath.str()});
    return files;
}

bool hasNoStem(const std::string& path)
{
    const size_t sep = path.find_last_of("/\\");
    const std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    return platform::equalsIgnoringAsciiCase(name, ".dng");
}

// True when the file is a valid DNG whose Software tag does not name this program.
bool isForeignDng(const std::string& path)
{
    // Unreadable or not a DNG: nothing to protect here (writing it fails or replaces junk).
    if (std::FILE* f = platform::openRegularFile(path.c_str())) std::fclose(f);
    else return false;
    try {
        dng_host host;
        dng_file_stream stream(path.c_str(), false, 8192);
        dng_info info;
        info.Parse(host, stream);
        info.PostParse(host);
        if (!info.IsValidDNG() || info.IFDCount() == 0) return false;
        const tiff::Entry* software = info.IFD(0).fDirectory.Find(tiff_tag::Software);
        const std::string name = software ? info.Container().Text(stream, *software) : std::string();
        return name.rfind("Zaffrel", 0) != 0;
    } catch (...) {
        return false;
    }
}

} // namespace

bool checkCommandPaths(const ZaffrelCtx& ctx)
{
    const std::vector<Named> read = filesRead(ctx);
    for (const Named& f : read)
        if (platform::existsButNotRegular(f.path)) {
            std::fprintf(stderr, "*** The %s \"%s\" is not a regular file\n", f.role, f.path.c_str());
            return false;
        }

    // Dark frames may repeat: their minimum is the same. A flat field that is also a frame or a
    // dark frame (a wildcard that matches it too) would be merged, or divide by black.
    std::map<platform::FileIdentity, const Named*> inputs;
    for (const Named& f : read) {
        platform::FileIdentity id;
        if (!platform::identifyFile(f.path, id)) continue;
        const auto [seen, fresh] = inputs.emplace(id, &f);
        if (fresh) continue;
        if (f.role[0] == 'd' && seen->second->role[0] == 'd') continue;
        if (f.path == seen->second->path && f.role == seen->second->role)
            std::fprintf(stderr, "*** The %s \"%s\" is given twice; give each file once\n", f.role, f.path.c_str());
        else
            std::fprintf(stderr, "*** The %s \"%s\" is the same file as the %s \"%s\"; give each file once\n", f.role,
                         f.path.c_str(), seen->second->role, seen->second->path.c_str());
        return false;
    }

    const std::string output = ctx.outputPath.str();
    if (hasNoStem(output)) {
        std::fprintf(stderr, "*** The output name \"%s\" has no file name before \".DNG\"\n", output.c_str());
        return false;
    }

    const Named written[] = {{"output", output}, {"export", ctx.exportPath.str()}, {"progress", ctx.progressPath.str()}};
    for (const Named& w : written) {
        if (w.path.empty()) continue;
        for (const Named& f : read)
            if (platform::sameFile(w.path, f.path)) {
                std::fprintf(stderr, "*** The %s file \"%s\" is the %s \"%s\"; choose another name\n", w.role,
                             w.path.c_str(), f.role, f.path.c_str());
                return false;
            }
    }

    if (isForeignDng(output)) {
        std::fprintf(stderr,
                     "*** The output file \"%s\" is a DNG that zaffrel did not write; delete it or choose another "
                     "name\n",
                     output.c_str());
        return false;
    }
    return true;
}
