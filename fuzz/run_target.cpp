// One input through a whole run of the program, in process: the first byte picks a command
// (plain average, median, a bracket beside a valid frame, alignment, deghosting, demosaiced
// output, pixel shift of four copies and of sixteen (doubled resolution), the file as dark
// frame or as flat field, other blends and output formats); the rest is one DNG, written to a
// scratch folder as the command's files. The run goes through the option parser and the merge
// as the program's main does.
//
// Any DNG error is a clean refusal. A crash, a sanitizer report, a hang, an error that escapes
// the run, or a run that reports success with an output that does not read back is a finding.
// With ZAFFREL_FUZZ_JUDGE=1 a successful output is also judged by exiftool and LibRaw's
// dcraw_emu (slow: meant for replaying a corpus, not for fuzzing).
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Zaffrel.h"
#include "fuzz/default_limits.h"
#include "sdk/dng/info.h"
#include "sdk/dng/negative.h"
#include "sdk/host/host.h"
#include "sdk/io/stream.h"

namespace fs = std::filesystem;

namespace {

// The commands; "in" stands for a copy of the input, "flat" for one as the flat field, "frame" for
// the valid companion frame.
const std::vector<std::vector<std::string>> kCommands = {
    {"in", "in"},
    {"-median", "in", "in"},
    {"frame", "in"},
    {"-align", "frame", "in"},
    {"-deghost", "frame", "in", "in"},
    {"-demosaic", "in", "in"},
    {"-pixelshift", "in", "in", "in", "in"},
    {"in", "in", "-dark", "in"},
    {"-flatfield", "flat", "in", "in"},
    {"-max", "-float24", "-uncompressed", "-exif", "in", "frame"},
    {"-remosaic", "-lossy", "-exposureMethod", "3", "frame", "in"},
    {"-median", "-medianInMemory", "-float32", "in", "in", "in"},
    {"-min", "-rescale", "-clip", "5", "in", "in"},
    {"-super", "in", "frame"},
    {"-alignRotate", "-deghost", "in", "frame"},
    {"-pixelshift", "in", "in", "in", "in", "in", "in", "in", "in", "in", "in", "in", "in", "in", "in", "in", "in"},
};

fs::path gScratch;
std::vector<uint8_t> gFrame;
// The fuzzer's own standard error: the run's messages go to a log file instead, so that they
// can be searched; sanitizer reports and findings go here.
int gStderr = 2;

void writeFile(const fs::path& path, const uint8_t* data, size_t size)
{
    std::ofstream(path, std::ios::binary).write((const char*)data, (std::streamsize)size);
}

std::vector<uint8_t> readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// What the program wrote must read as a valid DNG with our own reader.
bool readsBack(const fs::path& path)
{
    const std::vector<uint8_t> bytes = readFile(path);
    dng_host host;
    host.SetMemoryBudget(1ull << 30);
    try {
        dng_memory_stream s(bytes.data(), bytes.size());
        dng_info info;
        info.Parse(host, s);
        info.PostParse(host);
        if (!info.IsValidDNG()) return false;
        AutoPtr<dng_negative> n(host.Make_dng_negative());
        n->Parse(host, s, info);
        n->PostParse(host, s, info);
        n->ReadStage1Image(host, s, info);
        return true;
    } catch (const dng_exception&) {
        return false;
    }
}

bool outsideToolsRead(const fs::path& path)
{
    const std::string q = "'" + path.string() + "'";
    const std::string exif = "test -z \"$(exiftool -s -s -s -Error " + q + " 2>&1)\"";
    const std::string raw = "dcraw_emu -T -Z - " + q + " >/dev/null 2>&1";
    return std::system(exif.c_str()) == 0 && std::system(raw.c_str()) == 0;
}

fs::path logPath() { return gScratch.string() + ".log"; }

// Ends the process with the run's messages and the finding.
void finding(const char* what, int status)
{
    std::fflush(stderr);
    dup2(gStderr, 2);
    const std::vector<uint8_t> log = readFile(logPath());
    std::fprintf(stderr, "%.*s\nrun fuzz: %s (status %d); files kept in %s\n", (int)log.size(), (const char*)log.data(),
                 what, status, gScratch.c_str());
    std::abort();
}

// Standard error into the log file of the run, and back.
void logStderr(const fs::path& log)
{
    std::fflush(stderr);
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        dup2(fd, 2);
        close(fd);
    }
}

