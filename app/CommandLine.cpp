#include "app/CommandLine.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "app/PathChecks.h"
#include "platform/directory_list.h"
#include "platform/file_identity.h"
#include "platform/natural_order.h"
#include "platform/paths.h"
#include "sdk/core/flags.h"

namespace {

const char kBanner[] = "Zaffrel Version 0.8.0\n";

// Printed as a format string: every "%%" comes out as one "%".
const char kUsage[] = R"USAGE(
Usage:  zaffrel <options> input0 input1 [-dark] <dark1> <dark2>...

Basic Options:
    -h                    Print this text
    -v                    Print version information
    -out <filename>       Output filename
    -dngconverter <path>  Path to Adobe DNG Converter.app
    -threads <n>          Number of threads to use. Defaults to half the number of hardware threads.
    -updateEXIF           Adjust output EXIF ISO and exposure time based on combined exposure
    -target [<0...n-1>]   Index of input image (or first if unspecified) to use for target exposure
                          and as the reference image when determining alignment and deghosting.
                          Without this option we use the camera metered image if bracketed images
                          are detected or the first image with the darkest EV to avoid clipping highlights
    -irpdaf               Repair IR PDAF row banding (full-spectrum/IR converted cameras).
                          Self-calibrating; applied to every input image. With a single input
                          image and no blend options this is a pure DNG filter step.
    -skipUnrepaired       With -irpdaf: when no banding was repaired (the output would be an
                          unmodified copy of the input), do not write an output file

Image Alignment Options:
    -pixelshift           Merge Nikon Pixel Shift image sequence
    -align                Enable alignment
    -alignRotate          Enable alignment with rotation
    -updateAlignmentTarget  Align each frame against the accumulated result of the frames so far instead of just the first frame

Blend Options:
    -deghost              Enable deghosting (ignore pixels in later frames when they differ too much from first frame)
    -maximum              Instead of averaging the input images, match exposures then take the per-pixel maximum
    -minimum              Instead of averaging the input images, match exposures then take the per-pixel minimum
    -median               Instead of averaging the input images, take the median value for each pixel. Can make moving people vanish from photos.
    -medianInMemory       Hold all input images in RAM during -median instead of spilling them to temporary scratch files

Highlight Options:
    -range <mode>         What range of the input images should be blended
           default            Avoid blending blown highlights
           perchannel         Avoid blending blown highlights per color channel
           full               Blend full image (not recommended with variable exposures)

Output Format Options:
    -rescale / -ettr       Rescale output to use the full value range to maximize shadow detail
    -clipPercent <0.0-100> When rescaling, allow this percent of pixels to be clipped in the output to
                           allocate more bits for shadow detail. A typical value in the range of 0.1%% or 0.01%%.
    -float                Output a 16-bit floating point DNG (must use with -demosaic to use output with ACR or Lightroom)
    -demosaic / -remosaic Output a demosacied or remosaiced (demosaiced then re-bayer-filtered) file
                          Without one of these options we cannot perform single pixel alignment
                          Remosaic is recommended for small output file when you need single pixel alignment
                          You must demosaic floating point files if you want ACR or Lightroom to not lose shadow detail
    -rmprof               Remove lens distortion and other opcodes
    -lossy                Output JPEGXL lossy compressed DNG
    -jxl_effort <1-10>    JXL compression effort level (default 7, higher is slower but better compression)
    -jxl_distance <0-25>  JXL distance parameter (default 0.01, higher is more lossy)

Editing Options:
    -export <file>        Export demosaiced image to TIFF for external editing
    -import <file>        Import TIFF back after external editing
    -edit <app>           Launch application for editing (e.g., Photoshop)
    -wb <temp> <tint>     Custom white balance for export/import
                          Temperature in Kelvin (e.g., 5500), Tint offset (e.g., +10)
                          (default: use camera WB from DNG)
    -exposure <stops>     Exposure compensation in stops (e.g., +1.0, -0.5)
                          Adjusts contrast midpoint for gamma curve
    -orientation <1-8>    EXIF orientation (1=normal, 3=180, 6=90CW, 8=90CCW)

Debugging Options:
    -saveMask <name>      Save masks matching this prefix as TIFF file for debugging (* for all)
    -testMask <name>      Test masks matching this prefix against previously saved TIFF files (* for all)
    -testMaxDiffPct <n>   Allow up to n%% of pixels to differ and still pass (default: 0.0)
    -testMaxDiff1PctPixels <n>  Allow up to n%% of pixels to differ by >1%% and still pass (default: 0.0)
    -timing               Output timing information from thread utility
    -irpdafsim            Apply synthetic PDAF banding (for testing -irpdaf)

)USAGE";

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// An integer as the runtime's conversion reads it: leading blanks, an optional sign, the
// digits, and nothing from the first other character on ("8x" is 8, "abc" is 0). False when
// the value does not fit an int32.
bool readInteger(const char* s, int32& value)
{
    while (isSpace(*s)) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    long long magnitude = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        magnitude = magnitude * 10 + (*s - '0');
        if (magnitude > (long long)std::numeric_limits<int32>::max() + 1) return false;
    }
    const long long v = negative ? -magnitude : magnitude;
    if (v > std::numeric_limits<int32>::max() || v < std::numeric_limits<int32>::min()) return false;
    value = (int32)v;
    return true;
}

