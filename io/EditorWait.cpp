/*
 * Watches a file while an outside editor works on it, and decides whether the user saved, the
 * editor quit, the file went away, or time ran out. fileState takes a snapshot of whether the file
 * is readable, plus its write time and size. waitForEditor takes one snapshot before it calls
 * startEditor, then compares each later poll against it and asks editorRunning whether the editor
 * runs. Every wait step goes through pause.
 */
#include "io/EditorWait.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/file_time.h"
#include "platform/utf8_path.h"

namespace fs = std::filesystem;

namespace {

struct FileState {
    bool readable = false;
    std::int64_t time = 0;
    uintmax_t size = 0;
    // Equality covers all three fields; the settle loop uses it to decide that the file has held
    // still.
    bool operator==(const FileState&) const = default;
};

// The write time at full resolution: a save within the second of the export must count.
FileState fileState(const std::string& utf8Path)
{
    FileState s;
    const std::optional<std::int64_t> time = platform::lastWriteTime(utf8Path);
    // readable stays false if either the time or the size cannot be read.
    if (!time) return s;
    s.time = *time;
    std::error_code ec;
    s.size = fs::file_size(platform::pathFromUtf8(utf8Path), ec);
    if (ec) return s;
    s.readable = true;
    return s;
}

void pause(const EditorWaitSettings& settings, std::chrono::milliseconds step)
{
    if (settings.pause) settings.pause(step);
    else std::this_thread::sleep_for(step);
}

} // namespace

EditorWaitResult waitForEditor(const std::string& utf8Path, const EditorWaitSettings& settings,
                               const std::function<std::optional<bool>()>& editorRunning,
                               const std::function<void()>& startEditor)
{
    using Clock = std::chrono::steady_clock;
    EditorWaitResult result;
    const FileState initial = fileState(utf8Path);
    if (startEditor) startEditor();
    // The editor is still started when the file is unreadable; end then stays NoFile.
    if (!initial.readable) return result;

    const Clock::time_point start = Clock::now();
    // A "not running" answer ends the wait only once seen is set; a failed list read also sets it.
    bool seen = settings.editorIsTheProgramStarted;
    result.editorSeen = seen;
    for (;;) {
        pause(settings, settings.poll);
        FileState now = fileState(utf8Path);
        if (!now.readable) {
            result.end = EditorWaitEnd::Unreadable;
            return result;
        }
        // Only the write time marks a save; a size change alone does not.
        if (now.time != initial.time) {
            std::printf("File modified - user saved!\n");
            std::fflush(stdout);
            // An editor may still be writing: import only once the file has held still.
            for (;;) {
                pause(settings, settings.settle);
                const FileState later = fileState(utf8Path);
                // Every exit of this loop still reports Saved, even when the file became
                // unreadable.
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
            std::printf("%s quit - stopping wait.\n", settings.editorName.c_str());
            result.end = EditorWaitEnd::EditorQuit;
            return result;
        } else if (*running) {
            seen = true;
            result.editorSeen = true;
        }
        // The timeout is checked after each poll, so the wait can overrun it by up to one poll.
        if (Clock::now() - start >= settings.timeout) {
            std::printf("Timeout reached - stopping wait.\n");
            result.end = EditorWaitEnd::Timeout;
            return result;
        }
    }
}