std::string restoreStderr(const fs::path& log)
{
    std::fflush(stderr);
    dup2(gStderr, 2);
    const std::vector<uint8_t> bytes = readFile(log);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

// Memory and time are bounded as for the reader's target: the limits are added unless the
// command line sets them. The program's own budget is set below the allocation limit, so that
// an image it refuses is refused by the budget, not by the fuzzer.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    addDefaultLimits(argc, argv, {"-rss_limit_mb=2048", "-malloc_limit_mb=2048", "-timeout=20"});

    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/zaffrel-run-fuzz-XXXXXX";
    if (!mkdtemp(templ.data())) {
        std::perror("run fuzz: no scratch folder");
        std::exit(1);
    }
    gScratch = templ;
    // Kept after a finding (the process aborts), removed after a clean end.
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(gScratch, ec);
        fs::remove(logPath(), ec);
    });
    gStderr = dup(2);
    __sanitizer_set_report_fd((void*)(intptr_t)gStderr);
    gFrame = readFile(ZAFFREL_RUN_FUZZ_FRAME);
    if (gFrame.empty()) {
        std::fprintf(stderr, "run fuzz: companion frame %s missing (run fuzz/build.sh)\n", ZAFFREL_RUN_FUZZ_FRAME);
        std::exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const std::vector<std::string>& command = kCommands[data[0] % kCommands.size()];
    ++data;
    --size;

    std::error_code ec;
    for (const auto& e : fs::directory_iterator(gScratch, ec)) fs::remove_all(e.path(), ec);
    const fs::path out = gScratch / "out.dng";
    std::vector<std::string> args = {"zaffrel", "-threads", "2", "-memoryLimit", "1024", "-o", out.string()};
    int copies = 0;
    for (const std::string& a : command) {
        if (a == "in") {
            const fs::path p = gScratch / ("in" + std::to_string(copies++) + ".dng");
            writeFile(p, data, size);
            args.push_back(p.string());
        } else if (a == "flat") {
            // A copy of the input under a name of its own: "in0.dng" right before "in1.dng" is
            // refused as a wildcard's slip.
            const fs::path p = gScratch / "flat.dng";
            writeFile(p, data, size);
            args.push_back(p.string());
        } else if (a == "frame") {
            const fs::path p = gScratch / "frame.dng";
            writeFile(p, gFrame.data(), gFrame.size());
            args.push_back(p.string());
        } else {
            args.push_back(a);
        }
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int32 status = 0;
    logStderr(logPath());
    try {
        ZaffrelCtx ctx;
        const int parsed = parseOptions(ctx, (int)args.size(), argv.data());
        if (parsed != 0) finding("the command was refused", parsed);
        Zaffrel merge(ctx);
        status = merge.run();
    } catch (const dng_exception& e) {
        // Errors before the run (the merge object's set-up) end it as in the program.
        status = e.ErrorCode();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "run fuzz: %s\n", e.what());
        finding("an exception escaped the run", -1);
    } catch (...) {
        finding("an exception escaped the run", -1);
    }
    const std::string log = restoreStderr(logPath());
    // The run's last resort, which a sound refusal never reaches.
    for (const char* m : {"Standard exception caught", "Unknown exception caught"})
        if (log.find(m) != std::string::npos) finding(m, status);
    if (status == 0) {
        if (!fs::exists(out)) finding("success without an output", status);
        if (!readsBack(out)) finding("the output does not read back", status);
        const char* judge = std::getenv("ZAFFREL_FUZZ_JUDGE");
        if (judge && *judge == '1' && !outsideToolsRead(out)) finding("exiftool or dcraw_emu cannot read the output", status);
    } else if (status < 100000 || status > 100100) {
        finding("the run ended with a status that is no DNG error", status);
    } else if (fs::exists(out)) {
        finding("a failed run left an output", status);
    }
    return 0;
}