// The longest leading decimal number (none: 0), as a 32-bit float. False for a value that is
// not a finite float: "nan", "inf", or a number beyond the float range.
bool readReal(const char* s, float& value)
{
    char* end = nullptr;
    const double d = std::strtod(s, &end);
    const float f = end == s ? 0.0f : (float)d;
    if (!std::isfinite(f)) return false;
    value = f;
    return true;
}

// Whether an argument given for a number is the next option instead: it begins with '-' and no
// number does ("-o", "-x"; "-1", "-0.5" and "-inf" are numbers). Read as 0 it would take the
// option's place, and the option's own value would become the first input.
bool isOptionNotNumber(const char* s)
{
    if (s[0] != '-') return false;
    char* end = nullptr;
    std::strtod(s, &end);
    return end == s;
}

enum Outcome { kNext, kEndOfOptions, kError, kStop };

bool namesAnOption(const char* s);

struct Parser {
    ZaffrelCtx& ctx;
    int argc;
    char** argv;
    int index = 1;          // the option being handled
    std::string keyword;    // as typed, without its dashes
    int flatFieldAt = 0;    // the argument naming the flat field, when there is one

    bool hasValue() const { return index + 1 < argc; }
    const char* peek() const { return argv[index + 1]; }
    const char* take() { return argv[++index]; }

    Outcome missingValue() const
    {
        std::fprintf(stderr, "*** Missing value for option \"-%s\"\n", keyword.c_str());
        return kError;
    }
    Outcome invalidValue(const char* value, const char* detail = "") const
    {
        std::fprintf(stderr, "*** Invalid value \"%s\" for option \"-%s\"%s\n", value, keyword.c_str(), detail);
        return kError;
    }

    // The following argument, required; with noDash it may not begin with '-' (and is then
    // left unread).
    const char* required(bool noDash)
    {
        if (!hasValue()) return nullptr;
        if (noDash && peek()[0] == '-') return nullptr;
        return take();
    }

    Outcome text(SdkString& field, bool noDash = true)
    {
        const char* v = required(noDash);
        if (!v) return missingValue();
        field.Set(v);
        return kNext;
    }
    // The name of a file written, read or run, as the following argument. An option there
    // ("-o -median a.dng") is the value left out, not a file named after the option: taken as
    // the name, the option itself would be lost and the run would do what was not asked. A
    // file of such a name is given with its folder ("./-median").
    const char* name(Outcome& refused)
    {
        if (!hasValue()) {
            refused = kEndOfOptions;
            return nullptr;
        }
        if (namesAnOption(peek())) {
            std::fprintf(stderr,
                         "*** Missing value for option \"-%s\" (\"%s\" is an option; give a file of that name as ./%s)\n",
                         keyword.c_str(), peek(), peek());
            refused = kError;
            return nullptr;
        }
        return take();
    }
    Outcome optionalText(SdkString& field)
    {
        Outcome refused = kNext;
        const char* v = name(refused);
        if (!v) return refused;
        field.Clear();
        field.Set(v);
        return kNext;
    }
    // The following argument as a number, required; an option there is left unread.
    const char* number()
    {
        if (!hasValue() || isOptionNotNumber(peek())) return nullptr;
        return take();
    }

