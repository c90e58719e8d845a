#include "app/PathChecks.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/file_identity.h"
#include "platform/file_open.h"
#include "platform/paths.h"
#include "platform/windows_names.h"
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

// An empty file (a copy that failed) is named as such, not as a file that could not be read.
bool isEmptyFile(const std::string& path)
{
    std::FILE* f = platform::openRegularFile(path.c_str());
    if (!f) return false;
    const bool empty = std::fgetc(f) == EOF;
    std::fclose(f);
    return empty;
}

enum class DngKind { none, ours, foreign };

// Whether the file is a valid DNG, and whether its Software tag names this program.
DngKind dngKind(const std::string& path)
{
    if (std::FILE* f = platform::openRegularFile(path.c_str())) std::fclose(f);
    else return DngKind::none;
    try {
        dng_host host;
        dng_file_stream stream(path.c_str(), false, 8192);
        dng_info info;
        info.Parse(host, stream);
        info.PostParse(host);
        if (!info.IsValidDNG() || info.IFDCount() == 0) return DngKind::none;
        const tiff::Entry* software = info.IFD(0).fDirectory.Find(tiff_tag::Software);
        const std::string name = software ? info.Container().Text(stream, *software) : std::string();
        return name.rfind("Zaffrel", 0) == 0 ? DngKind::ours : DngKind::foreign;
    } catch (...) {
        return DngKind::none;
    }
}

// Names that Windows reads otherwise than they are spelt, and files it will not let us replace.
bool checkWindowsName(const Named& w)
{
    // On NTFS the run would write a stream into that file, an input perhaps.
    if (platform::namesAlternateStream(w.path)) {
        std::fprintf(stderr, "*** The %s \"%s\" names a stream inside a file (a ':' after the drive); choose another name\n",
                     w.role, w.path.c_str());
        return false;
    }
    // The progress file is written in place, so a device serves there (NUL discards it).
    if (w.role[0] == 'p') return true;
    if (platform::isWindowsDeviceName(w.path)) {
        std::fprintf(stderr, "*** The %s \"%s\" is a device name on Windows, not a file; choose another name\n", w.role,
                     w.path.c_str());
        return false;
    }
    // Found now, not when the finished merge is moved over it.
    if (platform::heldOpenByAnotherProgram(w.path)) {
        std::fprintf(stderr, "*** The %s file \"%s\" is held open by another program; close it there or choose another name\n",
                     w.role, w.path.c_str());
        return false;
    }
    return true;
}

} // namespace

bool checkCommandPaths(const ZaffrelCtx& ctx)
{
    const std::vector<Named> read = filesRead(ctx);
    for (const Named& f : read) {
        if (platform::existsButNotRegular(f.path)) {
            std::fprintf(stderr, "*** The %s \"%s\" is not a regular file\n", f.role, f.path.c_str());
            return false;
        }
        if (isEmptyFile(f.path)) {
            std::fprintf(stderr, "*** The %s \"%s\" is an empty file\n", f.role, f.path.c_str());
            return false;
        }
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
        if (platform::kReadsWindowsNames && !checkWindowsName(w)) return false;
        // The output and the export are written beside their names and renamed over them: a
        // folder cannot be replaced, and a pipe or a device (-o /dev/null) would be, by a file.
        // The progress file is opened and written in place, so a pipe serves there.
        if (w.role[0] != 'p' && platform::existsButNotRegular(w.path)) {
            std::fprintf(stderr, "*** The %s \"%s\" is not a regular file; choose another name\n", w.role,
                         w.path.c_str());
            return false;
        }
        // The edited TIFF is the user's work; only the export may write it (a round trip).
        const std::string import = ctx.importPath.str();
        if (w.role[0] != 'e' && !import.empty() && platform::sameFile(w.path, import)) {
            std::fprintf(stderr, "*** The %s file \"%s\" is the import \"%s\"; choose another name\n", w.role,
                         w.path.c_str(), import.c_str());
            return false;
        }
        for (const Named& f : read)
            if (platform::sameFile(w.path, f.path)) {
                std::fprintf(stderr, "*** The %s file \"%s\" is the %s \"%s\"; choose another name\n", w.role,
                             w.path.c_str(), f.role, f.path.c_str());
                return false;
            }
    }

    // Two of the files written naming one file: the later write would replace the earlier
    // (the progress text written over the finished DNG, or the DNG over the export) and the
    // run would still end as a success. They need not exist yet, so names are compared too.
    for (size_t i = 0; i < std::size(written); ++i)
        for (size_t j = i + 1; j < std::size(written); ++j)
            if (!written[i].path.empty() && !written[j].path.empty() &&
                (platform::sameFile(written[i].path, written[j].path) ||
                 platform::sameAbsoluteName(written[i].path, written[j].path))) {
                std::fprintf(stderr, "*** The %s file \"%s\" is the %s file \"%s\"; choose another name\n",
                             written[j].role, written[j].path.c_str(), written[i].role, written[i].path.c_str());
                return false;
            }

    // Unreadable or not a DNG: nothing to protect here (writing it fails or replaces junk).
    if (dngKind(output) == DngKind::foreign) {
        std::fprintf(stderr,
                     "*** The output file \"%s\" is a DNG that zaffrel did not write; delete it or choose another "
                     "name\n",
                     output.c_str());
        return false;
    }

    // An earlier merge picked up by the same wildcard as its camera frames would count them
    // twice. Only a mix says so: a merge of merges, or a series this program wrote itself (the
    // series writer's frames carry its name too), is all of one kind.
    if (ctx.inputPaths.size() > 1) {
        std::vector<DngKind> kinds;
        kinds.reserve(ctx.inputPaths.size());
        for (const SdkString& p : ctx.inputPaths) kinds.push_back(dngKind(p.str()));
        if (std::find(kinds.begin(), kinds.end(), DngKind::foreign) != kinds.end())
            for (size_t i = 0; i < kinds.size(); ++i)
                if (kinds[i] == DngKind::ours)
                    std::fprintf(stderr,
                                 "*** Warning: the input \"%s\" is a merge written by zaffrel; merged beside its own "
                                 "frames they count twice\n",
                                 ctx.inputPaths[i].Get());
    }
    return true;
}
