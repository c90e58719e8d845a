#pragma once
// Synthetic series written by the series writer (make_series) for tests that merge them: the
// folder, its frames and dark frames in order, and the ground truth the writer records.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/run_program.h"

namespace testsupport {

// The words after the key of every line of the series' truth.txt that begins with it, in file
// order: truthRecords(dir, "frame") gives {"frame_1.dng", "bias", "0", ...} for each frame.
inline std::vector<std::vector<std::string>> truthRecords(const std::string& dir, const std::string& key)
{
    std::vector<std::vector<std::string>> records;
    std::ifstream in(std::filesystem::u8path(dir + "/truth.txt"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string first;
        if (!(words >> first) || first != key) continue;
        records.emplace_back();
        for (std::string w; words >> w;) records.back().push_back(w);
    }
    return records;
}

struct Series {
    std::string dir;                 // the folder the writer wrote, as given
    int status = -1;                 // the writer's exit status
    std::vector<std::string> frames; // frame_1.dng, frame_2.dng, ... in their numbers' order
    std::vector<std::string> darks;  // dark_1.dng, dark_2.dng, ...

    std::vector<std::vector<std::string>> truth(const std::string& key) const { return truthRecords(dir, key); }
};

// The number after the word name in a record of the truth ("top 26 left 26 ..."); NaN when the
// record has no such word.
inline double truthValue(const std::vector<std::string>& record, const std::string& name)
{
    for (size_t i = 0; i + 1 < record.size(); ++i)
        if (record[i] == name) return std::stod(record[i + 1]);
    return std::numeric_limits<double>::quiet_NaN();
}

// Files as command-line arguments, each quoted and after a space (" 'a.dng' 'b.dng'").
inline std::string arguments(const std::vector<std::string>& files)
{
    std::string s;
    for (const std::string& f : files) s += " " + quote(f);
    return s;
}

// Writes a series into dir with the writer's options ("--frames 3 --bracket 2 --seed 5"). A
// writer that fails fails the test, with its messages; the frames it wrote are listed all the
// same, so a caller that needs them checks their number.
inline Series writeSeries(const std::string& dir, const std::string& options)
{
    Series s;
    s.dir = dir;
    const CommandResult w = runCommand(quote(buildProgram("make_series")) + " --out " + quote(dir) + " " + options);
    s.status = w.status;
    EXPECT_EQ(w.status, 0) << "the series writer failed on " << options << ":\n" << w.err;
    static const std::regex written(R"((frame|dark)_(\d+)\.dng)");
    std::vector<std::pair<int, std::string>> frames, darks;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(dir), ec)) {
        const std::string name = utf8(entry.path().filename());
        std::smatch m;
        if (!std::regex_match(name, m, written)) continue;
        (m[1] == "frame" ? frames : darks).emplace_back(std::stoi(m[2]), dir + "/" + name);
    }
    auto inOrder = [](std::vector<std::pair<int, std::string>> numbered) {
        std::sort(numbered.begin(), numbered.end());
        std::vector<std::string> paths;
        for (auto& [number, path] : numbered) paths.push_back(std::move(path));
        return paths;
    };
    s.frames = inOrder(std::move(frames));
    s.darks = inOrder(std::move(darks));
    return s;
}

} // namespace testsupport