    Outcome integer(int32& field, int32 lo, int32 hi, const char* detail = "")
    {
        const char* v = number();
        if (!v) return missingValue();
        int32 x = 0;
        if (!readInteger(v, x)) return invalidValue(v, detail);
        field = x;
        if (x < lo || x > hi) return invalidValue(v, detail);
        return kNext;
    }
    // lo is exclusive when loOpen is set; hi is always inclusive.
    Outcome real(float& field, float lo, float hi, bool loOpen = false, const char* detail = "")
    {
        const char* v = number();
        if (!v) return missingValue();
        float x = 0;
        if (!readReal(v, x)) return invalidValue(v);
        field = x;
        const bool inRange = (loOpen ? x > lo : x >= lo) && x <= hi;
        if (!inRange) return invalidValue(v, detail);
        return kNext;
    }
    Outcome unboundedReal(float& field, bool noDash)
    {
        const char* v = noDash ? required(true) : number();
        if (!v) return missingValue();
        if (!readReal(v, field)) return invalidValue(v);
        return kNext;
    }
};

constexpr float kNoLimit = std::numeric_limits<float>::max();

struct OptionEntry {
    std::vector<std::string_view> keywords;
    Outcome (*apply)(Parser&);
};

const std::vector<OptionEntry>& optionTable()
{
    static const std::vector<OptionEntry> table = {
        {{"verbose"}, [](Parser&) { gVerbose = true; return kNext; }},
        {{"out", "o", "output"}, [](Parser& p) { return p.optionalText(p.ctx.outputPath); }},
        {{"progress"}, [](Parser& p) { return p.optionalText(p.ctx.progressPath); }},
        {{"h", "help"},
         [](Parser&) {
             printUsage();
             return kStop;
         }},
        {{"version", "v"},
         [](Parser&) {
             std::fprintf(stderr, "%s", kBanner);
             return kStop;
         }},
        {{"testrotation", "testrotate"}, [](Parser& p) { p.ctx.testRotation = true; return kNext; }},
        {{"testalignment", "testalign"}, [](Parser& p) { p.ctx.testAlignment = true; return kNext; }},
        {{"clearops", "clearopcodes", "rmprof"}, [](Parser& p) { p.ctx.clearOpcodes = true; return kNext; }},
        {{"testscale"}, [](Parser&) { return kNext; }},
        {{"lossy"}, [](Parser& p) { p.ctx.lossyJxl = true; return kNext; }},
        {{"irpdaf"}, [](Parser& p) { p.ctx.irPdafRepair = true; return kNext; }},
        {{"skipUnrepaired"}, [](Parser& p) { p.ctx.skipUnrepaired = true; return kNext; }},
        {{"irpdafsim"}, [](Parser& p) { p.ctx.irPdafSimulate = true; return kNext; }},
        {{"jxl_effort", "jxlEffort"}, [](Parser& p) { return p.integer(p.ctx.jxlEffort, 1, 10, " (must be 1-10)"); }},
        {{"jxl_distance", "jxlDistance"},
         [](Parser& p) { return p.real(p.ctx.jxlDistance, 0.0f, 25.0f, false, " (must be 0-25)"); }},
        {{"flatfield"},
         [](Parser& p) {
             Outcome refused = kNext;
             const char* v = p.name(refused);
             if (!v) return refused;
             p.ctx.flatFieldPath.Set(v);
             p.ctx.flatField = true;
             p.flatFieldAt = p.index;
             return kNext;
         }},
        {{"dngconverter"},
         [](Parser& p) {
             p.ctx.converterPath.Clear();
             Outcome refused = kNext;
             const char* v = p.name(refused);
             if (!v) return refused == kEndOfOptions ? p.missingValue() : refused;
             p.ctx.converterPath.Set(v);
             // What runs is the file the user named, not whatever that name finds later.
             if (p.ctx.converterPath.NotEmpty())
                 p.ctx.converterPath.Set(platform::absolutePath(p.ctx.converterPath.str()));
             return kNext;
         }},
        {{"memoryLimit"}, [](Parser& p) { return p.integer(p.ctx.memoryLimitMiB, 1, std::numeric_limits<int32>::max()); }},
        {{"range"},
         [](Parser& p) {
             const char* v = p.required(false);
             if (!v) return p.missingValue();
             if (platform::equalsIgnoringAsciiCase(v, "shadows"))
                 p.ctx.shadowLimitA = 0.05f;
             else if (platform::equalsIgnoringAsciiCase(v, "perchannel"))
                 p.ctx.highlightAllChannels = false;
             else if (platform::equalsIgnoringAsciiCase(v, "full"))
                 p.ctx.avoidClippedHighlights = false;
             else if (!platform::equalsIgnoringAsciiCase(v, "default"))
                 return p.invalidValue(v);
             return kNext;
         }},
        {{"target"},
         [](Parser& p) {
             p.ctx.targetIndex = 0;
             if (p.hasValue() && p.peek()[0] >= '0' && p.peek()[0] <= '9') {
                 const char* v = p.take();
                 if (!readInteger(v, p.ctx.targetIndex)) return p.invalidValue(v);
             }
             return kNext;
         }},
        {{"exposureMethod", "expMethod"}, [](Parser& p) { return p.integer(p.ctx.exposureMethod, 1, 5); }},
        {{"deghostDistFn"}, [](Parser& p) { return p.integer(p.ctx.deghostDistFn, 1, 4); }},
        {{"deghostShrinkFactor"}, [](Parser& p) { return p.integer(p.ctx.deghostShrinkFactor, 1, 100); }},
        {{"posterize"}, [](Parser& p) { return p.real(p.ctx.posterizeStep, 0.0f, 1.0f, true); }},
        {{"deghostNoiseScale"},
         [](Parser& p) {
             const Outcome o = p.real(p.ctx.deghostNoiseScale, 0.0f, 10.0f, true);
             p.ctx.pixelShiftNoiseScale = p.ctx.deghostNoiseScale;
             return o;
         }},
        {{"slices"}, [](Parser& p) { return p.integer(p.ctx.slicesPerThread, 1, 100); }},
        {{"maxthreads", "threads"}, [](Parser& p) { return p.integer(p.ctx.threads, 1, 64); }},
        {{"alignmentMethod", "alignMethod"},
         [](Parser& p) {
             p.ctx.align = true;
             return p.integer(p.ctx.alignmentMethod, 1, 5);
         }},
        {{"demosaicMethod"}, [](Parser& p) { return p.integer(p.ctx.demosaicMethod, 1, 7); }},
        {{"resizeMethod"}, [](Parser& p) { return p.integer(p.ctx.resizeMethod, 1, 4); }},
        {{"align"},
         [](Parser& p) {
             p.ctx.align = p.ctx.demosaicedProcessing = p.ctx.linearOutput = true;
             return kNext;
         }},
        {{"updateAlignmentTarget"}, [](Parser& p) { p.ctx.updateAlignmentTarget = true; return kNext; }},
        {{"alignRotate", "rotate", "alignRotation"},
         [](Parser& p) {
             p.ctx.align = p.ctx.alignRotation = p.ctx.demosaicedProcessing = p.ctx.linearOutput = true;
             return kNext;
         }},
        {{"median"}, [](Parser& p) { p.ctx.blendMode = kBlendMedian; return kNext; }},
        {{"medianInMemory"}, [](Parser& p) { p.ctx.medianToScratch = false; return kNext; }},
        {{"max", "maximum"}, [](Parser& p) { p.ctx.blendMode = kBlendMaximum; return kNext; }},
        {{"min", "minimum"}, [](Parser& p) { p.ctx.blendMode = kBlendMinimum; return kNext; }},
        {{"demosaicOut", "demosaic"},
         [](Parser& p) {
             p.ctx.demosaicedProcessing = p.ctx.linearOutput = true;
             return kNext;
         }},
        {{"remosaicOut", "remosaic"},
         [](Parser& p) {
             p.ctx.demosaicedProcessing = p.ctx.linearOutput = p.ctx.remosaicOutput = true;
             return kNext;
         }},
        {{"float", "float16"}, [](Parser& p) { p.ctx.floatBits = 16; return kNext; }},
        {{"float24"}, [](Parser& p) { p.ctx.floatBits = 24; return kNext; }},
        {{"float32"}, [](Parser& p) { p.ctx.floatBits = 32; return kNext; }},
        {{"updateEXIF", "exif"}, [](Parser& p) { p.ctx.updateExif = true; return kNext; }},
        {{"rescale", "ettr"}, [](Parser& p) { p.ctx.rescale = true; return kNext; }},
        {{"clip", "clipPercent"}, [](Parser& p) { return p.real(p.ctx.clipPercent, 0.0f, 100.0f); }},
        {{"disableFastShrink"}, [](Parser& p) { p.ctx.fastShrink = false; return kNext; }},
        {{"saveMask", "save"}, [](Parser& p) { return p.text(p.ctx.saveMaskPattern); }},
        {{"import"}, [](Parser& p) { return p.text(p.ctx.importPath); }},
        {{"export"}, [](Parser& p) { return p.text(p.ctx.exportPath); }},
        {{"edit"}, [](Parser& p) { return p.text(p.ctx.editApplication); }},
        {{"wb", "whiteBalance"},
         [](Parser& p) {
             if (p.index + 2 >= p.argc || isOptionNotNumber(p.argv[p.index + 1]) ||
                 isOptionNotNumber(p.argv[p.index + 2])) {
                 std::fprintf(stderr,
                              "*** Missing values for option \"-%s\" (requires 2 values: Temperature Tint)\n",
                              p.keyword.c_str());
                 return kError;
             }
             // 0 asks for the camera's own white balance. The temperature conversion reads every
             // value below about 1667 K as that and changes little above 50000 K; a tint beyond
             // the raw developers' range moves the white point off the colours that exist.
             const char* t = p.take();
             if (!readReal(t, p.ctx.wbTemperature)) return p.invalidValue(t);
             const float kelvin = p.ctx.wbTemperature;
             if (kelvin != 0.0f && !(kelvin >= 1000.0f && kelvin <= 100000.0f))
                 return p.invalidValue(t, " (temperature must be 1000-100000 K, or 0 for the camera's white balance)");
             const char* tint = p.take();
             if (!readReal(tint, p.ctx.wbTint)) return p.invalidValue(tint);
             if (!(p.ctx.wbTint >= -150.0f && p.ctx.wbTint <= 150.0f))
                 return p.invalidValue(tint, " (tint must be -150 to 150)");
             return kNext;
         }},
        {{"exposure", "exposureCompensation", "exp"},
         [](Parser& p) { return p.unboundedReal(p.ctx.exposureCompensation, false); }},
        {{"orientation"}, [](Parser& p) { return p.integer(p.ctx.orientation, 1, 8, " (must be 1-8)"); }},
        {{"testMask", "test"}, [](Parser& p) { return p.text(p.ctx.testMaskPattern); }},
        {{"testMaxDiffPct"}, [](Parser& p) { return p.unboundedReal(p.ctx.testMaxDiffPct, true); }},
        {{"testMaxDiff1PctPixels"}, [](Parser& p) { return p.unboundedReal(p.ctx.testMaxDiff1PctPixels, true); }},
        {{"deghost"},
         [](Parser& p) {
             p.ctx.deghost = p.ctx.demosaicedProcessing = p.ctx.linearOutput = true;
             return kNext;
         }},
        {{"pixelshift"}, [](Parser& p) { p.ctx.pixelShift = true; return kNext; }},
        {{"testall"}, [](Parser& p) { p.ctx.testAll = true; return kNext; }},
        {{"timing"}, [](Parser& p) { p.ctx.timing = true; return kNext; }},
        {{"uncompressed"}, [](Parser& p) { p.ctx.uncompressed = true; return kNext; }},
        {{"super"},
         [](Parser& p) {
             p.ctx.superResolution = 2;
             p.ctx.linearOutput = true;
             return kNext;
         }},
    };
    return table;
}

