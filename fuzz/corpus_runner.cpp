// Runs files, folders and built-in fixtures (with truncated and corrupted variants of each)
// through the reader once, for a sanitizer build in the test run. --write-seeds DIR writes
// the built-in fixtures as a seed corpus for the fuzzer.
//
// Like the fuzzer, it stops with a report when the process grows past an RSS limit
// (--rss-limit-mb, 2048 by default). The built-in hostile files, which claim gigabytes, must
// each be refused within a second of processor time and 200 MB of growth.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/hostile_dng.h"
#include "tests/support/mini_tiff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

namespace {

std::atomic<long> gPeakRssMiB{0};
std::atomic<const char*> gCurrentInput{"(none)"};

long rssMiB()
{
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long pages = 0, resident = 0;
    const int n = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return n == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) / 1024 : 0;
}

double cpuSeconds()
{
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return (double)ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + (double)ru.ru_stime.tv_sec +
           ru.ru_stime.tv_usec * 1e-6;
}

// Watches the resident size every few milliseconds: an input that makes it pass the limit is
// reported by name and ends the run, before the system's out-of-memory killer would.
void startRssWatch(long limitMiB)
{
    std::thread([limitMiB] {
        for (;;) {
            const long now = rssMiB();
            long peak = gPeakRssMiB.load();
            while (now > peak && !gPeakRssMiB.compare_exchange_weak(peak, now)) {
            }
            if (now > limitMiB) {
                std::fprintf(stderr, "corpus runner: resident size %ld MiB passes the limit of %ld MiB on input %s\n",
                             now, limitMiB, gCurrentInput.load());
                std::_Exit(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }).detach();
}

// Each hostile file alone: refused cheaply, or the run fails.
bool hostileFilesRefusedCheaply()
{
    bool ok = true;
    for (const hostile::File& f : hostile::readerRefusals()) {
        gCurrentInput = f.name.c_str();
        const long before = rssMiB();
        gPeakRssMiB = before;
        const double t0 = cpuSeconds();
        LLVMFuzzerTestOneInput(f.bytes.data(), f.bytes.size());
        const double cpu = cpuSeconds() - t0;
        const long grown = std::max(gPeakRssMiB.load(), rssMiB()) - before;
        if (cpu >= 1.0 || grown >= 200) {
            std::fprintf(stderr, "corpus runner: %s took %.2f s and %ld MiB to refuse (at most 1 s and 200 MiB)\n",
                         f.name.c_str(), cpu, grown);
            ok = false;
        }
    }
    gCurrentInput = "(none)";
    return ok;
}

std::vector<std::vector<uint8_t>> fixtures()
{
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint16_t> s(24 * 18);
    for (size_t i = 0; i < s.size(); ++i) s[i] = (uint16_t)(i * 977);
    for (bool big : {false, true})
        for (uint32_t bits : {8u, 12u, 14u, 16u}) {
            mini::CfaOptions o;
            o.width = 24;
            o.height = 18;
            o.bits = bits;
            o.bigEndian = big;
            o.white = (1u << bits) - 1;
            std::vector<uint16_t> v(s);
            for (auto& x : v) x &= (uint16_t)o.white;
            if (bits == 14) {
                o.tileWidth = 16;
                o.tileLength = 16;
            }
            if (bits == 12) o.rowsPerStrip = 5;
            mini::IFD d = mini::cfaDng(v, o);
            if (bits == 16) {
                d.longs(50829, {1, 2, 17, 22}).shorts(50713, {2, 2}).doubles(50714, {10, 20, 30, 40});
                d.doubles(51041, {1e-5, 1e-6}).rationals(50719, {{1, 1}, {1, 1}}).rationals(50720, {{18, 1}, {14, 1}});
                d.doubles(50716, std::vector<double>(16, 1.5));
                mini::IFD exif;
                exif.rationals(33434, {{1, 100}}).shorts(34855, {200}).ascii(42036, "lens");
                d.exif.push_back(exif);
                const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" crs:FilterList=\"1\"/></rdf:RDF></x:xmpmeta>";
                d.bytes(700, std::vector<uint8_t>(xmp.begin(), xmp.end()), 1);
            }
            if (bits == 8) d.shorts(50712, {0, 100, 200, 4000});
            out.push_back(mini::write(d, big));
        }
    // LinearRaw in a SubIFD below a thumbnail IFD0.
    mini::IFD lin;
    lin.longs(254, {0}).longs(256, {5}).longs(257, {3}).shorts(258, {16, 16, 16}).shorts(259, {1});
    lin.shorts(262, {34892}).shorts(277, {3}).longs(278, {3});
    lin.blobs = {std::vector<uint8_t>(5 * 3 * 6, 7)};
    mini::IFD ifd0;
    ifd0.longs(254, {1}).longs(256, {2}).longs(257, {2}).shorts(258, {8, 8, 8}).shorts(262, {2}).shorts(277, {3});
    ifd0.blobs = {std::vector<uint8_t>(12, 9)};
    ifd0.bytes(50706, {1, 4, 0, 0}, 1).rationals(50728, {{1, 2}, {1, 1}, {1, 2}});
    ifd0.subIFDs.push_back(lin);
    out.push_back(mini::write(ifd0, true));
    // A plain float TIFF.
    mini::IFD f;
    f.longs(256, {4}).longs(257, {2}).shorts(258, {32}).shorts(339, {3}).longs(278, {2});
    f.blobs = {std::vector<uint8_t>(32, 0x3f)};
    out.push_back(mini::write(f, false));
    for (hostile::File& h : hostile::readerRefusals()) out.push_back(std::move(h.bytes));
    // A gain table map of 2 x 2 points and two table points, and opcode lists holding a gain map
    // and a bad-pixel list: what the output's judges of copied metadata read.
    {
        std::vector<uint16_t> v(16 * 12, 1000);
        mini::IFD d = mini::cfaDng(v, mini::CfaOptions());
        std::vector<uint8_t> map;
        auto be32 = [](std::vector<uint8_t>& b, uint32_t x) {
            for (int i = 3; i >= 0; --i) b.push_back((uint8_t)(x >> (8 * i)));
        };
        be32(map, 2);
        be32(map, 2);
        for (uint32_t hi : {0x3ff00000u, 0x3ff00000u, 0u, 0u}) {
            be32(map, hi);
            be32(map, 0);
        }
        be32(map, 2);
        for (uint32_t w : {0u, 0u, 0u, 0x3f800000u, 0u}) be32(map, w);
        for (int i = 0; i < 8; ++i) be32(map, 0x3f800000u);
        d.bytes(52525, map);
        std::vector<uint8_t> gainMap;
        be32(gainMap, 2);
        for (uint32_t x : {9u, 0x01030000u, 0u, 76u + 16u, 0u, 0u, 12u, 16u, 0u, 1u, 1u, 1u, 2u, 2u}) be32(gainMap, x);
        for (uint32_t hi : {0x3fe00000u, 0x3fe00000u, 0u, 0u}) {
            be32(gainMap, hi);
            be32(gainMap, 0);
        }
        be32(gainMap, 1);
        for (int i = 0; i < 4; ++i) be32(gainMap, 0x3f800000u);
        for (uint32_t x : {5u, 0x01030000u, 0u, 20u, 0u, 1u, 0u, 3u, 4u}) be32(gainMap, x);
        d.bytes(51009, gainMap);
        out.push_back(mini::write(d, false));
        // The same frame without its DNGVersion, as a camera's TIFF-based raw file; and the start
        // of a JPEG and of a PNG.
        d.remove(50706);
        d.ascii(271, "Fuzz Camera Maker");
        out.push_back(mini::write(d, true));
        out.push_back({0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
        out.push_back({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'});
    }
    return out;
}

std::vector<uint8_t> readAll(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Truncations and corruptions of one input, chosen by a fixed generator.
void variants(const std::vector<uint8_t>& in, size_t count, size_t& runs)
{
    LLVMFuzzerTestOneInput(in.data(), in.size());
    ++runs;
    if (in.empty()) return;
    uint64_t x = 0x9E3779B97F4A7C15ull ^ in.size();
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (size_t k = 0; k < count; ++k) {
        std::vector<uint8_t> v(in);
        switch (k % 4) {
        case 0: v.resize(next() % v.size()); break;
        case 1:
            for (int i = 0; i < 8; ++i) v[next() % v.size()] ^= (uint8_t)(1u << (next() % 8));
            break;
        case 2:
            // Overwrite a 4-byte field inside the directories with an extreme value.
            if (v.size() >= 8) {
                const size_t p = next() % std::min<size_t>(v.size() - 4, 4096);
                const uint32_t vals[] = {0, 1, 0xFFFFFFFFu, 0x7FFFFFFFu, (uint32_t)v.size()};
                std::memcpy(&v[p], &vals[next() % 5], 4);
            }
            break;
        default:
            for (int i = 0; i < 32; ++i) v[next() % std::min<size_t>(v.size(), 2048)] = (uint8_t)next();
        }
        LLVMFuzzerTestOneInput(v.data(), v.size());
        ++runs;
    }
}

} // namespace

int main(int argc, char** argv)
{
    size_t perInput = 64;
    long rssLimitMiB = 2048;
    std::vector<fs::path> inputs;
    bool builtin = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--write-seeds" && i + 1 < argc) {
            const fs::path dir = argv[++i];
            fs::create_directories(dir);
            int k = 0;
            for (const auto& f : fixtures()) {
                std::ofstream o(dir / ("fixture-" + std::to_string(k++) + ".dng"), std::ios::binary);
                o.write((const char*)f.data(), (std::streamsize)f.size());
            }
            return 0;
        }
        if (a == "--builtin") builtin = true;
        else if (a == "--variants" && i + 1 < argc) perInput = std::stoul(argv[++i]);
        else if (a == "--rss-limit-mb" && i + 1 < argc) rssLimitMiB = std::stol(argv[++i]);
        else if (fs::is_directory(a)) {
            for (const auto& e : fs::recursive_directory_iterator(a))
                if (e.is_regular_file()) inputs.push_back(e.path());
        } else if (fs::exists(a)) inputs.push_back(a);
    }
    startRssWatch(rssLimitMiB);
    const auto t0 = std::chrono::steady_clock::now();
    size_t runs = 0;
    if (builtin && !hostileFilesRefusedCheaply()) return 1;
    gCurrentInput = "a built-in fixture or a variant of one";
    if (builtin)
        for (const auto& f : fixtures()) variants(f, perInput, runs);
    for (const auto& p : inputs) {
        static std::string name;
        name = p.string() + " or a variant of it";
        gCurrentInput = name.c_str();
        const auto bytes = readAll(p);
        // Large real files get fewer variants: each run decodes the whole image.
        variants(bytes, bytes.size() > (1u << 20) ? perInput / 16 : perInput, runs);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("corpus runner: %zu inputs run in %.1f s, no sanitizer report\n", runs, s);
    return 0;
}
