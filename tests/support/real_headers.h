#pragma once
// Real camera files whose raw data was cut away, made whole again in a scratch folder (the real
// header kept byte for byte, image data put back by tests/fixtures/refill_raw.py), so that the
// colour, crop, preview and profile tags of real cameras go through merges.
#include <gtest/gtest.h>

#include <string>

#include "support/run_program.h"

namespace testsupport {

struct RealHeader {
    const char* file;   // in the real sample folder
    const char* tile;   // a compressed tile of that camera to repeat, or nullptr for a drawn scene
};

// An iPhone 12 Pro ProRAW header (LinearRaw, turned 90 degrees, DNG 1.6 profile tags) whose
// 64 tiles each get the one real tile of that phone that the samples hold.
inline const RealHeader kPhoneHeader{"exiv2-IMG_1361-iPhone12Pro-stripped.dng", "ljpeg-tiles/linearraw.ljp"};
// A DNG converter's Canon 350D header (big-endian mosaic, active area, masked border, crop
// inside it, two calibration illuminants, maker note) with a drawn scene.
inline const RealHeader kConverterHeader{"exiftool-DNG-Canon350D-stripped.dng", nullptr};

// The whole file at `out`; empty when the real sample files are absent (or, with a test
// failure, when the file could not be made).
inline std::string refilledRealFile(const RealHeader& h, const std::string& out)
{
    const std::string header = realTestData(h.file);
    const std::string tile = h.tile ? realTestData(h.tile) : std::string();
    if (header.empty() || (h.tile && tile.empty())) return {};
    const CommandResult r = runCommand("/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/fixtures/refill_raw.py " + quote(header) +
                                       " " + quote(out) + (h.tile ? " --tile " + quote(tile) : std::string(" --scene")));
    if (r.status == 0) return out;
    ADD_FAILURE() << "refill_raw.py failed on " << h.file << ": " << r.out << r.err;
    return {};
}

} // namespace testsupport