const OptionEntry* findOption(std::string_view keyword)
{
    for (const OptionEntry& e : optionTable())
        for (std::string_view k : e.keywords)
            if (platform::equalsIgnoringAsciiCase(k, keyword)) return &e;
    return nullptr;
}

// Whether an argument is one of the options, as the parser would read it ("-median", "--O",
// and "-dark", which the file names take).
bool namesAnOption(const char* s)
{
    if (s[0] != '-') return false;
    const std::string_view keyword = s + (s[1] == '-' ? 2 : 1);
    return findOption(keyword) || platform::equalsIgnoringAsciiCase(keyword, "dark");
}

// The names one file argument stands for: the matching regular files of its folder in byte
// order when its file-name part holds a wildcard and anything matches, else the argument.
std::vector<std::string> expandFileArgument(const std::string& arg)
{
    const size_t folderLength = platform::folderPartLength(arg);
    const std::string folderPart = arg.substr(0, folderLength);
    const std::string pattern = arg.substr(folderLength);
    if (pattern.find_first_of("*?") == std::string::npos) return {arg};

    std::vector<std::string> entries;
    std::vector<std::string> matches;
    if (platform::listRegularFiles(folderPart.empty() ? std::string(".") : folderPart, entries)) {
        for (const std::string& name : entries)
            if (wildcardMatch(pattern, name)) matches.push_back(folderPart + name);
    }
    if (matches.empty()) return {arg};
    std::sort(matches.begin(), matches.end());
    return matches;
}

