// Converting camera raw files to DNG with the outside converter, and starting child processes.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/Zaffrel.h"
#include "io/ZaffrelIO.h"
#include "platform/file_replace.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/utf8_path.h"
#include "sdk/dng/file_kind.h"
#include "sdk/dng/info.h"
#include "sdk/io/stream.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kDetailSize = 65536;

fs::path toPath(const std::string& u8) { return fs::u8path(u8); }

SdkString toSdk(const fs::path& p)
{
    const auto u8 = p.u8string();
    return SdkString(std::string(u8.begin(), u8.end()));
}

// The names the converter gives to the files of one run when told "-o <base>.DNG": the first
// <base>.DNG, the k-th <base>_k.DNG.
std::string convertedName(const std::string& base, uint32 k)
{
    return k == 0 ? base + ".DNG" : base + "_" + std::to_string(k) + ".DNG";
}

bool taken(const fs::path& p)
{
    std::error_code ec;
    const fs::file_status s = fs::symlink_status(p, ec);
    return ec ? s.type() != fs::file_type::not_found : fs::exists(s);
}

// The first base name (the wanted one, then the wanted one followed by 2, 3, ...) none of whose
// count converted names exists yet, so that no file that was there before is overwritten or,
// later, deleted as ours.
std::string freeBase(const fs::path& folder, const std::string& stem, const std::string& tail, uint32 count)
{
    // The output's stem may already be as long as the file system allows: the stem gives way,
    // so that the longest name of the run (another attempt's number, the last file's number)
    // still fits; the tail stays whole.
    const std::string longest = "99999" + (count > 1 ? "_" + std::to_string(count - 1) : std::string()) + ".DNG";
    const std::string fitted =
        platform::fitFileName(platform::utf8FromPath(folder / toPath(stem + tail)), longest, tail.size());
    const std::string wanted =
        platform::utf8FromPath(toPath(fitted.substr(0, fitted.size() - longest.size())).filename());
    for (uint32 attempt = 1; attempt < 100000; ++attempt) {
        const std::string base = attempt == 1 ? wanted : wanted + std::to_string(attempt);
        bool free = true;
        for (uint32 k = 0; k < count && free; ++k) free = !taken(folder / toPath(convertedName(base, k)));
        if (free) return base;
    }
    ThrowProgramError("No free name for converted files");
}

[[noreturn]] void conversionFailed(const std::string& converter, const std::vector<SdkString>& sources)
{
    for (const SdkString& s : sources) {
        std::string detail = "\"" + s.str() + "\" with \"" + converter + "\"";
        ReportError("Conversion failed", detail.c_str());
    }
    throw;
}

void checkWritten(const std::string& converter, const SdkString& source, const fs::path& expected)
{
    if (taken(expected)) return;
    std::vector<char> detail(kDetailSize);
    const auto u8 = expected.u8string();
    std::snprintf(detail.data(), detail.size(), "Converter %s wrote no file for %s (expected %s)", converter.c_str(),
                  source.Get(), std::string(u8.begin(), u8.end()).c_str());
    ThrowProgramError(detail.data());
}

// What a file to convert holds, told without a message of its own: a DNG misnamed, a picture
// that no converter makes raw, or (an empty kind) a raw file or one that cannot be read.
struct SourceKind {
    bool dng = false;
    FileDescription description;
};

SourceKind sourceKind(dng_host& host, const SdkString& source)
{
    SourceKind k;
    std::error_code ec;
    if (!fs::is_regular_file(toPath(source.str()), ec)) return k;
    try {
        dng_file_stream stream(source.Get(), false, 8192);
        dng_info info;
        info.Parse(host, stream);
        info.PostParse(host);
        k.dng = info.IsValidDNG();
        if (!k.dng) k.description = DescribeNonDng(stream, info);
    } catch (const dng_exception&) {
    }
    return k;
}

// A file to convert that cannot be opened (most often a name mistyped) is told as a DNG that
// cannot be opened is, with status 102: not as a file to convert, nor as the converter's failure.
void requireOpenable(const SdkString& source) { dng_file_stream opened(source.Get(), false, 0); }

// Without a converter nothing is run: the default converter exists only on Windows.
void requireConverter(dng_host& host, const SdkString& converter, const SdkString& source)
{
    if (converter.NotEmpty()) return;
    std::vector<char> detail(kDetailSize);
    const SourceKind k = sourceKind(host, source);
    const FileKind kind = k.description.kind;
    if (k.dng) {
        std::snprintf(detail.data(), detail.size(),
                      "No DNG converter: \"%s\" is a DNG whose name does not end in \".DNG\"; rename it, or name a "
                      "converter program with -dngconverter",
                      source.Get());
    } else if (!k.description.what.empty() && (kind == FileKind::image || kind == FileKind::other)) {
        // No converter makes a raw file of these: naming one would not help.
        std::snprintf(detail.data(), detail.size(), "\"%s\" is %s, not a raw file; zaffrel merges raw photographs",
                      source.Get(), k.description.what.c_str());
    } else {
        std::snprintf(detail.data(), detail.size(),
                      "No DNG converter: \"%s\" is not a DNG file; name a converter program with -dngconverter",
                      source.Get());
    }
    ThrowProgramError(detail.data());
}

} // namespace

