#pragma once

#include "container/FileWindow.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Runs one file action per path on several threads (as many as the machine has cores) and
// hands the outcomes back on the calling thread in the order of the paths, as a loop over the
// files would. The window sees the progress a loop would show: the file the caller waits for
// reports live; what the files after it report meanwhile is held and passed on, latest
// percentage only, when their turn comes. Nothing a step throws leaves its thread: it reaches
// the caller in that file's Outcome. Once `stopRequested` answers true no further file starts.
// When the calling thread is the application's main thread, its events are processed while
// it waits, so windows living there keep answering the steps.
class FileBatch {
public:
    struct Outcome {
        std::string path;
        std::optional<std::string> output; // what the step returned
        std::exception_ptr error; // what the step threw, if it did
        bool started = false; // false when the batch stopped before this file
    };
    // Runs on a worker thread; reports progress to the window it is given (none without one).
    using Step = std::function<std::optional<std::string>(const std::string& path, FileWindow progressWindow)>;
    using Deliver = std::function<void(const Outcome& outcome)>;

    // `progressWindow` (not owned; may be none) is shown the progress.
    // `workers` 0 means one per core.
    explicit FileBatch(FileWindow progressWindow, unsigned workerCount = 0);

    std::function<bool()> stopRequested;
    // Called on the window's thread just before a file's first progress reaches the window.
    std::function<void(const std::string& path)> onTurn;

    // Runs `step` for every path; `deliver` gets each outcome, in order, on this thread. If
    // `deliver` throws, no further file starts and the exception leaves run() once the files
    // in progress have ended.
    void run(const std::vector<std::string>& paths, const Step& step, const Deliver& deliver);

private:
    class State;

    FileWindow window;
    unsigned workers;
};