// A file name cut into its folder as typed, its stem less a trailing number, that number and its
// extension ("raw/IMG_0012.dng": "raw/", "IMG_", "0012", ".dng").
struct NumberedName {
    std::string_view folder, prefix, number, extension;
};

NumberedName cutName(std::string_view path)
{
    NumberedName n;
    const size_t folderLength = platform::folderPartLength(path);
    n.folder = path.substr(0, folderLength);
    std::string_view name = path.substr(folderLength);
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        n.extension = name.substr(dot);
        name = name.substr(0, dot);
    }
    size_t digits = name.size();
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
    n.prefix = name.substr(0, digits);
    n.number = name.substr(digits);
    return n;
}

// A flat field given right before the inputs and named as they are (one folder as typed, one
// stem but for its number, one extension) is most likely the first file of a wildcard meant for
// the inputs: "-flatfield IMG_*.dng" reaches the program as "-flatfield IMG_0001.dng
// IMG_0002.dng ...", and the run would divide by one of the frames and merge the others without
// a word. Refused, saying how to give such a flat field on purpose: spelt with another folder,
// it no longer reads as part of one expansion.
bool checkFlatFieldIsNoWildcardSlip(std::string_view flat, std::string_view firstInput)
{
    const NumberedName f = cutName(flat), i = cutName(firstInput);
    if (f.number.empty() || i.number.empty() || f.folder != i.folder ||
        !platform::equalsIgnoringAsciiCase(f.prefix, i.prefix) ||
        !platform::equalsIgnoringAsciiCase(f.extension, i.extension))
        return true;
    const std::string respelt = std::string(f.folder) + "./" + std::string(flat.substr(f.folder.size()));
    std::fprintf(stderr,
                 "*** The flat field \"%.*s\" is named like the input \"%.*s\" after it, as when a wildcard "
                 "follows -flatfield; give the flat field alone (-flatfield FLAT.dng %.*s%.*s*%.*s), or as "
                 "\"%s\" if this file is the flat field\n",
                 (int)flat.size(), flat.data(), (int)firstInput.size(), firstInput.data(), (int)i.folder.size(),
                 i.folder.data(), (int)i.prefix.size(), i.prefix.data(), (int)i.extension.size(), i.extension.data(),
                 respelt.c_str());
    return false;
}

