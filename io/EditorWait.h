#pragma once
// Waiting for an outside editor to save the edit file, quit, or run out of time.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

struct EditorWaitSettings {
    std::chrono::milliseconds poll{500};
    // The wait gives up once more than an hour has passed.
    std::chrono::nanoseconds timeout{std::chrono::nanoseconds(3600000000001LL)};
    // After a save is noticed, the file's size and time must hold still this long.
    std::chrono::milliseconds settle{500};
    // Passes one poll or settle step; empty sleeps. A stand-in lets a caller change the file
    // between two looks at it, in step with the wait rather than with the clock.
    std::function<void(std::chrono::milliseconds)> pause;
    // The editor's name in the line that tells it quit.
    std::string editorName = "Photoshop";
    // The editor watched is the program the wait starts: it runs from the start, so its end ends
    // the wait even before a poll has seen it run.
    bool editorIsTheProgramStarted = false;
};

enum class EditorWaitEnd {
    NoFile,     // the file could not be read when the wait would begin
    Unreadable, // it vanished during the wait
    Saved,
    EditorQuit,
    Timeout,
};

struct EditorWaitResult {
    EditorWaitEnd end = EditorWaitEnd::NoFile;
    bool editorSeen = false;  // the editor's process was actually found at some poll
    bool listFailed = false;  // some poll could not read the process list
};

// Polls the file and the process list as the editor round trip does, printing the line of the
// outcome. editorRunning answers whether the editor runs, or nothing when the list cannot be
// read. startEditor, when given, is called once the file's state before the edit is known, so
// that a save however quick counts as one.
EditorWaitResult waitForEditor(const std::string& utf8Path, const EditorWaitSettings& settings,
                               const std::function<std::optional<bool>()>& editorRunning,
                               const std::function<void()>& startEditor = nullptr);
