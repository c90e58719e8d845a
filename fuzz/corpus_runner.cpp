// Runs files, folders and built-in fixtures (with truncated and corrupted variants of each)
// through the reader once, for a sanitizer build in the test run. --write-seeds DIR writes
// the built-in fixtures as a seed corpus for the fuzzer.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/mini_tiff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

namespace {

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
        else if (fs::is_directory(a)) {
            for (const auto& e : fs::recursive_directory_iterator(a))
                if (e.is_regular_file()) inputs.push_back(e.path());
        } else if (fs::exists(a)) inputs.push_back(a);
    }
    const auto t0 = std::chrono::steady_clock::now();
    size_t runs = 0;
    if (builtin)
        for (const auto& f : fixtures()) variants(f, perInput, runs);
    for (const auto& p : inputs) {
        const auto bytes = readAll(p);
        // Large real files get fewer variants: each run decodes the whole image.
        variants(bytes, bytes.size() > (1u << 20) ? perInput / 16 : perInput, runs);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("corpus runner: %zu inputs run in %.1f s, no sanitizer report\n", runs, s);
    return 0;
}