// Orders the inputs naturally, each display name moving with its path.
void sortInputsNaturally(ZaffrelCtx& ctx)
{
    const size_t n = ctx.inputPaths.size();
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return platform::naturalLess(ctx.inputPaths[a].str(), ctx.inputPaths[b].str());
    });
    std::vector<SdkString> paths, names;
    paths.reserve(n);
    names.reserve(n);
    for (size_t i : order) {
        paths.push_back(ctx.inputPaths[i]);
        names.push_back(i < ctx.inputNames.size() ? ctx.inputNames[i] : ctx.inputPaths[i]);
    }
    ctx.inputPaths = std::move(paths);
    ctx.inputNames = std::move(names);
}

// Options that need another, said before anything is read.
bool checkOptionPairs(const ZaffrelCtx& ctx)
{
    if (ctx.skipUnrepaired && !ctx.irPdafRepair) {
        std::fprintf(stderr, "*** -skipUnrepaired requires -irpdaf\n");
        return false;
    }
    if (!ctx.medianToScratch && ctx.blendMode != kBlendMedian) {
        std::fprintf(stderr, "*** -medianInMemory requires -median\n");
        return false;
    }
    if (ctx.updateAlignmentTarget && !ctx.align && !ctx.pixelShift) {
        std::fprintf(stderr, "*** -updateAlignmentTarget requires -align\n");
        return false;
    }
    return true;
}

// The output's name: the first input's with "-zaffreled.DNG" when none is given, ".DNG" added
// when it lacks it; false when the name cannot be completed.
bool completeOutputPath(ZaffrelCtx& ctx)
{
    if (ctx.outputPath.IsEmpty()) {
        std::string out = ctx.inputPaths.front().str();
        const size_t dot = out.rfind('.');
        if (dot != std::string::npos) out.erase(dot);
        out += "-zaffreled.DNG";
        ctx.outputPath.Set(out);
    } else if (!platform::endsWithIgnoringAsciiCase(ctx.outputPath.str(), ".DNG")) {
        if (!checkOutputNameToComplete(ctx.outputPath.str())) return false;
        ctx.outputPath.Append(".DNG");
    }
    canonicalizePath(ctx.outputPath);
    return true;
}

