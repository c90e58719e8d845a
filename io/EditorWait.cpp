#include "io/EditorWait.h"

#include <cstdio>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

struct FileState {
    bool readable = false;
    fs::file_time_type time{};
    uintmax_t size = 0;
    bool operator==(const FileState&) const = default;
};

FileState fileState(const fs::path& path)
{
    FileState s;
    std::error_code ec;
    s.time = fs::last_write_time(path, ec);
    if (ec) return s;
    s.size = fs::file_size(path, ec);
    if (ec) return s;
    s.readable = true;
    return s;
}

} // namespace

EditorWaitResult waitForEditor(const std::string& utf8Path, const EditorWaitSettings& settings,
                               const std::function<std::optional<bool>()>& editorRunning)
{
    using Clock = std::chrono::steady_clock;
    const fs::path path = fs::u8path(utf8Path);
    EditorWaitResult result;
    const FileState initial = fileState(path);
    if (!initial.readable) return result;

    const Clock::time_point start = Clock::now();
    bool seen = false;
    for (;;) {
        std::this_thread::sleep_for(settings.poll);
        FileState now = fileState(path);
        if (!now.readable) {
            result.end = EditorWaitEnd::Unreadable;
            return result;
        }
        if (now.time != initial.time) {
            std::printf("File modified - user saved!\n");
            std::fflush(stdout);
            // An editor may still be writing: import only once the file has held still.
            for (;;) {
                std::this_thread::sleep_for(settings.settle);
                const FileState later = fileState(path);
                if (!later.readable || later == now || Clock::now() - start >= settings.timeout) break;
                now = later;
            }
            result.end = EditorWaitEnd::Saved;
            return result;
        }
        const std::optional<bool> running = editorRunning();
        if (!running) {
            seen = true;
            result.listFailed = true;
        } else if (!*running && seen) {
            std::printf("Photoshop quit - stopping wait.\n");
            result.end = EditorWaitEnd::EditorQuit;
            return result;
        } else if (*running) {
            seen = true;
            result.editorSeen = true;
        }
        if (Clock::now() - start >= settings.timeout) {
            std::printf("Timeout reached - stopping wait.\n");
            result.end = EditorWaitEnd::Timeout;
            return result;
        }
    }
}
