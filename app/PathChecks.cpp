#include "app/PathChecks.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "io/OutputRecord.h"
#include "platform/file_identity.h"
#include "platform/file_open.h"
#include "platform/paths.h"
#include "platform/windows_names.h"
#include "sdk/dng/file_kind.h"
#include "sdk/dng/info.h"
#include "sdk/dng/xmp.h"
#include "sdk/host/host.h"
#include "sdk/io/stream.h"
#include "sdk/tiff/picture_signs.h"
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

// A name that is all dots before ".DNG": "dir/" becomes "dir/.DNG", "." becomes "..DNG".
bool hasNoStem(const std::string& path)
{
    const size_t sep = path.find_last_of("/\\");
    std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    if (platform::endsWithIgnoringAsciiCase(name, ".DNG")) name.resize(name.size() - 4);
    return name.find_first_not_of('.') == std::string::npos;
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

// What a file that a run would write over holds, as far as telling whether it may is concerned.
struct Existing {
    bool there = false; // a regular file (an empty one holds nothing to lose)
    bool empty = false;
    bool dng = false;  // a valid DNG
    bool ours = false; // its Software tag names this program
    std::optional<RunRecord> record;
    bool tiff = false;
    TiffPicture picture = TiffPicture::damaged; // what a TIFF that is no valid DNG holds
    bool rawTiff = false;        // a TIFF that holds a camera's raw image
    std::string what = "a file"; // what a file that is no valid DNG is
    FileKind kind = FileKind::other;
};

// The run record of a DNG that names this program as its writer.
std::optional<RunRecord> recordOf(dng_stream& stream, const dng_info& info)
{
    const tiff::Directory& ifd0 = info.IFD(0).fDirectory;
    std::vector<uint8> priv, packet;
    const tiff::Entry* p = ifd0.Find(tiff_tag::DNGPrivateData);
    if (p && !info.Container().Bytes(stream, *p, priv, 1u << 24)) priv.clear();
    dng_xmp xmp;
    const tiff::Entry* x = ifd0.Find(tiff_tag::XMP);
    if (x && info.Container().Bytes(stream, *x, packet, 1u << 24)) {
        while (!packet.empty() && packet.back() == 0) packet.pop_back();
        xmp.SetPacket(std::string(packet.begin(), packet.end()));
    }
    return runRecordIn(xmp, priv);
}

Existing examine(const std::string& path)
{
    Existing e;
    errno = 0;
    std::FILE* f = platform::openRegularFile(path.c_str());
    if (!f) {
        // A file that cannot be read cannot be told harmless.
        e.there = errno == EACCES;
        e.what = "a file that cannot be read";
        return e;
    }
    e.there = true;
    e.empty = std::fgetc(f) == EOF;
    std::fclose(f);
    if (e.empty) return e;
    try {
        dng_host host;
        dng_file_stream stream(path.c_str(), false, 8192);
        dng_info info;
        info.Parse(host, stream);
        info.PostParse(host);
        e.tiff = info.IsTIFF() && info.IFDCount() > 0;
        if (info.IsValidDNG() && info.IFDCount() > 0) {
            e.dng = true;
            const tiff::Entry* software = info.IFD(0).fDirectory.Find(tiff_tag::Software);
            e.ours = software && info.Container().Text(stream, *software).rfind("Zaffrel", 0) == 0;
            if (e.ours) e.record = recordOf(stream, info);
            return e;
        }
        // A camera's raw TIFF (NEF, ARW, PEF, ...) keeps its mosaic in some directory.
        for (uint32 i = 0; i < info.IFDCount(); ++i) {
            const uint32 photometric = info.IFD(i).fPhotometricInterpretation;
            e.rawTiff = e.rawTiff || photometric == 32803 || photometric == 34892;
        }
        const FileDescription d = DescribeNonDng(stream, info);
        if (info.IsTIFF()) e.picture = ExamineTiffPicture(stream);
        e.rawTiff = e.rawTiff || d.kind == FileKind::cameraRaw || e.picture == TiffPicture::cameraRaw;
        e.what = d.what;
        e.kind = d.kind;
    } catch (...) {
        e.what = "a file that cannot be read through";
    }
    return e;
}

// This run's inputs' identities, each read once and only when a record asks for it (a DNG
// without a RawDataUniqueID has its raw data digested).
class InputIdentities {
public:
    explicit InputIdentities(const ZaffrelCtx& ctx)
        : ctx_(ctx), ids_(ctx.inputPaths.size()), read_(ctx.inputPaths.size())
    {
    }
    size_t size() const { return ids_.size(); }
    // Zeros for a file that cannot be read, which no record names.
    const InputIdentity& of(size_t i)
    {
        if (!read_[i]) {
            ids_[i] = identifyInput(ctx_.inputPaths[i].str()).value_or(InputIdentity{});
            read_[i] = true;
        }
        return ids_[i];
    }

private:
    const ZaffrelCtx& ctx_;
    std::vector<InputIdentity> ids_;
    std::vector<bool> read_;
};

bool names(const RunRecord& r, const InputIdentity& id)
{
    return id != InputIdentity{} && std::find(r.inputs.begin(), r.inputs.end(), id) != r.inputs.end();
}

// Whether the record is of a run of this run's inputs, in any order: each input is looked up
// until one is not among those recorded.
bool recordsTheseInputs(const RunRecord& r, InputIdentities& ids)
{
    if (r.inputs.size() != ids.size()) return false;
    std::vector<InputIdentity> left = r.inputs;
    for (size_t i = 0; i < ids.size(); ++i) {
        const auto it = std::find(left.begin(), left.end(), ids.of(i));
        if (ids.of(i) == InputIdentity{} || it == left.end()) return false;
        left.erase(it);
    }
    return true;
}

// Why the run may not replace an existing output; empty when it may. Only a run of the same
// inputs again does: a merge of other frames, or another input's filter run, is someone's work.
std::string whyOutputStays(const Existing& e, InputIdentities& ids)
{
    if (!e.there || e.empty) return {};
    // A damaged DNG, or a TIFF without DNGVersion, is named so already.
    if (!e.dng)
        return e.kind == FileKind::damagedDng || e.kind == FileKind::tiffWithoutDngVersion ? e.what : e.what + ", not a DNG";
    if (!e.ours) return "a DNG that zaffrel did not write";
    if (!e.record || e.record->inputCount == 0)
        return "a DNG from zaffrel without the record of the run that wrote it (an earlier version's output, a frame "
               "make_series wrote, or an output another program has rewritten; delete it to write there)";
    const RunRecord& r = *e.record;
    if (r.inputs.empty() && r.inputCount >= 2)
        return "a merge of " + std::to_string(r.inputCount) +
               " frames from an earlier version of zaffrel, whose record does not name them (delete it to write there)";
    if (recordsTheseInputs(r, ids)) return {};
    if (r.inputCount == 1) return "zaffrel's output of one other input (a filter run such as -irpdaf)";
    return "zaffrel's merge of " + std::to_string(r.inputCount) + " frames other than this run's";
}

std::string whyExportStays(const Existing& e)
{
    if (!e.there || e.empty) return {};
    const std::string notAnExport = ", not the TIFF picture -export writes";
    if (e.dng) return "a DNG" + notAnExport;
    if (!e.tiff) return e.what + notAnExport;
    switch (e.picture) {
    case TiffPicture::plain: return {};
    case TiffPicture::dng: return (e.kind == FileKind::damagedDng ? e.what : "a DNG") + notAnExport;
    case TiffPicture::cameraRaw: return "a camera's raw file" + notAnExport;
    case TiffPicture::damaged: break;
    }
    return "a TIFF file that cannot be read through" + notAnExport;
}

// What -progress writes: one whole percentage.
bool holdsAPercentage(const std::string& path)
{
    std::FILE* f = platform::openRegularFile(path.c_str());
    if (!f) return false;
    char text[8];
    const size_t n = std::fread(text, 1, sizeof text, f);
    std::fclose(f);
    std::string s(text, n);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    if (!s.empty() && s.back() == '\r') s.pop_back();
    if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    return std::stoi(s) <= 100;
}

std::string whyProgressStays(const Existing& e, const std::string& path)
{
    if (!e.there || e.empty || holdsAPercentage(path)) return {};
    if (e.dng) return "a DNG, not a progress file";
    if (e.rawTiff) return "a camera's raw file, not a progress file";
    return e.what + ", not a progress file";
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

bool checkFilesRead(const std::vector<Named>& read)
{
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
    return true;
}

// Dark frames may repeat: one given twice weighs twice in their mean, which still measures the
// dark signal. A flat field that is also a frame or a dark frame (a wildcard that matches it
// too) would be merged, or divide by black.
bool checkEachFileOnce(const std::vector<Named>& read)
{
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
    return true;
}

// A file the run writes (named, not empty) must be one it can write and none it reads.
bool checkFileWritten(const Named& w, const std::vector<Named>& read, const std::string& import)
{
    if (platform::kReadsWindowsNames && !checkWindowsName(w)) return false;
    // The output and the export are written beside their names and renamed over them: a
    // folder cannot be replaced, and a pipe or a device (-o /dev/null) would be, by a file.
    // The progress file is opened and written in place, so a pipe serves there.
    if (w.role[0] != 'p' && platform::existsButNotRegular(w.path)) {
        std::fprintf(stderr, "*** The %s \"%s\" is not a regular file; choose another name\n", w.role, w.path.c_str());
        return false;
    }
    // But not a disk: the percentages would be written over what the medium holds.
    if (w.role[0] == 'p' && platform::isStorageDevice(w.path)) {
        std::fprintf(stderr,
                     "*** The %s file \"%s\" is a storage device (a disk, a partition); only a regular file, a pipe "
                     "or a character device such as /dev/null takes the progress\n",
                     w.role, w.path.c_str());
        return false;
    }
    // The edited TIFF is the user's work; only the export may write it (a round trip).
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
    return true;
}

// Two of the files written naming one file: the later write would replace the earlier
// (the progress text written over the finished DNG, or the DNG over the export) and the
// run would still end as a success. They need not exist yet, so names are compared too.
template <size_t n>
bool checkWrittenApart(const Named (&written)[n])
{
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (!written[i].path.empty() && !written[j].path.empty() &&
                (platform::sameFile(written[i].path, written[j].path) ||
                 platform::sameAbsoluteName(written[i].path, written[j].path))) {
                std::fprintf(stderr, "*** The %s file \"%s\" is the %s file \"%s\"; choose another name\n",
                             written[j].role, written[j].path.c_str(), written[i].role, written[i].path.c_str());
                return false;
            }
    return true;
}

// The shell turns "-o *.dng" or "-export IMG_*.dng" into the first file of the folder
// followed by the others: only a file of the kind the option writes, and for the output one
// the run may replace, is written over.
template <size_t n>
bool checkReplaceable(const Named (&written)[n], InputIdentities& ids)
{
    for (const Named& w : written) {
        if (w.path.empty()) continue;
        const Existing e = examine(w.path);
        const std::string why = w.role[0] == 'o'   ? whyOutputStays(e, ids)
                                : w.role[0] == 'e' ? whyExportStays(e)
                                                   : whyProgressStays(e, w.path);
        if (why.empty()) continue;
        std::fprintf(stderr, "*** The %s file \"%s\" is %s; it stays as it is: choose another name\n", w.role, w.path.c_str(),
                     why.c_str());
        return false;
    }
    return true;
}

bool shareFrames(const RunRecord& a, const RunRecord& b)
{
    return std::any_of(a.inputs.begin(), a.inputs.end(), [&](const InputIdentity& id) { return names(b, id); });
}

// An earlier output picked up by the same wildcard as its own frames (or beside another output
// of some of them) would count those frames twice. The records name the frames; an earlier
// version's record of a merge does not, and there a camera's frame beside it may be one of them.
void warnOfFramesCountedTwice(const ZaffrelCtx& ctx, InputIdentities& ids)
{
    const size_t n = ctx.inputPaths.size();
    std::vector<Existing> kinds;
    kinds.reserve(n);
    for (const SdkString& p : ctx.inputPaths) kinds.push_back(examine(p.str()));
    const bool cameraFrames = std::any_of(kinds.begin(), kinds.end(), [](const Existing& e) { return e.dng && !e.ours; });
    for (size_t i = 0; i < n; ++i) {
        if (!kinds[i].dng || !kinds[i].record) continue;
        const RunRecord& r = *kinds[i].record;
        const char* name = ctx.inputPaths[i].Get();
        if (r.inputs.empty()) {
            if (r.inputCount >= 2 && cameraFrames)
                std::fprintf(stderr,
                             "*** Warning: the input \"%s\" is a merge written by an earlier version of zaffrel, "
                             "which does not name its frames; merged beside its own frames they count twice\n",
                             name);
            continue;
        }
        size_t own = n;
        for (size_t j = 0; j < n && own == n; ++j)
            if (j != i && names(r, ids.of(j))) own = j;
        if (own < n && r.inputCount >= 2)
            std::fprintf(stderr,
                         "*** Warning: the input \"%s\" is a merge written by zaffrel; merged beside its own frames "
                         "they count twice\n",
                         name);
        else if (own < n)
            std::fprintf(stderr,
                         "*** Warning: the input \"%s\" is zaffrel's output of the input \"%s\"; merged beside it, "
                         "that frame counts twice\n",
                         name, ctx.inputPaths[own].Get());
        for (size_t j = i + 1; j < n && own == n; ++j)
            if (kinds[j].dng && kinds[j].record && shareFrames(r, *kinds[j].record)) {
                std::fprintf(stderr,
                             "*** Warning: the inputs \"%s\" and \"%s\" are outputs of zaffrel from some of the "
                             "same frames; merged together those frames count twice\n",
                             name, ctx.inputPaths[j].Get());
                break;
            }
    }
}

} // namespace

bool checkOutputNameToComplete(const std::string& typed)
{
    // Windows refuses device names (NUL, CON, ...) by their own rule, with or without ".DNG".
    if (platform::kReadsWindowsNames || !platform::existsButNotRegular(typed) || platform::isFolder(typed)) return true;
    std::fprintf(stderr, "*** The output \"%s\" is not a regular file; choose another name\n", typed.c_str());
    return false;
}

bool checkCommandPaths(const ZaffrelCtx& ctx)
{
    const std::vector<Named> read = filesRead(ctx);
    if (!checkFilesRead(read) || !checkEachFileOnce(read)) return false;
    const std::string output = ctx.outputPath.str();
    if (hasNoStem(output)) {
        std::fprintf(stderr, "*** The output name \"%s\" has no file name before \".DNG\"\n", output.c_str());
        return false;
    }
    const Named written[] = {{"output", output}, {"export", ctx.exportPath.str()}, {"progress", ctx.progressPath.str()}};
    for (const Named& w : written)
        if (!w.path.empty() && !checkFileWritten(w, read, ctx.importPath.str())) return false;
    InputIdentities ids(ctx);
    if (!checkWrittenApart(written) || !checkReplaceable(written, ids)) return false;
    if (ctx.inputPaths.size() > 1) warnOfFramesCountedTwice(ctx, ids);
    return true;
}