// The frame counts of the pixel-shift sequences, whose fixed offsets place the frames.
bool isPixelShiftCount(size_t n) { return n == 4 || n == 8 || n == 16 || n == 32; }

// A pixel-shift run's own settings, whatever else was asked.
bool settlePixelShift(ZaffrelCtx& ctx)
{
    if (!isPixelShiftCount(ctx.inputPaths.size())) {
        std::fprintf(stderr, "*** -pixelshift takes a sequence of 4, 8, 16 or 32 frames (%u given)\n",
                     (unsigned)ctx.inputPaths.size());
        return false;
    }
    ctx.demosaicedProcessing = false;
    ctx.linearOutput = true;
    ctx.remosaicOutput = false;
    ctx.avoidClippedHighlights = false;
    ctx.resizeMethod = kResizeNearest;
    if (ctx.align) {
        ctx.droppedTopLevels = 6;
        ctx.overlapFraction = 0.99f;
        ctx.blurPyramid = true;
        ctx.updateAlignmentTarget = true;
        // Absolute differences weigh every pixel by its contrast. A correlation gives each tile
        // the same say: tiles inside detail finer than the coarse levels resolve (a grating),
        // whose remains there move otherwise than the scene, outvoted the edges that show
        // the camera's move.
        ctx.alignmentMethod = kAlignAbsoluteDifferences;
    } else {
        ctx.alignmentMethod = kAlignPixelShiftTable;
    }
    ctx.targetIndex = 0;
    sortInputsNaturally(ctx);
    if (ctx.blendMode != kBlendAverage) {
        ctx.blendMode = kBlendAverage;
        ctx.deghost = true;
    }
    if (ctx.inputPaths.size() == 16 || ctx.inputPaths.size() == 32) {
        ctx.superResolution = 2;
    } else if (ctx.superResolution > 1 && (ctx.inputPaths.size() == 4 || ctx.inputPaths.size() == 8)) {
        // The 4 and 8 shot positions are whole sensor pixels: on doubled frames they would
        // land on half pixels and leave three of every four output pixels without a sample.
        std::fprintf(stderr, "*** -super with -pixelshift needs a 16 or 32 shot sequence\n");
        return false;
    }
    return true;
}

// The settings of a blend other than the average.
bool settleOtherBlend(ZaffrelCtx& ctx)
{
    // The highlight mask stays: a bracket's clipped samples are left out of the extremes and
    // the median as they are out of the average (frames of equal exposure get none).
    ctx.deghost = false;
    if (ctx.blendMode == kBlendMedian) {
        if (ctx.alignRotation) {
            std::fprintf(stderr, "*** -alignRotate is not supported with -median\n");
            return false;
        }
        if (ctx.align && !ctx.medianToScratch) {
            std::fprintf(stderr, "*** -medianInMemory is not supported with -align\n");
            return false;
        }
    } else if (ctx.blendMode == kBlendMinimum || ctx.blendMode == kBlendMaximum) {
        ctx.exposureMethod = kExposureExif;
    }
    return true;
}

int finishParsing(ZaffrelCtx& ctx)
{
    if (!ctx.darkPaths.empty())
        std::fprintf(stderr, "Found %u dark frame(s) and %u input image(s)\n", (unsigned)ctx.darkPaths.size(),
                     (unsigned)ctx.inputPaths.size());
    if (!checkOptionPairs(ctx)) return 1;
    // The target choice falls back to the first input; said aloud, because a merge to another
    // frame's level and alignment than the one asked for would otherwise pass for the requested
    // result (most often the index counted from 1, or a file name's digits were taken for it).
    if (ctx.targetIndex >= (int64)ctx.inputPaths.size()) {
        std::fprintf(stderr,
                     "*** -target %d is past the last input image (%u input image(s), numbered from 0); "
                     "the first input sets the target exposure\n",
                     (int)ctx.targetIndex, (unsigned)ctx.inputPaths.size());
    }
    if (!completeOutputPath(ctx)) return 1;
    if (ctx.pixelShift) {
        if (!settlePixelShift(ctx)) return 1;
    } else if (ctx.blendMode != kBlendAverage && !settleOtherBlend(ctx)) {
        return 1;
    }
    if (!ctx.pixelShift && ctx.align && ctx.alignmentMethod == kAlignPixelShiftTable &&
        !isPixelShiftCount(ctx.inputPaths.size())) {
        std::fprintf(stderr,
                     "*** -alignMethod 4 places the frames at the offsets of a pixel-shift sequence of 4, 8, 16 or 32 "
                     "frames (%u given); choose another -alignMethod\n",
                     (unsigned)ctx.inputPaths.size());
        return 1;
    }
    // A pixel-shift merge is in full colour already: its frames stay mosaics for the editor too.
    const bool edits = ctx.editApplication.NotEmpty() || ctx.importPath.NotEmpty() || ctx.exportPath.NotEmpty();
    if (edits && !ctx.pixelShift) {
        ctx.demosaicedProcessing = true;
        if (!ctx.linearOutput) ctx.remosaicOutput = true;
    }
    return checkCommandPaths(ctx) ? 0 : 1;
}

} // namespace