platform::ProcessStart ZaffrelIO::runCommand(const std::vector<SdkString>& args, bool wait)
{
    if (args.empty()) return {};
    std::vector<char> detail(kDetailSize);
    // A failure of the query itself, other than the path not being there, is a file system error.
    if (!fs::exists(toPath(args[0].str()))) {
        std::snprintf(detail.data(), detail.size(), "Cannot find program at path %s", args[0].Get());
        ThrowProgramError(detail.data());
    }
    std::printf("Running command:");
    for (const SdkString& a : args) std::printf(" \"%s\"", a.Get());
    std::printf("\n");
    std::fflush(stdout);

    std::vector<std::string> argv;
    argv.reserve(args.size());
    for (const SdkString& a : args) argv.push_back(a.str());
    const platform::ProcessStart started = platform::runProcess(argv, wait);
    if (!started.started) {
        std::snprintf(detail.data(), detail.size(), "Error launching command. Errno: %d (%s)\nCommand: %s",
                      started.errorNumber, started.errorText.c_str(), args[0].Get());
        ThrowProgramError(detail.data());
    }
    if (wait && started.exitCode != 0) {
        std::snprintf(detail.data(), detail.size(), "Command exited with code %d\nCommand: %s", started.exitCode,
                      args[0].Get());
        ThrowProgramError(detail.data());
    }
    return started;
}

void ZaffrelIO::convertInputs()
{
    Zaffrel& z = *owner;
    const bool converterDemosaics = z.demosaicedProcessing && z.demosaicMethod == kDemosaicByConverter;
    auto needsConversion = [&](const SdkString& path) {
        if (!platform::endsWithIgnoringAsciiCase(path.str(), ".DNG")) return true;
        return converterDemosaics && !isLinearDNG(path);
    };
    std::vector<size_t> inputs, darks;
    for (size_t i = 0; i < z.inputPaths.size(); ++i)
        if (needsConversion(z.inputPaths[i])) inputs.push_back(i);
    for (size_t i = 0; i < z.darkPaths.size(); ++i)
        if (needsConversion(z.darkPaths[i])) darks.push_back(i);
    const uint32 count = (uint32)(inputs.size() + darks.size());
    if (count == 0) return;
    for (size_t i : inputs) requireOpenable(z.inputPaths[i]);
    for (size_t i : darks) requireOpenable(z.darkPaths[i]);
    requireConverter(*z.host, z.converterPath, inputs.empty() ? z.darkPaths[darks[0]] : z.inputPaths[inputs[0]]);

    resetTempFiles(count);
    const SdkString folder = absoluteDirectory(z.outputPath);
    const fs::path folderPath = toPath(folder.str());
    const std::string base = freeBase(folderPath, platform::pathStem(z.outputPath.str()), "_input", count);

    std::vector<SdkString> args{z.converterPath};
    if (converterDemosaics) args.emplace_back("-l");
    for (const char* a : {"-u", "-mp", "-p0", "-d"}) args.emplace_back(a);
    args.push_back(folder);
    args.emplace_back("-o");
    args.emplace_back(convertedName(base, 0));

    std::vector<SdkString*> slots;
    for (size_t i : inputs) slots.push_back(&z.inputPaths[i]);
    for (size_t i : darks) slots.push_back(&z.darkPaths[i]);
    std::vector<SdkString> sources;
    std::vector<fs::path> converted;
    for (uint32 k = 0; k < count; ++k) {
        SdkString& slot = *slots[k];
        args.push_back(slot);
        sources.push_back(slot);
        converted.push_back(folderPath / toPath(convertedName(base, k)));
        (*convertedFiles)[k].assign(toSdk(converted.back()));
        slot = toSdk(converted.back());
    }

    try {
        runCommand(args, true);
    } catch (const dng_exception&) {
        conversionFailed(z.converterPath.str(), sources);
    }
    for (uint32 k = 0; k < count; ++k) checkWritten(z.converterPath.str(), sources[k], converted[k]);
}

void ZaffrelIO::requireConvertible(const SdkString& source)
{
    requireOpenable(source);
    requireConverter(*owner->host, owner->converterPath, source);
}

SdkString ZaffrelIO::convertImage(const SdkString& source, const char* suffix, bool demosaic)
{
    Zaffrel& z = *owner;
    requireConvertible(source);
    const SdkString folder = absoluteDirectory(z.outputPath);
    const fs::path folderPath = toPath(folder.str());
    const std::string name = convertedName(freeBase(folderPath, platform::pathStem(z.outputPath.str()), std::string("_") + suffix, 1), 0);
    std::printf("Converting Image \"%s\" to DNG \"%s\"...\n", source.Get(), name.c_str());

    std::vector<SdkString> args{z.converterPath};
    if ((demosaic || z.demosaicedProcessing) && z.demosaicMethod == kDemosaicByConverter) args.emplace_back("-l");
    for (const char* a : {"-u", "-mp", "-p0", "-d"}) args.emplace_back(a);
    args.push_back(folder);
    args.emplace_back("-o");
    args.emplace_back(name);
    args.push_back(source);

    // Held before the run, so that whatever a failed run wrote under our free name goes too.
    const fs::path result = folderPath / toPath(name);
    singleConversion.assign(toSdk(result));
    try {
        runCommand(args, true);
    } catch (const dng_exception&) {
        conversionFailed(z.converterPath.str(), {source});
    }
    checkWritten(z.converterPath.str(), source, result);
    return toSdk(result);
}