void printUsage()
{
    std::fprintf(stderr, "%s", kBanner);
    std::fprintf(stderr, kUsage);
}

bool wildcardMatch(std::string_view pattern, std::string_view name)
{
    // Names are UTF-8: '?' and each step of a '*' take a whole character.
    auto nextChar = [&](size_t i) {
        ++i;
        while (i < name.size() && ((unsigned char)name[i] & 0xC0) == 0x80) ++i;
        return i;
    };
    size_t p = 0, n = 0;
    size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n = nextChar(n);
        } else if (p < pattern.size() && platform::lowerAscii(pattern[p]) == platform::lowerAscii(name[n])) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = starN = nextChar(starN);
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

void canonicalizePath(SdkString& path)
{
    std::string s = path.str();
    s.erase(0, s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '));
    if (s.empty() || s[0] == '/') {
        path.Set(s);
        return;
    }
    path.Set(platform::weaklyCanonical(s));
}

int parseOptions(ZaffrelCtx& ctx, int argc, char** argv)
{
    Parser p{ctx, argc, argv, 1, {}};
    for (; p.index < argc && argv[p.index][0] == '-'; ++p.index) {
        const char* arg = argv[p.index];
        p.keyword = arg + (arg[1] == '-' ? 2 : 1);
        const OptionEntry* option = findOption(p.keyword);
        if (!option) {
            std::fprintf(stderr, "*** Unknown option \"-%s\"\n", p.keyword.c_str());
            // "Options come before the file names" holds for every word but this one.
            if (platform::equalsIgnoringAsciiCase(p.keyword, "dark"))
                std::fprintf(stderr, "    -dark goes after the input files: zaffrel <options> input0 input1 -dark "
                                     "dark1 dark2...\n");
            return 1;
        }
        const Outcome o = option->apply(p);
        if (o == kError) return 1;
        if (o == kStop) return -1;
        if (o == kEndOfOptions) {
            p.index = argc;
            break;
        }
    }
    if (p.index >= argc) {
        std::fprintf(stderr, "*** No input files specified\n");
        return 1;
    }

    bool dark = false;
    for (int i = p.index; i < argc; ++i) {
        if (std::string_view(argv[i]) == "-dark") {
            dark = true;
            continue;
        }
        const std::vector<std::string> names = expandFileArgument(argv[i]);
        // Options end at the first file; an option typed later is a slip, unless a file of
        // that name exists.
        if (argv[i][0] == '-' && names.size() == 1 && names[0] == argv[i] && !platform::entryExists(argv[i])) {
            std::fprintf(stderr, "*** Option \"%s\" comes after the input files; options go before them\n", argv[i]);
            return 1;
        }
        for (const std::string& name : names) {
            SdkString path(name);
            canonicalizePath(path);
            if (dark) {
                ctx.darkPaths.push_back(path);
            } else {
                ctx.inputPaths.push_back(path);
                ctx.inputNames.push_back(path);
            }
        }
    }
    // A "-dark" with nothing after it asked for a subtraction: merging without one would be
    // a success the photographer did not ask for.
    if (dark && ctx.darkPaths.empty()) {
        std::fprintf(stderr, "*** No dark frames follow \"-dark\"\n");
        return 1;
    }
    // Said after the other refusals: a flat field that is one of the inputs is told as that.
    const int status = finishParsing(ctx);
    if (status == 0 && p.flatFieldAt == p.index - 1 &&
        !checkFlatFieldIsNoWildcardSlip(argv[p.flatFieldAt], argv[p.index]))
        return 1;
    return status;
}
